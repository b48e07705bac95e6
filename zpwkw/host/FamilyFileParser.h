// Our stand-in for the host library's client data store: only what zpwkw
// uses. Reads one family file (docs/family-file.md) into a FamilyData: with
// the quick parse (ScanPlainXml, then CPlainXmlReader) when the file is plain
// UTF-8 XML that the reader takes, with expat otherwise and whenever the
// quick parse finds anything wrong, so a damaged file gives expat's
// "file:line: problem" and no data.
#ifndef DODAZEZ_FAMILYFILEPARSER_H
#define DODAZEZ_FAMILYFILEPARSER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/FamilyData.h"

namespace dodazez {

// What the database index needs of a family file.
struct FamilyHeader {
  long nFileNo = 0;
  int nYear = 0;
  bool bMarked = false;
  std::vector<long> clients;
};

class CFamilyFileParser {
 public:
  // What a loaded file must be: 0 for a field that is not checked.
  struct Expect {
    long nFileNo = 0;
    int nYear = 0;
    int nTxMode = 0;
  };

  // Loads path into *family (replaced only on success). On failure *error is
  // "path:line: problem" and *family is untouched. *errnoOut (may be null)
  // gets the C runtime's error when the file cannot be read, ENOMEM (and
  // "path:0: out of memory") when memory ran out, which is counted with
  // ZPFlat_NoteAllocFailure, else EINVAL for a damaged file.
  static bool Load(const char *path, const Expect &expect, FamilyData *family,
                   std::string *error, int *errnoOut);
  // The same from the bytes of path read already (with the modification
  // time and size the file had): the same family, or the same message.
  static bool LoadFileBytes(const char *path, const char *bytes, size_t length, int64_t mtimeNs,
                            int64_t size, const Expect &expect, FamilyData *family,
                            std::string *error, int *errnoOut);
  // The same from text in memory; name stands for the file in messages.
  static bool LoadText(const char *name, const char *text, size_t length, const Expect &expect,
                       FamilyData *family, std::string *error, int *errnoOut = nullptr);
  // The same with expat alone, never the quick parse: what the quick parse
  // is held against (the fuzz target, tests).
  static bool LoadTextWithExpat(const char *name, const char *text, size_t length,
                                const Expect &expect, FamilyData *family, std::string *error,
                                int *errnoOut = nullptr);
  // Reads only the family's number, year, marked flag and client numbers;
  // *errnoOut as for Load.
  static bool ScanHeader(const char *path, FamilyHeader *header, int *errnoOut = nullptr);
};

}  // namespace dodazez

#endif
