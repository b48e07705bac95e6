// Our stand-in for the host library's XML element tree: only what zpwkw uses.
// A document written piece by piece (FM_XMLStream_*): the serialiser's own
// writer, driven one element at a time.
#include <cerrno>
#include <cstdlib>
#include <new>
#include <vector>

#include "FM_XMLNode.h"
#include "host/XmlAlloc.h"
#include "host/XmlOutputFile.h"
#include "host/XmlWriter.h"

struct FM_XMLStream_s {
  FM_XMLStream_s(int handle, FM_XMLWriteFn pfnWrite) : writer(handle, pfnWrite), nHandle(handle), pfnWrite(pfnWrite) {}
  FM_XMLStream_s() : writer(&blocks), nHandle(-1), pfnWrite(nullptr) {}
  ~FM_XMLStream_s() {
    for (XmlBlock_t &block : blocks) free(block.pBytes);
  }
  std::vector<XmlBlock_t> blocks;  // memory streams: the bytes so far (before writer)
  CXmlWriter writer;
  int nHandle;
  FM_XMLWriteFn pfnWrite;
  bool bMarked = false;  // the response file handle knows the document failed
};

namespace {

// The result of one piece: a failure sets errno and, once, tells a response
// file handle that its document is incomplete.
int Outcome(FM_XMLStream *stream, bool ok) {
  if (ok) return 1;
  int err = errno != 0 ? errno : EIO;
  if (stream->pfnWrite == FM_XMLNode_OutputToFileHandle && !stream->bMarked) {
    XmlOutputFileMarkFailed(stream->nHandle, err);
    stream->bMarked = true;
  }
  errno = err;
  return 0;
}

// A piece written through body; a name check or a container that ran out of
// memory throws, which fails the document.
template <typename Body>
int Piece(FM_XMLStream *stream, const FM_XMLNode *node, Body body) {
  if (stream == nullptr) {
    errno = EINVAL;
    return 0;
  }
  if (node == nullptr) {
    stream->writer.Fail(EINVAL);
    errno = EINVAL;
    return Outcome(stream, false);
  }
  bool ok;
  try {
    ok = body(stream->writer);
  } catch (...) {
    XmlNoteNoMemory();
    stream->writer.Fail(ENOMEM);
    ok = false;
  }
  if (!ok) (void)stream->writer.Finish();  // sets errno from the failure
  return Outcome(stream, ok);
}

}  // namespace

extern "C" FM_XMLStream *FM_XMLStream_Begin(int handle, FM_XMLWriteFn writer) {
  FM_XMLStream *stream = new (std::nothrow) FM_XMLStream_s(handle, writer);
  if (stream == nullptr) {
    XmlNoteNoMemory();
    errno = ENOMEM;
    return nullptr;
  }
  static const char kDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  if (!stream->writer.PutRaw(kDecl, sizeof(kDecl) - 1)) {
    // No buffer (no memory) or no writer: the stream exists, and fails.
    (void)stream->writer.Finish();
    (void)Outcome(stream, false);
  }
  return stream;
}

extern "C" int FM_XMLStream_Open(FM_XMLStream *stream, const FM_XMLNode *node) {
  return Piece(stream, node, [&](CXmlWriter &w) { return w.PutOpen(node); });
}

extern "C" int FM_XMLStream_Element(FM_XMLStream *stream, const FM_XMLNode *node) {
  return Piece(stream, node, [&](CXmlWriter &w) { return w.PutElement(node); });
}

extern "C" int FM_XMLStream_Close(FM_XMLStream *stream, const FM_XMLNode *node) {
  return Piece(stream, node, [&](CXmlWriter &w) { return w.PutClose(node); });
}

extern "C" int FM_XMLStream_End(FM_XMLStream *stream, int complete) {
  if (stream == nullptr) {
    errno = EINVAL;
    return 0;
  }
  int result;
  if (complete) {
    bool ok = stream->writer.PutRaw("\n", 1);
    ok = stream->writer.Finish() && ok;
    result = Outcome(stream, ok);
  } else {
    // Given up: what is buffered is dropped, and a response file handle
    // learns that its document is incomplete, so that a Close keeps the old
    // file.
    stream->writer.Fail(ECANCELED);
    errno = ECANCELED;
    result = Outcome(stream, false);
  }
  int err = errno;
  delete stream;
  errno = err;
  return result;
}

extern "C" FM_XMLStream *FM_XMLStream_BeginMemory() {
  FM_XMLStream *stream = new (std::nothrow) FM_XMLStream_s();
  if (stream == nullptr) {
    XmlNoteNoMemory();
    errno = ENOMEM;
  }
  return stream;
}

extern "C" int FM_XMLStream_Append(FM_XMLStream *stream, FM_XMLStream *memory) {
  if (stream == nullptr || memory == nullptr) {
    if (memory != nullptr) delete memory;
    if (stream != nullptr) stream->writer.Fail(EINVAL);
    errno = EINVAL;
    return stream != nullptr ? Outcome(stream, false) : 0;
  }
  bool ok = memory->writer.Finish();
  if (!ok) stream->writer.Fail(errno != 0 ? errno : ENOMEM);
  for (size_t i = 0; ok && i < memory->blocks.size(); ++i)
    ok = stream->writer.PutRaw(memory->blocks[i].pBytes, memory->blocks[i].nLength);
  delete memory;
  if (!ok) (void)stream->writer.Finish();  // sets errno from the failure
  return Outcome(stream, ok);
}
