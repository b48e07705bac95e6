// Whole-file reads and writes of the tools.
#include "ToolFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Everything fd gives, appended to *text; false with errno in *error.
bool ReadDescriptor(int fd, std::string *text, int *error) {
  char buffer[64 * 1024];
  while (true) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errno;
      return false;
    }
    if (n == 0) return true;
    text->append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

bool ReadWholeFile(const std::string &path, std::string *text, int *error) {
  if (path == "-") return ReadDescriptor(0, text, error);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  bool read;
  try {
    read = ReadDescriptor(fd, text, error);
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  return read;
}

bool ReadAll(const char *path, std::vector<unsigned char> *out) {
  std::string text;
  int error = 0;
  bool read = ReadWholeFile(path, &text, &error);
  if (!read) {
    errno = error;
    return false;
  }
  out->assign(text.begin(), text.end());
  return true;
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
