// Every name of zpwkw/include/exported-symbols.txt resolves with dlsym() in the
// built libzpwkw.so (the list itself is compared with nm by a tool test).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "TestSupport.h"

namespace {

TEST(ExportedSymbolsTest, EveryListedNameResolves) {
  const std::string lib = std::string(ZPWKW_BINARY_DIR) + "/lib/libzpwkw.so";
  std::ifstream in(std::string(ZPWKW_SOURCE_DIR) + "/zpwkw/include/exported-symbols.txt");
  ASSERT_TRUE(in.good());
  std::set<std::string> listed;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') listed.insert(line);
  ASSERT_FALSE(listed.empty());

  // nm prints the same symbols in the same order with and without -C, which
  // pairs each demangled name with its mangled symbols.
  std::string raw, demangled;
  ASSERT_EQ(0, zpwkw_test::RunCommand("nm -D --defined-only '" + lib + "' | cut -d' ' -f3-", &raw));
  ASSERT_EQ(0, zpwkw_test::RunCommand("nm -D --defined-only -C '" + lib + "' | cut -d' ' -f3-", &demangled));
  std::istringstream rs(raw), ds(demangled);
  std::multimap<std::string, std::string> mangledOf;
  for (std::string r, d; std::getline(rs, r) && std::getline(ds, d);) mangledOf.emplace(d, r);

  void *handle = dlopen(lib.c_str(), RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(nullptr, handle) << dlerror();
  for (const std::string &name : listed) {
    auto range = mangledOf.equal_range(name);
    EXPECT_NE(range.first, range.second) << "not exported: " << name;
    for (auto it = range.first; it != range.second; ++it)
      EXPECT_NE(nullptr, dlsym(handle, it->second.c_str())) << name << " (" << it->second << ")";
  }
  dlclose(handle);
}

}  // namespace
