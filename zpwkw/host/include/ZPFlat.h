// Our stand-in for the host library's status helpers, date formatting and
// record access: only what zpwkw uses.
#ifndef DODAZEZ_ZPFLAT_H
#define DODAZEZ_ZPFLAT_H

#include <cstdint>

#include "DodazezApi.h"

class CFamFile;

// Federal and Quebec status numbers (and two further values) from a client's
// summary record status words and bytes; outputs are set by the call.
DODAZEZ_API void StatusFromBits(uint32_t statusWord1, uint32_t statusWord2, int zero,
                                uint8_t statusByte2, uint8_t statusByte1, uint8_t lowNibble2,
                                uint8_t highNibble1, uint8_t *federal, uint8_t *quebec,
                                uint8_t *other1, uint8_t *other2);
// Whether status bit number bit (0 = least significant) of word is set.
DODAZEZ_API bool GetStatusBit(int bit, uint32_t word);
// 14 digits YYYYDDMMHHMMSS (UTC) of an unsigned 32-bit date into buffer (at
// least 15 bytes); returns buffer.
DODAZEZ_API char *ZPFlat_BinaryDateToYYYYDDMMHHMMSS(uint32_t date, char *buffer);
// 1 when the client has a record of recordType in the return version, else 0.
DODAZEZ_API int ZPFlat_AccessRec(CFamFile *family, long clientId, int recordType, int version);
// Closes the host library: releases the open database.
DODAZEZ_API int ZPFlat_Close();

// Allocation failures of the process so far. Every allocation that fails
// inside the host counts (on any thread), and so does every failure that a
// caller reports with ZPFlat_NoteAllocFailure: a caller that compares the
// count before and after a piece of work tells a result cut short by a lack
// of memory from one that the data gave.
DODAZEZ_API unsigned long ZPFlat_GetAllocFailures();
DODAZEZ_API void ZPFlat_NoteAllocFailure();

// Failures of the system (a descriptor, a read, a stat: EMFILE, EIO, ...;
// never a file that is not there) met where a call has no error of its own
// to give, such as a family file that cannot be read while the database
// looks a client up. Each one is counted with its errno; as with a lack of
// memory, a caller that compares the count before and after a piece of work
// tells a result cut short by the system from one that the data gave.
DODAZEZ_API unsigned long ZPFlat_GetSystemFailures();
// The errno of the latest failure counted (of either kind) when it was a
// failure of the system; 0 when it was an allocation's, or there was none.
DODAZEZ_API int ZPFlat_GetLastSystemFailure();
DODAZEZ_API void ZPFlat_NoteSystemFailure(int err);

// The product version text (vazEzov) into buffer (52 bytes).
DODAZEZ_API bool GetZPVersion(int a, int b, char *buffer, bool flag);

// The client's T1 electronic-filing document (zezizivo), built from the
// production return; *size holds the area size on the way in and the length
// of the document on the way out, 0 when none was built.
DODAZEZ_API int ManualBuildXml(int32_t clientFileNo, long clientId, int taxYear, bool flag, int a,
                               int b, int c, char *text, unsigned int *size);

#endif
