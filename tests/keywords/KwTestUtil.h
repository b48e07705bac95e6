// Helpers of the keyword tests: a compact rendering of an element tree, the
// host's serialised document of a tree, and a peer that opens the
// exporter's protected builders to the tests.
#ifndef ZPWKW_TESTS_KEYWORDS_KWTESTUTIL_H
#define ZPWKW_TESTS_KEYWORDS_KWTESTUTIL_H

#include <string>

#include "ExportKwXML.h"

class FM_XMLNode;

namespace kwtest {

// <tag a="v">data<child/></tag>, attributes in their order, texts as stored.
std::string Dump(const FM_XMLNode *node);
// The children of node, each dumped, one after the other.
std::string DumpChildren(const FM_XMLNode *node);

// The document the host's serialiser writes for the tree under root.
std::string Serialized(FM_XMLNode *root);

class KwPeer : public CExportKwXML {
 public:
  using CExportKwXML::AddKeywordsFromVarLengthRecordAsXmlToXMLNode;
  using CExportKwXML::BuildKwJurNode;
  using CExportKwXML::BuildKwNode;
  using CExportKwXML::BuildTaggedKwNode;
};

}  // namespace kwtest

#endif
