// Our stand-in for the host library's client data store: only what zpwkw
// uses. The check that lets a family file take the quick parse
// (CPlainXmlReader): the file's characters are plain UTF-8 XML, in which
// the reader and expat cannot differ.
#ifndef DODAZEZ_PLAINXMLSCAN_H
#define DODAZEZ_PLAINXMLSCAN_H

#include <cstddef>
#include <cstdint>

namespace dodazez {

// What the scan found of a text that passed it.
struct PlainXml {
  size_t nSkip = 0;              // bytes of a UTF-8 byte order mark at the start
  bool bDeclaration = false;     // an XML declaration opens the text (after the mark)
};

// True when text[0, length) is plain: valid UTF-8 holding only characters
// XML 1.0 allows; an optional byte order mark, then an optional declaration
// of version 1.0, encoding UTF-8 (or none) and standalone, in strict form;
// every '&' outside comments and CDATA sections begins &amp; &lt; &gt;
// &apos; &quot; or a character reference of a character XML allows; no "]]>" outside a CDATA section; no "--" inside a
// comment; no "<!" other than a comment or a CDATA section (no DOCTYPE).
// False says only that the text needs the full parser, which names what is
// wrong with it, if anything.
bool ScanPlainXml(const char *text, size_t length, PlainXml *found);

// The reference that begins at p (an '&') and ends before end: &amp; &lt;
// &gt; &apos; &quot; or a character reference (&#N; &#xH;) of a character
// XML allows. Its length, with the character it stands for in *code; 0 when
// there is none. The scan's rule for references, and the quick parse's
// decoding of them.
size_t PlainReference(const char *p, const char *end, uint32_t *code);

}  // namespace dodazez

#endif
