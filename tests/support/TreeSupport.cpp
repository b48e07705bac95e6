// Helpers for tests that build element trees.
#include "TreeSupport.h"

#include "FM_XMLNode.h"
#include "TestSupport.h"

namespace zpwkw_test {

// Turns an element tree into text in two ways. Dump and DumpChildren call each other to walk the
// tree in memory, while Serialized has the root write itself to a file in a temporary folder and
// reads that back. In a dump the element's own data comes before its children, and an element with
// neither gets no separate end tag.
std::string Dump(const FM_XMLNode *node) {
  if (node == nullptr) return "(null)";
  const char *tag = node->GetXmlTag();
  std::string out = "<" + std::string(tag != nullptr ? tag : "");
  FM_XMLPOS pos = nullptr;
  const char *name = nullptr;
  const char *value = nullptr;
  for (bool ok = node->GetAttribFirst(&pos, &name, &value); ok;
       ok = node->GetAttribNext(&pos, &name, &value))
    out += " " + std::string(name) + "=\"" + value + "\"";
  std::string inner = node->GetData() != nullptr ? node->GetData() : "";
  inner += DumpChildren(node);
  if (inner.empty()) return out + "/>";
  return out + ">" + inner + "</" + (tag != nullptr ? tag : "") + ">";
}

std::string DumpChildren(const FM_XMLNode *node) {
  std::string out;
  FM_XMLPOS pos = nullptr;
  for (FM_XMLNode *c = node->GetFirst(nullptr, nullptr, &pos); c != nullptr;
       c = node->GetNext(nullptr, nullptr, &pos))
    out += Dump(c);
  return out;
}

std::string Serialized(FM_XMLNode *root) {
  zpwkw_test::TempDir dir;
  std::string path = dir.File("doc.xml");
  int handle = FM_XMLNode_OpenOutputFileHandle(path.c_str());
  if (handle < 0) return "";
  int written = root->Serialize(handle, FM_XMLNode_OutputToFileHandle, true, 0);
  // The close stands first in the condition so that it also runs when nothing was written, and
  // before the file is read.
  if (FM_XMLNode_CloseOutputFileHandle(handle) != 0 || written == 0) return "";
  return zpwkw_test::ReadFile(path);
}

}  // namespace zpwkw_test
