// The library's side of the export events (ExportEvents.h): the sections,
// the client and family export and the walk report what they did through
// EmitEvent. Shared by the exporter, the keyword and the tax return sections,
// so it lives below both.
#ifndef ZPWKW_KEYWORDS_EVENTREPORT_H
#define ZPWKW_KEYWORDS_EVENTREPORT_H

#include <string>
#include <vector>

#include "ExportEvents.h"

namespace zpwkw_events {

// Whether a handler is set: callers that must build a text for an event
// skip that work when nobody listens.
bool Wanted();

// Hands an event to the handler, or to the capture of this thread.
void EmitEvent(int kind, long family, long client, int code, int count, const char *name,
               const char *text);

// The family and client whose sections run on this thread, for the events
// that the sections report (a value that came out empty).
class CClientScope {
 public:
  CClientScope(long family, long client);
  ~CClientScope();
  CClientScope(const CClientScope &) = delete;
  CClientScope &operator=(const CClientScope &) = delete;

 private:
  long m_nOuterFamily;
  long m_nOuterClient;
};

// A value that a request asked for and that came out empty, for the client
// of this thread's scope: what was asked and why.
void ValueEmpty(const char *section, const std::string &what);

// One event with its texts owned.
struct StoredEvent_t {
  ZPWKW_Event_t event;
  std::string sName;
  std::string sText;
};

// While one lives, the events of its thread are stored instead of handed on,
// so that work done away from the calling thread can be replayed there, in
// order, with Replay. Captures nest: the innermost one takes the events.
class CEventCapture {
 public:
  CEventCapture();
  ~CEventCapture();
  CEventCapture(const CEventCapture &) = delete;
  CEventCapture &operator=(const CEventCapture &) = delete;

  const std::vector<StoredEvent_t> &Events() const { return m_events; }
  // Hands the stored events on (to the handler or an outer capture) and
  // forgets them.
  void Replay();

 private:
  friend void EmitEvent(int, long, long, int, int, const char *, const char *);
  std::vector<StoredEvent_t> m_events;
  CEventCapture *m_pOuter;
};

}  // namespace zpwkw_events

#endif
