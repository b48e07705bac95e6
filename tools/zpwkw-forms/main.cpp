// zpwkw-forms: builds a tax forms table from its text form, or prints a table
// back as that text (docs/forms-text.md).
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ToolUsage.h"
#include "ToolFiles.h"
#include "reference/writer/FormsSource.h"

namespace {

const char kUsage[] = "Usage: zpwkw-forms -o FILE SOURCE | zpwkw-forms -p [-o FILE] TABLEFILE\n";

void Help() {
  printf(
      "%s"
      "Builds a tax forms table file from its text form, or prints a table file\n"
      "back as that text.\n"
      "\n"
      "  -o, --output FILE  write to FILE (required when building; printing writes\n"
      "                     to standard output without it)\n"
      "  -p, --print        print TABLEFILE as text instead of building\n"
      "  -h, --help         show this help and exit\n"
      "  -V, --version      show the version and exit\n"
      "\n"
      "The library opens ZP<txmode>WFO<yy> (tx mode, last two digits of the year),\n"
      "optionally with .E or .F. The text form is described in docs/forms-text.md.\n"
      "Exit status: 0 done, 1 the input could not be read or is not valid, 2 wrong\n"
      "usage.\n",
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
      case 'V': printf("zpwkw-forms %s\n", ZPWKW_VERSION); return 0;
      default: return UsageError("zpwkw-forms", kUsage, OptionError(c, argv));
    }
  }
  if (argc - optind != 1)
    return UsageError("zpwkw-forms", kUsage, argc == optind ? "no input file given" : "give exactly one input file");
  if (!print && output.empty()) return UsageError("zpwkw-forms", kUsage, "building a table needs -o FILE");
  const char *input = argv[optind];
  std::vector<unsigned char> bytes;
  if (!ReadAll(input, &bytes)) {
    fprintf(stderr, "zpwkw-forms: %s: %s\n", input, strerror(errno));
    return 1;
  }
  CFormsSource forms;
  std::string error, warnings;
  if (print) {
    if (!forms.ReadFile(bytes, &error, &warnings)) {
      fprintf(stderr, "zpwkw-forms: %s: not a tax forms table: %s\n", input, error.c_str());
      return 1;
    }
    if (!warnings.empty()) fprintf(stderr, "zpwkw-forms: %s: %s", input, warnings.c_str());
    std::string text = forms.PrintText();
    if (!WriteAll(output, text.data(), text.size())) {
      fprintf(stderr, "zpwkw-forms: %s: %s\n", output.empty() ? "stdout" : output.c_str(), strerror(errno));
      return 1;
    }
    return 0;
  }
  std::vector<unsigned char> file;
  if (!forms.ParseText(std::string(bytes.begin(), bytes.end()), &error) || !forms.BuildFile(&file, &error)) {
    fprintf(stderr, "zpwkw-forms: %s: %s\n", input, error.c_str());
    return 1;
  }
  if (!WriteAll(output, file.data(), file.size())) {
    fprintf(stderr, "zpwkw-forms: %s: %s\n", output.c_str(), strerror(errno));
    return 1;
  }
  return 0;
}
