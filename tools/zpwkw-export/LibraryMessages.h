// The library's messages in zpwkw-export: one line each on standard error,
// so that standard output stays clean.
#ifndef ZPWKW_TOOLS_EXPORT_LIBRARYMESSAGES_H
#define ZPWKW_TOOLS_EXPORT_LIBRARYMESSAGES_H

#include <string>

// Sets the library's message handler for the rest of the process. Tax forms
// table names are shown only when verbose, warnings unless quiet; failures
// always. File names that the library gives relative to the current folder
// are shown inside refs (the folder the program changes into). clearLine:
// standard error holds a progress line that a message first erases.
void ShowLibraryMessages(bool verbose, bool quiet, bool clearLine, const std::string &refs);

#endif
