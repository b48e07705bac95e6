// The exporter object: construction, Init with dictionary reuse, callbacks,
// and the library-wide settings of ZPWKW_init with the unload hook.
#include "ExportKwXML.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "FM_XMLNode.h"
#include "KwList.h"
#include "ZPFlat.h"
#include "exporter/ExporterInternal.h"
#include "exporter/ThreadPool.h"
#include "reference/AllocFailures.h"
#include "reference/LibraryMessage.h"

ZPWKW_API char g_szFolder[256] = "";
ZPWKW_API int32_t g_nMode = 1;
ZPWKW_API int32_t g_nDefaultYear = 0;

extern "C" ZPWKW_API int ZPWKW_init(ZPWKW_Init_t *settings) {
  if (settings == nullptr || settings->folder == nullptr) return 0;
  size_t len = strnlen(settings->folder, sizeof g_szFolder);
  if (len >= sizeof g_szFolder) return 0;  // 255 characters at most
  memcpy(g_szFolder, settings->folder, len + 1);
  // One trailing backslash goes, unless it is the whole folder.
  if (len > 1 && g_szFolder[len - 1] == '\\') g_szFolder[len - 1] = '\0';
  g_nMode = settings->mode != 0 ? settings->mode : 1;
  g_nDefaultYear = settings->defaultYear;
  return settings->defaultYear != 0 ? 1 : 0;
}

namespace zpwkw_exporter {

// Warnings and errors of the export have no default output.
void ReportMessage(int kind, const char *text) {
  if (text != nullptr) (void)zpwkw_reference::HandMessage(kind, text);
}

}  // namespace zpwkw_exporter

extern "C" ZPWKW_API void ZPWKW_SetJobs(int jobs) { zpwkw_exporter::CThreadPool::SetJobs(jobs); }

extern "C" ZPWKW_API int ZPWKW_GetJobs() { return zpwkw_exporter::CThreadPool::JobsSetting(); }

extern "C" ZPWKW_API int ZPWKW_GetJobsInUse() { return zpwkw_exporter::CThreadPool::Jobs(); }

namespace {
std::atomic<bool> g_bFamilyLookAhead{false};
}  // namespace

extern "C" ZPWKW_API void ZPWKW_SetFamilyLookAhead(int allowed) { g_bFamilyLookAhead.store(allowed != 0); }

extern "C" ZPWKW_API int ZPWKW_GetFamilyLookAhead() { return g_bFamilyLookAhead.load() ? 1 : 0; }

namespace zpwkw_exporter {

bool LookAheadAllowed() { return g_bFamilyLookAhead.load(); }

}  // namespace zpwkw_exporter

// Unloading the library closes the host library.
__attribute__((destructor)) static void ZpwkwUnload() { (void)ZPFlat_Close(); }

CExportKwXML::CExportKwXML()
    : m_pResponseRoot(nullptr),
      m_pfnNextFamily(nullptr),
      m_pfnNextClient(nullptr),
      m_pCallBackData(nullptr),
      m_bInitialized(false),
      m_bUseFamilyCallBack(false),
      m_bUseClientCallBack(false),
      m_nTxMode(0),
      m_nYear(0),
      m_pKwList(nullptr) {}

CExportKwXML::~CExportKwXML() {
  m_bInitialized = false;
  m_nTxMode = 0;
  m_nYear = 0;
  delete m_pKwList;
  m_pKwList = nullptr;
  delete m_pResponseRoot;
  m_pResponseRoot = nullptr;
}

bool CExportKwXML::Init(int txMode, int year, int *error) {
  if (m_bInitialized && m_pKwList != nullptr && txMode == m_nTxMode && year == m_nYear) return true;
  m_bInitialized = false;
  delete m_pKwList;
  m_pKwList = new (std::nothrow) CKwList();
  if (m_pKwList == nullptr) {
    zpwkw_reference::NoteAllocFailure();
    if (error != nullptr) *error = ENOMEM;
    return false;
  }
  int ignored = 0;
  // A failed dictionary stays in place until the next Init or the destructor
  // (a lack of memory is counted by the dictionary; its code stays its own).
  if (!m_pKwList->Init(txMode, year, 'E', error != nullptr ? error : &ignored)) return false;
  m_nTxMode = txMode;
  m_nYear = year;
  m_bInitialized = true;
  return true;
}

void CExportKwXML::SetNextFamilyCallBack(void *data, int (*callback)(void *, long *, bool, int *)) {
  m_pCallBackData = data;
  m_pfnNextClient = nullptr;
  m_bUseClientCallBack = false;
  m_pfnNextFamily = callback;
  if (callback != nullptr) m_bUseFamilyCallBack = true;
}

void CExportKwXML::SetNextClientCallBack(void *data,
                                         int (*callback)(void *, long *, long *, bool, int *)) {
  m_pCallBackData = data;
  m_pfnNextFamily = nullptr;
  m_bUseFamilyCallBack = false;
  m_pfnNextClient = callback;
  if (callback != nullptr) m_bUseClientCallBack = true;
}
