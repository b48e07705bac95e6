// The library-wide message handler (ZpwkwMessages.h). It lives at the bottom
// of the library because the reference files report through it and every
// subsystem above may.
//
// Thread safety: every call may be made from any thread; a message goes to
// the capture of its thread when one lives there, else to the handler.
#ifndef ZPWKW_REFERENCE_LIBRARYMESSAGE_H
#define ZPWKW_REFERENCE_LIBRARYMESSAGE_H

#include <vector>

namespace zpwkw_reference {

// Hands one line (no line end) of a ZPWKW_MSG_* kind to the handler.
// Result: true when a handler is set and took it; false when none is set,
// and the caller then writes its default output, if it has one.
bool HandMessage(int kind, const char *text);

// Whether a handler is set.
bool HasMessageHandler();

// Tells a ZPWKW_MSG_NOTICE: to the handler, or without one its text on
// standard output, with no line end.
void TellNotice(const char *text);

// Tells a notice only when first(text), asked where the notice is told in
// the calling thread's order, answers true: at once, or, under a capture,
// when the stored messages are replayed (so the first to tell it in that
// order does, and a capture never replayed tells nothing and counts for
// nothing). With or without a handler.
void TellNoticeOnce(const char *text, bool (*first)(const char *text));

// One message with its text owned (a fixed area; longer texts are cut).
struct StoredMessage_t {
  int nKind;
  bool (*pfnFirst)(const char *text);  // not null: a notice told once (TellNoticeOnce)
  char szText[1024];
};

// While one lives on a thread, the messages of that thread that a handler
// would take are stored instead (HandMessage returns true for them), so that
// work done away from the calling thread hands them on there, in order.
// Without a handler only notices told once are stored; the other callers'
// default output stays.
class CMessageCapture {
 public:
  CMessageCapture();
  ~CMessageCapture();
  CMessageCapture(const CMessageCapture &) = delete;
  CMessageCapture &operator=(const CMessageCapture &) = delete;

  // Moves the stored messages into out (appended); false for lack of memory.
  bool TakeMessages(std::vector<StoredMessage_t> &out);
  // Whether a message could not be stored for lack of memory.
  bool Lost() const { return m_bLost; }

 private:
  friend bool HandMessage(int, const char *);
  friend void TellNoticeOnce(const char *, bool (*)(const char *));
  // Stores a message in the calling thread's capture; false when none lives
  // there. A message that cannot be stored is counted as lost.
  static bool Store(int kind, const char *text, bool (*first)(const char *));
  std::vector<StoredMessage_t> m_messages;
  CMessageCapture *m_pOuter;
  bool m_bLost;
};

// Hands stored messages to the handler, in order (on the calling thread).
void ReplayMessages(const std::vector<StoredMessage_t> &messages);

}  // namespace zpwkw_reference

#endif
