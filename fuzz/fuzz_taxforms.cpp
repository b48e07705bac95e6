// Fuzz target: the tax forms table opened from arbitrary file bytes; looks up
// every key of its directory in both languages, and a few that are missing.
#include <stdint.h>
#include <string.h>

#include "FuzzFile.h"
#include "reference/TaxForms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  WriteFuzzInput(data, size);
  CTaxForms forms;
  if (forms.Open(1, 2023, ' ', FuzzPath().c_str()) == 0 && !forms.IsOpen()) return 0;
  uint32_t dirOffset = size >= 16 ? (data[8] | data[9] << 8 | data[10] << 16 | static_cast<uint32_t>(data[11]) << 24) : 0;
  for (size_t at = dirOffset, i = 0; i < 64 && at + 4 <= size; at += 12, ++i) {
    char key[5] = {static_cast<char>(data[at]), static_cast<char>(data[at + 1]), static_cast<char>(data[at + 2]), 'E', 0};
    if (strlen(forms.GetDescription(key)) > 36) abort();
    key[3] = 'F';
    if (strlen(forms.GetDescription(key)) > 36) abort();
    key[3] = static_cast<char>(data[at + 3]);
    (void)forms.GetDescription(key);
  }
  (void)forms.GetDescription("ZZZE");
  (void)forms.GetDescription("");
  return 0;
}
