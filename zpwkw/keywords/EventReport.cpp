// Export events: the library-wide handler and the per-thread captures.
#include "keywords/EventReport.h"

#include <cstdarg>
#include <cstdio>

#include "ZPFlat.h"
#include "reference/AllocFailures.h"

namespace zpwkw_events {

namespace {

ZPWKW_EventFn g_pfnEvent = nullptr;
void *g_pEventContext = nullptr;
// Innermost live capture of this thread, null when events go straight to the handler.
thread_local CEventCapture *t_pCapture = nullptr;
thread_local long t_nFamily = 0;
thread_local long t_nClient = 0;

// The event and its texts are borrowed: a handler that wants them after it returns must copy them.
void Hand(const ZPWKW_Event_t &event) {
  if (g_pfnEvent != nullptr) g_pfnEvent(g_pEventContext, &event);
}

}  // namespace

// A capture counts even with no handler set, since its events may still be replayed or read.
bool Wanted() { return g_pfnEvent != nullptr || t_pCapture != nullptr; }

void EmitEvent(int kind, long family, long client, int code, int count, const char *name,
               const char *text) {
  ZPWKW_Event_t event = {kind, family, client, code, count, name != nullptr ? name : "",
                         text != nullptr ? text : ""};
  CEventCapture *capture = t_pCapture;
  if (capture == nullptr) {
    Hand(event);
    return;
  }
  // A capture that cannot grow counts as a lack of memory, which fails the
  // export that the events belong to.
  try {
    capture->m_events.emplace_back();
  } catch (...) {
    zpwkw_reference::NoteAllocFailure();
    return;
  }
  StoredEvent_t &stored = capture->m_events.back();
  stored.event = event;
  snprintf(stored.szName, sizeof stored.szName, "%s", event.pszName);
  snprintf(stored.szText, sizeof stored.szText, "%s", event.pszText);
}

void EmitEventF(int kind, long family, long client, int code, int count, const char *name,
                const char *format, ...) {
  char text[kTextSize];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  EmitEvent(kind, family, client, code, count, name, text);
}

// The outer pair is kept so that scopes can nest; outside any scope both numbers are 0.
CClientScope::CClientScope(long family, long client) : m_nOuterFamily(t_nFamily), m_nOuterClient(t_nClient) {
  t_nFamily = family;
  t_nClient = client;
}

CClientScope::~CClientScope() {
  t_nFamily = m_nOuterFamily;
  t_nClient = m_nOuterClient;
}

void ValueEmpty(const char *section, const char *format, ...) {
  char text[kTextSize];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  EmitEvent(ZPWKW_EV_VALUE_EMPTY, t_nFamily, t_nClient, 0, 0, section, text);
}

// Captures form a per-thread stack linked through m_pOuter, so they must end in reverse order on
// the thread that made them.
CEventCapture::CEventCapture() : m_pOuter(t_pCapture) { t_pCapture = this; }

CEventCapture::~CEventCapture() { t_pCapture = m_pOuter; }

void EmitStoredEvent(const StoredEvent_t &stored) {
  EmitEvent(stored.event.nKind, stored.event.nFamily, stored.event.nClient, stored.event.nCode,
            stored.event.nCount, stored.szName, stored.szText);
}

}  // namespace zpwkw_events

// A null handler switches direct reporting off; context is handed back unchanged with each event.
extern "C" ZPWKW_API void ZPWKW_SetEventHandler(ZPWKW_EventFn handler, void *context) {
  zpwkw_events::g_pfnEvent = handler;
  zpwkw_events::g_pEventContext = context;
}
