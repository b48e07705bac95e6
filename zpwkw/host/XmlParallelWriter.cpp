// Our stand-in for the host library's XML element tree: only what zpwkw uses.
// Serialize of a large tree: steps written ahead by workers, handed on in order.
#include "host/XmlParallelWriter.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <new>
#include <system_error>

#include <sched.h>

#include "host/XmlAlloc.h"
#include "host/XmlDoc.h"
#include "host/XmlTree.h"

namespace {

const unsigned kMaxPlanDepth = 8;     // levels the plan goes down at most
const size_t kWide = 16;              // children that make an element wide
const size_t kRunsPerWide = 1024;     // runs the children of a wide element make
const size_t kMaxSteps = 8192;        // past this, elements are steps whole
const unsigned kStepsAhead = 4;       // steps per worker run ahead of the writer
const std::chrono::microseconds kSpinTime(200);  // spin before sleeping
const size_t kDirectBytes = 16u << 10;  // blocks from this size are not copied

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

bool CXmlParallelWriter::Suits(const FM_XMLNode *root) {
  const CXmlDoc *doc = CXmlTree::OwnedDoc(root);
  return doc != nullptr && doc->NodeCount() >= kMinNodes;
}

CXmlParallelWriter::CXmlParallelWriter(int handle, FM_XMLWriteFn pfnWrite, const FM_XMLThreads_t &threads)
    : m_nHandle(handle), m_pfnWrite(pfnWrite), m_threads(threads), m_nWindow(0), m_pBuf(nullptr), m_nUsed(0) {}

void CXmlParallelWriter::WorkOn(void *writer) { static_cast<CXmlParallelWriter *>(writer)->Work(); }

CXmlParallelWriter::~CXmlParallelWriter() {
  Stop();
  if (m_tasks) {
    for (size_t i = 0; i < m_steps.size(); ++i)
      for (XmlBlock_t &block : m_tasks[i].blocks) free(block.pBytes);
  }
  free(m_pBuf);
}

void CXmlParallelWriter::Plan(const FM_XMLNode *node, unsigned depth) {
  const FM_XMLNode *first = CXmlTree::First(node);
  if (first == nullptr || depth >= kMaxPlanDepth || m_steps.size() >= kMaxSteps) {
    m_steps.push_back({kElements, nullptr, node, 1});
    return;
  }
  size_t children = 0;
  for (const FM_XMLNode *c = first; c != nullptr; c = CXmlTree::Next(node, c)) ++children;
  m_steps.push_back({kOpen, nullptr, node, 0});
  if (children >= kWide) {
    size_t perRun = (children + kRunsPerWide - 1) / kRunsPerWide;
    for (const FM_XMLNode *c = first; c != nullptr;) {
      Step_t run = {kElements, node, c, 0};
      for (; c != nullptr && run.nCount < perRun; c = CXmlTree::Next(node, c)) ++run.nCount;
      m_steps.push_back(run);
    }
  } else {
    for (const FM_XMLNode *c = first; c != nullptr; c = CXmlTree::Next(node, c))
      Plan(c, depth + 1);
  }
  m_steps.push_back({kClose, nullptr, node, 0});
}

bool CXmlParallelWriter::RunStep(const Step_t &step, std::vector<XmlBlock_t> *blocks) {
  try {
    CXmlWriter w(blocks);
    bool ok = true;
    switch (step.nKind) {
      case kOpen:
        ok = w.PutOpen(step.pNode);
        break;
      case kClose:
        ok = w.PutClose(step.pNode);
        break;
      case kElements: {
        const FM_XMLNode *node = step.pNode;
        for (size_t i = 0; ok && i < step.nCount && node != nullptr; ++i) {
          ok = w.PutElement(node);
          node = step.pParent != nullptr ? CXmlTree::Next(step.pParent, node) : nullptr;
        }
        break;
      }
    }
    return ok && w.Finish();
  } catch (...) {
    XmlNoteNoMemory();  // a worker lets nothing escape
    return false;
  }
}

template <class Ready>
void CXmlParallelWriter::Await(Ready ready) {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  for (unsigned i = 1; !ready(); ++i) {
    if (i % 64 == 0 && std::chrono::steady_clock::now() - start > kSpinTime) {
      // The count goes up before the last look, and Wake reads it after its
      // change: one of the two sees the other, so no wake-up is lost.
      std::unique_lock<std::mutex> lock(m_mutex);
      m_nSleepers.fetch_add(1);
      while (!ready()) m_wake.wait(lock);
      m_nSleepers.fetch_sub(1);
      return;
    }
    CpuRelax();
  }
}

void CXmlParallelWriter::Wake() {
  if (m_nSleepers.load() == 0) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_wake.notify_all();
}

void CXmlParallelWriter::Work() {
  for (;;) {
    size_t i = m_nNextStep.fetch_add(1);
    if (i >= m_steps.size()) return;
    Await([&] { return i < m_nWritten.load() + m_nWindow || m_bAbort.load(); });
    if (m_bAbort.load()) return;
    bool ok = RunStep(m_steps[i], &m_tasks[i].blocks);
    m_tasks[i].nState.store(ok ? Task_t::kDone : Task_t::kFailed);
    Wake();
  }
}

void CXmlParallelWriter::Stop() {
  if (m_nWorkers == 0) return;
  m_bAbort.store(true);
  Wake();
  m_threads.pfnJoin(m_threads.pContext);
  m_nWorkers = 0;
}

bool CXmlParallelWriter::Flush() {
  bool ok = CXmlWriter::WriteAll(m_nHandle, m_pfnWrite, m_pBuf, m_nUsed);
  m_nUsed = 0;
  return ok;
}

bool CXmlParallelWriter::Put(const char *bytes, size_t n) {
  while (n != 0) {
    size_t piece = CXmlWriter::kBufferSize - m_nUsed;
    if (piece > n) piece = n;
    memcpy(m_pBuf + m_nUsed, bytes, piece);
    m_nUsed += piece;
    bytes += piece;
    n -= piece;
    if (m_nUsed == CXmlWriter::kBufferSize && !Flush()) return false;
  }
  return true;
}

int CXmlParallelWriter::Write(const FM_XMLNode *root) {
  // A lack of memory fails the document (it counts, and the one-thread
  // writer would not do better); only threads that cannot start for other
  // reasons leave it to the one-thread writer.
  try {
    Plan(root, 0);
  } catch (...) {
    XmlNoteNoMemory();
    errno = ENOMEM;
    return 0;
  }
  if (!XmlAllocShouldFail()) m_tasks.reset(new (std::nothrow) Task_t[m_steps.size()]);
  if (!m_tasks) XmlNoteNoMemory();
  if (m_tasks) m_pBuf = static_cast<char *>(XmlMalloc(CXmlWriter::kBufferSize));
  if (!m_tasks || m_pBuf == nullptr) {
    errno = ENOMEM;
    return 0;
  }
  // The window is set before any lent thread runs; fewer threads than hoped
  // still do, none at all leaves the document to the one-thread writer.
  m_nWindow = kStepsAhead * kMaxWorkers;
  if (m_threads.pfnStart == nullptr || m_threads.pfnJoin == nullptr) return -1;
  m_nWorkers = m_threads.pfnStart(m_threads.pContext, kMaxWorkers, &CXmlParallelWriter::WorkOn, this);
  if (m_nWorkers == 0) return -1;

  static const char kDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  bool ok = Put(kDecl, sizeof(kDecl) - 1);
  int error = ok ? 0 : errno;
  for (size_t i = 0; ok && i < m_steps.size(); ++i) {
    Task_t &task = m_tasks[i];
    Await([&] { return task.nState.load() != Task_t::kToDo; });
    if (task.nState.load() != Task_t::kDone) {
      ok = false;
      error = ENOMEM;
      break;
    }
    for (XmlBlock_t &block : task.blocks) {
      // Large blocks go to the writer as they are; small ones are gathered.
      if (ok && block.nLength >= kDirectBytes) {
        ok = Flush() && CXmlWriter::WriteAll(m_nHandle, m_pfnWrite, block.pBytes, block.nLength);
      } else if (ok) {
        ok = Put(block.pBytes, block.nLength);
      }
      free(block.pBytes);
    }
    task.blocks.clear();
    if (!ok) error = errno;
    m_nWritten.store(i + 1);
    Wake();
  }
  if (ok) {
    ok = Put("\n", 1) && Flush();
    if (!ok) error = errno;
  }
  Stop();
  if (!ok) errno = error;
  return ok ? 1 : 0;
}
