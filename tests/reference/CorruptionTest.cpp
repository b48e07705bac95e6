// Damaged reference files: a small valid file made with the tools, broken one
// field or cut at one length per row. Every row must fail the way a damaged
// file fails (false with the reader's error code, or an empty description)
// and leave the reader empty and safe to use; the sanitizer build checks the
// reads.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "KwList.h"
#include "RefFixtures.h"
#include "SysFileIn.h"
#include "TestSupport.h"
#include "reference/TaxForms.h"

using reftest::Bytes;
using reftest::Get32;
using reftest::Put16;
using reftest::Put32;

namespace {

// Builds a valid dictionary and a valid forms table from text, then damages a fresh copy for each
// row and loads it from a temporary folder. The dictionary loads as a whole or not at all: one bad
// field makes Init fail, and the lookups then answer as if nothing had been loaded. The forms
// table is more lenient: a bad header or directory stops it from opening, while a bad record costs
// only the description that depends on it. Damage is applied at fixed offsets, so the source texts
// and the offsets must change together.
const char kDict[] = R"(version 9
year 23
width 12
category 0 yeartest=0
category 1 yeartest=1
skip1 61626364
keyword 102 LASTNAME cat=1 years=0xff
keyword 103 FIRSTNAME cat=1 years=0xff
keyword 345 PHONE cat=1 years=0xff
)";

// Offsets of the parts of kDict's section 4 (N = 4, W = 12, C = 1, L1 = 4).
enum : size_t {
  kSec = 4016,
  // Three keywords plus the reserved entry 0. The entry table, both indexes and the texts are
  // sized by this count.
  kN = 4,
  kEntries = kSec + 20,
  kIdIndex = kEntries + 18 * kN,
  kCatCount = kIdIndex + 2 * kN,
  kCats = kCatCount + 1,
  // The count byte holds 1, the highest category number, so two records of 18 bytes follow it.
  kSkip1 = kCats + 18 * 2,
  kSkip2 = kSkip1 + 2 + 4,
  kAlpha = kSkip2 + 2,
  kTexts = kAlpha + 2 * kN,
  // A text slot is 12 characters and a zero byte, so the file ends at 4169 + 13 * 4 = 4221.
  kEnd = kTexts + 13 * kN,
};

struct Row {
  const char *name;
  std::function<void(Bytes *)> damage;
  // 41 where the four magic bytes are missing, cut short or wrong; 0 where the magic is intact and
  // the damage lies further on.
  int expectError;
};

TEST(CorruptionTest, DamagedDictionariesFailToLoad) {
  const Bytes good = reftest::BuildDict(kDict);
  // Checks the offsets above against the built file. If the layout or kDict changes, the test
  // stops here instead of damaging the wrong bytes.
  ASSERT_EQ(static_cast<size_t>(kEnd), good.size());
  const uint32_t size = static_cast<uint32_t>(good.size());
  // These helpers return functions that run later, when the parameters are gone, so position and
  // value are captured by copy.
  auto cut = [](size_t n) { return [n](Bytes *b) { b->resize(n); }; };
  auto set32 = [](size_t at, uint32_t v) { return [at, v](Bytes *b) { Put32(b, at, v); }; };
  auto set16 = [](size_t at, uint32_t v) { return [at, v](Bytes *b) { Put16(b, at, v); }; };
  auto set8 = [](size_t at, unsigned v) { return [at, v](Bytes *b) { (*b)[at] = static_cast<unsigned char>(v); }; };
  // Section offsets are 4-byte fields starting at byte 12, so the one for section 4 is at 12 + 4 *
  // 4 = 28. An offset of 4015 is one byte short of the header's end at 4016. Width 13 makes each
  // text slot 14 bytes, which asks for 56 bytes where 52 remain. Index values may run from 0 to 3,
  // so 4 is the first one too high.
  const Row rows[] = {
      {"empty file", cut(0), 41},
      {"cut inside the magic", cut(3), 41},
      {"cut inside the directory", cut(100), 0},
      {"cut after the header", cut(kSec), 0},
      {"cut inside the section header", cut(kSec + 10), 0},
      {"cut inside the entry table", cut(kEntries + 30), 0},
      {"cut before the category count", cut(kCatCount), 0},
      {"cut inside the category table", cut(kCats + 20), 0},
      {"cut inside a skipped block", cut(kSkip1 + 3), 0},
      {"cut inside the alphabetical index", cut(kAlpha + 3), 0},
      {"last byte missing", cut(kEnd - 1), 0},
      {"magic", set8(0, 'X'), 41},
      {"section 4 at 0", set32(12 + 16, 0), 0},
      {"section 4 inside the header", set32(12 + 16, 4015), 0},
      {"section 4 at the file size - 1", set32(12 + 16, size - 1), 0},
      {"section 4 at the file size", set32(12 + 16, size), 0},
      {"section 4 at 0xFFFFFFFF", set32(12 + 16, 0xFFFFFFFF), 0},
      {"header size below 4", set32(kSec, 3), 0},
      {"header size huge", set32(kSec, 0xFFFFFFFF), 0},
      {"header size beyond the file", set32(kSec, size), 0},
      {"entry count 0", set32(kSec + 12, 0), 0},
      {"entry count one more", set32(kSec + 12, kN + 1), 0},
      {"entry count 3641", set32(kSec + 12, 3641), 0},
      {"entry count 0xFFFFFFFF", set32(kSec + 12, 0xFFFFFFFF), 0},
      {"keyword width 255", set8(kSec + 16, 255), 0},
      {"keyword width 13", set8(kSec + 16, 13), 0},
      {"category count 255", set8(kCatCount, 255), 0},
      {"category count 0 (entries use 1)", set8(kCatCount, 0), 0},
      {"entry category above the count", set8(kEntries + 18 * 2 + 9, 2), 0},
      {"id index entry = N", set16(kIdIndex + 2, kN), 0},
      {"id index entry -1", set16(kIdIndex + 2, 0xFFFF), 0},
      {"alphabetical index entry = N", set16(kAlpha + 4, kN), 0},
      {"alphabetical index entry -32768", set16(kAlpha + 4, 0x8000), 0},
      {"skipped block length 0xFFFF", set16(kSkip1, 0xFFFF), 0},
      {"second skipped block past the end", set16(kSkip2, 200), 0},
      {"keyword slot without its zero byte", [](Bytes *b) { memset(&(*b)[kTexts + 13 * 3], 'A', 13); }, 0},
  };
  zpwkw_test::TempDir dir;
  // Init is given no folder and opens the name it forms from mode, year and letter, so the file
  // has to be in the current folder.
  reftest::ScopedChdir in(dir.Path());
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    Bytes b = good;
    r.damage(&b);
    ASSERT_TRUE(reftest::WriteBytes("ZP1W1_23.ZPE", b));
    CKwList kw;
    // A value that no row expects, so a result of 0 proves that Init stored it.
    int error = -7;
    testing::internal::CaptureStdout();
    bool ok = kw.Init(1, 2023, 'E', &error);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_EQ(r.expectError, error);
    EXPECT_EQ(0u, kw.GetCount());
    EXPECT_EQ(-1, kw.IsForId(102));
    EXPECT_STREQ("", kw.KeyWordForId(102));
    EXPECT_EQ(0, kw.IdForKeywordString("LASTNAME"));
    EXPECT_FALSE(kw.IsKeywordIdForCurrentYear(102));
  }
  // The untouched file loads, so every row above failed by its own damage.
  ASSERT_TRUE(reftest::WriteBytes("ZP1W1_23.ZPE", good));
  CKwList kw;
  int error = -7;
  EXPECT_TRUE(kw.Init(1, 2023, 'E', &error));
  EXPECT_EQ(345, kw.IdForKeywordString("phone"));
}

// A small table: form ABC with description records, DEF only in its header.
const char kForms[] = R"(value 77
form ABC store=records en="Alpha" fr="Alpha fr"
form DEF store=header en="Delta" fr="Delta fr"
)";

TEST(CorruptionTest, DamagedFormsTablesGiveEmptyDescriptions) {
  const Bytes good = reftest::BuildForms(kForms);
  const uint32_t size = static_cast<uint32_t>(good.size());
  // Directory: ABCE, ABCF, ABCH, DEFE, DEFF, DEFH at 116, 12 bytes each.
  auto dirField = [](int entry, int field) { return 116 + 12 * entry + 4 * field; };
  // Field 1 of a directory entry is the record's offset, here read at 116 + 12 * 5 + 4 = 180.
  // Taking it from the file keeps record lengths out of the test.
  const uint32_t defH = Get32(good, dirField(5, 1));
  auto cut = [](size_t n) { return [n](Bytes *b) { b->resize(n); }; };
  auto set32 = [](size_t at, uint32_t v) { return [at, v](Bytes *b) { Put32(b, at, v); }; };
  struct FormRow {
    const char *name;
    std::function<void(Bytes *)> damage;
    bool opens;
    // ABCE has a record of its own, but DEFF is stored only in the header record DEFH. Damage to
    // entry 0 therefore blanks the first and spares the second, and damage to DEFH does the
    // reverse.
    const char *abc, *def;  // descriptions of ABCE and DEFF afterwards
  };
  // The directory holds 6 entries of 12 bytes, 72 in all, so 71 is not a whole number of them.
  // 0xFFFFFFF0 does divide by 12 and has to be refused for its extent instead.
  const FormRow rows[] = {
      {"empty file", cut(0), false, "", ""},
      {"cut inside the header", cut(50), false, "", ""},
      {"cut inside the directory", cut(116 + 20), false, "", ""},
      {"cut inside the last record", cut(size - 1), true, "Alpha", ""},
      {"directory offset 0xFFFFFFFF", set32(8, 0xFFFFFFFF), false, "", ""},
      {"directory size not whole entries", set32(12, 71), false, "", ""},
      {"directory size 0xFFFFFFF0", set32(12, 0xFFFFFFF0), false, "", ""},
      {"directory past the file end", set32(8, size - 12), false, "", ""},
      {"record offset 0xFFFFFFFF", set32(dirField(0, 1), 0xFFFFFFFF), true, "", "Delta fr"},
      {"record offset at the file size", set32(dirField(0, 1), size), true, "", "Delta fr"},
      {"record size 0xFFFFFFFF", set32(dirField(0, 2), 0xFFFFFFFF), true, "", "Delta fr"},
      {"record size past the end", set32(dirField(0, 2), size), true, "", "Delta fr"},
      {"header record size 0xFFFFFFFF", set32(dirField(5, 2), 0xFFFFFFFF), true, "Alpha", ""},
      {"header record offset past the end", set32(dirField(5, 1), size + 1), true, "Alpha", ""},
      {"form header size 0xFFFFFFFF", set32(defH + 8, 0xFFFFFFFF), true, "Alpha", ""},
      {"form info size 0xFFFFFFFF", set32(defH + 28, 0xFFFFFFFF), true, "Alpha", ""},
      {"part count 0xFFFFFFFF", set32(defH + 52, 0xFFFFFFFF), true, "Alpha", ""},
      {"part count huge, part size 0 (no bytes)", [defH](Bytes *b) {
         // Parts of size 0 take no room however many there are, so the description must survive.
         // The same count with the normal part size fails in the row above.
         Put32(b, defH + 52, 0xFFFFFFFF);
         Put32(b, defH + 48, 0);
       }, true, "Alpha", "Delta fr"},
      {"second block size 0xFFFFFFFF", set32(defH + 32, 0xFFFFFFFF), true, "Alpha", ""},
      {"field count with no room for fields", [defH](Bytes *b) { Put16(b, defH + 56 + 156 + 32, 0xFFFF); }, true,
       "Alpha", ""},
  };
  zpwkw_test::TempDir dir;
  std::string path = dir.File("forms.bin");
  for (const FormRow &r : rows) {
    SCOPED_TRACE(r.name);
    Bytes b = good;
    r.damage(&b);
    ASSERT_TRUE(reftest::WriteBytes(path, b));
    CTaxForms forms;
    testing::internal::CaptureStdout();
    int value = forms.Open(1, 2023, ' ', path.c_str());
    testing::internal::GetCapturedStdout();
    // 77 comes from the value line of kForms, and 0 means the open failed. The descriptions are
    // asked for in both cases, since a table that is not open must answer with empty text.
    EXPECT_EQ(r.opens ? 77 : 0, value);
    EXPECT_EQ(r.opens, forms.IsOpen());
    EXPECT_STREQ(r.abc, forms.GetDescription("ABCE"));
    EXPECT_STREQ(r.def, forms.GetDescription("DEFF"));
  }
}

}  // namespace
