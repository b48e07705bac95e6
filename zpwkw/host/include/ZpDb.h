// Our stand-in for the host library's client database: only what zpwkw uses,
// plus how a program opens a database folder (docs/family-file.md).
#ifndef DODAZEZ_ZPDB_H
#define DODAZEZ_ZPDB_H

#include "DodazezApi.h"

class DODAZEZ_API CZpDb {
 public:
  // Opens a database folder and makes it g_pCZpDb (replacing any other).
  // False, with errno in *error, when the folder cannot be read.
  static bool OpenDatabase(const char *folder, int *error);
  // Releases g_pCZpDb.
  static void CloseDatabase();
  // Writes the index "zpdb.idx" of a database folder from its family files
  // (for tools; the library never writes into a database). False, with
  // errno in *error, when the folder cannot be read or the index written.
  static bool WriteIndex(const char *folder, int *error);

  virtual ~CZpDb();
  CZpDb(const CZpDb &) = delete;
  CZpDb &operator=(const CZpDb &) = delete;

  const char *GetFolder() const;
  // The family file number that holds clientId; false when none.
  bool GetFileId(long clientId, long *fileNo, int *error);
  // Family enumeration for callers' callbacks: the next family number above
  // *fileNo that has a file for year (only marked families when markedOnly).
  bool NextFamily(long *fileNo, int year, bool markedOnly, int *error);
  // Number of families NextFamily would deliver.
  long CountFamilies(int year, bool markedOnly);
  // Path of the family file of fileNo and year (whether or not it exists).
  bool GetFamilyPath(long fileNo, int year, char *path, unsigned int size) const;
  // Name of that file in a database folder, "F<fileNo>_<year in 4 digits>.xml"
  // (for tools that write databases). False, with name empty, when fileNo is
  // not positive, year not 0 to 9999 or the name does not fit size bytes.
  static bool FamilyFileName(long fileNo, int year, char *name, unsigned int size);

  // Tells the store the families a walk will load next, in its order: worker
  // threads (ZPFlat_GetThreads, less the calling thread) read and parse those
  // family files a few families ahead of the walk, and a family's
  // InitializeFromFile takes the parsed family instead of reading the file,
  // as long as the file is the one that was parsed. Loads give the same
  // results with and without it. Replaces an earlier order; false (ENOMEM,
  // counted) when memory ran out. Nothing starts with a single thread.
  bool PrefetchFamilies(const long *fileNos, long count, int year, int txMode, int *error);
  // The same for the families NextFamily delivers for year and markedOnly.
  bool PrefetchInOrder(int year, bool markedOnly, int txMode, int *error);
  // Stops the workers and drops what they parsed; CloseDatabase does too.
  void StopPrefetch();
  // Whether workers are prefetching an order.
  bool IsPrefetching() const;

 private:
  friend class CZpDbAccess;  // the data store's own view of the open database
  CZpDb();
  void *m_pImpl;  // owned by the data store's author
};

extern DODAZEZ_API CZpDb *g_pCZpDb;

#endif
