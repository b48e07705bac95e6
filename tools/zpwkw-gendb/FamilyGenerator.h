// zpwkw-gendb: the text of one synthetic family file, deterministic from the
// seed and the family number; optionally without a household head or damaged.
#ifndef ZPWKW_GENDB_FAMILYGENERATOR_H
#define ZPWKW_GENDB_FAMILYGENERATOR_H

#include <cstdint>
#include <string>

class CFamilyGenerator {
 public:
  // How a damaged family file is damaged. Each kind makes the store refuse
  // the file; the other families' files do not change.
  enum EDamage {
    kNoDamage,
    kTruncated,  // only the first half of the file's bytes: not well-formed
    kElement,    // an unknown element <kw> at the end of the head's <perm>
    kType,       // the last client's type is 5
    kEmpty       // zero bytes
  };

  CFamilyGenerator(uint64_t seed, int year) : m_nSeed(seed), m_nYear(year) {}
  // The family file of family number fileNo (1 or more). Headless: the
  // first client (the household head) is written with type 3 (a dependant),
  // so the family has no household head; nothing else changes.
  std::string Family(long fileNo, bool headless = false, EDamage damage = kNoDamage);
  // The damage kind named by text (truncated, element, type, empty), or
  // kNoDamage for any other text.
  static EDamage DamageNamed(const std::string &text);

 private:
  uint64_t Next();                       // the next pseudo-random number
  unsigned Below(unsigned n) { return static_cast<unsigned>(Next() % n); }
  // writtenType is the type attribute; type decides what the client holds.
  void Client(std::string *out, long fileNo, long clientId, int type, int writtenType, bool badElement);
  void Permanent(std::string *out, long clientId, bool badElement);
  void Return(std::string *out, long clientId);

  uint64_t m_nSeed;   // from --seed
  int m_nYear;        // tax year of every family
  uint64_t m_nState = 0;  // generator state, reset for every family
};

#endif
