#!/bin/sh
# End to end: a 10,000-family database from zpwkw-gendb exported by
# zpwkw-export with KEYWORDS (full export), TAXRETURN (form list, page fields,
# page dumps) and STATUSES; beside a bare expat parse of every family file plus
# fwrite of as many bytes as the response. Per-family export memory at 1,000
# and 10,000 families. Usage: bench/e2e_bench.sh BUILD_DIR [FAMILIES]
set -eu
build=$(cd "$1" && pwd)
families=${2:-10000}
here=$(cd "$(dirname "$0")" && pwd)
work=${TMPDIR:-/tmp}/zpwkw-e2e-bench
mkdir -p "$work"
bin=$build/bin
refs=$build/sample/refs
c++ -O2 -o "$work/measure" "$here/e2e/measure.cpp"
c++ -O2 -o "$work/baseline" "$here/e2e/baseline.cpp" -lexpat

# The request is shared with bench/scale_bench.sh.
cp "$here/e2e/request.xml" "$work/request.xml"

makedb() {
  [ -d "$work/db-$1" ] || "$bin/zpwkw-gendb" --families "$1" --seed 1 --year 2023 --out "$work/db-$1" >/dev/null
}
makedb "$families"
makedb 1000

echo "transparent huge pages: $(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo unknown)"
# Both sides start with the family files in the page cache: the machine may
# have dropped them since they were written or last read.
warm() { cat "$work/db-$families"/*.xml >/dev/null; }
warm
set -- $("$work/measure" "$bin/zpwkw-export" --quiet --db "$work/db-$families" --refs "$refs" \
  --families all --out "$work/response.xml" "$work/request.xml")
export_s=$1 export_rss=$2
[ "$3" = 0 ] || { echo "export failed"; exit 1; }
bytes=$(wc -c <"$work/response.xml")
elements=$(grep -o '<[A-Za-z_]' "$work/response.xml" | wc -l)
warm
set -- $("$work/measure" "$work/baseline" "$work/db-$families" "$bytes" "$work/baseline.out" 2>/dev/null)
base_s=$1
rm -f "$work/baseline.out"
awk -v e="$export_s" -v b="$base_s" -v r="$export_rss" -v n="$elements" -v by="$bytes" -v f="$families" 'BEGIN {
  printf "one file, %d families: %d elements, %d bytes\n", f, n, by
  printf "  export %.2f s, baseline (expat parse + fwrite) %.2f s, ratio %.2f (target <= 2)\n", e, b, e / b
  printf "  peak RSS %.1f MiB, %.1f bytes per response element (target <= 120)\n", r / 1048576, r / n
}'
rm -f "$work/response.xml"
# Each into a fresh folder, removed only at the end: files created right
# after thousands were deleted in the same place cost this file system's
# inode allocator more (bench/scale_bench.sh says how much).
rm -rf "$work"/per-family-e2e-*
for n in 1000 "$families"; do
  set -- $("$work/measure" "$bin/zpwkw-export" --quiet --db "$work/db-$n" --refs "$refs" \
    --per-family "$work/per-family-e2e-$n" "$work/request.xml")
  [ "$3" = 0 ] || { echo "per-family export failed"; exit 1; }
  awk -v s="$1" -v r="$2" -v n="$n" 'BEGIN {
    printf "per family, %d families: %.2f s, peak RSS %.1f MiB (target <= 32)\n", n, s, r / 1048576 }'
done
rm -rf "$work"/per-family-e2e-*
