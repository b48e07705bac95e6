#!/usr/bin/env bash
# zpwkw-export when memory runs out: the sample export (one response file,
# and one file per family) run again and again with its N-th operator new
# failing, for every N of the run, and with every allocation from N on
# failing, at a stride. Each run either succeeds with the reference
# response, or prints exactly one line "out of memory while ..." and exits
# 1, leaving the old response and no temporary file (per family: the files
# written before are well-formed; whether each is whole is the library's
# own allocation-failure test). The shim counts each failure it makes, as
# the library and the host count theirs.
set -u
bin=$ZPWKW_BIN_DIR/zpwkw-export
src=$ZPWKW_SOURCE_DIR
refs=$ZPWKW_SAMPLE_REFS
shim=$ZPWKW_EXPORT_SHIM
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
mask() { sed 's/<TIMESTART>[0-9]*<\/TIMESTART>/<TIMESTART>T<\/TIMESTART>/g' "$1"; }
# The shim is preloaded before the sanitizer's runtime in the sanitizer build.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"

db=$src/data/sample/db
request=$src/data/sample/request.xml
shimmed() { LD_PRELOAD=$shim "$@"; }

# The reference runs, and how many allocations they make.
shimmed env ZPWKW_SHIM_COUNT_FILE="$tmp/count" "$bin" -q --db "$db" --refs "$refs" --out "$tmp/ref.xml" \
  "$request" || fail "reference: exit $?"
xmllint --noout "$tmp/ref.xml" || fail "reference: not well-formed"
total=$(sort -n "$tmp/count" | tail -1)
shimmed env ZPWKW_SHIM_COUNT_FILE="$tmp/count-pf" "$bin" -q --db "$db" --refs "$refs" --per-family "$tmp/ref-pf" \
  "$request" || fail "reference per family: exit $?"
pftotal=$(sort -n "$tmp/count-pf" | tail -1)
[ "${total:-0}" -gt 100 ] && [ "${pftotal:-0}" -gt 100 ] || fail "the shim counted ${total:-no} and ${pftotal:-no} allocations"

# one_line NAME: standard error is the one out-of-memory line.
one_line() {
  [ "$(wc -l <"$tmp/err")" = 1 ] && grep -Eq '^zpwkw-export: out of memory while [a-z ]+$' "$tmp/err" ||
    fail "$1: standard error is not one out-of-memory line: $(head -c 300 "$tmp/err")"
}
no_temporary() { ls -a "$1" | grep -q '\.tmp-' && fail "$2: a temporary file was left in $1"; }

# out VAR N: one response file with the allocation(s) N failing.
out() {
  local var=$1 n=$2 name="--out, $1=$2"
  mkdir -p "$tmp/o"
  echo '<old/>' >"$tmp/o/r.xml"
  shimmed env "$var=$n" "$bin" -q --db "$db" --refs "$refs" --out "$tmp/o/r.xml" "$request" 2>"$tmp/err"
  local status=$?
  if [ $status = 0 ]; then
    [ -s "$tmp/err" ] && fail "$name: exit 0 with messages: $(head -c 300 "$tmp/err")"
    xmllint --noout "$tmp/o/r.xml" 2>/dev/null || fail "$name: the response is not well-formed"
    mask "$tmp/o/r.xml" | cmp -s - <(mask "$tmp/ref.xml") || fail "$name: exit 0 with another response"
  elif [ $status = 1 ]; then
    one_line "$name"
    [ "$(cat "$tmp/o/r.xml")" = '<old/>' ] || fail "$name: the old response was replaced"
  else
    fail "$name: exit $status: $(head -c 300 "$tmp/err")"
  fi
  no_temporary "$tmp/o" "$name"
}

# per_family VAR N: one file per family.
per_family() {
  local var=$1 n=$2 name="--per-family, $1=$2"
  rm -rf "$tmp/pf"
  shimmed env "$var=$n" "$bin" -q --db "$db" --refs "$refs" --per-family "$tmp/pf" "$request" 2>"$tmp/err"
  local status=$?
  if [ $status = 0 ]; then
    [ -s "$tmp/err" ] && fail "$name: exit 0 with messages: $(head -c 300 "$tmp/err")"
    [ "$(ls "$tmp/pf")" = "$(ls "$tmp/ref-pf")" ] || fail "$name: exit 0 with files $(ls "$tmp/pf" | tr '\n' ' ')"
  elif [ $status = 1 ]; then
    one_line "$name"
  else
    fail "$name: exit $status: $(head -c 300 "$tmp/err")"
  fi
  for f in "$tmp/pf"/*; do
    [ -e "$f" ] || continue
    # Every file that is there, after a success or a failure, is whole.
    xmllint --noout "$f" 2>/dev/null || fail "$name: $(basename "$f") is not well-formed"
    cmp -s "$f" "$tmp/ref-pf/$(basename "$f")" || fail "$name: $(basename "$f") is not the reference file"
  done
  [ -d "$tmp/pf" ] && no_temporary "$tmp/pf" "$name"
}

for ((n = 1; n <= total + 1 && failures < 5; n++)); do out ZPWKW_SHIM_FAIL_NEW $n; done
for ((n = 1; n <= total + 1 && failures < 5; n += 5)); do out ZPWKW_SHIM_FAIL_FROM $n; done
for ((n = 1; n <= pftotal + 1 && failures < 5; n += 2)); do per_family ZPWKW_SHIM_FAIL_NEW $n; done
for ((n = 1; n <= pftotal + 1 && failures < 5; n += 7)); do per_family ZPWKW_SHIM_FAIL_FROM $n; done

echo "$total and $pftotal allocations; $failures failure(s)"
[ "$failures" = 0 ]
