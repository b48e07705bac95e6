// Our stand-in for the host library's client database: only what zpwkw uses,
// plus how a program opens a database folder (docs/family-file.md).
#ifndef DODAZEZ_ZPDB_H
#define DODAZEZ_ZPDB_H

#include "DodazezApi.h"

// Thread safety: GetFolder and GetFamilyPath may be called from any thread,
// and so may the loads of family files (CFamFile) that use the database;
// GetFileId, NextFamily and CountFamilies by one thread at a time; Open-,
// Close- and WriteIndex never while another thread uses the database. The
// prefetch calls below may be made from any thread.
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


 private:
  friend class CZpDbAccess;  // the data store's own view of the open database
  CZpDb();
  void *m_pImpl;  // owned by the data store's author
};

extern DODAZEZ_API CZpDb *g_pCZpDb;

// Family prefetch over the open database: tells the store the families a
// walk will load next, in its order; threads the caller hands over
// (ZPFlat_PrefetchWork) read and parse those family files at most window
// families ahead of the walk, and a load of one of them on the thread that
// told the order takes the parsed family instead of reading the file, as
// long as the file is the one that was parsed. Loads give the same results
// with and without it; the store starts no thread of its own.
extern "C" {
// Replaces an earlier order (its working threads return). False (ENOMEM,
// counted) when memory ran out; true and nothing told without a database.
DODAZEZ_API int ZPFlat_PrefetchFamilies(const long *fileNos, long count, int year, int txMode,
                                        int window, int *error);
// The same for the families CZpDb::NextFamily delivers for year and markedOnly.
DODAZEZ_API int ZPFlat_PrefetchInOrder(int year, int markedOnly, int txMode, int window, int *error);
// Work on the calling thread: untilStopped non-zero parses as the window
// lets until ZPFlat_StopPrefetch (returns at once without an order), 1;
// otherwise parses at most one family file, 1 when it did.
DODAZEZ_API int ZPFlat_PrefetchWork(int untilStopped);
// Family files a ZPFlat_PrefetchWork could start now.
DODAZEZ_API long ZPFlat_PrefetchWaiting();
// Ends the order: waits until every ZPFlat_PrefetchWork returned and drops
// what they parsed; CloseDatabase does too.
DODAZEZ_API void ZPFlat_StopPrefetch();
// Whether an order is told.
DODAZEZ_API int ZPFlat_IsPrefetching();
}

#endif
