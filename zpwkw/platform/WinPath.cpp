// Path joining (WinPath.h), written from the documented behaviour of the
// Windows C runtime, with the output bounded by its size.
#include "platform/WinPath.h"

#include <errno.h>
#include <string.h>

namespace {

inline bool IsSep(char c) { return c == '\\' || c == '/'; }

// Appends n bytes of src at *len in out (size bytes); false when the result
// and its terminator would not fit.
bool Append(char *out, size_t size, size_t *len, const char *src, size_t n) {
  if (n >= size - *len) return false;
  memcpy(out + *len, src, n);
  *len += n;
  out[*len] = '\0';
  return true;
}

}  // namespace

extern "C" int _makepath_s(char *path, size_t size, const char *drive, const char *dir,
                           const char *fname, const char *ext) {
  if (path == nullptr || size == 0) return EINVAL;
  size_t len = 0;
  path[0] = '\0';
  bool ok = true;
  if (drive != nullptr && drive[0] != '\0') {
    ok = ok && Append(path, size, &len, drive, 1);
    ok = ok && Append(path, size, &len, ":", 1);
  }
  if (dir != nullptr && dir[0] != '\0') {
    size_t n = strlen(dir);
    ok = ok && Append(path, size, &len, dir, n);
    if (!IsSep(dir[n - 1])) ok = ok && Append(path, size, &len, "\\", 1);
  }
  if (fname != nullptr) ok = ok && Append(path, size, &len, fname, strlen(fname));
  if (ext != nullptr && ext[0] != '\0') {
    if (ext[0] != '.') ok = ok && Append(path, size, &len, ".", 1);
    ok = ok && Append(path, size, &len, ext, strlen(ext));
  }
  if (!ok) {
    path[0] = '\0';
    return ERANGE;
  }
  return 0;
}
