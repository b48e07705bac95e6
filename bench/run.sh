#!/bin/sh
# Runs every benchmark program and any benchmark scripts (bench/*.sh).
# Usage: bench/run.sh BUILD_DIR
set -eu
build=$1
here=$(cd "$(dirname "$0")" && pwd)
echo "transparent huge pages: $(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo unknown)"
for src in "$here"/*.cpp; do
  [ -e "$src" ] || continue
  name=$(basename "$src" .cpp)
  echo "== $name"
  "$build/bin/$name" --benchmark_counters_tabular=true
done
for s in "$here"/*.sh; do
  [ "$(basename "$s")" = run.sh ] && continue
  [ -e "$s" ] || continue
  echo "== $(basename "$s")"
  sh "$s" "$build"
done
