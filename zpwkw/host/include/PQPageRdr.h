// Our stand-in for the host library's page reader over one client's return:
// only what zpwkw uses. Operations are documented in docs/page-reader.md.
#ifndef DODAZEZ_PQPAGERDR_H
#define DODAZEZ_PQPAGERDR_H

#include <cstdint>

#include "DodazezApi.h"

// Same layout and guard as zpwkw's own definition.
#ifndef QUALIFIEDKEYWORD_T_DEFINED
#define QUALIFIEDKEYWORD_T_DEFINED
struct QualifiedKeyword_t {
  int32_t outerId;
  int32_t outerOccurrence;
  int32_t middleId;
  int32_t middleOccurrence;
  int32_t keywordId;
  int32_t keywordOccurrence;
  int32_t jNumber;
};
#endif

extern "C" {
DODAZEZ_API void *DODAzez_GetPQPageRdrHandle();
DODAZEZ_API void DODAzez_ReleasePQPageRdrHandle(void *reader);

// Puts the reader on a client's return in a version (0 production, 40 federal
// snapshot, 50 Quebec snapshot, 1 ... 26 plans).
DODAZEZ_API bool DODAzez_PQPageRdr_StartClientEx(void *reader, long fileNo, long clientId,
                                                 int version, int year, int *error);
DODAZEZ_API bool DODAzez_PQPageRdr_StartClient_File(void *reader, const char *path, long clientId,
                                                    int version, int year, int *error);

// Page instances with pageCode ("*" = any page).
DODAZEZ_API bool DODAzez_PQPageRdr_SeekPageFirst(void *reader, const char *pageCode, int a, int b,
                                                 int *unused);
DODAZEZ_API bool DODAzez_PQPageRdr_SeekPageNext(void *reader, const char *pageCode, int a, int b,
                                                int *unused);
DODAZEZ_API bool DODAzez_PQPageRdr_SeekPageTableNext(void *reader, const char *pageCode, int a,
                                                     int b, int *unused);
// Rows of the current table page instance.
DODAZEZ_API bool DODAzez_PQPageRdr_SeekRowFirst(void *reader, const int *fields, int count,
                                                int *cursor);
DODAZEZ_API bool DODAzez_PQPageRdr_SeekRowNext(void *reader, int *cursor);

// Field of the current page instance (or row). Field -1 gives the form code.
DODAZEZ_API bool DODAzez_PQPageRdr_GetField(void *reader, int field, char *value, int size,
                                            bool flag);
DODAZEZ_API bool DODAzez_PQPageRdr_GetFieldAndType(void *reader, int field, char *value, int size,
                                                   int *type);
DODAZEZ_API bool DODAzez_PQPageRdr_GetKeywordData(void *reader, const QualifiedKeyword_t *keyword,
                                                  char *value, int size);
DODAZEZ_API bool DODAzez_PQPageRdr_GetSystemData(void *reader, int number, char *value, int size);
// Values whose qualification matches every non-zero field of *keyword, in
// stored order; the matched value's full qualification is written back.
DODAZEZ_API bool DODAzez_PQPageRdr_GetQKeywordDataFirst(void *reader, QualifiedKeyword_t *keyword,
                                                        char *value, int size, int *state);
DODAZEZ_API bool DODAzez_PQPageRdr_GetQKeywordDataNext(void *reader, QualifiedKeyword_t *keyword,
                                                       char *value, int size, int *state);
}

#endif
