// Our stand-in for the host library's client records: only what zpwkw uses.
// Values are copied cut to the caller's size and always NUL-terminated.
#include "MemRec.h"

#include <cstring>

#include "host/FamilyData.h"

using dodazez::RecordData;

namespace {

const RecordData *RecOf(void *p) { return static_cast<const RecordData *>(p); }

// Copies text into value (size bytes), cut to fit, NUL-terminated.
void CopyCut(const std::string &text, char *value, int size) {
  size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
  memcpy(value, text.data(), n);
  value[n] = '\0';
}

// Delivers pair *state (an index) and moves the state past it.
bool Deliver(const RecordData *rec, int16_t *id, char *value, int size, int32_t *state) {
  if (rec == nullptr || state == nullptr || *state < 0 ||
      static_cast<size_t>(*state) >= rec->kws.size())
    return false;
  const dodazez::KwPair &pair = rec->kws[static_cast<size_t>(*state)];
  if (id != nullptr) *id = pair.nId;
  if (value != nullptr && size > 0) CopyCut(pair.sValue, value, size);
  ++*state;
  return true;
}

}  // namespace

CMemRec::CMemRec() : m_pImpl(nullptr) {}

CMemRec::~CMemRec() {}

bool CMemRec::LoadRec() { return m_pImpl != nullptr; }

bool CMemRec::GetFirstKw(int16_t *id, char *value, int size, int32_t *state) {
  if (state == nullptr) return false;
  *state = 0;
  return Deliver(RecOf(m_pImpl), id, value, size, state);
}

bool CMemRec::GetNextKw(int16_t *id, char *value, int size, int32_t *state) {
  return Deliver(RecOf(m_pImpl), id, value, size, state);
}

bool CMemRec::GetKwValue(int id, char *value, int size) {
  const RecordData *rec = RecOf(m_pImpl);
  if (rec == nullptr || value == nullptr || size <= 0) return false;
  for (const dodazez::KwPair &pair : rec->kws) {
    if (pair.nId == id) {
      CopyCut(pair.sValue, value, size);
      return true;
    }
  }
  return false;
}

// *length gets the number of bytes delivered (the terminator not counted).
bool CMemRec::GetRawText(char *text, unsigned int size, unsigned int *length, bool) {
  const RecordData *rec = RecOf(m_pImpl);
  if (rec == nullptr || !rec->bHasText || text == nullptr || size == 0) return false;
  size_t n = rec->sText.size() < size - 1 ? rec->sText.size() : size - 1;
  memcpy(text, rec->sText.data(), n);
  text[n] = '\0';
  if (length != nullptr) *length = static_cast<unsigned int>(n);
  return true;
}
