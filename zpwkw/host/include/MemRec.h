// Our stand-in for the host library's client records: only what zpwkw uses.
// A record is an ordered list of (keyword number, text) pairs, or raw text.
#ifndef DODAZEZ_MEMREC_H
#define DODAZEZ_MEMREC_H

#include <cstdint>

#include "DodazezApi.h"

class DODAZEZ_API CMemRec {
 public:
  CMemRec();
  virtual ~CMemRec();
  CMemRec(const CMemRec &) = delete;
  CMemRec &operator=(const CMemRec &) = delete;

  // True when the record is usable.
  virtual bool LoadRec();
  // Pairs in stored order; value is NUL-terminated within size (cut to fit).
  // *state is set by GetFirstKw and carried on by GetNextKw.
  bool GetFirstKw(int16_t *id, char *value, int size, int32_t *state);
  bool GetNextKw(int16_t *id, char *value, int size, int32_t *state);
  // Text of the first pair with keyword number id; false when there is none.
  bool GetKwValue(int id, char *value, int size);
  // The record's raw text, NUL-terminated within size; *length its length.
  bool GetRawText(char *text, unsigned int size, unsigned int *length, bool flag);

 private:
  // Implementation detail, owned by the data store's author.
  friend class CFamMemAllData;
  void *m_pImpl;
};

class DODAZEZ_API CMemRecPerm : public CMemRec {
 public:
  CMemRecPerm() = default;
};

#endif
