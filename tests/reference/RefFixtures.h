// Small helpers of the reference file tests: byte builders that follow the
// layout tables, a reader that records its SysErr reports, and a dictionary
// text with one keyword per behaviour the tests look at.
#ifndef ZPWKW_TESTS_REFERENCE_REFFIXTURES_H
#define ZPWKW_TESTS_REFERENCE_REFFIXTURES_H

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "SysFileIn.h"

namespace reftest {

using Bytes = std::vector<unsigned char>;

inline void Put16(Bytes *b, size_t at, uint32_t v) {
  if (b->size() < at + 2) b->resize(at + 2, 0);
  (*b)[at] = static_cast<unsigned char>(v);
  (*b)[at + 1] = static_cast<unsigned char>(v >> 8);
}
inline void Put32(Bytes *b, size_t at, uint32_t v) {
  if (b->size() < at + 4) b->resize(at + 4, 0);
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
inline uint32_t Get32(const Bytes &b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A sectioned file header: magic, version, directory all zero.
inline Bytes SysHeader(const char *magic, int32_t version) {
  Bytes b(4016, 0);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(magic[i]);
  Put32(&b, 4, static_cast<uint32_t>(version));
  return b;
}
// Appends a section's bytes and points directory entry n at them.
inline void AddSection(Bytes *b, unsigned n, const Bytes &content) {
  Put32(b, 12 + 4 * n, static_cast<uint32_t>(b->size()));
  b->insert(b->end(), content.begin(), content.end());
}

bool WriteBytes(const std::string &path, const Bytes &bytes);

// Records every report instead of printing the banner.
class RecordingReader : public SysFileIn {
 public:
  struct Report {
    int err;
    long errObject;
    int errType;
    std::string text;
  };
  std::vector<Report> reports;

 protected:
  void SysErr(int err, long errObject, int errType, const char *text) override {
    reports.push_back({err, errObject, errType, text != nullptr ? text : "(null)"});
  }
};

// Changes into a folder for the life of the object (dictionaries and tables
// are opened by bare name).
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string &dir);
  ~ScopedChdir();
  ScopedChdir(const ScopedChdir &) = delete;
  ScopedChdir &operator=(const ScopedChdir &) = delete;

 private:
  std::string m_old;
};

// Builds a dictionary file from its text form; fails the test on an error.
Bytes BuildDict(const std::string &text);
// Builds a tax forms table from its text form; fails the test on an error.
Bytes BuildForms(const std::string &text);

}  // namespace reftest

#endif
