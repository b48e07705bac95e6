// The families a walk loaded last, kept loaded until the walk ends, so that
// a family the FAMILIES part exported is not parsed again for a CLIENT of the
// CLIENTS part, nor for the client index the first CLIENT lookup builds: the
// store shares a loaded family with every later load of its unchanged file,
// and parses a file that changed since. At most kKept families are kept.
#ifndef ZPWKW_EXPORTER_KEPTFAMILIES_H
#define ZPWKW_EXPORTER_KEPTFAMILIES_H

#include <cstddef>
#include <memory>

class CFamFile;

namespace zpwkw_exporter {

class CKeptFamilies {
 public:
  enum { kKept = 8 };

  CKeptFamilies();
  ~CKeptFamilies();
  CKeptFamilies(const CKeptFamilies &) = delete;
  CKeptFamilies &operator=(const CKeptFamilies &) = delete;

  // A family that loaded (null: none) joins the kept ones, in place of the
  // one of its number kept before, else of the one kept longest.
  void Keep(std::unique_ptr<CFamFile> family);

 private:
  std::unique_ptr<CFamFile> m_families[kKept];
  size_t m_nNext;  // the slot taken next when the family is new
};

}  // namespace zpwkw_exporter

#endif
