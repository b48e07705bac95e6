// The baseline of the end-to-end export: a bare expat parse of every family
// file of a database folder, then fwrite of as many bytes as the response
// holds, in 64 KiB pieces. Usage: baseline DB_DIR BYTES OUT_FILE
#include <dirent.h>
#include <expat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static void XMLCALL OnStart(void *data, const XML_Char *, const XML_Char **) {
  ++*static_cast<long *>(data);
}

int main(int argc, char **argv) {
  if (argc != 4) return 2;
  std::string folder = argv[1];
  long long bytes = atoll(argv[2]);
  long elements = 0, files = 0;
  std::vector<std::string> names;
  if (DIR *dir = opendir(folder.c_str())) {
    while (dirent *e = readdir(dir)) {
      size_t n = strlen(e->d_name);
      if (n > 4 && strcasecmp(e->d_name + n - 4, ".xml") == 0) names.push_back(e->d_name);
    }
    closedir(dir);
  }
  std::vector<char> buffer(1 << 16);
  for (const std::string &name : names) {
    FILE *f = fopen((folder + "/" + name).c_str(), "rb");
    if (f == nullptr) continue;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &elements);
    XML_SetStartElementHandler(parser, OnStart);
    size_t got;
    while ((got = fread(buffer.data(), 1, buffer.size(), f)) > 0)
      XML_Parse(parser, buffer.data(), static_cast<int>(got), 0);
    XML_Parse(parser, nullptr, 0, 1);
    XML_ParserFree(parser);
    fclose(f);
    ++files;
  }
  FILE *out = fopen(argv[3], "wb");
  if (out == nullptr) return 1;
  memset(buffer.data(), 'x', buffer.size());
  for (long long left = bytes; left > 0; left -= static_cast<long long>(buffer.size()))
    fwrite(buffer.data(), 1, left < static_cast<long long>(buffer.size()) ? left : buffer.size(), out);
  fclose(out);
  fprintf(stderr, "baseline: %ld files, %ld elements parsed\n", files, elements);
  return 0;
}
