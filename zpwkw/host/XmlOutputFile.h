// Our stand-in for the host library's XML element tree: only what zpwkw uses.
// The response file handle. A regular file (or a path that does not exist
// yet, also at the end of symbolic links, which are followed) is replaced
// atomically: the document is written to a temporary file
// ".NAME.tmp-PID-XXXXXX" beside it (NAME cut when the whole would pass the
// folder's name length limit; XXXXXX random) and renamed over it only when
// every write, the fsync and the close succeeded; then the folder is synced,
// and that counts too. A character device or a FIFO is written through.
#ifndef DODAZEZ_XMLOUTPUTFILE_H
#define DODAZEZ_XMLOUTPUTFILE_H

#include <cstddef>
#include <sys/types.h>

// The system calls the handle makes, replaceable by tests to make one fail.
struct XmlOutputFileOps {
  ssize_t (*pfnWrite)(int fd, const void *bytes, size_t n);
  int (*pfnFsync)(int fd);
  int (*pfnRename)(const char *from, const char *to);
};

// The calls in use; a test may change them and must put them back.
XmlOutputFileOps &XmlOutputFileCalls();
// The calls of the C runtime.
XmlOutputFileOps XmlOutputFileDefaultCalls();

// Marks the document of an open handle incomplete (Serialize failed by
// itself): every later write fails with err, and Close keeps the old file.
void XmlOutputFileMarkFailed(int handle, int err);

#endif
