// Helpers of the XML element tree tests.
#include "XmlNodeTestUtil.h"

#include <map>
#include <vector>

namespace xmltest {

std::string &Sink(int handle) {
  static std::map<int, std::string> s_sinks;
  return s_sinks[handle];
}

int WriteToSink(int handle, const void *bytes, unsigned int length) {
  Sink(handle).append(static_cast<const char *>(bytes), length);
  return static_cast<int>(length);
}

std::string Serialized(FM_XMLNode *node) {
  Sink(7).clear();
  if (node->Serialize(7, WriteToSink, true, 0) == 0) return "";
  return Sink(7);
}

std::string Body(FM_XMLNode *node) {
  std::string doc = Serialized(node);
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  if (doc.compare(0, decl.size(), decl) != 0 || doc.empty() || doc.back() != '\n') return "?" + doc;
  return doc.substr(decl.size(), doc.size() - decl.size() - 1);
}

std::string Describe(const FM_XMLNode *root) {
  // Iterative, so that deep trees can be described too.
  std::string out;
  auto open = [&out](const FM_XMLNode *n) {
    out += n->GetXmlTag() ? n->GetXmlTag() : "<null>";
    FM_XMLPOS pos = nullptr;
    const char *name, *value;
    bool any = false;
    for (bool more = n->GetAttribFirst(&pos, &name, &value); more;
         more = n->GetAttribNext(&pos, &name, &value)) {
      out += any ? "," : "[";
      out += std::string(name) + "=" + value;
      any = true;
    }
    if (any) out += "]";
    if (n->GetData()) out += std::string("{") + n->GetData() + "}";
  };
  struct Frame {
    const FM_XMLNode *node;
    FM_XMLPOS pos;
    FM_XMLNode *next;  // next child to describe
    bool first;
  };
  std::vector<Frame> stack;
  open(root);
  FM_XMLPOS pos = nullptr;
  FM_XMLNode *c = root->GetFirst(nullptr, nullptr, &pos);
  if (c == nullptr) return out;
  out += "(";
  stack.push_back({root, pos, c, true});
  while (!stack.empty()) {
    Frame &top = stack.back();
    if (top.next == nullptr) {
      out += ")";
      stack.pop_back();
      continue;
    }
    const FM_XMLNode *n = top.next;
    if (!top.first) out += " ";
    top.first = false;
    top.next = top.node->GetNext(nullptr, nullptr, &top.pos);
    open(n);
    FM_XMLPOS cpos = nullptr;
    FM_XMLNode *cc = n->GetFirst(nullptr, nullptr, &cpos);
    if (cc != nullptr) {
      out += "(";
      stack.push_back({n, cpos, cc, true});
    }
  }
  return out;
}

unsigned Lender::Start(void *context, unsigned n, void (*work)(void *), void *arg) {
  Lender *lender = static_cast<Lender *>(context);
  for (unsigned i = 0; i < n; ++i) lender->threads.emplace_back(work, arg);
  lender->started += n;
  return n;
}

void Lender::Join(void *context) {
  Lender *lender = static_cast<Lender *>(context);
  for (std::thread &t : lender->threads) t.join();
  lender->threads.clear();
}

}  // namespace xmltest
