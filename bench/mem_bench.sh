#!/bin/sh
# Peak memory of zpwkw-export against the number of families: the one-file
# and the per-family export at --jobs 1, 2 and 15 (on as many processors),
# two builds in turn for each cell, so that both meet the same load.
# Prints one line a build and cell: its max RSS figures in KiB, with wall
# seconds. /usr/bin/time reports the largest of the processes it waited
# for, so also the working child of an export that runs supervised.
set -eu

usage() {
  cat <<'EOF'
Usage: bench/mem_bench.sh [--runs N] [--sizes LIST] [--work DIR] BEFORE_BUILD AFTER_BUILD

BEFORE_BUILD and AFTER_BUILD are build folders (bin/zpwkw-export,
bin/zpwkw-gendb, sample/refs). Databases of zpwkw-gendb --seed 1 --year 2023
are made under WORK (default /tmp/zpwkw-mem-bench) as needed.
  --runs N      runs of each build and cell (default 3)
  --sizes LIST  family counts, comma-separated (default 1000,10000,50000)
EOF
}

runs=3 sizes=1000,10000,50000 work=/tmp/zpwkw-mem-bench
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || { usage >&2; exit 2; }
before=$1 after=$2
src=$(cd "$(dirname "$0")/.." && pwd)
request=$src/bench/e2e/request.xml
refs=$after/sample/refs
mkdir -p "$work"
out=$work/out

for n in $(echo "$sizes" | tr ',' ' '); do
  db=$work/db-$n
  [ -d "$db" ] || "$after/bin/zpwkw-gendb" --quiet --families "$n" --seed 1 --year 2023 --out "$db"
  for mode in one-file per-family; do
    for jobs in 1 2 15; do
      cpus=0-$((jobs - 1))
      line_before="" line_after=""
      for r in $(seq "$runs"); do
        for side in before after; do
          eval "build=\$$side"
          rm -rf "$out" "$out.xml"
          mkdir -p "$out"
          if [ "$mode" = one-file ]; then set -- --families all --out "$out.xml"; else set -- --per-family "$out"; fi
          /usr/bin/time -o "$work/time" -f "%M/%e" taskset -c "$cpus" "$build/bin/zpwkw-export" --quiet \
            --jobs "$jobs" --db "$db" --refs "$refs" "$@" "$request" >/dev/null 2>&1 ||
            { echo "mem_bench.sh: a run failed ($side, $n, $mode, --jobs $jobs)" >&2; exit 1; }
          if [ "$side" = before ]; then line_before="$line_before $(cat "$work/time")"
          else line_after="$line_after $(cat "$work/time")"; fi
        done
      done
      echo "before $n $mode $jobs:$line_before"
      echo "after $n $mode $jobs:$line_after"
    done
  done
done
rm -rf "$out" "$out.xml"
