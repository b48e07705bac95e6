#!/usr/bin/env bash
# Allocation-failure test: runs one export again and again with the N-th
# allocation failing (LD_PRELOAD injector zpwkw_oom_shim.so, see OomShim.cpp)
# and checks every run. Either the export succeeded and wrote what a clean run
# writes (time stamps masked), or it failed for lack of memory: exit 1 (the
# program with the one line "zpwkw-export: out of memory while ...", the
# driver with ENOMEM), the old response unchanged, no temporary file left,
# no leak (sanitizer build), no crash, abort or "terminate called". Every
# response that exists is checked with xmllint.
#
# Targets:
#   program-out     zpwkw-export --out on the sample database and request
#   program-pf      zpwkw-export --per-family on the same
#   driver-out      CExportKwXML::Export(responsePath, requestPath) (zpwkw_oom_driver)
#   driver-pf       CExportKwXML::ExportFilePerFamily over the sample database
#   large-program   zpwkw-export --out of a zpwkw-gendb database whose response
#   large-driver    is large enough for the parallel writer, and the driver's
#                   Export of it: N taken sparsely from the allocations of the
#                   worker threads and those after them
# The program is counted from the start of main (option parsing, reading the
# request and loading the dictionary are part of what must fail cleanly), the
# driver from just before its export call. Each target runs in the modes
# "once" (only the N-th allocation fails) and "persist" (it and every later
# one fail). N goes over every allocation of a clean run, 1 to its count, and
# one past it; when the count exceeds ZPWKW_OOM_MAX_RUNS (default 2500, 1100
# in the sanitizer build) every k-th N is taken, k the smallest that fits.
#
# By hand, from the top folder: `make build` (or `make asan`), then
#   ZPWKW_OOM_WORK=/tmp/oom bash tests/oom/oom_test.sh
# (ZPWKW_BINARY_DIR=$PWD/build-asan for the sanitizer build); the folders of the bad runs stay in /tmp/oom/cases. One run:
#   LD_PRELOAD=$PWD/build/lib/zpwkw_oom_shim.so ZPWKW_OOM_FAIL_AT=500 build/bin/zpwkw-export \
#     -q --db data/sample/db --refs build/sample/refs --out /tmp/r.xml data/sample/request.xml
# and for the driver ZPWKW_OOM_ARM=manual build/bin/zpwkw_oom_driver out DB
# REFS REQUEST RESPONSE, absolute paths. In the sanitizer build add
# ASAN_OPTIONS=verify_asan_link_order=0:leak_check_at_exit=0, and
# :fast_unwind_on_malloc=0 for whole leak stacks (through expat too).
#
# Settings (environment): ZPWKW_OOM_TARGETS, ZPWKW_OOM_MODES ("once persist"),
# ZPWKW_OOM_MAX_RUNS, ZPWKW_OOM_STRIDE (forces k), ZPWKW_OOM_LARGE_FAMILIES
# (300), ZPWKW_OOM_LARGE_POINTS (48), ZPWKW_OOM_JOBS (nproc), ZPWKW_OOM_SHOW
# (bad runs shown per kind, 5), ZPWKW_OOM_WORK (work folder, kept; default a
# temporary one, removed).
set -u
ulimit -c 0

here=$(cd "$(dirname "$0")" && pwd)
src=${ZPWKW_SOURCE_DIR:-$(cd "$here/../.." && pwd)}
build=${ZPWKW_BINARY_DIR:-$src/build}
bin=${ZPWKW_BIN_DIR:-$build/bin}
refs=${ZPWKW_SAMPLE_REFS:-$build/sample/refs}
shim=${ZPWKW_OOM_SHIM:-$build/lib/zpwkw_oom_shim.so}
driver=${ZPWKW_OOM_DRIVER:-$bin/zpwkw_oom_driver}
program=$bin/zpwkw-export
sanitized=${ZPWKW_OOM_SANITIZED:-}
if [ -z "$sanitized" ]; then  # by hand: the program tells
  ldd "$program" 2>/dev/null | grep -q libasan && sanitized=1 || sanitized=0
fi
case $sanitized in ON|on|TRUE|true|1) sanitized=1 ;; *) sanitized=0 ;; esac
sample_db=$src/data/sample/db
sample_request=$src/data/sample/request.xml
export src build bin refs shim driver sanitized program sample_db sample_request

# The sanitizer build: the injector goes in front of libasan (hence
# verify_asan_link_order=0) and forwards to its allocator, so LeakSanitizer
# still sees every block; the injector runs the leak check itself, at exit
# and at _exit, so that the exit status stays the target's own.
if [ "$sanitized" = 1 ]; then
  export OOM_ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=1:leak_check_at_exit=0:abort_on_error=0:exitcode=86"
  export OOM_UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  run_timeout=${ZPWKW_OOM_TIMEOUT:-180}
  max_runs_default=1100
else
  export OOM_ASAN_OPTIONS="" OOM_UBSAN_OPTIONS=""
  run_timeout=${ZPWKW_OOM_TIMEOUT:-60}
  max_runs_default=2500
fi
export run_timeout

mask() { sed 's/<TIMESTART>[0-9]*<\/TIMESTART>/<TIMESTART>T<\/TIMESTART>/g' "$1"; }

# slurp VAR FILE [MAX]: the file's text (its first MAX bytes) into VAR,
# without a process.
slurp() {
  local -n into=$1
  into=""
  [ -e "$2" ] || return 0
  if [ -n "${3:-}" ]; then
    IFS= read -r -d '' -n "$3" into <"$2"
  else
    IFS= read -r -d '' into <"$2"
  fi
  return 0
}

# same_as_reference FILE REFERENCE: FILE is what the clean run wrote, time
# stamps masked (REFERENCE.raw is the clean run's own file).
same_as_reference() {
  cmp -s "$1" "$2.raw" && return 0
  [ -e "$2.stamped" ] || return 1
  mask "$1" | cmp -s - "$2"
}

# Runs TARGET in folder DIR with the injector set to N and MODE (N 0: none
# fails). Standard output and error go to DIR/stdout and DIR/stderr.
run_target() {
  local target=$1 dir=$2 n=$3 mode=$4 db=$sample_db request=$sample_request arm=main
  local -a cmd
  case $target in
    large-*) db=$work/large/db request=$work/large/request.xml ;;
  esac
  case $target in
    program-out|large-program) cmd=("$program" -q --db "$db" --refs "$refs" --out "$dir/response.xml" "$request") ;;
    program-pf) cmd=("$program" -q --db "$db" --refs "$refs" --per-family "$dir/pf" "$request") ;;
    driver-out|large-driver) cmd=("$driver" out "$db" "$refs" "$request" "$dir/response.xml"); arm=manual ;;
    driver-pf) cmd=("$driver" per-family "$db" "$refs" "$request" "$dir/pf"); arm=manual ;;
    *) echo "unknown target $target" >&2; return 2 ;;
  esac
  # The injector goes into the target only, not into timeout.
  (cd "$dir" && export ZPWKW_OOM_FAIL_AT="$n" ZPWKW_OOM_MODE="$mode" ZPWKW_OOM_ARM="$arm" \
     ZPWKW_OOM_REPORT="$dir/count" ASAN_OPTIONS="$OOM_ASAN_OPTIONS" UBSAN_OPTIONS="$OOM_UBSAN_OPTIONS" &&
   exec timeout -s KILL "$run_timeout" env LD_PRELOAD="$shim" "${cmd[@]}") >"$dir/stdout" 2>"$dir/stderr" </dev/null
}

is_per_family() { case $1 in *-pf) return 0 ;; esac; return 1; }

# Puts the old content in place that a failed run must leave as it is: the
# response file, or every per-family file of the clean run but the last (that
# one may appear only with its reference content) and a file of the user's.
preseed() {
  local target=$1 dir=$2 name
  if is_per_family "$target"; then
    mkdir -p "$dir/pf"
    for name in "${ref_names[@]:0:${#ref_names[@]}-1}"; do
      printf '<old file="%s"/>\n' "$name" >"$dir/pf/$name"
    done
    printf 'a file of the user\n' >"$dir/pf/notes.txt"
  else
    mkdir -p "$dir"
    printf '<old-response/>\n' >"$dir/response.xml"
  fi
}

# One case: TARGET MODE N. Appends one line to $work/results: target, mode,
# N, outcome (success | enomem | bad), kinds, and for each kind
# "kind: detail", the details separated by " ;; ".
run_case() {
  local target=$1 mode=$2 n=$3
  local dir=$work/cases/$target.$mode.$n
  local -a ref_names=()
  is_per_family "$target" && mapfile -t ref_names <"$work/ref/$target.names"
  [ -e "$dir" ] && rm -rf "$dir"
  preseed "$target" "$dir"
  { run_target "$target" "$dir" "$n" "$mode"; } 2>/dev/null  # no "Aborted" from this shell
  local rc=$? kinds="" detail="" outcome err line
  bad() {  # KIND DETAIL
    case ",$kinds," in *",$1,"*) ;; *) kinds=${kinds:+$kinds,}$1 ;; esac
    detail="$detail${detail:+ ;; }$1: ${2//$'\t'/ }"
  }
  first() {  # the first line of the standard error that holds $1
    local l
    while IFS= read -r l; do
      case $l in *"$1"*) printf '%s' "$l"; return ;; esac
    done <<<"$err"
  }
  slurp err "$dir/stderr" 20000
  # An abort after "terminate called" is that, not a crash of its own.
  if [[ $err == *'terminate called'* ]]; then
    bad terminate "$(first 'terminate called')"
  elif [ $rc = 137 ]; then
    bad hang "killed after ${run_timeout}s"
  elif [ $rc -gt 128 ]; then
    bad crash "signal $((rc - 128)) $(kill -l $((rc - 128)) 2>/dev/null)"
  elif [[ $err == *'ended abnormally'* ]]; then
    bad crash "$(first 'ended abnormally')"
  fi
  [[ $err == *'ERROR: AddressSanitizer'* ]] && bad sanitizer "$(first 'ERROR: AddressSanitizer')"
  [[ $err == *'runtime error:'* ]] && bad sanitizer "$(first 'runtime error:')"
  local fatal=$kinds  # the exit status says nothing more after one of these
  if [[ $err == *'LeakSanitizer'* ]]; then
    # The summary, and the first frame of our own code in the report.
    line=$(first 'SUMMARY: AddressSanitizer:')
    local frame
    frame=$(while IFS= read -r l; do
      case $l in *' in '*"$src/"*) l=${l#* in }; printf '%s' "${l//$src\//}"; break ;; esac
    done <<<"$err")
    bad leak "${line:-LeakSanitizer report}${frame:+ first in $frame}"
  fi
  local -a tmps
  shopt -s nullglob dotglob
  tmps=("$dir"/.*.tmp-* "$dir"/pf/.*.tmp-*)
  shopt -u dotglob
  [ ${#tmps[@]} -gt 0 ] && bad tmp-left "${tmps[*]##*/}"

  # What the target holds now, against the old content and the reference.
  local files=() f name content
  if is_per_family "$target"; then
    slurp content "$dir/pf/notes.txt"
    [ "$content" = 'a file of the user'$'\n' ] || bad old-replaced "notes.txt changed or removed"
    local missing="" partial="" extra="" stale="" known=" ${ref_names[*]} "
    for f in "$dir"/pf/*; do
      name=${f##*/}
      [ "$name" = notes.txt ] && continue
      files+=("$f")
      case $known in *" $name "*) ;; *) extra="$extra $name"; continue ;; esac
      slurp content "$f" 200
      if [ "$content" = "<old file=\"$name\"/>"$'\n' ]; then
        stale="$stale $name"
      elif ! same_as_reference "$f" "$work/ref/$target/$name"; then
        partial="$partial $name ($(stat -c %s "$f") bytes, the clean run's $(stat -c %s "$work/ref/$target/$name.raw"))"
      fi
    done
    for name in "${ref_names[@]}"; do
      [ -e "$dir/pf/$name" ] || missing="$missing $name"
    done
    [ -n "$extra" ] && bad extra-file "files the clean run does not write:$extra"
    [ -n "$partial" ] && bad partial-file "neither old nor reference content:$partial"
    if [ $rc = 0 ]; then
      [ -n "$stale" ] && bad success-differs "exit 0 but old content kept:$stale"
      [ -n "$missing" ] && bad success-differs "exit 0 but missing:$missing"
    else
      for name in $missing; do
        [ "$name" = "${ref_names[-1]}" ] || bad old-replaced "$name removed"
      done
    fi
  else
    f=$dir/response.xml
    local ref=$work/ref/$target.xml
    if [ -e "$f" ]; then
      files+=("$f")
      slurp content "$f" 200
      if [ $rc = 0 ]; then
        if [ "$content" = '<old-response/>'$'\n' ]; then
          bad success-differs "exit 0 but the old response is still there"
        elif ! same_as_reference "$f" "$ref"; then
          bad success-differs "exit 0 but the response differs from the clean run's ($(stat -c %s "$f") bytes, the clean run's $(stat -c %s "$ref.raw"))"
        fi
      elif [ "$content" != '<old-response/>'$'\n' ]; then
        if same_as_reference "$f" "$ref"; then
          bad old-replaced "failed, yet the response was replaced (by a complete one)"
        else
          bad old-replaced "failed, and the response was replaced by a partial one ($(stat -c %s "$f") bytes, the clean run's $(stat -c %s "$ref.raw"))"
        fi
      fi
    else
      bad old-replaced "the response file is gone"
    fi
  fi
  if [ ${#files[@]} -gt 0 ] && ! xmllint --noout --huge "${files[@]}" >/dev/null 2>"$dir/lint"; then
    slurp line "$dir/lint" 300
    bad malformed "${line%%$'\n'*}"
  fi

  # The exit status and what was said.
  local shown=${err:0:300}
  shown=${shown//$'\n'/|}
  if [ -z "$fatal" ]; then
    case $target in
      program-*|large-program)
        if [ $rc = 1 ]; then
          # One line of the program's; a sanitizer report may come beside it.
          local -a lines
          mapfile -t lines <<<"${err%$'\n'}"
          local ours=0 oom=0
          for line in "${lines[@]}"; do
            case $line in
              'zpwkw-export: out of memory while '*) ours=$((ours + 1)); oom=1 ;;
              'zpwkw-export:'*) ours=$((ours + 1)) ;;
            esac
          done
          if [ $ours != 1 ] || [ $oom != 1 ] || { [ "$sanitized" = 0 ] && [ ${#lines[@]} != 1 ]; }; then
            bad message "exit 1 without the one line 'zpwkw-export: out of memory while ...': $shown"
          fi
        elif [ $rc != 0 ]; then
          bad exit-status "exit $rc: $shown"
        fi ;;
      *)
        case $rc in
          0|1) ;;
          3) bad wrong-error "$(first 'driver:')" ;;
          4) bad exception "$(first 'driver:')" ;;
          *) bad exit-status "exit $rc: $shown" ;;
        esac ;;
    esac
    [ $rc = 0 ] && [ -n "$err" ] && [ -z "$kinds" ] && bad exit-status "exit 0 with messages: $shown"
  fi

  if [ -n "$kinds" ]; then
    outcome=bad
  elif [ $rc = 0 ]; then
    outcome=success
  else
    outcome=enomem
  fi
  # Whether the failed allocation was a worker thread's (when the run got
  # as far as writing its count).
  local worker=-
  slurp content "$dir/count"
  case $content in
    *' threadfailed=0'*) worker=0 ;;
    *' threadfailed='*) worker=1 ;;
  esac
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$target" "$mode" "$n" "$outcome" "${kinds:--}" "${detail:0:1000}" \
    "$worker" >>"$work/results"
  [ "$outcome" = bad ] || rm -rf "$dir"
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
targets=${ZPWKW_OOM_TARGETS:-program-out program-pf driver-out driver-pf large-program large-driver}
modes=${ZPWKW_OOM_MODES:-once persist}
max_runs=${ZPWKW_OOM_MAX_RUNS:-$max_runs_default}
jobs=${ZPWKW_OOM_JOBS:-$(nproc 2>/dev/null || echo 2)}
show=${ZPWKW_OOM_SHOW:-5}
large_families=${ZPWKW_OOM_LARGE_FAMILIES:-300}
large_points=${ZPWKW_OOM_LARGE_POINTS:-48}
if [ -n "${ZPWKW_OOM_WORK:-}" ]; then
  work=$ZPWKW_OOM_WORK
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

for f in "$shim" "$driver" "$program"; do
  [ -e "$f" ] || { echo "oom: $f is missing (build first)"; exit 1; }
done

# The injector itself: each allocation call fails when it is the N-th, with
# null and ENOMEM (std::bad_alloc for operator new), on a worker thread and in
# a forked child too; a leak is still reported in the sanitizer build.
selftest() {
  local mode=$1 n=0 count out bad=0
  count=$(LD_PRELOAD="$shim" ZPWKW_OOM_ARM=manual ASAN_OPTIONS="$OOM_ASAN_OPTIONS" "$driver" selftest | sed -n 's/^count: //p')
  [ -n "$count" ] || { echo "oom: injector self-test: no count"; return 1; }
  : >"$work/selftest.failed"
  for n in $(seq 1 $((count + 1))); do
    out=$(LD_PRELOAD="$shim" ZPWKW_OOM_ARM=manual ZPWKW_OOM_FAIL_AT=$n ZPWKW_OOM_MODE=$mode \
      ASAN_OPTIONS="$OOM_ASAN_OPTIONS" "$driver" selftest 2>&1) || { echo "oom: injector self-test ($mode, N=$n): $out"; bad=1; }
    printf '%s\n' "$out" | sed -n 's/^failed: //p' >>"$work/selftest.failed"
  done
  local op
  for op in malloc calloc realloc 'realloc grow' posix_memalign aligned_alloc memalign 'operator new' \
            'operator new[]' 'operator new nothrow' 'operator new[] nothrow' 'operator new aligned' \
            'malloc on a thread' 'malloc in a forked child'; do
    grep -qxF "$op" "$work/selftest.failed" || { echo "oom: injector self-test ($mode): $op never failed"; bad=1; }
  done
  return $bad
}
selftest once && selftest persist || exit 1
if [ "$sanitized" = 1 ]; then
  for where in main child; do
    LD_PRELOAD="$shim" ASAN_OPTIONS="$OOM_ASAN_OPTIONS" "$driver" leak $where 2>"$work/leak.err"
    grep -q 'LeakSanitizer: detected memory leaks' "$work/leak.err" ||
      { echo "oom: injector self-test: a leak in the $where process is not reported"; exit 1; }
  done
fi
echo "oom: injector self-test passed"

# The large database: a response of some 280,000 elements, which the parallel
# writer's worker threads serialise.
case " $targets " in
  *" large-"*)
    mkdir -p "$work/large"
    if [ ! -d "$work/large/db" ]; then
      "$bin/zpwkw-gendb" --quiet --families "$large_families" --seed 5 --year 2023 --out "$work/large/db" ||
        { echo "oom: zpwkw-gendb failed"; exit 1; }
    fi
    # The sample request with the families of the large database and no CLIENTS list.
    awk -v n="$large_families" '
      /<CLIENTS/ { skip = 1 } skip { if (/<\/CLIENTS>/) skip = 0; next }
      /<FAMILY id=/ { if (!done) { for (i = 1; i <= n; i++) printf "    <FAMILY id=\"%d\"/>\n", i; done = 1 } next }
      { print }' "$sample_request" >"$work/large/request.xml" ;;
esac

# keep_reference FILE REF: REF.raw the file as written, REF and REF.stamped
# (a marker) when it holds a time stamp, REF then with the stamp masked.
keep_reference() {
  cp "$1" "$2.raw"
  if grep -q '<TIMESTART>' "$1"; then
    mask "$1" >"$2"
    : >"$2.stamped"
  fi
}

# Clean runs: the reference of each target, and its allocation count.
declare -A count first last
for target in $targets; do
  dir=$work/ref/$target.run
  rm -rf "$dir"
  mkdir -p "$dir"
  is_per_family "$target" && mkdir -p "$dir/pf"
  if ! run_target "$target" "$dir" 0 once || [ ! -s "$dir/count" ]; then
    echo "oom: the clean run of $target failed: $(head -c 500 "$dir/stderr")"
    exit 1
  fi
  if is_per_family "$target"; then
    mkdir -p "$work/ref/$target"
    ls "$dir/pf" >"$work/ref/$target.names"
    [ -s "$work/ref/$target.names" ] || { echo "oom: the clean run of $target wrote no file"; exit 1; }
    for f in "$dir"/pf/*; do keep_reference "$f" "$work/ref/$target/${f##*/}"; done
    xmllint --noout "$dir"/pf/* || { echo "oom: the clean run of $target is not well-formed"; exit 1; }
  else
    keep_reference "$dir/response.xml" "$work/ref/$target.xml"
    xmllint --noout --huge "$dir/response.xml" || { echo "oom: the clean run of $target is not well-formed"; exit 1; }
  fi
  read -r c f l < <(sed -n 's/^count=\([0-9]*\) failed=[0-9]* threadfirst=\([0-9]*\) threadlast=\([0-9]*\) .*/\1 \2 \3/p' "$dir/count")
  count[$target]=$c first[$target]=$f last[$target]=$l
  case $target in
    large-program)
      [ "$f" -gt 0 ] || { echo "oom: $target: no allocation on a worker thread; the parallel writer did not run"; exit 1; } ;;
    large-driver)
      # The driver's export streams: when no worker thread ran, N is spread
      # over the whole run.
      [ "$f" -gt 0 ] || { f=1 l=$c; count[$target]=$c first[$target]=$f last[$target]=$l; } ;;
  esac
done

# The list of cases: target mode N.
: >"$work/cases.txt"
declare -A planned
for target in $targets; do
  c=${count[$target]}
  case $target in
    large-*)
      # Sparse: spread over the worker threads' allocations, and some after.
      f=${first[$target]} l=${last[$target]}
      ns=$(awk -v f="$f" -v l="$l" -v c="$c" -v p="$large_points" 'BEGIN {
        w = int(p * 3 / 4); a = p - w
        for (i = 0; i < w; i++) print f + int((l - f) * i / (w > 1 ? w - 1 : 1))
        for (i = 1; i <= a; i++) print l + int((c - l) * i / a)
        print c + 1 }' | sort -n -u)
      how="$(echo "$ns" | wc -l) N from $f to $((c + 1)) (worker threads $f to $l)" ;;
    *)
      stride=${ZPWKW_OOM_STRIDE:-$(( (c + max_runs - 1) / max_runs ))}
      [ "$stride" -ge 1 ] || stride=1
      ns=$(seq 1 "$stride" "$c"; echo $((c + 1)))
      how="N 1 to $((c + 1)), stride $stride" ;;
  esac
  for mode in $modes; do
    for n in $ns; do echo "$target $mode $n"; done >>"$work/cases.txt"
  done
  planned[$target]="$c allocations in a clean run; $how"
done
total=$(wc -l <"$work/cases.txt")
echo "oom: $total runs on $jobs jobs$([ "$sanitized" = 1 ] && echo ' (sanitizer build)')"
for target in $targets; do echo "  $target: ${planned[$target]}"; done

# Large runs first, one to a job, so that they do not finish last on one
# core; the small ones four to a job.
{ grep '^large-' "$work/cases.txt"; grep -v '^large-' "$work/cases.txt" | paste -d ' ' - - - -; } |
  xargs -P "$jobs" -L 1 bash "$0" --case

# A temporary file in a shared folder (the program changes into the
# reference folder) is left by some run or other.
strays=$(find "$refs" "$sample_db" "$work/large" -name '.*.tmp-*' 2>/dev/null | head -n 5)

# --- The summary. ---
elapsed=$(( $(date +%s) - started ))
results=$work/results
done_runs=$(wc -l <"$results")
successes=$(awk -F'\t' '$4 == "success"' "$results" | wc -l)
enomems=$(awk -F'\t' '$4 == "enomem"' "$results" | wc -l)
bads=$(awk -F'\t' '$4 == "bad"' "$results" | wc -l)
echo
echo "oom: $done_runs runs in ${elapsed}s: $successes successes, $enomems clean ENOMEM failures, $bads bad"
printf '  %-14s %-8s %7s %9s %7s %7s\n' target mode runs successes ENOMEM bad
for target in $targets; do
  for mode in $modes; do
    awk -F'\t' -v t="$target" -v m="$mode" '$1 == t && $2 == m {
        r++; if ($4 == "success") s++; else if ($4 == "enomem") e++; else b++ }
      END { printf "  %-14s %-8s %7d %9d %7d %7d\n", t, m, r, s, e, b }' "$results"
  done
done
[ "$done_runs" = "$total" ] || echo "oom: $((total - done_runs)) runs gave no result"
for target in $targets; do
  case $target in
    large-*)
      awk -F'\t' -v t="$target" '$1 == t { r++; if ($7 == "1") w++; else if ($7 == "-") u++ }
        END { printf "  %s: the failed allocation was a worker thread'"'"'s in %d of %d runs (%d unknown: no count written)\n", t, w, r, u }' "$results" ;;
  esac
done
if [ "$bads" -gt 0 ]; then
  echo
  echo "Bad runs by kind (a run may show several kinds), with the runs of each target; examples"
  echo "of each kind: the lowest N of each target first, at most $show:"
  awk -F'\t' '$4 == "bad" { n = split($5, k, ","); for (i = 1; i <= n; i++) print k[i] }' "$results" |
    sort | uniq -c | sort -rn | while read -r runs kind; do
      awk -F'\t' -v k="$kind" '$4 == "bad" && ("," $5 ",") ~ ("," k ",")' "$results" | sort -t$'\t' -k3,3n >"$work/kind"
      echo "  $kind: $runs runs ($(awk -F'\t' '{ c[$1 " " $2]++ } END { for (t in c) printf "%s%s %d", (s++ ? ", " : ""), t, c[t] }' "$work/kind"))"
      awk -F'\t' -v show="$show" -v k="$kind" '
        { d = ""; n = split($6, part, / ;; /)
          for (i = 1; i <= n; i++) if (index(part[i], k ": ") == 1) d = d (d == "" ? "" : "; ") substr(part[i], length(k) + 3)
          line[NR] = sprintf("    %s %s N=%s: %s", $1, $2, $3, substr(d, 1, 300)); t[NR] = $1 }
        END {
          for (i = 1; i <= NR && shown < show; i++) if (!(t[i] in seen)) { seen[t[i]] = 1; used[i] = 1; print line[i]; shown++ }
          for (i = 1; i <= NR && shown < show; i++) if (!used[i]) { print line[i]; shown++ }
        }' "$work/kind"
    done
  [ -n "${ZPWKW_OOM_WORK:-}" ] && echo "oom: the folders of the bad runs are in $work/cases"
fi
if [ -n "$strays" ]; then
  echo "oom: temporary files left in a shared folder: $strays"
fi
[ "$bads" = 0 ] && [ "$done_runs" = "$total" ] && [ -z "$strays" ]
