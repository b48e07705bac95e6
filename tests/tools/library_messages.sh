#!/usr/bin/env bash
# Where the library's own output goes in a program linked against it: without
# a message handler, standard output gets the asterisk banner of a missing
# dictionary and the tax forms table's name once per export (the export opens
# it once for all its form lists), byte for byte; with
# a handler, standard output stays empty and the handler gets one line each.
set -u
app=$ZPWKW_BIN_DIR/test_messages_app
db=$ZPWKW_SOURCE_DIR/data/sample/db
request=$ZPWKW_SOURCE_DIR/data/sample/request.xml
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/empty"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The sample request has one form list per client (11), all of one export.
stars='*****************************************'
{
  printf '\n%s\n%s\n*Got err 1807, ErrObject = 1, ErrType =2, ZP1W1_23.ZPE\n%s\n%s\n' \
    "$stars" "$stars" "$stars" "$stars"
  printf 'ZP1WFO23'
} >"$tmp/want-default"
{
  echo '4|ZP1W1_23.ZPE: cannot be opened: No such file or directory (err 1807, ErrObject 1, ErrType 2)'
  echo '3|ZP1WFO23'
} >"$tmp/want-handler"

for mode in default handler; do
  "$app" $mode "$db" "$ZPWKW_SAMPLE_REFS" "$tmp/empty" "$request" "$tmp/$mode.xml" \
    >"$tmp/out-$mode" 2>"$tmp/err-$mode"
  status=$?
  [ $status = 0 ] || fail "$mode: exit $status: $(head -c 300 "$tmp/err-$mode")"
  xmllint --noout "$tmp/$mode.xml" || fail "$mode: the response is not well-formed"
done
cmp -s "$tmp/want-default" "$tmp/out-default" ||
  fail "without a handler, standard output is not the library's usual bytes: $(od -c "$tmp/out-default" | head -5)"
[ ! -s "$tmp/err-default" ] || fail "without a handler, standard error: $(head -c 300 "$tmp/err-default")"
[ ! -s "$tmp/out-handler" ] || fail "with a handler, standard output: $(head -c 300 "$tmp/out-handler")"
cmp -s "$tmp/want-handler" "$tmp/err-handler" ||
  fail "the handler's lines differ: $(diff "$tmp/want-handler" "$tmp/err-handler" | head -5)"
strip() { sed 's|<TIMESTART>[0-9]*</TIMESTART>||' "$1"; }
cmp -s <(strip "$tmp/default.xml") <(strip "$tmp/handler.xml") || fail "the handler changed the response"

echo "$failures failure(s)"
[ "$failures" = 0 ]
