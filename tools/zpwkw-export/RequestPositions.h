// Where each element and attribute of a request stands in its file: the
// request is read with expat once more, since the XML tree keeps no
// positions. Lines and columns count from 1; columns count characters.
#ifndef ZPWKW_TOOLS_EXPORT_REQUESTPOSITIONS_H
#define ZPWKW_TOOLS_EXPORT_REQUESTPOSITIONS_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

struct PosAttribute_t {
  std::string name;
  size_t nNameOffset;   // offset of the name in the UTF-8 text
  size_t nValueOffset;  // first character of the value, after the quote
  size_t nValueEnd;     // the closing quote
};

struct PosElement_t {
  std::string name;
  size_t nOffset;  // the "<" of the start tag
  std::vector<PosAttribute_t> attributes;
  std::vector<const PosElement_t *> children;  // owned by the CRequestPositions

  // The attribute of that name, null when it has none.
  const PosAttribute_t *Attribute(const char *attributeName) const;
};

class CRequestPositions {
 public:
  // Reads the file's bytes: converts them to UTF-8 (UTF-16 and the
  // single-byte encodings a declaration names) and parses them. False with a
  // sentence in *problem when that fails.
  bool Load(const std::string &bytes, std::string *problem);

  // The document element; null before a successful Load.
  const PosElement_t *Root() const { return m_elements.empty() ? nullptr : m_elements.front().get(); }

  // Line and column of an offset into the UTF-8 text.
  void LineAndColumn(size_t offset, int *line, int *column) const;
  // Offset in the file of the character that gives byte index of an
  // attribute's value as the parser delivers it (entities and white space
  // decoded); the end of the value for an index past it.
  size_t ValueOffset(const PosAttribute_t &attribute, size_t index) const;

 private:
  std::string m_text;                     // the request as UTF-8
  std::vector<size_t> m_lineStarts;       // offset of each line's first character
  // Every element, the document element first. Kept flat, so that a request
  // nested to any depth is built and freed without recursion.
  std::vector<std::unique_ptr<PosElement_t>> m_elements;
};

#endif
