// Our stand-in for the host library's XML element tree: only what zpwkw uses.
// The response file batch: a queue of documents in submission order, worker
// threads that take them in that order, and the caller collecting results
// oldest first. A file is made in three steps, as ZPWKW_WriteResponseFile
// makes it: writers serialise the document into its temporary file and
// start its writeback; syncers wait for the disk (fsync), close it and
// rename it over its path; one folder syncer fsyncs the folder once for all
// the files renamed since it last did. The syncers outnumber the processors:
// a thread waiting in fsync uses none, and the disk serves many waits at
// once (one journal commit for several).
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
#include <vector>

#include "FM_XMLNode.h"
#include "ZPFlat.h"
#include "host/XmlOutputFile.h"

namespace {

// The states of a file in hand, in the order it goes through them.
enum JobState {
  kQueued,   // submitted, the document not yet serialised
  kWriting,  // a writer serialises it
  kWritten,  // in its temporary file, writeback started, waiting for a syncer
  kSyncing,  // a syncer flushes, closes and renames it
  kRenamed,  // under its name, its folder not yet synced
  kFolder,   // the folder syncer syncs its folder
  kDone      // under its name (its folder synced when workers made it), or failed (nErrno)
};

const unsigned kMinSyncers = 8;   // syncers whenever there are workers at all
const unsigned kMaxWorkers = 16;  // writers, and syncers, at most
// Files in hand at most: each written one holds a response file handle until
// it is renamed, and the handles are few (64 in the process).
const int kMaxWindow = 48;

struct Job_t {
  FM_XMLNode *pRoot = nullptr;  // the document until it is serialised
  std::string sPath;
  bool bFlag = false;
  JobState nState = kQueued;
  int nHandle = -1;              // response file handle while kWritten or kSyncing
  unsigned long nFailuresBefore = 0;  // allocation failures counted when it was started
  int nErrno = 0;
  bool bNoMemory = false;
  std::string sFolder;  // where it was renamed, to be synced
};

// Serialises root into a fresh response file handle for path and starts its
// writeback; the handle, or -1 with *err the errno of the failure (nothing
// left behind).
int WriteOne(FM_XMLNode *root, const char *path, bool flag, int *err) {
  int handle = FM_XMLNode_OpenOutputFileHandle(path);
  if (handle < 0) {
    *err = errno != 0 ? errno : EIO;
    return -1;
  }
  errno = 0;
  bool written = root->Serialize(handle, FM_XMLNode_OutputToFileHandle, flag, 0) != 0;
  int writeErrno = errno;
  if (!written) {
    // An incomplete document never replaces the old file.
    FM_XMLNode_DiscardOutputFileHandle(handle);
    *err = writeErrno != 0 ? writeErrno : EIO;
    return -1;
  }
  // The disk may start on it now; the fsync later finds it on its way.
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

class Batch {
 public:
  // threads: the processors the work may use, the calling thread included.
  explicit Batch(int threads) : m_nWindow(1) {
    if (threads <= 1) return;
    unsigned writers = static_cast<unsigned>(threads - 1);
    if (writers > kMaxWorkers) writers = kMaxWorkers;
    unsigned syncers = writers > kMinSyncers ? writers : kMinSyncers;
    try {
      m_folderSyncer = std::thread([this] { SyncFolder(); });
      m_bFolderStage = true;  // before any syncer reads it
      for (unsigned i = 0; i < syncers; ++i) m_syncers.emplace_back([this] { Sync(); });
      for (unsigned i = 0; i < writers; ++i) m_writers.emplace_back([this] { Write(); });
    } catch (const std::system_error &) {
    } catch (const std::bad_alloc &) {
    }
    if (m_writers.empty() || m_syncers.empty() || !m_folderSyncer.joinable()) {
      StopAll();  // no pipeline: the calling thread writes each file itself
      m_bFolderStage = false;
      return;
    }
    // Enough files in hand to keep every syncer waiting on the disk while
    // the writers fill the next ones.
    int window = static_cast<int>(m_writers.size() + 2 * m_syncers.size());
    m_nWindow = window < kMaxWindow ? window : kMaxWindow;
  }

  ~Batch() {
    StopAll();  // the files queued are written and renamed first
    for (Job_t &j : m_jobs)
      if (j.nErrno == 0 && !j.sFolder.empty()) XmlOutputFileSyncFolder(j.sFolder.c_str());
    SyncFolders();
  }

  int Window() const { return m_nWindow; }

  bool Submit(FM_XMLNode *root, const char *path, bool flag) {
    std::unique_lock<std::mutex> lock(m_mutex);
    try {
      m_jobs.emplace_back();
      Job_t &job = m_jobs.back();
      job.pRoot = root;
      job.sPath = path;
      job.bFlag = flag;
    } catch (const std::bad_alloc &) {
      if (!m_jobs.empty() && m_jobs.back().pRoot == root) m_jobs.pop_back();
      lock.unlock();
      delete root;
      ZPFlat_NoteAllocFailure();
      return false;
    }
    Job_t &job = m_jobs.back();
    if (m_writers.empty()) {
      lock.unlock();
      if (RunWrite(&job) == kWritten) RunSync(&job);
      return true;
    }
    lock.unlock();
    m_wakeWriters.notify_one();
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

  int CollectOldest(bool *noMemory) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (noMemory != nullptr) *noMemory = false;
    if (m_jobs.empty()) return EINVAL;
    m_done.wait(lock, [this] { return m_jobs.front().nState == kDone; });
    Job_t job = std::move(m_jobs.front());
    m_jobs.pop_front();
    lock.unlock();
    if (job.bNoMemory) ZPFlat_NoteAllocFailure();
    if (noMemory != nullptr) *noMemory = job.bNoMemory;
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
  // writers first (nothing is queued any more), then syncers, then the
  // folder syncer.
  void StopAll() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bStopWriters = true;
    }
    m_wakeWriters.notify_all();
    for (std::thread &t : m_writers) t.join();
    m_writers.clear();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bStopSyncers = true;
    }
    m_wakeSyncers.notify_all();
    for (std::thread &t : m_syncers) t.join();
    m_syncers.clear();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bStopFolder = true;
    }
    m_wakeFolder.notify_all();
    if (m_folderSyncer.joinable()) m_folderSyncer.join();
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
  // may then be collected and gone as soon as the lock is released).
  JobState RunWrite(Job_t *job) {
    job->nFailuresBefore = ZPFlat_GetAllocFailures();
    int err = 0;
    int handle = WriteOne(job->pRoot, job->sPath.c_str(), job->bFlag, &err);
    delete job->pRoot;
    std::lock_guard<std::mutex> lock(m_mutex);
    job->pRoot = nullptr;
    if (handle < 0) {
      Finish(job, err, nullptr);
    } else {
      job->nHandle = handle;
      job->nState = kWritten;
    }
    return job->nState;
  }

  // The second step of job, which is the running thread's until it is
  // renamed (its folder left to the folder syncer, or to the caller when
  // there are no workers) or failed; the state it left, as RunWrite.
  JobState RunSync(Job_t *job) {
    std::string folder;
    int err = SyncOne(job->nHandle, &folder);
    std::lock_guard<std::mutex> lock(m_mutex);
    job->nHandle = -1;
    Finish(job, err, &folder);
    if (err == 0 && !job->sFolder.empty() && m_bFolderStage) job->nState = kRenamed;
    return job->nState;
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

  void Write() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
      Job_t *job = nullptr;
      m_wakeWriters.wait(lock, [this, &job] { return (job = Take(kQueued, kWriting)) != nullptr || m_bStopWriters; });
      if (job == nullptr) return;  // stopping, nothing left to start
      lock.unlock();
      const JobState state = RunWrite(job);
      lock.lock();
      if (state == kWritten) {
        m_wakeSyncers.notify_one();
      } else {
        m_done.notify_all();
      }
    }
  }

  void Sync() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
      Job_t *job = nullptr;
      m_wakeSyncers.wait(lock, [this, &job] { return (job = Take(kWritten, kSyncing)) != nullptr || m_bStopSyncers; });
      if (job == nullptr) return;  // the writers are gone and nothing is written
      lock.unlock();
      const JobState state = RunSync(job);
      lock.lock();
      if (state == kRenamed) {
        m_wakeFolder.notify_one();
      } else {
        m_done.notify_all();
      }
    }
  }

  // The third step, for every file renamed since the last round into the
  // folder of the oldest: that folder synced once, then they are done (the
  // files of another folder, if any, go in the next round).
  void SyncFolder() {
    std::unique_lock<std::mutex> lock(m_mutex);
    char folder[PATH_MAX];
    while (true) {
      const Job_t *first = nullptr;
      m_wakeFolder.wait(lock, [this, &first] {
        for (const Job_t &j : m_jobs)
          if (j.nState == kRenamed) {
            first = &j;
            return true;
          }
        return m_bStopFolder;
      });
      if (first == nullptr) return;  // stopping, nothing renamed
      snprintf(folder, sizeof folder, "%s", first->sFolder.c_str());  // fits: it came from a PATH_MAX area
      for (Job_t &j : m_jobs)
        if (j.nState == kRenamed && j.sFolder == folder) j.nState = kFolder;
      lock.unlock();
      XmlOutputFileSyncFolder(folder);
      lock.lock();
      for (Job_t &j : m_jobs)
        if (j.nState == kFolder) {
          j.sFolder.clear();  // synced: nothing left for the caller
          j.nState = kDone;
        }
      m_done.notify_all();
    }
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_wakeWriters;  // a job queued, or stop
  std::condition_variable m_wakeSyncers;  // a job written, or stop
  std::condition_variable m_wakeFolder;   // a job renamed, or stop
  std::condition_variable m_done;         // a job done
  std::deque<Job_t> m_jobs;       // oldest first; references stay valid at both ends
  std::vector<std::thread> m_writers;
  std::vector<std::thread> m_syncers;
  std::thread m_folderSyncer;
  std::vector<std::string> m_folders;  // calling thread only
  int m_nWindow;                       // files in hand before the caller collects
  bool m_bStopWriters = false;  // writers end once nothing is queued
  bool m_bStopSyncers = false;  // set after the writers ended
  bool m_bStopFolder = false;   // set after the syncers ended
  bool m_bFolderStage = false;  // the folder syncer runs: syncers leave renamed files to it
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
  return BatchOf(m_pImpl)->Submit(root, path, flag);
}

int CResponseFileBatch::Pending() const { return m_pImpl != nullptr ? BatchOf(m_pImpl)->Pending() : 0; }

bool CResponseFileBatch::OldestDone() { return m_pImpl != nullptr && BatchOf(m_pImpl)->OldestDone(); }

int CResponseFileBatch::CollectOldest(bool *noMemory) {
  if (m_pImpl == nullptr) return EINVAL;
  return BatchOf(m_pImpl)->CollectOldest(noMemory);
}

int CResponseFileBatch::SyncFolders() { return m_pImpl != nullptr ? BatchOf(m_pImpl)->SyncFolders() : 0; }
