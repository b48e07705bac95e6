// The client data store over the sample database and small family files:
// members and their order, records, Windows-1252 text, the database folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FamFile.h"
#include "host/FamilyDataCompare.h"
#include "host/FamilyFileParser.h"
#include "FamMem.h"
#include "MemRec.h"
#include "StoreTestSupport.h"
#include "SumRec.h"
#include "ZpDbRec.h"

namespace {

// Walks one of the family's two dependant lists through a first/next pair given as member
// pointers, so the same loop serves GetHHDepFirst/Next and GetSpsDepFirst/Next. The cursor belongs
// to this call and must be the same variable for both functions. A null member ends the walk, so
// an empty list gives an empty vector, which equals the {} in the case table.
std::vector<long> Ids(CFam *family, CFamMem *(CFam::*first)(int *), CFamMem *(CFam::*next)(int *)) {
  std::vector<long> ids;
  int cursor = 0;
  for (CFamMem *m = (family->*first)(&cursor); m != nullptr; m = (family->*next)(&cursor))
    ids.push_back(m->GetClientId());
  return ids;
}

// Puts the value together byte by byte, lowest first, so neither the host's byte order nor the
// alignment of p matters; some offsets read below are not multiples of four. The bytes E7 07 00 00
// give 0x7E7, which is 2023. The top byte is cast before the shift because a value of 0x80 or
// more, shifted by 24 as an int, would run into the sign bit.
uint32_t Le32(const unsigned char *p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// What one sample family must look like once loaded. Naming a spouse and having that spouse as a
// member are separate flags because they can differ: family 1003 names 3099, but no member has
// that number.
struct FamilyCase {
  long nFileNo;
  long nHead;               // 0: none
  bool bSpouseNamed;
  // Stays 0 where no spouse is named, which matches the value the test puts in its output variable
  // before asking.
  long nSpouseId;
  bool bSpouseMember;
  std::vector<long> hhDeps;
  std::vector<long> spsDeps;
  bool bMarked;
};

TEST_F(SampleDb, FamiliesHaveTheirMembersInOrder) {
  const FamilyCase cases[] = {
      {1001, 1001, false, 0, false, {}, {}, false},
      {1002, 2001, true, 2002, true, {2003, 2004}, {2005}, true},
      {1003, 3001, true, 3099, false, {3002}, {}, false},
      {1004, 0, true, 4001, true, {}, {4002}, false},
  };
  for (const FamilyCase &c : cases) {
    SCOPED_TRACE(c.nFileNo);
    CFamFile family(c.nFileNo, 2023, 1, false);
    // An ASSERT leaves the whole test function, so a family that fails to load also ends the
    // checks of the rows after it.
    ASSERT_TRUE(family.InitializeFromFile(false)) << family.GetLoadError();
    EXPECT_STREQ("", family.GetLoadError());
    CFamMem *head = family.GetHH();
    // A missing head is turned into 0 so that row 1004, which has only a spouse side, can be
    // compared as a plain number.
    EXPECT_EQ(c.nHead, head != nullptr ? head->GetClientId() : 0);
    long spouse = 0;
    EXPECT_EQ(c.bSpouseNamed, family.GetFamilySpouseId(&spouse));
    EXPECT_EQ(c.nSpouseId, spouse);
    // The lookup by number runs only where a spouse is named; for 1001 the left side is already
    // false.
    EXPECT_EQ(c.bSpouseMember, c.bSpouseNamed && family.GetMemberById(spouse) != nullptr);
    // Comparing whole vectors checks order and count as well as membership: 1002 must give 2003
    // and then 2004 here, and 2005 only in the spouse's list below.
    EXPECT_EQ(c.hhDeps, Ids(&family, &CFam::GetHHDepFirst, &CFam::GetHHDepNext));
    EXPECT_EQ(c.spsDeps, Ids(&family, &CFam::GetSpsDepFirst, &CFam::GetSpsDepNext));
    EXPECT_EQ(c.bMarked, family.IsMarked());
    EXPECT_EQ(c.nFileNo, family.GetFileId());
    ASSERT_NE(nullptr, family.GetStorage());
    EXPECT_TRUE(family.GetStorage()->HasOwnFile());
    // The path is the folder as it was given to OpenDatabase, a slash, and the file name, for
    // example ".../F1002_2023.xml".
    EXPECT_EQ(SampleDbDir() + "/F" + std::to_string(c.nFileNo) + "_2023.xml",
              family.GetStorage()->GetFilePath());
  }
}

TEST_F(SampleDb, ClientRecordsAndSummary) {
  CFamFile family(1001, 2023, 1, false);
  ASSERT_TRUE(family.InitializeFromFile(false)) << family.GetLoadError();
  CFamMem *c = family.GetMemberById(1001);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(CLIENT_HH, c->GetClientType());
  EXPECT_EQ(2023, c->GetTaxYear());
  EXPECT_EQ(1001, c->GetClientFileNo());
  // The member must point back to this very family object, not to an equal one.
  EXPECT_EQ(&family, c->GetParentFamFile());

  ASSERT_NE(nullptr, c->GetCZpDbRec());
  const ZpDbRec_t *rec = c->GetCZpDbRec()->GetZpDbRec();
  // The record is checked as bytes at fixed offsets, so a change in packing or field order fails
  // here even if code using the field names still compiles. The 1001 at offset 0 does not tell
  // client from family, because both have that number in this family.
  const unsigned char *raw = reinterpret_cast<const unsigned char *>(rec);
  EXPECT_EQ(1001u, Le32(raw + 0));
  EXPECT_EQ(2023u, Le32(raw + 32));

  CSumRec *summary = c->GetCSummaryRec();
  ASSERT_NE(nullptr, summary);
  const unsigned char *s = summary->m_pRec;
  EXPECT_EQ(1676367000u, Le32(s + 8));   // 2023-02-14T09:30:00Z
  EXPECT_EQ(1711641912u, Le32(s + 12));  // 2024-03-28T16:05:12Z
  // Offsets 34 and 38 are not aligned to four bytes, which is why the values are put together by
  // Le32 and not read through an integer pointer.
  EXPECT_EQ(0x1000u, Le32(s + 34));
  EXPECT_EQ(0x300u, Le32(s + 38));
  EXPECT_EQ(2, s[46]);
  EXPECT_EQ(3, s[47]);

  // The permanent record's pairs in stored order, markers included.
  CMemRecPerm *perm = c->GetPermRec();
  ASSERT_NE(nullptr, perm);
  // The load is asked for explicitly here; other tests in the file read values straight from
  // GetPermRec without this call.
  EXPECT_TRUE(perm->LoadRec());
  std::vector<std::pair<int, std::string>> pairs;
  int16_t id;
  char value[256];
  // The state carries the position from GetFirstKw to GetNextKw. It starts with an arbitrary value
  // to show that GetFirstKw sets it itself and does not need the caller to clear it.
  int32_t state = 12345;
  for (bool b = perm->GetFirstKw(&id, value, sizeof value, &state); b;
       b = perm->GetNextKw(&id, value, sizeof value, &state))
    pairs.emplace_back(id, value);
  // Takes as many pairs from the end as the example below holds. The record must have at least 11
  // pairs for the subtraction to stay inside the vector.
  std::vector<std::pair<int, std::string>> tail(pairs.end() - 11, pairs.end());
  std::vector<std::pair<int, std::string>> example = {
      {500, "X"},     {9998, ""},    {510, "Employer A"}, {511, "1200.00"}, {9956, "300.00"},
      {520, "Box 14"}, {9988, ""},   {530, "85.50"},      {9989, ""},       {9999, ""},
      {540, "Y"}};
  // Pairs such as 9998 and 9988 have empty text, so the enumeration must return a pair without a
  // value and not skip it or stop there.
  EXPECT_EQ(example, tail);
  EXPECT_EQ((std::pair<int, std::string>(102, "Tremblay")), pairs.front());

  char kw[64];
  // The value holds a tab, braces and a tilde, and all of them must come back unchanged.
  EXPECT_TRUE(perm->GetKwValue(12833, kw, sizeof kw));
  EXPECT_STREQ("TRH-0412\t{x}~", kw);
  EXPECT_FALSE(perm->GetKwValue(4242, kw, sizeof kw));

  // A null firstValue means that GetRec must find no record at all. For type 22 the selectors 1
  // and 2 pick two different records, and 3 is one past them.
  struct RecCase { int type, selector; const char *firstValue; };
  const RecCase recs[] = {{22, 1, "RRSP plan A"}, {22, 2, "RRSP plan B"}, {23, 0, "Plan G contribution"},
                          {24, 0, "Plan H contribution"}, {22, 3, nullptr}, {30, 0, nullptr}};
  for (const RecCase &r : recs) {
    // Folds both keys into one number for the trace: type 22 with selector 3 shows as 2203.
    SCOPED_TRACE(r.type * 100 + r.selector);
    CMemRec *m = c->GetRec(r.type, r.selector, false);
    // Compares presence with presence, so past this line a null record can only be one that the
    // table expects to be missing.
    ASSERT_EQ(r.firstValue != nullptr, m != nullptr);
    if (m == nullptr) continue;
    EXPECT_TRUE(m->GetFirstKw(&id, value, sizeof value, &state));
    EXPECT_STREQ(r.firstValue, value);
  }
}

TEST_F(SampleDb, RawTextKeepsTheDocumentsAndIsCutToTheArea) {
  CFamFile family(1001, 2023, 1, false);
  ASSERT_TRUE(family.InitializeFromFile(false));
  CMemRec *slips = family.GetHH()->GetRec(19, 0, false);
  ASSERT_NE(nullptr, slips);
  // On the heap because an area of about 384 KB is large for a stack array.
  std::vector<char> text(393210);
  unsigned int length = 0;
  ASSERT_TRUE(slips->GetRawText(text.data(), text.size(), &length, true));
  std::string doc(text.data());
  // The string was built up to the first NUL, so equal sizes show that the reported length leaves
  // out the terminator and that no NUL sits inside the text.
  EXPECT_EQ(doc.size(), length);
  const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  EXPECT_EQ(0u, doc.find(decl));
  EXPECT_NE(std::string::npos, doc.find(decl, 1));                   // a second document
  // The literal is split after \xA9 because "bec" consists of hex digits and would otherwise be
  // read as part of the escape. Raw text stays UTF-8, while the keyword values are handed out in
  // Windows-1252.
  EXPECT_NE(std::string::npos, doc.find("Employeur Qu\xC3\xA9" "bec"));  // kept as UTF-8

  char small[16];
  memset(small, 'X', sizeof small);
  // An area of 10 bytes holds 9 characters and the NUL. The call still succeeds, reports the cut
  // length of 9, and must leave byte 10 with its 'X'.
  ASSERT_TRUE(slips->GetRawText(small, 10, &length, true));
  EXPECT_EQ(9u, length);
  EXPECT_EQ(0, memcmp(small, "<?xml ver", 9));
  EXPECT_EQ('\0', small[9]);
  EXPECT_EQ('X', small[10]);

  // The permanent record has no raw text to give, so the call reports failure even though the
  // record itself exists.
  EXPECT_FALSE(family.GetHH()->GetPermRec()->GetRawText(small, 10, &length, true));
  EXPECT_NE(nullptr, family.GetHH()->GetRec(21, 0, false));
}

TEST_F(SampleDb, ValuesAreCutToTheBufferAndTerminated) {
  CFamFile family(1001, 2023, 1, false);
  ASSERT_TRUE(family.InitializeFromFile(false));
  CMemRecPerm *perm = family.GetHH()->GetPermRec();
  char buf[8];
  memset(buf, 'X', sizeof buf);
  // With room for 5 bytes, "Tremblay" becomes "Trem" and a NUL in buf[4]. Being cut does not count
  // as a failure, and the 'X' in buf[5] shows that nothing was written past the size given.
  ASSERT_TRUE(perm->GetKwValue(102, buf, 5));
  EXPECT_STREQ("Trem", buf);
  EXPECT_EQ('X', buf[5]);
  int16_t id;
  int32_t state;
  memset(buf, 'X', sizeof buf);
  // A size of 1 has room for the terminator alone, so the call succeeds with an empty string.
  ASSERT_TRUE(perm->GetFirstKw(&id, buf, 1, &state));
  EXPECT_EQ('\0', buf[0]);
  EXPECT_EQ('X', buf[1]);
}

// Unicode in the file, Windows-1252 bytes in the library.
TEST_F(ScratchDb, TextReachesTheLibraryAsWindows1252) {
  // The xml text goes into a keyword element as it stands, and bytes is what GetKwValue must
  // return for it.
  struct Case { const char *xml; const char *bytes; };
  // A character without a byte becomes one '?' whatever its UTF-8 length: the row with characters
  // of two, three and four bytes gives exactly three. U+201A and U+0082 show the direction of the
  // mapping, since byte 0x82 belongs to the first and the second therefore has none.
  const Case cases[] = {
      {"H\xC3\xA9l\xC3\xA8ne", "H\xE9l\xE8ne"},            // Hélène
      {"Montr\xE2\x80\x9A" "al", "Montr\x82" "al"},         // U+201A is byte 0x82
      {"\xE2\x82\xAC 5", "\x80 5"},                         // euro sign
      {"&#x81;&#x9D;", "\x81\x9D"},                         // C1 controls of the table
      {"&#x82;", "?"},                                      // U+0082 has no byte
      {"\xC4\x80\xE4\xB8\xAD\xF0\x9F\x98\x80", "???"},      // no Windows-1252 byte
      {"a&amp;b&lt;c&#9;d", "a&b<c\td"},
      {"  two  spaces  ", "  two  spaces  "},
  };
  // Row i is stored as keyword i + 1, and the loop that reads the values back uses the same rule.
  // Number 99 lies outside that range.
  std::string body;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    body += "<k n=\"" + std::to_string(i + 1) + "\">" + cases[i].xml + "</k>";
  // Given as hex because XML 1.0 text cannot carry byte 01, not even as a character reference, and
  // a literal carriage return would be normalized to a line feed.
  body += "<k n=\"99\" hex=\"010D0A7FFF\"/>";
  Put(7, 2023, "<family id=\"7\" year=\"2023\"><client id=\"70\" type=\"1\"><perm>" + body +
                   "</perm></client></family>");
  CFamFile family(7, 2023, 1, false);
  ASSERT_TRUE(family.InitializeFromFile(false)) << family.GetLoadError();
  CMemRecPerm *perm = family.GetHH()->GetPermRec();
  char value[64];
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(cases[i].xml);
    ASSERT_TRUE(perm->GetKwValue(static_cast<int>(i + 1), value, sizeof value));
    EXPECT_STREQ(cases[i].bytes, value);
  }
  ASSERT_TRUE(perm->GetKwValue(99, value, sizeof value));
  EXPECT_STREQ("\x01\x0D\x0A\x7F\xFF", value);
}

TEST_F(ScratchDb, WindowsEncodedFamilyFileIsRead) {
  // The bytes F4, E9 and 80 are not valid UTF-8 in this order, so the value can only come out
  // right if the declared encoding is followed on reading.
  Put(8, 2023, "<?xml version=\"1.0\" encoding=\"windows-1252\"?>"
               "<family id=\"8\" year=\"2023\"><client id=\"80\" type=\"1\"><perm>"
               "<k n=\"102\">C\xF4t\xE9 \x80</k></perm></client></family>");
  CFamFile family(8, 2023, 1, false);
  ASSERT_TRUE(family.InitializeFromFile(false)) << family.GetLoadError();
  char value[64];
  ASSERT_TRUE(family.GetHH()->GetPermRec()->GetKwValue(102, value, sizeof value));
  EXPECT_STREQ("C\xF4t\xE9 \x80", value);
}

TEST_F(ScratchDb, TxModeMustMatchUnlessZero) {
  Put(9, 2023, "<family id=\"9\" year=\"2023\" txmode=\"3\"><client id=\"90\" type=\"1\"/></family>");
  // The third constructor argument is compared with the txmode of the file, which is 3: asking for
  // 1 is refused, 3 is accepted, and 0 takes the file whatever its mode.
  CFamFile personal(9, 2023, 1, false);
  EXPECT_FALSE(personal.InitializeFromFile(false));
  // The message has to name the mode found in the file, not the one asked for.
  EXPECT_NE(nullptr, strstr(personal.GetLoadError(), "tx mode 3"));
  CFamFile corporate(9, 2023, 3, false);
  EXPECT_TRUE(corporate.InitializeFromFile(false)) << corporate.GetLoadError();
  CFamFile any(9, 2023, 0, false);
  EXPECT_TRUE(any.InitializeFromFile(false));
}

TEST(StoreWithoutDatabase, FamilyDoesNotLoad) {
  // A plain TEST has no fixture to set the state, so it closes whatever may be open and does not
  // depend on the tests run before it.
  CZpDb::CloseDatabase();
  CFamFile family(1001, 2023, 1, false);
  EXPECT_FALSE(family.InitializeFromFile(false));
  EXPECT_NE(nullptr, strstr(family.GetLoadError(), "no client database"));
  // The storage object exists even after a failed load; it just has no file, and its path is null
  // rather than empty.
  EXPECT_FALSE(family.GetStorage()->HasOwnFile());
  EXPECT_EQ(nullptr, family.GetStorage()->GetFilePath());
  EXPECT_EQ(nullptr, family.GetHH());
}

TEST_F(SampleDb, DatabaseFindsClientsAndEnumeratesFamilies) {
  struct Case { long client; long family; };
  const Case cases[] = {{1001, 1001}, {2001, 1002}, {2005, 1002}, {3002, 1003}, {4001, 1004}};
  for (const Case &c : cases) {
    // Reset for every row so that a number left by the row before cannot pass for an answer.
    long family = 0;
    int error = 0;
    EXPECT_TRUE(g_pCZpDb->GetFileId(c.client, &family, &error)) << c.client;
    EXPECT_EQ(c.family, family) << c.client;
  }
  long family = 77;
  int error = 0;
  EXPECT_FALSE(g_pCZpDb->GetFileId(3099, &family, &error));  // named as spouse, no member
  // A client that is not found gives false with error 0, which sets it apart from a lookup that
  // failed.
  EXPECT_EQ(0, error);

  std::vector<long> all, marked;
  // The loop needs no step of its own: f is both cursor and result. It starts at 0, and each call
  // replaces it with the next family number until the call returns false. With the third argument
  // true only marked families are returned.
  for (long f = 0; g_pCZpDb->NextFamily(&f, 2023, false, &error);) all.push_back(f);
  for (long f = 0; g_pCZpDb->NextFamily(&f, 2023, true, &error);) marked.push_back(f);
  EXPECT_EQ((std::vector<long>{1001, 1002, 1003, 1004}), all);
  EXPECT_EQ((std::vector<long>{1002}), marked);
  EXPECT_EQ(4, g_pCZpDb->CountFamilies(2023, false));
  EXPECT_EQ(1, g_pCZpDb->CountFamilies(2023, true));
  EXPECT_EQ(0, g_pCZpDb->CountFamilies(2022, false));
  long none = 0;
  EXPECT_FALSE(g_pCZpDb->NextFamily(&none, 2022, false, &error));
}

TEST_F(ScratchDb, FolderChangesAndTheIndexAreSeen) {
  Put(1, 2023, "<family id=\"1\" year=\"2023\"><client id=\"11\" type=\"1\"/></family>");
  long family = 0;
  int error = 0;
  EXPECT_TRUE(g_pCZpDb->GetFileId(11, &family, &error));
  EXPECT_EQ(1, family);
  // A family written after the folder was opened is found.
  Put(2, 2023, "<family id=\"2\" year=\"2023\" marked=\"1\"><client id=\"21\" type=\"1\"/></family>");
  EXPECT_TRUE(g_pCZpDb->GetFileId(21, &family, &error));
  EXPECT_EQ(2, family);
  EXPECT_EQ(1, g_pCZpDb->CountFamilies(2023, true));

  // An index newer than the files is believed; files other than family
  // files are ignored.
  ASSERT_TRUE(zpwkw_test::WriteFile(m_dir.File("zpdb.idx"),
                                    "zpdb-index 1\n2023 1 1 11 12\n2023 2 0 21\n"));
  ASSERT_TRUE(zpwkw_test::WriteFile(m_dir.File("F3_2023.xml.bak"), "junk"));
  int err = 0;
  // The index written above contradicts the files on purpose: it gives family 1 a client 12 that
  // its file lacks, and marks family 1 where the files mark family 2. Each answer therefore shows
  // which source was used. The folder is opened again so that the index is taken up.
  ASSERT_TRUE(CZpDb::OpenDatabase(m_dir.Path().c_str(), &err));
  EXPECT_TRUE(g_pCZpDb->GetFileId(12, &family, &error));
  EXPECT_EQ(1, family);
  long f = 0;
  EXPECT_TRUE(g_pCZpDb->NextFamily(&f, 2023, true, &error));
  EXPECT_EQ(1, f);
  // Going on from family 1 finds nothing more, since the index has family 2 as unmarked although
  // its file says marked="1".
  EXPECT_FALSE(g_pCZpDb->NextFamily(&f, 2023, true, &error));

  // A family file newer than the index is scanned instead.
  struct utimbuf old = {1000000000, 1000000000};
  // Sets the index's times far into the past, so both family files are newer than it.
  ASSERT_EQ(0, utime(m_dir.File("zpdb.idx").c_str(), &old));
  ASSERT_TRUE(CZpDb::OpenDatabase(m_dir.Path().c_str(), &err));
  // Client 12 stands only in the index, so not finding it shows that the files were scanned. The
  // mark moves back to family 2 for the same reason.
  EXPECT_FALSE(g_pCZpDb->GetFileId(12, &family, &error));
  EXPECT_EQ(2, g_pCZpDb->CountFamilies(2023, false));
  f = 0;
  EXPECT_TRUE(g_pCZpDb->NextFamily(&f, 2023, true, &error));
  EXPECT_EQ(2, f);
}

// A family file rewritten in place is seen by the next client lookup, also
// after listings that read only the folder (a new enumeration, a count);
// only regular files and links to them are family files.
TEST_F(ScratchDb, ClientLookupsSeeFilesRewrittenBetweenListings) {
  Put(1, 2023, "<family id=\"1\" year=\"2023\"><client id=\"11\" type=\"1\"/></family>");
  Put(2, 2023, "<family id=\"2\" year=\"2023\"><client id=\"21\" type=\"1\"/></family>");
  ASSERT_EQ(0, mkdir(m_dir.File("F3_2023.xml").c_str(), 0755));
  ASSERT_EQ(0, symlink(m_dir.File("F2_2023.xml").c_str(), m_dir.File("F4_2023.xml").c_str()));
  int error = 0;
  ASSERT_TRUE(CZpDb::OpenDatabase(m_dir.Path().c_str(), &error));
  long family = 0;
  ASSERT_TRUE(g_pCZpDb->GetFileId(11, &family, &error));
  EXPECT_EQ(1, family);
  // Client 11 moves to family 2 (a longer file, so its size changes too).
  Put(1, 2023, "<family id=\"1\" year=\"2023\"><client id=\"12\" type=\"1\"/></family>");
  Put(2, 2023, "<family id=\"2\" year=\"2023\"><client id=\"21\" type=\"1\"/>"
               "<client id=\"11\" type=\"2\"/></family>");
  std::vector<long> all;
  for (long f = 0; g_pCZpDb->NextFamily(&f, 2023, false, &error);) all.push_back(f);
  EXPECT_EQ((std::vector<long>{1, 2, 4}), all);
  EXPECT_EQ(3, g_pCZpDb->CountFamilies(2023, false));
  ASSERT_TRUE(g_pCZpDb->GetFileId(11, &family, &error));
  EXPECT_EQ(2, family);
  ASSERT_TRUE(g_pCZpDb->GetFileId(12, &family, &error));
  EXPECT_EQ(1, family);
}

// The client index takes a family loaded from a file (kept loaded here, as an
// export keeps its families) instead of scanning that file, but only while
// the file is as it was loaded: a file rewritten or damaged since is scanned,
// and a damaged one gives no clients. The marked flag is read as a load
// reads it, whichever gives it.
TEST_F(ScratchDb, ClientIndexTakesALoadedFamilyOnlyWhileItsFileIsUnchanged) {
  struct Case {
    const char *name;
    const char *rewrite;  // the file after the load; null: as loaded
    std::vector<long> found, missing;
    int marked;           // families counted as marked
  } const cases[] = {
      {"unchanged", nullptr, {11, 13}, {12}, 1},
      {"rewritten", "<family id=\"1\" year=\"2023\" marked=\"+1\"><client id=\"12\" type=\"1\"/></family>", {12}, {11, 13}, 1},
      {"damaged", "<family id=\"1\" year=\"2023\" marked=\"1\"><client id=\"11\" type=\"1\">", {}, {11, 12, 13}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Put(1, 2023, "<family id=\"1\" year=\"2023\" marked=\"01\"><client id=\"11\" type=\"1\"/>"
                                          "<client id=\"13\" type=\"2\"/></family>");
    int error = 0;
    ASSERT_TRUE(CZpDb::OpenDatabase(m_dir.Path().c_str(), &error));
    CFamFile loaded(1, 2023, 1, false);
    ASSERT_TRUE(loaded.InitializeFromFile(false)) << loaded.GetLoadError();
    if (c.rewrite != nullptr) {
      ASSERT_TRUE(zpwkw_test::WriteFile(path, c.rewrite));
      struct utimbuf later = {2000000000, 2000000000};  // a newer time, whatever the clock's grain
      ASSERT_EQ(0, utime(path.c_str(), &later));
    }
    long family = 0;
    for (long client : c.found) {
      EXPECT_TRUE(g_pCZpDb->GetFileId(client, &family, &error)) << client;
      EXPECT_EQ(1, family);
    }
    for (long client : c.missing) EXPECT_FALSE(g_pCZpDb->GetFileId(client, &family, &error)) << client;
    EXPECT_EQ(c.marked, g_pCZpDb->CountFamilies(2023, true));
  }
}

// A family file is read in pieces of at most 64 KiB; a file of any length
// loads from the file as from its bytes, with the same family or the same
// message: lengths about the piece's, good and damaged.
TEST_F(ScratchDb, FileLoadsAsItsBytesAtEveryLength) {
  const size_t kPiece = 64 * 1024;
  const std::string head = "<family id=\"1\" year=\"2023\"><client id=\"11\" type=\"1\"/>";
  for (size_t length : {kPiece - 1, kPiece, kPiece + 1, 2 * kPiece + 5}) {
    for (bool damaged : {false, true}) {
      SCOPED_TRACE(std::to_string(length) + (damaged ? " damaged" : ""));
      const std::string tail = damaged ? "</famly>" : "</family>";
      std::string text = head + "<!--" + std::string(length - head.size() - tail.size() - 7, 'x') + "-->" + tail;
      ASSERT_EQ(length, text.size());
      const std::string path = Put(1, 2023, text);
      dodazez::CFamilyFileParser::Expect expect;
      dodazez::FamilyData fromFile, fromBytes;
      std::string fileError, bytesError;
      int fileErrno = 0, bytesErrno = 0;
      const bool fileLoaded = dodazez::CFamilyFileParser::Load(path.c_str(), expect, &fromFile, &fileError, &fileErrno);
      const bool bytesLoaded = dodazez::CFamilyFileParser::LoadText(path.c_str(), text.data(), text.size(), expect,
                                                                   &fromBytes, &bytesError, &bytesErrno);
      EXPECT_EQ(!damaged, fileLoaded) << fileError;
      EXPECT_EQ(bytesLoaded, fileLoaded);
      EXPECT_EQ(bytesError, fileError);
      EXPECT_EQ(bytesErrno, fileErrno);
      fromBytes.sPath = fromFile.sPath;
      fromBytes.nMtimeNs = fromFile.nMtimeNs;
      fromBytes.nSize = fromFile.nSize;
      EXPECT_TRUE(dodazez::SameContent(fromFile, fromBytes));
    }
  }
}

// Only "F<number without leading zeros>_<four digits>.xml" is a family file:
// a stray file that holds a family under any other name is not one.
TEST_F(ScratchDb, NamesOutsideThePatternAreIgnored) {
  const char *const names[] = {"F01000_2023.xml", "F00_2023.xml",     "F0_2023.xml",
                               "F1000_23.xml",    "F1000_02023.xml",  "F1000_2023.XML",
                               "f1000_2023.xml",  "F+1000_2023.xml",  "F1000_2023.xml.bak",
                               "F1000-2023.xml",  "F_2023.xml",       "F1000_2023"};
  // The content is a valid family each time, so only the file name can be the reason for ignoring
  // it.
  const std::string family =
      "<family id=\"1000\" year=\"2023\" marked=\"1\"><client id=\"77\" type=\"1\"/></family>";
  for (const char *name : names) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(zpwkw_test::WriteFile(m_dir.File(name), family));
    int error = 0;
    // Opened again for every name, so that the folder is read with the stray file already in it.
    ASSERT_TRUE(CZpDb::OpenDatabase(m_dir.Path().c_str(), &error));
    long f = 0;
    EXPECT_FALSE(g_pCZpDb->NextFamily(&f, 2023, false, &error));
    EXPECT_EQ(0, g_pCZpDb->CountFamilies(2023, false));
    EXPECT_FALSE(g_pCZpDb->GetFileId(77, &f, &error));
    // Each name has to be alone in the folder; a file left behind would blur which name caused a
    // later failure.
    ASSERT_EQ(0, unlink(m_dir.File(name).c_str()));
  }
  // The counter-check: the same text under a proper name is found at once, without opening the
  // folder again.
  Put(1000, 2023, family);
  int error = 0;
  long f = 0;
  EXPECT_TRUE(g_pCZpDb->NextFamily(&f, 2023, false, &error));
  EXPECT_EQ(1000, f);
}

TEST(Database, OpenFailureKeepsTheOpenDatabase) {
  int error = 0;
  ASSERT_TRUE(CZpDb::OpenDatabase(SampleDbDir().c_str(), &error));
  // Kept to show by address that the failed calls below neither close the open database nor
  // replace it.
  CZpDb *open = g_pCZpDb;
  EXPECT_FALSE(CZpDb::OpenDatabase("/nonexistent/zpwkw-db", &error));
  EXPECT_EQ(ENOENT, error);
  EXPECT_FALSE(CZpDb::OpenDatabase("", &error));
  EXPECT_EQ(EINVAL, error);
  EXPECT_EQ(open, g_pCZpDb);
  char path[32];
  // "/data/sample/db" and "/F1001_2023.xml" already take 30 characters, so with a source folder of
  // two or more characters the path and its NUL need more than 32 bytes. The buffer was never
  // initialized, so the empty string checked next must come from the call itself.
  EXPECT_FALSE(g_pCZpDb->GetFamilyPath(1001, 2023, path, sizeof path));  // does not fit
  EXPECT_STREQ("", path);
  // Without a fixture there is no TearDown to close the database.
  CZpDb::CloseDatabase();
  EXPECT_EQ(nullptr, g_pCZpDb);
}

// The one rule of a family file's name, which the store, its prefetch and
// the database generator all use.
TEST(Database, FamilyFileNames) {
  struct Case {
    long fileNo;
    int year;
    unsigned size;
    const char *name;  // null: refused, name left empty
  } cases[] = {
      {1001, 2023, 64, "F1001_2023.xml"}, {7, 999, 64, "F7_0999.xml"}, {7, 0, 64, "F7_0000.xml"},
      {0, 2023, 64, nullptr},             {-3, 2023, 64, nullptr},    {1, 10000, 64, nullptr},
      {1, -1, 64, nullptr},               {1001, 2023, 14, nullptr},  {1001, 2023, 15, "F1001_2023.xml"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.fileNo << " " << c.year << " " << c.size);
    char name[64];
    memset(name, 'X', sizeof name);
    EXPECT_EQ(CZpDb::FamilyFileName(c.fileNo, c.year, name, c.size), c.name != nullptr);
    EXPECT_STREQ(name, c.name != nullptr ? c.name : "");
  }
}

// The complete example of docs/family-file.md loads as it stands.
TEST_F(ScratchDb, DocumentedExampleLoads) {
  std::ifstream in(zpwkw_test::SourceDir() + "/docs/family-file.md");
  std::stringstream doc;
  doc << in.rdbuf();
  std::string text = doc.str();
  // The heading is looked up first so that an XML block standing earlier in the document is not
  // taken for the example.
  size_t at = text.find("## A complete example");
  ASSERT_NE(std::string::npos, at);
  size_t begin = text.find("```xml\n", at);
  ASSERT_NE(std::string::npos, begin);
  // Steps over the fence line itself: three backticks, "xml" and the newline make 7 characters.
  begin += 7;
  size_t end = text.find("```", begin);
  Put(1005, 2023, text.substr(begin, end - begin));
  CFamFile family(1005, 2023, 1, false);
  ASSERT_TRUE(family.InitializeFromFile(false)) << family.GetLoadError();
  EXPECT_EQ(5001, family.GetHH()->GetClientId());
  char value[64];
  ASSERT_TRUE(family.GetHH()->GetPermRec()->GetKwValue(12833, value, sizeof value));
  EXPECT_STREQ("TRH-01", value);
}

}  // namespace
