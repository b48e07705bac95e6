// Helpers of the reference file tests (RefFixtures.h).
#include "RefFixtures.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>

#include "reference/writer/DictSource.h"
#include "reference/writer/FormsSource.h"

namespace reftest {

bool WriteBytes(const std::string &path, const Bytes &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so the file is closed even after a short write; its result counts because
  // buffered bytes may fail only at the final flush.
  return fclose(f) == 0 && ok;
}

ScopedChdir::ScopedChdir(const std::string &dir) {
  char buf[PATH_MAX];
  // If getcwd fails, m_old stays empty and the destructor leaves the working directory alone.
  if (getcwd(buf, sizeof buf) != nullptr) m_old = buf;
  EXPECT_EQ(0, chdir(dir.c_str())) << dir;
}

ScopedChdir::~ScopedChdir() {
  if (!m_old.empty()) {
    EXPECT_EQ(0, chdir(m_old.c_str()));
  }
}

Bytes BuildDict(const std::string &text) {
  CDictSource dict;
  std::string error;
  Bytes out;
  // EXPECT does not stop the function, so BuildFile still runs after a failed parse and the caller
  // gets whatever out holds.
  EXPECT_TRUE(dict.ParseText(text, &error)) << error;
  EXPECT_TRUE(dict.BuildFile(&out, &error)) << error;
  return out;
}

Bytes BuildForms(const std::string &text) {
  CFormsSource forms;
  std::string error;
  Bytes out;
  EXPECT_TRUE(forms.ParseText(text, &error)) << error;
  EXPECT_TRUE(forms.BuildFile(&out, &error)) << error;
  return out;
}

}  // namespace reftest
