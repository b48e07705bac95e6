// Our stand-in for the host library's XML element tree: only what zpwkw uses.
// CXmlParallelWriter: Serialize of a large tree on several threads. The
// document is cut into steps in document order (start and end tags of the
// elements on the way down, runs of whole sibling elements below a wide
// element); threads the caller lends (FM_XMLThreads_t) write the steps into memory blocks, a few steps
// ahead of the calling thread, which hands the blocks to the writer
// function in order (large ones as they are, small ones gathered). The
// bytes are the same as those of the one-thread writer; the writer function
// is only ever called from the calling thread.
#ifndef DODAZEZ_XMLPARALLELWRITER_H
#define DODAZEZ_XMLPARALLELWRITER_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "FM_XMLNode.h"
#include "host/XmlWriter.h"

class CXmlParallelWriter {
 public:
  // Trees of fewer nodes are written on the calling thread alone.
  static constexpr size_t kMinNodes = 200000;
  static constexpr unsigned kMaxWorkers = 4;

  // Whether Serialize of root takes this way: a large tree that owns its
  // document.
  static bool Suits(const FM_XMLNode *root);

  CXmlParallelWriter(int handle, FM_XMLWriteFn pfnWrite, const FM_XMLThreads_t &threads);
  ~CXmlParallelWriter();
  CXmlParallelWriter(const CXmlParallelWriter &) = delete;
  CXmlParallelWriter &operator=(const CXmlParallelWriter &) = delete;

  // Writes the document. 1 on success, 0 on failure (errno set), -1 when
  // no thread was lent and nothing was written (the caller writes on its
  // own then).
  int Write(const FM_XMLNode *root);

 private:
  enum StepKind { kElements, kOpen, kClose };
  struct Step_t {
    StepKind nKind;
    const FM_XMLNode *pParent;  // kElements: whose children pNode starts (null for the root)
    const FM_XMLNode *pNode;
    size_t nCount;              // kElements: consecutive siblings from pNode
  };
  // A step's output, filled by one worker.
  struct Task_t {
    std::vector<XmlBlock_t> blocks;
    enum State_t { kToDo, kDone, kFailed };  // kFailed: no memory
    std::atomic<State_t> nState{kToDo};
  };

  void Plan(const FM_XMLNode *node, unsigned depth);
  void Work();
  static void WorkOn(void *writer);
  bool RunStep(const Step_t &step, std::vector<XmlBlock_t> *blocks);
  // The calling thread's side: buffers and the writer calls.
  bool Put(const char *bytes, size_t n);
  bool Flush();
  // Waits until ready() holds: spins a little, then sleeps.
  template <class Ready>
  void Await(Ready ready);
  void Wake();
  void Stop();

  int m_nHandle;
  FM_XMLWriteFn m_pfnWrite;
  std::vector<Step_t> m_steps;
  std::unique_ptr<Task_t[]> m_tasks;
  FM_XMLThreads_t m_threads;           // lent by the caller
  unsigned m_nWorkers = 0;             // of them, running Work
  unsigned m_nWindow;                  // steps the workers may run ahead
  std::atomic<size_t> m_nNextStep{0};  // next step a worker takes
  std::atomic<size_t> m_nWritten{0};   // steps handed to the writer function
  std::atomic<bool> m_bAbort{false};
  std::atomic<int> m_nSleepers{0};     // threads asleep on m_wake
  std::mutex m_mutex;
  std::condition_variable m_wake;
  char *m_pBuf;                        // kBufferSize bytes gathered for the writer
  size_t m_nUsed;
};

#endif
