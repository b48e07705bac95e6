// The last-five reduction of field values of types 11 and 20, shared by the
// page fields and the references of expressions.
#ifndef ZPWKW_TAXRETURN_LASTFIVE_H
#define ZPWKW_TAXRETURN_LASTFIVE_H

// True for the field types whose values are reduced.
bool IsLastFiveType(int type);

// Replaces the NUL-terminated value in place: fewer than five characters give
// the empty text; otherwise the last five characters, without their leading
// "0"s, read as a decimal integer, written back in decimal (so ...00125 gives
// 125 and ...00000 gives 0). The result is never longer than the five
// characters it comes from, so it always fits in place.
void ReduceLastFive(char *value);

#endif
