// Helpers of the XML element tree tests: serialise to a string, load text.
#ifndef ZPWKW_TESTS_HOST_XMLNODETESTUTIL_H
#define ZPWKW_TESTS_HOST_XMLNODETESTUTIL_H

#include <string>
#include <thread>
#include <vector>

#include "FM_XMLNode.h"

namespace xmltest {

// Serialize's writer into a std::string chosen by handle (an index).
std::string &Sink(int handle);
int WriteToSink(int handle, const void *bytes, unsigned int length);

// The whole document Serialize writes for node ("" when it fails).
std::string Serialized(FM_XMLNode *node);
// The document without its declaration and final line break.
std::string Body(FM_XMLNode *node);

// Compact text form of a tree: tag[attr=value,...]{data}(children...).
std::string Describe(const FM_XMLNode *node);

// Threads a caller lends to the serialiser (FM_XMLNode_SerializeWith):
// plain threads, counted.
struct Lender {
  std::vector<std::thread> threads;
  unsigned started = 0;
  static unsigned Start(void *context, unsigned n, void (*work)(void *), void *arg);
  static void Join(void *context);
  FM_XMLThreads_t Threads() { return FM_XMLThreads_t{this, Start, Join}; }
};

}  // namespace xmltest

#endif
