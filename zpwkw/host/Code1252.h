// Our stand-in for the host library's client text handling: only what zpwkw
// uses. Client text is single-byte Windows-1252 (WHATWG mapping: every byte
// 0x00-0xFF has a character); family files hold it as Unicode.
#ifndef DODAZEZ_CODE1252_H
#define DODAZEZ_CODE1252_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace dodazez {

// The Unicode character of a Windows-1252 byte.
uint32_t CharOf1252(unsigned char byte);
// The Windows-1252 byte of a Unicode character; '?' when it has none.
unsigned char ByteOf1252(uint32_t ch);
// Converts UTF-8 text to Windows-1252 in place (the result is never longer);
// a malformed sequence gives one '?'. Returns the new length.
size_t Utf8To1252InPlace(char *text, size_t length);
// Appends the UTF-8 form of Windows-1252 text to out.
void Append1252AsUtf8(std::string *out, const char *text, size_t length);

}  // namespace dodazez

#endif
