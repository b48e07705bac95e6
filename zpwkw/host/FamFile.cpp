// Our stand-in for the host library's family file: only what zpwkw uses.
// Loads a family from the open database folder; a family loads once, and a
// family that another live object loaded from the unchanged file is shared.
// A load that runs out of memory is counted and fails with ENOMEM.
#include "FamFile.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

#include <sys/stat.h>

#include "ZPFlat.h"
#include "ZpDb.h"
#include "host/FamImpl.h"
#include "host/FamPrefetch.h"
#include "host/FamilyFileParser.h"
#include "host/FamilyRegistry.h"

using dodazez::CFamilyFileParser;
using dodazez::CFamilyRegistry;
using dodazez::FamilyData;
using dodazez::FamImpl;
using dodazez::MemberImpl;

namespace {

bool SameFile(const FamilyData &data, const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  return data.nSize == st.st_size &&
         data.nMtimeNs == st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

// The loaded data of impl's family: the live one of its unchanged file, or
// the file parsed now. Null with errno and sError when it does not load;
// throws std::bad_alloc when memory runs out.
std::shared_ptr<const FamilyData> LoadFamily(FamImpl *impl) {
  char path[4096];
  if (impl->sPath.empty() && g_pCZpDb != nullptr &&
      g_pCZpDb->GetFamilyPath(impl->nFileNo, impl->nYear, path, sizeof path))
    impl->sPath = path;
  if (impl->sPath.empty()) {
    impl->sError = "family " + std::to_string(impl->nFileNo) + ": no client database is open";
    errno = ENOENT;
    return nullptr;
  }
  std::shared_ptr<const FamilyData> data = CFamilyRegistry::FindByPath(impl->sPath.c_str());
  if (data != nullptr &&
      data->nFileNo == impl->nFileNo && data->nYear == impl->nYear &&
      (impl->nTxMode == 0 || data->nTxMode == impl->nTxMode) && SameFile(*data, impl->sPath.c_str()))
    return data;
  // A family that the prefetcher parsed from the file as it is now.
  if (dodazez::CFamPrefetch *prefetch = dodazez::PrefetchOf(g_pCZpDb)) {
    FamilyData parsed;
    std::shared_ptr<const FamilyData> kept;
    int err = 0;
    switch (prefetch->Take(impl->nFileNo, impl->nYear, impl->nTxMode, impl->sPath.c_str(), &parsed,
                           &kept, &err, &impl->sError)) {
      case dodazez::CFamPrefetch::kParsed: {
        std::shared_ptr<const FamilyData> adopted = CFamilyRegistry::Adopt(std::move(parsed));
        prefetch->Keep(impl->nFileNo, adopted);
        return adopted;
      }
      case dodazez::CFamPrefetch::kKept:
        return kept;
      case dodazez::CFamPrefetch::kFailed:
        impl->bNoMemory = err == ENOMEM;
        errno = err;
        return nullptr;
      case dodazez::CFamPrefetch::kNone:
        break;
    }
  }
  CFamilyFileParser::Expect expect;
  expect.nFileNo = impl->nFileNo;
  expect.nYear = impl->nYear;
  expect.nTxMode = impl->nTxMode;
  FamilyData loaded;
  int err = 0;
  if (!CFamilyFileParser::Load(impl->sPath.c_str(), expect, &loaded, &impl->sError, &err)) {
    impl->bNoMemory = err == ENOMEM;  // counted by the parser
    errno = err != 0 ? err : EINVAL;
    return nullptr;
  }
  return CFamilyRegistry::Adopt(std::move(loaded));
}

}  // namespace

CFamFile::CFamFile(long fileNo, int year, int txMode, bool) {
  FamImpl *impl = CFamFileAccess::Impl(this);
  if (impl == nullptr) return;
  impl->nFileNo = fileNo;
  impl->nYear = year;
  impl->nTxMode = txMode;
  impl->storage.m_pImpl = &impl->sPath;
  char path[4096];
  try {
    if (g_pCZpDb != nullptr && g_pCZpDb->GetFamilyPath(fileNo, year, path, sizeof path))
      impl->sPath = path;
  } catch (const std::bad_alloc &) {
    ZPFlat_NoteAllocFailure();  // InitializeFromFile tries again
  }
}

CFamFile::~CFamFile() {}

bool CFamFile::InitializeFromFile(bool) {
  FamImpl *impl = CFamFileAccess::Impl(this);
  if (impl == nullptr) {
    errno = ENOMEM;
    return false;
  }
  if (impl->data != nullptr) return true;
  impl->bNoMemory = false;
  try {
    std::shared_ptr<const FamilyData> data = LoadFamily(impl);
    if (data == nullptr) return false;
    std::vector<std::unique_ptr<CFamMem>> members;
    members.reserve(data->members.size());
    for (const dodazez::MemberData &m : data->members) {
      std::unique_ptr<CFamMem> mem(new CFamMem());
      MemberImpl *mi = new MemberImpl();
      mi->data = &m;
      mi->parent = this;
      static_cast<CFamMemAllData *>(mem.get())->m_pImpl = mi;
      members.push_back(std::move(mem));
    }
    impl->members.swap(members);
    impl->data = std::move(data);
    impl->sError.clear();
    return true;
  } catch (const std::bad_alloc &) {
    ZPFlat_NoteAllocFailure();
    impl->bNoMemory = true;
    impl->sError.clear();
    try {
      impl->sError = impl->sPath + ":0: out of memory";
    } catch (const std::bad_alloc &) {
      // GetLoadError says it without the file's name
    }
    errno = ENOMEM;
    return false;
  }
}

long CFamFile::GetFileId() const {
  const FamImpl *impl = CFamFileAccess::Impl(this);
  return impl != nullptr ? impl->nFileNo : 0;
}

int CFamFile::GetYear() const {
  const FamImpl *impl = CFamFileAccess::Impl(this);
  return impl != nullptr ? impl->nYear : 0;
}

bool CFamFile::IsMarked() const {
  const FamImpl *impl = CFamFileAccess::Impl(this);
  return impl != nullptr && impl->data != nullptr && impl->data->bMarked;
}

CFamStorage *CFamFile::GetStorage() {
  FamImpl *impl = CFamFileAccess::Impl(this);
  return impl != nullptr ? &impl->storage : nullptr;
}

const char *CFamFile::GetLoadError() const {
  const FamImpl *impl = CFamFileAccess::Impl(this);
  if (impl == nullptr || (impl->bNoMemory && impl->sError.empty())) return "out of memory";
  return impl->sError.c_str();
}
