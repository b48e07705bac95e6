// Our stand-in for the host library's XML element tree: only what zpwkw uses.
// The response file handle. A regular file (or a path that does not exist
// yet, also at the end of symbolic links, which are followed) is replaced
// atomically: the document is written to a temporary file
// ".NAME.tmp-PID-XXXXXX" beside it (NAME cut when the whole would pass the
// folder's name length limit; XXXXXX random) and renamed over it only when
// every write, the flush and the close succeeded. A file opened for a batch
// that does not exist yet may instead be written unnamed (O_TMPFILE) and
// named only then. A character device or a FIFO is written through.
#ifndef DODAZEZ_XMLOUTPUTFILE_H
#define DODAZEZ_XMLOUTPUTFILE_H

#include <cstddef>
#include <sys/types.h>

// The system calls the handle makes, replaceable by tests to make one fail.
struct XmlOutputFileOps {
  ssize_t (*pfnWrite)(int fd, const void *bytes, size_t n);
  int (*pfnFsync)(int fd);
  int (*pfnRename)(const char *from, const char *to);
  int (*pfnSyncfs)(int fd);  // flushes the file system of fd; null: the C runtime's
  int (*pfnLink)(int fd, const char *to);  // names an unnamed file; null: linkat
};

// The calls in use; a test may change them and must put them back.
XmlOutputFileOps &XmlOutputFileCalls();
// The calls of the C runtime.
XmlOutputFileOps XmlOutputFileDefaultCalls();

// Marks the document of an open handle incomplete (Serialize failed by
// itself): every later write fails with err, and Close keeps the old file.
void XmlOutputFileMarkFailed(int handle, int err);

// The bytes written through an open handle so far; -1 for a bad handle.
long long XmlOutputFileBytesWritten(int handle);

// Starts writeback of what was written to the handle and not yet handed to
// the disk, so that a later Close finds it on its way. Only a hint: nothing
// fails here.
void XmlOutputFileStartWriteback(int handle);

// Closes a response file handle as FM_XMLNode_CloseOutputFileHandle does;
// with syncFolder false the folder is left unsynced and its path goes to
// folder (size bytes, may be null) when the file was renamed into it, for a
// caller that syncs the folder once after many files (XmlOutputFileSyncFolder).
int XmlOutputFileClose(int handle, bool syncFolder, char *folder, size_t size);
// fsyncs a folder, so that the names renamed into it last; 0 or the errno.
int XmlOutputFileSyncFolder(const char *folder);

// Opens a response file handle as FM_XMLNode_OpenOutputFileHandle does, for
// a batch that makes many files durable at once (XmlOutputFileCloseUnsynced):
// a path that names nothing yet gets an unnamed temporary file (O_TMPFILE)
// where the file system has them. It takes no name in the folder until it is
// published, so the writers of many files do not wait in turn for changes to
// the one folder, and it is gone if the process dies.
int XmlOutputFileOpenForBatch(const char *path);
// The same for a path whose name its caller knows to be absent (its folder
// was listed without it): the name is not looked up, and the file is
// unnamed wherever the file system allows. A file that is there after all is
// replaced when the file is published, as a rename would replace it (its
// mode is not kept).
int XmlOutputFileOpenNewForBatch(const char *path);

// For many files made durable at once: closes a response file handle with
// neither a flush nor a rename, the whole document left in its temporary
// file. Its path goes to temp, the path it replaces to target and their
// folder to folder (PATH_MAX bytes each); an unnamed temporary file is not
// closed but handed over as *unnamed (else -1), temp left empty, for
// XmlOutputFilePublishUnnamed or close. A device or FIFO is closed as
// XmlOutputFileClose closes it, and temp is left empty. 0, or -1 with errno
// when the document is incomplete or the close failed (nothing left behind).
int XmlOutputFileCloseUnsynced(int handle, char *temp, char *target, char *folder, int *unnamed);
// Makes everything written on the file system of folder durable, data and
// names (syncfs): one flush for every file a batch closed unsynced. 0 or
// the errno.
int XmlOutputFileSyncFileSystem(const char *folder);
// Renames a temporary file that was made durable over its target; on
// failure the temporary file is removed and the target kept. 0 or the
// errno.
int XmlOutputFilePublish(const char *temp, const char *target);
// Names an unnamed temporary file that was made durable target (in folder),
// replacing what is there as a rename does, and closes fd; on failure the
// file is gone and the target kept. The new name and the file's link count
// last once the file system is flushed again (XmlOutputFileSyncFileSystem):
// a folder sync does not write the file's own record everywhere. 0 or the
// errno.
int XmlOutputFilePublishUnnamed(int fd, const char *target, const char *folder);

#endif
