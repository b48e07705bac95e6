// Our stand-in for the host library's client data store: only what zpwkw
// uses. The quick parse of a family file: a push reader that calls the
// handlers expat would call (start with its attributes, character data,
// end) as it reads the bytes, with no tree in between. It reads only what it
// fully understands and refuses everything else, so that expat reads the
// file instead; on what it accepts it gives expat's events, up to how
// character data is split into calls.
#ifndef DODAZEZ_PLAINXMLREADER_H
#define DODAZEZ_PLAINXMLREADER_H

#include <cstddef>
#include <string>
#include <vector>

#include "host/PlainXmlScan.h"

namespace dodazez {

// The handlers, expat's in shape; each returns false to stop the read.
struct PlainXmlHandlers_t {
  void *pUser = nullptr;
  // atts: name, value, name, value, ..., null (as expat gives them).
  bool (*pStart)(void *user, const char *name, const char **atts) = nullptr;
  // len is never 0 and never above INT_MAX.
  bool (*pText)(void *user, const char *s, int len) = nullptr;
  bool (*pEnd)(void *user) = nullptr;
};

class CPlainXmlReader {
 public:
  // Reads text[0, length), which ScanPlainXml passed (found is what it
  // found), calling the handlers. True when it read the whole text: one
  // document element, nothing else but white space and comments around it,
  // and no handler stopped it. False when it refused the text (it meets
  // something it does not take, or what expat would refuse) or a handler
  // stopped; the events given so far then count for nothing.
  // Refused: a name that is not ASCII ([A-Za-z_:][A-Za-z0-9._:-]*), a '<'
  // in an attribute value, an attribute given twice or more than kMaxAttrs
  // of them, an end tag that is not the open element's, a processing
  // instruction, CDATA or text outside the element, a second element, a
  // text that ends inside the element, nesting deeper than kMaxDepth.
  // May throw std::bad_alloc (its buffers); the handlers' exceptions pass.
  bool Read(const char *text, size_t length, const PlainXml &found, const PlainXmlHandlers_t &handlers);

  enum { kMaxAttrs = 32, kMaxDepth = 64 };

 private:
  bool Content();
  bool Markup();
  bool StartTag();
  bool EndTag();
  bool Comment();
  bool Cdata();
  size_t Value(char quote, size_t used);
  bool Reference(const char *end, char *out, size_t *n);
  bool Text(const char *s, size_t len);
  void Room(size_t n);

  const char *m_p = nullptr;           // the next byte to read
  const char *m_end = nullptr;         // one past the text's last byte
  PlainXmlHandlers_t m_h;
  std::vector<char> m_buf;             // the open tag's names and values, each ended by a NUL
  size_t m_nUsed = 0;                  // bytes of m_buf in use
  const char *m_openName[kMaxDepth];   // the open elements' names, where they stand in the text
  size_t m_openLen[kMaxDepth];         // and their lengths
  int m_nOpen = 0;                     // open elements
  bool m_bRootDone = false;            // the document element has ended
};

}  // namespace dodazez

#endif
