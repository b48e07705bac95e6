#!/bin/sh
# Peak resident memory and wall time of the one-file export through the
# library (bench/e2e/export_driver.cpp): the whole tree then Serialize
# ("tree", the former path) beside the streamed export ("stream"), with
# jobs 1 pinned to processor 0 and with every processor (jobs 0); then the
# streamed export of the same families given as a request list ("list",
# built on several threads) with jobs = P processors (taskset -c 0-(P-1))
# for P in 1, 2, 4, 8 and all, as far as the machine has them.
#   bench/stream_bench.sh BUILD_DIR [SIZES]   (default sizes: 1000)
# Databases: zpwkw-gendb --seed 1 in WORK (${TMPDIR:-/tmp}/zpwkw-stream-bench).
set -eu
build=$(cd "$1" && pwd)
sizes=${2:-1000}
here=$(cd "$(dirname "$0")" && pwd)
work=${ZPWKW_STREAM_BENCH_WORK:-${TMPDIR:-/tmp}/zpwkw-stream-bench}
mkdir -p "$work"
c++ -O2 -std=c++17 -o "$work/export_driver" "$here/e2e/export_driver.cpp" -I"$here/../zpwkw/include" \
  -I"$here/../zpwkw/host/include" -L"$build/lib" -lzpwkw -ldodazez -Wl,-rpath,"$build/lib"
c++ -O2 -o "$work/measure" "$here/e2e/measure.cpp"
refs=$build/sample/refs
request=$here/e2e/request.xml
mask() { sed 's/<TIMESTART>[0-9]*</<TIMESTART>T</' "$1"; }
echo "families mode jobs cpus seconds peak_MiB bytes"
for n in $(echo "$sizes" | tr , ' '); do
  db=$work/db-$n
  [ -d "$db" ] || "$build/bin/zpwkw-gendb" --quiet --families "$n" --seed 1 --year 2023 --out "$db"
  find "$db" -type f -exec cat {} + >/dev/null
  for mode in tree stream; do
    for jobs in 1 0; do
      if [ "$jobs" = 1 ]; then pin="taskset -c 0"; cpus=1; else pin=""; cpus=$(nproc); fi
      set -- $($pin "$work/measure" "$work/export_driver" "$mode" "$db" "$refs" "$request" "$work/out.xml" "$jobs")
      [ "$3" = 0 ] || { echo "export_driver $mode failed ($3)" >&2; exit 1; }
      printf "%s %s %s %s %s %.1f %s\n" "$n" "$mode" "$jobs" "$cpus" "$1" "$(echo "$2 / 1048576" | bc -l)" \
        "$(wc -c <"$work/out.xml")"
      mask "$work/out.xml" | md5sum >"$work/sum-$mode-$jobs"
    done
  done
  awk -v n="$n" '/<FAMILIES/ { printf "  <FAMILIES type=\"xmllist\">"; for (i = 1; i <= n; i++) printf "<FAMILY id=\"%d\"/>", i; print "</FAMILIES>"; next } { print }' \
    "$request" >"$work/request-$n.xml"
  all=$(nproc)
  for p in 1 2 4 8 "$all"; do
    [ "$p" -le "$all" ] || continue
    [ "$p" != 8 ] || [ "$all" -gt 8 ] || [ "$all" = 8 ] || continue
    set -- $(taskset -c 0-$((p - 1)) "$work/measure" "$work/export_driver" list "$db" "$refs" "$work/request-$n.xml" \
      "$work/out.xml" "$p")
    [ "$3" = 0 ] || { echo "export_driver list failed ($3)" >&2; exit 1; }
    printf "%s %s %s %s %s %.1f %s\n" "$n" list "$p" "$p" "$1" "$(echo "$2 / 1048576" | bc -l)" "$(wc -c <"$work/out.xml")"
    mask "$work/out.xml" | md5sum >"$work/sum-list-$p"
    [ "$p" != "$all" ] || break
  done
  # Every run wrote the same document.
  [ "$(cat "$work"/sum-* | sort -u | wc -l)" = 1 ] || { echo "the documents differ at $n families" >&2; exit 1; }
  rm -f "$work"/sum-* "$work/out.xml"
done
