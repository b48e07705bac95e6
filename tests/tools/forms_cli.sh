#!/usr/bin/env bash
# zpwkw-forms command line: help, version, usage errors, messages naming the file.
set -uo pipefail
bin=${ZPWKW_BIN_DIR:?}/zpwkw-forms
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
expect() {
  local want=$1; shift
  "$@" > "$work/out" 2> "$work/err"; local got=$?
  [ "$got" = "$want" ] || fail "$* exited $got, wanted $want: $(cat "$work/err")"
}
expect 0 "$bin" --help
grep -q '^Usage: zpwkw-forms' "$work/out" || fail "--help"
expect 0 "$bin" --version
grep -q '^zpwkw-forms [0-9]' "$work/out" || fail "--version"
expect 2 "$bin" --bogus
expect 2 "$bin" src.txt   # building needs -o
expect 1 "$bin" -o "$work/x" "$work/none.txt"
grep -q "none.txt: No such file" "$work/err" || fail "missing source"
printf 'form ABC en="%s"\n' "$(printf 'x%.0s' $(seq 37))" > "$work/long.txt"
expect 1 "$bin" -o "$work/x" "$work/long.txt"
grep -q "long.txt: line 1: en: more than 36 characters" "$work/err" || fail "long text: $(cat "$work/err")"
printf 'form ABC en="\xff"\n' > "$work/latin1.txt"
expect 1 "$bin" -o "$work/x" "$work/latin1.txt"
grep -q "not UTF-8" "$work/err" || fail "bad UTF-8: $(cat "$work/err")"
printf 'form ABC en="\xe2\x82\xac \xe2\x84\xa2 \xe2\x88\x9a"\n' > "$work/sqrt.txt"  # square root: not in Windows-1252
expect 1 "$bin" -o "$work/x" "$work/sqrt.txt"
printf 'form ABC en="x"\nform ABC en="y"\n' > "$work/dup.txt"
expect 1 "$bin" -o "$work/x" "$work/dup.txt"
grep -q "line 2: form ABC appears twice" "$work/err" || fail "duplicate"
head -c 50 /dev/zero > "$work/short.bin"
expect 1 "$bin" -p "$work/short.bin"
grep -q "short.bin: not a tax forms table" "$work/err" || fail "short table"
echo ok
