#!/usr/bin/env bash
# zpwkw-dict command line: help, version, usage errors, and messages that name
# the file (and the line) at fault.
set -uo pipefail
bin=${ZPWKW_BIN_DIR:?}/zpwkw-dict
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
expect() {  # expect STATUS CMD...: runs CMD, checks its exit status
  local want=$1; shift
  "$@" > "$work/out" 2> "$work/err"; local got=$?
  [ "$got" = "$want" ] || fail "$* exited $got, wanted $want: $(cat "$work/err")"
}

expect 0 "$bin" --help
grep -q '^Usage: zpwkw-dict' "$work/out" || fail "--help prints no usage"
[ -s "$work/err" ] && fail "--help wrote to stderr"
expect 0 "$bin" -h
expect 0 "$bin" --version
grep -q '^zpwkw-dict [0-9]' "$work/out" || fail "--version"
expect 2 "$bin" --no-such-option x
expect 2 "$bin"
expect 2 "$bin" a b

expect 1 "$bin" -o "$work/x" "$work/missing.txt"
grep -q "missing.txt: No such file" "$work/err" || fail "missing source not named: $(cat "$work/err")"

printf 'version 9\nyear 23\nkeyword 5 GOOD\nkeyword 6 bad=name\n' > "$work/bad.txt"
expect 1 "$bin" -o "$work/x" "$work/bad.txt"
grep -q "bad.txt: line 4: " "$work/err" || fail "bad line not named: $(cat "$work/err")"
[ -e "$work/x" ] && fail "a failed build left a file"

printf 'keyword 5 SAME\nkeyword 6 same\n' > "$work/dup.txt"
expect 1 "$bin" -o "$work/x" "$work/dup.txt"
grep -q "line 2: keyword name same appears twice" "$work/err" || fail "duplicate name: $(cat "$work/err")"
printf 'keyword 5 A\nkeyword 5 B\n' > "$work/dupid.txt"
expect 1 "$bin" -o "$work/x" "$work/dupid.txt"
grep -q "keyword id 5 appears twice" "$work/err" || fail "duplicate id: $(cat "$work/err")"
printf 'keyword 5 A cat=3\n' > "$work/cat.txt"
expect 1 "$bin" -o "$work/x" "$work/cat.txt"
grep -q "category 3 is not defined" "$work/err" || fail "undefined category: $(cat "$work/err")"

# Without -o the file gets the name the library opens: ZP1W1_<yy>.ZPE.
printf 'version 9\nyear 2005\ncategory 0 yeartest=1\nkeyword 5 A\n' > "$work/y.txt"
(cd "$work" && "$bin" y.txt) || fail "default output name"
[ -e "$work/ZP1W1_05.ZPE" ] || fail "default output is not ZP1W1_05.ZPE"

head -c 100 /dev/urandom > "$work/junk.bin"
expect 1 "$bin" -p "$work/junk.bin"
grep -q "junk.bin: not a keyword dictionary" "$work/err" || fail "junk not named: $(cat "$work/err")"
echo ok
