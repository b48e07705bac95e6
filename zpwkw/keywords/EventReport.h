// The library's side of the export events (ExportEvents.h): the sections,
// the client and family export and the walk report what they did through
// EmitEvent. Shared by the exporter, the keyword and the tax return sections,
// so it lives below both.
//
// Thread safety: every call may be made from any thread. An event goes to
// the capture of the thread that emits it when one lives there (a worker's
// family), else to the handler; the walk hands captured events on from the
// calling thread only.
#ifndef ZPWKW_KEYWORDS_EVENTREPORT_H
#define ZPWKW_KEYWORDS_EVENTREPORT_H

#include <cstddef>
#include <vector>

#include "ExportEvents.h"

namespace zpwkw_events {

// Whether a handler is set: callers that must build a text for an event
// skip that work when nobody listens.
bool Wanted();

// Hands an event to the handler, or to the capture of this thread.
void EmitEvent(int kind, long family, long client, int code, int count, const char *name,
               const char *text);
// The same with a text made by printf rules (cut at kTextSize bytes).
void EmitEventF(int kind, long family, long client, int code, int count, const char *name,
                const char *format, ...) __attribute__((format(printf, 7, 8)));

// Longest name and text an event keeps; longer ones are cut.
constexpr size_t kNameSize = 64;
constexpr size_t kTextSize = 1024;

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
// of this thread's scope: what was asked and why, by printf rules.
void ValueEmpty(const char *section, const char *format, ...) __attribute__((format(printf, 2, 3)));

// One event with its texts owned.
// (Fixed areas: no template of the standard library over its own types
// leaves the shared library.)
struct StoredEvent_t {
  ZPWKW_Event_t event;
  char szName[kNameSize];
  char szText[kTextSize];
};

// Hands a stored event on as EmitEvent would have handed it.
void EmitStoredEvent(const StoredEvent_t &stored);

// While one lives, the events of its thread are stored instead of handed on,
// so that work done away from the calling thread can be handed on there, in
// order, with EmitStoredEvent. Captures nest: the innermost one takes the
// events.
class CEventCapture {
 public:
  CEventCapture();
  ~CEventCapture();
  CEventCapture(const CEventCapture &) = delete;
  CEventCapture &operator=(const CEventCapture &) = delete;

  const std::vector<StoredEvent_t> &Events() const { return m_events; }

 private:
  friend void EmitEvent(int, long, long, int, int, const char *, const char *);
  std::vector<StoredEvent_t> m_events;
  CEventCapture *m_pOuter;
};

}  // namespace zpwkw_events

#endif
