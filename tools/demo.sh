#!/bin/sh
# make demo: exports the sample request from the sample database with the
# sample reference files and says what the response holds and where it is.
# Usage: tools/demo.sh BUILD_DIR
set -eu
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
case $build in /*) ;; *) build=$here/$build ;; esac
out=$build/demo/response.xml
mkdir -p "$build/demo"
"$build/bin/zpwkw-export" --quiet --db "$here/data/sample/db" --refs "$build/sample/refs" \
  --out "$out" "$here/data/sample/request.xml"
families=$(grep -o '<FAMILY[ >/]' "$out" | wc -l)
clients=$(grep -o '<CLIENT[ >/]' "$out" | wc -l)
elements=$(grep -o '<[A-Za-z_][^ >/]*' "$out" | wc -l)
bytes=$(wc -c <"$out")
echo "families: $families"
echo "clients:  $clients"
echo "elements: $elements"
echo "bytes:    $bytes"
# The path as seen from where the demo was run, when the response lies below it.
case $out in
  "$PWD"/*) shown=${out#"$PWD"/} ;;
  *) shown=$out ;;
esac
echo "response: $shown"
