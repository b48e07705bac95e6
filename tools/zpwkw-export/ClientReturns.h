// Clients without the return that a section of the client template reads.
// The keyword list (KEYWORDS of type "", "kwtag" or "kwattrib") and each
// TAXRETURN put the page reader on one return version of the client; for a
// client without a return there the section fails, which ends the client's
// later sections (a TAXRETURN: the later TAXRETURN sections only), and a
// failed keyword list fails the client's export. Such clients are told once
// per section and version, at the section's line in the request, with the
// first few clients and their count. The page reader is asked, through the
// exporter's own start of it, either for each client before the export
// (ExportFails) or for each client whose section the export's events say
// failed (TakeEvent).
#ifndef ZPWKW_TOOLS_EXPORT_CLIENTRETURNS_H
#define ZPWKW_TOOLS_EXPORT_CLIENTRETURNS_H

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CFamFile;
class CFamMemAllData;
class CRequestPositions;
class FM_XMLNode;
struct ZPWKW_Event_t;

// One warning: where in the request (offset into its UTF-8 text, and line
// and column) and what.
struct ReturnWarning_t {
  size_t nOffset;
  int nLine;
  int nColumn;
  std::string text;
};

class CClientReturns {
 public:
  // Learns the sections of clientTemplate (may be null) that read a return;
  // offsets holds the offset of each section element in the request text,
  // positions turns offsets into lines and columns. Forgets earlier clients.
  void SetTemplate(const FM_XMLNode *clientTemplate, const std::map<const FM_XMLNode *, size_t> &offsets,
                   const CRequestPositions &positions);

  // Whether a section of the template reads a return (else no client can
  // fail this way, and nothing need be looked up).
  bool Reads() const { return !m_sections.empty(); }

  // Goes through the client's sections as the walk does, for client (of
  // family) with plan (0: none): notes the first section that fails for want
  // of a return, if any. True when that fails the client's export (the
  // keyword list), with what failed in *why (may be null). A page reader
  // that memory did not allow says nothing (the lack is counted).
  bool ExportFails(CFamMemAllData *client, int plan, long family, std::string *why);

  // Watching the walk over the families of the database, which open their
  // files for year with txMode: TakeEvent takes each export event, and for
  // a section said failed asks the page reader whether the client lacks the
  // return the section reads (the failure may have another cause: a client
  // without a permanent record fails the keyword list too), for the first
  // few clients of each section; the others it counts.
  void Watch(int year, int txMode);
  bool Watching() const { return m_bWatching; }
  void TakeEvent(const ZPWKW_Event_t *event);
  // Stops watching and lets go of what the watch holds.
  void StopWatching();

  // One warning per section and version that clients failed, in the order
  // of the request's text.
  std::vector<ReturnWarning_t> Warnings() const;

 private:
  struct Section {
    const FM_XMLNode *pNode;
    std::string name;   // KEYWORDS, TAXRETURN or TAXRETURN source="..."
    std::string later;  // what its failure ends besides itself; "" for nothing
    bool bKeywords;
    size_t nOffset;
    int nLine;
    int nColumn;
    int nProbes;   // clients of the walk looked at
    long nNamed;   // of those, the clients without the return
    long nOthers;  // clients of the walk that failed it, counted only
  };
  struct Group {
    size_t nSection;
    int nVersion;  // the return version the section reads
    std::vector<std::pair<long, long>> first;  // (client, family), the first few
    std::set<std::pair<long, long>> seen;
  };

  struct Probe;  // a page reader, and the exporter's start of it

  bool HasReturn(CFamMemAllData *client, int version);
  void Note(size_t section, int version, long client, long family);

  std::vector<Section> m_sections;  // in the order the walk reaches them
  std::vector<Group> m_groups;      // in the order first met
  std::shared_ptr<Probe> m_pProbe;  // made when first asked
  bool m_bWatching = false;
  int m_nYear = 0;                  // of the family files the walk opens
  int m_nTxMode = 0;
  std::shared_ptr<CFamFile> m_pFamily;  // the family of the last event, kept for the next ones
};

#endif
