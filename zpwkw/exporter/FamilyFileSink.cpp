// The per-family export's files, written and flushed by writer threads in
// parallel and collected in family order. Each file is fsynced on its own
// descriptor by the thread that wrote it before it is named: a writeback
// error reaches exactly the writer of that file, which then keeps the old
// file. The folder of many files is fsynced once by the caller.
#include "exporter/FamilyFileSink.h"

#include <cerrno>
#include <memory>
#include <new>

#include "ZPFlat.h"
#include "platform/DurableFile.h"
#include "reference/AllocFailures.h"
#include "platform/HostExtensions.h"

using zpwkw_platform::HostStream;
namespace zpwkw_exporter {

namespace {

// Writers at most; more only wait for the same disk.
const int kMaxWriters = 16;
// Files a writer writes before it commits them in turn.
const size_t kGroup = 8;
// Files in hand: a group and the next files ready for one writer; for many
// writers, a few each (they flush in parallel then), so that the documents
// waiting stay small (10,000 families at 15 jobs: 152 files in hand made
// the peak 64 to 71 MiB).
const int kFilesPerWriter = 3;

int WindowFor(int writers) {
  const int forGroup = static_cast<int>(kGroup) + 2;
  return writers * kFilesPerWriter > forGroup ? writers * kFilesPerWriter : forGroup;
}

}  // namespace

CFamilyFileSink::CFamilyFileSink(int writers) {
  if (writers < 1) writers = 1;
  if (writers > kMaxWriters) writers = kMaxWriters;
  StartWriters(writers);
  m_nWindow = m_writers.Size() == 0 ? 1 : WindowFor(static_cast<int>(m_writers.Size()));
}

CFamilyFileSink::~CFamilyFileSink() {
  StopWriters();  // the files queued are written first
  for (SinkJob_t &job : m_jobs)
    if (job.nErrno == 0 && !job.sFolder.empty()) (void)CDurableFile::SyncFolder(job.sFolder.c_str());
  (void)SyncFolders();
}

// The only place the sink starts threads: one per writer, from the jobs
// setting. A thread that cannot be started leaves the work to the others,
// or, with none, to the calling thread.
void CFamilyFileSink::RunWriter(void *sink) { static_cast<CFamilyFileSink *>(sink)->WriterLoop(); }

void CFamilyFileSink::StartWriters(int writers) {
  const bool flusher = m_writers.StartFlusher(RunWriter, this);
  (void)m_writers.Start(static_cast<size_t>(writers - (flusher ? 1 : 0)), RunWriter, this);
}

void CFamilyFileSink::StopWriters() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStop = true;
  }
  m_work.notify_all();
  m_writers.Join();
}

// Writes job's document into file and starts its writeback; the file is
// committed by FinishJob (or given up there when this failed).
void CFamilyFileSink::WriteJob(SinkJob_t *job, CDurableFile *file) {
  int err = 0;
  bool written = false;
  if (!file->Open(job->sPath.c_str())) {
    err = errno;
  } else {
    const int handle = file->Handle();
    errno = 0;
    if (handle < 0) {
      err = errno;
    } else if (job->pMemory != nullptr) {
      // The declaration, the document's bytes and the last newline, as
      // Serialize writes a tree.
      FM_XMLStream *stream = HostStream().pfnStreamBegin(handle, CDurableFile::WriteToHandle);
      if (stream == nullptr) {
        err = ENOMEM;  // the document is released below
      } else {
        if (HostStream().pfnStreamAppend(stream, job->pMemory) == 0) {
          err = errno;
          (void)HostStream().pfnStreamEnd(stream, 0);
        } else {
          written = HostStream().pfnStreamEnd(stream, 1) != 0;
          if (!written) err = errno;
        }
        job->pMemory = nullptr;  // released by Append, on failure too
      }
    } else {
      written = job->pRoot->Serialize(handle, CDurableFile::WriteToHandle, false, 0) != 0;
      if (!written) err = errno;
    }
  }
  if (job->pMemory != nullptr) (void)HostStream().pfnStreamEnd(job->pMemory, 0);
  job->pMemory = nullptr;
  delete job->pRoot;
  job->pRoot = nullptr;
  if (written) {
    file->StartFlush();
  } else {
    if (file->Error() != 0) err = file->Error();
    file->MarkFailed(err != 0 ? err : EIO);
  }
}

// Makes job's file durable under its name (fsync of its own descriptor, then
// the link), or gives it up; the outcome goes to the job.
void CFamilyFileSink::FinishJob(SinkJob_t *job, CDurableFile *file) {
  if (!file->Commit(false)) {
    job->nErrno = errno != 0 ? errno : EIO;
    return;
  }
  job->nBytes = file->Written();
  job->nErrno = 0;
  try {
    job->sFolder = file->Folder();
  } catch (const std::bad_alloc &) {
    // Synced now instead of with the others.
    job->nErrno = CDurableFile::SyncFolder(file->Folder());
  }
}

void CFamilyFileSink::Finished(SinkJob_t *job) {
  std::lock_guard<std::mutex> lock(m_mutex);
  job->nState = kSinkDone;
  m_done.notify_all();
}

// Each writer takes the files queued, up to a group, writes them all and
// starts their writeback, then commits each in turn: the data of the group
// goes to the disk together, and the fsyncs after the first find most of
// their work done by it.
void CFamilyFileSink::WriterLoop() {
  std::unique_ptr<CDurableFile[]> files(new (std::nothrow) CDurableFile[kGroup]);
  const size_t room = files != nullptr ? kGroup : 1;
  SinkJob_t *group[kGroup];
  std::unique_lock<std::mutex> lock(m_mutex);
  while (true) {
    ++m_nIdle;
    m_work.wait(lock, [this] { return m_nQueued > 0 || m_bStop; });
    --m_nIdle;
    if (m_nQueued == 0) return;  // stopping, nothing left to start
    // A share of what is queued, so that the writers waiting too get files
    // and their flushes are in flight at the same time.
    const size_t others = m_nIdle;
    size_t share = (m_nQueued + others) / (others + 1);
    if (share > room) share = room;
    size_t n = 0;
    while (m_nQueued > 0 && n < share) {
      SinkJob_t &job = m_jobs[m_jobs.size() - m_nQueued];
      --m_nQueued;
      job.nState = kSinkWriting;
      group[n++] = &job;
    }
    lock.unlock();
    // The jobs are this thread's while they are kSinkWriting.
    if (files == nullptr) {
      CDurableFile file;
      WriteJob(group[0], &file);
      FinishJob(group[0], &file);
      Finished(group[0]);
    } else {
      for (size_t k = 0; k < n; ++k) WriteJob(group[k], &files[k]);
      for (size_t k = 0; k < n; ++k) {
        FinishJob(group[k], &files[k]);
        files[k].~CDurableFile();  // ready for the next group
        new (&files[k]) CDurableFile();
        Finished(group[k]);
      }
    }
    lock.lock();
  }
}

bool CFamilyFileSink::Queue(FM_XMLNode *root, FM_XMLStream *memory, const char *path) {
  std::unique_lock<std::mutex> lock(m_mutex);
  try {
    m_jobs.emplace_back();
    SinkJob_t &job = m_jobs.back();
    job.sPath = path;
    job.pRoot = root;
    job.pMemory = memory;
  } catch (const std::bad_alloc &) {
    if (!m_jobs.empty() && m_jobs.back().pRoot == nullptr && m_jobs.back().pMemory == nullptr &&
        m_jobs.back().nState == kSinkQueued)
      m_jobs.pop_back();
    lock.unlock();
    delete root;
    if (memory != nullptr) (void)HostStream().pfnStreamEnd(memory, 0);
    zpwkw_reference::NoteAllocFailure();
    errno = ENOMEM;
    return false;
  }
  SinkJob_t &job = m_jobs.back();
  if (m_writers.Size() == 0) {
    lock.unlock();
    CDurableFile file;
    WriteJob(&job, &file);
    FinishJob(&job, &file);
    Finished(&job);
    return true;
  }
  ++m_nQueued;
  lock.unlock();
  m_work.notify_one();
  return true;
}

bool CFamilyFileSink::Submit(FM_XMLNode *root, const char *path) {
  if (root == nullptr || path == nullptr) {
    delete root;
    errno = EINVAL;
    return false;
  }
  return Queue(root, nullptr, path);
}

bool CFamilyFileSink::SubmitMemory(FM_XMLStream *memory, const char *path) {
  if (memory == nullptr || path == nullptr) {
    if (memory != nullptr) (void)HostStream().pfnStreamEnd(memory, 0);
    errno = EINVAL;
    return false;
  }
  return Queue(nullptr, memory, path);
}

int CFamilyFileSink::Pending() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int>(m_jobs.size());
}

bool CFamilyFileSink::OldestDone() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return !m_jobs.empty() && m_jobs.front().nState == kSinkDone;
}

int CFamilyFileSink::CollectOldest(long long *bytes) {
  if (bytes != nullptr) *bytes = -1;
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_jobs.empty()) return EINVAL;
  m_done.wait(lock, [this] { return m_jobs.front().nState == kSinkDone; });
  SinkJob_t job = std::move(m_jobs.front());
  m_jobs.pop_front();
  lock.unlock();
  if (job.nErrno != 0) return job.nErrno;
  if (bytes != nullptr) *bytes = job.nBytes;
  if (!job.sFolder.empty()) {
    bool known = false;
    for (const SinkFolder_t &f : m_folders) known = known || f.sPath == job.sFolder;
    if (!known) {
      try {
        m_folders.push_back(SinkFolder_t{job.sFolder});
      } catch (const std::bad_alloc &) {
        const int err = CDurableFile::SyncFolder(job.sFolder.c_str());
        if (err != 0) return err;
      }
    }
  }
  return 0;
}

int CFamilyFileSink::SyncFolders() {
  int first = 0;
  for (const SinkFolder_t &f : m_folders) {
    const int err = CDurableFile::SyncFolder(f.sPath.c_str());
    if (first == 0) first = err;
  }
  m_folders.clear();
  return first;
}

}  // namespace zpwkw_exporter
