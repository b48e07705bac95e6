// Fuzz target of FM_XMLNode::Load. The first byte chooses the form (odd:
// content of a tagged element, even: a whole document); the rest is the text,
// passed with its length and nothing behind it. Whenever a tree is built, its
// serialised document must load back to the same tree, except that a text
// holding a well-formed reference (which the serialiser passes through) reads
// back with that reference resolved, and that names are written with '_'
// for ':'.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FM_XMLNode.h"

namespace {

std::string g_doc;

int ToString(int, const void *bytes, unsigned int length) {
  g_doc.append(static_cast<const char *>(bytes), length);
  return static_cast<int>(length);
}

void AppendUtf8(std::string &out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsXmlChar(unsigned long c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The text as it reads back: every character reference of at most 7 decimal
// or 6 hexadecimal digits naming an XML character, and every predefined
// entity reference, resolved once. Written independently of the
// serialiser on purpose.
std::string Resolved(const char *text) {
  std::string out;
  for (const char *p = text; *p;) {
    if (*p == '&') {
      const char *q = p + 1;
      unsigned long v = 0;
      bool ok = false;
      if (*q == '#') {
        ++q;
        int base = 10;
        if (*q == 'x') base = 16, ++q;
        // Up to 7 decimal or 6 hexadecimal digits count as a reference.
        const char *digits = q;
        const long maxDigits = base == 10 ? 7 : 6;
        while ((base == 10 && *q >= '0' && *q <= '9') ||
               (base == 16 && *q && strchr("0123456789abcdefABCDEF", *q))) {
          v = v * base + static_cast<unsigned long>(
                             *q <= '9' ? *q - '0' : (*q | 0x20) - 'a' + 10);
          if (q - digits >= maxDigits) break;
          ++q;
        }
        ok = q > digits && q - digits <= maxDigits && *q == ';' && IsXmlChar(v);
        if (ok) {
          AppendUtf8(out, v);
          p = q + 1;
          continue;
        }
      } else {
        static const struct {
          const char *name;
          char ch;
        } kEntities[] = {{"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
        for (const auto &e : kEntities) {
          if (strncmp(q, e.name, strlen(e.name)) == 0) {
            out += e.ch;
            p = q + strlen(e.name);
            ok = true;
            break;
          }
        }
        if (ok) continue;
      }
    }
    out += *p++;
  }
  return out;
}

bool AllSpace(const std::string &s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  return true;
}

// A name of a loaded tree as it is written: namespace-clean, a colon
// becomes '_'.
std::string Written(const char *name) {
  std::string out = name;
  for (char &c : out)
    if (c == ':') c = '_';
  return out;
}

// Whether two attribute names of the element are written alike, which makes
// the writer number one of them on.
bool NamesMeet(const FM_XMLNode *x) {
  std::vector<std::string> names;
  FM_XMLPOS pos = nullptr;
  const char *name, *value;
  for (bool more = x->GetAttribFirst(&pos, &name, &value); more;
       more = x->GetAttribNext(&pos, &name, &value)) {
    for (const std::string &other : names)
      if (other == Written(name)) return true;
    names.push_back(Written(name));
  }
  return false;
}

// Compares the first tree, as it should read back, with the second.
bool SameTree(const FM_XMLNode *a, const FM_XMLNode *b) {
  std::vector<std::pair<const FM_XMLNode *, const FM_XMLNode *>> work{{a, b}};
  while (!work.empty()) {
    const FM_XMLNode *x = work.back().first, *y = work.back().second;
    work.pop_back();
    if (!x->GetXmlTag() || !y->GetXmlTag() || Written(x->GetXmlTag()) != y->GetXmlTag())
      return false;
    bool bNumbered = NamesMeet(x);
    FM_XMLPOS px = nullptr, py = nullptr;
    const char *nx, *vx, *ny, *vy;
    bool mx = x->GetAttribFirst(&px, &nx, &vx), my = y->GetAttribFirst(&py, &ny, &vy);
    for (; mx && my; mx = x->GetAttribNext(&px, &nx, &vx), my = y->GetAttribNext(&py, &ny, &vy))
      if ((!bNumbered && Written(nx) != ny) || Resolved(vx) != vy) return false;
    if (mx || my) return false;
    bool hasChildren = x->GetFirst(nullptr, nullptr, nullptr) != nullptr;
    std::string expected = x->GetData() ? Resolved(x->GetData()) : "";
    if (hasChildren && AllSpace(expected)) expected.clear();  // layout between elements
    std::string got = y->GetData() ? y->GetData() : "";
    if (expected != got) return false;
    FM_XMLPOS cx = nullptr, cy = nullptr;
    const FM_XMLNode *kx = x->GetFirst(nullptr, nullptr, &cx);
    const FM_XMLNode *ky = y->GetFirst(nullptr, nullptr, &cy);
    for (; kx && ky; kx = x->GetNext(nullptr, nullptr, &cx), ky = y->GetNext(nullptr, nullptr, &cy))
      work.push_back({kx, ky});
    if (kx || ky) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  bool bTagged = data[0] & 1;
  // The text with its length, in a heap block of exactly its size and with
  // no NUL added: a read past its end is a fault the sanitizer reports.
  size_t length = size - 1;
  char *text = static_cast<char *>(malloc(length != 0 ? length : 1));
  if (text == nullptr) return 0;
  if (length != 0) memcpy(text, data + 1, length);
  FM_XMLNode *first = bTagged ? new FM_XMLNode("CRAT1DATA", nullptr, nullptr) : new FM_XMLNode();
  int error = 0;
  const char *end = nullptr;
  bool loaded = first->Load(text, length, &end, &error);
  if (end < text || end > text + length) abort();
  free(text);
  if (loaded) {
    g_doc.clear();
    if (first->Serialize(0, ToString, true, 0) == 0) abort();
    FM_XMLNode second;
    // Our own output must load.
    if (!second.Load(g_doc.data(), g_doc.size(), nullptr, &error)) abort();
    if (!SameTree(first, &second)) abort();
  } else {
    if (error < 2001) abort();  // a failure always has a code of Load's own
    int line = 0, column = 0;
    if (FM_XMLNode_GetLastLoadError(&line, &column) == nullptr) abort();
  }
  delete first;
  return 0;
}
