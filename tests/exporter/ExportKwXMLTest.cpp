// The exporter object: ZPWKW_init's settings, Init with its dictionary reuse
// and failure, the two callback setters, single ownership (no copies), and
// what unloading the library does.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <type_traits>

#include "ExportKwXML.h"
#include "FM_XMLNode.h"
#include "TestSupport.h"
#include "ZpDb.h"

using zpwkw_test::TempDir;

namespace {

// Restores the library-wide settings that a test changes.
class SettingsGuard {
 public:
  SettingsGuard() : m_folder(g_szFolder), m_mode(g_nMode), m_year(g_nDefaultYear) {}
  ~SettingsGuard() {
    snprintf(g_szFolder, sizeof g_szFolder, "%s", m_folder.c_str());
    g_nMode = m_mode;
    g_nDefaultYear = m_year;
  }

 private:
  std::string m_folder;
  int32_t m_mode, m_year;
};

// Runs a test inside a folder that holds a copy of the sample dictionary.
class InDictionaryFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(m_oldCwd, sizeof m_oldCwd), nullptr);
    std::string dict = zpwkw_test::ReadFile(zpwkw_test::SampleRefsDir() + "/ZP1W1_23.ZPE");
    ASSERT_FALSE(dict.empty()) << "sample dictionary missing";
    ASSERT_TRUE(zpwkw_test::WriteFile(m_dir.File("ZP1W1_23.ZPE"), dict));
    ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(m_oldCwd), 0); }
  TempDir m_dir;
  char m_oldCwd[4096];
};

int NoFamily(void *, long *, bool, int *) { return 1; }
int NoClient(void *, long *, long *, bool, int *) { return 1; }

}  // namespace

TEST(ExportKwXML, CopyingIsRefusedSoOwnershipStaysSingle) {
  static_assert(!std::is_copy_constructible<CExportKwXML>::value, "no copy construction");
  static_assert(!std::is_copy_assignable<CExportKwXML>::value, "no copy assignment");
}

TEST(ZPWKW_init, FolderLengthAndTrailingBackslash) {
  SettingsGuard guard;
  struct Case {
    std::string folder;
    int result;
    std::string stored;
  } cases[] = {
      {"C:\\data\\", 1, "C:\\data"},
      {"C:\\", 1, "C:"},
      {"\\", 1, "\\"},
      {"a\\\\", 1, "a\\"},
      {"/srv/zp", 1, "/srv/zp"},
      {"", 1, ""},
      {std::string(255, 'f'), 1, std::string(255, 'f')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("folder of " + std::to_string(c.folder.size()) + " characters: " + c.folder.substr(0, 20));
    ZPWKW_Init_t settings = {c.folder.c_str(), 3, 2022};
    EXPECT_EQ(ZPWKW_init(&settings), c.result);
    EXPECT_EQ(std::string(g_szFolder), c.stored);
    EXPECT_EQ(g_nMode, 3);
    EXPECT_EQ(g_nDefaultYear, 2022);
  }
}

TEST(ZPWKW_init, RefusalsChangeNothing) {
  SettingsGuard guard;
  ZPWKW_Init_t first = {"kept", 2, 2021};
  ASSERT_EQ(ZPWKW_init(&first), 1);
  std::string tooLong(256, 'g');
  ZPWKW_Init_t refused = {tooLong.c_str(), 4, 2030};
  ZPWKW_Init_t noFolder = {nullptr, 4, 2030};
  EXPECT_EQ(ZPWKW_init(&refused), 0);
  EXPECT_EQ(ZPWKW_init(&noFolder), 0);
  EXPECT_EQ(ZPWKW_init(nullptr), 0);
  EXPECT_STREQ(g_szFolder, "kept");
  EXPECT_EQ(g_nMode, 2);
  EXPECT_EQ(g_nDefaultYear, 2021);
}

TEST(ZPWKW_init, YearZeroReturnsZeroButStoresAndModeZeroIsOne) {
  SettingsGuard guard;
  ZPWKW_Init_t settings = {"f", 0, 0};
  EXPECT_EQ(ZPWKW_init(&settings), 0);
  EXPECT_STREQ(g_szFolder, "f");
  EXPECT_EQ(g_nMode, 1);
  EXPECT_EQ(g_nDefaultYear, 0);
}

TEST(ExportKwXML, NewExporterIsEmpty) {
  CExportKwXML exporter;
  EXPECT_FALSE(exporter.m_bInitialized);
  EXPECT_EQ(exporter.m_pKwList, nullptr);
  EXPECT_EQ(exporter.m_pResponseRoot, nullptr);
  EXPECT_EQ(exporter.m_nTxMode, 0);
  EXPECT_EQ(exporter.m_nYear, 0);
  EXPECT_FALSE(exporter.m_bUseFamilyCallBack);
  EXPECT_FALSE(exporter.m_bUseClientCallBack);
}

TEST(ExportKwXML, SettingOneCallbackKindDropsTheOther) {
  CExportKwXML exporter;
  int context = 0;
  exporter.SetNextClientCallBack(&context, NoClient);
  exporter.SetNextFamilyCallBack(&context, NoFamily);
  EXPECT_EQ(exporter.m_pfnNextFamily, &NoFamily);
  EXPECT_TRUE(exporter.m_bUseFamilyCallBack);
  EXPECT_EQ(exporter.m_pfnNextClient, nullptr);
  EXPECT_FALSE(exporter.m_bUseClientCallBack);
  EXPECT_EQ(exporter.m_pCallBackData, &context);

  exporter.SetNextClientCallBack(nullptr, NoClient);
  EXPECT_EQ(exporter.m_pfnNextFamily, nullptr);
  EXPECT_FALSE(exporter.m_bUseFamilyCallBack);
  EXPECT_TRUE(exporter.m_bUseClientCallBack);
  EXPECT_EQ(exporter.m_pCallBackData, nullptr);

  // A null callback clears the other kind but leaves its own flag as it was.
  exporter.SetNextClientCallBack(nullptr, nullptr);
  EXPECT_TRUE(exporter.m_bUseClientCallBack);
  exporter.SetNextFamilyCallBack(nullptr, nullptr);
  EXPECT_FALSE(exporter.m_bUseClientCallBack);
  EXPECT_FALSE(exporter.m_bUseFamilyCallBack);
}

TEST_F(InDictionaryFolder, InitReusesTheDictionaryUntilTheTxModeChanges) {
  CExportKwXML exporter;
  int error = 0;
  ASSERT_TRUE(exporter.Init(1, 2023, &error));
  EXPECT_TRUE(exporter.m_bInitialized);
  EXPECT_EQ(exporter.m_nTxMode, 1);
  EXPECT_EQ(exporter.m_nYear, 2023);
  // With the file gone, only a reused dictionary lets the second Init succeed.
  ASSERT_EQ(unlink("ZP1W1_23.ZPE"), 0);
  error = 12345;
  EXPECT_TRUE(exporter.Init(1, 2023, &error));
  EXPECT_EQ(error, 12345);

  // A request with PRODUCT ZAVIDA2 sets tx mode 2, so the same Init reloads.
  FM_XMLNode request;
  ASSERT_TRUE(request.Load("<R><PRODUCT>ZAVIDA2</PRODUCT></R>", nullptr, &error));
  FM_XMLNode response("ZEPRA_EXPORT_RESPONSE", nullptr, nullptr);
  EXPECT_FALSE(exporter.Export(&response, &request, &error));  // no template
  EXPECT_EQ(exporter.m_nTxMode, 2);
  error = 0;
  EXPECT_FALSE(exporter.Init(1, 2023, &error));
  EXPECT_EQ(error, 41);
  EXPECT_FALSE(exporter.m_bInitialized);
  EXPECT_NE(exporter.m_pKwList, nullptr);  // the failed dictionary stays until the next Init
}

TEST_F(InDictionaryFolder, FailedInitLeavesTheExporterUninitialised) {
  CExportKwXML exporter;
  int error = 0;
  EXPECT_FALSE(exporter.Init(1, 2019, &error));  // no dictionary for 2019
  EXPECT_EQ(error, 41);
  EXPECT_FALSE(exporter.m_bInitialized);
  EXPECT_NE(exporter.m_pKwList, nullptr);
  // A later good Init replaces it.
  EXPECT_TRUE(exporter.Init(1, 2023, &error));
  EXPECT_TRUE(exporter.m_bInitialized);
}

// Loading the library does nothing; unloading it closes the host's client
// database.
TEST(LibraryUnload, ClosesTheClientDatabase) {
  TempDir db;
  int error = 0;
  ASSERT_TRUE(CZpDb::OpenDatabase(db.Path().c_str(), &error)) << error;
  std::string lib = std::string(ZPWKW_BINARY_DIR) + "/lib/libzpwkw.so";
  void *handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  EXPECT_NE(g_pCZpDb, nullptr);
  ASSERT_EQ(dlclose(handle), 0);
  EXPECT_EQ(g_pCZpDb, nullptr);
  CZpDb::CloseDatabase();
}
