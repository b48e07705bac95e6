// The family pool: a ring of tasks, workers claiming the next family while
// a slot is free, the calling thread waiting for each in list order.
#include "exporter/FamilyPool.h"

#include "FM_XMLNode.h"
#include "FamFile.h"
#include "ZPFlat.h"

namespace zpwkw_exporter {

namespace {

// What each worker thread runs: a type of this file's own, so that the
// thread's code stays out of the library's exported symbols.
struct WorkerEntry {
  CFamilyPool *pPool;
  void operator()() const { pPool->Work(); }
};

// Families waiting for each worker the calling thread wakes (see
// CBatchedWake): a worker woken for every family given would cost the
// calling thread a wake each.
const size_t kFamiliesPerWake = 4;

}  // namespace

void FamilyTask_t::Reset() {
  if (pBytes != nullptr) (void)FM_XMLStream_End(pBytes, 0);
  pBytes = nullptr;
  delete pDocument;
  pDocument = nullptr;
  delete pFamily;
  pFamily = nullptr;
  szName[0] = '\0';
  events.clear();
  messages.clear();
  bNoMemory = false;
  bNotLoaded = false;
  nState = 0;
}

CFamilyPool::CFamilyPool(size_t workers, size_t tasksPerWorker, FamilyBuildFn build, void *context)
    : m_pfnBuild(build), m_pContext(context), m_tasks(workers * tasksPerWorker), m_wakes(kFamiliesPerWake) {}

size_t CFamilyPool::Claimable() const {
  size_t end = m_nApplied + m_tasks.size();
  if (end > m_families.size()) end = m_families.size();
  return end > m_nNext ? end - m_nNext : 0;
}

CFamilyPool::~CFamilyPool() { Stop(); }

size_t CFamilyPool::Start(size_t n) {
  // The room comes first: a thread that started must never be dropped by a
  // list that cannot grow (a joinable thread destroyed ends the process).
  try {
    m_workers.reserve(n);
  } catch (...) {
    return 0;
  }
  for (size_t i = 0; i < n; ++i) {
    try {
      m_workers.emplace_back(PoolWorker_t{std::thread(WorkerEntry{this})});
    } catch (...) {
      break;  // fewer workers still do
    }
  }
  return m_workers.size();
}

bool CFamilyPool::Add(const ListedFamily_t &family) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    try {
      m_families.push_back(family);
    } catch (...) {
      ZPFlat_NoteAllocFailure();
      return false;
    }
    wake = m_wakes.ForItems(Claimable());
  }
  if (wake) m_wakes.Wake(1);
  return true;
}

ListedFamily_t CFamilyPool::Family(size_t i) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_families[i];
}

void CFamilyPool::SetError(int error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_nError = error;
}

FamilyTask_t &CFamilyPool::Await(size_t i) {
  std::unique_lock<std::mutex> lock(m_mutex);
  FamilyTask_t &task = m_tasks[i % m_tasks.size()];
  auto done = [&] { return task.nState == 2 && task.nIndex == i; };
  if (!done()) {
    // Families too few to have woken a worker yet must not wait for more.
    m_wakes.Wake(m_wakes.ForWaiting(Claimable()));
    m_done.wait(lock, done);
  }
  return task;
}

void CFamilyPool::Release(size_t i) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tasks[i % m_tasks.size()].Reset();
    m_nApplied = i + 1;
    wake = m_wakes.ForItems(Claimable());  // the free slot may let a family be claimed
  }
  if (wake) m_wakes.Wake(1);
}

void CFamilyPool::Stop() {
  size_t sleepers;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStop = true;
    sleepers = m_wakes.ForAll();
  }
  m_wakes.Wake(sleepers);
  for (PoolWorker_t &worker : m_workers) worker.thread.join();
  m_workers.clear();
  for (FamilyTask_t &task : m_tasks) task.Reset();
  for (ListedFamily_t &family : m_families) {
    delete family.pFamily;  // never claimed
    family.pFamily = nullptr;
  }
}

void CFamilyPool::Work() {
  for (;;) {
    FamilyTask_t *task;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_wakes.Wait(lock, [&] { return m_bStop || Claimable() > 0; });
      if (m_bStop) return;
      size_t i = m_nNext++;
      task = &m_tasks[i % m_tasks.size()];
      task->nIndex = i;
      task->nState = 1;
      task->nFamily = m_families[i].nFamily;
      // A family the callback gave with a code of its own starts from that
      // code, whatever the families before leave: the walk sets it first.
      task->nErrorBefore = m_families[i].nCode != kNoCode ? m_families[i].nCode : m_nError;
      task->pFamily = m_families[i].pFamily;
      m_families[i].pFamily = nullptr;
    }
    Build(*task);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      task->nState = 2;
    }
    m_done.notify_one();  // only the calling thread waits for it
  }
}

void CFamilyPool::Build(FamilyTask_t &task) {
  try {
    zpwkw_events::CEventCapture events;
    zpwkw_reference::CMessageCapture messages;
    m_pfnBuild(m_pContext, task);
    task.events = events.Events();
    if (!messages.TakeMessages(task.messages) || messages.Lost()) task.bNoMemory = true;
  } catch (...) {
    task.bNoMemory = true;
  }
}

void ReplayEvents(const std::vector<zpwkw_events::StoredEvent_t> &events) {
  for (const zpwkw_events::StoredEvent_t &stored : events) zpwkw_events::EmitStoredEvent(stored);
}

}  // namespace zpwkw_exporter
