// Export events: what the walk, the family and client export and the
// sections report, in the order of the walk, and that a handler changes
// nothing of the response.
#include <cerrno>
#include <string>
#include <vector>

#include "ExportEvents.h"
#include "ExportFixture.h"
#include "keywords/EventReport.h"

using exptest::ExportFixture;

namespace {

std::string Client(long id, int type) {
  return "<client id=\"" + std::to_string(id) + "\" type=\"" + std::to_string(type) + "\"/>";
}

// One line per event: kind, family, client, code, count, name, text.
void Record(void *context, const ZPWKW_Event_t *e) {
  static const char *const kKinds[] = {"?",           "family",   "not-loaded", "no-head",
                                       "client",      "no-client", "section",   "empty",
                                       "list-ended",  "file",     "clash",      "file-failed"};
  std::string line = e->nKind >= 1 && e->nKind <= 11 ? kKinds[e->nKind] : "?";
  line += " " + std::to_string(e->nFamily) + "/" + std::to_string(e->nClient);
  if (e->nCode != 0) line += " code=" + std::to_string(e->nCode);
  if (e->nCount != 0) line += " count=" + std::to_string(e->nCount);
  if (*e->pszName != '\0') line += " [" + std::string(e->pszName) + "]";
  if (*e->pszText != '\0') line += " " + std::string(e->pszText);
  static_cast<std::vector<std::string> *>(context)->push_back(line);
}

// Families 1 (head 11, spouse 12), 2 (head 21), 3 (no household head), 5
// (damaged); no file for family 4.
class ExportEvents : public ExportFixture {
 protected:
  void SetUp() override {
    ExportFixture::SetUp();
    AddFamily(1, "", Client(11, 1) + Client(12, 2));
    AddFamily(2, "", Client(21, 1));
    AddFamily(3, "", Client(31, 2));
    AddFamily(5, "", "<client id=\"51\" type=\"1\">");
    OpenDb();
  }
  void TearDown() override {
    ZPWKW_SetEventHandler(nullptr, nullptr);
    ExportFixture::TearDown();
  }
  std::vector<std::string> m_events;
};

const char kRequest[] = R"(<R><YEAR>2023</YEAR>
  <CLIENTTEMPLATE><KEYWORDS type="kwtag"><KW id="TELEFONE"/></KEYWORDS><STATUSES/></CLIENTTEMPLATE>
  <FAMILIES><FAMILY id="1"/><FAMILY id="4"/><FAMILY id="5"/><FAMILY id="3"/><FAMILY id="2"/></FAMILIES>
  <CLIENTS><CLIENT id="21"/><CLIENT id="99"/><CLIENT id="11"/></CLIENTS></R>)";

TEST_F(ExportEvents, TheWalkReportsWhatItWroteAndWhatItLeftOut) {
  bool plain = false;
  const std::string without = Walk(kRequest, &plain);
  ZPWKW_SetEventHandler(Record, &m_events);
  bool result = false;
  EXPECT_EQ(Walk(kRequest, &result), without);  // a handler changes nothing
  EXPECT_EQ(result, plain);
  const std::vector<std::string> expected = {
      "client 1/11",
      "section 1/11 [KEYWORDS] STATUSES not written",
      "client 1/12",
      "section 1/12 [KEYWORDS] STATUSES not written",
      "family 1/0 count=2",
      "not-loaded 4/0 code=" + std::to_string(ENOENT),
      "not-loaded 5/0 code=" + std::to_string(EINVAL),
      "no-head 3/0",
      "list-ended 3/0 [FAMILIES] family 3 has no household head",
      "client 2/21",
      "section 2/21 [KEYWORDS] STATUSES not written",
      "list-ended 2/21 [CLIENTS] the export of client 21 failed",
  };
  ASSERT_GE(m_events.size(), 7u);
  // A family file that does not load comes with the store's own
  // "file:line: problem".
  for (size_t i : {5, 6}) {
    EXPECT_NE(m_events[i].find("F" + std::to_string(i - 1) + "_2023.xml:"), std::string::npos) << m_events[i];
    m_events[i] = m_events[i].substr(0, m_events[i].find(" ", m_events[i].find("code=")));
  }
  EXPECT_EQ(m_events, expected);
}

// Captured events are held, the innermost capture taking them, and handed
// on later as they were emitted.
TEST_F(ExportEvents, CapturedEventsAreHandedOnInOrder) {
  ZPWKW_SetEventHandler(Record, &m_events);
  std::vector<zpwkw_events::StoredEvent_t> held;
  {
    zpwkw_events::CEventCapture outer;
    zpwkw_events::EmitEvent(ZPWKW_EV_FAMILY_WRITTEN, 1, 0, 0, 2, nullptr, nullptr);
    std::vector<zpwkw_events::StoredEvent_t> inside;
    {
      zpwkw_events::CEventCapture inner;
      std::string text = "held by the capture";
      zpwkw_events::EmitEvent(ZPWKW_EV_LIST_ENDED, 2, 0, 0, 0, "FAMILIES", text.c_str());
      text.assign(text.size(), 'x');  // the capture owns its copy
      inside = inner.Events();
    }
    EXPECT_EQ(inside.size(), 1u);
    EXPECT_EQ(outer.Events().size(), 1u);  // the inner capture took its event
    held = outer.Events();
    held.insert(held.end(), inside.begin(), inside.end());
  }
  EXPECT_TRUE(m_events.empty());
  for (const zpwkw_events::StoredEvent_t &stored : held) zpwkw_events::EmitStoredEvent(stored);
  EXPECT_EQ(m_events, (std::vector<std::string>{"family 1/0 count=2",
                                                "list-ended 2/0 [FAMILIES] held by the capture"}));
}

}  // namespace
