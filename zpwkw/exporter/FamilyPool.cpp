// The family pool: a ring of tasks, workers claiming the next family while
// a slot is free, the calling thread taking each in list order and building
// unclaimed families itself while it waits.
#include "exporter/FamilyPool.h"

#include "FM_XMLNode.h"
#include "FamFile.h"
#include "ZPFlat.h"
#include "reference/AllocFailures.h"
#include "platform/HostExtensions.h"

using zpwkw_platform::HostStream;
namespace zpwkw_exporter {

namespace {

void RunWorker(void *pool) { static_cast<CFamilyPool *>(pool)->Work(); }

}  // namespace

void FamilyTask_t::Reset() {
  if (pBytes != nullptr) (void)HostStream().pfnStreamEnd(pBytes, 0);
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
  nState = kFree;
}

CFamilyPool::CFamilyPool(size_t workers, size_t tasksPerWorker, FamilyBuildFn build, void *context)
    : m_pfnBuild(build),
      m_pContext(context),
      m_families(workers * tasksPerWorker),
      m_tasks(workers * tasksPerWorker),
      m_wakes(kFamiliesPerWake) {}

size_t CFamilyPool::Claimable() const {
  size_t end = m_nApplied + m_tasks.size();
  if (end > m_nGiven) end = m_nGiven;
  return end > m_nNext ? end - m_nNext : 0;
}

CFamilyPool::~CFamilyPool() { Stop(); }

size_t CFamilyPool::Start(size_t n, const IdleWork_t *idle) {
  if (idle != nullptr) m_idle = *idle;
  m_nWanted = CThreadPool::Available(n);
  return m_nWanted;
}

bool CFamilyPool::Add(const ListedFamily_t &family) {
  // A worker for every kFamiliesPerWake families given (a worker woken for
  // every family would cost the calling thread a wake each).
  if (m_threads.Size() < m_nWanted && m_nGiven >= m_threads.Size() * kFamiliesPerWake + kFamiliesPerWake)
    (void)m_threads.Start(1, RunWorker, this);
  bool wake;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The slot of the family a window back, released by now (the walk gives
    // no further ahead); a walk that did would fail here rather than lose a
    // family.
    if (m_nGiven >= m_nApplied + m_families.size()) {
      zpwkw_reference::NoteAllocFailure();
      return false;
    }
    m_families[m_nGiven % m_families.size()] = family;
    ++m_nGiven;
    wake = m_wakes.ForItems(Claimable() + (m_idle.pfnWaiting != nullptr ? m_idle.pfnWaiting() : 0));
  }
  if (wake) m_wakes.Wake(1);
  return true;
}

ListedFamily_t CFamilyPool::Family(size_t i) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_families[i % m_families.size()];
}

void CFamilyPool::SetError(int error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_nError = error;
}

FamilyTask_t &CFamilyPool::Claim() {
  size_t i = m_nNext++;
  FamilyTask_t &task = m_tasks[i % m_tasks.size()];
  task.nIndex = i;
  task.nState = FamilyTask_t::kClaimed;
  ListedFamily_t &family = m_families[i % m_families.size()];
  task.nFamily = family.nFamily;
  // A family the callback gave with a code of its own starts from that
  // code, whatever the families before leave: the walk sets it first.
  task.nErrorBefore = family.nCode != kNoCode ? family.nCode : m_nError;
  task.pFamily = family.pFamily;
  family.pFamily = nullptr;
  return task;
}

FamilyTask_t &CFamilyPool::Await(size_t i) {
  std::unique_lock<std::mutex> lock(m_mutex);
  FamilyTask_t &task = m_tasks[i % m_tasks.size()];
  auto done = [&] { return task.nState == FamilyTask_t::kDone && task.nIndex == i; };
  while (!done()) {
    // The family waited for, or one after it, that no worker took yet: the
    // calling thread is one of the jobs and builds it.
    if (Claimable() > 0) {
      FamilyTask_t &own = Claim();
      lock.unlock();
      Build(own);
      lock.lock();
      own.nState = FamilyTask_t::kDone;
      continue;
    }
    m_done.wait(lock, [&] { return done() || Claimable() > 0; });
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
  m_threads.Join();
  for (FamilyTask_t &task : m_tasks) task.Reset();
  for (ListedFamily_t &family : m_families) {
    delete family.pFamily;  // never claimed (a claimed family's is null)
    family.pFamily = nullptr;
  }
}

void CFamilyPool::Work() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    if (m_bStop) return;
    if (m_idle.pfnStep != nullptr) {
      // The other work first (parsing the files the calling thread loads
      // next, which it needs before it can give their families): it is
      // bounded, so families are built as soon as it runs out.
      lock.unlock();
      const bool worked = m_idle.pfnStep();
      lock.lock();
      if (worked) continue;
    }
    m_wakes.Wait(lock, [&] { return m_bStop || Claimable() > 0; });
    if (m_bStop) return;
    FamilyTask_t &task = Claim();
    lock.unlock();
    Build(task);
    lock.lock();
    task.nState = FamilyTask_t::kDone;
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
