// zpwkw-dict: builds a keyword dictionary file from its text form, or prints a
// dictionary file back as that text (docs/dictionary-text.md).
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ToolFiles.h"
#include "ToolUsage.h"
#include "reference/writer/DictSource.h"

namespace {

const char kUsage[] = "Usage: zpwkw-dict [-o FILE] SOURCE | zpwkw-dict -p [-o FILE] DICTFILE\n";

void Help() {
  printf(
      "%s"
      "Builds a keyword dictionary file (a T1KW sectioned file) from its text form,\n"
      "or prints a dictionary file back as that text.\n"
      "\n"
      "  -o, --output FILE  write to FILE (building: default is the name the\n"
      "                     library opens for tx mode 1: ZP1W1_YY.ZPE; printing:\n"
      "                     default is standard output)\n"
      "  -p, --print        print DICTFILE as text instead of building\n"
      "  -h, --help         show this help and exit\n"
      "  -V, --version      show the version and exit\n"
      "\n"
      "The text form is described in docs/dictionary-text.md. Exit status: 0 done,\n"
      "1 the input could not be read or is not valid, 2 wrong usage.\n",
      kUsage);
}

}  // namespace

int main(int argc, char **argv) {
  static const option kOptions[] = {
      {"output", required_argument, nullptr, 'o'}, {"print", no_argument, nullptr, 'p'},
      {"help", no_argument, nullptr, 'h'},         {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  std::string output;
  bool print = false;
  int c;
  opterr = 0;
  while ((c = getopt_long(argc, argv, ":o:phV", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'o': output = optarg; break;
      case 'p': print = true; break;
      case 'h': Help(); return 0;
      case 'V': printf("zpwkw-dict %s\n", ZPWKW_VERSION); return 0;
      default: return UsageError("zpwkw-dict", kUsage, OptionError(c, argv));
    }
  }
  if (argc - optind != 1)
    return UsageError("zpwkw-dict", kUsage, argc == optind ? "no input file given" : "give exactly one input file");
  const char *input = argv[optind];
  std::vector<unsigned char> bytes;
  if (!ReadAll(input, &bytes)) {
    fprintf(stderr, "zpwkw-dict: %s: %s\n", input, strerror(errno));
    return 1;
  }
  CDictSource dict;
  std::string error, warnings;
  if (print) {
    if (!dict.ReadFile(bytes, &error, &warnings)) {
      fprintf(stderr, "zpwkw-dict: %s: not a keyword dictionary: %s\n", input, error.c_str());
      return 1;
    }
    if (!warnings.empty()) fprintf(stderr, "zpwkw-dict: %s: %s", input, warnings.c_str());
    std::string text = dict.PrintText();
    if (!WriteAll(output, text.data(), text.size())) {
      fprintf(stderr, "zpwkw-dict: %s: %s\n", output.empty() ? "stdout" : output.c_str(), strerror(errno));
      return 1;
    }
    return 0;
  }
  if (!dict.ParseText(std::string(bytes.begin(), bytes.end()), &error)) {
    fprintf(stderr, "zpwkw-dict: %s: %s\n", input, error.c_str());
    return 1;
  }
  int year = dict.m_nYear < 90 ? dict.m_nYear + 2000 : (dict.m_nYear <= 100 ? dict.m_nYear + 1900 : dict.m_nYear);
  if (dict.m_nVersion <= 4) year = 2000;
  std::vector<unsigned char> file;
  if (!dict.BuildFile(&file, &error)) {
    fprintf(stderr, "zpwkw-dict: %s: %s\n", input, error.c_str());
    return 1;
  }
  if (output.empty()) output = CDictSource::FileName(1, year, 'E');
  if (!WriteAll(output, file.data(), file.size())) {
    fprintf(stderr, "zpwkw-dict: %s: %s\n", output.c_str(), strerror(errno));
    return 1;
  }
  return 0;
}
