// ConvertExternalKeywordSpecifierStringToInternal on arbitrary text with a
// small dictionary: no crash, the message stays in its area, and every
// specifier that converts (tx mode 1, which keeps J numbers as written)
// gives the same record again after record -> text -> record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "KwList.h"
#include "QualifiedKeyword.h"
#include "SysFileIn.h"
#include "reference/writer/DictSource.h"

namespace {

const char kDictionary[] =
    "version 9\nyear 23\nwidth 12\ncategory 0 yeartest=1\n"
    "keyword 1 ONE\nkeyword 12 TWELVE\nkeyword 101 CONTACTINFO\nkeyword 205 PHONELIST\n"
    "keyword 345 PHONENUMBER\nkeyword 510 EMPLOYER\nkeyword 9999 GROUPEND\n"
    "keyword 32767 TOP\nkeyword 20 NO.\nkeyword 21 E\nkeyword 22 KW12X\n";

CKwList *Dictionary() {
  static CKwList *s_list = [] {
    CDictSource source;
    std::string error;
    std::vector<unsigned char> bytes;
    if (!source.ParseText(kDictionary, &error) || !source.BuildFile(&bytes, &error)) {
      fprintf(stderr, "fuzz dictionary: %s\n", error.c_str());
      abort();
    }
    char path[] = "/tmp/zpwkw-fuzz-dict-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) abort();
    close(fd);
    SysFileIn file;
    CKwList *list = new CKwList;
    int code = 0;
    if (!file.Init(path, "T1KW", 0, 0, 0) || !list->Init(&file, &code)) abort();
    unlink(path);
    return list;
  }();
  return s_list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  int type = data[0] % 6;  // 0 ... 5: the four tx modes and two outside them
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  CKwList *list = (data[0] & 0x80) ? nullptr : Dictionary();

  QualifiedKeyword_t record;
  char *message = static_cast<char *>(malloc(256));  // exactly the callers' area
  bool ok = ConvertExternalKeywordSpecifierStringToInternal(type, list, text.c_str(), &record,
                                                            nullptr, message);
  if (strnlen(message, 256) >= 256) abort();
  if (ok != (message[0] == '\0')) abort();

  if (ok && type == 1 && list != nullptr) {
    char external[256];
    if (!ConvertInternalQualifiedKeywordToExternalString(type, list, external, sizeof(external),
                                                         &record, nullptr))
      abort();
    QualifiedKeyword_t again;
    if (!ConvertExternalKeywordSpecifierStringToInternal(type, list, external, &again, nullptr,
                                                         message))
      abort();
    if (memcmp(&record, &again, sizeof(record)) != 0) abort();
  }
  free(message);
  return 0;
}
