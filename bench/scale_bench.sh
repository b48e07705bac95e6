#!/bin/sh
# Scaling of zpwkw-export: wall time and peak resident memory of the one-file
# and the per-family export against the number of families, and against the
# number of processors and --jobs, beside the single-threaded baseline (bare
# expat over the family files + fwrite of as many bytes as the response).
# Beside them, the peer: a multithreaded pugixml exporter of the same files
# (bench/e2e/pugi_peer.cpp, as in peer_bench.sh), one file and per family.
# Writes a CSV file that bench/scale_plot.py draws. Run alone or by
# bench/run.sh (make bench), which runs the quick set.
set -eu

usage() {
  cat <<'EOF'
Usage: bench/scale_bench.sh [OPTION]... BUILD_DIR

Measures zpwkw-export of databases made by zpwkw-gendb --seed 1 with the
request bench/e2e/request.xml (full keyword export, tax return, statuses):
  - for each size: the one-file export (--families all --out) and the
    per-family export (--per-family), with every processor and the
    program's default thread count, and the baseline, pinned to processor 0;
  - at one size: the same exports with P processors (taskset -c 0-(P-1))
    and --jobs P, for each P of the --jobs list up to the processors
    available, beside the baseline (skipped with a note while zpwkw-export
    has no --jobs option: then only P = 1 is measured, without the option);
    beside them, the machine's own scaling: the baseline's work split into
    P independent processes, one per processor, each over every P-th family
    file and writing its share of the bytes (mode "ceiling");
  - beside every export, the peer (bench/e2e/pugi_peer.cpp, modes
    "peer-one-file" and "peer-per-family") with -j P (every processor in
    the size sweep); left out, with a note, where pugixml is missing.
Before every run the family files are read once, so that each side starts
with them in the page cache. Wall time is the median of the rounds; peak
memory is the largest process's ru_maxrss (bench/e2e/measure.cpp).

  --sizes LIST        family counts, comma-separated (default 1000,10000)
  --full              sizes 1000,10000,50000,100000
  --per-family LIST   sizes at which the per-family export runs
                      (default: every size; 'none' for none)
  --jobs-size N       database size of the --jobs sweep (default 10000;
                      0 skips the sweep)
  --jobs LIST         processor counts and --jobs values (default 1,2,4,8,15)
  --rounds R          rounds of each measurement (default 1)
  --out FILE          the CSV file (default WORK/scale.csv)
  --svg FILE          the picture bench/scale_plot.py draws from it (default:
                      the CSV file's name with .svg; 'none' for none)
  --work DIR          databases and scratch files (default
                      ${TMPDIR:-/tmp}/zpwkw-e2e-bench, shared with e2e_bench.sh)
  -h, --help          show this help and exit

A size is skipped, with a note in the CSV, when the one-file export's memory,
extrapolated from the size before, would not fit in the available memory, or
when the disk has no room for the database and the responses.
EOF
}

cmdline="bench/scale_bench.sh $*"
sizes=1000,10000 pf_sizes= jobs_size=10000 jobs_list=1,2,4,8,15 rounds=1 out= svg= work=
while [ $# -gt 0 ]; do
  case $1 in
    --sizes) sizes=$2; shift 2 ;;
    --full) sizes=1000,10000,50000,100000; shift ;;
    --per-family) pf_sizes=$2; shift 2 ;;
    --jobs-size) jobs_size=$2; shift 2 ;;
    --jobs) jobs_list=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --svg) svg=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "scale_bench.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] || { usage >&2; exit 2; }
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=${work:-${TMPDIR:-/tmp}/zpwkw-e2e-bench}
mkdir -p "$work"
work=$(cd "$work" && pwd)
out=${out:-$work/scale.csv}
svg=${svg:-${out%.csv}.svg}
[ -n "$pf_sizes" ] || pf_sizes=$sizes
sizes=$(echo "$sizes" | tr ',' ' ')
pf_sizes=$(echo "$pf_sizes" | tr ',' ' ')
jobs_list=$(echo "$jobs_list" | tr ',' ' ')
bin=$build/bin
refs=$build/sample/refs
c++ -O2 -o "$work/measure" "$here/e2e/measure.cpp"
c++ -O2 -o "$work/baseline" "$here/e2e/baseline.cpp" -lexpat
cp "$here/e2e/request.xml" "$work/request.xml"
src=$here/../data/sample/refs
peer=
# Built as the library is in a Release build.
if c++ -O3 -DNDEBUG -pthread -o "$work/pugi_peer" "$here/e2e/pugi_peer.cpp" -lpugixml 2>/dev/null; then
  peer=$work/pugi_peer
fi

processors=$(nproc)
taskset=$(command -v taskset || true)
shell=$(command -v sh)
has_jobs=no
"$bin/zpwkw-export" --help | grep -q -- '--jobs' && has_jobs=yes
thp=$(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo unknown)
commit=$(git -C "$here" rev-parse --short HEAD 2>/dev/null || echo unknown)
started=$(date +%s)

{
  echo "# zpwkw scaling benchmark"
  echo "# date: $(date -u +%Y-%m-%dT%H:%M:%SZ)"
  echo "# commit: $commit"
  echo "# command: $cmdline"
  echo "# sizes: $sizes; per-family sizes: $pf_sizes; jobs sweep: $jobs_list at $jobs_size families; rounds: $rounds"
  echo "# processors: $processors"
  echo "# cpu: $(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -1)"
  echo "# memory_mib: $(awk '/^MemTotal/ { printf "%d", $2 / 1024 }' /proc/meminfo)"
  echo "# transparent_hugepages: $thp"
  echo "# load_average_before: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "# jobs_option: $has_jobs"
  echo "sweep,mode,families,processors,jobs,seconds,peak_rss_bytes,bytes,status,note"
} >"$out"
row() { echo "$1,$2,$3,$4,$5,$6,$7,$8,$9,${10}" >>"$out"; }
say() { echo "scale: $*"; }
say "$processors processors, transparent huge pages: $thp; --jobs option: $has_jobs; figures in $out"

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# makedb N: the N-family database, made once (the same as e2e_bench.sh's).
makedb() {
  if [ ! -f "$work/db-$1/zpdb.idx" ]; then
    rm -rf "$work/db-$1"
    "$bin/zpwkw-gendb" --quiet --families "$1" --seed 1 --year 2023 --out "$work/db-$1"
  fi
}
warm() { find "$work/db-$1" -name 'F*.xml' -exec cat {} + >/dev/null; }

# pin P COMMAND...: COMMAND on processors 0 to P-1 (P = all: no pinning).
pin() {
  p=$1
  shift
  if [ "$p" = all ] || [ -z "$taskset" ]; then "$work/measure" "$@"; else "$work/measure" "$taskset" -c "0-$((p - 1))" "$@"; fi
}

# Each measurement runs ROUNDS times and adds
# a row with the median time, the largest peak memory, the output's bytes.
# Every per-family run writes into a folder of its own, and the folders go
# only at the end: on this machine's file system (ext4 without a journal)
# creating files right after ten thousand were deleted in the same place
# costs the inode allocator several times more (a per-family export at
# 10,000 families measured 5.8 s after an rm -rf of the last run's files,
# 2.4 s into a fresh folder), which no user who keeps the files pays.
pf_runs=0
pf_cleanup() { rm -rf "$work"/per-family-run-* "$work"/slices-* "$work"/ceiling-*.out; }
trap pf_cleanup EXIT

# run_once SIDE MODE N P JOBS DEST: one timed run of the export or the peer
# into DEST (the response file, or the per-family folder); prints measure's
# "seconds peak_rss status".
run_once() {
  if [ "$1" = export ]; then
    jobs_arg=
    [ "$5" = default ] || jobs_arg="--jobs $5"
    if [ "$2" = one-file ]; then set -- "$3" "$4" --families all --out "$6"; else set -- "$3" "$4" --per-family "$6"; fi
    run_n=$1 run_p=$2
    shift 2
    # shellcheck disable=SC2086
    pin "$run_p" "$bin/zpwkw-export" --quiet $jobs_arg --db "$work/db-$run_n" --refs "$refs" "$@" "$work/request.xml"
  else
    if [ "$2" = one-file ]; then set -- "$3" "$4" --out "$6"; else set -- "$3" "$4" --per-family "$6"; fi
    run_n=$1 run_p=$2
    shift 2
    run_j=$run_p
    [ "$run_p" = all ] && run_j=$processors
    pin "$run_p" "$peer" -j "$run_j" --dict "$src/ZP1W1_23.dict" --forms "$src/ZP1WFO23.forms" "$work/db-$run_n" "$@"
  fi
}

# measure SIDE SWEEP MODE N P JOBS: the export (SIDE export, --jobs JOBS)
# or the peer (SIDE peer, -j P; all: every processor), as described above.
measure() {
  side=$1 sweep=$2 mode=$3 n=$4 p=$5 side_jobs=${6:-}
  shown=$p
  [ "$p" = all ] && shown=$processors
  if [ "$side" = export ]; then
    response=$work/response.xml label=$mode shown_jobs=$side_jobs note=
  else
    response=$work/peer.xml label=peer-$mode shown_jobs=$shown note="multithreaded pugixml exporter (bench/e2e/pugi_peer.cpp)"
    if [ -z "$peer" ]; then
      row "$sweep" "$label" "$n" "$shown" "$shown" "" "" "" "" "not measured: pugixml (libpugixml-dev) is missing"
      return 0
    fi
  fi
  times= rss=0 status=0 bytes=0
  r=0
  while [ $r -lt "$rounds" ]; do
    r=$((r + 1))
    rm -f "$response"
    pf_runs=$((pf_runs + 1))
    pf_dir="$work/per-family-run-$pf_runs"
    rm -rf "$pf_dir"
    warm "$n"
    if [ "$mode" = one-file ]; then
      set -- $(run_once "$side" "$mode" "$n" "$p" "$side_jobs" "$response")
      [ "$3" = 0 ] && bytes=$(wc -c <"$response")
    else
      mkdir -p "$pf_dir"
      set -- $(run_once "$side" "$mode" "$n" "$p" "$side_jobs" "$pf_dir")
      [ "$3" = 0 ] && bytes=$(find "$pf_dir" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
    fi
    times="$times $1"
    [ "$2" -gt "$rss" ] && rss=$2
    [ "$3" = 0 ] || status=$3
  done
  [ "$side" = export ] || rm -f "$response"
  s=$(echo "$times" | median)
  row "$sweep" "$label" "$n" "$shown" "$shown_jobs" "$s" "$rss" "$bytes" "$status" "$note"
  say "$sweep $side $mode $n families, $shown processors, jobs $shown_jobs: $s s, peak $((rss / 1048576)) MiB, $bytes bytes, exit $status"
  if [ "$side" = export ]; then last_bytes=$bytes last_rss=$rss; fi
  return 0
}

# measure_baseline SWEEP N BYTES: the baseline on processor 0.
measure_baseline() {
  times= rss=0
  r=0
  while [ $r -lt "$rounds" ]; do
    r=$((r + 1))
    warm "$2"
    set -- "$1" "$2" "$3" $(pin 1 "$work/baseline" "$work/db-$2" "$3" "$work/baseline.out" 2>/dev/null)
    times="$times $4"
    [ "$5" -gt "$rss" ] && rss=$5
  done
  rm -f "$work/baseline.out"
  s=$(echo "$times" | median)
  row "$1" baseline "$2" 1 - "$s" "$rss" "$3" 0 "bare expat over the family files + fwrite of the one-file response's bytes"
  say "$1 baseline $2 families, 1 processor: $s s, peak $((rss / 1048576)) MiB"
}

# slice_db N P: folders slices-N-P/s0 to s(P-1) of links to every P-th
# family file of the N-family database (hard links; symbolic ones where the
# file system refuses those).
slice_db() {
  d=$work/slices-$1-$2
  [ -f "$d/.done" ] && return 0
  rm -rf "$d"
  mkdir -p "$d"
  find "$work/db-$1" -name 'F*.xml' | sort >"$d/all"
  k=0
  while [ $k -lt "$2" ]; do
    mkdir "$d/s$k"
    awk -v p="$2" -v k=$k '(NR - 1) % p == k' "$d/all" >"$d/list"
    xargs ln -t "$d/s$k" <"$d/list" 2>/dev/null || xargs ln -sf -t "$d/s$k" <"$d/list"
    k=$((k + 1))
  done
  rm -f "$d/all" "$d/list"
  : >"$d/.done"
}

# measure_ceiling N P BYTES: P baseline processes at once, process k pinned
# to processor k, over slice k of the family files, each writing BYTES / P
# to a file of its own. They share nothing but the machine, so this is as
# fast as P processors do this kind of work here: a program that splits it
# among P threads cannot expect to do better.
measure_ceiling() {
  n=$1 p=$2 share=$((($3 + $2 - 1) / $2))
  slice_db "$n" "$p"
  times= rss=0
  r=0
  while [ $r -lt "$rounds" ]; do
    r=$((r + 1))
    warm "$n"
    # measure runs a path (execv): the shell's own.
    set -- $("$work/measure" "$shell" -c '
      w=$1 d=$2 p=$3 share=$4 ts=$5 k=0
      while [ $k -lt "$p" ]; do
        if [ -n "$ts" ]; then "$ts" -c "$k" "$w/baseline" "$d/s$k" "$share" "$w/ceiling-$k.out" 2>/dev/null &
        else "$w/baseline" "$d/s$k" "$share" "$w/ceiling-$k.out" 2>/dev/null & fi
        k=$((k + 1))
      done
      wait' sh "$work" "$work/slices-$n-$p" "$p" "$share" "$taskset")
    times="$times $1"
    [ "$2" -gt "$rss" ] && rss=$2
  done
  rm -f "$work"/ceiling-*.out
  s=$(echo "$times" | median)
  row jobs ceiling "$n" "$p" - "$s" "$rss" "$((share * p))" 0 "$p independent baseline processes (one per processor) each on 1/$p of the family files"
  say "jobs ceiling $n families, $p processors: $p baseline processes on 1/$p each: $s s"
}

# fits N: room for the N-family database and its responses, and memory for
# the one-file export as extrapolated from the last size measured.
prev_n=0 prev_rss=0
fits() {
  need_kib=$(($1 * 120))  # family files about 41 KB, responses about 34 KB each, a margin
  [ -d "$work/db-$1" ] && need_kib=$(($1 * 80))
  free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
  if [ "$need_kib" -gt "$free_kib" ]; then
    note="not measured: the disk has $((free_kib / 1024)) MiB free, about $((need_kib / 1024)) MiB needed"
    return 1
  fi
  if [ "$prev_n" -gt 0 ]; then
    avail_kib=$(awk '/^MemAvailable/ { print $2 }' /proc/meminfo)
    want_kib=$((prev_rss / 1024 / prev_n * $1))
    if [ "$want_kib" -gt $((avail_kib * 4 / 5)) ]; then
      note="not measured: the one-file export would need about $((want_kib / 1024)) MiB, $((avail_kib / 1024)) MiB available"
      return 1
    fi
  fi
  return 0
}

for n in $sizes; do
  if ! fits "$n"; then
    row size one-file "$n" "$processors" default "" "" "" "" "$note"
    say "$n families: $note"
    continue
  fi
  makedb "$n"
  measure export size one-file "$n" all default
  prev_n=$n prev_rss=$last_rss
  measure peer size one-file "$n" all
  measure_baseline size "$n" "$last_bytes"
  rm -f "$work/response.xml"
  case " $pf_sizes " in
    *" $n "*) measure export size per-family "$n" all default
              measure peer size per-family "$n" all ;;
    *) row size per-family "$n" "$processors" default "" "" "" "" "not measured at this size (--per-family)" ;;
  esac
done

if [ "$jobs_size" -gt 0 ]; then
  n=$jobs_size
  if fits "$n"; then
    makedb "$n"
    base_bytes=
    for p in $jobs_list; do
      if [ "$p" -gt "$processors" ]; then
        for mode in one-file per-family; do
          row jobs "$mode" "$n" "$p" "$p" "" "" "" "" "not measurable: this machine has $processors processors"
        done
        say "jobs $p: not measurable, $processors processors"
        continue
      fi
      if [ "$has_jobs" = yes ]; then
        jobs=$p
      elif [ "$p" = 1 ]; then
        jobs=default
      else
        for mode in one-file per-family; do
          row jobs "$mode" "$n" "$p" "$p" "" "" "" "" "skipped: zpwkw-export has no --jobs option"
        done
        say "jobs $p: skipped, zpwkw-export has no --jobs option"
        continue
      fi
      measure export jobs one-file "$n" "$p" "$jobs"
      [ -n "$base_bytes" ] || base_bytes=$last_bytes
      rm -f "$work/response.xml"
      measure peer jobs one-file "$n" "$p"
      case " $pf_sizes " in
        *" $n "*) measure export jobs per-family "$n" "$p" "$jobs"
                  measure peer jobs per-family "$n" "$p" ;;
      esac
      [ -n "$base_bytes" ] && measure_ceiling "$n" "$p" "$base_bytes"
    done
    [ -n "$base_bytes" ] && measure_baseline jobs "$n" "$base_bytes"
  else
    row jobs one-file "$n" "" "" "" "" "" "" "$note"
    say "jobs sweep: $note"
  fi
fi
echo "# load_average_after: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$out"
echo "# seconds: $(($(date +%s) - started))" >>"$out"
if [ "$svg" != none ] && command -v python3 >/dev/null; then
  python3 "$here/scale_plot.py" "$out" "$svg" && say "picture: $svg"
fi
say "done in $(($(date +%s) - started)) s: $out"
