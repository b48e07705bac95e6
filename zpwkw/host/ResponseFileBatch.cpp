// Our stand-in for the host library's XML element tree: only what zpwkw uses.
// The response file batch: a queue of documents in submission order, worker
// threads that take them in that order, and the caller collecting results
// oldest first. Writers serialise each document into its temporary file and
// close it unflushed; a flusher takes every file written since its last
// round, makes them all durable with one syncfs of their file system and
// names each (renamed over its path, or linked there); the next round's
// syncfs makes those names last. One flush for many files instead of one
// fsync each: on a disk whose flush is the slow part (a journal commit and a
// cache flush per call) ten thousand small files are made durable about six
// times sooner. A file is named only once its flush succeeded, so it stands
// whole or not at all, as a response file handle makes it. Without workers the calling thread writes, fsyncs and
// renames each file itself, as ZPWKW_WriteResponseFile does.
#include "ResponseFileBatch.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include "BatchedWake.h"
#include "FM_XMLNode.h"
#include "ZPFlat.h"
#include "host/XmlOutputFile.h"

namespace {

// The states of a file in hand, in the order it goes through them.
enum JobState {
  kQueued,    // submitted, the document not yet serialised
  kWriting,   // a writer serialises it
  kWritten,   // whole in its temporary file, closed unflushed (with workers),
              // or still open (calling thread), waiting for its flush
  kFlushing,  // a flusher makes it durable and names it
  kNamed,     // durable and under its name, waiting for a flush to make the name last
  kDone       // under its name for good (flushed again, or its folder left to the
              // caller without workers), or failed (nErrno)
};

const unsigned kMaxWriters = 16;
// Flushers: while one waits for the disk, the next takes the files written
// meanwhile, so the writers never wait for a flush.
const unsigned kFlushers = 2;
// Files in hand at most. Only the writers hold response file handles (a file
// waiting for its flush is closed); a file written unnamed holds its
// descriptor until it is named, so the window leaves most of the process's
// descriptors to others (WindowFor). A file is done about two flushes after
// it was written, some hundred files later at full speed: a window of 128
// made the caller wait for the flushers twice as long as one of 256 (0.21
// against 0.10 s of 0.9 s for 10,000 files), and 512 no sooner.
const int kMaxWindow = 256;
// Files queued for each writer the calling thread wakes (see CBatchedWake).
const size_t kFilesPerWake = 4;
// Files written before a flusher starts a round, unless the caller waits for
// one of them or the batch ends: a flush costs about as much for one file as
// for dozens.
const int kFlushGroup = 32;

struct Job_t {
  FM_XMLNode *pRoot = nullptr;  // the document until it is serialised
  FM_XMLStream *pMemory = nullptr;  // or its root element serialised into memory
  std::string sPath;
  bool bFlag = false;
  JobState nState = kQueued;
  int nHandle = -1;    // response file handle while kWritten without workers
  std::string sTemp;   // with workers: the temporary file while kWritten or kFlushing
  int nUnnamed = -1;   // or, when it has no name, its descriptor until it is published
  std::string sTarget; // the path it is renamed over
  unsigned long nFailuresBefore = 0;  // allocation failures counted when it was started
  int nErrno = 0;
  bool bNoMemory = false;
  std::string sFolder;  // where it was renamed, when left to the caller to sync
  unsigned long nNaming = 0;  // kNamed: the naming it was given in
  long long nBytes = -1;      // the document's size once it is written
};

// The document of memory (its root element, serialised) written through
// handle as Serialize writes a tree: the declaration first, the last newline
// after. memory is released; non-zero on success, 0 with errno set.
int WriteMemory(int handle, FM_XMLStream *memory) {
  FM_XMLStream *stream = FM_XMLStream_Begin(handle, FM_XMLNode_OutputToFileHandle);
  if (stream == nullptr) {
    (void)FM_XMLStream_End(memory, 0);
    errno = ENOMEM;
    return 0;
  }
  if (FM_XMLStream_Append(stream, memory) == 0) {
    const int err = errno;
    (void)FM_XMLStream_End(stream, 0);
    errno = err;
    return 0;
  }
  return FM_XMLStream_End(stream, 1);
}

// Serialises root, or writes memory, into a fresh response file handle for
// path (opened for a batch when workers flush it later, without looking up a
// name known to be absent) and starts its writeback; the handle, or -1 with
// *err the errno of the failure (nothing left behind). memory is released.
int WriteOne(FM_XMLNode *root, FM_XMLStream *memory, const char *path, bool flag, bool batch, bool absent,
             int *err) {
  int handle = !batch ? FM_XMLNode_OpenOutputFileHandle(path)
                      : absent ? XmlOutputFileOpenNewForBatch(path) : XmlOutputFileOpenForBatch(path);
  if (handle < 0) {
    *err = errno != 0 ? errno : EIO;
    if (memory != nullptr) (void)FM_XMLStream_End(memory, 0);
    return -1;
  }
  errno = 0;
  bool written = memory != nullptr ? WriteMemory(handle, memory) != 0
                                   : root->Serialize(handle, FM_XMLNode_OutputToFileHandle, flag, 0) != 0;
  int writeErrno = errno;
  if (!written) {
    // An incomplete document never replaces the old file.
    FM_XMLNode_DiscardOutputFileHandle(handle);
    *err = writeErrno != 0 ? writeErrno : EIO;
    return -1;
  }
  // The disk may start on it now; the flush later finds it on its way.
  XmlOutputFileStartWriteback(handle);
  *err = 0;
  return handle;
}

// Flushes, closes and renames the file of handle; the errno of a failure or
// 0, *folder the folder to sync.
int SyncOne(int handle, std::string *folder) {
  char dir[PATH_MAX];
  if (XmlOutputFileClose(handle, false, dir, sizeof dir) < 0) return errno != 0 ? errno : EIO;
  try {
    *folder = dir;
  } catch (const std::bad_alloc &) {
    XmlOutputFileSyncFolder(dir);  // synced now instead
  }
  return 0;
}

// The window for the descriptors this process may open: at most half of them
// beyond a reserve for everything else, and never fewer than a few files.
int WindowFor(rlim_t descriptors) {
  const rlim_t kReserve = 64;
  if (descriptors == RLIM_INFINITY) return kMaxWindow;
  rlim_t half = descriptors > kReserve ? (descriptors - kReserve) / 2 : 0;
  if (half < 8) return 8;
  return half < static_cast<rlim_t>(kMaxWindow) ? static_cast<int>(half) : kMaxWindow;
}

int WindowHere() {
  struct rlimit limit;
  return getrlimit(RLIMIT_NOFILE, &limit) == 0 ? WindowFor(limit.rlim_cur) : kMaxWindow;
}

// The names in the folders that a batch writes into, each folder listed
// when its first file is written. A name not listed there was absent then:
// its file is opened without looking the name up, since the look-ups of many
// new names in one folder wait for each other and for the names the
// flushers give there (10,000 files: 7 % sooner). One that appeared since is
// replaced when its file is named, as a rename would replace it.
class CFolderListings {
 public:
  bool Absent(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == path.size()) return false;
    try {
      const std::string folder = path.substr(0, slash);
      std::lock_guard<std::mutex> lock(m_mutex);
      auto it = m_folders.find(folder);
      if (it == m_folders.end()) it = m_folders.emplace(folder, List(folder)).first;
      const Listing_t &listing = it->second;
      return listing.bListed && listing.names.count(path.substr(slash + 1)) == 0;
    } catch (const std::bad_alloc &) {
      ZPFlat_NoteAllocFailure();
      return false;  // looked up as usual
    }
  }

 private:
  struct Listing_t {
    bool bListed = false;  // else every name is looked up
    std::unordered_set<std::string> names;
  };

  // A folder of more names than this is not kept in memory: its names are
  // looked up one by one, as without a listing.
  static const size_t kMaxNames = 1 << 17;

  static Listing_t List(const std::string &folder) {
    Listing_t listing;
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) return listing;
    bool complete = false;
    try {
      errno = 0;
      const struct dirent *entry;
      while (listing.names.size() < kMaxNames && (entry = readdir(dir)) != nullptr)
        listing.names.insert(entry->d_name);
      complete = errno == 0 && listing.names.size() < kMaxNames;
    } catch (const std::bad_alloc &) {
      ZPFlat_NoteAllocFailure();
    }
    closedir(dir);
    listing.bListed = complete;
    if (!complete) std::unordered_set<std::string>().swap(listing.names);
    return listing;
  }

  std::mutex m_mutex;
  std::unordered_map<std::string, Listing_t> m_folders;
};

class Batch {
 public:
  // threads: the processors the work may use, the calling thread included.
  explicit Batch(int threads) : m_writerWakes(kFilesPerWake), m_nWindow(1) {
    if (threads <= 1) return;
    unsigned writers = static_cast<unsigned>(threads - 1);
    if (writers > kMaxWriters) writers = kMaxWriters;
    try {
      for (unsigned i = 0; i < kFlushers; ++i) m_flushers.emplace_back([this] { Flush(); });
      for (unsigned i = 0; i < writers; ++i) m_writers.emplace_back([this] { Write(); });
    } catch (const std::system_error &) {
    } catch (const std::bad_alloc &) {
    }
    if (m_writers.empty() || m_flushers.empty()) {
      StopAll();  // no pipeline: the calling thread writes each file itself
      return;
    }
    m_nWindow = WindowHere();
  }

  ~Batch() {
    StopAll();  // the files queued are written and renamed first
    for (Job_t &j : m_jobs)
      if (j.nErrno == 0 && !j.sFolder.empty()) XmlOutputFileSyncFolder(j.sFolder.c_str());
    SyncFolders();
  }

  int Window() const { return m_nWindow; }

  // root or memory is the document; the batch owns it.
  bool Submit(FM_XMLNode *root, FM_XMLStream *memory, const char *path, bool flag) {
    std::unique_lock<std::mutex> lock(m_mutex);
    try {
      m_jobs.emplace_back();
      Job_t &job = m_jobs.back();
      job.pRoot = root;
      job.pMemory = memory;
      job.sPath = path;
      job.bFlag = flag;
    } catch (const std::bad_alloc &) {
      if (!m_jobs.empty() && m_jobs.back().pRoot == root && m_jobs.back().pMemory == memory) m_jobs.pop_back();
      lock.unlock();
      delete root;
      if (memory != nullptr) (void)FM_XMLStream_End(memory, 0);
      ZPFlat_NoteAllocFailure();
      return false;
    }
    Job_t &job = m_jobs.back();
    if (m_writers.empty()) {
      lock.unlock();
      if (RunWrite(&job) == kWritten) RunSync(&job);
      return true;
    }
    ++m_nQueued;
    const bool wake = m_writerWakes.ForItems(m_nQueued);
    lock.unlock();
    if (wake) m_writerWakes.Wake(1);
    return true;
  }

  int Pending() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_jobs.size());
  }

  bool OldestDone() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_jobs.empty() && m_jobs.front().nState == kDone;
  }

  int CollectOldest(bool *noMemory, long long *bytes) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (noMemory != nullptr) *noMemory = false;
    if (bytes != nullptr) *bytes = -1;
    if (m_jobs.empty()) return EINVAL;
    if (m_jobs.front().nState != kDone) {
      // Waiting: the files written so far are flushed now, however few, and
      // files queued are written, however few.
      m_writerWakes.Wake(m_writerWakes.ForWaiting(m_nQueued));
      ++m_nCollecting;
      m_wakeFlushers.notify_one();
      m_done.wait(lock, [this] { return m_jobs.front().nState == kDone; });
      --m_nCollecting;
    }
    Job_t job = std::move(m_jobs.front());
    m_jobs.pop_front();
    lock.unlock();
    if (job.bNoMemory) ZPFlat_NoteAllocFailure();
    if (noMemory != nullptr) *noMemory = job.bNoMemory;
    if (bytes != nullptr && job.nErrno == 0) *bytes = job.nBytes;
    if (job.nErrno == 0 && !job.sFolder.empty()) {
      bool known = false;
      for (const std::string &f : m_folders) known = known || f == job.sFolder;
      if (!known) {
        try {
          m_folders.push_back(job.sFolder);
        } catch (const std::bad_alloc &) {
          XmlOutputFileSyncFolder(job.sFolder.c_str());
        }
      }
    }
    return job.nErrno;
  }

  int SyncFolders() {
    int first = 0;
    for (const std::string &f : m_folders) {
      int err = XmlOutputFileSyncFolder(f.c_str());
      if (first == 0) first = err;
    }
    m_folders.clear();
    return first;
  }

 private:
  // Ends the workers once every file in hand went through every step:
  // writers first (nothing is queued any more), then the flushers.
  void StopAll() {
    size_t sleepers;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bStopWriters = true;
      sleepers = m_writerWakes.ForAll();
    }
    m_writerWakes.Wake(sleepers);
    for (std::thread &t : m_writers) t.join();
    m_writers.clear();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bStopFlushers = true;
    }
    m_wakeFlushers.notify_all();
    for (std::thread &t : m_flushers) t.join();
    m_flushers.clear();
  }

  // Marks job done (under the lock).
  void Finish(Job_t *job, int err, std::string *folder) {
    job->nErrno = err;
    job->bNoMemory = err == ENOMEM || ZPFlat_GetAllocFailures() != job->nFailuresBefore;
    if (folder != nullptr) job->sFolder.swap(*folder);
    job->nState = kDone;
  }

  // The first step of job, which is the running thread's until it is
  // written; the state it left: kWritten, or kDone when it failed (the job
  // may then be collected and gone as soon as the lock is released). On a
  // worker the file is closed unflushed, for a flusher to finish.
  JobState RunWrite(Job_t *job) {
    job->nFailuresBefore = ZPFlat_GetAllocFailures();
    int err = 0;
    const bool worker = !m_writers.empty();
    const bool absent = worker && m_listings.Absent(job->sPath);
    int handle = WriteOne(job->pRoot, job->pMemory, job->sPath.c_str(), job->bFlag, worker, absent, &err);
    const long long bytes = handle >= 0 ? XmlOutputFileBytesWritten(handle) : -1;
    delete job->pRoot;  // the memory went with the write
    char temp[PATH_MAX], target[PATH_MAX], folder[PATH_MAX];
    int unnamed = -1;
    if (handle >= 0 && worker) {
      if (XmlOutputFileCloseUnsynced(handle, temp, target, folder, &unnamed) != 0) err = errno != 0 ? errno : EIO;
      handle = -1;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    job->pRoot = nullptr;
    job->pMemory = nullptr;
    job->nBytes = bytes;
    if (err != 0) {
      Finish(job, err, nullptr);
    } else if (!worker) {
      job->nHandle = handle;
      job->nState = kWritten;
    } else if (temp[0] == '\0' && unnamed < 0) {
      Finish(job, 0, nullptr);  // a device or FIFO, written through and closed
    } else {
      try {
        job->sTemp = temp;
        job->nUnnamed = unnamed;
        job->sTarget = target;
        job->sFolder = folder;
        job->nState = kWritten;
      } catch (const std::bad_alloc &) {
        if (unnamed >= 0) {
          close(unnamed);
        } else {
          unlink(temp);
        }
        job->nUnnamed = -1;
        Finish(job, ENOMEM, nullptr);
      }
    }
    return job->nState;
  }

  // The second step of job without workers: flushed, closed and renamed by
  // the calling thread, its folder left to the caller.
  JobState RunSync(Job_t *job) {
    std::string folder;
    int err = SyncOne(job->nHandle, &folder);
    std::lock_guard<std::mutex> lock(m_mutex);
    job->nHandle = -1;
    Finish(job, err, &folder);
    return job->nState;
  }

  // Removes the temporary file of a job that will not be published.
  static void Drop(Job_t *job) {
    if (job->nUnnamed >= 0) {
      close(job->nUnnamed);  // an unnamed file goes with its last descriptor
      job->nUnnamed = -1;
    } else if (!job->sTemp.empty()) {
      unlink(job->sTemp.c_str());
    }
  }

  // Takes the oldest job in state from, marking it to; null when none.
  Job_t *Take(JobState from, JobState to) {
    for (Job_t &j : m_jobs)
      if (j.nState == from) {
        j.nState = to;
        return &j;
      }
    return nullptr;
  }

  // Takes the oldest job not yet started, marking it kWriting; null when
  // none. Jobs are queued at the back and started in order, so the queued
  // ones are the last m_nQueued: no walk past the written ones, which a
  // window of hundreds of files would make on every file.
  Job_t *TakeQueued() {
    if (m_nQueued == 0) return nullptr;
    Job_t &job = m_jobs[m_jobs.size() - m_nQueued];
    job.nState = kWriting;
    --m_nQueued;
    return &job;
  }

  void Write() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
      Job_t *job = nullptr;
      m_writerWakes.Wait(lock, [this, &job] { return (job = TakeQueued()) != nullptr || m_bStopWriters; });
      if (job == nullptr) return;  // stopping, nothing left to start
      lock.unlock();
      const JobState state = RunWrite(job);
      lock.lock();
      if (state == kWritten) {
        if (++m_nWritten >= kFlushGroup || m_nCollecting > 0) m_wakeFlushers.notify_one();
      } else {
        m_done.notify_all();
      }
    }
  }

  // Every round takes the files written into the folder of the oldest one
  // waiting (the files of another folder, maybe of another file system, go
  // in a later round), flushes their file system once and names each. A
  // failed flush fails every file of the round: each temporary file is
  // removed and each old file kept, since the flush does not say which file
  // it could not write. A name given lasts once the file system is flushed
  // again (a folder sync does not write an unnamed file's link count
  // everywhere); that flush is the next round's, which every round starts
  // with, so each round flushes once: a file named is done when a flush of
  // its folder that started after its naming is over. A round with nothing
  // written flushes for the files named when the caller waits for one of
  // them or the batch ends.
  void Flush() {
    std::vector<Job_t *> group;
    try {
      group.reserve(kMaxWindow);
    } catch (const std::bad_alloc &) {
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    std::string folder;
    while (true) {
      const Job_t *first = nullptr;
      m_wakeFlushers.wait(lock, [this, &first] {
        const bool urgent = m_nCollecting > 0 || m_bStopFlushers;
        if (m_nWritten < kFlushGroup && !urgent) return false;
        for (const Job_t &j : m_jobs)
          if (j.nState == kWritten || (urgent && j.nState == kNamed)) {
            first = &j;
            return true;
          }
        return m_bStopFlushers;
      });
      if (first == nullptr) return;  // stopping, nothing written or named
      group.clear();
      bool noMemory = false;
      try {
        folder = first->sFolder;
        for (Job_t &j : m_jobs)
          if (j.nState == kWritten && j.sFolder == folder) {
            group.push_back(&j);
            j.nState = kFlushing;
            --m_nWritten;
          }
      } catch (const std::bad_alloc &) {
        noMemory = true;
      }
      if (group.empty() && first->nState == kWritten) {
        // Not even one could be taken: that file fails, the others wait.
        Job_t *job = Take(kWritten, kFlushing);
        --m_nWritten;
        Drop(job);
        Finish(job, ENOMEM, nullptr);
        m_done.notify_all();
        continue;
      }
      (void)noMemory;  // the files not taken go in the next round
      // The names this flush makes last: those given before it starts.
      const unsigned long covered = m_nNamings;
      lock.unlock();
      int err = XmlOutputFileSyncFileSystem(folder.c_str());
      for (Job_t *j : group) {
        // The job is this thread's while it is kFlushing: nobody else reads
        // or writes it, and the caller cannot collect it.
        if (err != 0) {
          Drop(j);
          j->nErrno = err;
        } else if (j->nUnnamed >= 0) {
          j->nErrno = XmlOutputFilePublishUnnamed(j->nUnnamed, j->sTarget.c_str(), folder.c_str());
          j->nUnnamed = -1;
        } else {
          j->nErrno = XmlOutputFilePublish(j->sTemp.c_str(), j->sTarget.c_str());
        }
      }
      lock.lock();
      // The files named before the flush started stand for good now. Only a
      // failed data flush fails a file: its name was never given.
      for (Job_t &j : m_jobs)
        if (j.nState == kNamed && j.nNaming <= covered && j.sFolder == folder) {
          j.sFolder.clear();  // synced: nothing left for the caller
          j.nState = kDone;
        }
      const unsigned long naming = ++m_nNamings;
      for (Job_t *j : group) {
        if (j->nErrno != 0) {
          j->sFolder.clear();
          Finish(j, j->nErrno, nullptr);
        } else {
          j->bNoMemory = ZPFlat_GetAllocFailures() != j->nFailuresBefore;
          j->nNaming = naming;
          j->nState = kNamed;  // sFolder kept: the flush that makes it last
        }
      }
      m_done.notify_all();
    }
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_wakeFlushers;  // a job written, or stop
  std::condition_variable m_done;          // a job done
  CBatchedWake m_writerWakes;              // when the calling thread wakes a writer
  CFolderListings m_listings;              // the writers' folders as they were
  size_t m_nQueued = 0;                    // jobs kQueued
  std::deque<Job_t> m_jobs;       // oldest first; references stay valid at both ends
  std::vector<std::thread> m_writers;
  std::vector<std::thread> m_flushers;
  std::vector<std::string> m_folders;  // calling thread only
  int m_nWindow;                       // files in hand before the caller collects
  int m_nWritten = 0;             // files in state kWritten
  unsigned long m_nNamings = 0;   // rounds that named files so far
  int m_nCollecting = 0;          // the caller waits for a file not yet done
  bool m_bStopWriters = false;   // writers end once nothing is queued
  bool m_bStopFlushers = false;  // set after the writers ended
};

Batch *BatchOf(void *p) { return static_cast<Batch *>(p); }

}  // namespace

CResponseFileBatch::CResponseFileBatch() : m_pImpl(nullptr) {
  try {
    m_pImpl = new Batch(ZPFlat_GetThreads());
  } catch (const std::bad_alloc &) {
    ZPFlat_NoteAllocFailure();  // Submit fails then
  }
}
CResponseFileBatch::~CResponseFileBatch() { delete BatchOf(m_pImpl); }

int CResponseFileBatch::Window() const { return m_pImpl != nullptr ? BatchOf(m_pImpl)->Window() : 1; }

bool CResponseFileBatch::Submit(FM_XMLNode *root, const char *path, bool flag) {
  if (m_pImpl == nullptr || root == nullptr || path == nullptr) {
    delete root;
    if (m_pImpl == nullptr) ZPFlat_NoteAllocFailure();
    errno = m_pImpl == nullptr ? ENOMEM : EINVAL;
    return false;
  }
  return BatchOf(m_pImpl)->Submit(root, nullptr, path, flag);
}

bool CResponseFileBatch::SubmitMemory(FM_XMLStream *memory, const char *path) {
  if (m_pImpl == nullptr || memory == nullptr || path == nullptr) {
    if (memory != nullptr) (void)FM_XMLStream_End(memory, 0);
    if (m_pImpl == nullptr) ZPFlat_NoteAllocFailure();
    errno = m_pImpl == nullptr ? ENOMEM : EINVAL;
    return false;
  }
  return BatchOf(m_pImpl)->Submit(nullptr, memory, path, false);
}

int CResponseFileBatch::Pending() const { return m_pImpl != nullptr ? BatchOf(m_pImpl)->Pending() : 0; }

bool CResponseFileBatch::OldestDone() { return m_pImpl != nullptr && BatchOf(m_pImpl)->OldestDone(); }

int CResponseFileBatch::CollectOldest(bool *noMemory, long long *bytes) {
  if (bytes != nullptr) *bytes = -1;
  if (m_pImpl == nullptr) return EINVAL;
  return BatchOf(m_pImpl)->CollectOldest(noMemory, bytes);
}

int CResponseFileBatch::SyncFolders() { return m_pImpl != nullptr ? BatchOf(m_pImpl)->SyncFolders() : 0; }
