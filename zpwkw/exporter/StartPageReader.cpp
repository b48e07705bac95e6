// CExportKwXML::StartPageReader, kept for callers of the exported interface;
// the sections start their readers through CPageReaderHandle.
#include "ExportKwXML.h"
#include "keywords/PageReaderHandle.h"

bool CExportKwXML::StartPageReader(void *reader, CFamMemAllData *client, int version, int *error) {
  return CPageReaderHandle::Start(reader, client, version, error);
}
