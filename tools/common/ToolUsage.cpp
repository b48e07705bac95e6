// Usage errors of the tools (ToolUsage.h).
#include "ToolUsage.h"

#include <getopt.h>

#include <cstdio>

int UsageError(const char *tool, const char *usage, const std::string &message) {
  fprintf(stderr, "%s: %s\n%s", tool, message.c_str(), usage);
  return 2;
}

std::string OptionError(int c, char **argv) {
  // optind is past the option getopt_long looked at; a short option within
  // a group ("-qz") is named by optopt.
  const std::string word = optind > 0 ? argv[optind - 1] : "";
  if (c == ':')
    return "option '" + (optopt != 0 && word.compare(0, 2, "--") != 0 ? std::string("-") + static_cast<char>(optopt) : word) +
           "' needs an argument";
  if (optopt != 0 && word.compare(0, 2, "--") == 0)
    return "option '" + word.substr(0, word.find('=')) + "' takes no argument";
  if (optopt != 0) return std::string("unknown option '-") + static_cast<char>(optopt) + "'";
  return "unknown option '" + word + "'";
}
