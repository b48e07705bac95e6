// Tells the client store which family files a walk loads next, so that it
// parses them on its worker threads ahead of the walk; the workers stop when
// the walk ends. The loads give what they give without it.
#ifndef ZPWKW_EXPORTER_FAMILYPREFETCH_H
#define ZPWKW_EXPORTER_FAMILYPREFETCH_H

class FM_XMLNode;

namespace zpwkw_exporter {

class CFamilyPrefetch {
 public:
  // The FAMILY entries of a request's family list, in their order.
  CFamilyPrefetch(FM_XMLNode *familyList, int year, int txMode);
  // The families the store's own enumeration delivers for year, unless the
  // caller has told the store an order already (that one is kept).
  CFamilyPrefetch(int year, int txMode);
  ~CFamilyPrefetch();  // stops the store's workers
  CFamilyPrefetch(const CFamilyPrefetch &) = delete;
  CFamilyPrefetch &operator=(const CFamilyPrefetch &) = delete;
};

}  // namespace zpwkw_exporter

#endif
