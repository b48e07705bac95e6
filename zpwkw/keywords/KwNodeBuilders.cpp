// The keyword node builders of CExportKwXML: a KW element with name, id,
// VALUE and DESC; a jurisdiction element after VALUE; an element named after
// a tag. Every client text is prepared and escaped on its way in.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ExportKwXML.h"
#include "FM_XMLNode.h"
#include "RequestRules.h"
#include "ZPFlat.h"
#include "keywords/EscapeXml.h"
#include "keywords/KwText.h"
#include "reference/AllocFailures.h"

namespace {

// Letter pairs of the jurisdiction codes; code n at 2n, 2n + 1.
const char kJurTableTxMode1[] = "  QCNLPENSNBONMBSKABBCYTNT          NU";  // codes 0 ... 18
const char kJurTableOther[] = "    QCNLNLPENSNSNBONMBSKABBCYTNTNU";        // codes 0 ... 16

const size_t kTagBufferSize = 128;

// Copies n bytes (a name or value's plain start, mostly under 16 bytes) in
// at most two overlapping moves of 8 or 4 bytes, or 16 at a time, without a
// call; reads and writes only the n bytes.
inline void CopyShort(char *out, const char *in, size_t n) {
  if (n >= 16) {
    memcpy(out, in, n);
  } else if (n >= 8) {
    uint64_t a, b;
    memcpy(&a, in, 8);
    memcpy(&b, in + n - 8, 8);
    memcpy(out, &a, 8);
    memcpy(out + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    memcpy(&a, in, 4);
    memcpy(&b, in + n - 4, 4);
    memcpy(out, &a, 4);
    memcpy(out + n - 4, &b, 4);
  } else {
    for (size_t i = 0; i < n; ++i) out[i] = in[i];
  }
}

// Buffers up to this size are taken from the stack: every value and
// description of a record (255 bytes at most) fits.
const int kLocalEscapeSize = 2560;

// Hands text (length bytes) to set in its escaped form. Text that escaping
// would copy unchanged is handed over as it is; otherwise it is escaped into
// a buffer of 8 bytes per byte of sizeFrom plus extra (on the stack when it
// is small, else from the heap and freed at once). Nothing is set when the
// buffer cannot be had; that is counted as a failed allocation, which fails
// the export. The plain bytes before the first that needs
// escaping are copied as the scan found them, the rest escaped after them:
// the escape is byte by byte, and such a buffer always holds the whole
// escaped text (6 bytes per byte), so the result is the escape of the whole.
template <typename Setter>
void SetEscaped(const char *text, size_t length, size_t sizeFrom, int extra, Setter set) {
  if (text == nullptr) text = "";
  size_t plain = PlainXmlPrefix(text, length);
  if (plain == length) {
    set(text);
    return;
  }
  int size = EscapeBufferSize(sizeFrom, extra);
  if (size == 0) return;
  char local[kLocalEscapeSize];
  char *buffer = size <= kLocalEscapeSize ? local : static_cast<char *>(malloc(static_cast<size_t>(size)));
  if (buffer == nullptr) {
    zpwkw_reference::NoteAllocFailure();  // the export fails as a whole
    return;
  }
  if (length <= (static_cast<size_t>(size) - 2) / 6) {
    CopyShort(buffer, text, plain);
    EscapeXmlTextLength(text + plain, length - plain, buffer + plain, size - static_cast<int>(plain));
  } else {
    EscapeXmlTextLength(text, length, buffer, size);
  }
  set(buffer);
  if (buffer != local) free(buffer);
}

}  // namespace

FM_XMLNode *CExportKwXML::BuildKwNode(FM_XMLNode *parent, const char *name, const char *id,
                                      char *value, char *description) {
  if (parent == nullptr) return nullptr;
  FM_XMLNode *kw = parent->MakeChildEnd("KW", nullptr);
  if (kw == nullptr) return nullptr;
  if (name != nullptr) {
    size_t length = strlen(name);
    SetEscaped(name, length, length, 2, [kw](const char *t) { kw->SetAttrib("name", t); });
  }
  kw->SetAttrib("id", id != nullptr ? id : "");

  FM_XMLNode *valueNode = kw->MakeChildEnd("VALUE", nullptr);
  if (valueNode != nullptr) {
    size_t length = value != nullptr ? strlen(value) : 0;  // sizes the buffer
    size_t prepared = PrepareStoredValue(value, length);
    SetEscaped(value, prepared, length, 2, [valueNode](const char *t) { valueNode->SetData(t); });
  }
  if (description != nullptr && description[0] != '\0') {
    FM_XMLNode *desc = kw->MakeChildEnd("DESC", nullptr);
    if (desc != nullptr) {
      size_t length = strlen(description);
      size_t cut = CutAtValueMarker(description, length);
      SetEscaped(description, cut, length, 32, [desc](const char *t) { desc->SetData(t); });
    }
  }
  return kw;
}

FM_XMLNode *CExportKwXML::BuildKwNode(FM_XMLNode *parent, const char *name, int id, char *value,
                                      char *description) {
  char text[kDecimalSize];
  FormatDecimal(id, text);
  return BuildKwNode(parent, name, text, value, description);
}

FM_XMLNode *CExportKwXML::BuildKwJurNode(int txMode, FM_XMLNode *kwNode, int jurisdiction,
                                         char *value) {
  if (kwNode == nullptr) return nullptr;
  FM_XMLPOS pos = nullptr;
  FM_XMLNode *valueNode = kwNode->GetFirst("VALUE", nullptr, &pos);
  if (valueNode == nullptr) return nullptr;

  const char *table = txMode == 1 ? kJurTableTxMode1 : kJurTableOther;
  int codes = static_cast<int>(strlen(table) / 2);
  // A code outside the table takes the pair of code 0.
  int code = jurisdiction >= 0 && jurisdiction < codes ? jurisdiction : 0;
  char tag[9] = "VALUE_";
  tag[6] = table[2 * code];
  tag[7] = table[2 * code + 1];
  tag[8] = '\0';

  FM_XMLNode *jur = kwNode->MakeChildAfter(tag, nullptr, valueNode);
  if (jur == nullptr) return nullptr;
  size_t length = value != nullptr ? strlen(value) : 0;
  size_t prepared = PrepareStoredValue(value, length);
  SetEscaped(value, prepared, length, 32, [jur](const char *t) { jur->SetData(t); });
  return jur;
}

FM_XMLNode *CExportKwXML::BuildTaggedKwNode(FM_XMLNode *parent, const char *defaultTag,
                                            const char *tag, const char *id, char *value,
                                            char *description) {
  if (parent == nullptr) return nullptr;
  char name[kTagBufferSize];
  // A default tag that does not fit the name buffer is refused rather than cut.
  if (!ZPWKW_TaggedKwName(tag, defaultTag, name, sizeof name)) return nullptr;

  FM_XMLNode *node = parent->MakeChildEnd(name, nullptr);
  if (node == nullptr) return nullptr;
  if (id != nullptr && id[0] != '\0') node->SetAttrib("id", id);

  size_t valueLength = PrepareStoredValue(value, value != nullptr ? strlen(value) : 0);
  size_t d = description != nullptr ? strlen(description) + 1 : 0;
  // Overflow guard: the sum must leave room for the factor 8 below.
  if (valueLength > SIZE_MAX / 16 || d > SIZE_MAX / 16) return node;
  int size = EscapeBufferSize(valueLength + d + 1, 2);
  if (size == 0) return node;
  char *buffer = static_cast<char *>(malloc(static_cast<size_t>(size)));
  if (buffer == nullptr) {
    zpwkw_reference::NoteAllocFailure();
    return node;
  }
  EscapeXmlText(value, buffer, size);
  int used = static_cast<int>(strlen(buffer));
  // The value took at most 6 bytes per byte, so the space and the
  // description's escaped form fit behind it; the test only guards the sizes.
  if (description != nullptr && used + 2 <= size) {
    CutAtValueMarker(description, strlen(description));
    buffer[used] = ' ';
    EscapeXmlText(description, buffer + used + 1, size - used - 1);
  }
  node->SetData(buffer);
  free(buffer);
  return node;
}
