// Keyword dictionary: file name, load in both header forms with the version
// fix-ups, year mask, every lookup, compulsory keywords, and the failures.
#include "KwList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "MessageCapture.h"
#include "RefFixtures.h"
#include "SysFileIn.h"
#include "TestSupport.h"
#include "reference/writer/DictSource.h"

using reftest::Bytes;
using reftest::Put16;
using reftest::Put32;

namespace {

// Keywords chosen for the lookups below: 102 has class 0 (compulsory only by
// tx mode 1), 107 class 2; YEAR0/2/7 each have one year bit; RETIRED lies in
// a category whose year-test flag is 0.
const char kDict[] = R"(version 9
year 23
width 12
category 0 yeartest=0
category 1 yeartest=1
keyword 102 Lastname cat=1 years=0xff
keyword 107 SIN class=2 cat=1 years=0xff
keyword 300 abc cat=1 years=0xff attr=0x0201
keyword 400 ABCDEFGHIJKL cat=1 years=0xff
keyword 500 YEAR0 cat=1 years=0x80
keyword 501 YEAR2 cat=1 years=0x20
keyword 502 YEAR7 cat=1 years=0x01
keyword 503 RETIRED cat=0 years=0xff
keyword -5 NEGATIVE cat=1 years=0xff
keyword 32767 MAXID cat=1 years=0xff
)";

class KwListTest : public ::testing::Test {
 protected:
  // Writes bytes under name in the temp folder and loads it with Init(file).
  bool LoadBytes(CKwList *kw, const Bytes &bytes, int *error) {
    std::string path = m_dir.File("dict.bin");
    EXPECT_TRUE(reftest::WriteBytes(path, bytes));
    SysFileIn file;
    testing::internal::CaptureStdout();
    bool opened = file.Init(path.c_str(), "T1KW", 0, 0, 0);
    bool ok = opened && kw->Init(&file, error);
    m_lastStdout = testing::internal::GetCapturedStdout();
    return ok;
  }
  // Loads bytes through Init(txMode, year, 'E') from the temp folder.
  bool InitByName(CKwList *kw, const Bytes *bytes, int txMode, int year, char letter, int *error) {
    reftest::ScopedChdir in(m_dir.Path());
    std::string name = CDictSource::FileName(txMode, year, letter);
    if (bytes != nullptr) {
      EXPECT_TRUE(reftest::WriteBytes(name, *bytes));
    }
    testing::internal::CaptureStdout();
    bool ok = kw->Init(txMode, year, letter, error);
    m_lastStdout = testing::internal::GetCapturedStdout();
    if (bytes != nullptr) unlink(name.c_str());
    return ok;
  }
  zpwkw_test::TempDir m_dir;
  std::string m_lastStdout;
};

TEST_F(KwListTest, NewDictionaryAnswersEveryLookupEmpty) {
  CKwList kw;
  EXPECT_EQ(0u, kw.GetCount());
  EXPECT_EQ(-1, kw.IsForId(102));
  EXPECT_EQ(nullptr, kw.idsearch(102));
  EXPECT_STREQ("", kw.KeyWord(1));
  EXPECT_STREQ("", kw.KeyWordForId(102));
  EXPECT_EQ(-1, kw.KeyAlphaGetIdx("abc"));
  EXPECT_EQ(-1, kw.keysearch("abc"));
  EXPECT_EQ(0, kw.IdForKeywordString("abc"));
  EXPECT_FALSE(kw.IsKeywordIdForCurrentYear(102));
  EXPECT_FALSE(kw.IsKeywordIdCompulsory(102));
  int error = 5;
  EXPECT_FALSE(kw.Init(static_cast<SysFileIn *>(nullptr), &error));
  EXPECT_EQ(0, error);
}

TEST_F(KwListTest, OpensTheFileNamedForTxModeYearAndLetter) {
  const Bytes bytes = reftest::BuildDict(kDict);
  struct Case {
    int txMode, year;
    char letter;
  };
  const Case cases[] = {{1, 2023, 'E'}, {1, 2005, 'E'}, {2, 2023, 'E'}, {4, 1999, 'F'}};
  for (const Case &c : cases) {
    std::string name = CDictSource::FileName(c.txMode, c.year, c.letter);
    SCOPED_TRACE(name);
    CKwList kw;
    int error = -7;
    EXPECT_TRUE(InitByName(&kw, &bytes, c.txMode, c.year, c.letter, &error));
    EXPECT_EQ(0, error);
    EXPECT_EQ(11u, kw.GetCount());
    EXPECT_EQ("", m_lastStdout);
  }
  EXPECT_EQ("ZP1W1_05.ZPE", CDictSource::FileName(1, 2005, 'E'));
  EXPECT_EQ("ZP1W1_23.ZPE", CDictSource::FileName(1, 2023, 'E'));
}

TEST_F(KwListTest, FailuresGiveTheirCodesAndBanners) {
  Bytes noSection = reftest::BuildDict(kDict);
  Put32(&noSection, 12 + 4 * 4, 0);
  Bytes badMagic = reftest::BuildDict(kDict);
  badMagic[3] = 'X';
  struct Case {
    const char *name;
    const Bytes *bytes;
    int expectError;
    const char *expectLine;
  };
  const Case cases[] = {
      {"missing file", nullptr, 41, "*Got err 1807, ErrObject = 1, ErrType =2, ZP1W1_23.ZPE\n"},
      {"other magic", &badMagic, 41, "*Got err 1808, ErrObject = 1, ErrType =101, ZP1W1_23.ZPE\n"},
      {"section 4 absent", &noSection, 0, "*Got err 1810, ErrObject = 1, ErrType =102, ZP1W1_23.ZPE\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CKwList kw;
    int error = -7;
    EXPECT_FALSE(InitByName(&kw, c.bytes, 1, 2023, 'E', &error));
    EXPECT_EQ(c.expectError, error);
    EXPECT_NE(std::string::npos, m_lastStdout.find(c.expectLine)) << m_lastStdout;
    EXPECT_EQ(0u, kw.GetCount());
    EXPECT_STREQ("", kw.KeyWordForId(102));
  }
}

TEST_F(KwListTest, WithAHandlerAMissingDictionaryIsOneLine) {
  zpwkw_test::CMessageCapture capture;
  CKwList kw;
  int error = -7;
  EXPECT_FALSE(InitByName(&kw, nullptr, 1, 2023, 'E', &error));
  EXPECT_EQ(41, error);
  EXPECT_EQ("", m_lastStdout);
  ASSERT_EQ(1u, capture.m_messages.size());
  EXPECT_EQ(ZPWKW_MSG_BANNER, capture.m_messages[0].first);
  EXPECT_EQ("ZP1W1_23.ZPE: cannot be opened: No such file or directory (err 1807, ErrObject 1, ErrType 2)",
            capture.m_messages[0].second);
}

TEST_F(KwListTest, LookupsByIdAndByName) {
  CKwList kw;
  int error = 0;
  ASSERT_TRUE(LoadBytes(&kw, reftest::BuildDict(kDict), &error));
  struct Case {
    int id;
    const char *name;    // as stored
    const char *query;   // name as asked for
  };
  const Case cases[] = {
      {102, "Lastname", "LASTNAME"}, {107, "SIN", "sin"},           {300, "abc", "ABC"},
      {400, "ABCDEFGHIJKL", "abcdefghijkl"}, {-5, "NEGATIVE", "Negative"}, {32767, "MAXID", "maxid"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int n = kw.IsForId(c.id);
    ASSERT_GT(n, 0);
    EXPECT_STREQ(c.name, kw.KeyWord(n));
    EXPECT_STREQ(c.name, kw.KeyWordForId(c.id));
    ASSERT_NE(nullptr, kw.idsearch(c.id));
    EXPECT_EQ(c.id, kw.idsearch(c.id)->id);
    EXPECT_EQ(n, kw.keysearch(c.query));
    EXPECT_EQ(c.id, kw.IdForKeywordString(c.query));
    int a = kw.KeyAlphaGetIdx(c.query);
    ASSERT_GT(a, 0);
  }
  EXPECT_EQ(0x0201, kw.idsearch(300)->attributes);
  // Not found.
  const int missing[] = {0x7FFF + 1, 101, 103, -6, -32768};
  for (int id : missing) {
    SCOPED_TRACE(id);
    EXPECT_EQ(-1, kw.IsForId(id));
    EXPECT_EQ(nullptr, kw.idsearch(id));
    EXPECT_STREQ("", kw.KeyWordForId(id));
  }
  const char *unknown[] = {"abd", "ab", "", "ABCDEFGHIJK", "zzz", "Lastname "};
  for (const char *s : unknown) {
    SCOPED_TRACE(s);
    EXPECT_EQ(-1, kw.keysearch(s));
    EXPECT_EQ(0, kw.IdForKeywordString(s));
  }
  EXPECT_EQ(-1, kw.keysearch(nullptr));
  // Only W = 12 characters take part: a longer text finds the 12-character keyword.
  EXPECT_EQ(400, kw.IdForKeywordString("abcdefghijklMORE"));
  // Entry 0 (id 0, empty name) is never a keyword.
  EXPECT_EQ(0, kw.IsForId(0));
  EXPECT_EQ(nullptr, kw.idsearch(0));
  EXPECT_EQ(0, kw.KeyAlphaGetIdx(""));
  EXPECT_EQ(-1, kw.keysearch(""));
  EXPECT_STREQ("", kw.KeyWordForId(0));
  const int entries[] = {0, -1, static_cast<int>(kw.GetCount()), 1 << 20};
  for (int n : entries) EXPECT_STREQ("", kw.KeyWord(n)) << n;
}

// Id lookups remember where the last one ended (per thread, in whichever
// dictionary): ascending, descending, repeated and random queries, with ids
// between and beyond the stored ones, alternating between two dictionaries,
// must each find exactly the entry of that id.
TEST_F(KwListTest, IdLookupsInEveryOrderAcrossTwoDictionaries) {
  std::string text[2];
  for (int d = 0; d < 2; ++d) {
    text[d] = "version 9\nyear 23\nwidth 12\ncategory 0 yeartest=1\n";
    for (int id = -599 + d; id <= 3000; id += 3) text[d] += "keyword " + std::to_string(id) + " K" + std::to_string(id) + "\n";
  }
  CKwList kw[2];
  int error = 0;
  ASSERT_TRUE(LoadBytes(&kw[0], reftest::BuildDict(text[0].c_str()), &error));
  ASSERT_TRUE(LoadBytes(&kw[1], reftest::BuildDict(text[1].c_str()), &error));
  std::vector<int> queries;
  for (int id = -700; id <= 3100; ++id) queries.push_back(id);
  for (int id = 3100; id >= -700; id -= 2) queries.push_back(id);
  for (int i = 0; i < 300; ++i) queries.push_back(-599 + 3 * (i % 7));
  unsigned seed = 7;
  for (int i = 0; i < 4000; ++i) {
    seed = seed * 1103515245u + 12345u;
    queries.push_back(static_cast<int>(seed >> 16) % 4000 - 800);
  }
  queries.push_back(40000);
  queries.push_back(-40000);
  for (size_t i = 0; i < queries.size(); ++i) {
    int id = queries[i];
    int d = static_cast<int>(i / 5 % 2);
    bool stored = id >= -599 + d && id <= 3000 && (id - (-599 + d)) % 3 == 0;
    int n = kw[d].IsForId(id);
    if (id == 0) {  // entry 0 holds id 0
      ASSERT_EQ(0, n);
      continue;
    }
    if (!stored) {
      ASSERT_EQ(-1, n) << "dictionary " << d << " id " << id;
      continue;
    }
    ASSERT_GT(n, 0) << "dictionary " << d << " id " << id;
    ASSERT_EQ(id, kw[d].EntryAt(n)->id);
    ASSERT_STREQ(("K" + std::to_string(id)).c_str(), kw[d].KeyWord(n));
  }
}

TEST_F(KwListTest, UpperCaseOutputUsesOneSharedBuffer) {
  CKwList kw;
  int error = 0;
  ASSERT_TRUE(LoadBytes(&kw, reftest::BuildDict(kDict), &error));
  const char *stored = kw.KeyWordForId(300);
  kw.SetUpperCaseKw(true);
  const char *a = kw.KeyWordForId(300);
  EXPECT_STREQ("ABC", a);
  EXPECT_STREQ("abc", stored);  // the table itself is unchanged
  const char *b = kw.KeyWordForId(102);
  EXPECT_EQ(a, b);
  EXPECT_STREQ("LASTNAME", b);
  EXPECT_EQ(300, kw.IdForKeywordString("abc"));
  kw.SetUpperCaseKw(false);
  EXPECT_STREQ("abc", kw.KeyWordForId(300));

  // A wider dictionary: the buffer holds at most 19 characters.
  CKwList wide;
  std::string text = "version 9\nyear 23\nwidth 30\ncategory 0 yeartest=1\n"
                     "keyword 1 abcdefghijklmnopqrstuvwxy\nkeyword 2 short\n";
  ASSERT_TRUE(LoadBytes(&wide, reftest::BuildDict(text), &error));
  wide.SetUpperCaseKw(true);
  EXPECT_STREQ("ABCDEFGHIJKLMNOPQRS", wide.KeyWordForId(1));
  EXPECT_STREQ("SHORT", wide.KeyWordForId(2));
  EXPECT_EQ(1, wide.IdForKeywordString("ABCDEFGHIJKLMNOPQRSTUVWXY"));
}

// Each thread has its own upper-case buffer: two threads reading at once
// never see each other's keyword.
TEST_F(KwListTest, UpperCaseBufferIsPerThread) {
  CKwList kw;
  int error = 0;
  ASSERT_TRUE(LoadBytes(&kw, reftest::BuildDict(kDict), &error));
  kw.SetUpperCaseKw(true);
  std::atomic<int> wrong{0};
  auto read = [&](int id, const char *want) {
    for (int i = 0; i < 20000; ++i)
      if (strcmp(kw.KeyWordForId(id), want) != 0) ++wrong;
  };
  std::thread a(read, 300, "ABC"), b(read, 102, "LASTNAME");
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(KwListTest, YearMaskFollowsTheDictionaryYear) {
  const Bytes bytes = reftest::BuildDict(kDict);  // dictionary year 23
  struct Case {
    int year;
    bool year0, year2, year7;  // IsKeywordIdForCurrentYear of 500, 501, 502
  };
  const Case cases[] = {
      {2023, true, false, false},  // D: mask 128
      {2025, false, true, false},  // D + 2: mask 32
      {2030, false, false, true},  // D + 7: mask 1
      {2035, false, false, true},  // D + 12 clamps to mask 1
      {2020, true, false, false},  // D - 3 clamps to mask 128
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.year);
    CKwList kw;
    kw.SetYear(c.year);
    int error = 0;
    ASSERT_TRUE(LoadBytes(&kw, bytes, &error));
    EXPECT_EQ(c.year0, kw.IsKeywordIdForCurrentYear(500));
    EXPECT_EQ(c.year2, kw.IsKeywordIdForCurrentYear(501));
    EXPECT_EQ(c.year7, kw.IsKeywordIdForCurrentYear(502));
    EXPECT_FALSE(kw.IsKeywordIdForCurrentYear(503));  // category with year-test flag 0
    EXPECT_FALSE(kw.IsKeywordIdForCurrentYear(0));    // entry 0
    EXPECT_FALSE(kw.IsKeywordIdForCurrentYear(999));
  }
}

TEST_F(KwListTest, FullAndTwoDigitDictionaryYears) {
  struct Case {
    int stored, year;
    bool year0, year2;
  };
  const Case cases[] = {{2023, 2023, true, false}, {95, 1997, false, true}, {100, 2000, true, false}, {-1, 2001, false, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored);
    std::string text = std::string("version 9\nyear ") + std::to_string(c.stored) +
                       "\ncategory 0 yeartest=1\nkeyword 1 Y0 years=0x80\nkeyword 2 Y2 years=0x20\n";
    CKwList kw;
    kw.SetYear(c.year);
    int error = 0;
    ASSERT_TRUE(LoadBytes(&kw, reftest::BuildDict(text), &error));
    EXPECT_EQ(c.year0, kw.IsKeywordIdForCurrentYear(1));
    EXPECT_EQ(c.year2, kw.IsKeywordIdForCurrentYear(2));
  }
}

TEST_F(KwListTest, CompulsoryKeywords) {
  struct Case {
    int txMode, id;
    bool expect;
  };
  const Case cases[] = {
      {1, 102, true},   // class 0, but compulsory in tx mode 1
      {0, 102, false},  {2, 102, false}, {0, 107, true}, {1, 107, true},
      {1, 300, false},  {1, 703, false},  // 703 is in the tx mode 1 list but not in this dictionary
      {1, 0, false},
  };
  CKwList kw;
  int error = 0;
  ASSERT_TRUE(LoadBytes(&kw, reftest::BuildDict(kDict), &error));
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "tx " << c.txMode << " id " << c.id);
    kw.SetTxMode(c.txMode);
    EXPECT_EQ(c.expect, kw.IsKeywordIdCompulsory(c.id));
  }
}

TEST_F(KwListTest, LoadOfALoadedDictionaryReadsNothing) {
  CKwList kw;
  int error = 0;
  ASSERT_TRUE(LoadBytes(&kw, reftest::BuildDict(kDict), &error));
  SysFileIn noFile;
  error = 3;
  EXPECT_TRUE(kw.Init(&noFile, &error));
  EXPECT_EQ(0, error);
  EXPECT_EQ(11u, kw.GetCount());
  kw.Clear();
  EXPECT_EQ(0u, kw.GetCount());
  EXPECT_STREQ("", kw.KeyWordForId(102));
}

// A dictionary written byte by byte from the layout tables: one keyword, with
// its entry's raw bytes 2-3 (flags), 4-5 (number), 8 and 10 as given.
Bytes HandDict(int32_t version, uint32_t headerSize, unsigned width) {
  Bytes b = reftest::SysHeader("T1KW", version);
  Bytes s;
  const uint32_t n = 2;
  if (version >= 5) {
    Put32(&s, 0, headerSize);
    Put16(&s, 8, 23);  // dictionary year
    Put32(&s, 12, n);
    s.resize(17, 0);
    s[16] = static_cast<unsigned char>(width);
    s.resize(headerSize, 0xAB);  // bytes the loader must skip
    if (headerSize >= 17) s[16] = static_cast<unsigned char>(width);
  } else {
    Put16(&s, 0, 0xBEEF);
    Put16(&s, 2, n);
  }
  size_t e = s.size() + 18;  // entry 1; entry 0 is all zero
  s.resize(e + 18, 0);
  Put16(&s, e, 77);          // id
  Put16(&s, e + 2, 0xFFC2);  // flags: class 2, bits 6-15 all set
  Put16(&s, e + 4, 5);       // number
  s[e + 8] = 3;
  s[e + 9] = 1;              // category
  s[e + 10] = 9;
  s[e + 11] = 0x80;          // year bits
  Put16(&s, e + 16, 0x0201);
  Put16(&s, s.size(), 0);    // id index: entry 0 (id 0), entry 1 (id 77)
  Put16(&s, s.size(), 1);
  s.push_back(1);            // C = 1: two category records
  s.resize(s.size() + 36, 0);
  s[s.size() - 2] = 1;       // category 1: year-test flag
  Put16(&s, s.size(), 3);    // first skipped block, 3 bytes
  s.insert(s.end(), {'x', 'y', 'z'});
  Put16(&s, s.size(), 0);    // second skipped block, empty
  Put16(&s, s.size(), 0);    // alphabetical index
  Put16(&s, s.size(), 1);
  size_t t = s.size();
  s.resize(t + 2 * (width + 1), 0);
  s[t] = 'j';  // slot 0 holds junk: forced empty when loading
  memcpy(&s[t + width + 1], "oldkw", 5);
  reftest::AddSection(&b, 4, s);
  return b;
}

TEST_F(KwListTest, HeaderFormsAndEntryFixUps) {
  struct Case {
    const char *name;
    int32_t version;
    uint32_t headerSize;
    uint16_t flags, number;
    uint8_t byte8, byte10;
  };
  const Case cases[] = {
      {"version 4: number from byte 10, flags from byte 8", 4, 0, 0x00C2, 9, 0, 0},
      {"version 8: flags from byte 8", 8, 20, 0x00C2, 5, 0, 9},
      {"version 9: entry as stored", 9, 20, 0xFFC2, 5, 3, 9},
      {"version 9, header of 17 bytes", 9, 17, 0xFFC2, 5, 3, 9},
      {"version 9, header of 40 bytes skipped", 9, 40, 0xFFC2, 5, 3, 9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CKwList kw;
    kw.SetYear(2023);
    int error = 0;
    ASSERT_TRUE(LoadBytes(&kw, HandDict(c.version, c.headerSize, 12), &error));
    const _KWDICT_S *e = kw.idsearch(77);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(c.flags, e->flags);
    EXPECT_EQ(c.number, e->number);
    EXPECT_EQ(c.byte8, e->byte8);
    EXPECT_EQ(c.byte10, e->byte10);
    EXPECT_EQ(1, e->category);
    EXPECT_EQ(0x0201, e->attributes);
    EXPECT_STREQ("oldkw", kw.KeyWordForId(77));
    EXPECT_EQ(77, kw.IdForKeywordString("OLDKW"));
    EXPECT_EQ(0, kw.IdForKeywordString("j"));  // slot 0 was forced empty
    EXPECT_TRUE(kw.IsKeywordIdCompulsory(77));
    // Version 4 files carry no year: 2000 is the dictionary year.
    EXPECT_EQ(c.version >= 5, kw.IsKeywordIdForCurrentYear(77));
  }
}

TEST_F(KwListTest, VersionFourYearIsTwoThousand) {
  struct Case {
    int year;
    bool valid;  // the entry has year bit 0x80 only
  };
  const Case cases[] = {{2000, true}, {1998, true}, {2001, false}};
  for (const Case &c : cases) {
    CKwList kw;
    kw.SetYear(c.year);
    int error = 0;
    ASSERT_TRUE(LoadBytes(&kw, HandDict(4, 0, 12), &error));
    EXPECT_EQ(c.valid, kw.IsKeywordIdForCurrentYear(77)) << c.year;
  }
}

// The tool writes exactly the bytes of the layout tables.
TEST_F(KwListTest, ToolWritesTheLayoutTables) {
  const char *text =
      "version %d\nyear 23\nwidth 12\ncategory 0 yeartest=0\ncategory 1 yeartest=1\nskip1 78797a\n"
      "keyword 77 oldkw class=2 fnum=%d cat=1 years=0x80 attr=0x0201 number=%d\n";
  struct Case {
    int version;
    int fnum, number;
  };
  const Case cases[] = {{4, 3, 9}, {8, 3, 5}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    char buf[512];
    snprintf(buf, sizeof buf, text, c.version, c.fnum, c.number);
    Bytes tool = reftest::BuildDict(buf);
    Bytes hand = HandDict(c.version, 20, 12);
    // The tool writes zero where the hand-made file holds bytes nobody reads.
    size_t sec = 4016;
    if (c.version <= 4) {
      hand[sec] = hand[sec + 1] = 0;  // u16 not used
    } else {
      hand[sec + 17] = hand[sec + 18] = hand[sec + 19] = 0;  // header bytes not used
    }
    hand[sec + (c.version >= 5 ? 20 : 4) + 18 + 2 + 1] &= 0x00;  // raw flags bits 8-15
    hand[sec + (c.version >= 5 ? 20 : 4) + 18 + 2] &= 0x3F;     // raw flags bits 6-7
    if (c.version <= 4) Put16(&hand, sec + 4 + 18 + 4, 0);       // number comes from byte 10
    if (c.version >= 5) hand[sec + 20 + 18 + 10] = 0;            // byte 10 is 0
    hand[hand.size() - 26] = 0;                                  // slot 0 junk
    ASSERT_EQ(hand.size(), tool.size());
    for (size_t i = 0; i < hand.size(); ++i) ASSERT_EQ(hand[i], tool[i]) << "byte " << i;
  }
}

}  // namespace
