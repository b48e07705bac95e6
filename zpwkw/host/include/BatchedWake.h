// Our stand-in for the host library's threading help: only what zpwkw uses.
// Wakes sleeping worker threads in batches. Waking a thread that sleeps on a
// condition variable costs the waker a system call and, on a virtual
// machine, an interrupt to another processor: about ten microseconds here,
// more than some of the work handed over. A producer that hands work over
// one item at a time therefore wakes a sleeping worker only once a batch of
// items waits for each worker it woke; a worker that finds work when it
// finishes takes it without sleeping, so busy workers need no wakes at all.
//
// Every call is made under the mutex that guards the work. A consumer that
// is about to wait for an item no worker has taken must wake workers for
// it first (ForWaiting), since fewer items than a batch wake nobody.
#ifndef DODAZEZ_BATCHEDWAKE_H
#define DODAZEZ_BATCHEDWAKE_H

#include <condition_variable>
#include <cstddef>
#include <mutex>

class CBatchedWake {
 public:
  // batch: items that must wait for each worker woken (at least 1).
  explicit CBatchedWake(size_t batch) : m_nBatch(batch > 0 ? batch : 1) {}

  // A worker's wait for work (ready() true); lock holds the work's mutex.
  template <class Ready>
  void Wait(std::condition_variable &cv, std::unique_lock<std::mutex> &lock, Ready ready) {
    while (!ready()) {
      ++m_nSleeping;
      cv.wait(lock);
      --m_nSleeping;
      if (m_nWaking > 0) --m_nWaking;  // a spurious wake may take one early: harmless
    }
  }

  // Items are waiting that no worker took: true when the caller should
  // notify_one (after unlocking, if it likes).
  bool ForItems(size_t waiting) {
    if (m_nSleeping <= m_nWaking || waiting < m_nBatch * (m_nWaking + 1)) return false;
    ++m_nWaking;
    return true;
  }

  // The caller is about to wait for one of the waiting items: how many
  // workers to notify so that each waiting item has one.
  size_t ForWaiting(size_t waiting) {
    if (waiting <= m_nWaking || m_nSleeping <= m_nWaking) return 0;
    size_t wake = waiting - m_nWaking;
    if (wake > m_nSleeping - m_nWaking) wake = m_nSleeping - m_nWaking;
    m_nWaking += wake;
    return wake;
  }

 private:
  const size_t m_nBatch;
  size_t m_nSleeping = 0;  // workers in Wait
  size_t m_nWaking = 0;    // of those, notified and not yet awake
};

#endif
