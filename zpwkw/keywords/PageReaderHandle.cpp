// The page reader handle and its start on a client's return (PageReaderHandle.h).
#include "keywords/PageReaderHandle.h"

#include "FamFile.h"
#include "FamMem.h"
#include "PQPageRdr.h"

// Ties one host page reader to the object's lifetime and points it at a client's return; a failed
// acquisition shows up only later, as false from the member Start.
CPageReaderHandle::CPageReaderHandle() : m_pReader(DODAzez_GetPQPageRdrHandle()) {}

CPageReaderHandle::~CPageReaderHandle() {
  if (m_pReader != nullptr) DODAzez_ReleasePQPageRdrHandle(m_pReader);
}

bool CPageReaderHandle::Start(CFamMemAllData *client, int version, int *error) {
  // Without a reader this returns before the host is called, so *error keeps whatever the caller
  // had in it.
  return m_pReader != nullptr && Start(m_pReader, client, version, error);
}

bool CPageReaderHandle::Start(void *reader, CFamMemAllData *client, int version, int *error) {
  long clientId = client->GetClientId();
  int taxYear = client->GetTaxYear();
  CFamFile *family = client->GetParentFamFile();
  CFamStorage *storage = family != nullptr ? family->GetStorage() : nullptr;
  // A missing family, missing storage, no own file or a null path all leave path null, which
  // selects the start by number below.
  const char *path = storage != nullptr && storage->HasOwnFile() ? storage->GetFilePath() : nullptr;
  if (path != nullptr)
    return DODAzez_PQPageRdr_StartClient_File(reader, path, clientId, version, taxYear, error);
  long fileNo = family != nullptr ? family->GetFileId() : 0;
  return DODAzez_PQPageRdr_StartClientEx(reader, fileNo, clientId, version, taxYear, error);
}
