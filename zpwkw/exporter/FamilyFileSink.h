// The per-family export's files: documents handed over in family order are
// written by writer threads, each file made durable on its own (CDurableFile:
// written unnamed, fsynced on its own descriptor, then named), several at
// once, so that the disk's flushes overlap each other and the building of
// the next families. The caller collects the outcomes in the order it
// handed the documents over and fsyncs their folders once for many files.
//
// Thread safety: one object is used by the thread that made it; its writer
// threads (the pool's flushing thread, and helpers of the pool) touch a job
// only while it is kSinkWriting, everything else under m_mutex, and end
// before its destructor returns.
#ifndef ZPWKW_EXPORTER_FAMILYFILESINK_H
#define ZPWKW_EXPORTER_FAMILYFILESINK_H

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "FM_XMLNode.h"
#include "exporter/ThreadPool.h"

class CDurableFile;

namespace zpwkw_exporter {

// One file in hand, in the states it goes through in this order.
enum SinkJobState {
  kSinkQueued,   // handed over, not yet started
  kSinkWriting,  // a writer writes and flushes it
  kSinkDone      // under its name, or failed (nErrno)
};

struct SinkJob_t {
  FM_XMLNode *pRoot = nullptr;      // the document, until it is written
  FM_XMLStream *pMemory = nullptr;  // or its root element serialised into memory
  std::string sPath;
  SinkJobState nState = kSinkQueued;
  int nErrno = 0;
  long long nBytes = -1;  // the file's size once written
  std::string sFolder;    // where it was named, for the folder sync
};

// A folder to sync (a type of the library's own keeps the vector's code out
// of the exported symbols).
struct SinkFolder_t {
  std::string sPath;
};

class CFamilyFileSink {
 public:
  // writers: the threads that write and flush: the pool's one flushing
  // thread (so that at one job the flushes overlap the building), and
  // helpers of the pool for the rest, as the jobs setting leaves them. With
  // none started, Submit writes each file itself.
  explicit CFamilyFileSink(int writers);
  // Writes every file still in hand; no writer outlives it.
  ~CFamilyFileSink();
  CFamilyFileSink(const CFamilyFileSink &) = delete;
  CFamilyFileSink &operator=(const CFamilyFileSink &) = delete;

  // Files that may be in hand at once before the caller collects the oldest.
  int Window() const { return m_nWindow; }
  // Hands root (owned from then on) to be written to path, as Serialize
  // with flag false writes it. False (root deleted) without memory to queue it.
  bool Submit(FM_XMLNode *root, const char *path);
  // The same for a document serialised already into memory (a stream of
  // FM_XMLStream_BeginMemory holding the root element, owned from then on):
  // written after the XML declaration and followed by the last newline.
  bool SubmitMemory(FM_XMLStream *memory, const char *path);
  // Files handed over and not yet collected.
  int Pending() const;
  // Whether the oldest file not collected is finished.
  bool OldestDone() const;
  // Waits for the oldest file not collected: 0 when it stands whole under
  // its name (its folder left to SyncFolders), else the errno of the
  // failure, the old file kept. *bytes: the file's size, -1 when it failed.
  int CollectOldest(long long *bytes);
  // fsyncs every folder a file collected since the last call was named in;
  // 0 or the errno of the first that failed.
  int SyncFolders();

 private:
  bool Queue(FM_XMLNode *root, FM_XMLStream *memory, const char *path);
  void StartWriters(int writers);
  void StopWriters();
  void WriterLoop();
  static void RunWriter(void *sink);
  static void WriteJob(SinkJob_t *job, CDurableFile *file);
  static void FinishJob(SinkJob_t *job, CDurableFile *file);
  void Finished(SinkJob_t *job);

  mutable std::mutex m_mutex;
  std::condition_variable m_work;  // a job queued, or stop
  std::condition_variable m_done;  // a job done
  std::deque<SinkJob_t> m_jobs;    // oldest first; references stay valid at both ends
  size_t m_nQueued = 0;            // the last m_nQueued jobs are kSinkQueued
  size_t m_nIdle = 0;              // writers waiting for files
  bool m_bStop = false;
  CThreadPool m_writers;
  std::vector<SinkFolder_t> m_folders;  // to sync (calling thread only)
  int m_nWindow = 1;
};

}  // namespace zpwkw_exporter

#endif
