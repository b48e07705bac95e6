// Tells the client store which family files a walk loads next and lends it
// threads of the pool to parse them ahead of the walk; the threads come back
// when the walk ends. The loads give what they give without it. A store
// without a prefetch, or one whose caller told an order of its own, is left
// alone (a caller's order is neither replaced nor stopped).
//
// Thread safety: one object is used by the thread that walks.
#ifndef ZPWKW_EXPORTER_FAMILYPREFETCH_H
#define ZPWKW_EXPORTER_FAMILYPREFETCH_H

#include "exporter/ThreadPool.h"

class FM_XMLNode;

namespace zpwkw_exporter {

class CFamilyPrefetch {
 public:
  // The FAMILY entries of a request's family list, in their order.
  CFamilyPrefetch(FM_XMLNode *familyList, int year, int txMode);
  // The families the store's own enumeration delivers for year. threads:
  // the helpers to lend, each parsing a few families ahead; 0 lends none
  // (the pool's own workers step in, one family each ahead).
  CFamilyPrefetch(int year, int txMode, size_t threads);
  ~CFamilyPrefetch();  // ends the order this object told, takes the threads back
  CFamilyPrefetch(const CFamilyPrefetch &) = delete;
  CFamilyPrefetch &operator=(const CFamilyPrefetch &) = delete;

  // Whether this object told the store an order.
  bool Told() const { return m_bTold; }
  // One step of parsing ahead on the calling thread (a pool worker with
  // nothing else to do); true when it parsed a file.
  static bool Step();
  // Family files a Step could start now.
  static size_t Waiting();

 private:
  void Lend(size_t threads);

  CThreadPool m_threads;
  bool m_bTold = false;
};

}  // namespace zpwkw_exporter

#endif
