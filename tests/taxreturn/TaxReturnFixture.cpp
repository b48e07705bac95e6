// The fixture of the tax return tests.
#include "TaxReturnFixture.h"

#include "FM_XMLNode.h"
#include "FamFile.h"
#include "FamMem.h"
#include "PQPageRdr.h"
#include "ZpDb.h"

namespace trtest {

// The tests quote these values and counts, so a change here alters expected results in several of
// them. For example, field 200 of the second T1P1 page (234.06) plus field 100 of S2 (0000000001)
// gives the 235.06 expected of a computed field. The two T4 pages have three rows each, six in
// all, and some rows lack field 22 to give empty values. NOFORM has no form attribute, so the form
// list must skip it.
const char kFamilyFile[] = R"(<?xml version="1.0" encoding="utf-8"?>
<family id="501" year="2023" txmode="1">
  <client id="501" type="1">
    <ret v="0" recs="30">
      <page code="T1P1" form="T1A">
        <f n="100" t="1">first</f>
        <f n="150" t="11">0000052000</f>
        <f n="200" t="1">1000.50</f>
      </page>
      <page code="T1P1" form="T1A">
        <f n="100" t="1">second</f>
        <f n="200" t="1">234.06</f>
      </page>
      <page code="S2" form="S2B">
        <f n="100" t="20">0000000001</f>
        <f n="110" t="11">0001</f>
        <f n="120" t="11">9  -42</f>
        <f n="130" t="1">Fish &amp; Chips</f>
      </page>
      <page code="T1P3" form="T1A">
        <f n="300" t="11">0000000000</f>
        <f n="0" t="1">field zero</f>
      </page>
      <page code="NOFORM">
        <f n="1" t="1">no form code</f>
      </page>
      <page code="T4" form="T4">
        <table name="TA">
          <row><f n="14" t="1">52000.00</f><f n="22" t="11">0000009120</f><f n="16" t="1">a1</f></row>
          <row><f n="14" t="1">1000.00</f><f n="16" t="1">a2</f></row>
          <row><f n="14" t="1">7.25</f><f n="22" t="1">5</f><f n="16" t="1">a3</f></row>
        </table>
      </page>
      <page code="T4" form="T4">
        <table name="TA">
          <row><f n="14" t="1">88.00</f><f n="22" t="1">1</f><f n="16" t="1">b1</f></row>
          <row><f n="14" t="1">99.00</f><f n="16" t="1">b2</f></row>
          <row><f n="14" t="1">11.00</f><f n="16" t="1">b3</f></row>
        </table>
      </page>
      <page code="ABCDEFGHIJKLMNO" form="LNG">
        <f n="1" t="1">fifteen</f>
        <f n="2" t="1">LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL</f>
      </page>
      <v q="345">613-555-0101</v>
      <sd n="12">twelve</sd>
      <sd n="0">zero</sd>
    </ret>
    <ret v="40" recs="30">
      <page code="T1P1" form="T1A"><f n="100" t="1">head federal</f></page>
    </ret>
    <ret v="2" recs="30">
      <page code="T1P1" form="T1A"><f n="100" t="1">head plan B</f></page>
    </ret>
  </client>
  <client id="502" type="2">
    <ret v="0">
      <page code="T1P1" form="T1A"><f n="100" t="1">spouse production</f></page>
    </ret>
    <ret v="40">
      <page code="T1P1" form="T1A"><f n="100" t="1">spouse federal</f></page>
    </ret>
    <ret v="50" recs="30">
      <page code="T1P1" form="T1A"><f n="100" t="1">spouse quebec</f></page>
    </ret>
    <ret v="3"/>
  </client>
</family>
)";

std::unique_ptr<FM_XMLNode> Parse(const std::string &text) {
  std::unique_ptr<FM_XMLNode> node(new FM_XMLNode());
  int error = 0;
  if (!node->Load(text.c_str(), nullptr, &error)) {
    // ADD_FAILURE records the failure without leaving the function, so callers still have to
    // handle the null result.
    ADD_FAILURE() << "request text does not load (" << error << "): " << text;
    return nullptr;
  }
  return node;
}

// Each step needs the one before: the family file must be in the folder before the database is
// opened there, and the database must be open before the family is loaded. An ASSERT ends the
// set-up at the first failure.
void TaxReturnTest::SetUp() {
  ASSERT_TRUE(zpwkw_test::WriteFile(m_dir.File("F501_2023.xml"), kFamilyFile));
  int error = 0;
  ASSERT_TRUE(CZpDb::OpenDatabase(m_dir.Path().c_str(), &error)) << error;
  m_family.reset(new CFamFile(kFamily, kYear, 1, false));
  ASSERT_TRUE(m_family->InitializeFromFile(false)) << m_family->GetLoadError();
}

// Undoes the set-up in reverse order, with the reader and the family going before the database
// they were opened on. GoogleTest also calls this after a failed SetUp, when m_family may still be
// null; reset accepts that.
void TaxReturnTest::TearDown() {
  if (m_pReader != nullptr) DODAzez_ReleasePQPageRdrHandle(m_pReader);
  m_pReader = nullptr;
  m_family.reset();
  CZpDb::CloseDatabase();
}

// The member comes from m_family, so the pointer must not be used after TearDown has reset it.
CFamMem *TaxReturnTest::Client(long clientId) { return m_family->GetMemberById(clientId); }

// One handle serves the whole test. A second call restarts it on another client or version, so a
// pointer returned earlier is the same reader and now stands on the new return.
void *TaxReturnTest::StartReader(long clientId, int version) {
  if (m_pReader == nullptr) m_pReader = DODAzez_GetPQPageRdrHandle();
  int error = 0;
  // After a failed start the handle stays in m_pReader, where the next call can reuse it and
  // TearDown releases it.
  if (!DODAzez_PQPageRdr_StartClientEx(m_pReader, kFamily, clientId, version, kYear, &error))
    return nullptr;
  return m_pReader;
}

}  // namespace trtest
