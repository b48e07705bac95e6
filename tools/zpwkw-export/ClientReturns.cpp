// Clients without the return a section reads (ClientReturns.h). The
// sections are those the walk goes through for a client, in its order
// (KEYWORDS, then each TAXRETURN, STATUSES last); which version each reads
// is the library's rule (the plan, or ZPWKW_TaxReturnVersion).
#include "ClientReturns.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ExportEvents.h"
#include "FM_XMLNode.h"
#include "FamFile.h"
#include "FamMem.h"
#include "PQPageRdr.h"
#include "RequestPositions.h"
#include "zpwkw.h"

namespace {

// Clients named in full in one warning; the others are counted.
const size_t kShown = 5;
// Clients of one section that the watch looks at, at most: each may cost a
// family file read again.
const int kMaxProbes = 2 * static_cast<int>(kShown);

// "the later section A is not written", "the later sections A, B are not
// written"; "" for none.
std::string LaterSections(const std::vector<std::string> &names) {
  if (names.empty()) return "";
  std::string list;
  for (const std::string &n : names) list += (list.empty() ? "" : ", ") + n;
  return names.size() == 1 ? "the later section " + list + " is not written"
                           : "the later sections " + list + " are not written";
}

// What the client lacks, after "has" or "have".
std::string Lacks(int version) {
  if (version == 0) return "no return";
  if (version == 40) return "no federal snapshot";
  if (version == 50) return "no Quebec snapshot";
  if (version >= 1 && version <= 26) return std::string("no plan ") + static_cast<char>('A' + version - 1) + " return";
  return "no return in version " + std::to_string(version);
}

}  // namespace

// StartPageReader is the exporter's own start of a page reader on a
// client's return, the one its sections use; it is reached as a derived
// class reaches it.
struct CClientReturns::Probe : CExportKwXML {
  void *pReader = DODAzez_GetPQPageRdrHandle();  // null when memory ran out (counted)
  ~Probe() override {
    if (pReader != nullptr) DODAzez_ReleasePQPageRdrHandle(pReader);
  }
  bool Starts(CFamMemAllData *client, int version) {
    int error = 0;
    return StartPageReader(pReader, client, version, &error);
  }
};

bool CClientReturns::HasReturn(CFamMemAllData *client, int version) {
  if (m_pProbe == nullptr) m_pProbe = std::make_shared<Probe>();
  return m_pProbe->pReader == nullptr || m_pProbe->Starts(client, version);
}

void CClientReturns::SetTemplate(const FM_XMLNode *clientTemplate,
                                 const std::map<const FM_XMLNode *, size_t> &offsets,
                                 const CRequestPositions &positions) {
  m_sections.clear();
  m_groups.clear();
  if (clientTemplate == nullptr) return;
  auto add = [&](const FM_XMLNode *node, const std::string &name, const std::string &later, bool keywords) {
    auto found = offsets.find(node);
    Section s = {node, name, later, keywords, found != offsets.end() ? found->second : 0, 0, 0, 0, 0, 0};
    positions.LineAndColumn(s.nOffset, &s.nLine, &s.nColumn);
    m_sections.push_back(s);
  };
  FM_XMLPOS pos = nullptr;
  std::vector<const FM_XMLNode *> taxReturns;
  for (const FM_XMLNode *t = clientTemplate->GetFirst("TAXRETURN", nullptr, &pos); t != nullptr;
       t = clientTemplate->GetNext("TAXRETURN", nullptr, &pos))
    taxReturns.push_back(t);
  pos = nullptr;
  const bool statuses = clientTemplate->GetFirst("STATUSES", nullptr, &pos) != nullptr;

  // The keyword list and the tagged list read the return; the full export
  // reads the permanent record, and another type nothing.
  pos = nullptr;
  const FM_XMLNode *keywords = clientTemplate->GetFirst("KEYWORDS", nullptr, &pos);
  int mode = ZPWKW_KeywordsMode(ZPWKW_CheckRequestValue(keywords, &g_KeywordsTypeValues));
  if (keywords != nullptr && (mode == ZPWKW_KEYWORDS_LIST || mode == ZPWKW_KEYWORDS_TAGGED)) {
    std::vector<std::string> later;
    if (!taxReturns.empty()) later.push_back("TAXRETURN");
    if (statuses) later.push_back("STATUSES");
    add(keywords, "KEYWORDS", LaterSections(later), true);
  }
  for (size_t i = 0; i < taxReturns.size(); ++i) {
    const char *source = taxReturns[i]->GetAttrib("source");
    std::string name = source != nullptr ? "TAXRETURN source=\"" + std::string(source) + "\"" : "TAXRETURN";
    size_t after = taxReturns.size() - i - 1;
    std::string later;
    if (after == 1) later = "the 1 later TAXRETURN section is not written";
    if (after > 1) later = "the " + std::to_string(after) + " later TAXRETURN sections are not written";
    add(taxReturns[i], name, later, false);
  }
}

bool CClientReturns::ExportFails(CFamMemAllData *client, int plan, long family, std::string *why) {
  const long id = client->GetClientId();
  for (size_t i = 0; i < m_sections.size(); ++i) {
    const Section &s = m_sections[i];
    // The keyword list reads the plan's return (production without a plan).
    int version = s.bKeywords ? plan : ZPWKW_TaxReturnVersion(const_cast<FM_XMLNode *>(s.pNode), client, plan);
    if (HasReturn(client, version)) continue;
    Note(i, version, id, family);
    if (why != nullptr) *why = "it has " + Lacks(version) + ": " + s.name + " fails";
    // A failed TAXRETURN ends the later TAXRETURN sections; the client goes on.
    return s.bKeywords;
  }
  return false;
}

void CClientReturns::Watch(int year, int txMode) {
  m_bWatching = true;
  m_nYear = year;
  m_nTxMode = txMode;
}

void CClientReturns::StopWatching() {
  m_bWatching = false;
  m_pFamily.reset();
  m_pProbe.reset();
}

void CClientReturns::TakeEvent(const ZPWKW_Event_t *event) {
  if (!m_bWatching || event == nullptr || event->nKind != ZPWKW_EV_SECTION_FAILED) return;
  // The page reader's code for a missing return, or none when the walk's
  // error already held it; any other is another failure.
  if (event->nCode != 0 && event->nCode != ENOENT) return;
  // The section by the name the walk gives it: the first of that name is the
  // one that fails (a later one of the same name reads the same version).
  size_t section = 0;
  while (section < m_sections.size() && m_sections[section].name != event->pszName) ++section;
  if (section == m_sections.size()) return;
  Section &s = m_sections[section];
  // Only the clients a warning names are looked at: the family as the walk
  // loaded it (the same data while the walk holds it, else read again), kept
  // for its next clients. The others are counted.
  if (s.nNamed >= static_cast<long>(kShown) || s.nProbes >= kMaxProbes) {
    ++s.nOthers;
    return;
  }
  ++s.nProbes;
  if (m_pFamily == nullptr || m_pFamily->GetFileId() != event->nFamily) {
    m_pFamily.reset();
    std::shared_ptr<CFamFile> family = std::make_shared<CFamFile>(event->nFamily, m_nYear, m_nTxMode, false);
    if (family->InitializeFromFile(false)) m_pFamily = family;
  }
  CFamMem *client = m_pFamily != nullptr ? m_pFamily->GetMemberById(event->nClient) : nullptr;
  if (client == nullptr) {
    ++s.nOthers;
    return;
  }
  // The families of the database have no plan: the keyword list read the
  // production return. A client that has it failed for another reason.
  int version = s.bKeywords ? 0 : ZPWKW_TaxReturnVersion(const_cast<FM_XMLNode *>(s.pNode), client, 0);
  if (HasReturn(client, version)) return;
  Note(section, version, event->nClient, event->nFamily);
  ++s.nNamed;
}

void CClientReturns::Note(size_t section, int version, long client, long family) {
  Group *group = nullptr;
  for (Group &g : m_groups)
    if (g.nSection == section && g.nVersion == version) group = &g;
  if (group == nullptr) {
    m_groups.push_back(Group{section, version, {}, {}});
    group = &m_groups.back();
  }
  if (!group->seen.insert({client, family}).second) return;
  if (group->first.size() < kShown) group->first.push_back({client, family});
}

std::vector<ReturnWarning_t> CClientReturns::Warnings() const {
  std::vector<ReturnWarning_t> out;
  for (const Group &g : m_groups) {
    const Section &s = m_sections[g.nSection];
    std::string text;
    if (g.seen.size() == 1) {
      text = "client " + std::to_string(g.first[0].first) + " (family " + std::to_string(g.first[0].second) +
             ") has " + Lacks(g.nVersion);
    } else {
      std::string list;
      for (const auto &c : g.first)
        list += (list.empty() ? "" : ", ") + std::to_string(c.first) + " of family " + std::to_string(c.second);
      if (g.seen.size() > g.first.size()) list += " and " + std::to_string(g.seen.size() - g.first.size()) + " more";
      text = std::to_string(g.seen.size()) + " clients (" + list + ") have " + Lacks(g.nVersion);
    }
    text += ": " + s.name + (s.later.empty() ? " fails and gives nothing" : " fails and " + s.later);
    out.push_back(ReturnWarning_t{s.nOffset, s.nLine, s.nColumn, text});
  }
  // The clients of the walk that were counted, not looked at: the section
  // failed for them, for want of the return it reads or (the keyword list)
  // of a permanent record.
  for (size_t i = 0; i < m_sections.size(); ++i) {
    const Section &s = m_sections[i];
    if (s.nOthers == 0) continue;
    std::string others = std::to_string(s.nOthers) + (s.nOthers == 1 ? " client" : " clients") +
                         (s.bKeywords ? " without a return or a permanent record" : " without the return it reads");
    ReturnWarning_t *last = nullptr;
    for (ReturnWarning_t &w : out)
      if (w.nOffset == s.nOffset) last = &w;
    if (last != nullptr)
      last->text += "; it also failed for " + std::to_string(s.nOthers) + " more" + others.substr(others.find(' '));
    else
      out.push_back(ReturnWarning_t{s.nOffset, s.nLine, s.nColumn,
                                    s.name + " failed for " + others +
                                        (s.later.empty() ? "" : ": " + s.later)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ReturnWarning_t &a, const ReturnWarning_t &b) { return a.nOffset < b.nOffset; });
  return out;
}
