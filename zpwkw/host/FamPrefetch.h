// Our stand-in for the host library's client data store: only what zpwkw
// uses. Reads and parses the family files that a walk will ask for next on
// threads its caller hands over (the store starts none), a bounded window
// ahead of it, so that the walk finds them
// parsed. What a load takes from here is what a load on the calling thread
// would give at that moment: a result is used only while the file is the
// one that was parsed (device, inode, size, modification and change time)
// and, when it had changed shortly before it was read, still holds the
// bytes that were parsed.
#ifndef DODAZEZ_FAMPREFETCH_H
#define DODAZEZ_FAMPREFETCH_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/FamilyData.h"

class CZpDb;

namespace dodazez {

// Thread safety: every member may be called from any thread. Take answers
// only the thread that told the order (Start); loads on other threads find
// nothing here and read their files themselves.
class CFamPrefetch {
 public:
  // Families each thread that works for the order may hold parsed ahead of
  // the walk.
  static constexpr size_t kPerWorker = 4;

  CFamPrefetch();
  ~CFamPrefetch();  // stops the order
  CFamPrefetch(const CFamPrefetch &) = delete;
  CFamPrefetch &operator=(const CFamPrefetch &) = delete;

  // Tells the order: the family files of fileNos (in the walk's order) for
  // year and txMode, the paths made in folder, parsed at most window
  // families ahead of the walk by the threads the caller hands over (Work);
  // the calling thread is the one whose loads Take answers. Replaces an
  // earlier order. An order of family numbers beyond 32 bits, or of more
  // than 2^32 families, is not kept (no order runs). Throws std::bad_alloc
  // when memory runs out.
  void Start(const std::string &folder, const long *fileNos, long count, int year, int txMode,
             size_t window);
  // Ends the order: every Work returns (Stop waits for them) and every
  // result is forgotten.
  void Stop();
  bool Running() const;

  // A thread the caller hands over joins the order: false when there is
  // none (or it is ending). After true, Work must follow.
  bool Enter();
  // Work for the order on a thread that entered. untilStopped: parses
  // family files as the window lets, sleeping in between, until Stop; true.
  // Otherwise parses at most one family file and returns whether it did.
  // Either way the thread has left the order when Work returns.
  bool Work(bool untilStopped);
  // Family files a Work could start now.
  size_t Waiting();

  // What a load of fileNo/year/txMode from path finds here. Families of the
  // order before fileNo are dropped.
  enum TakeResult {
    kNone,    // no usable result: load the file now
    kParsed,  // *parsed holds the family (not yet registered: Adopt, then Keep)
    kKept,    // *kept is the family that an earlier Take gave, still alive
    kFailed   // the load fails: *err (EINVAL for a damaged file, ENOMEM when
              // memory ran out on the worker, already counted) and *error
  };
  TakeResult Take(long fileNo, int year, int txMode, const char *path, FamilyData *parsed,
                  std::shared_ptr<const FamilyData> *kept, int *err, std::string *error);
  // Keeps the registered form of what Take gave, so that a later load of
  // the same family finds it alive.
  void Keep(long fileNo, const std::shared_ptr<const FamilyData> &data);

 private:
  struct Identity_t {
    bool bValid = false;
    uint64_t nDev = 0, nIno = 0;
    int64_t nSize = -1, nMtimeNs = 0, nCtimeNs = 0;
    bool operator==(const Identity_t &o) const {
      return bValid && o.bValid && nDev == o.nDev && nIno == o.nIno && nSize == o.nSize &&
             nMtimeNs == o.nMtimeNs && nCtimeNs == o.nCtimeNs;
    }
  };
  enum SlotState : unsigned char { kQueued, kLoading, kDone, kDropped };
  // What a worker made of one family file, until the walk takes it or
  // passes it.
  struct Found_t {
    bool bLoaded = false;                  // parsed holds the family
    int nErrno = 0;                        // without it: the load's errno
    std::string sError;                    // and its text
    Identity_t identity;                   // the file that was parsed
    bool bRecent = false;                  // it changed shortly before it was read:
    std::string sBytes;                    // its bytes, compared again by Take
    std::unique_ptr<FamilyData> parsed;    // before Take
    std::shared_ptr<const FamilyData> kept;  // after Take (registered)
  };
  // One family of the order. The order holds the whole walk, so a slot is
  // small (16 bytes) and what was found lives only within the window.
  struct Slot_t {
    int32_t nFileNo = 0;  // an order with a family beyond 32 bits is not kept
    SlotState nState = kQueued;
    std::unique_ptr<Found_t> found;  // kDone
  };
  // The first slot of a family: sorted by family, searched by Take (8 bytes).
  struct First_t {
    int32_t nFileNo;
    uint32_t nIndex;  // an order of more slots is not kept
  };
  size_t FirstSlot(long fileNo) const;  // m_slots.size() when the order lacks it

  static Identity_t IdentityOf(const char *path);
  // The whole file and its identity (taken from the open file); false when
  // it cannot be read. Throws std::bad_alloc.
  static bool ReadFile(const char *path, std::string *bytes, Identity_t *identity);
  // Claims the next slot that may start (under the mutex); false when none.
  bool Claim(size_t *index);
  void LoadSlot(size_t index);
  // Slots a worker could start now (under the mutex).
  size_t Startable() const;
  std::string PathOf(long fileNo) const;

  // Every member below is guarded by m_mutex.
  mutable std::mutex m_mutex;
  std::condition_variable m_done;   // the walk: a slot finished; Stop: a Work left
  std::thread::id m_owner;          // the thread whose loads Take answers
  size_t m_nWorking = 0;            // threads in Work
  std::vector<Slot_t> m_slots;      // the walk's order
  std::vector<First_t> m_first;     // each family's first slot
  std::string m_folder;
  int m_nYear = 0;
  int m_nTxMode = 0;
  size_t m_nNext = 0;               // next slot a worker takes
  size_t m_nCursor = 0;             // the slot the walk is at
  size_t m_nWindow = 0;             // slots loaded ahead of the cursor
  bool m_bStop = false;
  std::condition_variable m_work;   // a slot may start, or the order ends
};

// The prefetcher of the open database, or null (ZpDb.cpp).
CFamPrefetch *PrefetchOf(CZpDb *db);

}  // namespace dodazez

#endif
