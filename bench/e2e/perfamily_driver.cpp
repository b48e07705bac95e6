// Times one export of a database with a given jobs count: the one-file
// export (Export to a response file) or the per-family export
// (ExportFilePerFamily), both with the store's own family order as the
// family callback. Prints the wall time of the export call.
//
//   perfamily_driver out|pf THREADS DB REFS REQUEST TARGET
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "ExportKwXML.h"
#include "ZPFlat.h"
#include "ZpDb.h"

namespace {

int NextFamily(void *data, long *family, bool, int *error) {
  int year = *static_cast<int *>(data);
  return g_pCZpDb->NextFamily(family, year, false, error) ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 7 || (strcmp(argv[1], "out") != 0 && strcmp(argv[1], "pf") != 0)) {
    fprintf(stderr, "usage: perfamily_driver out|pf THREADS DB REFS REQUEST TARGET\n");
    return 2;
  }
  const bool perFamily = strcmp(argv[1], "pf") == 0;
  ZPWKW_SetJobs(atoi(argv[2]));
  int error = 0;
  ZPWKW_Init_t settings = {argv[4], 1, 2023};
  ZPWKW_init(&settings);
  if (!CZpDb::OpenDatabase(argv[3], &error) || chdir(argv[4]) != 0) return 2;
  CExportKwXML exporter;
  if (!exporter.Init(1, 2023, &error)) return 2;
  int year = 2023;
  exporter.SetNextFamilyCallBack(&year, NextFamily);
  auto start = std::chrono::steady_clock::now();
  bool ok = perFamily ? exporter.ExportFilePerFamily(argv[6], 0, argv[5], &error)
                      : exporter.Export(argv[6], argv[5], &error);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  CZpDb::CloseDatabase();
  if (!ok) {
    fprintf(stderr, "perfamily_driver: the export failed with error %d\n", error);
    return 1;
  }
  fprintf(stderr, "%s threads=%s %.3f s\n", argv[1], argv[2], seconds);
  return 0;
}
