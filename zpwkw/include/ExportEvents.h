// What an export did, step by step, for a caller that reports on it: each
// family and client written, passed over or ending its list, each client
// section that failed and the later sections it ended, each value that a
// request asked for and that came out empty, each per-family file. The
// events come on the thread that called the export, in the order of the
// walk. A handler only observes: the results of an export are the same with
// and without one.
#ifndef ZPWKW_EXPORTEVENTS_H
#define ZPWKW_EXPORTEVENTS_H

#include <cstdint>

#include "ZpwkwApi.h"

enum ZPWKW_EventKind_t {
  ZPWKW_EV_FAMILY_WRITTEN = 1,     // nFamily; nCount: CLIENT elements in it
  ZPWKW_EV_FAMILY_NOT_LOADED = 2,  // nFamily; nCode: errno of the load (ENOENT: no file);
                                   // pszText: the store's "file:line: problem", or ""
  ZPWKW_EV_FAMILY_NO_HEAD = 3,     // nFamily: no household head, no FAMILY element
  ZPWKW_EV_CLIENT_WRITTEN = 4,     // nFamily, nClient
  ZPWKW_EV_CLIENT_NOT_FOUND = 5,   // nClient (nFamily when known); pszText: where it was looked for
  ZPWKW_EV_SECTION_FAILED = 6,     // nFamily, nClient; pszName: the section; nCode: the code it
                                   // set (0: none); pszText: the later sections it ended, or ""
  ZPWKW_EV_VALUE_EMPTY = 7,        // nFamily, nClient; pszName: the section; pszText: what was
                                   // asked and why it gave nothing
  ZPWKW_EV_LIST_ENDED = 8,         // pszName: "FAMILIES" or "CLIENTS"; nFamily / nClient: the entry
                                   // that ended it; pszText: why; the later entries are not exported
  ZPWKW_EV_FILE_WRITTEN = 9,       // per-family file: nFamily; pszName: its path; nCount: its
                                   // size in bytes (-1 when it does not fit)
  ZPWKW_EV_FILE_NAME_CLASH = 10,   // nFamily; nCount: the family that had the name first;
                                   // pszName: the path written instead
  ZPWKW_EV_FILE_FAILED = 11        // nFamily; nCode: errno; pszName: the path not written
};

struct ZPWKW_Event_t {
  int32_t nKind;        // ZPWKW_EV_*
  long nFamily;         // family file number, 0 when none
  long nClient;         // client number, 0 when none
  int32_t nCode;        // an error code, 0 when none
  int32_t nCount;       // a count or a second number, as the kind says
  const char *pszName;  // never null; "" when the kind has none
  const char *pszText;  // never null; "" when the kind has none
};

typedef void (*ZPWKW_EventFn)(void *context, const ZPWKW_Event_t *event);

// Sets the library-wide event handler (null: none), replacing the one before.
// The texts of an event live until the handler returns.
extern "C" ZPWKW_API void ZPWKW_SetEventHandler(ZPWKW_EventFn handler, void *context);

#endif
