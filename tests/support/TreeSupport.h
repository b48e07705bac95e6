// Helpers for tests that build element trees: a compact dump of a tree and
// the document the host's serialiser writes for it.
#ifndef ZPWKW_TESTS_TREESUPPORT_H
#define ZPWKW_TESTS_TREESUPPORT_H

#include <string>

class FM_XMLNode;

namespace zpwkw_test {

// <TAG a="v">data<CHILD/></TAG>, attributes in order, no escaping: for
// comparing whole trees in one expectation.
std::string Dump(const FM_XMLNode *node);
std::string DumpChildren(const FM_XMLNode *node);
// The document written through a response file handle ("" when it fails).
std::string Serialized(FM_XMLNode *root);

}  // namespace zpwkw_test

#endif
