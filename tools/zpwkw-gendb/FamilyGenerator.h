// zpwkw-gendb: the text of one synthetic family file, deterministic from the
// seed and the family number.
#ifndef ZPWKW_GENDB_FAMILYGENERATOR_H
#define ZPWKW_GENDB_FAMILYGENERATOR_H

#include <cstdint>
#include <string>

class CFamilyGenerator {
 public:
  CFamilyGenerator(uint64_t seed, int year) : m_nSeed(seed), m_nYear(year) {}
  // The family file of family number fileNo (1 or more).
  std::string Family(long fileNo);

 private:
  uint64_t Next();                       // the next pseudo-random number
  unsigned Below(unsigned n) { return static_cast<unsigned>(Next() % n); }
  void Client(std::string *out, long fileNo, long clientId, int type);
  void Permanent(std::string *out, long clientId);
  void Return(std::string *out, long clientId);

  uint64_t m_nSeed;   // from --seed
  int m_nYear;        // tax year of every family
  uint64_t m_nState = 0;  // generator state, reset for every family
};

#endif
