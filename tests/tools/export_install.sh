#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds a ten-line program
# against it, once with find_package(zpwkw CONFIG) and once with pkg-config;
# each exports the sample request.
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$ZPWKW_BINARY_DIR" --prefix "$prefix" >"$tmp/install.log"

for f in include/zpwkw/zpwkw.h include/zpwkw/FM_XMLNode.h lib/pkgconfig/zpwkw.pc \
         lib/cmake/zpwkw/zpwkwConfig.cmake bin/zpwkw-export; do
  [ -e "$prefix/$f" ] || { echo "FAIL: $f not installed"; exit 1; }
done
ls "$prefix"/lib/libzpwkw.so.* "$prefix"/lib/libdodazez.so.* >/dev/null

# A sanitizer build's libraries need the program built the same way.
flags=
readelf -d "$prefix"/lib/libzpwkw.so | grep -q 'libasan' && flags=-fsanitize=address,undefined
readelf -d "$prefix"/lib/libzpwkw.so | grep -q 'libtsan' && flags=-fsanitize=thread
mkdir -p "$tmp/app"
cat >"$tmp/app/main.cpp" <<'CPP'
#include <unistd.h>
#include <cstdio>
#include "ZpDb.h"
#include "zpwkw.h"
int main(int argc, char **argv) {  // DB REFS REQUEST RESPONSE, absolute paths
  int error = 0;
  if (argc != 5 || !CZpDb::OpenDatabase(argv[1], &error) || chdir(argv[2]) != 0) return 2;
  CExportKwXML exporter;
  if (!exporter.Init(1, 2023, &error)) {
    fprintf(stderr, "%s (%d)\n", ZPWKW_ErrorString(error), error);
    return 3;
  }
  return exporter.Export(argv[4], argv[3], &error) ? 0 : 4;
}
CPP
cat >"$tmp/app/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(zpwkw_app CXX)
find_package(zpwkw CONFIG REQUIRED)
add_executable(app main.cpp)
target_link_libraries(app PRIVATE zpwkw::zpwkw)
CMAKE
cmake -S "$tmp/app" -B "$tmp/app-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$tmp/app.log"
cmake --build "$tmp/app-build" >>"$tmp/app.log"

PKG_CONFIG_PATH=$prefix/lib/pkgconfig
export PKG_CONFIG_PATH
g++ -std=c++17 $flags -o "$tmp/app-pc" "$tmp/app/main.cpp" $(pkg-config --cflags --libs zpwkw)
# Every installed header compiles on its own with the package's flags: none
# needs a header that stays in the source tree.
for h in "$prefix"/include/zpwkw/*.h; do
  printf '#include "%s"\n' "${h##*/}" | g++ -std=c++17 $flags -fsyntax-only -x c++ - $(pkg-config --cflags zpwkw) ||
    { echo "FAIL: the installed ${h##*/} does not compile alone"; exit 1; }
done
# The README's way to build with pkg-config and run without LD_LIBRARY_PATH.
g++ -std=c++17 $flags -o "$tmp/app-rpath" "$tmp/app/main.cpp" $(pkg-config --cflags --libs zpwkw) \
  -Wl,-rpath,"$(pkg-config --variable=libdir zpwkw)"

db=$ZPWKW_SOURCE_DIR/data/sample/db
request=$ZPWKW_SOURCE_DIR/data/sample/request.xml
for app in "$tmp/app-build/app" "$tmp/app-pc"; do
  rm -f "$tmp/response.xml"
  LD_LIBRARY_PATH=$prefix/lib "$app" "$db" "$ZPWKW_SAMPLE_REFS" "$request" "$tmp/response.xml" ||
    { echo "FAIL: $app exited $?"; exit 1; }
  xmllint --noout --schema "$ZPWKW_SOURCE_DIR/docs/schema/response.xsd" "$tmp/response.xml" 2>/dev/null
  grep -q '<FAMILY id=' "$tmp/response.xml" || { echo "FAIL: $app: no FAMILY in the response"; exit 1; }
  # Without a dictionary in the reference folder: the library's sentence.
  status=0
  LD_LIBRARY_PATH=$prefix/lib "$app" "$db" "$tmp" "$request" "$tmp/response.xml" >/dev/null 2>"$tmp/err" || status=$?
  [ $status = 3 ] && grep -q '^the keyword dictionary file is missing.* (41)$' "$tmp/err" ||
    { echo "FAIL: $app without a dictionary: exit $status, $(cat "$tmp/err")"; exit 1; }
done
rm -f "$tmp/response.xml"
"$tmp/app-rpath" "$db" "$ZPWKW_SAMPLE_REFS" "$request" "$tmp/response.xml" ||
  { echo "FAIL: the program built with pkg-config and -rpath exited $?"; exit 1; }
# The installed programs run the README's example from the installed sample,
# from a folder of their own; every tool has its manual page.
sample=$prefix/share/zpwkw/sample
mkdir "$tmp/elsewhere"
(cd "$tmp/elsewhere" && "$prefix/bin/zpwkw-export" -q --db "$sample/db" --refs "$sample/refs" \
  --out response.xml "$sample/request.xml") || { echo "FAIL: installed zpwkw-export exited $?"; exit 1; }
xmllint --noout --schema "$prefix/share/zpwkw/schema/response.xsd" "$tmp/elsewhere/response.xml" 2>/dev/null ||
  { echo "FAIL: the installed example's response is not valid"; exit 1; }
[ "$(grep -o '<FAMILY id=' "$tmp/elsewhere/response.xml" | wc -l)" = 3 ] ||
  { echo "FAIL: the installed example did not export 3 families"; exit 1; }
"$prefix/bin/zpwkw-db" -q check "$sample/db" || { echo "FAIL: installed zpwkw-db check exited $?"; exit 1; }
# Every schema the help and the manual point to is installed, and the
# installed report schema validates a report of the installed program.
for schema in request.xsd response.xsd report.schema.json; do
  [ -e "$prefix/share/zpwkw/schema/$schema" ] || { echo "FAIL: share/zpwkw/schema/$schema not installed"; exit 1; }
done
(cd "$tmp/elsewhere" && "$prefix/bin/zpwkw-export" -q --db "$sample/db" --refs "$sample/refs" \
  --out response.xml --report - "$sample/request.xml" >report.json) || { echo "FAIL: installed --report - exited $?"; exit 1; }
python3 "$ZPWKW_SOURCE_DIR/tests/tools/export_report/check_report.py" "$prefix/share/zpwkw/schema/report.schema.json" \
  "$tmp/elsewhere/report.json" written=true || { echo "FAIL: the installed report schema"; exit 1; }
for tool in zpwkw-export zpwkw-dict zpwkw-forms zpwkw-gendb zpwkw-db; do
  page=$prefix/share/man/man1/$tool.1
  [ -x "$prefix/bin/$tool" ] || { echo "FAIL: $tool not installed"; exit 1; }
  [ -e "$page" ] || { echo "FAIL: $page not installed"; exit 1; }
  if command -v groff >/dev/null; then
    warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || { echo "FAIL: $page: $warnings"; exit 1; }
  fi
done
echo "installed package works with find_package and pkg-config; installed tools run the sample"
