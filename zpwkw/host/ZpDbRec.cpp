// Our stand-in for the host library's client database record: only what zpwkw uses.
#include "ZpDbRec.h"

CZpDbRec::CZpDbRec() : m_rec{} {}

CZpDbRec::~CZpDbRec() {}

const ZpDbRec_t *CZpDbRec::GetZpDbRec() const { return &m_rec; }
