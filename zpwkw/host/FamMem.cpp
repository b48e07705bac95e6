// Our stand-in for the host library's family member (client): only what zpwkw
// uses. Record objects are made on first use and live as long as the member.
// A record object that cannot be allocated gives null, and the failure is
// counted (ZPFlat_GetAllocFailures), so a caller can tell it from a record
// the client lacks.
#include "FamMem.h"

#include <cstring>
#include <new>

#include "ZPFlat.h"
#include "host/FamImpl.h"

using dodazez::MemberImpl;

namespace {
MemberImpl *ImplOf(void *p) { return static_cast<MemberImpl *>(p); }

// A record object that could not be allocated: counted, null.
std::nullptr_t NoRecord() {
  ZPFlat_NoteAllocFailure();
  return nullptr;
}
}  // namespace

CFamMemAllData::CFamMemAllData() : m_pImpl(nullptr) {}

CFamMemAllData::~CFamMemAllData() { delete ImplOf(m_pImpl); }

long CFamMemAllData::GetClientId() const {
  return m_pImpl != nullptr ? ImplOf(m_pImpl)->data->nClientId : 0;
}

int CFamMemAllData::GetClientType() const {
  return m_pImpl != nullptr ? ImplOf(m_pImpl)->data->nType : 0;
}

int CFamMemAllData::GetTaxYear() const {
  return m_pImpl != nullptr ? ImplOf(m_pImpl)->data->nTaxYear : 0;
}

int32_t CFamMemAllData::GetClientFileNo() const {
  return m_pImpl != nullptr ? ImplOf(m_pImpl)->data->nFileNo : 0;
}

CFamFile *CFamMemAllData::GetParentFamFile() const {
  return m_pImpl != nullptr ? ImplOf(m_pImpl)->parent : nullptr;
}

CMemRecPerm *CFamMemAllData::GetPermRec() {
  MemberImpl *impl = ImplOf(m_pImpl);
  if (impl == nullptr || !impl->data->bHasPerm) return nullptr;
  if (impl->perm == nullptr) {
    impl->perm.reset(new (std::nothrow) CMemRecPerm());
    if (impl->perm == nullptr) return NoRecord();
    impl->perm->m_pImpl = const_cast<dodazez::RecordData *>(&impl->data->perm);
  }
  return impl->perm.get();
}

// Records are never created here: a record the client lacks gives null.
CMemRec *CFamMemAllData::GetRec(int type, int selector, bool) {
  MemberImpl *impl = ImplOf(m_pImpl);
  if (impl == nullptr) return nullptr;
  const auto &recs = impl->data->recs;
  for (size_t i = 0; i < recs.size(); ++i) {
    if (recs[i].nType != type || recs[i].nSelector != selector) continue;
    if (impl->recs.size() != recs.size()) {
      try {
        impl->recs.resize(recs.size());
      } catch (const std::bad_alloc &) {
        return NoRecord();
      }
    }
    if (impl->recs[i] == nullptr) {
      impl->recs[i].reset(new (std::nothrow) CMemRec());
      if (impl->recs[i] == nullptr) return NoRecord();
      impl->recs[i]->m_pImpl = const_cast<dodazez::RecordData *>(&recs[i]);
    }
    return impl->recs[i].get();
  }
  return nullptr;
}

CSumRec *CFamMemAllData::GetCSummaryRec() {
  MemberImpl *impl = ImplOf(m_pImpl);
  if (impl == nullptr || !impl->data->bHasSummary) return nullptr;
  if (impl->summary == nullptr) {
    impl->summary.reset(new (std::nothrow) CSumRec());
    if (impl->summary == nullptr) return NoRecord();
    memcpy(impl->summary->m_raw, impl->data->summary, CSumRec::kSize);
  }
  return impl->summary.get();
}

CZpDbRec *CFamMemAllData::GetCZpDbRec() {
  MemberImpl *impl = ImplOf(m_pImpl);
  if (impl == nullptr || !impl->data->bHasDbRec) return nullptr;
  if (impl->dbRec == nullptr) {
    impl->dbRec.reset(new (std::nothrow) CZpDbRec());
    if (impl->dbRec == nullptr) return NoRecord();
    impl->dbRec->m_rec = impl->data->dbRec;
  }
  return impl->dbRec.get();
}
