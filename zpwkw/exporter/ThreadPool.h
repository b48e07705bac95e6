// The library's threads. Every thread an export runs beside the calling one
// is started here, and the jobs setting (ZPWKW_SetJobs) lives here: an
// export uses at most Jobs() threads in all, the calling thread included,
// plus at most one that only flushes files. The budget is the process's:
// helpers that other pools hold count against it, so two exports at once
// share it (a pool that gets no helper runs its work on the calling thread).
//
// Thread safety: Jobs() and SetJobs() may be called from any thread; one
// CThreadPool object is used by one thread at a time (the one that owns it).
#ifndef ZPWKW_EXPORTER_THREADPOOL_H
#define ZPWKW_EXPORTER_THREADPOOL_H

#include <cstddef>
#include <thread>
#include <vector>

#include "FM_XMLNode.h"

namespace zpwkw_exporter {

// What a pool thread runs: work(context), once; the thread ends with it.
typedef void (*PoolWorkFn)(void *context);

// Threads are held in containers of the library's own (hidden) type only,
// so that none of their code is exported.
struct PoolThread_t {
  std::thread thread;
  bool bFlusher;
};

class CThreadPool {
 public:
  // Threads an export may use in all, the calling thread included: the
  // setting, or for 0 the processors available to the process; at least 1.
  static int Jobs();
  // The setting as given (0: the processors); negative values count as 0.
  static void SetJobs(int jobs);
  static int JobsSetting();

  CThreadPool() = default;
  ~CThreadPool();  // joins every thread (their work must be ending)
  CThreadPool(const CThreadPool &) = delete;
  CThreadPool &operator=(const CThreadPool &) = delete;

  // Helpers the budget would give now, at most wanted (for sizing work).
  static size_t Available(size_t wanted);
  // Starts up to n helper threads, each running work(context): fewer when
  // the budget of Jobs() - 1 helpers is spent or a thread cannot start. How
  // many started.
  size_t Start(size_t n, PoolWorkFn work, void *context);
  // The one thread beside the budget, for flushing files; false when it
  // could not start (its work then runs on the calling thread).
  bool StartFlusher(PoolWorkFn work, void *context);
  // Waits for every thread of this pool to end.
  void Join();
  size_t Size() const { return m_threads.size(); }

 private:
  std::vector<PoolThread_t> m_threads;
};

// Serialize of root, a large tree written on helpers of the pool lent to
// the host's serialiser where it can take them; the same bytes and result.
int SerializeOnPool(FM_XMLNode *root, int handle, FM_XMLWriteFn writer, bool flag);

}  // namespace zpwkw_exporter

#endif
