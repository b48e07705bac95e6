// The request walk: header elements of the response, the echo of the client
// template, then the FAMILIES and CLIENTS parts from the request's lists or
// from the caller's callbacks.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "ExportKwXML.h"
#include "FM_XMLNode.h"
#include "FamFile.h"
#include "FamMem.h"
#include "RequestRules.h"
#include "ZPFlat.h"
#include "ZpDb.h"
#include "exporter/ExporterInternal.h"
#include "exporter/ResponseStream.h"
#include "exporter/FamilyPool.h"
#include "exporter/FamilyWalk.h"
#include "exporter/KeptFamilies.h"
#include "keywords/EntryGuard.h"
#include "keywords/EventReport.h"
#include "reference/LibraryMessage.h"
#include "reference/TaxFormsCache.h"
#include "reference/AllocFailures.h"
#include "platform/HostExtensions.h"

using zpwkw_platform::HostStream;
using namespace zpwkw_exporter;
using zpwkw_guard::RanOutOfMemory;
using zpwkw_guard::RunEntryPoint;

namespace {

using zpwkw_events::EmitEvent;
using zpwkw_events::EmitEventF;
using zpwkw_events::Wanted;

// The end of the client list: the client that is not in the database or
// whose export failed.
void ClientListEnded(long familyNo, long clientId, bool inDatabase) {
  if (!Wanted()) return;
  if (inDatabase)
    EmitEventF(ZPWKW_EV_LIST_ENDED, familyNo, clientId, 0, 0, "CLIENTS", "the export of client %ld failed",
               clientId);
  else
    EmitEventF(ZPWKW_EV_LIST_ENDED, familyNo, clientId, 0, 0, "CLIENTS", "client %ld is not in the database",
               clientId);
}

void ClientNotInFamily(long familyNo, long clientId) {
  if (Wanted())
    EmitEventF(ZPWKW_EV_CLIENT_NOT_FOUND, familyNo, clientId, 0, 0, "", "family %ld does not hold it", familyNo);
}

// A family of the walk, on the heap so that the walk may keep it loaded
// (CKeptFamilies); null, counted, when memory ran out.
std::unique_ptr<CFamFile> NewFamily(long familyNo, int year, int txMode) {
  std::unique_ptr<CFamFile> family(new (std::nothrow) CFamFile(familyNo, year, txMode, false));
  if (family == nullptr) zpwkw_reference::NoteAllocFailure();
  return family;
}

// Where the walk puts a list part and its elements: into the response tree,
// or, when streaming, into a fresh parent per element that is written out and
// freed as soon as the element is done.
FM_XMLNode *BeginPart(CResponseStream *stream, FM_XMLNode *response, const char *tag) {
  return stream != nullptr ? stream->BeginPart(tag) : response->MakeChildEnd(tag, nullptr);
}

FM_XMLNode *ItemParent(CResponseStream *stream, FM_XMLNode *part) {
  return stream != nullptr ? stream->ItemParent() : part;
}

// Writes the element just made; false (with the write's errno in *error) once
// a write failed, which ends the walk.
bool PutItem(CResponseStream *stream, int *error) {
  if (stream == nullptr || stream->PutItem()) return true;
  *error = stream->Errno();
  return false;
}

// The families of the FAMILIES part: FAMILY elements in the response tree,
// or, when streaming, each written out as soon as it is done (built ahead on
// workers then). Keeps the walk's result; a family without a household head
// ends the list.
class CFamiliesPart : public CFamilySink {
 public:
  CFamiliesPart(CExportKwXML &exporter, int year, FM_XMLNode *clientTemplate, unsigned long since,
                CResponseStream *stream, FM_XMLNode *families, const CFamilyFeed &feed, CKeptFamilies *kept,
                bool *result)
      : m_exporter(exporter), m_nYear(year), m_pTemplate(clientTemplate), m_nSince(since), m_pStream(stream),
        m_pFamilies(families), m_bSkippedCountsAsDone(feed.SkippedCountsAsDone()), m_pKept(kept),
        m_pResult(result) {}

  bool BuildsAhead() const override { return m_pStream != nullptr; }
  bool ExportHere(long familyNo, int *error, bool *ends) override;
  void Build(FamilyTask_t &task) override;
  bool TakeBuilt(const BuiltFamily_t &built, int *error, bool *ends) override;

 private:
  // The walk's result after a family, and the end of the list.
  void Took(long familyNo, bool loaded, bool familyResult, bool *ends);

  CExportKwXML &m_exporter;
  const int m_nYear;                 // the year every family file is opened for
  FM_XMLNode *const m_pTemplate;     // the request's client template, not null
  const unsigned long m_nSince;      // allocation failures before the entry point
  CResponseStream *const m_pStream;  // null: into the tree
  FM_XMLNode *const m_pFamilies;     // the response's FAMILIES element (tree)
  const bool m_bSkippedCountsAsDone;
  CKeptFamilies *const m_pKept;  // the families exported here stay loaded for the CLIENTS part
  bool *const m_pResult;  // the walk's result
};

bool CFamiliesPart::ExportHere(long familyNo, int *error, bool *ends) {
  std::unique_ptr<CFamFile> family = NewFamily(familyNo, m_nYear, m_exporter.m_nTxMode);
  if (family == nullptr) return false;
  FamilyLoad_t load = LoadFamily(*family, familyNo, m_nSince);
  if (load == kFamilyNoMemory) return false;
  bool familyResult = false;
  if (load == kFamilyLoaded) {
    familyResult = m_exporter.ExportFamily(ItemParent(m_pStream, m_pFamilies), family.get(), m_pTemplate, error);
    if (RanOutOfMemory(m_nSince) || !PutItem(m_pStream, error)) return false;
    m_pKept->Keep(std::move(family));
  }
  Took(familyNo, load == kFamilyLoaded, familyResult, ends);
  return true;
}

void CFamiliesPart::Build(FamilyTask_t &task) {
  int error = task.nErrorBefore;
  CFamFile family(task.nFamily, m_nYear, m_exporter.m_nTxMode, false);
  FamilyLoad_t load = LoadFamily(family, task.nFamily, m_nSince);
  task.bNotLoaded = load != kFamilyLoaded;  // lack of memory: the calling thread sees the count
  if (load == kFamilyLoaded) {
    // Into a parentless parent, serialised into memory here.
    FM_XMLNode *parent = new (std::nothrow) FM_XMLNode("FAMILIES", nullptr, nullptr);
    if (parent == nullptr) zpwkw_reference::NoteAllocFailure();
    task.bResult = m_exporter.ExportFamily(parent, &family, m_pTemplate, &error);
    FM_XMLPOS pos = nullptr;
    FM_XMLNode *child = parent != nullptr ? parent->GetFirst(nullptr, nullptr, &pos) : nullptr;
    if (child != nullptr) {
      task.pBytes = HostStream().pfnStreamBeginMemory();
      for (; child != nullptr && task.pBytes != nullptr; child = parent->GetNext(nullptr, nullptr, &pos))
        if (HostStream().pfnStreamElement(task.pBytes, child) == 0) break;  // no memory: counted
    }
    delete parent;
  }
  task.nErrorAfter = error;
}

bool CFamiliesPart::TakeBuilt(const BuiltFamily_t &built, int *error, bool *ends) {
  if (built.pBytes != nullptr && !m_pStream->PutMemory(built.pBytes)) {
    *error = m_pStream->Errno();
    return false;
  }
  Took(built.nFamily, !built.bNotLoaded, built.bResult, ends);
  return true;
}

void CFamiliesPart::Took(long familyNo, bool loaded, bool familyResult, bool *ends) {
  if (!loaded) {
    if (m_bSkippedCountsAsDone) *m_pResult = true;
    return;
  }
  *m_pResult = familyResult;
  if (familyResult) return;
  *ends = true;
  if (Wanted())
    EmitEventF(ZPWKW_EV_LIST_ENDED, familyNo, 0, 0, 0, "FAMILIES", "family %ld has no household head", familyNo);
}

// Exports the families of the FAMILIES part, from the request's list or the
// callback, into the tree or the stream; false when the walk must end false.
bool WalkFamilies(CExportKwXML &exporter, int year, FM_XMLNode *clientTemplate, unsigned long since,
                  CFamilyFeed &feed, CResponseStream *stream, FM_XMLNode *families, CKeptFamilies *kept,
                  bool *result, int *error) {
  CFamiliesPart part(exporter, year, clientTemplate, since, stream, families, feed, kept, result);
  CFamilyWalk walk(since);
  return walk.Run(feed, part, error);
}

// The walk itself. A false or null result that a rule of the walk would read
// (a family without a head ends the list, a family that does not load or a
// client it does not hold is passed over) is first checked against the
// allocation failure count: a lack of memory ends the walk at once.
bool WalkRequest(CExportKwXML &exporter, FM_XMLNode *response, FM_XMLNode *request, int *error,
                 unsigned long since, CResponseStream *stream) {
  CTaxFormsCache::CExportScope formsTables;  // one forms table for the walk's clients
  bool result = false;
  if (response == nullptr) return false;
  AppendTimeStart(response);
  if (request == nullptr) return false;

  const char *yearText = ZPWKW_RequestChildText(request, "YEAR");
  int year = ZPWKW_RequestYear(yearText, g_nDefaultYear, nullptr);
  AppendTextChild(response, "YEAR", yearText);

  const char *product = ZPWKW_RequestChildText(request, "PRODUCT");
  exporter.m_nTxMode = ZPWKW_TxModeForProduct(product);
  AppendTextChild(response, "PRODUCT", product);

  FM_XMLPOS pos = nullptr;
  FM_XMLNode *clientTemplate = request->GetFirst("CLIENTTEMPLATE", nullptr, &pos);
  if (clientTemplate == nullptr) return false;
  if (ZPWKW_IsEchoRequested(clientTemplate)) AppendTemplateCopy(response, clientTemplate);
  CKeptFamilies kept;  // the walk's last families stay loaded until it returns

  // FAMILIES part.
  FM_XMLNode *families = nullptr;
  if (!exporter.m_bUseClientCallBack) {
    pos = nullptr;
    FM_XMLNode *requested = request->GetFirst("FAMILIES", nullptr, &pos);
    if (requested != nullptr || exporter.m_bUseFamilyCallBack) families = BeginPart(stream, response, "FAMILIES");
    if (families != nullptr) {
      int type = ZPWKW_CheckListType(requested);
      int source = ZPWKW_ListTypeSource(type);
      if (type == ZPWKW_LIST_OTHER) {
        // An unknown type selects nothing.
      } else if (exporter.m_bUseFamilyCallBack || source == ZPWKW_LIST_FROM_CALLBACK) {
        if (exporter.m_pfnNextFamily == nullptr) return result;
        CFamilyCallbackFeed feed(exporter, type == ZPWKW_LIST_ZEPRAMARKED);
        if (!WalkFamilies(exporter, year, clientTemplate, since, feed, stream, families, &kept, &result, error))
          return false;
      } else if (source == ZPWKW_LIST_FROM_REQUEST) {
        CRequestListFeed feed(requested, year, exporter.m_nTxMode);
        if (!WalkFamilies(exporter, year, clientTemplate, since, feed, stream, families, &kept, &result, error))
          return false;
      }
    }
  }

  // CLIENTS part.
  FM_XMLNode *clients = nullptr;
  if (!exporter.m_bUseFamilyCallBack) {
    pos = nullptr;
    FM_XMLNode *requested = request->GetFirst("CLIENTS", nullptr, &pos);
    if (requested != nullptr || exporter.m_bUseClientCallBack) clients = BeginPart(stream, response, "CLIENTS");
    if (clients != nullptr) {
      int type = ZPWKW_CheckListType(requested);
      int source = ZPWKW_ListTypeSource(type);
      if (type == ZPWKW_LIST_OTHER) {
        // An unknown type selects nothing.
      } else if (exporter.m_bUseClientCallBack || source == ZPWKW_LIST_FROM_CALLBACK) {
        if (exporter.m_pfnNextClient == nullptr) return result;
        bool marked = type == ZPWKW_LIST_ZEPRAMARKED;
        long familyNo = 0, clientId = 0;
        while (exporter.m_pfnNextClient(exporter.m_pCallBackData, &familyNo, &clientId, marked, error) == 0) {
          if (RanOutOfMemory(since)) return false;
          std::unique_ptr<CFamFile> family = NewFamily(familyNo, year, exporter.m_nTxMode);
          if (family == nullptr) return false;
          FamilyLoad_t load = LoadFamily(*family, familyNo, since);
          if (load == kFamilyNoMemory) return false;
          if (load == kFamilyNotLoaded) continue;
          CFamMem *member = family->GetMemberById(clientId);
          if (member == nullptr) {
            if (RanOutOfMemory(since)) return false;
            ClientNotInFamily(familyNo, clientId);
            kept.Keep(std::move(family));
            continue;
          }
          result = exporter.ExportClient(ItemParent(stream, clients), member, 0, clientTemplate, error);
          if (RanOutOfMemory(since) || !PutItem(stream, error)) return false;
          kept.Keep(std::move(family));
          if (!result) {
            ClientListEnded(familyNo, clientId, true);
            break;
          }
        }
      } else if (source == ZPWKW_LIST_FROM_REQUEST) {
        FM_XMLPOS cursor = nullptr;
        for (FM_XMLNode *entry = requested->GetFirst("CLIENT", nullptr, &cursor); entry != nullptr;
             entry = requested->GetNext("CLIENT", nullptr, &cursor)) {
          result = false;
          long clientId = 0;
          int plan = 0;
          const char *ident = entry->GetIdent();
          ZPWKW_ParseClientIdAndPlan(ident != nullptr ? ident : "", &clientId, &plan);
          if (g_pCZpDb == nullptr) {
            if (Wanted()) EmitEvent(ZPWKW_EV_LIST_ENDED, 0, clientId, 0, 0, "CLIENTS", "no client database is open");
            break;
          }
          long familyNo = 0;
          bool found = g_pCZpDb->GetFileId(clientId, &familyNo, error);
          if (RanOutOfMemory(since)) return false;
          if (!found) {
            if (Wanted()) EmitEvent(ZPWKW_EV_CLIENT_NOT_FOUND, 0, clientId, 0, 0, "", "the database does not hold it");
            ClientListEnded(0, clientId, false);
            break;
          }
          std::unique_ptr<CFamFile> family = NewFamily(familyNo, year, exporter.m_nTxMode);
          if (family == nullptr) return false;
          FamilyLoad_t load = LoadFamily(*family, familyNo, since);
          if (load == kFamilyNoMemory) return false;
          if (load == kFamilyNotLoaded) {
            result = true;  // a family that does not load is skipped
          } else {
            CFamMem *member = family->GetMemberById(clientId);
            if (member == nullptr) {
              result = true;
              if (RanOutOfMemory(since)) return false;
              ClientNotInFamily(familyNo, clientId);
            } else {
              result = exporter.ExportClient(ItemParent(stream, clients), member, plan, clientTemplate, error);
            }
          }
          if (RanOutOfMemory(since) || !PutItem(stream, error)) return false;
          if (load == kFamilyLoaded) kept.Keep(std::move(family));
          if (!result) {
            ClientListEnded(familyNo, clientId, true);
            break;
          }
        }
      }
    }
  }
  return true;
}

}  // namespace

bool CExportKwXML::Export(FM_XMLNode *response, FM_XMLNode *request, int *error) {
  return RunEntryPoint(error, [&](int *err, unsigned long since) {
    return WalkRequest(*this, response, request, err, since, nullptr);
  });
}

namespace zpwkw_exporter {

bool StreamRequest(CExportKwXML &exporter, FM_XMLNode *response, FM_XMLNode *request, int *error,
                   unsigned long since, CResponseStream *stream) {
  return WalkRequest(exporter, response, request, error, since, stream);
}

}  // namespace zpwkw_exporter
