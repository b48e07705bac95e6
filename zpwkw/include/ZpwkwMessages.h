// Where the library's messages go: one handler for the whole process, set
// once, that receives each message as one line of text.
#ifndef ZPWKW_ZPWKWMESSAGES_H
#define ZPWKW_ZPWKWMESSAGES_H

#include "ZpwkwApi.h"

// Kinds of message. Warnings and errors tell what an export did that its
// result alone does not (a per-family file that had to take another name, a
// file that could not be written); without a handler they are dropped.
// The other three are what the library writes to standard output when no
// handler is set, byte for byte as it always has; with a handler set they go
// to the handler only and nothing is written to standard output.
enum ZPWKW_MessageKind_t {
  ZPWKW_MSG_WARNING = 1,
  ZPWKW_MSG_ERROR = 2,
  // The name of a tax forms table as it is opened, e.g. "ZP1WFO23": once per
  // export, which opens each table once for all its form lists, where the
  // first of them in the export's order uses it. Default: the name, with no
  // line end.
  ZPWKW_MSG_NOTICE = 3,
  // A sectioned system file (the keyword dictionary) that cannot be read, as
  // "FILE: problem (err N, ErrObject N, ErrType N)". Default: the six-line
  // asterisk banner "Got err N, ErrObject = N, ErrType =N, FILE".
  ZPWKW_MSG_BANNER = 4,
  // The expression evaluator met an instruction it does not know (an
  // internal fault: the computed field comes out empty), as
  // "Bad value of i.f = N in interpret". Default: that line.
  ZPWKW_MSG_INTERNAL = 5,
};

// context is the pointer given with the handler; text is one line, no line
// end, valid only during the call. Called on the thread that called the
// library; the handler must not call back into the library.
typedef void (*ZPWKW_MessageFn)(void *context, int kind, const char *text);

// Sets the library-wide handler (null: none, the default output above);
// replaces the one before. Not safe while another thread is inside the
// library.
extern "C" ZPWKW_API void ZPWKW_SetMessageHandler(ZPWKW_MessageFn handler, void *context);

#endif
