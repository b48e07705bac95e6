// The exporter: one CExportKwXML is one exporter, initialised for a tx mode and
// a tax year, that turns a request into a response of client data; and the
// library-wide set-up call ZPWKW_init.
//
// Thread safety: the library is used by one thread at a time (the calling
// thread), and an exporter serves one call at a time. During a call the
// library's own threads (docs/threads.md) read the exporter's dictionary,
// tx mode and the request, and change nothing the caller can see; the
// caller's callbacks, handlers and writer are called on the calling thread
// only. ZPWKW_init and the library-wide setters must not run during a call.
#ifndef ZPWKW_EXPORTKWXML_H
#define ZPWKW_EXPORTKWXML_H

#include <cstdint>

#include "ZpwkwApi.h"
#include "ZpwkwErrors.h"
#include "ZpwkwMessages.h"  // ZPWKW_SetMessageHandler

class FM_XMLNode;
class CFamFile;
class CFamMemAllData;
class CMemRec;
class CKwList;

// Settings handed to ZPWKW_init.
struct ZPWKW_Init_t {
  const char *folder;   // at most 255 characters
  int32_t mode;         // 0 stands for 1
  int32_t defaultYear;  // library-wide default tax year (four digits)
};

extern "C" ZPWKW_API int ZPWKW_init(ZPWKW_Init_t *settings);

// Threads an export may use in all, library-wide, the calling thread
// included (and beside them at most one that only flushes files): jobs 1 is
// the single-threaded export; 0 (the default) means as many as the
// processors available to the process. The bytes written are the same for
// every setting.
extern "C" ZPWKW_API void ZPWKW_SetJobs(int jobs);
// The setting in force, 0 included.
extern "C" ZPWKW_API int ZPWKW_GetJobs();
// The threads an export uses in all under that setting (at least 1): the
// setting, or the processors available to the process when it is 0.
extern "C" ZPWKW_API int ZPWKW_GetJobsInUse();

// Whether the one-file export may ask the family callback for families
// ahead of the walk (default 0: it asks for one family at a time, as the walk
// takes it). With 1, and more than one job, a message handler set and the
// response streamed (Export to a file, ExportToHandle), the families the
// callback gives are built on worker threads and put out in order, with the
// single-threaded walk's bytes, codes, events and messages. For a callback
// that only hands out family numbers: it may be called up to a few families
// per job before the walk reaches them; families given and not reached (the
// list ended at a family without a household head, the walk failed) are
// dropped; each call gets an error code of its own (not the walk's), and a
// code it sets becomes the walk's when the walk reaches that family or the
// end. The per-family export and the client callback do not ask ahead.
extern "C" ZPWKW_API void ZPWKW_SetFamilyLookAhead(int allowed);
extern "C" ZPWKW_API int ZPWKW_GetFamilyLookAhead();

// Writer of ExportToHandle: writes length bytes to handle, returns the number
// written or a negative number with errno set (FM_XMLNode_OutputToFileHandle
// is one).
typedef int (*ZPWKW_WriteFn)(int handle, const void *bytes, unsigned int length);

// Writes a whole response document to path through the host's response file
// handle, as Export does: the file appears (replacing one there) only when
// every byte was written; otherwise the old file stays. flag is Serialize's
// (true for the single response file). False with errno (EIO when there is
// none) in *error; EINVAL for a null root or path.
ZPWKW_API bool ZPWKW_WriteResponseFile(FM_XMLNode *root, const char *path, bool flag, int *error);

// A response file written piece by piece and made durable as Export makes
// its file: Open gives a handle (negative with errno set); Write is a writer
// for ExportToHandle; Commit fsyncs the file, gives it its name and syncs
// the folder: 0, or the errno of the failure (the old file kept, unless only
// the folder sync failed); Discard gives the file up, the old one kept.
// Commit and Discard release the handle.
extern "C" ZPWKW_API int ZPWKW_OpenResponseFile(const char *path);
extern "C" ZPWKW_API int ZPWKW_WriteResponseBytes(int handle, const void *bytes, unsigned int length);
extern "C" ZPWKW_API int ZPWKW_CommitResponseFile(int handle);
extern "C" ZPWKW_API void ZPWKW_DiscardResponseFile(int handle);
// Whether the file of an open handle has a name while it is written: 1 for a
// temporary file beside the target (its folder takes no unnamed files, which
// a killed process leaves behind), 0 for an unnamed file or a file written
// through; -1 with errno EBADF for a handle that is not open.
extern "C" ZPWKW_API int ZPWKW_ResponseFileIsNamed(int handle);
// The marker that the names of the temporary files process pid leaves behind
// when it is killed hold (a name beginning with "." and holding the marker),
// for a program that cleans up after it: into buffer (size bytes), its
// length, or -1 when it does not fit.
extern "C" ZPWKW_API int ZPWKW_TemporaryFileMarker(long pid, char *buffer, unsigned int size);

// Library-wide settings, shared by every exporter of the process.
extern ZPWKW_API char g_szFolder[256];
extern ZPWKW_API int32_t g_nMode;
extern ZPWKW_API int32_t g_nDefaultYear;

// Callbacks: result 0 means the numbers hold the next family (or family and
// client); anything else means there are no more.
typedef int (*ZPWKW_NextFamilyFn)(void *data, long *family, bool marked, int *error);
typedef int (*ZPWKW_NextClientFn)(void *data, long *family, long *client, bool marked, int *error);

class ZPWKW_API CExportKwXML {
 public:
  CExportKwXML();
  virtual ~CExportKwXML();
  // Copying would leave two exporters owning one dictionary and response root.
  CExportKwXML(const CExportKwXML &) = delete;
  CExportKwXML &operator=(const CExportKwXML &) = delete;

  bool Init(int txMode, int year, int *error);
  virtual void SetNextFamilyCallBack(void *data, int (*callback)(void *, long *, bool, int *));
  virtual void SetNextClientCallBack(void *data, int (*callback)(void *, long *, long *, bool, int *));

  bool Export(const char *responsePath, const char *requestPath, int *error);
  bool Export(FM_XMLNode *response, const char *requestPath, int *error);
  bool Export(FM_XMLNode *response, FM_XMLNode *request, int *error);
  bool ExportHeader(FM_XMLNode *response, FM_XMLNode *request, int *error);
  // Exports request as one response document written through writer to
  // handle (a handle of FM_XMLNode_OpenOutputFileHandle, for one), each
  // FAMILY and CLIENT as soon as the walk has finished it; with header the
  // elements of ExportHeader come first. The bytes are those that Export into
  // a tree and Serialize would write. False when the walk failed, memory ran
  // out or a write failed (errno in *error); the caller then discards what
  // the handle holds, and closes it otherwise.
  bool ExportToHandle(int handle, ZPWKW_WriteFn writer, FM_XMLNode *request, bool header,
                      int *error);
  bool ExportFilePerFamily(const char *folder, int reserved, const char *requestPath, int *error);
  bool ExportFamily(FM_XMLNode *families, CFamFile *family, FM_XMLNode *clientTemplate, int *error);
  bool ExportClient(FM_XMLNode *parent, CFamMemAllData *client, int plan, FM_XMLNode *clientTemplate,
                    int *error);

  bool ExportClientKwSection(FM_XMLNode *clientNode, CFamMemAllData *client, int plan,
                             FM_XMLNode *keywords, int *error);
  bool ExportClientTaxReturn(FM_XMLNode *clientNode, CFamMemAllData *client, int plan,
                             FM_XMLNode *taxReturn, int *error);
  bool ExportClientCraTSlips(FM_XMLNode *clientNode, CFamMemAllData *client, FM_XMLNode *section,
                             int *error);
  bool ExportClientCraNoa(FM_XMLNode *clientNode, CFamMemAllData *client, FM_XMLNode *section,
                          int *error);
  bool ExportClientT1Efile(FM_XMLNode *clientNode, long clientFileNo, long clientId, int taxYear,
                           FM_XMLNode *section, int *error);

 protected:
  // Keyword node builders. Value and description are prepared in place.
  FM_XMLNode *BuildKwNode(FM_XMLNode *parent, const char *name, const char *id, char *value,
                          char *description);
  FM_XMLNode *BuildKwNode(FM_XMLNode *parent, const char *name, int id, char *value,
                          char *description);
  FM_XMLNode *BuildKwJurNode(int txMode, FM_XMLNode *kwNode, int jurisdiction, char *value);
  FM_XMLNode *BuildTaggedKwNode(FM_XMLNode *parent, const char *defaultTag, const char *tag,
                                const char *id, char *value, char *description);
  bool AddKeywordsFromVarLengthRecordAsXmlToXMLNode(CKwList *kwList, FM_XMLNode *parent,
                                                    CMemRec *record, int *error);
  bool DoPageFields(void *reader, FM_XMLNode *pageFields, FM_XMLNode *enclosing);
  bool DoFormList(void *reader, int taxYear, FM_XMLNode *formList, FM_XMLNode *sectionElement);

  // Starts a page reader on a client's return in a version: by the family's
  // own file when its storage object has one, else by the family file number.
  bool StartPageReader(void *reader, CFamMemAllData *client, int version, int *error);

 private:
  // The bodies of the section entry points above, run inside their guard.
  ZPWKW_INTERNAL bool ExportClientKwSectionBody(FM_XMLNode *clientNode, CFamMemAllData *client,
                                                int plan, FM_XMLNode *keywords, int *err);
  ZPWKW_INTERNAL bool ExportClientTaxReturnBody(FM_XMLNode *clientNode, CFamMemAllData *client,
                                                int plan, FM_XMLNode *taxReturn, int *err);
  ZPWKW_INTERNAL bool ExportClientT1EfileBody(FM_XMLNode *clientNode, long clientFileNo,
                                              long clientId, int taxYear, int *err);

 public:
  FM_XMLNode *m_pResponseRoot;   // owned only during the file-to-file Export
  ZPWKW_NextFamilyFn m_pfnNextFamily;
  ZPWKW_NextClientFn m_pfnNextClient;
  void *m_pCallBackData;         // handed back to either callback
  bool m_bInitialized;           // true after a successful Init
  bool m_bUseFamilyCallBack;
  bool m_bUseClientCallBack;
  int32_t m_nTxMode;             // product code 1 ... 4
  int32_t m_nYear;               // year given to the last Init
  CKwList *m_pKwList;            // owned
};

#endif
