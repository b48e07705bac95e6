// A program linked against libzpwkw.so as any caller is, for
// tests/tools/library_messages.sh. With "handler" first it sets a message
// handler that writes "KIND|TEXT" lines to standard error; then it fails one
// Init in a folder without a dictionary and exports REQUEST from DB with the
// reference files of REFS. Exit 0 when both went as expected.
// Usage: test_messages_app handler|default DB REFS EMPTY REQUEST RESPONSE
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ZpDb.h"
#include "zpwkw.h"

namespace {

void WriteMessage(void *context, int kind, const char *text) {
  fprintf(static_cast<FILE *>(context), "%d|%s\n", kind, text);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 7) return 2;
  if (strcmp(argv[1], "handler") == 0) ZPWKW_SetMessageHandler(WriteMessage, stderr);
  int error = 0;
  if (!CZpDb::OpenDatabase(argv[2], &error)) return 3;
  if (chdir(argv[4]) != 0) return 3;
  {
    CExportKwXML exporter;
    if (exporter.Init(1, 2023, &error)) return 4;  // there is no dictionary here
  }
  if (chdir(argv[3]) != 0) return 3;
  CExportKwXML exporter;
  error = 0;
  if (!exporter.Init(1, 2023, &error)) return 5;
  if (!exporter.Export(argv[6], argv[5], &error)) return 6;
  CZpDb::CloseDatabase();
  return 0;
}
