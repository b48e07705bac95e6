// Our stand-in for the host library's family: only what zpwkw uses. The
// member lookups of a loaded family, in the order of its family file. A
// family whose state could not be allocated has none: it never loads and
// every lookup gives null (the failure is counted).
#include "FamFile.h"

#include <new>

#include "ZPFlat.h"
#include "host/FamImpl.h"

using dodazez::FamImpl;

namespace {

FamImpl *ImplOf(void *p) { return static_cast<FamImpl *>(p); }

// The next member of type from *cursor on; *cursor moves behind it.
CFamMem *NextOfType(FamImpl *impl, int type, int *cursor) {
  if (impl == nullptr || impl->data == nullptr || cursor == nullptr) return nullptr;
  const auto &members = impl->data->members;
  if (*cursor < 0) return nullptr;
  for (size_t i = static_cast<size_t>(*cursor); i < members.size(); ++i) {
    if (members[i].nType == type) {
      *cursor = static_cast<int>(i + 1);
      return impl->members[i].get();
    }
  }
  *cursor = static_cast<int>(members.size());
  return nullptr;
}

}  // namespace

CFam::CFam() : m_pImpl(new (std::nothrow) FamImpl()) {
  if (m_pImpl == nullptr) ZPFlat_NoteAllocFailure();
}

CFam::~CFam() { delete ImplOf(m_pImpl); }

CFamMem *CFam::GetHH() {
  int cursor = 0;
  return NextOfType(ImplOf(m_pImpl), CLIENT_HH, &cursor);
}

CFamMem *CFam::GetMemberById(long clientId) {
  FamImpl *impl = ImplOf(m_pImpl);
  if (impl == nullptr || impl->data == nullptr) return nullptr;
  const auto &members = impl->data->members;
  for (size_t i = 0; i < members.size(); ++i)
    if (members[i].nClientId == clientId) return impl->members[i].get();
  return nullptr;
}

CFamMem *CFam::GetHHDepFirst(int *cursor) {
  if (cursor == nullptr) return nullptr;
  *cursor = 0;
  return NextOfType(ImplOf(m_pImpl), CLIENT_DEP_HH, cursor);
}

CFamMem *CFam::GetHHDepNext(int *cursor) { return NextOfType(ImplOf(m_pImpl), CLIENT_DEP_HH, cursor); }

CFamMem *CFam::GetSpsDepFirst(int *cursor) {
  if (cursor == nullptr) return nullptr;
  *cursor = 0;
  return NextOfType(ImplOf(m_pImpl), CLIENT_DEP_SPS, cursor);
}

CFamMem *CFam::GetSpsDepNext(int *cursor) {
  return NextOfType(ImplOf(m_pImpl), CLIENT_DEP_SPS, cursor);
}

bool CFam::GetFamilySpouseId(long *spouseId) {
  FamImpl *impl = ImplOf(m_pImpl);
  if (impl == nullptr || impl->data == nullptr || !impl->data->bHasSpouse || spouseId == nullptr)
    return false;
  *spouseId = impl->data->nSpouseId;
  return true;
}
