// The response header: TIMESTART, VERSION, the default year, PRODUCT and the
// caller's USER_HDR elements.
#include "ExportFixture.h"
#include "ZPFlat.h"

using exptest::Compact;
using exptest::ExportFixture;
using exptest::Serialized;
using exptest::Tree;

namespace {

// Runs ExportHeader on small request trees and compares the serialised response with the full
// expected text. Header gives each call a new response root, so no elements carry over between
// calls. Version asks the library for its version, which keeps the expected text valid when that
// number changes. The tests also check what the call leaves behind in m_exporter and in the global
// default year.
class ResponseHeader : public ExportFixture {
 protected:
  std::string Header(FM_XMLNode *request, bool *result) {
    FM_XMLNode response("ZEPRA_EXPORT_RESPONSE", nullptr, nullptr);
    // The error code is dropped here; the tests look at the result flag and the text, which comes
    // back even when the call fails.
    int error = 0;
    *result = m_exporter.ExportHeader(&response, request, &error);
    return Serialized(&response);
  }
  std::string Version() {
    char text[52] = "";
    GetZPVersion(0, 0, text, false);
    return std::string("<VERSION>") + text + "</VERSION>";
  }
};

}  // namespace

TEST_F(ResponseHeader, YearTakesTheExportersWhenTheDefaultIsZero) {
  std::unique_ptr<FM_XMLNode> request = Tree(R"(<R><YEAR>1999</YEAR><PRODUCT>ZAVIDA2</PRODUCT>
      <USER_HDR tag="BATCH">nightly</USER_HDR><USER_HDR>plain</USER_HDR><USER_HDR tag="">empty tag</USER_HDR>
      <USER_HDR tag="NOTE"/></R>)");
  bool result = false;
  // A non-empty tag becomes the element name, so BATCH replaces USER_HDR; an absent or empty tag
  // keeps USER_HDR. The request's 1999 does not reach the response.
  EXPECT_EQ(Header(request.get(), &result),
            Compact("<ZEPRA_EXPORT_RESPONSE><TIMESTART>T</TIMESTART>" + Version() +
                    R"(<YEAR>2023</YEAR><PRODUCT>ZAVIDA2</PRODUCT><BATCH>nightly</BATCH>
                    <USER_HDR>plain</USER_HDR><USER_HDR>empty tag</USER_HDR><NOTE/></ZEPRA_EXPORT_RESPONSE>)"));
  EXPECT_TRUE(result);
  EXPECT_EQ(m_exporter.m_nTxMode, 2);
  EXPECT_EQ(g_nDefaultYear, 2023);  // kept for later requests without YEAR
}

TEST_F(ResponseHeader, YearIsTheLibraryDefaultWhenSet) {
  g_nDefaultYear = 2021;
  std::unique_ptr<FM_XMLNode> request = Tree("<R/>");
  bool result = false;
  std::string out = Header(request.get(), &result);
  EXPECT_TRUE(result);
  EXPECT_NE(out.find("<YEAR>2021</YEAR>"), std::string::npos) << out;
}

TEST_F(ResponseHeader, NoRequestWritesTheFirstFourAndFails) {
  // Starting from 3 shows that the failing call itself sets the mode to 1.
  m_exporter.m_nTxMode = 3;
  bool result = true;
  EXPECT_EQ(Header(nullptr, &result), "<ZEPRA_EXPORT_RESPONSE><TIMESTART>T</TIMESTART>" + Version() +
                                          "<YEAR>2023</YEAR><PRODUCT/></ZEPRA_EXPORT_RESPONSE>");
  EXPECT_FALSE(result);
  EXPECT_EQ(m_exporter.m_nTxMode, 1);
}

TEST_F(ResponseHeader, RefusesWithoutResponseOrInitialisation) {
  CExportKwXML fresh;
  std::unique_ptr<FM_XMLNode> request = Tree("<R/>");
  FM_XMLNode response("ZEPRA_EXPORT_RESPONSE", nullptr, nullptr);
  int error = 0;
  EXPECT_FALSE(fresh.ExportHeader(&response, request.get(), &error));
  EXPECT_FALSE(m_exporter.ExportHeader(nullptr, request.get(), &error));
  // Both refusals must leave the response without children.
  EXPECT_EQ(Serialized(&response), "<ZEPRA_EXPORT_RESPONSE/>");
}
