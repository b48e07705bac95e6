// EscapeXmlText on arbitrary bytes and buffer sizes: the first two input bytes
// give the size, the rest is the text. The output stays inside its buffer, is
// terminated, holds only bytes 0x20 ... 0x7F, and when the call reports
// success a parser takes it as element text.
#include <expat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "keywords/EscapeXml.h"

namespace {

bool ParsesAsElementText(const char *text) {
  std::string doc = std::string("<a>") + text + "</a>";
  XML_Parser parser = XML_ParserCreate("UTF-8");
  if (parser == nullptr) return true;  // no memory: nothing to judge
  bool ok = XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  int bufferSize = (data[0] | data[1] << 8) % 8192;
  std::string text(reinterpret_cast<const char *>(data + 2), size - 2);  // cut at a NUL by c_str
  // Exactly bufferSize bytes, so the sanitizer sees any write behind them.
  char *out = static_cast<char *>(malloc(bufferSize > 0 ? bufferSize : 1));
  if (out == nullptr) return 0;
  memset(out, 'X', bufferSize > 0 ? bufferSize : 1);
  bool ok = EscapeXmlText(text.c_str(), out, bufferSize);
  if (bufferSize == 0) {
    if (ok || out[0] != 'X') abort();
  } else {
    size_t length = strnlen(out, static_cast<size_t>(bufferSize));
    if (length >= static_cast<size_t>(bufferSize)) abort();
    for (size_t i = 0; i < length; ++i) {
      unsigned char c = static_cast<unsigned char>(out[i]);
      if (c < 0x20 || c > 0x7F) abort();
    }
    if (ok && !ParsesAsElementText(out)) abort();
    // A buffer that can hold any text of the length takes the word-at-a-time
    // path; it must write what the checked path wrote.
    if (ok) {
      std::string roomy(6 * strlen(text.c_str()) + 2, 'X');
      if (!EscapeXmlText(text.c_str(), &roomy[0], static_cast<int>(roomy.size()))) abort();
      if (strcmp(roomy.c_str(), out) != 0) abort();
    }
    if (!ok && length != static_cast<size_t>(bufferSize > 2 ? bufferSize - 2 : 0)) abort();
  }
  free(out);
  return 0;
}
