// The library-wide message handler (ZpwkwMessages.h). It lives at the bottom
// of the library because the reference files report through it and every
// subsystem above may.
#ifndef ZPWKW_REFERENCE_LIBRARYMESSAGE_H
#define ZPWKW_REFERENCE_LIBRARYMESSAGE_H

namespace zpwkw_reference {

// Hands one line (no line end) of a ZPWKW_MSG_* kind to the handler.
// Result: true when a handler is set and took it; false when none is set,
// and the caller then writes its default output, if it has one.
bool HandMessage(int kind, const char *text);

}  // namespace zpwkw_reference

#endif
