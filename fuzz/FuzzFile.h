// Shared by the reference file fuzz targets: the input goes to one temporary
// file per process, since the readers open files by path.
#ifndef ZPWKW_FUZZ_FUZZFILE_H
#define ZPWKW_FUZZ_FUZZFILE_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "SysFileIn.h"

inline const std::string &FuzzPath() {
  static std::string path = [] {
    char templ[] = "/tmp/zpwkw-fuzz-XXXXXX";
    int fd = mkstemp(templ);
    if (fd < 0) abort();
    close(fd);
    // The readers print banners and table names; keep the fuzzer's output clean.
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    return std::string(templ);
  }();
  return path;
}

inline void WriteFuzzInput(const unsigned char *data, size_t size) {
  FILE *f = fopen(FuzzPath().c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

// A system file reader whose failure reports are not printed.
class QuietReader : public SysFileIn {
 protected:
  void SysErr(int, long, int, const char *) override {}
};

#endif
