// Wakes sleeping worker threads in batches. Waking a sleeping thread costs
// the waker a system call and, on a virtual machine, an interrupt to another
// processor: about ten microseconds here, more than some of the work handed
// over. A producer that hands work over one item at a time therefore wakes a
// sleeping worker only once a batch of items waits for each worker it woke;
// a worker that finds work when it finishes takes it without sleeping, so
// busy workers need no wakes at all.
//
// Sleepers wait on a semaphore rather than a condition variable: posting one
// never blocks the producer, where signalling a condition variable whose
// earlier waiters are still waking may wait for them (glibc), and the
// producer is the thread every worker waits for. A post made before its
// sleeper reached the semaphore is kept for it, so none is lost.
//
// The library's one way of waking its workers. A consumer that is about to
// wait for an item no worker has taken must wake workers for it first
// (ForWaiting), since fewer items than a batch wake nobody.
//
// Thread safety: every call but Wake is made under the mutex that guards
// the work; Wake with or without it.
#ifndef ZPWKW_EXPORTER_BATCHEDWAKE_H
#define ZPWKW_EXPORTER_BATCHEDWAKE_H

#include <cerrno>
#include <cstddef>
#include <mutex>

#include <semaphore.h>

class CBatchedWake {
 public:
  // batch: items that must wait for each worker woken (at least 1).
  explicit CBatchedWake(size_t batch) : m_nBatch(batch > 0 ? batch : 1) { sem_init(&m_sleep, 0, 0); }
  // Only once no worker waits any more.
  ~CBatchedWake() { sem_destroy(&m_sleep); }
  CBatchedWake(const CBatchedWake &) = delete;
  CBatchedWake &operator=(const CBatchedWake &) = delete;

  // A worker's wait for work (ready() true); lock holds the work's mutex.
  template <class Ready>
  void Wait(std::unique_lock<std::mutex> &lock, Ready ready) {
    while (!ready()) {
      ++m_nSleeping;
      lock.unlock();
      while (sem_wait(&m_sleep) != 0 && errno == EINTR) {
      }
      lock.lock();
      --m_nSleeping;
      if (m_nWaking > 0) --m_nWaking;
    }
  }

  // Items are waiting that no worker took: true when the caller should
  // Wake(1) (after unlocking, if it likes).
  bool ForItems(size_t waiting) {
    if (m_nSleeping <= m_nWaking || waiting < m_nBatch * (m_nWaking + 1)) return false;
    ++m_nWaking;
    return true;
  }

  // The caller is about to wait for one of the waiting items: how many
  // workers to Wake so that each waiting item has one.
  size_t ForWaiting(size_t waiting) {
    if (waiting <= m_nWaking || m_nSleeping <= m_nWaking) return 0;
    size_t wake = waiting - m_nWaking;
    if (wake > m_nSleeping - m_nWaking) wake = m_nSleeping - m_nWaking;
    m_nWaking += wake;
    return wake;
  }

  // Every sleeper not woken yet (the workers are stopping): how many to Wake.
  size_t ForAll() {
    const size_t wake = m_nSleeping > m_nWaking ? m_nSleeping - m_nWaking : 0;
    m_nWaking += wake;
    return wake;
  }

  // Wakes n sleepers that the calls above counted; with or without the lock.
  void Wake(size_t n) {
    for (; n > 0; --n) sem_post(&m_sleep);
  }

 private:
  const size_t m_nBatch;
  sem_t m_sleep;           // one post for each sleeper woken
  size_t m_nSleeping = 0;  // workers in Wait
  size_t m_nWaking = 0;    // of those, woken and not yet awake
};

#endif
