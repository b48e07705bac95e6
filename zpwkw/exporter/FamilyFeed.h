// Where the families of a walk come from: the FAMILY entries of a request
// list, or the caller's family callback. A feed is read on the calling
// thread only, in order; the walk may read it ahead of the family it builds.
#ifndef ZPWKW_EXPORTER_FAMILYFEED_H
#define ZPWKW_EXPORTER_FAMILYFEED_H

#include <cstddef>
#include <optional>

#include "FM_XMLNode.h"
#include "exporter/FamilyPrefetch.h"

class CExportKwXML;

namespace zpwkw_exporter {

class CFamilyFeed {
 public:
  static const size_t kUnknownCount = static_cast<size_t>(-1);

  virtual ~CFamilyFeed() = default;
  // The next family into *family; false at the end of the list. *code is the
  // error code the feed may set: the walk's own when the family is taken at
  // once, a fresh kNoCode when the feed is read ahead (the walk takes a code
  // that was set when it reaches that family, or the end).
  virtual bool Next(long *family, int *code) = 0;
  // How many families the feed gives, when it knows; else kUnknownCount.
  virtual size_t Count() const { return kUnknownCount; }
  // Whether the feed may be read ahead of the family the walk is at.
  virtual bool MayReadAhead() const = 0;
  // Whether a family that does not load, and is passed over, leaves the
  // walk's result true (a list entry) or as it stands (a callback's family).
  virtual bool SkippedCountsAsDone() const = 0;
  // The walk builds on the calling thread: the store may parse the feed's
  // family files ahead of it, until the feed is destroyed.
  virtual void PrefetchAhead() {}
};

// The FAMILY entries of a request's FAMILIES element, in document order,
// each family number the entry's identifier by atoi.
class CRequestListFeed : public CFamilyFeed {
 public:
  // The families are opened for year with txMode.
  CRequestListFeed(FM_XMLNode *list, int year, int txMode);
  bool Next(long *family, int *code) override;
  size_t Count() const override { return m_nCount; }
  bool MayReadAhead() const override { return true; }
  bool SkippedCountsAsDone() const override { return true; }
  void PrefetchAhead() override;

 private:
  FM_XMLNode *m_pList;
  const int m_nYear;
  const int m_nTxMode;
  std::optional<CFamilyPrefetch> m_prefetch;
  FM_XMLPOS m_cursor = nullptr;
  bool m_bStarted = false;
  size_t m_nCount = 0;  // FAMILY entries of the list
};

// The exporter's family callback, marked or not. Each call starts from the
// family the last one gave (a store's cursor, for one). It is read ahead only
// when the caller allowed it (ZPWKW_SetFamilyLookAhead).
class CFamilyCallbackFeed : public CFamilyFeed {
 public:
  CFamilyCallbackFeed(CExportKwXML &exporter, bool marked);
  bool Next(long *family, int *code) override;
  bool MayReadAhead() const override;
  bool SkippedCountsAsDone() const override { return false; }

 private:
  CExportKwXML &m_exporter;
  const bool m_bMarked;
  long m_nFamily = 0;  // the family the last call gave; 0 before the first
};

}  // namespace zpwkw_exporter

#endif
