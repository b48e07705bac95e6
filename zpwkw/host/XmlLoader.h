// Our stand-in for the host library's XML element tree: only what zpwkw uses.
// CXmlLoader: FM_XMLNode::Load over expat, and the codes Load sets on failure
// (see docs/xml-tree.md; codes are only ever appended).
#ifndef DODAZEZ_XMLLOADER_H
#define DODAZEZ_XMLLOADER_H

#include <cstddef>

class FM_XMLNode;

enum XmlLoadError {
  kXmlLoadNoText = 2001,            // text pointer is null
  kXmlLoadNoMemory = 2002,          // memory ran out while building the tree
  kXmlLoadSyntax = 2003,            // not well-formed (any other syntax fault)
  kXmlLoadIncomplete = 2004,        // text ends inside the document
  kXmlLoadTagMismatch = 2005,       // end tag does not match its start tag
  kXmlLoadDuplicateAttribute = 2006,
  kXmlLoadJunkAfterElement = 2007,  // something follows the document element
  kXmlLoadUndefinedEntity = 2008,   // reference to an entity never declared
  kXmlLoadExternalEntity = 2009,    // entity outside the text; never read
  kXmlLoadEntityLimit = 2010,       // entity expansion beyond the amplification limit
  kXmlLoadEncoding = 2011,          // unsupported encoding, or bytes not in it
  kXmlLoadBadCharRef = 2012,        // reference to a character XML forbids
  kXmlLoadMisplacedDecl = 2013,     // XML declaration not at the very start
  kXmlLoadRecursiveEntity = 2014,   // entity that refers to itself
  kXmlLoadTooManyAttributes = 2015, // more than 65535 attributes on one element
};

// The fixed sentence of a Load code; "unknown error" for any other number.
const char *XmlLoadErrorText(int code);

class CXmlLoader {
 public:
  static constexpr unsigned kAmplificationThreshold = 1u << 20;  // bytes before the ratio is checked
  static constexpr float kMaxAmplification = 100.0f;         // expanded / direct bytes

  // Parses text into target (rules in FM_XMLNode.h and docs/xml-tree.md):
  // NUL-terminated text, or length bytes of text. Neither reads a byte
  // past the first NUL or past the length.
  static bool Load(FM_XMLNode *target, const char *text, const char **end, int *error);
  static bool Load(FM_XMLNode *target, const char *text, size_t length, const char **end,
                   int *error);

 private:
  // The consumed bytes at text, of encoding kind (0 8-bit, 1 UTF-16LE, 2
  // UTF-16BE), hold no NUL of their own.
  static bool LoadBytes(FM_XMLNode *target, const char *text, size_t consumed, int kind,
                        const char **end, int *error);
};

#endif
