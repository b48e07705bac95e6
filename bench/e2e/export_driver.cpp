// The one-file export through the library, for the memory and time figures:
// "tree" builds the whole response and writes it (Export into a tree, then
// ZPWKW_WriteResponseFile), "stream" writes it while the walk goes
// (Export(file, file)); both take every family of the database, in its
// order, from the family callback. "list" is "stream" without the callback:
// the request lists the families (which lets the library build them on
// several threads).
//   export_driver tree|stream|list DB REFS REQUEST OUT [JOBS]
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FM_XMLNode.h"
#include "ZpDb.h"
#include "zpwkw.h"

namespace {

int NextFamily(void *, long *family, bool, int *error) {
  return g_pCZpDb->NextFamily(family, 2023, false, error) ? 0 : 1;
}

// The library's notices (the forms table's name, per client) are not wanted.
void Quiet(void *, int, const char *) {}

std::string Absolute(const char *path) {
  if (path[0] == '/') return path;
  char cwd[4096];
  return std::string(getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".") + "/" + path;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 6 || (strcmp(argv[1], "tree") != 0 && strcmp(argv[1], "stream") != 0 && strcmp(argv[1], "list") != 0)) {
    fprintf(stderr, "usage: export_driver tree|stream|list DB REFS REQUEST OUT [JOBS]\n");
    return 2;
  }
  bool tree = strcmp(argv[1], "tree") == 0;
  bool list = strcmp(argv[1], "list") == 0;
  std::string db = Absolute(argv[2]), refs = Absolute(argv[3]), request = Absolute(argv[4]),
              out = Absolute(argv[5]);
  if (argc > 6) ZPWKW_SetJobs(atoi(argv[6]));
  ZPWKW_SetMessageHandler(Quiet, nullptr);
  int error = 0;
  ZPWKW_Init_t settings = {refs.c_str(), 1, 2023};
  ZPWKW_init(&settings);
  if (!CZpDb::OpenDatabase(db.c_str(), &error) || chdir(refs.c_str()) != 0) {
    fprintf(stderr, "export_driver: cannot open %s (code %d)\n", db.c_str(), error);
    return 2;
  }
  bool ok;
  {
    CExportKwXML exporter;
    if (!exporter.Init(1, 2023, &error)) {
      fprintf(stderr, "export_driver: Init failed (code %d)\n", error);
      return 2;
    }
    if (!list) exporter.SetNextFamilyCallBack(nullptr, NextFamily);
    if (tree) {
      FM_XMLNode root("ZEPRA_EXPORT_RESPONSE", nullptr, nullptr);
      ok = exporter.Export(&root, request.c_str(), &error) &&
           ZPWKW_WriteResponseFile(&root, out.c_str(), true, &error);
    } else {
      ok = exporter.Export(out.c_str(), request.c_str(), &error);
    }
  }
  CZpDb::CloseDatabase();
  if (!ok) fprintf(stderr, "export_driver: the export failed (code %d)\n", error);
  return ok ? 0 : 1;
}
