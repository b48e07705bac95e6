// Runs an export through the library the way a program on the product's own
// host would: nothing of the host is used beyond opening the database folder
// (the stand-in's way of a program), so that the library can be run against
// a host that offers its interface alone (bare_host_export.sh).
//
//   bare_host_driver one|handle|perfamily[+cb] JOBS DB REFS REQUEST TARGET
// (+cb: the families come from the family callback, every family of the
// database).
// prints "host: full" or "host: interface only" first, then what failed.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FM_XMLNode.h"
#include "ZpDb.h"
#include "zpwkw.h"

namespace {

int NextFamily(void *context, long *family, bool, int *error) {
  return g_pCZpDb->NextFamily(family, *static_cast<int *>(context), false, error) ? 0 : 1;
}

void Quiet(void *, int, const char *) {}

FILE *g_pOut = nullptr;
int WriteOut(int, const void *bytes, unsigned int length) {
  return fwrite(bytes, 1, length, g_pOut) == length ? static_cast<int>(length) : -1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: bare_host_driver one|handle|perfamily JOBS DB REFS REQUEST TARGET\n");
    return 2;
  }
  printf("host: %s\n", dlsym(RTLD_DEFAULT, "FM_XMLStream_Begin") != nullptr ? "full" : "interface only");
  ZPWKW_SetJobs(atoi(argv[2]));
  ZPWKW_SetMessageHandler(Quiet, nullptr);
  ZPWKW_SetFamilyLookAhead(1);
  int error = 0;
  ZPWKW_Init_t settings = {argv[4], 1, 2023};
  ZPWKW_init(&settings);
  if (!CZpDb::OpenDatabase(argv[3], &error) || chdir(argv[4]) != 0) {
    printf("cannot open %s: %d\n", argv[3], error);
    return 2;
  }
  CExportKwXML exporter;
  if (!exporter.Init(1, 2023, &error)) {
    printf("Init failed: %d\n", error);
    return 2;
  }
  int year = 2023;
  bool ok = false;
  if (strstr(argv[1], "+cb") != nullptr) exporter.SetNextFamilyCallBack(&year, NextFamily);
  if (strncmp(argv[1], "perfamily", 9) == 0) {
    exporter.SetNextFamilyCallBack(&year, NextFamily);
    ok = exporter.ExportFilePerFamily(argv[6], 0, argv[5], &error);
  } else if (strncmp(argv[1], "handle", 6) == 0) {
    FM_XMLNode request;
    FILE *in = fopen(argv[5], "rb");
    static char text[1 << 20];
    size_t n = in != nullptr ? fread(text, 1, sizeof text - 1, in) : 0;
    if (in != nullptr) fclose(in);
    text[n] = '\0';
    g_pOut = fopen(argv[6], "wb");
    ok = g_pOut != nullptr && request.Load(text, nullptr, &error) &&
         exporter.ExportToHandle(1, WriteOut, &request, true, &error);
    if (g_pOut != nullptr) fclose(g_pOut);
  } else {
    ok = exporter.Export(argv[6], argv[5], &error);
  }
  CZpDb::CloseDatabase();
  if (!ok) printf("export failed: %d\n", error);
  return ok ? 0 : 1;
}
