// Starting the page reader on a client's return, shared by the keyword list
// and the tax return section: by the family's own file when it has one.
#include "ExportKwXML.h"

#include "FamFile.h"
#include "FamMem.h"
#include "PQPageRdr.h"

bool CExportKwXML::StartPageReader(void *reader, CFamMemAllData *client, int version, int *error) {
  long clientId = client->GetClientId();
  int taxYear = client->GetTaxYear();
  CFamFile *family = client->GetParentFamFile();
  CFamStorage *storage = family != nullptr ? family->GetStorage() : nullptr;
  const char *path = storage != nullptr && storage->HasOwnFile() ? storage->GetFilePath() : nullptr;
  if (path != nullptr)
    return DODAzez_PQPageRdr_StartClient_File(reader, path, clientId, version, taxYear, error);
  long fileNo = family != nullptr ? family->GetFileId() : 0;
  return DODAzez_PQPageRdr_StartClientEx(reader, fileNo, clientId, version, taxYear, error);
}
