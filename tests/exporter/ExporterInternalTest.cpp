// The request text helpers: client numbers with plan letters, product codes,
// the per-family path rule with its 256-byte limit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "RequestRules.h"
#include "exporter/ExporterInternal.h"

using namespace zpwkw_exporter;

TEST(ParseClientIdAndPlan, ClientNumberAndPlanLetter) {
  struct Case {
    const char *text;
    long client;
    int plan;
    bool clean;  // just a client number and an optional plan letter
  } cases[] = {
      {"417", 417, 0, true},      {"417 B", 417, 2, true},   {"417b", 417, 2, true},    {"417   z", 417, 26, true},
      {"417 C", 417, 3, true},    {"417 Y", 417, 25, true},  {" 417 B", 417, 0, false}, {"417\tB", 417, 0, false},
      {"417 1", 417, 0, false},   {"", 0, 0, false},         {"B", 0, 2, false},        {"-5 A", -5, 0, false},
      {"417 [", 417, 0, false},   {"417 `", 417, 0, false},  {"417 BC", 417, 2, false}, {"417 ", 417, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    long client = -1;
    int plan = -1;
    EXPECT_EQ(ZPWKW_ParseClientIdAndPlan(c.text, &client, &plan), c.clean);
    EXPECT_EQ(client, c.client);
    EXPECT_EQ(plan, c.plan);
  }
}

// The whole code must match: "ZAVIDA" and "ZAVIDA2 " with its trailing space both fall back to 1,
// as null does.
TEST(TxModeForProduct, ProductCodesWithoutRegardToCase) {
  struct Case {
    const char *product;
    int txMode;
  } cases[] = {{"ZAVIDA2", 2}, {"zavida2", 2}, {"ZuVeDe3", 3}, {"RADUZE5013", 4}, {"", 1},
               {"ZPT1", 1},    {"ZAVIDA", 1},  {"ZAVIDA2 ", 1}, {nullptr, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.product != nullptr ? c.product : "(null)");
    EXPECT_EQ(ZPWKW_TxModeForProduct(c.product), c.txMode);
  }
}

// Backslashes become slashes, and one slash is added only where the folder does not already end in
// one. An empty folder gets none, which keeps the path relative.
TEST(MakeFamilyFilePath, SeparatorRule) {
  struct Case {
    const char *folder;
    const char *path;
  } cases[] = {{"out", "out/12_34.XML"},   {"out/", "out/12_34.XML"}, {"out\\", "out/12_34.XML"},
               {"", "12_34.XML"},          {"a\\b", "a/b/12_34.XML"}, {"/", "/12_34.XML"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.folder);
    char path[256];
    ASSERT_TRUE(MakeFamilyFilePath(path, sizeof path, c.folder, "12_34"));
    EXPECT_STREQ(path, c.path);
  }
}

TEST(MakeFamilyFilePath, RefusesWhatDoesNotFitAndNeverCuts) {
  // "<folder>/N.XML": 255 characters fit the 256-byte buffer, 256 do not.
  std::string name = "1_2";                        // 3 + ".XML" = 7 characters
  // 247 characters of folder, 1 slash and 7 of file name make 255, which leaves one byte for the
  // closing zero.
  std::string fits(255 - 1 - 7, 'f');              // folder + "/" + name.XML = 255
  std::string tooLong(fits + "g");
  char path[256];
  memset(path, 'X', sizeof path);
  ASSERT_TRUE(MakeFamilyFilePath(path, sizeof path, fits.c_str(), name.c_str()));
  EXPECT_EQ(strlen(path), 255u);
  // Filled again so that the empty string expected below can only come from the refused call.
  memset(path, 'X', sizeof path);
  EXPECT_FALSE(MakeFamilyFilePath(path, sizeof path, tooLong.c_str(), name.c_str()));
  EXPECT_EQ(path[0], '\0');
}
