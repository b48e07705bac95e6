// Tax forms table: file names and the name on standard output, description
// records, the fallback to the form header record, and the form header parser.
#include "reference/TaxForms.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "MessageCapture.h"
#include "RefFixtures.h"
#include "TestSupport.h"
#include "reference/FormFieldsRdr.h"

using reftest::Bytes;
using reftest::Put16;
using reftest::Put32;

namespace {

// A form header record from the layout table: P = 56, K parts of size S, a
// form info block of B bytes with the two descriptions, a 36-byte second block.
Bytes HeaderRecord(uint32_t parts, uint32_t partSize, uint32_t infoSize, const char *en, const char *fr) {
  Bytes r(56, 0);
  Put32(&r, 8, 56);
  Put32(&r, 28, infoSize);
  Put32(&r, 32, 36);
  Put32(&r, 36, 52);
  Put32(&r, 48, partSize);
  Put32(&r, 52, parts);
  r.resize(56 + parts * partSize, 0x5A);
  size_t info = r.size();
  r.resize(info + infoSize + 36, 0);
  memcpy(&r[info + 72], en, strlen(en));
  memcpy(&r[info + 108], fr, strlen(fr));
  return r;
}

// Hand-made table: ABCE is a description record whose key is in lower case,
// ABCF is not a description record (so ABCH answers), GHI has only its H
// record, and a key with a byte above 0x7F sorts last (unsigned compare).
Bytes HandTable() {
  const char kThirtySix[] = "Exactly thirty-six characters here!!";
  static_assert(sizeof kThirtySix == 37, "36 characters");
  struct Rec {
    const char *key;
    Bytes bytes;
  };
  Bytes abce(44, 0);
  memcpy(&abce[0], "abce", 4);
  memcpy(&abce[4], kThirtySix, 36);
  memcpy(&abce[40], "tail", 4);  // beyond the 36 bytes: never copied
  Bytes abcf(40, 'Q');
  Bytes high = {0xC9, 'T', '4', 'E'};
  high.resize(40, 0);
  memcpy(&high[4], "High key", 8);
  std::vector<Rec> recs = {
      {"ABCE", abce},
      {"ABCF", abcf},
      {"ABCH", HeaderRecord(1, 20, 150, "English from H", "Fran\xE7" "ais depuis H")},
      {"GHIH", HeaderRecord(0, 16, 156, "Only in H", "Seulement H")},
      {"\xC9T4E", high},
  };
  Bytes b(116, 0);
  Put32(&b, 4, 0x12345678);
  Put32(&b, 8, 116);
  Put32(&b, 12, static_cast<uint32_t>(12 * recs.size()));
  b.resize(116 + 12 * recs.size(), 0);
  for (size_t i = 0; i < recs.size(); ++i) {
    memcpy(&b[116 + 12 * i], recs[i].key, 4);
    Put32(&b, 116 + 12 * i + 4, static_cast<uint32_t>(b.size()));
    Put32(&b, 116 + 12 * i + 8, static_cast<uint32_t>(recs[i].bytes.size()));
    b.insert(b.end(), recs[i].bytes.begin(), recs[i].bytes.end());
  }
  return b;
}

class TaxFormsTest : public ::testing::Test {
 protected:
  int Open(CTaxForms *forms, int txMode, int year, char letter, const char *path) {
    testing::internal::CaptureStdout();
    int v = forms->Open(txMode, year, letter, path);
    m_stdout = testing::internal::GetCapturedStdout();
    return v;
  }
  zpwkw_test::TempDir m_dir;
  std::string m_stdout;
};

// A table is read whole when it fits the record buffer and record by record
// when it is larger: both give the same answers.
class TaxFormsSizeTest : public TaxFormsTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(TaxFormsSizeTest, DescriptionsOfAHandMadeTable) {
  std::string path = m_dir.File("forms.bin");
  Bytes table = HandTable();
  table.resize(table.size() + GetParam(), 0);  // unused bytes after the last record
  ASSERT_TRUE(reftest::WriteBytes(path, table));
  CTaxForms forms;
  EXPECT_EQ(0x12345678, Open(&forms, 1, 2023, ' ', path.c_str()));
  EXPECT_EQ(path, m_stdout);
  struct Case {
    const char *key;
    const char *expect;
  };
  const Case cases[] = {
      {"ABCE", "Exactly thirty-six characters here!!"},  // record key abce matches ABCE
      {"ABCF", "Fran\xE7" "ais depuis H"},                 // not a description record: H at 108
      {"GHIE", ""},                                        // not in the directory: H is not tried
      {"GHIF", ""},
      {"ABCX", ""},
      {"\xC9T4E", "High key"},
      {"", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    const char *d = forms.GetDescription(c.key);
    EXPECT_STREQ(c.expect, d);
    EXPECT_EQ('\0', d[36]);
  }
  EXPECT_EQ(forms.GetDescription("ABCE"), forms.GetDescription("GHIE"));  // one shared buffer
  EXPECT_STREQ("", forms.GetDescription(nullptr));
  forms.Close();
  EXPECT_STREQ("", forms.GetDescription("ABCE"));
}

INSTANTIATE_TEST_SUITE_P(ReadWholeOrByRecord, TaxFormsSizeTest,
                         ::testing::Values(size_t{0}, size_t{CTaxForms::kMaxRecord}));

// Only a table that is not there, or something that is no table, leaves the
// descriptions empty for what the data says; a table that cannot be opened
// for want of descriptors is the system's failure, which the caller counts.
// Something other than a regular file is never waited on.
TEST_F(TaxFormsTest, WhatAFailedOpenSays) {
  const std::string table = m_dir.File("forms.bin");
  ASSERT_TRUE(reftest::WriteBytes(table, HandTable()));
  const std::string fifo = m_dir.File("fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
  const std::string folder = m_dir.File("folder");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  const std::string shortFile = m_dir.File("short.bin");
  ASSERT_TRUE(reftest::WriteBytes(shortFile, Bytes(20, 0)));
  struct Case {
    const char *name;
    std::string path;
    bool noDescriptors;  // no descriptor left to open it with
    int systemError;
  } const cases[] = {
      {"missing", m_dir.File("missing.bin"), false, 0},
      {"fifo", fifo, false, 0},
      {"folder", folder, false, 0},
      {"shorter than its header", shortFile, false, 0},
      {"no descriptor left", table, true, EMFILE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CTaxForms forms;
    struct rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
    testing::internal::CaptureStdout();  // the table's name; captured before the limit
    if (c.noDescriptors) {
      // The lowest free descriptor becomes the limit: the next open fails.
      int probe = dup(0);
      ASSERT_GE(probe, 0);
      close(probe);
      struct rlimit low = saved;
      low.rlim_cur = static_cast<rlim_t>(probe);
      ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
    }
    int value = forms.Open(1, 2023, ' ', c.path.c_str());
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
    EXPECT_EQ(c.path, testing::internal::GetCapturedStdout());
    EXPECT_EQ(0, value);
    EXPECT_FALSE(forms.IsOpen());
    EXPECT_EQ(c.systemError, forms.SystemError());
    EXPECT_STREQ("", forms.GetDescription("ABCE"));
  }
  CTaxForms forms;
  EXPECT_NE(0, Open(&forms, 1, 2023, ' ', table.c_str()));
  EXPECT_EQ(0, forms.SystemError());
}

TEST_F(TaxFormsTest, EnglishFallbackReadsOffset72) {
  Bytes t = HandTable();
  // Turn the ABCE record into a non-description: the lookup falls back to ABCH.
  size_t abce = reftest::Get32(t, 116 + 4);
  t[abce] = 'z';
  std::string path = m_dir.File("forms.bin");
  ASSERT_TRUE(reftest::WriteBytes(path, t));
  CTaxForms forms;
  ASSERT_NE(0, Open(&forms, 1, 2023, ' ', path.c_str()));
  EXPECT_STREQ("English from H", forms.GetDescription("ABCE"));
}

TEST_F(TaxFormsTest, FileNameFromTxModeYearAndLetter) {
  const Bytes t = reftest::BuildForms("value 5\nform T4_ en=\"T4\" fr=\"T4 fr\"\n");
  reftest::ScopedChdir in(m_dir.Path());
  struct Case {
    int txMode, year;
    char letter;
    const char *file;     // created under this name
    const char *printed;  // written to standard output
  };
  const Case cases[] = {
      {1, 2023, ' ', "ZP1WFO23", "ZP1WFO23"},
      {1, 2023, 'E', "ZP1WFO23.E", "ZP1WFO23"},
      {1, 2023, 'F', "ZP1WFO23.F", "ZP1WFO23"},
      {3, 2005, 'x', "ZP3WFO05", "ZP3WFO05"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(reftest::WriteBytes(c.file, t));
    CTaxForms forms;
    EXPECT_EQ(5, Open(&forms, c.txMode, c.year, c.letter, nullptr));
    EXPECT_EQ(c.printed, m_stdout);
    EXPECT_STREQ("T4 fr", forms.GetDescription("T4_F"));
    unlink(c.file);
  }
  CTaxForms forms;
  EXPECT_EQ(0, Open(&forms, 1, 2023, 'E', nullptr));  // no such file any more
  EXPECT_EQ("ZP1WFO23", m_stdout);
  EXPECT_FALSE(forms.IsOpen());
  EXPECT_STREQ("", forms.GetDescription("T4_F"));
  // A name that would not fit 259 characters with its suffix is refused, never cut.
  std::string longName(258, 'a');
  EXPECT_EQ(0, Open(&forms, 1, 2023, 'E', longName.c_str()));
}

// With a message handler the name goes to it, once per Open, whether the
// table opens or not; nothing goes to standard output.
TEST_F(TaxFormsTest, NameToAHandler) {
  reftest::ScopedChdir in(zpwkw_test::SampleRefsDir());
  zpwkw_test::CMessageCapture capture;
  CTaxForms forms;
  EXPECT_EQ(2023, Open(&forms, 1, 2023, ' ', nullptr));
  EXPECT_EQ("", m_stdout);
  EXPECT_EQ(0, Open(&forms, 1, 2023, 'E', nullptr));  // no ZP1WFO23.E
  EXPECT_EQ("", m_stdout);
  EXPECT_EQ(0, Open(&forms, 2, 2024, ' ', "other/ZP2WFO24"));
  EXPECT_EQ("", m_stdout);
  const std::vector<std::pair<int, std::string>> expect = {
      {ZPWKW_MSG_NOTICE, "ZP1WFO23"}, {ZPWKW_MSG_NOTICE, "ZP1WFO23"}, {ZPWKW_MSG_NOTICE, "other/ZP2WFO24"}};
  EXPECT_EQ(expect, capture.m_messages);
}

TEST_F(TaxFormsTest, SampleTable) {
  reftest::ScopedChdir in(zpwkw_test::SampleRefsDir());
  CTaxForms forms;
  EXPECT_EQ(2023, Open(&forms, 1, 2023, ' ', nullptr));
  EXPECT_EQ("ZP1WFO23", m_stdout);
  struct Case {
    const char *key;
    const char *expect;  // Windows-1252 bytes
  };
  const Case cases[] = {
      {"T4_E", "Statement of remuneration paid"},
      {"T4_F", "\xC9tat de la r\xE9mun\xE9ration pay\xE9" "e"},
      {"S6_E", "Canada workers benefit"},  // descriptions only in the header record
      {"QC1E", "Qu\xE9" "bec abatement"},
      {"WKSE", ""},                        // no description keys
      {"T4_H", "Statement of remuneration paid"},  // not a description record: H answers, English
  };
  for (const Case &c : cases) EXPECT_STREQ(c.expect, forms.GetDescription(c.key)) << c.key;
}

TEST(FormFieldsRdrTest, HeaderFieldsAndFormInfo) {
  struct Case {
    const char *name;
    uint32_t headerSize;  // P
    uint32_t infoFirst;   // first u32 of the form info block
    uint32_t expectFirst;
  };
  const Case cases[] = {
      {"zero first value becomes B", 56, 0, 150},
      {"nonzero first value stays", 56, 7, 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes r = HeaderRecord(2, 24, 150, "en", "fr");
    Put32(&r, 8, c.headerSize);
    Put32(&r, 56 + 48, c.infoFirst);
    CFormFieldsRdr rdr(reinterpret_cast<const char *>(r.data()), static_cast<unsigned>(r.size()));
    ASSERT_TRUE(rdr.IsLoaded());
    EXPECT_EQ(2u, rdr.GetPartCount());
    EXPECT_EQ(0u, rdr.GetFieldBytes());
    const unsigned char *info = rdr.GetFormInfo();
    EXPECT_EQ(c.expectFirst, reftest::Get32(Bytes(info, info + 4), 0));
    EXPECT_STREQ("en", reinterpret_cast<const char *>(info + 72));
    EXPECT_STREQ("fr", reinterpret_cast<const char *>(info + 108));
    EXPECT_EQ(0, info[150]);  // zero-filled past B
  }
  // A form header of 40 bytes: its part size and count (bytes 48-55) count as 0,
  // so the info block starts at 40.
  Bytes r(40, 0);
  Put32(&r, 8, 40);
  Put32(&r, 28, 156);
  Put32(&r, 48, 1000);
  r.resize(40 + 156, 0);
  memcpy(&r[40 + 72], "short header", 12);
  CFormFieldsRdr rdr(reinterpret_cast<const char *>(r.data()), static_cast<unsigned>(r.size()));
  ASSERT_TRUE(rdr.IsLoaded());
  EXPECT_STREQ("short header", reinterpret_cast<const char *>(rdr.GetFormInfo() + 72));
  CFormFieldsRdr empty(nullptr, 0);
  EXPECT_FALSE(empty.IsLoaded());
}

}  // namespace
