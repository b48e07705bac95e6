// Status helpers, date formatting, record access, the product version, the
// electronic-filing document and the closing of the host library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FamFile.h"
#include "FamMem.h"
#include "StoreTestSupport.h"
#include "ZPFlat.h"

namespace {

// The text puts the day before the month: 1711641912 is 28 March 2024, 16:05:12 UTC, so the digits
// run 2024, 28, 03, 160512.
TEST(ZPFlatDate, FourteenDigitsYearDayMonthUtc) {
  struct Case { uint32_t date; const char *text; };
  const Case cases[] = {{0, "19700101000000"},
                        {1711641912, "20242803160512"},  // 2024-03-28T16:05:12Z
                        {951782400, "20002902000000"},   // 2000-02-29
                        {0xFFFFFFFFu, "21060702062815"}};  // the last 32-bit date
  for (const Case &c : cases) {
    char buf[32];
    memset(buf, 'X', sizeof buf);
    EXPECT_EQ(buf, ZPFlat_BinaryDateToYYYYDDMMHHMMSS(c.date, buf));
    EXPECT_STREQ(c.text, buf) << c.date;
    // Fourteen digits and the terminator fill bytes 0 to 14, so byte 15 must keep its X.
    EXPECT_EQ('X', buf[15]);
  }
  EXPECT_EQ(nullptr, ZPFlat_BinaryDateToYYYYDDMMHHMMSS(0, nullptr));
}

TEST(ZPFlatStatus, NumbersFromTheStatusBytes) {
  uint8_t federal = 9, quebec = 9, other1 = 9, other2 = 9;
  // The four outputs equal the four byte arguments 0x35, 0x42, 0x05 and 0x04; the nonzero words
  // 0x300 and 0x1000 in front leave them unchanged.
  StatusFromBits(0x300, 0x1000, 0, 0x35, 0x42, 0x05, 0x04, &federal, &quebec, &other1, &other2);
  EXPECT_EQ(0x35, federal);
  EXPECT_EQ(0x42, quebec);
  EXPECT_EQ(5, other1);
  EXPECT_EQ(4, other2);
  StatusFromBits(0, 0, 0, 0, 0, 0, 0, &federal, &quebec, &other1, &other2);
  EXPECT_EQ(0, federal);
  EXPECT_EQ(0, quebec);

  struct Case { int bit; uint32_t word; bool set; };
  const Case cases[] = {{0, 1, true},         {8, 0x100, true}, {9, 0x100, false},
                        {12, 0x1000, true},    {31, 0x80000000u, true},
                        {32, 0xFFFFFFFFu, false}, {-1, 0xFFFFFFFFu, false}};
  // Bits count from 0 at the low end, so 0x100 has bit 8 but not bit 9. Numbers outside 0 to 31
  // give false even for a word of all ones, where a bare shift would be undefined.
  for (const Case &c : cases) EXPECT_EQ(c.set, GetStatusBit(c.bit, c.word)) << c.bit;
}

TEST(ZPFlatVersion, FitsTheBufferFromTheBuild) {
  char buf[64];
  memset(buf, 'X', sizeof buf);
  EXPECT_TRUE(GetZPVersion(0, 0, buf, false));
  EXPECT_EQ(0, strncmp("zpwkw ", buf, 6)) << buf;
  EXPECT_LT(strlen(buf), 52u);
  // At most 51 characters and the terminator fit into bytes 0 to 51, so byte 52 is the first that
  // must stay untouched.
  EXPECT_EQ('X', buf[52]);
}

TEST_F(SampleDb, AccessRecTellsWhichVersionsHoldARecord) {
  CFamFile family(1001, 2023, 1, false);
  ASSERT_TRUE(family.InitializeFromFile(false));
  struct Case { long client; int type, version, result; };
  const Case cases[] = {{1001, 30, 0, 1}, {1001, 30, 40, 1}, {1001, 30, 50, 0}, {1001, 30, 1, 0},
                        {1001, 31, 0, 0}, {1001, 30, 2, 0},  {9999, 30, 0, 0}};
  // Versions 0 and 40 find record 30 of client 1001, while 1, 2 and 50 do not. An absent type or
  // client gives the same 0.
  for (const Case &c : cases)
    EXPECT_EQ(c.result, ZPFlat_AccessRec(&family, c.client, c.type, c.version))
        << c.client << " " << c.type << " " << c.version;
  EXPECT_EQ(0, ZPFlat_AccessRec(nullptr, 1001, 30, 0));
  // InitializeFromFile is not called here, so the object has the right numbers but no loaded data.
  CFamFile unloaded(1001, 2023, 1, false);
  EXPECT_EQ(0, ZPFlat_AccessRec(&unloaded, 1001, 30, 0));
}

TEST_F(SampleDb, EfileDocumentFromTheProductionReturn) {
  std::vector<char> area(393210);
  // size goes in as the room in the area and comes back as the document's length without the
  // terminator, or as 0 on failure. It must therefore be set again before each call.
  unsigned int size = static_cast<unsigned int>(area.size());
  EXPECT_EQ(0, ManualBuildXml(1001, 1001, 2023, false, 1, 1, 0, area.data(), &size));
  std::string doc(area.data());
  ASSERT_EQ(doc.size(), size);
  EXPECT_EQ(0u, doc.find("<?xml version=\"1.0\" encoding=\"utf-8\"?>"));
  EXPECT_NE(std::string::npos, doc.find("<LAST_NAME>Tremblay</LAST_NAME>"));
  EXPECT_NE(std::string::npos, doc.find("<FIRST_NAME>H\xC3\xA9l\xC3\xA8ne</FIRST_NAME>"));
  EXPECT_NE(std::string::npos, doc.find("<FIELD n=\"150\" type=\"11\">0000052000</FIELD>"));
  EXPECT_NE(std::string::npos, doc.find("<TABLE name=\"TA\">"));
  EXPECT_XML_WELL_FORMED(doc);

  // A client without a production return gets no document; so does one the
  // database does not know.
  size = static_cast<unsigned int>(area.size());
  EXPECT_NE(0, ManualBuildXml(1004, 4001, 2023, false, 1, 1, 0, area.data(), &size));
  EXPECT_EQ(0u, size);
  size = static_cast<unsigned int>(area.size());
  EXPECT_NE(0, ManualBuildXml(1001, 9999, 2023, false, 1, 1, 0, area.data(), &size));
  EXPECT_EQ(0u, size);
  // The family is found through the database when the file number is wrong.
  size = static_cast<unsigned int>(area.size());
  EXPECT_EQ(0, ManualBuildXml(4711, 2001, 2023, false, 1, 1, 0, area.data(), &size));
  EXPECT_NE(0u, size);

  // An area too small: no document, nothing written beyond it.
  char small[64];
  memset(small, 'X', sizeof small);
  // Only the first 32 of the 64 bytes are offered; the X bytes in the upper half reveal a write
  // past the stated size.
  size = 32;
  EXPECT_NE(0, ManualBuildXml(1001, 1001, 2023, false, 1, 1, 0, small, &size));
  EXPECT_EQ(0u, size);
  for (int i = 32; i < 64; ++i) ASSERT_EQ('X', small[i]) << i;
}

TEST(ZPFlatClose, ReleasesTheDatabase) {
  int error = 0;
  ASSERT_TRUE(CZpDb::OpenDatabase(SampleDbDir().c_str(), &error));
  EXPECT_EQ(0, ZPFlat_Close());
  EXPECT_EQ(nullptr, g_pCZpDb);
  // Closing again with nothing open must still report 0.
  EXPECT_EQ(0, ZPFlat_Close());
}

}  // namespace
