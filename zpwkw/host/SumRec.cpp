// Our stand-in for the host library's client summary record: only what zpwkw
// uses. The raw record is all zeros until the data store fills it.
#include "SumRec.h"

#include <cstring>

CSumRec::CSumRec() : m_pRec(m_raw) { memset(m_raw, 0, sizeof m_raw); }

CSumRec::~CSumRec() {}
