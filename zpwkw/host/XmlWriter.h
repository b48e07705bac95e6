// Our stand-in for the host library's XML element tree: only what zpwkw uses.
// CXmlWriter: FM_XMLNode::Serialize. Always writes a well-formed UTF-8
// document, whatever the tree holds (rules in docs/xml-tree.md).
#ifndef DODAZEZ_XMLWRITER_H
#define DODAZEZ_XMLWRITER_H

#include <cstddef>
#include <cstring>
#include <string>

#include "FM_XMLNode.h"

class CXmlWriter {
 public:
  static constexpr size_t kBufferSize = 64 * 1024;  // bytes gathered before each writer call

  CXmlWriter(int handle, FM_XMLWriteFn pfnWrite);
  ~CXmlWriter();
  CXmlWriter(const CXmlWriter &) = delete;
  CXmlWriter &operator=(const CXmlWriter &) = delete;

  // Writes the declaration and the tree; false when a write failed.
  bool Write(const FM_XMLNode *root);

  // Escaping and naming, also used on their own by tests.
  static void EscapeText(const char *text, bool bAttribute, std::string &out);
  static void MakeName(const char *name, std::string &out);
  // Length of the well-formed character or predefined entity reference at
  // text (which starts with '&'), 0 when there is none.
  static size_t ReferenceLength(const char *text);

 private:
  bool Put(const char *bytes, size_t n) {
    if (n <= kBufferSize - m_nUsed && !m_bFailed) {
      memcpy(m_pBuf + m_nUsed, bytes, n);
      m_nUsed += n;
      return true;
    }
    return PutSlow(bytes, n);
  }
  bool PutSlow(const char *bytes, size_t n);
  bool Flush();
  // The element writers keep the write position in a local (out), which the
  // compiler can hold in a register; m_nUsed is synced around other calls.
  bool PutBytes(char *&out, const char *bytes, size_t n) {
    if (static_cast<size_t>(m_pBuf + kBufferSize - out) >= n) {
      memcpy(out, bytes, n);  // inlined for the constant pieces of markup
      out += n;
      return true;
    }
    return PutBytesSlow(out, bytes, n);
  }
  bool PutBytesSlow(char *&out, const char *bytes, size_t n);
  // Writes text escaped; the address of its NUL, or null when a write failed.
  const char *PutText(char *&out, const char *text, bool bAttribute);
  bool PutName(const char *name);
  bool PutTag(char *&out, const FM_XMLNode *node);
  bool PutStart(const FM_XMLNode *node, bool bEmpty);
  bool PutEnd(const FM_XMLNode *node);

  int m_nHandle;              // handed to the writer unchanged
  FM_XMLWriteFn m_pfnWrite;   // returns bytes written, or negative with errno set
  char *m_pBuf;               // kBufferSize bytes, null when no memory
  size_t m_nUsed;             // bytes waiting in m_pBuf
  bool m_bFailed;             // a write failed; nothing more is written
  std::string m_scratch;      // names and escapes that need rewriting
};

#endif
