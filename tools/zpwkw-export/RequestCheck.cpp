// The request check. The XML tree the export reads and the positions expat
// gives are walked side by side; every rule comes from the library
// (RequestRules.h, the specifier conversion), so what is reported is what the
// export does.
#include "RequestCheck.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <thread>

#include "FM_XMLNode.h"
#include "FamFile.h"
#include "FamMem.h"
#include "Messages.h"
#include "RequestFile.h"
#include "RequestPositions.h"
#include "RequestYear.h"
#include "ExportReport.h"
#include "ZPFlat.h"
#include "ZpDb.h"
#include "zpwkw.h"

namespace {

// Attributes that belong to XML itself or to a schema, never to the export.
bool IsXmlAttribute(const char *name) {
  // The compared lengths take in the colon, so "xml:lang" is skipped here while a name such as
  // "xmlnsfoo" is not and goes on to the check against the rules.
  return strcmp(name, "xmlns") == 0 || strncmp(name, "xmlns:", 6) == 0 ||
         strncmp(name, "xsi:", 4) == 0 || strncmp(name, "xml:", 4) == 0;
}

// Changes only the letters a to z and leaves other bytes as they are, so the result does not
// depend on the locale. Null gives the empty string.
std::string Upper(const char *text) {
  std::string s = text != nullptr ? text : "";
  for (char &c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Edits that turn a into b: a letter inserted, removed, changed, or two
// neighbours swapped ("tga" is one edit from "tag").
size_t EditDistance(const std::string &a, const std::string &b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// The known name closest to name, letter case ignored, when it is close
// enough to be a slip: two edits for names of six characters or more, one
// for three to five, a different case only for shorter ones. "" otherwise.
std::string Nearest(const char *name, const std::vector<std::string> &known) {
  std::string upper = Upper(name);
  size_t allowed = upper.size() >= 6 ? 2 : upper.size() >= 3 ? 1 : 0;
  std::string best;
  // One more than allowed, so the strict comparison below both applies the limit and keeps the
  // first of several equally close names. A two-letter name starts at 1 and accepts distance 0
  // alone.
  size_t bestDistance = allowed + 1;
  for (const std::string &k : known) {
    size_t d = EditDistance(upper, Upper(k.c_str()));
    if (d < bestDistance) {
      best = k;
      bestDistance = d;
    }
  }
  return best;
}

std::string Quoted(const char *text) {
  std::string s = text != nullptr ? text : "";
  // A text of 60 characters is shown whole; one of 61 becomes its first 57 and three dots, which
  // is 60 again.
  if (s.size() > 60) s = s.substr(0, 57) + "...";
  return "\"" + s + "\"";
}

// A conversion message without its line end and trailing blanks, an
// unknown keyword named once.
std::string Trimmed(char *message) {
  SayKeywordOnce(message);
  std::string s = message;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The element name the response writer puts out for name: the host's own
// rule, found by writing a one-element document.
std::string *g_pCollected = nullptr;
// Output callback for Serialize. It uses no context of its own, so the target string is passed
// through g_pCollected, which must be set while Serialize runs. It returns the full length to
// report that all bytes were taken.
int Collect(int /*handle*/, const void *bytes, unsigned int length) {
  g_pCollected->append(static_cast<const char *>(bytes), length);
  return static_cast<int>(length);
}

std::string WrittenName(const char *name) {
  // Kept for the life of the process, since the same tags tend to recur and each new one costs a
  // serialization.
  static std::map<std::string, std::string> s_cache;
  auto found = s_cache.find(name);
  if (found != s_cache.end()) return found->second;
  std::string document;
  g_pCollected = &document;
  FM_XMLNode element(name, nullptr, nullptr);
  bool written = element.Serialize(0, Collect, true, 0) != 0;
  g_pCollected = nullptr;
  // If nothing can be written, the name itself is the result. Callers compare the result with the
  // name, so they then give no warning.
  std::string result = name;
  // The last '<' is taken as the start of the element's own tag, which passes over anything
  // written before it. A document ending in <KW/> gives "KW": the name stops at the slash, a blank
  // or '>'.
  size_t open = document.rfind('<');
  if (written && open != std::string::npos) {
    size_t end = document.find_first_of("/> \t\r\n", open + 1);
    result = document.substr(open + 1, end == std::string::npos ? std::string::npos : end - open - 1);
  }
  s_cache[name] = result;
  return result;
}

// The name of a kind, and the names of the children and attributes it reads.
const char *KindName(int kind) {
  const RequestElement_t *e = ZPWKW_GetRequestElement(kind);
  return e != nullptr && e->pszName != nullptr ? e->pszName : "the request root";
}

// The child list ends at the first negative number, so kind 0 can be a child. kind must have a
// rule entry, because the pointer is used without a test; the same holds for the two attribute
// functions below.
std::vector<std::string> ChildNames(int kind) {
  std::vector<std::string> names;
  for (const int *c = ZPWKW_GetRequestElement(kind)->pnChildren; *c >= 0; ++c)
    names.push_back(KindName(*c));
  return names;
}

std::vector<std::string> AttributeNames(int kind) {
  std::vector<std::string> names;
  for (const char *const *a = ZPWKW_GetRequestElement(kind)->ppszAttributes; *a != nullptr; ++a)
    names.push_back(*a);
  return names;
}

// Compares with letter case. An attribute that differs only in case therefore counts as unread,
// and Nearest then offers the right spelling at distance 0.
bool ReadsAttribute(int kind, const char *name) {
  for (const char *const *a = ZPWKW_GetRequestElement(kind)->ppszAttributes; *a != nullptr; ++a)
    if (strcmp(*a, name) == 0) return true;
  return false;
}

// The element, other than one inside parentKind, that is read under this
// name elsewhere, as "NAME is read inside PARENT": a misplaced element.
std::string ReadElsewhere(int parentKind, const char *name) {
  for (int parent = 0; parent < ZPWKW_REQ_KIND_COUNT; ++parent) {
    if (parent == parentKind) continue;
    // The search can return a kind whose own name differs from name, hence the exact comparison
    // that follows. The first parent in kind order that matches is the one named.
    int kind = ZPWKW_FindRequestChild(parent, name);
    if (kind >= 0 && strcmp(KindName(kind), name) == 0)
      return std::string(name) + " is read only inside " + KindName(parent);
  }
  return "";
}

std::string ValueList(const RequestValueList_t &list) {
  std::string s;
  for (const char *const *v = list.apszValues; *v != nullptr; ++v) s += (s.empty() ? "" : ", ") + Quoted(*v);
  return s;
}

// One reference found while an expression is compiled. position is an index into the expression
// text, not into the request file; CheckExpression converts it.
struct Reference {
  char kind;
  std::string text;
  int position;
};

// Called by ZPWKW_CompileExpression for each reference. context is the caller's vector, and text
// is copied into a string so that it stays valid after the callback returns.
void OnReference(void *context, char kind, const char *text, int position) {
  static_cast<std::vector<Reference> *>(context)->push_back({kind, text, position});
}

// While the check reads family files, threads lent to the store parse them
// ahead of it, in its order, as they do for the walk (none with one job).
struct PrefetchScope {
  bool bStarted = false;
  std::vector<std::thread> helpers;
  static int Helpers() {
    const int jobs = ZPWKW_GetJobsInUse();
    return jobs > 1 ? jobs - 1 : 0;
  }
  void Families(const std::vector<long> &order, int year, int txMode) {
    int error = 0;
    if (Helpers() > 0 && !order.empty())
      bStarted = ZPFlat_PrefetchFamilies(order.data(), static_cast<long>(order.size()), year, txMode,
                                         4 * Helpers(), &error) != 0;
    Lend();
  }
  void InOrder(int year, bool markedOnly, int txMode) {
    int error = 0;
    if (Helpers() > 0) bStarted = ZPFlat_PrefetchInOrder(year, markedOnly, txMode, 4 * Helpers(), &error) != 0;
    Lend();
  }
  void Lend() {
    if (!bStarted) return;
    try {
      for (int i = 0; i < Helpers(); ++i) helpers.emplace_back([] { (void)ZPFlat_PrefetchWork(1); });
    } catch (...) {
      // fewer helpers still do
    }
  }
  ~PrefetchScope() {
    if (bStarted) ZPFlat_StopPrefetch();
    for (std::thread &t : helpers) t.join();
  }
};


}  // namespace

bool CRequestCheck::Run(const std::string &bytes, const FM_XMLNode *request, std::string *problem) {
  m_warnings.clear();
  m_bNamesUnchecked = false;
  m_pending.clear();
  m_offsets.clear();
  m_returns = CClientReturns();
  CRequestPositions positions;
  if (!positions.Load(bytes, problem)) return false;
  m_pPositions = &positions;
  FM_XMLPOS pos = nullptr;
  const FM_XMLNode *product = request->GetFirst("PRODUCT", nullptr, &pos);
  m_nTxMode = ZPWKW_TxModeForProduct(product != nullptr ? product->GetData() : nullptr);
  CheckTree(request, positions.Root());
  if (g_pCZpDb != nullptr) ScanDatabase(request, positions);

  std::stable_sort(m_pending.begin(), m_pending.end(),
                   [](const Pending &a, const Pending &b) { return a.offset < b.offset; });
  for (const Pending &p : m_pending) {
    RequestWarning_t w;
    positions.LineAndColumn(p.offset, &w.nLine, &w.nColumn);
    w.text = p.text;
    m_warnings.push_back(w);
  }
  m_pPositions = nullptr;
  return true;
}

std::string CRequestCheck::Format(const std::string &file, const RequestWarning_t &warning) {
  return file + ":" + std::to_string(warning.nLine) + ":" + std::to_string(warning.nColumn) +
         ": warning: " + warning.text;
}

// Only stores the offset; Run turns it into line and column after sorting.
void CRequestCheck::Warn(size_t offset, const std::string &text) { m_pending.push_back({offset, text}); }

// Finds the best known place for a warning: the attribute's name, else the element's start, else
// here, the place the caller was given for the enclosing element. A missing attribute is thus
// reported at its element.
size_t CRequestCheck::At(const PosElement_t *pos, size_t here, const char *attribute) const {
  if (pos == nullptr) return here;
  if (attribute != nullptr) {
    const PosAttribute_t *a = pos->Attribute(attribute);
    if (a != nullptr) return a->nNameOffset;
  }
  return pos->nOffset;
}

void CRequestCheck::CheckTree(const FM_XMLNode *request, const PosElement_t *pos) {
  // Depth first, in document order, with a stack of its own: groups nest to
  // any depth, and so may a request.
  std::vector<Visit> stack{{request, pos, ZPWKW_REQ_ROOT, 0, ZPWKW_KEYWORDS_NONE}};
  while (!stack.empty()) {
    Visit visit = stack.back();
    stack.pop_back();
    CheckElement(visit, &stack);
  }
}

void CRequestCheck::CheckElement(const Visit &visit, std::vector<Visit> *stack) {
  const FM_XMLNode *node = visit.node;
  const PosElement_t *pos = visit.pos;
  const int kind = visit.nKind;
  const size_t here = At(pos, visit.nHere, nullptr);
  m_nKeywordsMode = visit.nKeywordsMode;
  const RequestElement_t *rule = ZPWKW_GetRequestElement(kind);
  // Where the database scan names a section or an entry.
  if (kind == ZPWKW_REQ_KEYWORDS || kind == ZPWKW_REQ_TAXRETURN) m_offsets[node] = here;
  if (kind == ZPWKW_REQ_CLIENTS) m_offsets[node] = here;
  if (kind == ZPWKW_REQ_CLIENT || kind == ZPWKW_REQ_FAMILY) m_offsets[node] = At(pos, here, "id");
  const char *name = KindName(kind);

  // Attributes the export does not read.
  FM_XMLPOS cursor = nullptr;
  const char *attribute = nullptr;
  const char *value = nullptr;
  for (bool more = node->GetAttribFirst(&cursor, &attribute, &value); more;
       more = node->GetAttribNext(&cursor, &attribute, &value)) {
    if (attribute == nullptr || IsXmlAttribute(attribute) || ReadsAttribute(kind, attribute)) continue;
    if ((rule->nFlags & ZPWKW_REQF_COPIES_ATTRIBUTES) != 0) continue;
    std::string text = "attribute " + std::string(attribute) + " of " + name + " is not read by the export";
    std::string near = Nearest(attribute, AttributeNames(kind));
    if (!near.empty()) text += "; did you mean " + near + "?";
    Warn(At(pos, here, attribute), text);
  }
  // Text the export does not read.
  const char *data = node->GetData();
  if ((rule->nFlags & ZPWKW_REQF_TEXT) == 0 && data != nullptr && data[0] != '\0' && kind != ZPWKW_REQ_ROOT)
    Warn(here, std::string("the text inside ") + name + " is not read by the export");

  CheckOwnRules(node, pos, kind, here);
  CheckChildren(node, pos, kind, here, stack);
}

void CRequestCheck::CheckChildren(const FM_XMLNode *node, const PosElement_t *pos, int kind, size_t here,
                                  std::vector<Visit> *stack) {
  const char *name = KindName(kind);
  std::map<int, int> seen;
  std::vector<std::pair<const FM_XMLNode *, const PosElement_t *>> taxReturns;
  std::vector<Visit> children;  // to check, in document order
  bool hasTemplate = false;
  size_t index = 0;
  FM_XMLPOS cursor = nullptr;
  for (const FM_XMLNode *child = node->GetFirst(nullptr, nullptr, &cursor); child != nullptr;
       child = node->GetNext(nullptr, nullptr, &cursor), ++index) {
    const char *tag = child->GetXmlTag() != nullptr ? child->GetXmlTag() : "";
    // The positions of the same child, when expat saw the same element.
    const PosElement_t *childPos = nullptr;
    if (pos != nullptr && index < pos->children.size() && pos->children[index]->name == tag)
      childPos = pos->children[index];
    size_t at = At(childPos, here, nullptr);

    int childKind = ZPWKW_FindRequestChild(kind, tag);
    if (childKind < 0) {
      std::string text = "element " + std::string(tag) + " inside " + name + " is not read by the export";
      std::string elsewhere = ReadElsewhere(kind, tag);
      std::string near = Nearest(tag, ChildNames(kind));
      if (!near.empty() && near != tag)
        text += "; did you mean " + near + "?";
      else if (!elsewhere.empty())
        text += " (" + elsewhere + ")";
      Warn(at, text);
      continue;
    }
    if (kind == ZPWKW_REQ_KEYWORDS && m_nKeywordsMode == ZPWKW_KEYWORDS_FULL) {
      Warn(at, "KW is not read in the full keyword export (KEYWORDS type absent or exportimport): "
               "give type=\"\" for a keyword list or type=\"kwtag\" for a tagged list");
      continue;
    }
    if ((ZPWKW_GetRequestElement(childKind)->nFlags & ZPWKW_REQF_FIRST_ONLY) != 0 &&
        seen[childKind]++ > 0) {
      Warn(at, "a second " + std::string(tag) + " inside " + name + " is not read: only the first counts");
      continue;
    }
    if (childKind == ZPWKW_REQ_CLIENTTEMPLATE) hasTemplate = true;
    if (childKind == ZPWKW_REQ_TAXRETURN) taxReturns.push_back({child, childPos});
    children.push_back({child, childPos, childKind, at, m_nKeywordsMode});
  }
  stack->insert(stack->end(), children.rbegin(), children.rend());
  if (kind == ZPWKW_REQ_ROOT && !hasTemplate)
    Warn(here, "the request has no CLIENTTEMPLATE: the export fails");

  // A snapshot without a fall-back fails for a client without it, and a
  // failing TAXRETURN ends the client's later TAXRETURN sections.
  for (size_t i = 0; i + 1 < taxReturns.size(); ++i) {
    int source = ZPWKW_CheckRequestValue(taxReturns[i].first, &g_SourceValues);
    if (source != ZPWKW_SOURCE_SNAPFED && source != ZPWKW_SOURCE_SNAPQUE) continue;
    Warn(At(taxReturns[i].second, here, "source"),
         "TAXRETURN source=" + Quoted(taxReturns[i].first->GetAttrib("source")) +
             " comes before another TAXRETURN: for a client without that snapshot it fails and "
             "the client's later TAXRETURN sections are not written (snapfedorprod and snapqueorprod "
             "fall back to production)");
  }
}

void CRequestCheck::CheckValue(const FM_XMLNode *node, const PosElement_t *pos, size_t here,
                               const char *element, const RequestValueList_t &list) {
  if (ZPWKW_CheckRequestValue(node, &list) != -1) return;
  const char *value = node->GetAttrib(list.pszAttribute);
  std::vector<std::string> values;
  for (const char *const *v = list.apszValues + 1; *v != nullptr; ++v) values.push_back(*v);
  std::string near = value[0] != '\0' ? Nearest(value, values) : "";
  Warn(At(pos, here, list.pszAttribute),
       std::string(element) + " " + list.pszAttribute + "=" + Quoted(value) + " is not one of " + ValueList(list) +
           ": " + list.pszOther + (near.empty() ? "" : "; did you mean " + Quoted(near.c_str()) + "?"));
}

// An absent attribute is fine and gives no warning. For text that is not a number, the library
// still leaves a value in its output, and that value is what the message shows. meaning is
// appended directly after it, so it must bring its own punctuation.
void CRequestCheck::CheckNumber(const FM_XMLNode *node, const PosElement_t *pos, size_t here,
                                const char *element, const char *attribute, const char *meaning) {
  const char *text = node->GetAttrib(attribute);
  if (text == nullptr) return;
  int value = 0;
  if (ZPWKW_ReadRequestNumber(text, &value)) return;
  Warn(At(pos, here, attribute), std::string(element) + " " + attribute + "=" + Quoted(text) +
                                     " is not a number: read as " + std::to_string(value) + meaning);
}

// Checks the length first, then the characters. A maxLength of 0 means no limit. An absent or
// empty tag is accepted without a warning.
void CRequestCheck::CheckTag(const FM_XMLNode *node, const PosElement_t *pos, size_t here,
                             const char *element, size_t maxLength, const char *defaultName) {
  const char *tag = node->GetAttrib("tag");
  if (tag == nullptr || tag[0] == '\0') return;
  size_t at = At(pos, here, "tag");
  if (maxLength > 0 && strlen(tag) > maxLength) {
    Warn(at, std::string(element) + " tag of " + std::to_string(strlen(tag)) +
                 " characters is longer than the " + std::to_string(maxLength) +
                 " the export accepts: the element is named " + defaultName);
    // A tag that is too long is not used at all, so whether it is an XML name no longer matters.
    return;
  }
  std::string written = WrittenName(tag);
  if (written != tag)
    Warn(at, std::string(element) + " tag=" + Quoted(tag) +
                 " is not an XML name: the response names the element " + written);
}

void CRequestCheck::CheckSpecifier(const char *specifier, size_t at, const std::string &what,
                                   const char *consequence) {
  if (m_pKwList == nullptr) m_bNamesUnchecked = true;
  QualifiedKeyword_t record;
  memset(&record, 0, sizeof record);
  int unused = 0;
  char message[256];
  if (ConvertExternalKeywordSpecifierStringToInternal(m_nTxMode, m_pKwList, specifier, &record,
                                                      &unused, message))
    return;
  Warn(at, what + ": " + Trimmed(message) + ": " + consequence);
}

void CRequestCheck::CheckExpression(const FM_XMLNode *node, const PosElement_t *pos, size_t here) {
  const char *expression = node->GetAttrib("id");
  if (expression == nullptr) return;  // said by CheckId
  const PosAttribute_t *attribute = pos != nullptr ? pos->Attribute("id") : nullptr;
  auto at = [&](int index) {
    return attribute != nullptr ? m_pPositions->ValueOffset(*attribute, static_cast<size_t>(index))
                                : At(pos, here, "id");
  };
  std::vector<Reference> references;
  int position = 0;
  int code = ZPWKW_CompileExpression(m_nTxMode, expression, &position, OnReference, &references);
  if (code != 0)
    Warn(at(position), "PAGEFIELD id: expression error " + std::to_string(code) + " at character " +
                           std::to_string(position + 1) + ": " + ZPWKW_ExpressionErrorText(code) +
                           "; the value is empty");
  for (const Reference &r : references) {
    if (r.kind == 'w') {
      CheckSpecifier(r.text.c_str(), at(r.position), "KW(" + r.text + ")",
                     "the reference gives the empty text");
    } else if (r.kind == 'v') {
      int datum = 0;
      if (!ZPWKW_ReadRequestNumber(r.text.c_str(), &datum))
        Warn(at(r.position), "SD(" + r.text + "): the datum is not a number: system datum " +
                                 std::to_string(datum) + " is read");
    } else if (r.text.find(':') == std::string::npos) {
      Warn(at(r.position), r.text + " names no page (a field is PAGE:FIELD, such as T1P1:100): it "
                                    "gives the empty text");
    }
  }
}

void CRequestCheck::CheckOwnRules(const FM_XMLNode *node, const PosElement_t *pos, int kind,
                                  size_t here) {
  // The rules of the vocabulary table: a value from a list, the id, the
  // number attributes, the tag.
  const RequestElement_t &rule = *ZPWKW_GetRequestElement(kind);
  const char *element = KindName(kind);
  if (rule.pValues != nullptr) CheckValue(node, pos, here, element, *rule.pValues);
  CheckId(node, pos, here, rule);
  for (const char *const *a = rule.ppszNumbers; *a != nullptr; ++a) CheckNumber(node, pos, here, element, *a, "");
  CheckTagRule(node, pos, here, rule);

  // What a column cannot say: the year, lists that go unread or select
  // nothing, the keyword section's mode, nosep and lang.
  switch (kind) {
    case ZPWKW_REQ_ROOT:
    case ZPWKW_REQ_YEAR: {
      // YEAR says what it gives; without one, the root says what that means.
      FM_XMLPOS first = nullptr;
      if (kind == ZPWKW_REQ_ROOT && node->GetFirst("YEAR", nullptr, &first) != nullptr) break;
      const char *text = kind == ZPWKW_REQ_YEAR ? node->GetData() : "";
      const std::string warning = CRequestYear(text, m_scope.nOptionYear).Warning();
      if (!warning.empty()) Warn(here, warning);
      break;
    }
    case ZPWKW_REQ_FAMILIES:
    case ZPWKW_REQ_CLIENTS: {
      // Families from the database (one file per family, or --families,
      // which says it replaces the FAMILY list): the walk reads neither list.
      FM_XMLPOS first = nullptr;
      const char *entry = kind == ZPWKW_REQ_FAMILIES ? "FAMILY" : "CLIENT";
      const bool unread = m_scope.bPerFamily || (kind == ZPWKW_REQ_CLIENTS && !m_scope.families.empty());
      if (unread && node->GetFirst(entry, nullptr, &first) != nullptr) {
        const std::string which = m_scope.families == "marked" ? "every marked family of the database (--families marked)"
                                                               : "every family of the database (--families all)";
        Warn(here, std::string("the ") + entry + " entries are not read: " +
                       (m_scope.bPerFamily ? "the per-family export writes " : "with --families the export writes ") +
                       which + (kind == ZPWKW_REQ_CLIENTS ? " and no CLIENTS part" : ""));
        break;
      }
      int type = ZPWKW_CheckListType(node);
      if (type != ZPWKW_LIST_OTHER && ZPWKW_ListTypeSource(type) == ZPWKW_LIST_SELECTS_NOTHING)
        Warn(At(pos, here, "type"), std::string(element) + " type=" + Quoted(node->GetAttrib("type")) +
                                        " selects nothing: the " + element + " element stays empty");
      break;
    }
    case ZPWKW_REQ_KEYWORDS:
      m_nKeywordsMode = ZPWKW_KeywordsMode(ZPWKW_CheckRequestValue(node, &g_KeywordsTypeValues));
      break;
    case ZPWKW_REQ_KW: {
      if (m_nKeywordsMode == ZPWKW_KEYWORDS_LIST) {
        for (const char *attribute : {"tag", "nosep"})
          if (node->GetAttrib(attribute) != nullptr)
            Warn(At(pos, here, attribute), std::string("KW ") + attribute +
                                               " is read only in a tagged list (KEYWORDS type "
                                               "\"kwtag\" or \"kwattrib\"), not in a keyword list");
        break;
      }
      const char *nosep = node->GetAttrib("nosep");
      if (nosep != nullptr && !ZPWKW_NoSepRemoves(nosep) && strchr("NnFf", nosep[0]) == nullptr)
        Warn(At(pos, here, "nosep"), "KW nosep=" + Quoted(nosep) +
                                         " is neither yes nor no: the separators are kept (only a "
                                         "value starting with T, t, Y or y removes them)");
      break;
    }
    case ZPWKW_REQ_FORMLIST: {
      const char *lang = node->GetAttrib("lang");
      if (lang != nullptr && lang[0] != '\0' && ZPWKW_FormListLanguage(lang) == 0)
        Warn(At(pos, here, "lang"), "FORMLIST lang=" + Quoted(lang) +
                                        " asks for no descriptions: only E or F (upper case, at "
                                        "most 4 characters) do");
      break;
    }
    default:
      break;
  }
}

void CRequestCheck::CheckId(const FM_XMLNode *node, const PosElement_t *pos, size_t here,
                            const RequestElement_t &rule) {
  const char *element = KindName(rule.nKind);
  const char *id = node->GetAttrib("id");
  const size_t at = At(pos, here, "id");
  if (id == nullptr && rule.pszNoId != nullptr) {
    Warn(here, std::string(element) + " without id " + rule.pszNoId);
    return;
  }
  switch (rule.nId) {
    case ZPWKW_ID_NUMBER: {
      if (rule.pszNoNumber == nullptr) {
        CheckNumber(node, pos, here, element, "id", "");
        break;
      }
      int number = 0;
      if (!ZPWKW_ReadRequestNumber(id, &number))
        Warn(at, std::string(element) + " id=" + Quoted(id) + " is not a " + rule.pszNoNumber + " number: read as " +
                     rule.pszNoNumber + " " + std::to_string(number));
      break;
    }
    case ZPWKW_ID_FIELD: {
      int field = 0;
      const bool number = ZPWKW_ReadRequestNumber(id, &field);
      if (field <= 0)
        Warn(at, std::string(element) + (id == nullptr ? " without id" : " id=" + Quoted(id)) +
                     " names no field (only numbers above 0 do): it is never read");
      else if (!number)
        CheckNumber(node, pos, here, element, "id", "");
      break;
    }
    case ZPWKW_ID_CLIENT: {
      long client = 0;
      int plan = 0;
      if (ZPWKW_ParseClientIdAndPlan(id != nullptr ? id : "", &client, &plan)) break;
      std::string read = "client " + std::to_string(client);
      read += plan != 0 ? " with plan " + std::string(1, static_cast<char>('A' + plan - 1)) : " without a plan";
      Warn(at, std::string(element) + " id=" + Quoted(id) +
                   " is not a client number and an optional plan letter: read as " + read);
      break;
    }
    case ZPWKW_ID_SPECIFIER:
      CheckSpecifier(id, at, std::string(element) + " id=" + Quoted(id), "the keyword gives no value");
      break;
    case ZPWKW_ID_EXPRESSION:
      CheckExpression(node, pos, here);
      break;
    default:  // none, or any text
      break;
  }
}

void CRequestCheck::CheckTagRule(const FM_XMLNode *node, const PosElement_t *pos, size_t here,
                                 const RequestElement_t &rule) {
  const char *element = KindName(rule.nKind);
  switch (rule.nTag) {
    case ZPWKW_TAG_ANY: CheckTag(node, pos, here, element, 0, element); break;
    case ZPWKW_TAG_SECTION: CheckTag(node, pos, here, element, ZPWKW_MAX_SECTION_TAG, element); break;
    case ZPWKW_TAG_KW: {
      // Only a tagged list reads it (a keyword list says so itself).
      if (m_nKeywordsMode == ZPWKW_KEYWORDS_LIST) break;
      const char *tag = node->GetAttrib("tag");
      char name[ZPWKW_MAX_KW_TAG + 2];
      if (tag != nullptr && strlen(tag) > ZPWKW_MAX_KW_TAG) {
        Warn(At(pos, here, "tag"), std::string(element) + " tag of " + std::to_string(strlen(tag)) +
                                       " characters is longer than the " + std::to_string(ZPWKW_MAX_KW_TAG) +
                                       " the export accepts: the element is named " + element);
      } else if (tag != nullptr && tag[0] != '\0' && ZPWKW_TaggedKwName(tag, element, name, sizeof name)) {
        std::string written = WrittenName(name);
        if (written != name)
          Warn(At(pos, here, "tag"), std::string(element) + " tag=" + Quoted(tag) +
                                         " is not an XML name: the response names the element " + written);
      }
      break;
    }
    default: break;
  }
}

size_t CRequestCheck::OffsetOf(const FM_XMLNode *node, size_t otherwise) const {
  auto found = m_offsets.find(node);
  return found != m_offsets.end() ? found->second : otherwise;
}

bool CRequestCheck::ScanFamily(long familyNo, int year, size_t at, bool more) {
  const bool listed = at != kNotListed;
  CFamFile family(familyNo, year, m_nTxMode, false);
  errno = 0;
  if (!family.InitializeFromFile(false)) {
    // The export skips a family without a file and fails at a damaged one;
    // a full check says so where the request names the family.
    const int code = errno;
    if (!m_scope.bScanDatabase) return true;
    const std::string entry = listed ? "FAMILY " + std::to_string(familyNo) + ": " : "";
    if (code == ENOENT) {
      if (listed) Warn(at, entry + "the database has no family file for " + std::to_string(year) + ": the export skips it");
    } else {
      const char *why = family.GetLoadError();
      Warn(listed ? at : 0, entry + (why != nullptr && why[0] != '\0' ? why : DescribeCode(code).c_str()) +
                                ": the family file cannot be read, and the export fails");
    }
    return true;
  }
  if (family.GetHH() == nullptr) {
    if (listed && more && m_scope.bScanDatabase)
      Warn(at, "family " + std::to_string(familyNo) +
                   " has no household head: the family list ends here, and the later FAMILY entries are not "
                   "exported");
    return false;
  }
  if (!m_returns.Reads()) return true;
  CFamMem *head = family.GetHH();
  // The order of the export: head, spouse, the head's and the spouse's
  // dependants.
  (void)m_returns.ExportFails(head, 0, familyNo, nullptr);
  long spouseId = 0;
  if (family.GetFamilySpouseId(&spouseId))
    if (CFamMem *spouse = family.GetMemberById(spouseId))
      (void)m_returns.ExportFails(spouse, 0, familyNo, nullptr);
  int cursor = 0;
  for (CFamMem *m = family.GetHHDepFirst(&cursor); m != nullptr; m = family.GetHHDepNext(&cursor))
    (void)m_returns.ExportFails(m, 0, familyNo, nullptr);
  cursor = 0;
  for (CFamMem *m = family.GetSpsDepFirst(&cursor); m != nullptr; m = family.GetSpsDepNext(&cursor))
    (void)m_returns.ExportFails(m, 0, familyNo, nullptr);
  return true;
}

void CRequestCheck::ScanDatabase(const FM_XMLNode *request, const CRequestPositions &positions) {
  FM_XMLPOS pos = nullptr;
  m_returns.SetTemplate(request->GetFirst("CLIENTTEMPLATE", nullptr, &pos), m_offsets, positions);
  if (!m_scope.bLookUpClients) return;
  const unsigned long failures = ZPFlat_GetAllocFailures();
  // The walk opens the family files for the request's YEAR.
  const int year = CRequestYear(ZPWKW_RequestChildText(request, "YEAR"), m_scope.nOptionYear).FamilyYear();
  const bool reads = m_returns.Reads();

  if (m_scope.families.empty() && !m_scope.bPerFamily) {
    // The request's lists: every family and client they name, as the walk
    // meets them (a family without a household head ends the family list;
    // a client not in the database, or whose export fails, the client list).
    pos = nullptr;
    const FM_XMLNode *families = request->GetFirst("FAMILIES", nullptr, &pos);
    if ((reads || m_scope.bScanDatabase) && families != nullptr &&
        ZPWKW_ListTypeSource(ZPWKW_CheckListType(families)) == ZPWKW_LIST_FROM_REQUEST) {
      std::vector<long> order;
      std::vector<size_t> offsets;  // of each FAMILY entry
      FM_XMLPOS cursor = nullptr;
      for (const FM_XMLNode *entry = families->GetFirst("FAMILY", nullptr, &cursor); entry != nullptr;
           entry = families->GetNext("FAMILY", nullptr, &cursor)) {
        const char *ident = entry->GetIdent();
        order.push_back(atoi(ident != nullptr ? ident : ""));  // as the walk reads it
        offsets.push_back(OffsetOf(entry, 0));
      }
      PrefetchScope prefetch;
      prefetch.Families(order, year, m_nTxMode);
      for (size_t i = 0; i < order.size(); ++i)
        if (!ScanFamily(order[i], year, offsets[i], i + 1 < order.size())) break;
    }
    pos = nullptr;
    const FM_XMLNode *clients = request->GetFirst("CLIENTS", nullptr, &pos);
    if (clients != nullptr && ZPWKW_ListTypeSource(ZPWKW_CheckListType(clients)) == ZPWKW_LIST_FROM_REQUEST) {
      FM_XMLPOS cursor = nullptr;
      for (const FM_XMLNode *entry = clients->GetFirst("CLIENT", nullptr, &cursor); entry != nullptr;
           entry = clients->GetNext("CLIENT", nullptr, &cursor)) {
        const char *ident = entry->GetIdent();
        long client = 0, familyNo = 0;
        int plan = 0, error = 0;
        ZPWKW_ParseClientIdAndPlan(ident != nullptr ? ident : "", &client, &plan);
        const size_t at = OffsetOf(entry, OffsetOf(clients, 0));
        if (!g_pCZpDb->GetFileId(client, &familyNo, &error)) {
          Warn(at, "client " + std::to_string(client) +
                       " is in no family file of the database that parses: the client list ends here, and the "
                       "later CLIENT entries are not exported");
          break;
        }
        if (!reads) continue;
        CFamFile family(familyNo, year, m_nTxMode, false);
        if (!family.InitializeFromFile(false)) continue;
        CFamMem *member = family.GetMemberById(client);
        std::string why;
        if (member == nullptr || !m_returns.ExportFails(member, plan, familyNo, &why)) continue;
        FM_XMLPOS rest = cursor;
        if (clients->GetNext("CLIENT", nullptr, &rest) != nullptr)
          Warn(at, "the export of client " + std::to_string(client) + " fails (" + why +
                       "): the client list ends here, and the later CLIENT entries are not exported");
        break;
      }
    }
  } else if (reads && m_scope.bScanDatabase) {
    // The families of the database, read only when asked for a full check:
    // every one of them is parsed again by the export. A one-file export
    // takes none with a FAMILIES type it does not know, and ends at a family
    // without a household head; the per-family export passes over that one.
    pos = nullptr;
    const FM_XMLNode *families = request->GetFirst("FAMILIES", nullptr, &pos);
    if (m_scope.bPerFamily || ZPWKW_CheckListType(families) != ZPWKW_LIST_OTHER) {
      const bool markedOnly = m_scope.families == "marked";
      PrefetchScope prefetch;
      prefetch.InOrder(year, markedOnly, m_nTxMode);
      long familyNo = 0;
      int error = 0;
      while (g_pCZpDb->NextFamily(&familyNo, year, markedOnly, &error))
        if (!ScanFamily(familyNo, year, kNotListed, false) && !m_scope.bPerFamily) break;
    }
  }
  // An answer given for want of memory is no answer: the check fails.
  if (ZPFlat_GetAllocFailures() != failures) throw std::bad_alloc();
  for (const ReturnWarning_t &w : m_returns.Warnings()) Warn(w.nOffset, w.text);
}

int RunCheckCommand(const std::string &request, const std::string &refs, const std::string &db, int txMode,
                    int year, const std::string &families, bool perFamily, const std::string &report) {
  CExportReport findings;
  findings.SetCheckOnly(true);
  findings.SetOutcome(false, "");
  std::vector<RequestWarning_t> warnings;
  CRequestFile file(request);
  const std::string &name = file.Name();
  findings.SetWarnings(&name, &warnings);
  // The one line of a check that cannot run; the report says it too.
  auto failed = [&](const std::string &line) {
    fprintf(stderr, "zpwkw-export: %s\n", line.c_str());
    findings.SetFailure(line.c_str());
    std::string problem;
    if (!report.empty() && !WriteReportJson(findings, report, report == "-" ? "standard output" : report, &problem))
      fprintf(stderr, "zpwkw-export: %s\n", problem.c_str());
    return 1;
  };
  std::string problem;
  if (!file.Load(&problem)) {
    if (file.Error() == ENOMEM) throw std::bad_alloc();
    return failed(problem);
  }
  const FM_XMLNode &tree = file.Tree();
  CExportKwXML dictionary;
  CKwList *kwList = nullptr;
  // Without a year for the dictionary the names stay unchecked; the check
  // says why the export would fail.
  const CRequestYear years(ZPWKW_RequestChildText(&tree, "YEAR"), year);
  if (!refs.empty() && years.Usable()) {
    if (txMode == 0) txMode = ZPWKW_TxModeForProduct(ZPWKW_RequestChildText(&tree, "PRODUCT"));
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr || chdir(refs.c_str()) != 0)
      return failed(refs + ": " + DescribeCode(errno));
    int error = 0;
    bool loaded = dictionary.Init(txMode, years.DictionaryYear(), &error);
    if (chdir(cwd) != 0) return failed(std::string(cwd) + ": " + DescribeCode(errno));
    if (!loaded) {
      char dictionaryName[32];
      snprintf(dictionaryName, sizeof dictionaryName, "ZP%cW1_%.2d.ZPE", '0' + txMode, years.DictionaryYear() % 100);
      return failed(refs + "/" + dictionaryName + ": the keyword dictionary cannot be loaded: " + DescribeCode(error));
    }
    kwList = dictionary.m_pKwList;
  }
  if (!db.empty()) {
    int error = 0;
    if (!CZpDb::OpenDatabase(db.c_str(), &error))
      return failed(db + ": cannot open the client database: " + DescribeCode(error));
  }
  CheckScope_t scope;
  scope.nOptionYear = year;
  scope.families = families;
  scope.bPerFamily = perFamily;
  scope.bScanDatabase = true;  // --check asks for everything the database tells
  bool namesUnchecked = false;
  bool checked =
      CheckBeforeExport(name, file.Bytes(), &tree, kwList, false, scope, nullptr, &warnings, &problem, &namesUnchecked);
  if (!db.empty()) CZpDb::CloseDatabase();
  if (!checked) return failed(problem);
  // Said once, not for each name.
  if (namesUnchecked)
    fprintf(stderr, "zpwkw-export: %s: keyword names not checked: %s\n", name.c_str(),
            refs.empty() ? "give --refs" : "give a year (the request's YEAR or --year)");
  if (!report.empty() && !WriteReportJson(findings, report, report == "-" ? "standard output" : report, &problem)) {
    fprintf(stderr, "zpwkw-export: %s\n", problem.c_str());
    return 1;
  }
  return warnings.empty() ? 0 : 1;
}

bool CheckBeforeExport(const std::string &file, const std::string &bytes, const FM_XMLNode *request,
                       CKwList *kwList, bool quiet, const CheckScope_t &scope, CClientReturns *watch,
                       std::vector<RequestWarning_t> *warnings, std::string *problem, bool *namesUnchecked) {
  CRequestCheck check(kwList);
  check.SetScope(scope);
  std::string why;
  if (!check.Run(bytes, request, &why)) {
    *problem = file + ": cannot be checked: " + why;
    return false;
  }
  if (!quiet)
    for (const RequestWarning_t &w : check.Warnings())
      fprintf(stderr, "%s\n", CRequestCheck::Format(file, w).c_str());
  *warnings = check.Warnings();
  if (namesUnchecked != nullptr) *namesUnchecked = check.NamesUnchecked();
  // The families of the database that the check did not read: the walk
  // tells their clients without a return (unless the warnings are dropped).
  const bool fromDatabase = !scope.families.empty() || scope.bPerFamily;
  if (watch != nullptr && !quiet && g_pCZpDb != nullptr && fromDatabase && !scope.bScanDatabase &&
      check.Returns().Reads()) {
    *watch = check.Returns();
    const int year = CRequestYear(ZPWKW_RequestChildText(request, "YEAR"), scope.nOptionYear).FamilyYear();
    watch->Watch(year, ZPWKW_TxModeForProduct(ZPWKW_RequestChildText(request, "PRODUCT")));
  }
  return true;
}

void PrintWalkReturns(const std::string &file, CClientReturns *watch, bool quiet) {
  if (!watch->Watching()) return;
  watch->StopWatching();
  if (quiet) return;
  for (const ReturnWarning_t &w : watch->Warnings())
    fprintf(stderr, "%s\n", CRequestCheck::Format(file, {w.nLine, w.nColumn, w.text}).c_str());
}
