// Our stand-in for the host library's XML element tree: only what zpwkw uses.
// A batch of response files written by worker threads: each document is
// serialised and written to a temporary file beside its path on workers
// (unnamed, for a path that names nothing yet, where the file system allows),
// many files are made durable by one flush of their file system and then
// renamed over or linked at their paths (whole or not at all, as a response
// file handle does); their names last once the file system is flushed again,
// by the flush that starts the next round.
#ifndef DODAZEZ_RESPONSEFILEBATCH_H
#define DODAZEZ_RESPONSEFILEBATCH_H

#include "DodazezApi.h"
#include "FM_XMLNode.h"

class DODAZEZ_API CResponseFileBatch {
 public:
  // With ZPFlat_GetThreads() above 1, workers: writers (the threads less the
  // calling thread) that serialise and write, and two flushers that flush
  // and name every file written since their last round. With 1, Submit
  // writes, fsyncs and renames the file itself before it returns.
  CResponseFileBatch();
  // Writes every file still in hand and syncs the folders of those written.
  // No worker outlives it.
  virtual ~CResponseFileBatch();
  CResponseFileBatch(const CResponseFileBatch &) = delete;
  CResponseFileBatch &operator=(const CResponseFileBatch &) = delete;

  // Files that may be in hand at once before the caller collects the oldest.
  int Window() const;
  // Hands root (the batch owns it from then on) to be written to path with
  // Serialize(flag). False when it could not be queued for lack of memory
  // (counted; root deleted, nothing written).
  bool Submit(FM_XMLNode *root, const char *path, bool flag);
  // The same for a document its caller serialised already: memory (a stream
  // of FM_XMLStream_BeginMemory holding the root element, which the batch
  // owns from then on) is written to path after the XML declaration and
  // followed by the last newline, the bytes Serialize writes. The tree can
  // then be freed by the thread that built it, and only its bytes wait.
  bool SubmitMemory(FM_XMLStream *memory, const char *path);
  // Files submitted and not yet collected.
  int Pending() const;
  // Whether the oldest file not collected is finished.
  bool OldestDone();
  // Waits for the oldest file not collected: 0 when it stands under its
  // name (its file system flushed since by the workers, or its folder left
  // to SyncFolders when the calling thread wrote it), else the errno of the
  // failure, the old file kept. *noMemory (may be null) tells whether an
  // allocation failed while it was written (counted again here, on the
  // calling thread); *bytes (may be null) the size of the file written, -1
  // when it failed.
  int CollectOldest(bool *noMemory, long long *bytes = nullptr);
  // fsyncs every folder a collected file was renamed into since the last
  // call; 0 or the errno of the first that failed.
  int SyncFolders();

 private:
  void *m_pImpl;
};

#endif
