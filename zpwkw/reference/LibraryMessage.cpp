// Storage of the library-wide message handler and the call that hands a
// message to it.
#include "reference/LibraryMessage.h"

#include <cstdio>

#include "ZpwkwMessages.h"

namespace {
// Routes a message to one library-wide handler, or into a list while a capture object lives on the
// sending thread. HandMessage checks for the handler first, so with none set it returns false even
// under a capture and the caller keeps its default output. Stored messages leave through
// TakeMessages and go back through HandMessage on replay, so replaying under another capture
// stores them again there.
ZPWKW_MessageFn g_pfnMessage = nullptr;  // null: no handler, default output
void *g_pMessageContext = nullptr;       // handed back to g_pfnMessage
thread_local zpwkw_reference::CMessageCapture *t_pMessageCapture = nullptr;
}  // namespace

extern "C" ZPWKW_API void ZPWKW_SetMessageHandler(ZPWKW_MessageFn handler, void *context) {
  g_pfnMessage = handler;
  g_pMessageContext = context;
}

namespace zpwkw_reference {

bool HasMessageHandler() { return g_pfnMessage != nullptr; }

bool CMessageCapture::Store(int kind, const char *text, bool (*first)(const char *)) {
  CMessageCapture *capture = t_pMessageCapture;
  if (capture == nullptr) return false;
  try {
    capture->m_messages.emplace_back();
  } catch (...) {
    capture->m_bLost = true;
    return true;
  }
  StoredMessage_t &stored = capture->m_messages.back();
  stored.nKind = kind;
  stored.pfnFirst = first;
  snprintf(stored.szText, sizeof stored.szText, "%s", text != nullptr ? text : "");
  return true;
}

bool HandMessage(int kind, const char *text) {
  if (g_pfnMessage == nullptr) return false;
  if (CMessageCapture::Store(kind, text, nullptr)) return true;
  g_pfnMessage(g_pMessageContext, kind, text != nullptr ? text : "");
  return true;
}

void TellNotice(const char *text) {
  if (HandMessage(ZPWKW_MSG_NOTICE, text)) return;
  fputs(text != nullptr ? text : "", stdout);
  fflush(stdout);
}

void TellNoticeOnce(const char *text, bool (*first)(const char *text)) {
  if (CMessageCapture::Store(ZPWKW_MSG_NOTICE, text, first)) return;
  if (first(text != nullptr ? text : "")) TellNotice(text);
}

CMessageCapture::CMessageCapture() : m_pOuter(t_pMessageCapture), m_bLost(false) { t_pMessageCapture = this; }

// Captures on one thread form a stack through m_pOuter, so they must end in reverse order on the
// thread that built them.
CMessageCapture::~CMessageCapture() { t_pMessageCapture = m_pOuter; }

bool CMessageCapture::TakeMessages(std::vector<StoredMessage_t> &out) {
  try {
    out.insert(out.end(), m_messages.begin(), m_messages.end());
  } catch (...) {
    return false;
  }
  // Cleared only after the copy succeeded.
  m_messages.clear();
  return true;
}

void ReplayMessages(const std::vector<StoredMessage_t> &messages) {
  for (const StoredMessage_t &stored : messages) {
    if (stored.pfnFirst != nullptr) {
      TellNoticeOnce(stored.szText, stored.pfnFirst);
    } else {
      (void)HandMessage(stored.nKind, stored.szText);
    }
  }
}

}  // namespace zpwkw_reference
