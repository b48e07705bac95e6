#!/usr/bin/env bash
# I/O-error test: runs one export again and again with the N-th file-system
# call of one kind failing (LD_PRELOAD injector zpwkw_ioerr_shim.so, see
# IoErrShim.cpp: open EMFILE, read EIO, write ENOSPC, fsync and the other
# flushes EIO, rename and link EIO, close EIO after closing) and checks every
# run. Either the export succeeded and wrote what a clean run writes (time
# stamps masked), or it failed: exit 1 with one line of the program's, every
# file either its old content or whole, no temporary file left, no crash and
# no hang. Every file that exists is checked with xmllint.
#
# Targets (zpwkw-export -q):
#   sample-out   --out of the sample request, --jobs 1
#   sample-pf    --per-family of the sample request, --jobs 1
#   large-out    --out of a zpwkw-gendb database, --jobs 4
#   large-pf     --per-family of the same, --jobs 4
# For each kind, N goes over every call of a clean run (1 to its count, and
# one past it); past ZPWKW_IOERR_POINTS calls (default 60) N is spread evenly.
# The kind nofile is the descriptor-limit sweep: no injector, each target at
# ulimit -n 8 to 40 (ZPWKW_IOERR_NOFILE_LOW, _HIGH) and --jobs 1, 4 and 15
# (ZPWKW_IOERR_NOFILE_JOBS), checked the same way; ctest runs it on its own
# (ZPWKW_IOERR_KINDS=nofile, test fdlimit).
#
# By hand, from the top folder, after `make build`:
#   ZPWKW_IOERR_WORK=/tmp/ioerr bash tests/ioerr/ioerr_test.sh
# keeps the folders of the bad runs in /tmp/ioerr/cases. One run:
#   LD_PRELOAD=$PWD/build/lib/zpwkw_ioerr_shim.so ZPWKW_IOERR_KIND=read ZPWKW_IOERR_AT=7 \
#     build/bin/zpwkw-export -q --db data/sample/db --refs build/sample/refs --out /tmp/r.xml data/sample/request.xml
# Settings (environment): ZPWKW_IOERR_TARGETS, ZPWKW_IOERR_KINDS, ZPWKW_IOERR_POINTS,
# ZPWKW_IOERR_FAMILIES (large database, 40), ZPWKW_IOERR_JOBS (parallel runs,
# nproc), ZPWKW_IOERR_WORK (work folder, kept).
set -u
ulimit -c 0

here=$(cd "$(dirname "$0")" && pwd)
src=${ZPWKW_SOURCE_DIR:-$(cd "$here/../.." && pwd)}
build=${ZPWKW_BINARY_DIR:-$src/build}
bin=${ZPWKW_BIN_DIR:-$build/bin}
refs=${ZPWKW_SAMPLE_REFS:-$build/sample/refs}
shim=${ZPWKW_IOERR_SHIM:-$build/lib/zpwkw_ioerr_shim.so}
program=$bin/zpwkw-export
sample_db=$src/data/sample/db
sample_request=$src/data/sample/request.xml
run_timeout=${ZPWKW_IOERR_TIMEOUT:-60}
export src bin refs shim program sample_db sample_request run_timeout

mask() { sed 's/<TIMESTART>[0-9]*<\/TIMESTART>/<TIMESTART>T<\/TIMESTART>/g' "$1"; }

# Runs TARGET in DIR with the N-th call of KIND failing (N 0: none fails).
# KIND nofile: no injector; N is LIMIT.JOBS, the run has ulimit -n LIMIT and
# --jobs JOBS.
run_target() {
  local target=$1 dir=$2 kind=$3 n=$4 db=$sample_db request=$sample_request jobs=1 limit=
  local -a out pre=(env LD_PRELOAD="$shim")
  case $target in
    large-*) db=$work/large/db request=$work/large/request.xml jobs=4 ;;
  esac
  case $target in
    *-out) out=(--out "$dir/response.xml") ;;
    *-pf) out=(--per-family "$dir/pf") ;;
  esac
  if [ "$kind" = nofile ]; then
    limit=${n%.*} jobs=${n#*.} pre=()
  fi
  (cd "$dir" && export ZPWKW_IOERR_KIND="$kind" ZPWKW_IOERR_AT="$n" ZPWKW_IOERR_REPORT="$dir/count" \
     ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" &&
   { [ -z "$limit" ] || ulimit -n "$limit"; } &&
   exec timeout -s KILL "$run_timeout" "${pre[@]}" \
     "$program" -q --jobs "$jobs" --db "$db" --refs "$refs" "${out[@]}" "$request") \
    >"$dir/stdout" 2>"$dir/stderr" </dev/null
}

# Whether LINES (the standard error of a failed run, one line each) is the
# one message of a failure. A keyword dictionary that cannot be read says
# two: the reader's own report, then the program's line. The per-family
# loop says two: the file that ended it (with the families not exported),
# then the folder's line.
one_message() {
  local target=$1
  shift
  local line
  for line in "$@"; do
    case $line in 'zpwkw-export: '*) ;; *) return 1 ;; esac
  done
  [ $# = 1 ] && return 0
  [ $# = 2 ] || return 1
  [[ $2 == *'the keyword dictionary file is missing, unreadable or not a dictionary (code 41)' ]] && return 0
  case $target in
    *-pf) [[ $1 == 'zpwkw-export: '*'/pf/'*'.XML: '* && $2 == 'zpwkw-export: '*'/pf: '* ]] && return 0 ;;
  esac
  return 1
}

# The old content a failed run must leave as it is: the response file, or
# every per-family file of the clean run but the last, and a file of the user's.
preseed() {
  local target=$1 dir=$2 name
  mkdir -p "$dir"
  case $target in
    *-pf)
      mkdir -p "$dir/pf"
      for name in "${ref_names[@]:0:${#ref_names[@]}-1}"; do
        printf '<old file="%s"/>\n' "$name" >"$dir/pf/$name"
      done
      printf 'a file of the user\n' >"$dir/pf/notes.txt" ;;
    *) printf '<old-response/>\n' >"$dir/response.xml" ;;
  esac
}

# One case: TARGET KIND N. Appends "target kind n outcome detail" to results.
run_case() {
  local target=$1 kind=$2 n=$3
  local dir=$work/cases/$target.$kind.$n
  local -a ref_names=()
  case $target in *-pf) mapfile -t ref_names <"$work/ref/$target.names" ;; esac
  rm -rf "$dir"
  preseed "$target" "$dir"
  { run_target "$target" "$dir" "$kind" "$n"; } 2>/dev/null
  local rc=$? problems="" err f name content
  bad() { problems="$problems${problems:+; }$1"; }
  err=$(head -c 4000 "$dir/stderr")
  if [ $rc = 137 ]; then
    bad "hang (killed after ${run_timeout}s)"
  elif [ $rc -gt 128 ]; then
    bad "crash: signal $((rc - 128))"
  fi
  case $err in *'terminate called'*|*'ended abnormally'*|*'runtime error:'*|*'Sanitizer'*) bad "crash: ${err:0:200}" ;; esac
  shopt -s nullglob dotglob
  local -a tmps=("$dir"/.*.tmp-* "$dir"/pf/.*.tmp-*)
  shopt -u dotglob
  [ ${#tmps[@]} -gt 0 ] && bad "temporary files left: ${tmps[*]##*/}"

  local -a files=()
  case $target in
    *-pf)
      [ "$(cat "$dir/pf/notes.txt" 2>/dev/null)" = 'a file of the user' ] || bad "notes.txt changed or removed"
      for f in "$dir"/pf/*; do
        name=${f##*/}
        [ "$name" = notes.txt ] && continue
        files+=("$f")
        if [ ! -e "$work/ref/$target/$name" ]; then
          bad "$name: a file the clean run does not write"
        elif [ "$(head -c 200 "$f")" = "<old file=\"$name\"/>" ]; then
          [ $rc = 0 ] && bad "$name: exit 0 but the old content is kept"
        elif ! mask "$f" | cmp -s - "$work/ref/$target/$name"; then
          bad "$name: neither old nor whole ($(stat -c %s "$f") bytes)"
        fi
      done
      for name in "${ref_names[@]}"; do
        [ -e "$dir/pf/$name" ] && continue
        if [ $rc = 0 ]; then
          bad "$name: exit 0 but missing"
        elif [ "$name" != "${ref_names[-1]}" ]; then
          bad "$name: an old file removed"
        fi
      done ;;
    *)
      f=$dir/response.xml
      if [ ! -e "$f" ]; then
        bad "the response file is gone"
      else
        files+=("$f")
        if [ "$(head -c 200 "$f")" = '<old-response/>' ]; then
          [ $rc = 0 ] && bad "exit 0 but the old response is kept"
        elif ! mask "$f" | cmp -s - "$work/ref/$target.xml"; then
          bad "the response is neither old nor whole ($(stat -c %s "$f") bytes)"
        fi
        # (A failure after the whole response is under its name, such as
        # the folder's flush, leaves the new one: whole, so it may.)
      fi ;;
  esac
  if [ ${#files[@]} -gt 0 ] && ! xmllint --noout --huge "${files[@]}" >/dev/null 2>"$dir/lint"; then
    bad "not well-formed: $(head -c 200 "$dir/lint")"
  fi

  # Exit 0 says nothing (the clean run says nothing either); exit 1 says one
  # line of the program's. A keyword dictionary that cannot be read is the
  # one case of two: the reader's own report, then the program's line.
  local -a lines=()
  [ -n "$err" ] && mapfile -t lines <<<"${err%$'\n'}"
  if [ $rc = 0 ]; then
    [ ${#lines[@]} = 0 ] || bad "exit 0 with messages: ${err:0:200}"
  elif [ $rc = 1 ]; then
    one_message "$target" "${lines[@]}" || bad "exit 1 without one line of the program's: ${err:0:300}"
  elif [ -z "$problems" ]; then
    bad "exit $rc: ${err:0:200}"
  fi

  local outcome=success
  [ $rc = 1 ] && outcome=failed
  if [ -n "$problems" ]; then
    outcome=bad
  else
    rm -rf "$dir"
  fi
  problems=${problems//$'\n'/ | }
  printf '%s\t%s\t%s\t%s\t%s\n' "$target" "$kind" "$n" "$outcome" "${problems:0:1000}" >>"$work/results"
}

if [ "${1:-}" = --case ]; then
  shift
  while [ $# -ge 3 ]; do
    run_case "$1" "$2" "$3"
    shift 3
  done
  exit 0
fi

# --- The sweep. ---
targets=${ZPWKW_IOERR_TARGETS:-sample-out sample-pf large-out large-pf}
kinds=${ZPWKW_IOERR_KINDS:-open read write sync rename close}
points=${ZPWKW_IOERR_POINTS:-60}
jobs=${ZPWKW_IOERR_JOBS:-$(nproc 2>/dev/null || echo 2)}
families=${ZPWKW_IOERR_FAMILIES:-40}
nofile_low=${ZPWKW_IOERR_NOFILE_LOW:-8}
nofile_high=${ZPWKW_IOERR_NOFILE_HIGH:-40}
nofile_jobs=${ZPWKW_IOERR_NOFILE_JOBS:-1 4 15}
if [ -n "${ZPWKW_IOERR_WORK:-}" ]; then
  work=$ZPWKW_IOERR_WORK
  rm -rf "$work/cases" "$work/ref" "$work/results"
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
work=$(cd "$work" && pwd)
export work
mkdir -p "$work/ref" "$work/cases"
: >"$work/results"
started=$(date +%s)

for f in "$shim" "$program" "$bin/zpwkw-gendb"; do
  [ -e "$f" ] || { echo "ioerr: $f is missing (build first)"; exit 1; }
done


case " $targets " in
  *" large-"*)
    mkdir -p "$work/large"
    "$bin/zpwkw-gendb" --quiet --families "$families" --seed 7 --year 2023 --out "$work/large/db" ||
      { echo "ioerr: zpwkw-gendb failed"; exit 1; }
    # The sample request with the families of the large database and no CLIENTS list.
    awk -v n="$families" '
      /<CLIENTS/ { skip = 1 } skip { if (/<\/CLIENTS>/) skip = 0; next }
      /<FAMILY id=/ { if (!done) { for (i = 1; i <= n; i++) printf "    <FAMILY id=\"%d\"/>\n", i; done = 1 } next }
      { print }' "$sample_request" >"$work/large/request.xml" ;;
esac

# Clean runs under the injector: the reference of each target and its calls.
declare -A calls
for target in $targets; do
  dir=$work/ref/$target.run
  rm -rf "$dir"
  mkdir -p "$dir"
  case $target in *-pf) mkdir -p "$dir/pf" ;; esac
  if ! run_target "$target" "$dir" none 0 || [ ! -s "$dir/count" ] || [ -s "$dir/stderr" ]; then
    echo "ioerr: the clean run of $target failed: $(head -c 500 "$dir/stderr")"
    exit 1
  fi
  case $target in
    *-pf)
      mkdir -p "$work/ref/$target"
      ls "$dir/pf" >"$work/ref/$target.names"
      [ -s "$work/ref/$target.names" ] || { echo "ioerr: the clean run of $target wrote no file"; exit 1; }
      for f in "$dir"/pf/*; do mask "$f" >"$work/ref/$target/${f##*/}"; done ;;
    *) mask "$dir/response.xml" >"$work/ref/$target.xml" ;;
  esac
  read -r line <"$dir/count"
  for kind in $kinds; do
    c=$(tr ' ' '\n' <<<"$line" | sed -n "s/^$kind=//p")
    calls[$target.$kind]=${c:-0}
  done
done

# The cases.
: >"$work/cases.txt"
for target in $targets; do
  summary=""
  for kind in $kinds; do
    if [ "$kind" = nofile ]; then
      for limit in $(seq "$nofile_low" "$nofile_high"); do
        for j in $nofile_jobs; do echo "$target nofile $limit.$j"; done
      done >>"$work/cases.txt"
      summary="$summary nofile=$nofile_low..$nofile_high at --jobs $nofile_jobs"
      continue
    fi
    c=${calls[$target.$kind]}
    summary="$summary $kind=$c"
    awk -v c="$c" -v p="$points" 'BEGIN {
      if (c <= p) { for (i = 1; i <= c + 1; i++) print i }
      else { for (i = 0; i < p; i++) print 1 + int((c - 1) * i / (p - 1)); print c + 1 } }' |
      sort -n -u | sed "s/^/$target $kind /" >>"$work/cases.txt"
  done
  echo "  $target: calls of a clean run:$summary"
done
total=$(wc -l <"$work/cases.txt")
echo "ioerr: $total runs on $jobs jobs"
paste -d ' ' - - - - <"$work/cases.txt" | xargs -P "$jobs" -L 1 bash "$0" --case

# A temporary file in a shared folder (the program changes into the
# reference folder) is left by some run or other.
strays=$(find "$refs" "$sample_db" "$work/large" -name '.*.tmp-*' 2>/dev/null | head -n 5)

results=$work/results
done_runs=$(wc -l <"$results")
elapsed=$(( $(date +%s) - started ))
echo
echo "ioerr: $done_runs runs in ${elapsed}s"
printf '  %-11s %-7s %6s %9s %7s %5s\n' target kind runs successes failed bad
for target in $targets; do
  for kind in $kinds; do
    awk -F'\t' -v t="$target" -v k="$kind" '$1 == t && $2 == k {
        r++; if ($4 == "success") s++; else if ($4 == "failed") f++; else b++ }
      END { printf "  %-11s %-7s %6d %9d %7d %5d\n", t, k, r, s, f, b }' "$results"
  done
done
bads=$(awk -F'\t' '$4 == "bad"' "$results" | wc -l)
# The injector bites: every kind failed some run.
for kind in $kinds; do
  [ "$kind" = nofile ] && continue
  if ! awk -F'\t' -v k="$kind" '$2 == k && $4 != "success" { found = 1 } END { exit !found }' "$results"; then
    echo "ioerr: no failed $kind call failed a run: the injector does not reach the export"
    bads=$((bads + 1))
  fi
done
if [ "$bads" -gt 0 ]; then
  echo
  echo "Bad runs (at most 20):"
  awk -F'\t' '$4 == "bad" { printf "  %s %s N=%s: %s\n", $1, $2, $3, substr($5, 1, 400) }' "$results" |
    sort -k1,2 -k3.3n | head -n 20
  [ -n "${ZPWKW_IOERR_WORK:-}" ] && echo "ioerr: the folders of the bad runs are in $work/cases"
fi
[ "$done_runs" = "$total" ] || echo "ioerr: $((total - done_runs)) runs gave no result"
[ -n "$strays" ] && echo "ioerr: temporary files left in a shared folder: $strays"
[ "$bads" = 0 ] && [ "$done_runs" = "$total" ] && [ -z "$strays" ]
