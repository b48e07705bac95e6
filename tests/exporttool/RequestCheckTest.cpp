// The request check of zpwkw-export: request snippets and the exact warnings
// they give, with line and column; the sample requests give none.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ExportEvents.h"
#include "FM_XMLNode.h"
#include "RequestCheck.h"
#include "ZpDb.h"
#include "zpwkw.h"

namespace {

// The sample dictionary, loaded as the export loads it (tx mode 1, 2023).
class SampleDictionary {
 public:
  // Init runs with the sample directory as working directory, and the old directory is restored
  // afterwards. Every failure ends with m_bLoaded false, which Get turns into a null pointer.
  SampleDictionary() {
    char cwd[4096];
    // The order matters: the directory is changed after the way back is known. If either call
    // fails, the constructor leaves before Init and m_bLoaded keeps its initial false.
    if (getcwd(cwd, sizeof cwd) == nullptr || chdir(ZPWKW_SAMPLE_REFS) != 0) return;
    int error = 0;
    m_bLoaded = m_exporter.Init(1, 2023, &error);
    // Staying in the sample directory would change what relative paths mean for the rest of the
    // process, so a failed return counts as a failed load.
    if (chdir(cwd) != 0) m_bLoaded = false;
  }
  // The list is reached through m_exporter, so the pointer is to be used while this object lives.
  // Null has a meaning of its own for CRequestCheck, a check without dictionary, so tests that
  // need the names assert on it first.
  CKwList *Get() { return m_bLoaded ? m_exporter.m_pKwList : nullptr; }

 private:
  CExportKwXML m_exporter;
  bool m_bLoaded = false;
};

CKwList *Dictionary() {
  // Built on the first call and kept until the program ends, so the tests share one load and the
  // pointer stays valid between them. A failed load is not tried again.
  static SampleDictionary s_dictionary;
  return s_dictionary.Get();
}

// A scope with --year 2023 given, so that a request without YEAR can run.
CheckScope_t WithYear() {
  CheckScope_t scope;
  scope.nOptionYear = 2023;
  return scope;
}

// The warnings of a request as "LINE:COLUMN: TEXT"; scope says what the
// walk reaches when a database is open.
std::vector<std::string> Check(const std::string &text, CKwList *kwList, const CheckScope_t &scope = WithYear()) {
  FM_XMLNode tree;
  int error = 0;
  if (!tree.Load(text.c_str(), nullptr, &error)) return {"does not load"};
  CRequestCheck check(kwList);
  check.SetScope(scope);
  std::string problem;
  if (!check.Run(text, &tree, &problem)) return {"cannot be checked: " + problem};
  std::vector<std::string> out;
  for (const RequestWarning_t &w : check.Warnings())
    out.push_back(std::to_string(w.nLine) + ":" + std::to_string(w.nColumn) + ": " + w.text);
  return out;
}

// A request whose template holds body, which starts on line 3.
std::string InTemplate(const std::string &body) {
  return "<REQUEST>\n<CLIENTTEMPLATE>\n" + body + "\n</CLIENTTEMPLATE>\n</REQUEST>\n";
}

// One row of the table below: name labels a failure, and warnings is the complete list expected,
// in order. An empty list means that the request must give none.
struct Case {
  const char *name;
  std::string request;
  std::vector<std::string> warnings;
};

TEST(RequestCheck, WarningsWithPositions) {
  const Case cases[] = {
      {"misspelt sections",
       InTemplate("<KEYWORD/>\n  <STATUS/>\n<TAXRETRUN/>"),
       {"3:1: element KEYWORD inside CLIENTTEMPLATE is not read by the export; did you mean KEYWORDS?",
        "4:3: element STATUS inside CLIENTTEMPLATE is not read by the export; did you mean STATUSES?",
        "5:1: element TAXRETRUN inside CLIENTTEMPLATE is not read by the export; did you mean "
        "TAXRETURN?"}},
      {"root child misspelt, misplaced element",
       "<R>\n<CLIENTTEMPLATE><KW id=\"1\"/></CLIENTTEMPLATE>\n<FAMILYS/>\n</R>",
       {"2:17: element KW inside CLIENTTEMPLATE is not read by the export (KW is read only inside "
        "KEYWORDS)",
        "3:1: element FAMILYS inside the request root is not read by the export; did you mean "
        "FAMILIES?"}},
      {"unknown keyword name and number",
       InTemplate("<KEYWORDS type=\"\"><KW id=\"TELEPHONE\" minOccurs=\"1\"/><KW id=\"99999\"/></KEYWORDS>"),
       {"3:23: KW id=\"TELEPHONE\": TELEPHONE not recognized as a valid keyword: the "
        "keyword gives no value",
        "3:57: KW id=\"99999\": 99999 not recognized as a valid keyword: the keyword gives no "
        "value"}},
      {"bad qualification",
       InTemplate("<KEYWORDS type=\"\"><KW id=\"345..E1..E2\"/></KEYWORDS>"),
       {"3:23: KW id=\"345..E1..E2\": Problem with structure of 345..E1..E2: the keyword gives no "
        "value"}},
      {"unknown name in an expression",
       InTemplate("<TAXRETURN><PAGEFIELDS><PAGEFIELD id=\"T1P1:100 + KW(TELEFONE)\"/></PAGEFIELDS></TAXRETURN>"),
       {"3:50: KW(TELEFONE): TELEFONE not recognized as a valid keyword: the reference "
        "gives the empty text"}},
      {"minOccurs not a number",
       InTemplate("<KEYWORDS type=\"\"><KW id=\"345\" minOccurs=\"one\"/></KEYWORDS>"),
       {"3:32: KW minOccurs=\"one\" is not a number: read as 0"}},
      {"reference as a conditional branch",
       InTemplate("<TAXRETURN><PAGEFIELDS>\n<PAGEFIELD id=\"(T1P1:100 = 0) ? KW(345) : 'x'\"/>\n</PAGEFIELDS></TAXRETURN>"),
       {"4:33: PAGEFIELD id: expression error 23 at character 18: the branches of a conditional "
        "(after \"?\" and \":\") must be string literals; the value is empty"}},
      {"error column through entity references",
       InTemplate("<TAXRETURN><PAGEFIELDS><PAGEFIELD id=\"&apos;a&apos; - 1\"/></PAGEFIELDS></TAXRETURN>"),
       {"3:53: PAGEFIELD id: expression error 35 at character 5: a character that is not part of the "
        "expression language; the value is empty"}},
      {"values outside the lists",
       "<R>\n<CLIENTTEMPLATE echo=\"maybe\">\n<KEYWORDS type=\"xml\"/>\n<TAXRETURN source=\"snapshot\"/>\n"
       "</CLIENTTEMPLATE>\n<FAMILIES type=\"al\"/>\n<CLIENTS type=\"all\"/>\n</R>",
       {"2:17: CLIENTTEMPLATE echo=\"maybe\" is not one of \"\", \"yes\", \"no\", \"y\", \"n\", \"true\", "
        "\"false\": the template is not copied into the response",
        "3:11: KEYWORDS type=\"xml\" is not one of \"\", \"exportimport\", \"kwtag\", \"kwattrib\": the "
        "KEYWORDS section stays empty",
        "4:12: TAXRETURN source=\"snapshot\" is not one of \"\", \"production\", \"snapfed\", \"snapque\", "
        "\"snapfedorprod\", \"snapqueorprod\", \"prodorsnapfed\", \"prodorsnapque\": the production "
        "return is read",
        "6:11: FAMILIES type=\"al\" is not one of \"\", \"xmllist\", \"all\", \"xmlfilter\", \"zepralist\", "
        "\"zepramarked\": the list selects nothing",
        "7:10: CLIENTS type=\"all\" selects nothing: the CLIENTS element stays empty"}},
      {"lang and nosep",
       InTemplate("<KEYWORDS type=\"kwtag\"><KW id=\"345\" nosep=\"1\"/></KEYWORDS>\n<TAXRETURN><FORMLIST lang=\"e\"/></TAXRETURN>"),
       {"3:37: KW nosep=\"1\" is neither yes nor no: the separators are kept (only a value starting "
        "with T, t, Y or y removes them)",
        "4:22: FORMLIST lang=\"e\" asks for no descriptions: only E or F (upper case, at most 4 "
        "characters) do"}},
      {"attributes not read, by mode",
       InTemplate("<KEYWORDS type=\"\"><KW id=\"345\" tag=\"Phone\" minOccur=\"1\"/></KEYWORDS>"),
       {"3:32: KW tag is read only in a tagged list (KEYWORDS type \"kwtag\" or \"kwattrib\"), not in a "
        "keyword list",
        "3:44: attribute minOccur of KW is not read by the export; did you mean minOccurs?"}},
      {"KW children of a KEYWORDS type the export does not know are checked all the same",
       InTemplate("<KEYWORDS type=\"kwtga\"><KW id=\"345\" minOccurs=\"one\" tga=\"Phone\"/></KEYWORDS>"),
       {"3:11: KEYWORDS type=\"kwtga\" is not one of \"\", \"exportimport\", \"kwtag\", \"kwattrib\": the "
        "KEYWORDS section stays empty; did you mean \"kwtag\"?",
        "3:37: KW minOccurs=\"one\" is not a number: read as 0",
        "3:53: attribute tga of KW is not read by the export; did you mean tag?"}},
      {"KW children of a full export",
       InTemplate("<KEYWORDS><KW id=\"345\"/></KEYWORDS>"),
       {"3:11: KW is not read in the full keyword export (KEYWORDS type absent or exportimport): give "
        "type=\"\" for a keyword list or type=\"kwtag\" for a tagged list"}},
      {"tags that are not XML names, and too long",
       InTemplate("<KEYWORDS type=\"kwtag\" tag=\"Données client\"><KW id=\"345\" tag=\"9 to 5\"/></KEYWORDS>\n"
                  "<TAXRETURN tag=\"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234\"/>"),
       {"3:24: KEYWORDS tag=\"Données client\" is not an XML name: the response names the element "
        "Données_client",
        "3:58: KW tag=\"9 to 5\" is not an XML name: the response names the element _9_to_5",
        "4:12: TAXRETURN tag of 31 characters is longer than the 30 the export accepts: the element is "
        "named TAXRETURN"}},
      {"only the first counts; a snapshot ends later sections",
       "<R>\n<CLIENTTEMPLATE>\n<TAXRETURN source=\"snapfed\"><FORMLIST/><FORMLIST/></TAXRETURN>\n"
       "<TAXRETURN/>\n</CLIENTTEMPLATE>\n<CLIENTTEMPLATE/>\n</R>",
       {"3:12: TAXRETURN source=\"snapfed\" comes before another TAXRETURN: for a client without that "
        "snapshot it fails and the client's later TAXRETURN sections are not written (snapfedorprod "
        "and snapqueorprod fall back to production)",
        "3:40: a second FORMLIST inside TAXRETURN is not read: only the first counts",
        "6:1: a second CLIENTTEMPLATE inside the request root is not read: only the first counts"}},
      {"year, family and client texts",
       "<R><YEAR>deux mille</YEAR><CLIENTTEMPLATE/>\n<FAMILIES><FAMILY id=\"x1\"/></FAMILIES>\n"
       "<CLIENTS><CLIENT id=\"417-B\"/><CLIENT id=\"417 B\"/></CLIENTS></R>",
       {"1:4: YEAR \"deux mille\" is not a number: the families are opened for the default year, 2023 (--year)",
        "2:19: FAMILY id=\"x1\" is not a family number: read as family 0",
        "3:18: CLIENT id=\"417-B\" is not a client number and an optional plan letter: read as client "
        "417 without a plan"}},
      {"no template",
       "<R>\n  <YEAR>2023</YEAR>\n</R>",
       {"1:1: the request has no CLIENTTEMPLATE: the export fails"}},
      {"tables: fields never read, attributes without effect, case-insensitive names",
       InTemplate("<TAXRETURN><PAGEFIELDS><pagetable id=\"S3:TA\" minOccurs=\"1\"><TableRow>"
                  "<ROWFIELD id=\"x\"/></TableRow></pagetable></PAGEFIELDS></TAXRETURN>"),
       {"3:46: attribute minOccurs of PAGETABLE is not read by the export",
        "3:80: ROWFIELD id=\"x\" names no field (only numbers above 0 do): it is never read"}},
      {"copied attributes and schema attributes are read",
       "<R xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:noNamespaceSchemaLocation=\"r.xsd\">"
       "<CLIENTTEMPLATE><TAXRETURN><PAGEFIELDS kind=\"x\"><PAGEFIELD id=\"'a'\" unit=\"CAD\"/>"
       "</PAGEFIELDS></TAXRETURN></CLIENTTEMPLATE></R>",
       {}},
  };
  ASSERT_NE(Dictionary(), nullptr) << "the sample dictionary in " << ZPWKW_SAMPLE_REFS;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + "\n" + c.request);
    EXPECT_EQ(Check(c.request, Dictionary()), c.warnings);
  }
}

// Without a dictionary names cannot be told from unknown ones; the
// structure of a specifier is still checked.
TEST(RequestCheck, WithoutDictionaryOnlyTheStructure) {
  // TELEPHONE gives a warning when the sample dictionary is loaded and must give none here. The
  // second KW opens at column 39, after 18 columns of KEYWORDS and 20 of the first KW, so its id
  // is at 43.
  std::string request = InTemplate("<KEYWORDS type=\"\"><KW id=\"TELEPHONE\"/><KW id=\"..E2\"/></KEYWORDS>");
  EXPECT_EQ(Check(request, nullptr),
            std::vector<std::string>{"3:43: KW id=\"..E2\": Problem with structure of ..E2: the keyword "
                                     "gives no value"});
}

// Lines and columns count characters in the file's own encoding.
TEST(RequestCheck, PositionsInOtherEncodings) {
  std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<R><CLIENTTEMPLATE>\xE9<STATUS/>"
                       "</CLIENTTEMPLATE></R>";
  std::vector<std::string> expected = {
      "2:4: the text inside CLIENTTEMPLATE is not read by the export",
      "2:21: element STATUS inside CLIENTTEMPLATE is not read by the export; did you mean STATUSES?"};
  EXPECT_EQ(Check(latin1, nullptr), expected);
  std::string ascii = "<?xml version=\"1.0\"?>\n<R><CLIENTTEMPLATE>e<STATUS/></CLIENTTEMPLATE></R>";
  std::string utf16 = "\xFF\xFE";
  for (char c : ascii) utf16 += std::string(1, c) + '\0';
  FM_XMLNode tree;
  int error = 0;
  ASSERT_TRUE(tree.Load(ascii.c_str(), nullptr, &error));
  CRequestCheck check(nullptr);
  check.SetScope(WithYear());
  std::string problem;
  ASSERT_TRUE(check.Run(utf16, &tree, &problem)) << problem;
  ASSERT_EQ(check.Warnings().size(), 2u);
  EXPECT_EQ(check.Warnings()[1].nLine, 2);
  EXPECT_EQ(check.Warnings()[1].nColumn, 21);
}

// A database open for the length of a test (the check asks g_pCZpDb).
class OpenDatabase {
 public:
  explicit OpenDatabase(const std::string &folder) {
    int error = 0;
    m_bOpen = CZpDb::OpenDatabase(folder.c_str(), &error);
  }
  ~OpenDatabase() { CZpDb::CloseDatabase(); }
  bool IsOpen() const { return m_bOpen; }

 private:
  bool m_bOpen = false;
};

// Families with clients that lack returns (tests/tools/export_check/db):
// family 1 (marked) head 11 with production, federal snapshot and plan A,
// spouse 12 without any return, dependant 13 with the federal snapshot only,
// dependant 14 with production but no permanent record; family 2 head 21
// and dependants 23 to 25 without a return, 22 with one; family 3 without a
// head; family 4 (marked) head 41 with a return, dependant 42 without.
const std::string kReturnsDb = std::string(ZPWKW_SOURCE_DIR) + "/tests/tools/export_check/db";

// A request of 2023 whose template holds body (from line 2) and lists (on
// the line after it).
std::string WithTemplate(const std::string &body, const std::string &lists) {
  return "<R><YEAR>2023</YEAR>\n<CLIENTTEMPLATE>" + body + "</CLIENTTEMPLATE>\n" + lists + "\n</R>\n";
}

const std::string kKeywordList = "<KEYWORDS type=\"\"><KW id=\"102\"/></KEYWORDS><TAXRETURN/><STATUSES/>";
const std::string kKeywordsFail = "2:17: %s: KEYWORDS fails and the later sections TAXRETURN, STATUSES are not written";

std::string Replace(std::string text, const std::string &what) {
  return text.replace(text.find("%s"), 2, what);
}

struct DbCase {
  const char *name;
  std::string request;
  CheckScope_t scope;
  std::vector<std::string> warnings;
};

CheckScope_t Scope(const char *families, bool perFamily, bool scan) {
  CheckScope_t scope;
  scope.nOptionYear = 2023;
  scope.families = families;
  scope.bPerFamily = perFamily;
  scope.bScanDatabase = scan;
  return scope;
}

// With the database open, the sections that fail for a client without the
// return they read, at the section's line, with the clients the export
// reaches; and the CLIENT entry where the client list then ends.
TEST(RequestCheck, ClientsWithoutAReturn) {
  const DbCase cases[] = {
      {"keyword list, family list: up to a family without a head; 14 lacks the permanent record only",
       WithTemplate(kKeywordList, "<FAMILIES><FAMILY id=\"1\"/><FAMILY id=\"2\"/><FAMILY id=\"3\"/><FAMILY id=\"4\"/></FAMILIES>"),
       Scope("", false, false),
       {Replace(kKeywordsFail, "6 clients (12 of family 1, 13 of family 1, 21 of family 2, 23 of family 2, 24 of "
                               "family 2 and 1 more) have no return")}},
      {"per-family files: the request's lists are not read, and the check says which families are",
       WithTemplate("<STATUSES/>", "<FAMILIES><FAMILY id=\"1\"/></FAMILIES><CLIENTS><CLIENT id=\"11\"/></CLIENTS>"),
       Scope("marked", true, true),
       {"3:1: the FAMILY entries are not read: the per-family export writes every marked family of the database "
        "(--families marked)",
        "3:38: the CLIENT entries are not read: the per-family export writes every marked family of the database "
        "(--families marked) and no CLIENTS part"}},
      {"a listed family without a file, a damaged one, and one without a head that ends the list",
       WithTemplate("<STATUSES/>", "<FAMILIES><FAMILY id=\"77\"/><FAMILY id=\"3\"/><FAMILY id=\"1\"/></FAMILIES>"),
       Scope("", false, true),
       {"3:19: FAMILY 77: the database has no family file for 2023: the export skips it",
        "3:36: family 3 has no household head: the family list ends here, and the later FAMILY entries are not "
        "exported"}},
      {"tagged list, a client of the list: its export fails and the client list ends",
       WithTemplate("<KEYWORDS type=\"kwtag\"><KW id=\"102\" tag=\"N\"/></KEYWORDS>",
                    "<CLIENTS><CLIENT id=\"11\"/><CLIENT id=\"11 B\"/><CLIENT id=\"999\"/></CLIENTS>"),
       Scope("", false, false),
       {"2:17: client 11 (family 1) has no plan B return: KEYWORDS fails and gives nothing",
        "3:35: the export of client 11 fails (it has no plan B return: KEYWORDS fails): the client list ends here, "
        "and the later CLIENT entries are not exported"}},
      {"the last client of the list ends nothing more; a client the database does not hold ends it",
       WithTemplate(kKeywordList, "<CLIENTS><CLIENT id=\"11\"/><CLIENT id=\"999\"/><CLIENT id=\"12\"/></CLIENTS>"),
       Scope("", false, false),
       {"3:35: client 999 is in no family file of the database that parses: the client list ends here, and the "
        "later CLIENT entries are not exported"}},
      {"tax returns: the first that fails ends the later ones; the version each reads",
       WithTemplate("<TAXRETURN/><TAXRETURN source=\"snapfed\"/><TAXRETURN source=\"snapfedorprod\"/>",
                    "<FAMILIES><FAMILY id=\"1\"/></FAMILIES>"),
       Scope("", false, false),
       {"2:17: 2 clients (12 of family 1, 13 of family 1) have no return: TAXRETURN fails and the 2 later TAXRETURN "
        "sections are not written",
        "2:29: client 14 (family 1) has no federal snapshot: TAXRETURN source=\"snapfed\" fails and the 1 later "
        "TAXRETURN section is not written",
        "2:40: TAXRETURN source=\"snapfed\" comes before another TAXRETURN: for a client without that snapshot it "
        "fails and the client's later TAXRETURN sections are not written (snapfedorprod and snapqueorprod fall "
        "back to production)"}},
      {"a fall-back source reads the snapshot only with its record 30",
       WithTemplate("<TAXRETURN source=\"snapfedorprod\"/><STATUSES/>", "<FAMILIES><FAMILY id=\"1\"/></FAMILIES>"),
       Scope("", false, false),
       {"2:17: client 12 (family 1) has no return: TAXRETURN source=\"snapfedorprod\" fails and gives nothing"}},
      {"a plan is the version of every section; the same client twice is one",
       WithTemplate("<TAXRETURN/>", "<CLIENTS><CLIENT id=\"11 C\"/><CLIENT id=\"11 C\"/><CLIENT id=\"11 A\"/></CLIENTS>"),
       Scope("", false, false),
       {"2:17: client 11 (family 1) has no plan C return: TAXRETURN fails and gives nothing"}},
      {"the full keyword export and the other types read no return",
       WithTemplate("<KEYWORDS/><STATUSES/>", "<FAMILIES><FAMILY id=\"1\"/><FAMILY id=\"2\"/></FAMILIES>"),
       Scope("", false, false), {}},
      {"families of the database, all: up to the family without a head; the request's lists are not walked",
       WithTemplate(kKeywordList, "<CLIENTS><CLIENT id=\"999\"/></CLIENTS>"), Scope("all", false, true),
       {Replace(kKeywordsFail, "6 clients (12 of family 1, 13 of family 1, 21 of family 2, 23 of family 2, 24 of "
                               "family 2 and 1 more) have no return"),
        "3:1: the CLIENT entries are not read: with --families the export writes every family of the database "
        "(--families all) and no CLIENTS part"}},
      {"families of the database, marked", WithTemplate(kKeywordList, ""), Scope("marked", false, true),
       {Replace(kKeywordsFail, "3 clients (12 of family 1, 13 of family 1, 42 of family 4) have no return")}},
      {"per-family files pass over the family without a head", WithTemplate(kKeywordList, ""),
       Scope("", true, true),
       {Replace(kKeywordsFail, "7 clients (12 of family 1, 13 of family 1, 21 of family 2, 23 of family 2, 24 of "
                               "family 2 and 2 more) have no return")}},
      {"a one-file export takes no family with a FAMILIES type it does not know",
       WithTemplate(kKeywordList, "<FAMILIES type=\"al\"/>"), Scope("all", false, true),
       {"3:11: FAMILIES type=\"al\" is not one of \"\", \"xmllist\", \"all\", \"xmlfilter\", \"zepralist\", "
        "\"zepramarked\": the list selects nothing"}},
      {"families of the database without a full check: left to the walk", WithTemplate(kKeywordList, ""),
       Scope("all", false, false), {}},
  };
  OpenDatabase db(kReturnsDb);
  ASSERT_TRUE(db.IsOpen()) << kReturnsDb;
  for (const DbCase &c : cases) {
    SCOPED_TRACE(std::string(c.name) + "\n" + c.request);
    EXPECT_EQ(Check(c.request, Dictionary(), c.scope), c.warnings);
  }
}

// The families the check leaves to the walk: a section that the events say
// failed is named with its client when the client lacks the return it reads,
// not when it failed for another reason (client 14 has no permanent record);
// past the first five (or when the family cannot be read), the clients are
// counted without being looked at.
TEST(RequestCheck, WatchTellsWhatTheWalkMet) {
  OpenDatabase db(kReturnsDb);
  ASSERT_TRUE(db.IsOpen()) << kReturnsDb;
  std::string text = WithTemplate(kKeywordList, "");
  FM_XMLNode tree;
  int error = 0;
  ASSERT_TRUE(tree.Load(text.c_str(), nullptr, &error));
  CClientReturns watch;
  std::vector<RequestWarning_t> warnings;
  std::string problem;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(CheckBeforeExport("r.xml", text, &tree, Dictionary(), false, Scope("all", false, false), &watch,
                                &warnings, &problem));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(warnings.empty());
  ASSERT_TRUE(watch.Watching());
  const struct {
    int kind;
    long family, client;
    int code;
    const char *name;
  } events[] = {{ZPWKW_EV_CLIENT_WRITTEN, 1, 12, 0, ""},       {ZPWKW_EV_SECTION_FAILED, 1, 12, ENOENT, "KEYWORDS"},
                {ZPWKW_EV_SECTION_FAILED, 1, 13, 0, "KEYWORDS"},      {ZPWKW_EV_SECTION_FAILED, 1, 14, 0, "KEYWORDS"},
                {ZPWKW_EV_SECTION_FAILED, 2, 22, EINVAL, "KEYWORDS"}, {ZPWKW_EV_SECTION_FAILED, 2, 23, 0, "CRAT1DATA"},
                {ZPWKW_EV_SECTION_FAILED, 2, 21, 0, "KEYWORDS"},      {ZPWKW_EV_SECTION_FAILED, 2, 23, 0, "KEYWORDS"},
                {ZPWKW_EV_SECTION_FAILED, 2, 24, 0, "KEYWORDS"},      {ZPWKW_EV_SECTION_FAILED, 2, 25, 0, "KEYWORDS"},
                {ZPWKW_EV_SECTION_FAILED, 4, 42, 0, "KEYWORDS"},      {ZPWKW_EV_SECTION_FAILED, 77, 771, 0, "TAXRETURN"}};
  for (const auto &e : events) {
    ZPWKW_Event_t event = {e.kind, e.family, e.client, e.code, 0, e.name, ""};
    watch.TakeEvent(&event);
  }
  testing::internal::CaptureStderr();
  PrintWalkReturns("r.xml", &watch, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "r.xml:2:17: warning: 5 clients (12 of family 1, 13 of family 1, 21 of family 2, 23 of family 2, 24 of "
            "family 2) have no return: KEYWORDS fails and the later sections TAXRETURN, STATUSES are not written; it "
            "also failed for 2 more clients without a return or a permanent record\n"
            "r.xml:2:60: warning: TAXRETURN failed for 1 client without the return it reads\n");
  EXPECT_FALSE(watch.Watching());
}

// Also with the sample database open, its families read for a full check.
TEST(RequestCheck, SampleRequestsGiveNoWarning) {
  ASSERT_NE(Dictionary(), nullptr);
  for (const char *name : {"request.xml", "requests/keywords-full.xml", "requests/keywords-list.xml"}) {
    SCOPED_TRACE(name);
    std::ifstream in(std::string(ZPWKW_SOURCE_DIR) + "/data/sample/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    ASSERT_FALSE(text.str().empty());
    EXPECT_EQ(Check(text.str(), Dictionary()), std::vector<std::string>{});
    OpenDatabase db(std::string(ZPWKW_SOURCE_DIR) + "/data/sample/db");
    ASSERT_TRUE(db.IsOpen());
    EXPECT_EQ(Check(text.str(), Dictionary(), Scope("", false, true)), std::vector<std::string>{});
    // Families from the database: the lists are said to be unread, and
    // nothing else is said.
    for (const CheckScope_t &scope : {Scope("all", false, true), Scope("", true, true)})
      for (const std::string &w : Check(text.str(), Dictionary(), scope))
        EXPECT_NE(w.find(" entries are not read: "), std::string::npos) << w;
  }
}

TEST(RequestCheck, FormatNamesFileLineAndColumn) {
  // The braces fill a RequestWarning_t in the order line, column, text. Format needs no
  // CRequestCheck object.
  EXPECT_EQ(CRequestCheck::Format("r.xml", {3, 7, "x"}), "r.xml:3:7: warning: x");
}

}  // namespace
