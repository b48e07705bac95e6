// Our stand-in for the electronic-filing document library: only what zpwkw
// uses. Builds a small T1 electronic-filing document from a client's
// production return (format in docs/page-reader.md, "T1 electronic-filing
// document"). Client text is Windows-1252 and is written as UTF-8.
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "ZPFlat.h"
#include "ZpDb.h"
#include "host/Code1252.h"
#include "host/FamilyData.h"
#include "host/FamilyFileParser.h"
#include "host/FamilyRegistry.h"

namespace {

using dodazez::FamilyData;

// Text of Windows-1252 bytes as escaped UTF-8; controls XML 1.0 cannot hold
// become spaces.
void AppendEscaped(std::string *out, const std::string &text) {
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    switch (c) {
      case '&': *out += "&amp;"; continue;
      case '<': *out += "&lt;"; continue;
      case '>': *out += "&gt;"; continue;
      case '"': *out += "&quot;"; continue;
      default: break;
    }
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') {
      out->push_back(' ');
      continue;
    }
    dodazez::Append1252AsUtf8(out, &c, 1);
  }
}

std::shared_ptr<const FamilyData> FindFamily(long fileNo, int year) {
  std::shared_ptr<const FamilyData> family = dodazez::CFamilyRegistry::FindByNumber(fileNo, year);
  if (family != nullptr) return family;
  char path[4096];
  if (g_pCZpDb == nullptr || !g_pCZpDb->GetFamilyPath(fileNo, year, path, sizeof path)) return nullptr;
  dodazez::CFamilyFileParser::Expect expect;
  expect.nFileNo = fileNo;
  expect.nYear = year;
  FamilyData loaded;
  std::string problem;
  if (!dodazez::CFamilyFileParser::Load(path, expect, &loaded, &problem, nullptr)) return nullptr;
  return dodazez::CFamilyRegistry::Adopt(std::move(loaded));
}

void AppendFields(std::string *doc, const std::vector<dodazez::FieldData> &fields, const char *indent) {
  for (const dodazez::FieldData &f : fields) {
    *doc += indent;
    *doc += "<FIELD n=\"" + std::to_string(f.nNumber) + "\" type=\"" + std::to_string(f.nType) + "\">";
    AppendEscaped(doc, f.sValue);
    *doc += "</FIELD>\n";
  }
}

std::string PermValue(const dodazez::MemberData &m, int id) {
  for (const dodazez::KwPair &p : m.perm.kws)
    if (p.nId == id) return p.sValue;
  return std::string();
}

}  // namespace

// Returns 0 and the document's length in *size when one was built; ENOENT
// (no such client or no production return) or ERANGE (the area is too
// small) with *size 0 otherwise. Nothing is written beyond *size bytes.
int ManualBuildXml(int32_t clientFileNo, long clientId, int taxYear, bool, int, int, int, char *text,
                   unsigned int *size) {
  if (size == nullptr) return EINVAL;
  unsigned int room = *size;
  *size = 0;
  if (text == nullptr || room == 0) return EINVAL;
  text[0] = '\0';

  std::shared_ptr<const FamilyData> family = FindFamily(clientFileNo, taxYear);
  const dodazez::MemberData *member = family != nullptr ? family->FindMember(clientId) : nullptr;
  long fileNo = 0;
  if (member == nullptr && g_pCZpDb != nullptr && g_pCZpDb->GetFileId(clientId, &fileNo, nullptr) &&
      fileNo != clientFileNo) {
    family = FindFamily(fileNo, taxYear);
    member = family != nullptr ? family->FindMember(clientId) : nullptr;
  }
  const dodazez::ReturnData *ret = member != nullptr ? member->FindReturn(0) : nullptr;
  if (ret == nullptr) return ENOENT;

  std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  doc += "<T1EFILE year=\"" + std::to_string(taxYear) + "\" client=\"" + std::to_string(clientId) +
         "\" family=\"" + std::to_string(family->nFileNo) + "\">\n";
  doc += "  <IDENTIFICATION>\n    <CLIENT_NUMBER>" + std::to_string(clientId) + "</CLIENT_NUMBER>\n";
  doc += "    <LAST_NAME>";
  AppendEscaped(&doc, PermValue(*member, 102));
  doc += "</LAST_NAME>\n    <FIRST_NAME>";
  AppendEscaped(&doc, PermValue(*member, 103));
  doc += "</FIRST_NAME>\n  </IDENTIFICATION>\n  <RETURN>\n";
  for (const dodazez::PageData &page : ret->pages) {
    doc += "    <PAGE code=\"";
    AppendEscaped(&doc, page.sCode);
    doc += "\" form=\"";
    AppendEscaped(&doc, page.sForm);
    doc += "\">\n";
    AppendFields(&doc, page.fields, "      ");
    for (const dodazez::TableData &table : page.tables) {
      doc += "      <TABLE name=\"";
      AppendEscaped(&doc, table.sName);
      doc += "\">\n";
      for (const dodazez::RowData &row : table.rows) {
        doc += "        <ROW>\n";
        AppendFields(&doc, row.fields, "          ");
        doc += "        </ROW>\n";
      }
      doc += "      </TABLE>\n";
    }
    doc += "    </PAGE>\n";
  }
  doc += "  </RETURN>\n</T1EFILE>\n";
  if (doc.size() >= room) return ERANGE;
  memcpy(text, doc.c_str(), doc.size() + 1);
  *size = static_cast<unsigned int>(doc.size());
  return 0;
}
