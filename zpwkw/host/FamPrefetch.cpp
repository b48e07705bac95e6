// Our stand-in for the host library's client data store: only what zpwkw
// uses. The family file prefetcher: the threads a caller hands over take the
// slots of the walk's order one by one, at most a window ahead of the slot the walk is at, parse
// them as a load would, and keep the result with the file's bytes and
// identity. The walk's load takes a result only while the file still has
// that identity and those bytes; otherwise it loads the file itself.
#include "host/FamPrefetch.h"

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <new>
#include <time.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ZPFlat.h"
#include "ZpDb.h"
#include "host/FamilyFileParser.h"

namespace dodazez {

namespace {

// A file whose modification or change time is this close to the moment it
// was read (or later) may have been written again within the same tick of
// the file system's clock without its times moving, so its identity alone
// does not prove its bytes unchanged: those are compared again. Times come
// from a coarse clock (a few milliseconds), some file systems keep two
// seconds.
const int64_t kRecentNs = 3000000000LL;

int64_t NowNs() {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return INT64_MAX;  // every file recent
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

}  // namespace

CFamPrefetch::CFamPrefetch() = default;

size_t CFamPrefetch::Startable() const {
  size_t end = m_nCursor + m_nWindow;
  if (end > m_slots.size()) end = m_slots.size();
  return end > m_nNext ? end - m_nNext : 0;
}

CFamPrefetch::~CFamPrefetch() { Stop(); }

CFamPrefetch::Identity_t CFamPrefetch::IdentityOf(const char *path) {
  Identity_t id;
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return id;
  id.bValid = true;
  id.nDev = static_cast<uint64_t>(st.st_dev);
  id.nIno = static_cast<uint64_t>(st.st_ino);
  id.nSize = st.st_size;
  id.nMtimeNs = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  id.nCtimeNs = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
  return id;
}

bool CFamPrefetch::ReadFile(const char *path, std::string *bytes, Identity_t *identity) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);  // a FIFO never blocks it
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  identity->bValid = true;
  identity->nDev = static_cast<uint64_t>(st.st_dev);
  identity->nIno = static_cast<uint64_t>(st.st_ino);
  identity->nSize = st.st_size;
  identity->nMtimeNs = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  identity->nCtimeNs = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
  bytes->clear();
  try {
    bytes->reserve(static_cast<size_t>(st.st_size) + 1);
    char piece[64 * 1024];
    while (true) {
      ssize_t n = read(fd, piece, sizeof piece);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        close(fd);
        return false;
      }
      if (n == 0) break;
      bytes->append(piece, static_cast<size_t>(n));
    }
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  return true;
}

std::string CFamPrefetch::PathOf(long fileNo) const {
  char name[64];
  if (!CZpDb::FamilyFileName(fileNo, m_nYear, name, sizeof name)) return std::string();  // no such file
  return m_folder + "/" + name;
}

void CFamPrefetch::Start(const std::string &folder, const long *fileNos, long count, int year,
                         int txMode, size_t window) {
  Stop();
  if (fileNos == nullptr || count <= 0 || window == 0 || year < 0 || year > 9999) return;
  // Slots hold 32-bit numbers and indexes (the order is kept for the whole walk).
  if (static_cast<unsigned long>(count) > UINT32_MAX) return;
  for (long i = 0; i < count; ++i)
    if (fileNos[i] < INT32_MIN || fileNos[i] > INT32_MAX) return;
  std::vector<Slot_t> slots(static_cast<size_t>(count));
  for (long i = 0; i < count; ++i) slots[static_cast<size_t>(i)].nFileNo = static_cast<int32_t>(fileNos[i]);
  std::vector<First_t> first(slots.size());
  for (size_t i = 0; i < slots.size(); ++i) first[i] = First_t{slots[i].nFileNo, static_cast<uint32_t>(i)};
  std::sort(first.begin(), first.end(), [](const First_t &a, const First_t &b) {
    return a.nFileNo != b.nFileNo ? a.nFileNo < b.nFileNo : a.nIndex < b.nIndex;
  });
  first.erase(std::unique(first.begin(), first.end(),
                          [](const First_t &a, const First_t &b) { return a.nFileNo == b.nFileNo; }),
              first.end());
  std::string copy = folder;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_slots.swap(slots);
  m_first.swap(first);
  m_folder.swap(copy);
  m_nYear = year;
  m_nTxMode = txMode;
  m_nNext = 0;
  m_nCursor = 0;
  m_nWindow = window;
  m_owner = std::this_thread::get_id();
  m_bStop = false;
}

void CFamPrefetch::Stop() {
  std::vector<Slot_t> none;
  std::vector<First_t> noIndex;
  std::unique_lock<std::mutex> lock(m_mutex);
  m_bStop = true;
  m_work.notify_all();
  m_done.notify_all();
  m_done.wait(lock, [this] { return m_nWorking == 0; });
  m_slots.swap(none);
  m_first.swap(noIndex);
  m_nNext = m_nCursor = 0;
  m_owner = std::thread::id();
  m_bStop = false;
  lock.unlock();
  // none goes (with the families it still holds) outside the lock
}

bool CFamPrefetch::Running() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return !m_slots.empty();
}

size_t CFamPrefetch::Waiting() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bStop ? 0 : Startable();
}

size_t CFamPrefetch::FirstSlot(long fileNo) const {
  auto it = std::lower_bound(m_first.begin(), m_first.end(), fileNo,
                             [](const First_t &entry, long no) { return entry.nFileNo < no; });
  return it != m_first.end() && it->nFileNo == fileNo ? it->nIndex : m_slots.size();
}

bool CFamPrefetch::Claim(size_t *index) {
  while (!m_bStop && Startable() > 0) {
    size_t i = m_nNext++;
    if (i < m_nCursor || m_slots[i].nState != kQueued) continue;  // passed by the walk
    m_slots[i].nState = kLoading;
    *index = i;
    return true;
  }
  return false;
}

bool CFamPrefetch::Enter() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_slots.empty() || m_bStop) return false;
  ++m_nWorking;
  return true;
}

bool CFamPrefetch::Work(bool untilStopped) {
  std::unique_lock<std::mutex> lock(m_mutex);
  bool worked = false;
  while (true) {
    size_t index;
    if (!Claim(&index)) {
      if (!untilStopped || m_bStop) break;
      m_work.wait(lock, [this] { return m_bStop || Startable() > 0; });
      continue;
    }
    lock.unlock();
    LoadSlot(index);
    lock.lock();
    m_done.notify_all();
    worked = true;
    if (!untilStopped) break;
  }
  if (--m_nWorking == 0) m_done.notify_all();
  return untilStopped || worked;
}

// Parses the file of one slot; called without the lock, stores under it.
void CFamPrefetch::LoadSlot(size_t index) {
  long fileNo;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    fileNo = m_slots[index].nFileNo;
  }
  bool loaded = false, usable = false;
  int err = 0;
  std::string error;
  Identity_t before;
  std::string bytes;
  bool recent = true;
  std::unique_ptr<FamilyData> family;
  // Made first: without it nothing can be kept, and the walk loads the file.
  std::unique_ptr<Found_t> found(new (std::nothrow) Found_t());
  try {
    if (found == nullptr) throw std::bad_alloc();  // counted below
    std::string path = PathOf(fileNo);
    const int64_t readAt = NowNs();
    // A file that cannot be read is left to the walk, which gets the error
    // itself; so is one that changed while it was read.
    if (ReadFile(path.c_str(), &bytes, &before) && IdentityOf(path.c_str()) == before &&
        static_cast<int64_t>(bytes.size()) == before.nSize) {
      family.reset(new FamilyData());
      CFamilyFileParser::Expect expect;
      expect.nFileNo = fileNo;
      expect.nYear = m_nYear;
      expect.nTxMode = m_nTxMode;
      loaded = CFamilyFileParser::LoadFileBytes(path.c_str(), bytes.data(), bytes.size(), before.nMtimeNs,
                                                before.nSize, expect, family.get(), &error, &err);
      usable = loaded || err == EINVAL || err == ENOMEM;  // ENOMEM: counted by the parser
      recent = readAt == INT64_MAX || before.nMtimeNs > readAt - kRecentNs || before.nCtimeNs > readAt - kRecentNs;
    }
  } catch (const std::bad_alloc &) {
    ZPFlat_NoteAllocFailure();
    loaded = false;
    usable = true;
    err = ENOMEM;
    family.reset();
    try {
      error = PathOf(fileNo) + ":0: out of memory";
    } catch (const std::bad_alloc &) {
      error.clear();
    }
  }
  if (!loaded) family.reset();
  if (found != nullptr) {
    found->bLoaded = loaded;
    found->nErrno = loaded ? 0 : err;
    found->sError.swap(error);
    found->identity = before;
    found->bRecent = recent;
    if (recent) found->sBytes.swap(bytes);  // else bytes go outside the lock
    found->parsed.swap(family);
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  if (index >= m_slots.size()) return;
  Slot_t &slot = m_slots[index];
  if (!usable || found == nullptr || index < m_nCursor) {
    slot.nState = kDropped;
    return;  // what was found goes outside the lock
  }
  slot.nState = kDone;
  slot.found.swap(found);
}

CFamPrefetch::TakeResult CFamPrefetch::Take(long fileNo, int year, int txMode, const char *path,
                                            FamilyData *parsed, std::shared_ptr<const FamilyData> *kept,
                                            int *err, std::string *error) {
  if (path == nullptr) return kNone;
  // Slots freed by moving the cursor on may wake a worker, once the lock is
  // let go (declared first, so it runs after the lock's release): a worker
  // woken under the lock would queue for it while the walk waited.
  struct WakeOnExit {
    std::condition_variable &work;
    bool bWake = false;
    ~WakeOnExit() {
      if (bWake) work.notify_one();
    }
  } wakeWorkers{m_work};
  std::unique_lock<std::mutex> lock(m_mutex);
  // One walk moves the cursor: the thread that told the order.
  if (m_slots.empty() || std::this_thread::get_id() != m_owner) return kNone;
  if (year != m_nYear || txMode != m_nTxMode) return kNone;
  // The family's next slot: a walk that delivers part of the order (the
  // marked families of all, say) moves the cursor on to it; a family the
  // order does not hold leaves the prefetched families alone.
  size_t index = m_slots.size();
  const size_t first = FirstSlot(fileNo);
  if (first < m_slots.size() && first >= m_nCursor) {
    index = first;
  } else if (first < m_slots.size()) {  // named again later in the order?
    size_t end = m_nCursor + m_nWindow + 1;
    if (end > m_slots.size()) end = m_slots.size();
    for (size_t i = m_nCursor; i < end; ++i)
      if (m_slots[i].nFileNo == fileNo) {
        index = i;
        break;
      }
  }
  if (index == m_slots.size()) return kNone;
  if (index > m_nCursor) {
    for (size_t i = m_nCursor; i < index; ++i) {
      Slot_t &s = m_slots[i];
      if (s.nState == kLoading) continue;  // its worker drops it
      s.nState = kDropped;
      s.found.reset();
    }
    m_nCursor = index;
    wakeWorkers.bWake = Startable() > 0;
  }
  Slot_t &slot = m_slots[index];
  if (slot.nState == kQueued) {
    slot.nState = kDropped;  // not started yet: the walk loads it now
    return kNone;
  }
  m_done.wait(lock, [&slot] { return slot.nState != kLoading; });
  if (slot.nState != kDone) return kNone;
  Found_t &found = *slot.found;
  // A worker's lack of memory is the load's, whatever the file is now. It
  // is counted again here, on the calling thread, so that a caller that
  // compares the count around this load sees it.
  if (!found.bLoaded && found.nErrno == ENOMEM) {
    ZPFlat_NoteAllocFailure();
    *err = ENOMEM;
    error->swap(found.sError);
    slot.nState = kDropped;
    slot.found.reset();
    return kFailed;
  }
  const Identity_t identity = found.identity;
  const bool recent = found.bRecent;
  const std::string expected = PathOf(fileNo);
  lock.unlock();
  // The same file, not changed since: its identity says so, unless it had
  // changed just before it was read; then its bytes are read and compared.
  bool same = expected == path && IdentityOf(path) == identity;
  std::string now;
  if (same && recent) {
    Identity_t nowIdentity;
    same = ReadFile(path, &now, &nowIdentity) && nowIdentity == identity;
  }
  lock.lock();
  // Only the walk drops a slot that is done, so found is still the slot's.
  same = same && (!recent || now == found.sBytes);
  if (!same) {
    slot.nState = kDropped;
    slot.found.reset();
    return kNone;
  }
  if (!found.bLoaded) {
    *err = found.nErrno;
    *error = found.sError;
    return kFailed;
  }
  if (found.kept != nullptr) {
    *kept = found.kept;
    return kKept;
  }
  if (found.parsed == nullptr) return kNone;
  *parsed = std::move(*found.parsed);
  found.parsed.reset();
  return kParsed;
}

void CFamPrefetch::Keep(long fileNo, const std::shared_ptr<const FamilyData> &data) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (std::this_thread::get_id() == m_owner && m_nCursor < m_slots.size() && m_slots[m_nCursor].nFileNo == fileNo &&
      m_slots[m_nCursor].nState == kDone)
    m_slots[m_nCursor].found->kept = data;
}

}  // namespace dodazez
