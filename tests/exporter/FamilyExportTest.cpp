// One family: the FAMILY element and its members in the fixed order.
#include "ExportFixture.h"
#include "FamFile.h"

using exptest::Compact;
using exptest::ExportFixture;
using exptest::Serialized;

namespace {

// The template asks for no content, so the expected CLIENT elements carry only their file, id and
// type attributes.
const char kTemplate[] = "<CLIENTTEMPLATE/>";

// Tests call AddFamily, then OpenDb, then Export, because the family is loaded from the opened
// database folder.
class FamilyExport : public ExportFixture {
 protected:
  // Exports family no into a fresh FAMILIES element; the serialised FAMILIES.
  std::string Export(long no, bool *result) {
    std::unique_ptr<FM_XMLNode> tmpl = exptest::Tree(kTemplate);
    FM_XMLNode families("FAMILIES", nullptr, nullptr);
    // The year must match the one in the file's name; 2023 is AddFamily's default.
    CFamFile family(no, 2023, 1, false);
    EXPECT_TRUE(family.InitializeFromFile(false)) << family.GetLoadError();
    int error = 0;
    *result = m_exporter.ExportFamily(&families, &family, tmpl.get(), &error);
    return Serialized(&families);
  }
};

// The type codes come out as 1 HH, 2 SPS, 3 DEP_HH and 4 DEP_SPS.
std::string Client(long id, int type) {
  return "<client id=\"" + std::to_string(id) + "\" type=\"" + std::to_string(type) + "\"/>";
}

}  // namespace

TEST_F(FamilyExport, HouseholdHeadAlone) {
  AddFamily(7, "", Client(70, 1));
  OpenDb();
  bool result = false;
  EXPECT_EQ(Export(7, &result),
            "<FAMILIES><FAMILY id=\"7\"><CLIENT file=\"F7_2023.xml\" id=\"70\" type=\"HH\"/></FAMILY></FAMILIES>");
  EXPECT_TRUE(result);
}

// The file lists 85, 83, 82, 84, 81 and the export gives 81 to 85: head, spouse, the head's
// dependants, then the spouse's.
TEST_F(FamilyExport, MembersInTheOrderHeadSpouseDependantsOfEach) {
  // File order scrambled: the export order does not follow it.
  AddFamily(8, "",
            Client(85, 4) + Client(83, 3) + Client(82, 2) + Client(84, 3) + Client(81, 1));
  OpenDb();
  bool result = false;
  std::string out = Export(8, &result);
  EXPECT_TRUE(result);
  EXPECT_EQ(out, Compact(R"(<FAMILIES><FAMILY id="8">
      <CLIENT file="F8_2023.xml" id="81" type="HH"/>
      <CLIENT file="F8_2023.xml" id="82" type="SPS"/>
      <CLIENT file="F8_2023.xml" id="83" type="DEP_HH"/>
      <CLIENT file="F8_2023.xml" id="84" type="DEP_HH"/>
      <CLIENT file="F8_2023.xml" id="85" type="DEP_SPS"/>
    </FAMILY></FAMILIES>)"));
}

// The family names spouse 999, but no client has that number. No SPS element is written, yet
// client 93, a dependant of the spouse, is still exported.
TEST_F(FamilyExport, SpouseNamedButMissingIsSkipped) {
  AddFamily(9, "spouse=\"999\"", Client(91, 1) + Client(92, 3) + Client(93, 4));
  OpenDb();
  bool result = false;
  EXPECT_EQ(Export(9, &result), Compact(R"(<FAMILIES><FAMILY id="9">
      <CLIENT file="F9_2023.xml" id="91" type="HH"/>
      <CLIENT file="F9_2023.xml" id="92" type="DEP_HH"/>
      <CLIENT file="F9_2023.xml" id="93" type="DEP_SPS"/>
    </FAMILY></FAMILIES>)"));
  EXPECT_TRUE(result);
}

// A spouse and a dependant without a head give not even an empty FAMILY element.
TEST_F(FamilyExport, NoHouseholdHeadWritesNothing) {
  AddFamily(10, "", Client(101, 2) + Client(102, 4));
  OpenDb();
  // Starts as true so that the false expected below must come from the export.
  bool result = true;
  EXPECT_EQ(Export(10, &result), "<FAMILIES/>");
  EXPECT_FALSE(result);
}

// Either null fails the call, and the refused family leaves no trace in FAMILIES. The template is
// null in both calls too, but the next test shows that a null template alone does not fail a
// family.
TEST_F(FamilyExport, NullArgumentsFail) {
  AddFamily(7, "", Client(70, 1));
  OpenDb();
  CFamFile family(7, 2023, 1, false);
  ASSERT_TRUE(family.InitializeFromFile(false));
  FM_XMLNode families("FAMILIES", nullptr, nullptr);
  int error = 0;
  EXPECT_FALSE(m_exporter.ExportFamily(nullptr, &family, nullptr, &error));
  EXPECT_FALSE(m_exporter.ExportFamily(&families, nullptr, nullptr, &error));
  EXPECT_EQ(Serialized(&families), "<FAMILIES/>");
}

// A true result therefore speaks for the FAMILY element only; a caller cannot take it as proof
// that the clients were written.
TEST_F(FamilyExport, FailingClientsLeaveTheFamilyStanding) {
  // An uninitialised exporter writes no CLIENT elements, yet the family succeeds.
  AddFamily(7, "", Client(70, 1) + Client(71, 2));
  OpenDb();
  // Used in place of m_exporter, which SetUp has already initialised.
  CExportKwXML fresh;
  CFamFile family(7, 2023, 1, false);
  ASSERT_TRUE(family.InitializeFromFile(false));
  FM_XMLNode families("FAMILIES", nullptr, nullptr);
  int error = 0;
  EXPECT_TRUE(fresh.ExportFamily(&families, &family, nullptr, &error));
  EXPECT_EQ(Serialized(&families), "<FAMILIES><FAMILY id=\"7\"/></FAMILIES>");
}

// A caller of its own may hand over a family it has not loaded: ExportFamily
// loads it.
TEST_F(FamilyExport, LoadsAFamilyItsCallerHasNotLoaded) {
  AddFamily(7, "", Client(70, 1) + Client(71, 2));
  OpenDb();
  std::unique_ptr<FM_XMLNode> tmpl = exptest::Tree(kTemplate);
  FM_XMLNode families("FAMILIES", nullptr, nullptr);
  // InitializeFromFile is left out here, unlike in the Export helper, so the members in the result
  // can only come from a load inside ExportFamily.
  CFamFile family(7, 2023, 1, false);
  int error = 0;
  EXPECT_TRUE(m_exporter.ExportFamily(&families, &family, tmpl.get(), &error));
  EXPECT_EQ(Serialized(&families), Compact(R"(<FAMILIES><FAMILY id="7">
      <CLIENT file="F7_2023.xml" id="70" type="HH"/><CLIENT file="F7_2023.xml" id="71" type="SPS"/>
      </FAMILY></FAMILIES>)"));
}
