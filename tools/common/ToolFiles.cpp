// Whole-file reads and writes of the reference file tools.
#include "ToolFiles.h"

#include <cstdio>
#include <cstring>

bool ReadAll(const char *path, std::vector<unsigned char> *out) {
  FILE *f = strcmp(path, "-") == 0 ? stdin : fopen(path, "rb");
  if (f == nullptr) return false;
  unsigned char buf[65536];
  size_t n;
  out->clear();
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  // fread returns 0 both at the end of the file and on an error, so ferror has to tell them apart
  // before fclose ends the stream.
  bool ok = !ferror(f);
  if (f != stdin) fclose(f);
  return ok;
}

bool WriteAll(const std::string &path, const void *data, size_t size) {
  FILE *f = path.empty() ? stdout : fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(data, 1, size, f) == size;
  // Buffered bytes can still fail to reach the disk here. It stands before "&& ok" so that the
  // stream is closed even after a short write.
  ok = (f == stdout ? fflush(f) == 0 : fclose(f) == 0) && ok;
  return ok;
}
