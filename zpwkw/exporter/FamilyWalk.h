// The one ordered loop over the families of an export. A feed gives the
// families; each is built on the calling thread or, with jobs to spare, by
// the family pool ahead of it; the calling thread applies each family's
// outcome in the feed's order (events, messages, error code, the end of the
// list, the failure checks) and a sink takes the family: the FAMILY elements
// of a response (its tree or its stream), or one file each.
#ifndef ZPWKW_EXPORTER_FAMILYWALK_H
#define ZPWKW_EXPORTER_FAMILYWALK_H

#include <cstddef>
#include <vector>

#include "FM_XMLNode.h"
#include "exporter/FamilyFeed.h"
#include "keywords/EventReport.h"

class CFamFile;

namespace zpwkw_exporter {

class CFamilyPool;
struct FamilyTask_t;

// Loads a family of a walk. A file that does not load is told as an event
// (the code of the load and the store's text) and passed over; a load that
// failed for lack of memory (counted since since) ends the walk instead.
enum FamilyLoad_t { kFamilyLoaded, kFamilyNotLoaded, kFamilyNoMemory };
FamilyLoad_t LoadFamily(CFamFile &family, long familyNo, unsigned long since);

// What a worker built for one family, handed to the sink on the calling
// thread once the family's slot in the pool is free again.
struct BuiltFamily_t {
  long nFamily;
  bool bNotLoaded;       // the family file did not load (told as an event)
  bool bResult;          // what the family's export gave
  FM_XMLStream *pBytes;  // the family's output in memory, the sink's; may be null
  const char *pszName;   // the name the worker gave it (Build's own use)
};

// What the families of a walk become and where they go. Every member but
// Build is called on the calling thread, in the feed's order.
class CFamilySink {
 public:
  virtual ~CFamilySink() = default;
  // Whether families may be built ahead by the pool's workers (Build).
  virtual bool BuildsAhead() const = 0;
  // A family the feed gave to be built ahead: false when memory ran out.
  // The sink may load it here (*loaded, the pool's from then on) and may
  // ask that the feed be read no further until this family's turn ended
  // (*hold: a caller may end its list at a family that does not load).
  virtual bool Given(long familyNo, CFamFile **loaded, bool *hold);
  // A family's turn begins (before the feed is asked for it, on one thread).
  virtual void BeginTurn() {}
  // Builds family familyNo on the calling thread and takes it. False when
  // the walk must end false; *ends when the list ends after it.
  virtual bool ExportHere(long familyNo, int *error, bool *ends) = 0;
  // What a worker does for one family (task.nFamily, task.pFamily when
  // Given loaded it), from task.nErrorBefore; on any worker, concurrently.
  virtual void Build(FamilyTask_t &task) = 0;
  // The events of a family built ahead, in the order emitted: handed on now,
  // or held by the sink with what its turn emits.
  virtual void TakeEvents(std::vector<zpwkw_events::StoredEvent_t> &events);
  // Takes a family built ahead, its messages and error code applied (the
  // bytes are the sink's, put out or released). False and *ends as
  // ExportHere.
  virtual bool TakeBuilt(const BuiltFamily_t &built, int *error, bool *ends) = 0;
  // The turn ended (last: no family follows). False when memory ran out;
  // *stop when the walk must read no more families.
  virtual bool EndTurn(bool last, bool *stop);
};

// A walk over the families of one export call.
class CFamilyWalk {
 public:
  // since: the allocation failure count at the start of the entry point.
  explicit CFamilyWalk(unsigned long since) : m_nSince(since) {}
  CFamilyWalk(const CFamilyWalk &) = delete;
  CFamilyWalk &operator=(const CFamilyWalk &) = delete;

  // Takes the feed's families into sink until the feed or the sink ends the
  // list. False when the walk must end false (memory ran out, the sink
  // failed).
  bool Run(CFamilyFeed &feed, CFamilySink &sink, int *error);
  // Whether Run builds the feed's families on the pool, for a sink that
  // can build ahead or not (so that its caller sizes what it starts).
  static bool BuildsOnPool(bool sinkBuildsAhead, const CFamilyFeed &feed);
  // Families read from the feed and not taken into a turn when the walk
  // ended (read ahead past the end of the list, or a stop).
  size_t NotTaken() const { return m_nNotTaken; }
  // Whether the feed said its list had ended.
  bool FeedEnded() const { return m_bFeedEnded; }

 private:
  bool RunOnCallingThread(CFamilyFeed &feed, CFamilySink &sink, int *error);
  bool RunOnPool(CFamilyPool &pool, CFamilyFeed &feed, CFamilySink &sink, int *error);
  static void BuildOnWorker(void *sink, FamilyTask_t &task);

  const unsigned long m_nSince;  // allocation failures before the entry point
  size_t m_nNotTaken = 0;
  bool m_bFeedEnded = false;
};

}  // namespace zpwkw_exporter

#endif
