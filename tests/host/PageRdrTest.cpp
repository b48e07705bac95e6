// The page reader over the sample database: starting on a client's return,
// page and table seeks, field reads, qualified keyword values, and the reuse
// of a family that is alive instead of reading its file again.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FamFile.h"
#include "PQPageRdr.h"
#include "StoreTestSupport.h"

namespace {

// For the start call that takes a path instead of a family number. The year is fixed, so it only
// names files of 2023.
std::string SamplePath(long family) {
  return SampleDbDir() + "/F" + std::to_string(family) + "_2023.xml";
}

// A reader started on the production return of client 1001.
class Reader : public SampleDb {
 protected:
  // The base fixture goes first. The start arguments are family, client, version and year, so
  // tests that use this fixture begin on version 0 of client 1001 and still have to seek a page
  // before they read a field.
  void SetUp() override {
    SampleDb::SetUp();
    m_reader = DODAzez_GetPQPageRdrHandle();
    ASSERT_NE(nullptr, m_reader);
    int error = 0;
    ASSERT_TRUE(DODAzez_PQPageRdr_StartClientEx(m_reader, 1001, 1001, 0, 2023, &error));
  }
  // Runs in the reverse order of SetUp, so the reader is released before the base fixture takes
  // its own state down.
  void TearDown() override {
    DODAzez_ReleasePQPageRdrHandle(m_reader);
    SampleDb::TearDown();
  }
  std::string Field(int number) {
    char value[128] = "";
    return DODAzez_PQPageRdr_GetField(m_reader, number, value, sizeof value, false) ? value : "<none>";
  }
  void *m_reader = nullptr;
};

TEST_F(SampleDb, StartFailsForWhatIsNotThere) {
  struct Case { const char *what; long family; long client; int version; int year; };
  // All but the last row change one argument of a start that works, 1001/1001/0/2023. The last row
  // names a different family and client.
  const Case cases[] = {{"no such client", 1001, 9999, 0, 2023},
                        {"no such version", 1001, 1001, 2, 2023},
                        {"no such family", 4711, 1001, 0, 2023},
                        {"no such year", 1001, 1001, 0, 2022},
                        {"client without a return", 1004, 4001, 0, 2023}};
  // One handle serves all the rows, so a failed start must leave the reader fit for another start.
  void *reader = DODAzez_GetPQPageRdrHandle();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int error = 0;
    EXPECT_FALSE(DODAzez_PQPageRdr_StartClientEx(reader, c.family, c.client, c.version, c.year, &error));
    EXPECT_EQ(ENOENT, error);
    // "*" accepts any page, so a false here means that the failed start left nothing to walk, not
    // that a page code was missing.
    EXPECT_FALSE(DODAzez_PQPageRdr_SeekPageFirst(reader, "*", 0, 0, nullptr));
  }
  int error = 0;
  // The variant that takes a path reports a file that cannot be found with the same ENOENT as the
  // variant that takes a family number.
  EXPECT_FALSE(DODAzez_PQPageRdr_StartClient_File(reader, "/nonexistent/F1_2023.xml", 1, 0, 2023, &error));
  EXPECT_EQ(ENOENT, error);
  DODAzez_ReleasePQPageRdrHandle(reader);
  // A released handle is refused, not followed.
  EXPECT_FALSE(DODAzez_PQPageRdr_StartClientEx(reader, 1001, 1001, 0, 2023, &error));
  // A second release of the same handle must do no harm. Nothing is asserted; the test only has to
  // get past this call.
  DODAzez_ReleasePQPageRdrHandle(reader);
}

// A handle stays refused once released, also when its slot holds a new
// reader; a handle that was never made is refused. Readers made, used and
// released on several threads at once each read their own client.
TEST_F(SampleDb, HandlesAreCheckedWithoutFollowingThem) {
  int error = 0;
  void *first = DODAzez_GetPQPageRdrHandle();
  ASSERT_NE(nullptr, first);
  DODAzez_ReleasePQPageRdrHandle(first);
  void *second = DODAzez_GetPQPageRdrHandle();
  ASSERT_NE(nullptr, second);
  EXPECT_NE(first, second);
  EXPECT_FALSE(DODAzez_PQPageRdr_StartClientEx(first, 1001, 1001, 0, 2023, &error));
  EXPECT_TRUE(DODAzez_PQPageRdr_StartClientEx(second, 1001, 1001, 0, 2023, &error));
  int local = 0;
  for (void *foreign : {static_cast<void *>(&local), reinterpret_cast<void *>(uintptr_t{1}),
                        reinterpret_cast<void *>(~uintptr_t{0})})
    EXPECT_FALSE(DODAzez_PQPageRdr_SeekPageFirst(foreign, "*", 0, 0, nullptr));
  DODAzez_ReleasePQPageRdrHandle(second);

  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&wrong] {
      for (int i = 0; i < 200; ++i) {
        void *reader = DODAzez_GetPQPageRdrHandle();
        int e = 0;
        char value[128] = "";
        if (reader == nullptr || !DODAzez_PQPageRdr_StartClientEx(reader, 1001, 1001, 0, 2023, &e) ||
            !DODAzez_PQPageRdr_SeekPageFirst(reader, "T1P1", 0, 0, nullptr) ||
            !DODAzez_PQPageRdr_GetField(reader, 150, value, sizeof value, false) ||
            strcmp(value, "0000052000") != 0)
          ++wrong;
        DODAzez_ReleasePQPageRdrHandle(reader);
      }
    });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(0, wrong.load());
}

TEST_F(SampleDb, VersionsAreReturnsOfTheirOwn) {
  struct Case { int version; const char *page; int field; const char *value; };
  // Versions 0 and 40 share page and field but differ in value, 52000 against 51000, so a reader
  // that stayed on the previous version would be noticed.
  const Case cases[] = {{0, "T1P1", 150, "0000052000"}, {40, "T1P1", 150, "0000051000"},
                        {50, "TP1", 150, "0000052100"},  {1, "PLAN", 1, "Plan A"},
                        {7, "PLAN", 1, "Plan G"},        {8, "PLAN", 1, "Plan H"}};
  void *reader = DODAzez_GetPQPageRdrHandle();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    int error = 0;
    // Starts again on the same handle without a release in between; each start has to replace the
    // return of the one before.
    ASSERT_TRUE(DODAzez_PQPageRdr_StartClient_File(reader, SamplePath(1001).c_str(), 1001, c.version,
                                                   2023, &error));
    ASSERT_TRUE(DODAzez_PQPageRdr_SeekPageFirst(reader, c.page, 0, 0, nullptr));
    char value[64];
    ASSERT_TRUE(DODAzez_PQPageRdr_GetField(reader, c.field, value, sizeof value, false));
    EXPECT_STREQ(c.value, value);
  }
  DODAzez_ReleasePQPageRdrHandle(reader);
}

TEST_F(Reader, AnyPageWalksEveryInstanceWithItsFormCode) {
  std::vector<std::string> forms;
  // Only shows that a non-null pointer is accepted here as well; other seeks pass nullptr, and no
  // test looks at what is stored.
  int unused;
  for (bool b = DODAzez_PQPageRdr_SeekPageFirst(m_reader, "*", 0, 0, &unused); b;
       b = DODAzez_PQPageRdr_SeekPageNext(m_reader, "*", 0, 0, &unused)) {
    // Room for the three characters of a form code and the terminator.
    char code[4];
    // Field number -1 asks for the form code of the current page instead of one of its fields.
    ASSERT_TRUE(DODAzez_PQPageRdr_GetField(m_reader, -1, code, sizeof code, false));
    forms.push_back(code);
  }
  // The walk does not group pages by form: S2B comes third and again last, so the order of this
  // list is part of the check.
  EXPECT_EQ((std::vector<std::string>{"T1A", "T1A", "S2B", "T1A", "S3", "S3", "S2B"}), forms);
  EXPECT_FALSE(DODAzez_PQPageRdr_SeekPageNext(m_reader, "*", 0, 0, nullptr));  // stays at the end
}

TEST_F(Reader, PageSeeksFindEachInstanceOfACode) {
  std::vector<std::string> values;
  // Seeks compare the page code, which is not the form code that field -1 gives: T1P1 is found
  // below, yet no page in the walk above has that form.
  for (bool b = DODAzez_PQPageRdr_SeekPageFirst(m_reader, "S2", 0, 0, nullptr); b;
       b = DODAzez_PQPageRdr_SeekPageNext(m_reader, "S2", 0, 0, nullptr))
    values.push_back(Field(100));
  EXPECT_EQ((std::vector<std::string>{"0000000125", "0000000300"}), values);
  EXPECT_FALSE(DODAzez_PQPageRdr_SeekPageFirst(m_reader, "T9", 0, 0, nullptr));
  EXPECT_FALSE(DODAzez_PQPageRdr_SeekPageFirst(m_reader, "", 0, 0, nullptr));
  EXPECT_FALSE(DODAzez_PQPageRdr_SeekPageFirst(m_reader, "T1", 0, 0, nullptr));  // no prefix match

  ASSERT_TRUE(DODAzez_PQPageRdr_SeekPageFirst(m_reader, "T1P1", 0, 0, nullptr));
  // A start value that differs from the expected type, so the 11 below must have been stored by
  // the call.
  int type = -7;
  char value[16];
  ASSERT_TRUE(DODAzez_PQPageRdr_GetFieldAndType(m_reader, 150, value, sizeof value, &type));
  EXPECT_EQ(11, type);
  // A field the page lacks: false, the buffer as it was.
  strcpy(value, "kept");
  EXPECT_FALSE(DODAzez_PQPageRdr_GetFieldAndType(m_reader, 151, value, sizeof value, &type));
  EXPECT_STREQ("kept", value);
}

TEST_F(Reader, FieldValuesAreCutAndTerminated) {
  ASSERT_TRUE(DODAzez_PQPageRdr_SeekPageFirst(m_reader, "T1P1", 0, 0, nullptr));
  struct Case { int size; const char *value; };
  // The size includes the terminator: 4 leaves room for "Tre", 9 is just enough for the eight
  // letters of "Tremblay", and 1 holds the terminator alone.
  const Case cases[] = {{1, ""}, {4, "Tre"}, {9, "Tremblay"}, {20, "Tremblay"}};
  for (const Case &c : cases) {
    char buf[24];
    // Fills the buffer with a known byte, so that a write past the given size can be seen
    // afterwards.
    memset(buf, 'X', sizeof buf);
    ASSERT_TRUE(DODAzez_PQPageRdr_GetField(m_reader, 100, buf, c.size, false)) << c.size;
    EXPECT_STREQ(c.value, buf);
    // The first byte beyond the size that was passed. The largest case is 20, which still lies
    // inside the 24 bytes of buf.
    EXPECT_EQ('X', buf[c.size]) << c.size;
  }
  char buf[4] = "abc";
  // With size 0 there is no room even for a terminator, so the read must fail and leave the buffer
  // alone.
  EXPECT_FALSE(DODAzez_PQPageRdr_GetField(m_reader, 100, buf, 0, false));
  EXPECT_STREQ("abc", buf);
}

// "S3:TA" is page S3's table TA; rows are read after a row seek, the page's
// own fields after a page seek.
TEST_F(Reader, TablePagesAreWalkedRowByRow) {
  std::vector<std::string> rows;
  // Field 110 is a column of table TA, which is how the row seek finds the table. The other
  // elements are zero.
  int fields[100] = {110};
  // Set by the first row seek and passed back to the next one. It counts rows from 0 and starts
  // over on each page, as the expected list shows.
  int cursor = 0;
  for (bool b = DODAzez_PQPageRdr_SeekPageFirst(m_reader, "S3:TA", 0, 0, nullptr); b;
       b = DODAzez_PQPageRdr_SeekPageTableNext(m_reader, "S3:TA", 0, 0, nullptr)) {
    // Read before any row seek, so this is the page's own field. Only the 13 characters of
    // "Capital gains" are compared, so an instance may have more text after them.
    EXPECT_EQ("Capital gains", Field(10).substr(0, 13));
    for (bool r = DODAzez_PQPageRdr_SeekRowFirst(m_reader, fields, 1, &cursor); r;
         r = DODAzez_PQPageRdr_SeekRowNext(m_reader, &cursor))
      rows.push_back(std::to_string(cursor) + ":" + Field(100) + "=" + Field(110));
    // When the row seek runs out, the last row must no longer answer; otherwise its amount would
    // be read a second time.
    EXPECT_EQ("<none>", Field(110));  // past the last row
    // Marks the end of a page, so the list also shows which rows belong to which instance.
    rows.push_back("|");
  }
  EXPECT_EQ((std::vector<std::string>{"0:Shares of ABC=0000150000", "1:Shares of DEF=0000002500",
                                      "2:Bonds=0000000075", "|", "0:Mutual fund=0000004100",
                                      "1:Land=0000090000", "|"}),
            rows);

  // A page seek without the table part: the field list names the table.
  ASSERT_TRUE(DODAzez_PQPageRdr_SeekPageFirst(m_reader, "S3", 0, 0, nullptr));
  EXPECT_EQ("Capital gains", Field(10));
  // Field 100 is a column of the table, so it has no value until a row has been chosen.
  EXPECT_EQ("<none>", Field(100));
  ASSERT_TRUE(DODAzez_PQPageRdr_SeekRowFirst(m_reader, fields, 1, &cursor));
  EXPECT_EQ("Shares of ABC", Field(100));
  ASSERT_TRUE(DODAzez_PQPageRdr_SeekPageFirst(m_reader, "S3", 0, 0, nullptr));
  EXPECT_EQ("Capital gains", Field(10));  // the page again, not the row
  int unknown[1] = {999};
  EXPECT_FALSE(DODAzez_PQPageRdr_SeekRowFirst(m_reader, unknown, 1, &cursor));
  // Pages without tables have no rows; table seeks skip them.
  ASSERT_TRUE(DODAzez_PQPageRdr_SeekPageFirst(m_reader, "T1P1", 0, 0, nullptr));
  // The list still asks for field 110, which belongs to the table of S3 and not to this page.
  EXPECT_FALSE(DODAzez_PQPageRdr_SeekRowFirst(m_reader, fields, 1, &cursor));
  EXPECT_FALSE(DODAzez_PQPageRdr_SeekPageTableNext(m_reader, "T1P1", 0, 0, nullptr));
}

std::string SpecifierText(const QualifiedKeyword_t &q) {
  // Seven ints of at most 11 characters, six dots and the terminator make 84, so 96 is enough.
  char text[96];
  snprintf(text, sizeof text, "%d.%d.%d.%d.%d.%d.%d", q.outerId, q.outerOccurrence, q.middleId,
           q.middleOccurrence, q.keywordId, q.keywordOccurrence, q.jNumber);
  return text;
}

TEST_F(Reader, QualifiedKeywordsMatchEveryGivenField) {
  struct Case {
    const char *what;
    QualifiedKeyword_t asked;
    std::vector<std::string> found;  // "value @ full qualification"
  };
  // A zero leaves that part open: 101 with occurrence 0 finds Employer A and Employer B, with
  // occurrence 2 only B. The keyword number is the exception, as a zero there finds nothing.
  const Case cases[] = {
      {"keyword alone", {0, 0, 0, 0, 345, 0, 0},
       {"(K1A) 0B1-X2 @ 0.0.0.0.345.0.0", "(K1A) 0B1-X3 @ 101.2.205.1.345.0.2"}},
      {"in an occurrence", {0, 0, 101, 2, 205, 0, 0}, {"Employer B @ 0.0.101.2.205.0.0"}},
      {"any occurrence", {0, 0, 101, 0, 205, 0, 0},
       {"Employer A @ 0.0.101.1.205.0.0", "Employer B @ 0.0.101.2.205.0.0"}},
      {"three levels", {101, 2, 205, 1, 345, 0, 2}, {"(K1A) 0B1-X3 @ 101.2.205.1.345.0.2"}},
      {"J number differs", {0, 0, 0, 0, 345, 0, 3}, {}},
      {"no keyword number", {0, 0, 101, 2, 0, 0, 0}, {}},
      {"unknown keyword", {0, 0, 0, 0, 4242, 0, 0}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A copy, because each hit writes its full qualification into q. In "any occurrence" the first
    // hit turns 101.0 into 101.1, and the next call must still find 101.2.
    QualifiedKeyword_t q = c.asked;
    char value[1024];
    // Starts at 0 and is handed from the first call to the following ones; it must not be reset
    // during a walk.
    int state = 0;
    std::vector<std::string> found;
    for (bool b = DODAzez_PQPageRdr_GetQKeywordDataFirst(m_reader, &q, value, sizeof value, &state); b;
         b = DODAzez_PQPageRdr_GetQKeywordDataNext(m_reader, &q, value, sizeof value, &state))
      found.push_back(std::string(value) + " @ " + SpecifierText(q));
    EXPECT_EQ(c.found, found);
    // Starts from the question again, since q may have been overwritten by a hit. The single call
    // must agree with the first hit of the walk.
    QualifiedKeyword_t first = c.asked;
    bool any = DODAzez_PQPageRdr_GetKeywordData(m_reader, &first, value, sizeof value);
    EXPECT_EQ(!c.found.empty(), any);
    if (any) {
      // Cuts the expected text at " @ ", which leaves the value without its qualification.
      EXPECT_EQ(c.found[0].substr(0, c.found[0].find(" @ ")), value);
    }
  }
}

TEST_F(Reader, SystemData) {
  char value[16];
  ASSERT_TRUE(DODAzez_PQPageRdr_GetSystemData(m_reader, 12, value, sizeof value));
  EXPECT_STREQ("2023", value);
  ASSERT_TRUE(DODAzez_PQPageRdr_GetSystemData(m_reader, 0, value, sizeof value));
  EXPECT_STREQ("T1", value);
  EXPECT_FALSE(DODAzez_PQPageRdr_GetSystemData(m_reader, 13, value, sizeof value));
}

// While the export holds a family, readers use it instead of the file: the
// file may even change or go away. Without a live family the reader loads
// its own copy and keeps it until released.
TEST_F(ScratchDb, ReadersReuseTheLiveFamily) {
  const std::string v1 = "<family id=\"5\" year=\"2023\"><client id=\"50\" type=\"1\"><ret v=\"0\">"
                         "<page code=\"P\"><f n=\"1\">first</f></page></ret></client></family>";
  std::string path = Put(5, 2023, v1);
  void *reader = DODAzez_GetPQPageRdrHandle();
  char value[32];
  int error = 0;
  {
    // The family lives until the end of this block; the starts inside the block depend on it, and
    // the one after it must manage without.
    CFamFile family(5, 2023, 1, false);
    ASSERT_TRUE(family.InitializeFromFile(false));
    std::string v2 = v1;
    v2.replace(v2.find("first"), 5, "second");
    // From here the file says "second" while the loaded family still says "first", so the value
    // read tells which of the two the reader used.
    Put(5, 2023, v2);
    ASSERT_TRUE(DODAzez_PQPageRdr_StartClient_File(reader, path.c_str(), 50, 0, 2023, &error));
    ASSERT_TRUE(DODAzez_PQPageRdr_SeekPageFirst(reader, "P", 0, 0, nullptr));
    ASSERT_TRUE(DODAzez_PQPageRdr_GetField(reader, 1, value, sizeof value, false));
    EXPECT_STREQ("first", value);
    // The same check for the start by family number, which must find the live family too.
    ASSERT_TRUE(DODAzez_PQPageRdr_StartClientEx(reader, 5, 50, 0, 2023, &error));
    ASSERT_TRUE(DODAzez_PQPageRdr_SeekPageFirst(reader, "P", 0, 0, nullptr));
    ASSERT_TRUE(DODAzez_PQPageRdr_GetField(reader, 1, value, sizeof value, false));
    EXPECT_STREQ("first", value);
    // A family object made after the change sees the new file.
    CFamFile later(5, 2023, 1, false);
    ASSERT_TRUE(later.InitializeFromFile(false));
  }
  // No live family: the file is read, and the reader owns that copy.
  ASSERT_TRUE(DODAzez_PQPageRdr_StartClient_File(reader, path.c_str(), 50, 0, 2023, &error));
  // Deleted after the start but before the first seek, so the reads below succeed only if the
  // start loaded everything they need.
  ASSERT_EQ(0, remove(path.c_str()));
  ASSERT_TRUE(DODAzez_PQPageRdr_SeekPageFirst(reader, "P", 0, 0, nullptr));
  ASSERT_TRUE(DODAzez_PQPageRdr_GetField(reader, 1, value, sizeof value, false));
  EXPECT_STREQ("second", value);
  DODAzez_ReleasePQPageRdrHandle(reader);
}

}  // namespace
