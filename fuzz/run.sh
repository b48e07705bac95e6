#!/bin/sh
# Replays each fuzz target's corpus, then fuzzes it for a bounded time (with
# fuzz/<name>.dict as its dictionary where there is one).
# Usage: fuzz/run.sh BUILD_DIR SECONDS
set -eu
build=$1; seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
status=0
for src in "$here"/*.cpp; do
  [ -e "$src" ] || continue
  name=$(basename "$src" .cpp)
  bin="$build/bin/$name"
  corpus="$here/corpus/$name"
  work=$(mktemp -d)
  mkdir -p "$corpus"
  echo "== $name: replay $(ls "$corpus" | wc -l) inputs, then ${seconds}s"
  if ! "$bin" -runs=0 "$corpus" >"$work/replay.log" 2>&1; then
    tail -n 40 "$work/replay.log"; status=1; rm -rf "$work"; continue
  fi
  dict=
  [ -f "$here/$name.dict" ] && dict=-dict="$here/$name.dict"
  if ! "$bin" -max_total_time="$seconds" -malloc_limit_mb=64 -rss_limit_mb=2048 $dict \
       -artifact_prefix="$work/" "$work" "$corpus" >"$work/fuzz.log" 2>&1; then
    tail -n 40 "$work/fuzz.log"; ls "$work"; status=1
  fi
  rm -rf "$work"
done
exit $status
