// Our stand-in for the host library's XML element tree: only what zpwkw uses.
// The response file handle: the document is written to a temporary file
// ".NAME.tmp-PID-XXXXXX" in the target's folder and renamed over the target
// only when every write, the flush and the close succeeded.
#ifndef DODAZEZ_XMLOUTPUTFILE_H
#define DODAZEZ_XMLOUTPUTFILE_H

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

#endif
