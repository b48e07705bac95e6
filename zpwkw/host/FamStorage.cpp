// Our stand-in for the host library's family storage object: only what zpwkw
// uses. Every family of the database folder has a file of its own.
#include "FamFile.h"

#include <string>

CFamStorage::CFamStorage() : m_pImpl(nullptr) {}

CFamStorage::~CFamStorage() {}

// m_pImpl points to the owning family's path text (FamImpl::sPath).
bool CFamStorage::HasOwnFile() const {
  const std::string *path = static_cast<const std::string *>(m_pImpl);
  return path != nullptr && !path->empty();
}

const char *CFamStorage::GetFilePath() const {
  return HasOwnFile() ? static_cast<const std::string *>(m_pImpl)->c_str() : nullptr;
}
