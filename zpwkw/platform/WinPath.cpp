// Path splitting and joining (WinPath.h), written from the documented
// behaviour of the Windows C runtime, with every output bounded by its size.
#include "WinPath.h"

#include <errno.h>
#include <string.h>

namespace {

inline bool IsSep(char c) { return c == '\\' || c == '/'; }

// Copies n bytes of src into out (size bytes) and terminates it; false when
// it does not fit. A null out takes nothing.
bool Put(char *out, size_t size, const char *src, size_t n) {
  if (out == nullptr) return true;
  if (n >= size) return false;
  memcpy(out, src, n);
  out[n] = '\0';
  return true;
}

void Empty(char *out, size_t size) {
  if (out != nullptr && size > 0) out[0] = '\0';
}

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

extern "C" int _splitpath_s(const char *path, char *drive, size_t driveSize, char *dir, size_t dirSize,
                            char *fname, size_t fnameSize, char *ext, size_t extSize) {
  bool bad = path == nullptr;
  bad = bad || (drive == nullptr) != (driveSize == 0) || (dir == nullptr) != (dirSize == 0);
  bad = bad || (fname == nullptr) != (fnameSize == 0) || (ext == nullptr) != (extSize == 0);
  if (bad) {
    Empty(drive, driveSize);
    Empty(dir, dirSize);
    Empty(fname, fnameSize);
    Empty(ext, extSize);
    return EINVAL;
  }
  const char *p = path;
  size_t driveLen = (p[0] != '\0' && p[1] == ':') ? 2 : 0;
  p += driveLen;
  const char *lastSep = nullptr;
  for (const char *q = p; *q != '\0'; ++q)
    if (IsSep(*q)) lastSep = q;
  const char *name = lastSep != nullptr ? lastSep + 1 : p;
  const char *dot = strrchr(name, '.');
  const char *end = name + strlen(name);
  if (dot == nullptr) dot = end;

  bool ok = Put(drive, driveSize, path, driveLen);
  ok = ok && Put(dir, dirSize, p, static_cast<size_t>(name - p));
  ok = ok && Put(fname, fnameSize, name, static_cast<size_t>(dot - name));
  ok = ok && Put(ext, extSize, dot, static_cast<size_t>(end - dot));
  if (!ok) {
    Empty(drive, driveSize);
    Empty(dir, dirSize);
    Empty(fname, fnameSize);
    Empty(ext, extSize);
    return ERANGE;
  }
  return 0;
}

extern "C" void _splitpath(const char *path, char *drive, char *dir, char *fname, char *ext) {
  (void)_splitpath_s(path, drive, drive ? _MAX_DRIVE : 0, dir, dir ? _MAX_DIR : 0, fname,
                     fname ? _MAX_FNAME : 0, ext, ext ? _MAX_EXT : 0);
}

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

extern "C" void _makepath(char *path, const char *drive, const char *dir, const char *fname,
                          const char *ext) {
  (void)_makepath_s(path, _MAX_PATH, drive, dir, fname, ext);
}
