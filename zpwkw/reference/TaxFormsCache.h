// The tax forms tables of the running export: an export (the request walk,
// the per-family export) opens each tx mode and year's table once and shares
// it among its clients, on every worker; the tables are closed when the
// export ends, so the next one reads the file again.
//
// Thread safety: every member may be called from any thread; a table handed
// out is shared, and only its GetDescription and SystemError are used.
#ifndef ZPWKW_REFERENCE_TAXFORMSCACHE_H
#define ZPWKW_REFERENCE_TAXFORMSCACHE_H

class CTaxForms;

class CTaxFormsCache {
 public:
  // An export runs for the life of one: made on the calling thread around
  // the export's walk (nested ones count too), after which no worker uses a
  // table. The last to end closes the tables.
  class CExportScope {
   public:
    CExportScope() { EnterExport(); }
    ~CExportScope() { LeaveExport(); }
    CExportScope(const CExportScope &) = delete;
    CExportScope &operator=(const CExportScope &) = delete;
  };
  static void EnterExport();
  static void LeaveExport();
  // The table of txMode and year for the running export, opened the first
  // time by open(table, txMode, year) (once: later askers wait for it), open
  // or not as that left it; open does not tell the table's name. Each asker
  // tells it, and it is told once per export: by the first asker in the
  // calling thread's order (a worker's asking counts when its messages are
  // replayed there), wherever the table was opened. Null when no export is
  // running or no memory was left for the cache; the caller then opens a
  // table of its own, which tells its name.
  static CTaxForms *Table(int txMode, int year, void (*open)(CTaxForms *, int, int));

 private:
  // Whether name is told for the first time in the running export (marks
  // it told).
  static bool FirstTelling(const char *name);
};

#endif
