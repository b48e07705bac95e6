// Our stand-in for the host library's family: only what zpwkw uses. A family
// lives in one family file of the open database folder (docs/family-file.md).
//
// Thread safety: one family object (and its members and records) is used by
// one thread at a time; separate objects, of the same family file or not,
// may be loaded and read on separate threads at once (what they load is
// shared read-only).
#ifndef DODAZEZ_FAMFILE_H
#define DODAZEZ_FAMFILE_H

#include "DodazezApi.h"

class CFamMem;

// Where a family is stored.
class DODAZEZ_API CFamStorage {
 public:
  CFamStorage();
  virtual ~CFamStorage();
  bool HasOwnFile() const;
  const char *GetFilePath() const;  // null when none
 private:
  friend class CFamFile;
  void *m_pImpl;
};

class DODAZEZ_API CFam {
 public:
  CFam();
  virtual ~CFam();
  CFam(const CFam &) = delete;
  CFam &operator=(const CFam &) = delete;

  CFamMem *GetHH();
  CFamMem *GetMemberById(long clientId);
  // Dependants of the household head / of the spouse; *cursor is the
  // caller's, set by the First call. Null at the end.
  CFamMem *GetHHDepFirst(int *cursor);
  CFamMem *GetHHDepNext(int *cursor);
  CFamMem *GetSpsDepFirst(int *cursor);
  CFamMem *GetSpsDepNext(int *cursor);
  // True and the spouse's client number when the family names a spouse (the
  // member itself may be missing).
  bool GetFamilySpouseId(long *spouseId);

 protected:
  void *m_pImpl;  // owned by the data store's author
};

class DODAZEZ_API CFamFile : public CFam {
 public:
  // The family with file number fileNo for tax year year, opened with txMode.
  CFamFile(long fileNo, int year, int txMode, bool flag);
  ~CFamFile() override;

  // Loads the family from its file; false (with GetLoadError and errno) when
  // the file is missing (ENOENT, or the C runtime's error), damaged (EINVAL)
  // or memory ran out (ENOMEM, counted in ZPFlat_GetAllocFailures). A failed
  // load leaves the family empty.
  bool InitializeFromFile(bool flag);
  long GetFileId() const;
  int GetYear() const;
  bool IsMarked() const;
  CFamStorage *GetStorage();          // null when none
  const char *GetLoadError() const;   // "file:line: problem", or ""

 private:
  friend class CFamFileAccess;  // the data store's own view of the loaded family
};

#endif
