#!/bin/sh
# zpwkw-export beside a peer: a multithreaded pugixml exporter of the same
# family files with the same request (bench/e2e/pugi_peer.cpp), in paired,
# interleaved rounds at P processors (taskset -c 0-(P-1), --jobs P, -j P),
# one file and per family, with the machine's own ceiling beside them (P
# independent baseline processes, process k pinned to processor k, each
# over every P-th family file). Prints each round and the medians of the
# ratios. Run alone or by bench/run.sh (make bench), which runs a quick set.
set -eu

usage() {
  cat <<'EOF'
Usage: bench/peer_bench.sh [OPTION]... BUILD_DIR

  --families N      database size, zpwkw-gendb --seed 1 (default 10000)
  --jobs LIST       processor counts (default 1,2,all processors)
  --rounds R        paired rounds at each P (default 3)
  --modes LIST      one-file,per-family (default both)
  --work DIR        databases and scratch files (default
                    ${TMPDIR:-/tmp}/zpwkw-e2e-bench, shared with scale_bench.sh)
  -h, --help        show this help and exit

Each round runs, in an order that alternates between rounds: the export
and the peer writing one file (a new one: the last is removed before each
run), the same writing one file per family (each in a fresh folder), and P
baseline processes at once beside one; the
family files are read once before each run. Per round: export / peer and
the speed-ups export(1) / export(P) and ceiling = baseline(1) / P
baselines at once, measured in the same round.
EOF
}

families=10000 jobs_list= rounds=3 modes=one-file,per-family work=
while [ $# -gt 0 ]; do
  case $1 in
    --families) families=$2; shift 2 ;;
    --jobs) jobs_list=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --modes) modes=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "peer_bench.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] || { usage >&2; exit 2; }
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
processors=$(nproc)
[ -n "$jobs_list" ] || jobs_list="1,2,$processors"
jobs_list=$(echo "$jobs_list" | tr ',' ' ')
modes=$(echo "$modes" | tr ',' ' ')
work=${work:-${TMPDIR:-/tmp}/zpwkw-e2e-bench}
mkdir -p "$work"
work=$(cd "$work" && pwd)
bin=$build/bin
refs=$build/sample/refs
src=$here/../data/sample/refs
db=$work/db-$families
c++ -O2 -o "$work/measure" "$here/e2e/measure.cpp"
c++ -O2 -o "$work/baseline" "$here/e2e/baseline.cpp" -lexpat
# Built as the library is in a Release build.
c++ -O3 -DNDEBUG -pthread -o "$work/pugi_peer" "$here/e2e/pugi_peer.cpp" -lpugixml
cp "$here/e2e/request.xml" "$work/request.xml"
if [ ! -f "$db/zpdb.idx" ]; then
  rm -rf "$db"
  "$bin/zpwkw-gendb" --quiet --families "$families" --seed 1 --year 2023 --out "$db"
fi
runs=0
cleanup() { rm -rf "$work"/peer-run-* "$work"/peer-slices-* "$work"/peer-ceiling-*.out "$work/peer-one.xml"; }
trap cleanup EXIT
echo "peer: $families families, $processors processors, load average $(cut -d' ' -f1-3 /proc/loadavg)," \
  "transparent huge pages: $(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo unknown)"

warm() { find "$db" -name 'F*.xml' -exec cat {} + >/dev/null; }
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
# timed P COMMAND...: seconds of COMMAND on processors 0 to P-1; fails when it does.
timed() {
  p=$1
  shift
  warm
  set -- $("$work/measure" "$(command -v taskset)" -c "0-$(($p - 1))" "$@")
  [ "$3" = 0 ] || { echo "peer_bench.sh: a run failed (exit $3)" >&2; exit 1; }
  echo "$1"
}
# Per-family folders go only at the end: on this disk (ext4 without a
# journal) files made soon after thousands were deleted nearby cost the inode
# allocator several times more, which no user who keeps the files pays.
fresh() { runs=$((runs + 1)); d=$work/peer-run-$runs; mkdir -p "$d"; echo "$d"; }

run_side() {  # SIDE MODE P: seconds
  side=$1 mode=$2 p=$3
  # Each side writes a new file, as the ceiling's processes do: replacing
  # the last run's 339 MB response would add the freeing of its blocks at
  # the rename (about 50 ms here) to whichever side came second.
  rm -f "$work/peer-one.xml"
  if [ "$side" = export ]; then
    if [ "$mode" = one-file ]; then
      timed "$p" "$bin/zpwkw-export" --quiet --jobs "$p" --db "$db" --refs "$refs" --families all \
        --out "$work/peer-one.xml" "$work/request.xml"
    else
      timed "$p" "$bin/zpwkw-export" --quiet --jobs "$p" --db "$db" --refs "$refs" \
        --per-family "$(fresh)" "$work/request.xml"
    fi
  else
    if [ "$mode" = one-file ]; then
      timed "$p" "$work/pugi_peer" -j "$p" --dict "$src/ZP1W1_23.dict" --forms "$src/ZP1WFO23.forms" \
        "$db" --out "$work/peer-one.xml"
    else
      timed "$p" "$work/pugi_peer" -j "$p" --dict "$src/ZP1W1_23.dict" --forms "$src/ZP1WFO23.forms" \
        "$db" --per-family "$(fresh)"
    fi
  fi
}

# Folders peer-slices-P/s0 to s(P-1) of links to every P-th family file.
slices() {
  d=$work/peer-slices-$1
  [ -d "$d" ] && return 0
  mkdir -p "$d"
  find "$db" -name 'F*.xml' | sort >"$d/all"
  k=0
  while [ $k -lt "$1" ]; do
    mkdir "$d/s$k"
    awk -v p="$1" -v k=$k '(NR - 1) % p == k' "$d/all" | { xargs ln -t "$d/s$k" 2>/dev/null || true; }
    k=$((k + 1))
  done
  rm -f "$d/all"
}
# ceiling P BYTES: seconds for P baseline processes at once, one per processor.
ceiling() {
  slices "$1"
  warm
  set -- $("$work/measure" "$(command -v sh)" -c '
    w=$1 d=$2 p=$3 share=$4 k=0
    while [ $k -lt "$p" ]; do
      taskset -c "$k" "$w/baseline" "$d/s$k" "$share" "$w/peer-ceiling-$k.out" 2>/dev/null &
      k=$((k + 1))
    done
    wait' sh "$work" "$work/peer-slices-$1" "$1" $((($2 + $1 - 1) / $1)))
  rm -f "$work"/peer-ceiling-*.out
  echo "$1"
}

bytes=
summary=
for p in $jobs_list; do
  [ "$p" -le "$processors" ] || { echo "peer: P = $p not measurable ($processors processors)"; continue; }
  for mode in $modes; do eval "r_${mode%-*}=" ; done
  sp= ce=
  r=0
  while [ $r -lt "$rounds" ]; do
    r=$((r + 1))
    line="P=$p round $r:"
    for mode in $modes; do
      if [ $((r % 2)) = 1 ]; then
        e=$(run_side export "$mode" "$p"); q=$(run_side peer "$mode" "$p")
      else
        q=$(run_side peer "$mode" "$p"); e=$(run_side export "$mode" "$p")
      fi
      [ -n "$bytes" ] || [ ! -f "$work/peer-one.xml" ] || bytes=$(wc -c <"$work/peer-one.xml")
      x=$(ratio "$e" "$q")
      eval "r_${mode%-*}=\"\$r_${mode%-*} $x\""
      line="$line $mode export $e s, peer $q s, ratio $x;"
      if [ "$mode" = one-file ] && [ "$p" -gt 1 ]; then
        e1=$(run_side export one-file 1)
        sp="$sp $(ratio "$e1" "$e")"
      fi
    done
    if [ "$p" -gt 1 ] && [ -n "$bytes" ]; then
      c1=$(ceiling 1 "$bytes"); cp_=$(ceiling "$p" "$bytes")
      ce="$ce $(ratio "$c1" "$cp_")"
      line="$line ceiling 1: $c1 s, $p at once: $cp_ s"
    fi
    echo "$line"
  done
  s="P=$p medians:"
  for mode in $modes; do
    eval "v=\$r_${mode%-*}"
    s="$s $mode export/peer $(echo "$v" | median) (rounds:$v);"
  done
  if [ "$p" -gt 1 ] && [ -n "$sp" ] && [ -n "$ce" ]; then
    a=$(echo "$sp" | median) c=$(echo "$ce" | median)
    s="$s one-file speed-up $a, ceiling $c, $(ratio "$a" "$c") of the ceiling"
  fi
  echo "$s"
  summary="$summary
$s"
done
echo "peer: summary (load average now $(cut -d' ' -f1-3 /proc/loadavg)):$summary"
