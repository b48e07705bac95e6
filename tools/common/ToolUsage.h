// The one way the tools say that their command line is wrong: "TOOL:
// MESSAGE", then the usage line, on standard error; exit status 2.
#ifndef ZPWKW_TOOLS_TOOLUSAGE_H
#define ZPWKW_TOOLS_TOOLUSAGE_H

#include <string>

// usage is the tool's "Usage: TOOL ..." line, ending in a line end. Returns 2.
int UsageError(const char *tool, const char *usage, const std::string &message);

// What getopt_long refused, given its result c: "unknown option '--frobnicate'"
// (c '?'), "option '--db' needs an argument" (c ':'). The option string
// must start with ':' and opterr be 0, so that the two can be told apart.
std::string OptionError(int c, char **argv);

#endif
