// Our stand-in for the host library's XML element tree: only what zpwkw uses.
// The response file batch: a queue of documents in submission order, worker
// threads that take them in that order, and the caller collecting results
// oldest first. A worker writes one file as ZPWKW_WriteResponseFile does,
// through a response file handle, but leaves the folder sync to the caller.
#include "ResponseFileBatch.h"

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <memory>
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

enum JobState { kQueued, kRunning, kDone };

struct Job_t {
  FM_XMLNode *pRoot = nullptr;
  std::string sPath;
  bool bFlag = false;
  JobState nState = kQueued;
  int nErrno = 0;
  bool bNoMemory = false;
  std::string sFolder;  // where it was renamed, to be synced
};

// Writes one document; the errno of a failure or 0, *folder the folder to
// sync.
int WriteOne(FM_XMLNode *root, const char *path, bool flag, std::string *folder) {
  int handle = FM_XMLNode_OpenOutputFileHandle(path);
  if (handle < 0) return errno;
  errno = 0;
  bool written = root->Serialize(handle, FM_XMLNode_OutputToFileHandle, flag, 0) != 0;
  int writeErrno = errno;
  if (!written) {
    // An incomplete document never replaces the old file.
    FM_XMLNode_DiscardOutputFileHandle(handle);
    return writeErrno != 0 ? writeErrno : EIO;
  }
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
  explicit Batch(unsigned workers) : m_nWindow(workers > 0 ? 2 * static_cast<int>(workers) : 1) {
    for (unsigned i = 0; i < workers; ++i) {
      try {
        m_workers.emplace_back([this] { Work(); });
      } catch (const std::system_error &) {
        break;
      } catch (const std::bad_alloc &) {
        break;
      }
    }
    if (m_workers.empty()) m_nWindow = 1;
  }

  ~Batch() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bStop = true;  // the workers write what is queued, then end
    }
    m_wake.notify_all();
    for (std::thread &t : m_workers) t.join();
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
    if (m_workers.empty()) {
      Job_t &job = m_jobs.back();
      lock.unlock();
      Run(&job);
      return true;
    }
    lock.unlock();
    m_wake.notify_one();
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
  // Writes job (owned by the caller's thread until it is done).
  void Run(Job_t *job) {
    unsigned long before = ZPFlat_GetAllocFailures();
    std::string folder;
    int err = WriteOne(job->pRoot, job->sPath.c_str(), job->bFlag, &folder);
    delete job->pRoot;
    bool noMemory = err == ENOMEM || ZPFlat_GetAllocFailures() != before;
    std::lock_guard<std::mutex> lock(m_mutex);
    job->pRoot = nullptr;
    job->nErrno = err;
    job->bNoMemory = noMemory;
    job->sFolder.swap(folder);
    job->nState = kDone;
  }

  void Work() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
      Job_t *job = nullptr;
      m_wake.wait(lock, [this, &job] {
        for (Job_t &j : m_jobs)
          if (j.nState == kQueued) {
            job = &j;
            return true;
          }
        return m_bStop;
      });
      if (job == nullptr) return;  // stopping, nothing left to start
      job->nState = kRunning;
      lock.unlock();
      Run(job);
      lock.lock();
      m_done.notify_all();
    }
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_done;
  std::deque<Job_t> m_jobs;       // oldest first; references stay valid at both ends
  std::vector<std::thread> m_workers;
  std::vector<std::string> m_folders;  // calling thread only
  int m_nWindow;
  bool m_bStop = false;
};

Batch *BatchOf(void *p) { return static_cast<Batch *>(p); }

}  // namespace

CResponseFileBatch::CResponseFileBatch() : m_pImpl(nullptr) {
  int threads = ZPFlat_GetThreads();
  unsigned workers = threads > 1 ? static_cast<unsigned>(threads - 1) : 0;
  try {
    m_pImpl = new Batch(workers);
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
