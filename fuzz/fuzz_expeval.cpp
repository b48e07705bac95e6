// ExpEval::Evaluate on arbitrary expression bytes in each tx mode, with a page
// reader on a small fixture return: the first input byte picks the tx mode,
// the rest is the expression (cut at a NUL). The result is terminated within
// 256 bytes and empty whenever the error code is not 0.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "taxreturn/expr/ExpEval.h"

namespace {

const char kFamily[] = R"(<?xml version="1.0" encoding="utf-8"?>
<family id="77" year="2023" txmode="1">
  <client id="77" type="1">
    <ret v="0" recs="30">
      <page code="T1P1" form="T1A">
        <f n="100" t="1">Tremblay</f>
        <f n="150" t="11">0000052000</f>
        <f n="200" t="1">1e308</f>
      </page>
      <page code="T1P1" form="T1A"><f n="200" t="1">-1234.5</f></page>
      <page code="S2" form="S2B"><f n="100" t="20">0000000125</f></page>
      <page code="T4" form="T4">
        <table name="TA">
          <row><f n="14" t="1">52000.00</f><f n="22" t="11">0000009120</f></row>
          <row><f n="14" t="1">7.25</f></row>
        </table>
      </page>
      <v q="345">613-555-0101</v>
      <v q="101..E2..205">Employer B</v>
      <sd n="12">2023</sd>
      <sd n="0">T1</sd>
    </ret>
  </client>
</family>
)";

void *g_pReader = nullptr;

// The host is reached through libdodazez.so only: a direct call from this
// file would pull a second, static copy of the host into the program (the
// fuzz targets also link the host's objects), and the evaluator would then
// share no state with the reader started here.
template <typename Fn>
Fn HostFunction(const char *name) {
  void *f = dlsym(RTLD_DEFAULT, name);
  if (f == nullptr) abort();
  return reinterpret_cast<Fn>(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char folder[] = "/tmp/fuzz_expeval.XXXXXX";
  if (mkdtemp(folder) == nullptr) abort();
  std::string path = std::string(folder) + "/F77_2023.xml";
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr || fwrite(kFamily, 1, sizeof kFamily - 1, f) != sizeof kFamily - 1) abort();
  fclose(f);
  int error = 0;
  auto getHandle = HostFunction<void *(*)()>("DODAzez_GetPQPageRdrHandle");
  auto start = HostFunction<bool (*)(void *, const char *, long, int, int, int *)>(
      "DODAzez_PQPageRdr_StartClient_File");
  g_pReader = getHandle();
  if (g_pReader == nullptr || !start(g_pReader, path.c_str(), 77, 0, 2023, &error)) abort();
  // The family is loaded now; the file is no longer needed.
  unlink(path.c_str());
  rmdir(folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  int txMode = 1 + data[0] % 4;
  std::string expression(reinterpret_cast<const char *>(data + 1), size - 1);
  char result[512];
  memset(result, 'X', sizeof result);
  ExpEval eval;
  eval.m_pReader = g_pReader;
  int errorPos = -1;
  int error = eval.Evaluate(txMode, nullptr, expression.c_str(), result, &errorPos);
  if (memchr(result, '\0', ExpEval::TEXT_SIZE) == nullptr) abort();
  if (error != 0 && result[0] != '\0') abort();
  if (errorPos < 0 || static_cast<size_t>(errorPos) > strlen(expression.c_str())) abort();
  return 0;
}
