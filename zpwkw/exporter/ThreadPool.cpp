// The library's threads and the jobs setting (ThreadPool.h).
#include "exporter/ThreadPool.h"

#include <atomic>

#include "platform/HostExtensions.h"
#include "platform/Processors.h"

namespace zpwkw_exporter {

using zpwkw_platform::CHostExtensions;
using zpwkw_platform::HostExtensions_t;

namespace {

std::atomic<int> g_nJobs{0};       // 0: the processors available to the process
std::atomic<size_t> g_nHelpers{0};  // helper threads alive in every pool
std::atomic<bool> g_bFlusher{false};  // the flushing thread is alive

// What each thread runs: a type of this file's own, so that the thread's
// code stays out of the library's exported symbols.
struct ThreadEntry {
  PoolWorkFn pfnWork;
  void *pContext;
  void operator()() const { pfnWork(pContext); }
};

// Takes up to wanted helpers from the budget; how many it took.
size_t TakeHelpers(size_t wanted) {
  const int jobs = CThreadPool::Jobs();
  const size_t budget = jobs > 1 ? static_cast<size_t>(jobs - 1) : 0;
  size_t alive = g_nHelpers.load();
  for (;;) {
    const size_t free = alive < budget ? budget - alive : 0;
    const size_t take = wanted < free ? wanted : free;
    if (take == 0) return 0;
    if (g_nHelpers.compare_exchange_weak(alive, alive + take)) return take;
  }
}

}  // namespace

int CThreadPool::Jobs() {
  const int jobs = g_nJobs.load();
  return jobs > 0 ? jobs : zpwkw_platform::AvailableProcessors();
}

void CThreadPool::SetJobs(int jobs) { g_nJobs.store(jobs < 0 ? 0 : jobs); }

int CThreadPool::JobsSetting() { return g_nJobs.load(); }

size_t CThreadPool::Available(size_t wanted) {
  const int jobs = Jobs();
  const size_t budget = jobs > 1 ? static_cast<size_t>(jobs - 1) : 0;
  const size_t alive = g_nHelpers.load();
  const size_t free = alive < budget ? budget - alive : 0;
  return wanted < free ? wanted : free;
}

CThreadPool::~CThreadPool() { Join(); }

size_t CThreadPool::Start(size_t n, PoolWorkFn work, void *context) {
  size_t taken = TakeHelpers(n);
  if (taken == 0) return 0;
  // The room comes first: a thread that started must never be dropped by a
  // list that cannot grow (a joinable thread destroyed ends the process).
  try {
    m_threads.reserve(m_threads.size() + taken);
  } catch (...) {
    g_nHelpers -= taken;
    return 0;
  }
  size_t started = 0;
  for (; started < taken; ++started) {
    try {
      m_threads.push_back(PoolThread_t{std::thread(ThreadEntry{work, context}), false});
    } catch (...) {
      break;  // fewer threads still do
    }
  }
  g_nHelpers -= taken - started;
  return started;
}

bool CThreadPool::StartFlusher(PoolWorkFn work, void *context) {
  bool expected = false;
  if (!g_bFlusher.compare_exchange_strong(expected, true)) return false;
  try {
    m_threads.reserve(m_threads.size() + 1);
    m_threads.push_back(PoolThread_t{std::thread(ThreadEntry{work, context}), true});
  } catch (...) {
    g_bFlusher.store(false);
    return false;
  }
  return true;
}

void CThreadPool::Join() {
  for (PoolThread_t &t : m_threads) {
    t.thread.join();
    if (t.bFlusher)
      g_bFlusher.store(false);
    else
      --g_nHelpers;
  }
  m_threads.clear();
}

namespace {

unsigned StartLent(void *pool, unsigned n, void (*work)(void *), void *arg) {
  return static_cast<unsigned>(static_cast<CThreadPool *>(pool)->Start(n, work, arg));
}

void JoinLent(void *pool) { static_cast<CThreadPool *>(pool)->Join(); }

}  // namespace

int SerializeOnPool(FM_XMLNode *root, int handle, FM_XMLWriteFn writer, bool flag) {
  const HostExtensions_t &host = CHostExtensions::Get();
  if (host.pfnSerializeWith == nullptr || CThreadPool::Available(1) == 0)
    return root->Serialize(handle, writer, flag, 0);
  CThreadPool pool;
  const FM_XMLThreads_t threads = {&pool, StartLent, JoinLent};
  return host.pfnSerializeWith(root, handle, writer, flag ? 1 : 0, &threads);
}

}  // namespace zpwkw_exporter
