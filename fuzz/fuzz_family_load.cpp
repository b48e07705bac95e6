// Fuzz target: loading a family file from arbitrary bytes. A load either
// fails with "name:line: problem" and no data, or gives a family whose
// every member, page and text keeps the rules the store promises. The load
// (the quick parse where it takes the file) gives exactly what expat alone
// gives: the same family, or the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/FamilyDataCompare.h"
#include "host/FamilyFileParser.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

void CheckText(const std::string &text) { Check(text.find('\0') == std::string::npos); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  dodazez::FamilyData family;
  std::string error;
  dodazez::CFamilyFileParser::Expect expect;
  bool loaded = dodazez::CFamilyFileParser::LoadText("fuzz.xml", reinterpret_cast<const char *>(data),
                                                     size, expect, &family, &error);
  dodazez::FamilyData byExpat;
  std::string expatError;
  bool expatLoaded = dodazez::CFamilyFileParser::LoadTextWithExpat(
      "fuzz.xml", reinterpret_cast<const char *>(data), size, expect, &byExpat, &expatError);
  Check(loaded == expatLoaded && error == expatError);
  if (loaded) Check(dodazez::SameContent(family, byExpat));
  if (!loaded) {
    Check(error.compare(0, 9, "fuzz.xml:") == 0);
    Check(family.members.empty());
    return 0;
  }
  Check(error.empty());
  int heads = 0;
  for (const dodazez::MemberData &m : family.members) {
    Check(m.nType >= 1 && m.nType <= 4);
    heads += m.nType == 1;
    for (const dodazez::KwPair &k : m.perm.kws) CheckText(k.sValue);
    for (const dodazez::ReturnData &r : m.returns) {
      Check(r.nVersion <= 26 || r.nVersion == 40 || r.nVersion == 50);
      for (const dodazez::PageData &p : r.pages) {
        Check(!p.sCode.empty() && p.sForm.size() <= 3);
        for (const dodazez::FieldData &f : p.fields) CheckText(f.sValue);
      }
      for (const dodazez::QValue &v : r.values) Check(v.q.keywordId != 0);
    }
  }
  Check(heads <= 1);
  return 0;
}
