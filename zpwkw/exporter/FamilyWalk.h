// The one ordered loop over the families of an export. A feed gives the
// families; each is built on the calling thread or, with jobs to spare, by
// the family pool ahead of it; the calling thread applies each family's
// outcome in the feed's order (events, messages, error code, the end of the
// list, the failure checks) and hands the family to a sink.
#ifndef ZPWKW_EXPORTER_FAMILYWALK_H
#define ZPWKW_EXPORTER_FAMILYWALK_H

#include "FM_XMLNode.h"
#include "exporter/FamilyFeed.h"

class CExportKwXML;
class CFamFile;

namespace zpwkw_exporter {

class CFamilyPool;
struct FamilyTask_t;

// Loads a family of a walk. A file that does not load is told as an event
// (the code of the load and the store's text) and passed over; a load that
// failed for lack of memory (counted since since) ends the walk instead.
enum FamilyLoad_t { kFamilyLoaded, kFamilyNotLoaded, kFamilyNoMemory };
FamilyLoad_t LoadFamily(CFamFile &family, long familyNo, unsigned long since);

// Where the families of a walk go, on the calling thread.
class CFamilySink {
 public:
  virtual ~CFamilySink() = default;
  // The parent that a family built on the calling thread goes into; null
  // when there is no memory.
  virtual FM_XMLNode *ItemParent() = 0;
  // The family built into ItemParent is done: false (with *error set) when
  // it could not be put out, which ends the walk.
  virtual bool PutItem(int *error) = 0;
  // Whether families built ahead may come as bytes (PutBytes).
  virtual bool TakesBytes() const = 0;
  // A family built ahead, its elements in memory (the sink's from here on;
  // null: nothing to put). False as PutItem.
  virtual bool PutBytes(FM_XMLStream *bytes, int *error) = 0;
};

// The FAMILIES part of a request walk: every family of a feed exported with
// the request's year, the exporter's tx mode and the client template.
class CFamilyWalk {
 public:
  // since: the allocation failure count at the start of the entry point.
  CFamilyWalk(CExportKwXML &exporter, int year, FM_XMLNode *clientTemplate, unsigned long since);
  CFamilyWalk(const CFamilyWalk &) = delete;
  CFamilyWalk &operator=(const CFamilyWalk &) = delete;

  // Exports the feed's families into sink. A family that does not load is
  // passed over (told as an event); one whose export fails (no household
  // head) ends the list. False when the walk must end false: memory ran
  // out, or the sink could not put a family out. *result is the walk's
  // result after the last family taken (unchanged when none was).
  bool Run(CFamilyFeed &feed, CFamilySink &sink, bool *result, int *error);

  // What a pool worker does for one family (context: the walk).
  static void BuildFamilyBytes(void *context, FamilyTask_t &task);

 private:
  bool RunOnCallingThread(CFamilyFeed &feed, CFamilySink &sink, bool *result, int *error);
  bool RunOnPool(CFamilyPool &pool, CFamilyFeed &feed, CFamilySink &sink, bool *result, int *error);
  // Loads and exports one family on the calling thread into the sink; false
  // when the walk must end false. *loaded tells whether the family loaded,
  // *familyResult its export's result when it did.
  bool ExportHere(long familyNo, CFamilySink &sink, bool *loaded, bool *familyResult, int *error);
  // Applies the result of a family that was taken: false when it ends the
  // list (told as an event).
  bool TakeResult(CFamilyFeed &feed, long familyNo, bool loaded, bool familyResult, bool *result);

  CExportKwXML &m_exporter;
  const int m_nYear;             // the year every family file is opened for
  FM_XMLNode *const m_pTemplate;  // the request's client template, not null
  const unsigned long m_nSince;  // allocation failures before the entry point
};

}  // namespace zpwkw_exporter

#endif
