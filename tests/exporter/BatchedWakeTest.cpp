// Batched wakes: however the items come, every item is taken by a worker
// once the producer waits for it (no wake is lost, also when fewer items
// than a batch are waiting), and every worker ends when told to stop.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "exporter/BatchedWake.h"

namespace {

struct Case_t {
  const char *what;
  size_t workers;
  size_t batch;
  int items;
  int burst;        // items handed over at once before the producer pauses
  int waitEvery;    // the producer waits for everything handed over so far every so many items (0: at the end)
  bool slowWork;    // each item takes a little while
};

struct Queue {
  std::mutex mutex;
  std::condition_variable done;
  CBatchedWake wakes;
  size_t queued = 0;
  int taken = 0;
  int finished = 0;
  bool stop = false;
  explicit Queue(size_t batch) : wakes(batch) {}
};

void Worker(Queue &q, bool slow) {
  std::unique_lock<std::mutex> lock(q.mutex);
  while (true) {
    q.wakes.Wait(lock, [&] { return q.stop || q.queued > 0; });
    if (q.queued == 0) return;  // stopping, nothing left
    --q.queued;
    ++q.taken;
    lock.unlock();
    if (slow) std::this_thread::sleep_for(std::chrono::microseconds(50));
    lock.lock();
    ++q.finished;
    q.done.notify_all();
  }
}

// Waits for every item handed over so far; false when that took too long.
bool WaitForAll(Queue &q, int handed) {
  std::unique_lock<std::mutex> lock(q.mutex);
  q.wakes.Wake(q.wakes.ForWaiting(q.queued));
  return q.done.wait_for(lock, std::chrono::seconds(20), [&] { return q.finished == handed; });
}

}  // namespace

TEST(BatchedWake, EveryItemIsTakenAndEveryWorkerEnds) {
  const Case_t cases[] = {
      {"fewer items than a batch", 4, 4, 3, 1, 0, false},
      {"one at a time, waited for each", 3, 4, 200, 1, 1, false},
      {"one at a time, busy workers", 8, 4, 2000, 1, 0, true},
      {"bursts", 6, 4, 3000, 37, 250, false},
      {"one worker, large batch", 1, 16, 500, 1, 7, false},
      {"more workers than items", 12, 2, 5, 5, 0, true},
  };
  for (const Case_t &c : cases) {
    SCOPED_TRACE(c.what);
    Queue q(c.batch);
    std::vector<std::thread> workers;
    for (size_t i = 0; i < c.workers; ++i) workers.emplace_back(Worker, std::ref(q), c.slowWork);
    int handed = 0;
    while (handed < c.items) {
      for (int b = 0; b < c.burst && handed < c.items; ++b) {
        bool wake;
        {
          std::lock_guard<std::mutex> lock(q.mutex);
          ++q.queued;
          ++handed;
          wake = q.wakes.ForItems(q.queued);
        }
        if (wake) q.wakes.Wake(1);  // outside the lock, as the pools do
        if (c.waitEvery > 0 && handed % c.waitEvery == 0) {
          ASSERT_TRUE(WaitForAll(q, handed)) << handed;
        }
      }
      std::this_thread::yield();
    }
    EXPECT_TRUE(WaitForAll(q, handed));
    size_t sleepers;
    {
      std::lock_guard<std::mutex> lock(q.mutex);
      q.stop = true;
      sleepers = q.wakes.ForAll();
    }
    q.wakes.Wake(sleepers);
    for (std::thread &t : workers) t.join();
    EXPECT_EQ(q.taken, c.items);
    EXPECT_EQ(q.finished, c.items);
  }
}
