#include "exporter/KeptFamilies.h"

#include <utility>

#include "FamFile.h"

namespace zpwkw_exporter {

CKeptFamilies::CKeptFamilies() : m_nNext(0) {}

CKeptFamilies::~CKeptFamilies() {}

void CKeptFamilies::Keep(std::unique_ptr<CFamFile> family) {
  if (family == nullptr) return;
  const long familyNo = family->GetFileId();
  for (std::unique_ptr<CFamFile> &kept : m_families) {
    if (kept != nullptr && kept->GetFileId() == familyNo) {
      kept = std::move(family);
      return;
    }
  }
  m_families[m_nNext] = std::move(family);
  m_nNext = (m_nNext + 1) % kKept;
}

}  // namespace zpwkw_exporter
