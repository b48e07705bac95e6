// The library's messages in zpwkw-export, through ZPWKW_SetMessageHandler.
#include "LibraryMessages.h"

#include <cstdio>
#include <set>
#include <vector>

#include "zpwkw.h"

namespace {

struct Settings {
  bool verbose = false;
  bool quiet = false;
  bool clearLine = false;
  std::string refs;  // the reference folder, for the library's relative names
};

Settings g_settings;
bool g_bHoldBanners = false;
std::vector<std::string> g_held;  // banners held back, in order
std::set<std::string> g_shownTables;  // tax forms tables named so far

// A name the library opened relative to the current folder, which is refs.
std::string InRefs(const char *text) {
  if (text[0] == '/' || text[0] == '(' || g_settings.refs.empty()) return text;
  return g_settings.refs + "/" + text;
}

}  // namespace

void ShowLibraryMessage(int kind, const char *text) {
  std::string line;
  switch (kind) {
    case ZPWKW_MSG_NOTICE:
      // Once per table, however many clients it serves.
      if (!g_settings.verbose || !g_shownTables.insert(text).second) return;
      line = "tax forms table " + InRefs(text);
      break;
    case ZPWKW_MSG_WARNING:
      if (g_settings.quiet) return;
      line = std::string("warning: ") + text;
      break;
    case ZPWKW_MSG_BANNER:  // FILE: problem
      line = InRefs(text);
      if (g_bHoldBanners) {
        g_held.push_back(line);
        return;
      }
      break;
    case ZPWKW_MSG_INTERNAL: line = std::string("internal error: ") + text; break;
    case ZPWKW_MSG_ERROR: line = text; break;
    default:
      if (g_settings.quiet) return;
      line = text;
      break;
  }
  if (g_settings.clearLine) fputs("\r\033[K", stderr);
  fprintf(stderr, "zpwkw-export: %s\n", line.c_str());
}

void ConfigureLibraryMessages(bool verbose, bool quiet, bool clearLine, const std::string &refs) {
  g_settings.verbose = verbose;
  g_settings.quiet = quiet;
  g_settings.clearLine = clearLine;
  g_settings.refs = refs;
}

void HoldLibraryBanners(bool hold) { g_bHoldBanners = hold; }

void ShowHeldBanners() {
  for (const std::string &line : g_held) {
    if (g_settings.clearLine) fputs("\r\033[K", stderr);
    fprintf(stderr, "zpwkw-export: %s\n", line.c_str());
  }
  g_held.clear();
}

void DropHeldBanners() { g_held.clear(); }
