// Fuzz target: the keyword dictionary loaded from arbitrary file bytes, then
// every lookup over the loaded tables.
#include <stdint.h>
#include <string.h>

#include "FuzzFile.h"
#include "KwList.h"
#include "SysFileIn.h"

// Writes the input to the fuzz path, opens it as a dictionary and, once reader and list both
// accept it, feeds the names found back into the id lookups; rejected input simply ends the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  WriteFuzzInput(data, size);
  QuietReader file;
  if (!file.Init(FuzzPath().c_str(), "T1KW", 0, 0, 0)) return 0;
  CKwList kw;
  kw.SetYear(2023);
  kw.SetTxMode(1);
  int error = 0;
  if (!kw.Init(&file, &error)) return 0;
  const int n = static_cast<int>(kw.GetCount());
  // Starts one below the first index and ends one past the last: with n = 3, i runs from -1 to 3.
  for (int i = -1; i <= n && i < 64; ++i) {
    const char *name = kw.KeyWord(i);
    if (strlen(name) > 255) abort();
    int id = kw.IdForKeywordString(name);
    (void)kw.IsForId(id);
    (void)kw.idsearch(id);
    (void)kw.KeyWordForId(id);
    (void)kw.IsKeywordIdForCurrentYear(id);
    (void)kw.IsKeywordIdCompulsory(id);
  }
  kw.SetUpperCaseKw(true);
  for (int i = 0; i < n && i < 16; ++i) (void)kw.keysearch(kw.KeyWord(i));
  (void)kw.KeyAlphaGetIdx("");
  (void)kw.KeyAlphaGetIdx("A_LONGER_KEYWORD_TEXT_THAN_ANY_WIDTH");
  return 0;
}
