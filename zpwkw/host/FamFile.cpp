// Our stand-in for the host library's family file: only what zpwkw uses.
// Loads a family from the open database folder; a family loads once, and a
// family that another live object loaded from the unchanged file is shared.
#include "FamFile.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <sys/stat.h>

#include "FamImpl.h"
#include "FamilyFileParser.h"
#include "FamilyRegistry.h"
#include "ZpDb.h"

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

}  // namespace

CFamFile::CFamFile(long fileNo, int year, int txMode, bool) {
  FamImpl *impl = CFamFileAccess::Impl(this);
  impl->nFileNo = fileNo;
  impl->nYear = year;
  impl->nTxMode = txMode;
  impl->storage.m_pImpl = &impl->sPath;
  char path[4096];
  if (g_pCZpDb != nullptr && g_pCZpDb->GetFamilyPath(fileNo, year, path, sizeof path))
    impl->sPath = path;
}

CFamFile::~CFamFile() {}

bool CFamFile::InitializeFromFile(bool) {
  FamImpl *impl = CFamFileAccess::Impl(this);
  if (impl->data != nullptr) return true;
  char path[4096];
  if (impl->sPath.empty() && g_pCZpDb != nullptr &&
      g_pCZpDb->GetFamilyPath(impl->nFileNo, impl->nYear, path, sizeof path))
    impl->sPath = path;
  if (impl->sPath.empty()) {
    impl->sError = "family " + std::to_string(impl->nFileNo) + ": no client database is open";
    return false;
  }

  std::shared_ptr<const FamilyData> data = CFamilyRegistry::FindByPath(impl->sPath.c_str());
  if (data != nullptr &&
      !(data->nFileNo == impl->nFileNo && data->nYear == impl->nYear &&
        (impl->nTxMode == 0 || data->nTxMode == impl->nTxMode) &&
        SameFile(*data, impl->sPath.c_str())))
    data = nullptr;
  if (data == nullptr) {
    CFamilyFileParser::Expect expect;
    expect.nFileNo = impl->nFileNo;
    expect.nYear = impl->nYear;
    expect.nTxMode = impl->nTxMode;
    FamilyData loaded;
    int err = 0;
    if (!CFamilyFileParser::Load(impl->sPath.c_str(), expect, &loaded, &impl->sError, &err))
      return false;
    data = CFamilyRegistry::Adopt(std::move(loaded));
  }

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
}

long CFamFile::GetFileId() const { return CFamFileAccess::Impl(this)->nFileNo; }

int CFamFile::GetYear() const { return CFamFileAccess::Impl(this)->nYear; }

bool CFamFile::IsMarked() const {
  const FamImpl *impl = CFamFileAccess::Impl(this);
  return impl->data != nullptr && impl->data->bMarked;
}

CFamStorage *CFamFile::GetStorage() { return &CFamFileAccess::Impl(this)->storage; }

const char *CFamFile::GetLoadError() const { return CFamFileAccess::Impl(this)->sError.c_str(); }
