// The library's messages in zpwkw-export: one line each on standard error,
// so that standard output stays clean.
#ifndef ZPWKW_TOOLS_EXPORT_LIBRARYMESSAGES_H
#define ZPWKW_TOOLS_EXPORT_LIBRARYMESSAGES_H

#include <string>

// How the library's messages are shown for the rest of the process. Tax
// forms table names are shown only when verbose, warnings unless quiet;
// failures always. File names that the library gives relative to the current
// folder are shown inside refs (the folder the program changes into).
// clearLine: standard error holds a progress line that a message first erases.
void ConfigureLibraryMessages(bool verbose, bool quiet, bool clearLine, const std::string &refs);

// Shows one message of the library (a ZPWKW_MSG_* kind) at once, as one line
// on standard error, or drops it as the settings say.
void ShowLibraryMessage(int kind, const char *text);

// While hold is set, the library's banners (a reference file it cannot
// read) are kept instead of shown; then they are shown or dropped.
void HoldLibraryBanners(bool hold);
void ShowHeldBanners();
void DropHeldBanners();

#endif
