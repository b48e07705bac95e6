// A response file that stands whole or not at all.
//
// A regular file, or a path that names nothing yet (also at the end of
// symbolic links, which are followed), is replaced atomically: the bytes go
// to an unnamed file (O_TMPFILE) in the target's folder where the file
// system has them, else to a temporary file ".NAME.tmp-PID-XXXXXX" beside
// the target. Commit starts writeback of the last bytes, fsyncs the file's
// own descriptor and only when that succeeded gives the file its name
// (linkat of the unnamed file, or rename); then the folder is fsynced, here
// or once for many files by the caller (SyncFolder), and that result counts
// too. The replacement keeps the mode of the file it replaces (a new file:
// 0666 less the umask); a file or link that appears under the name before
// the file is named is treated as if it had been there at the open. A killed
// process leaves the old file or the whole new one; where unnamed files
// exist, nothing else (else the named temporary file stays behind). A
// character device or a FIFO is written through (nothing can be replaced
// there); a folder is refused.
//
// Every file-system call goes through the fault seam (FaultSeam.h).
//
// Thread safety: one object is used by one thread at a time; distinct
// objects may be used on any threads at once. WriteToHandle may be called on
// any thread for a handle whose object that thread uses.
#ifndef ZPWKW_PLATFORM_DURABLEFILE_H
#define ZPWKW_PLATFORM_DURABLEFILE_H

#include <climits>
#include <cstddef>
#include <sys/types.h>

// The marker that the name of every temporary file of process pid holds,
// ".tmp-PID-" (the name itself begins with "."), into out (size bytes): how a
// cleanup after a killed process recognises that process's files. Its
// length, or -1 when it does not fit.
int TemporaryFileMarker(long pid, char *out, size_t size);

class CDurableFile {
 public:
  CDurableFile();
  // Discards a file not committed (the old file stays).
  ~CDurableFile();
  CDurableFile(const CDurableFile &) = delete;
  CDurableFile &operator=(const CDurableFile &) = delete;

  // Opens the file that will stand at path. False with errno (and Error()).
  bool Open(const char *path);
  // Appends n bytes, retrying short writes. The first failure is kept: every
  // later write fails with it and Commit keeps the old file.
  bool Write(const void *bytes, size_t n);
  // Starts writeback of everything written so far (only a hint: the fsync
  // of Commit reports errors). A caller that commits several files in turn
  // starts them all first, so that their data goes to the disk together
  // and the first fsync's journal commit carries the others' metadata.
  void StartFlush() { StartWriteback(); }
  // Marks the document incomplete (its writer failed by itself).
  void MarkFailed(int err);
  // Makes the file durable and gives it its name; with syncFolder its folder
  // is fsynced too, else that is left to the caller (Folder, SyncFolder).
  // False with errno when anything failed; the old file stays, unless only
  // the folder sync failed (the file stands whole under its name then).
  bool Commit(bool syncFolder);
  // Gives the file up: the old file stays, nothing is left behind.
  void Discard();

  // errno of the first failure, 0 while all went well.
  int Error() const { return m_nErrno; }
  // Bytes written so far.
  long long Written() const { return static_cast<long long>(m_nWritten); }
  // The folder the file is named in (empty for a file written through).
  const char *Folder() const { return m_szFolder; }
  // The path the file stands at once committed (links followed).
  const char *Target() const { return m_szTarget; }
  // Whether the file has a temporary name beside the target while it is
  // written (no unnamed file there).
  bool HasTemporaryName() const { return m_szTemp[0] != '\0'; }

  // A handle for a writer callback (WriteToHandle) while the object lives;
  // -1 with errno EMFILE when every handle is in use.
  int Handle();
  // Writes to the file of handle, as Write does: length, or -1 with errno.
  static int WriteToHandle(int handle, const void *bytes, unsigned int length);
  // The object of a handle, null when none.
  static CDurableFile *OfHandle(int handle);

  // fsyncs folder, so that the names given in it last: 0 or the errno.
  static int SyncFolder(const char *folder);

 private:
  bool OpenReplacement(const char *path);
  bool OpenTemporary(const char *name, mode_t mode);
  bool CopyToTemporary();
  bool Place();
  bool PlaceOverExisting();
  bool Fail(int err);
  void StartWriteback();

  int m_nFd;                  // -1 when closed
  int m_nHandle;              // slot of Handle(), -1 when none
  bool m_bDirect;             // a device or FIFO written through
  bool m_bUnnamed;            // the file has no name yet (O_TMPFILE)
  bool m_bExisted;            // a regular file stood at the target at the open
  bool m_bResync;             // named over what stood there: flushed again
  mode_t m_nMode;             // the mode it had then
  int m_nErrno;               // first failure
  off_t m_nWritten;           // bytes written
  off_t m_nFlushedTo;         // writeback started before this offset
  char m_szTemp[PATH_MAX];    // named temporary file, empty when none
  char m_szTarget[PATH_MAX];  // the path it replaces (links followed)
  char m_szFolder[PATH_MAX];  // their folder
};

#endif
