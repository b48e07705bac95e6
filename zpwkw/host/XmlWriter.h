// Our stand-in for the host library's XML element tree: only what zpwkw uses.
// CXmlWriter: FM_XMLNode::Serialize. Always writes a well-formed UTF-8
// document, whatever the tree holds (rules in docs/xml-tree.md).
#ifndef DODAZEZ_XMLWRITER_H
#define DODAZEZ_XMLWRITER_H

#include <cstddef>
#include <string>
#include <vector>

#include "FM_XMLNode.h"

// Bytes the writer made in memory: a malloc'd block and how many of its
// bytes are text.
struct XmlBlock_t {
  char *pBytes;
  size_t nLength;
};

class CXmlWriter {
 public:
  static constexpr size_t kBufferSize = 64 * 1024;  // bytes gathered before each writer call

  // Writes through a writer function, in pieces of kBufferSize bytes.
  CXmlWriter(int handle, FM_XMLWriteFn pfnWrite);
  // Writes into memory blocks appended to *pBlocks (the caller frees them).
  explicit CXmlWriter(std::vector<XmlBlock_t> *pBlocks);
  ~CXmlWriter();
  CXmlWriter(const CXmlWriter &) = delete;
  CXmlWriter &operator=(const CXmlWriter &) = delete;

  // Writes the declaration and the tree; false when a write failed.
  bool Write(const FM_XMLNode *root);

  // Pieces of a document: an element whole, an element's start tag with its
  // data (it has children), its end tag. Finish hands on what is buffered.
  // False (errno set) once a write failed or memory ran out.
  bool PutElement(const FM_XMLNode *node);
  bool PutOpen(const FM_XMLNode *node);
  bool PutClose(const FM_XMLNode *node);
  // Bytes as they are (the declaration, the final newline).
  bool PutRaw(const char *bytes, size_t n);
  // Ends the document as failed: nothing more is written, errno err.
  void Fail(int err);
  bool Finish();

  // The writer calls for n bytes at p, short writes carried on; false with
  // errno set (never 0) when one failed or made no progress.
  static bool WriteAll(int handle, FM_XMLWriteFn pfnWrite, const char *p, size_t n);

  // Escaping and naming, also used on their own by tests. Out of memory
  // they throw std::bad_alloc, which Serialize turns into a failure.
  static void EscapeText(const char *text, bool bAttribute, std::string &out);
  static void MakeName(const char *name, std::string &out);
  // Length of the well-formed character or predefined entity reference at
  // text (which starts with '&'), 0 when there is none.
  static size_t ReferenceLength(const char *text);

 private:
  // Room past kBufferSize: one piece of markup or 16 bytes of text and the
  // piece that replaces a special character fit without a check per byte.
  static constexpr size_t kSlack = 64;
  // Names up to this length are copied as two 16-byte moves.
  static constexpr size_t kShortName = 32;

  // The write position is passed and returned by value, so that it stays in
  // a register; on return there is always room at it for what was asked.

  // At least n (at most kSlack) bytes of room at out. When the buffer holds
  // kBufferSize bytes or more they go to the writer (or become a block) and
  // the rest moves to the start of the next buffer. After a failure bytes
  // are dropped (m_bFailed says so).
  char *Room(char *out, size_t n) {
    return static_cast<size_t>(m_pEnd - out) >= n ? out : MakeRoom(out);
  }
  char *MakeRoom(char *out);
  // Any number of bytes.
  char *PutBytes(char *out, const char *bytes, size_t n);
  // Writes text escaped; *pEnd gets the address of its NUL. Leaves at least
  // 16 bytes of room.
  template <bool bAttribute>
  inline char *PutText(char *out, const char *text, const char **pEnd);
  inline char *PutTag(char *out, const FM_XMLNode *node);
  char *PutStart(char *out, const FM_XMLNode *node, bool bEmpty);
  // Attributes from the index-th (at entry) on, names rewritten where needed.
  char *PutAttrsSlow(char *out, const FM_XMLNode *node, unsigned index, const unsigned char *entry);
  char *PutEnd(char *out, const FM_XMLNode *node);

  // Hands n bytes at m_pBuf on; false (errno set) on failure.
  bool Hand(size_t n);
  // The walk over node's subtree, from out.
  char *PutTree(char *out, const FM_XMLNode *node);

  int m_nHandle;              // handed to the writer unchanged
  FM_XMLWriteFn m_pfnWrite;   // returns bytes written, or negative with errno set
  std::vector<XmlBlock_t> *m_pBlocks;  // memory mode: where full blocks go
  char *m_pBuf;               // buffer being filled (kBufferSize + kSlack bytes), null when no memory
  char *m_pEnd;               // m_pBuf + kBufferSize + kSlack
  char *m_pOut;               // write position between the Put calls
  bool m_bFailed;             // a write failed or memory ran out; nothing more is written
  int m_nErrno;               // errno of that failure
  std::string m_scratch;      // names and escapes that need rewriting
};

#endif
