#!/usr/bin/env bash
# One usage style for every tool: a command line a tool refuses gives exit
# status 2 and, on standard error, "TOOL: what is wrong" naming the option,
# then the usage line that --help also starts with; standard output stays
# empty.
set -u
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# arguments|what the first line says (after "TOOL: ")
cases="
--bogus|unknown option '--bogus'
-Z|unknown option '-Z'
--help=yes|option '--help' takes no argument
"
# the option each tool takes an argument with
declare -A needs=([zpwkw-export]=--db [zpwkw-db]=--year [zpwkw-dict]=--output [zpwkw-forms]=--output [zpwkw-gendb]=--out)
for tool in zpwkw-export zpwkw-db zpwkw-dict zpwkw-forms zpwkw-gendb; do
  bin=$ZPWKW_BIN_DIR/$tool
  usage=$("$bin" --help | head -1)
  case $usage in "Usage: $tool "*) ;; *) fail "$tool --help starts with '$usage'" ;; esac
  all="$cases
${needs[$tool]}|option '${needs[$tool]}' needs an argument"
  while IFS='|' read -r args says; do
    [ -n "$args" ] || continue
    "$bin" $args >"$ZPWKW_BINARY_DIR/usage.out" 2>"$ZPWKW_BINARY_DIR/usage.err"
    got=$?
    [ "$got" = 2 ] || fail "$tool $args: exit $got"
    [ -s "$ZPWKW_BINARY_DIR/usage.out" ] && fail "$tool $args: standard output not empty"
    want="$tool: $says"$'\n'"$usage"
    [ "$(cat "$ZPWKW_BINARY_DIR/usage.err")" = "$want" ] ||
      fail "$tool $args: standard error is '$(cat "$ZPWKW_BINARY_DIR/usage.err")', expected '$want'"
  done <<<"$all"
done
rm -f "$ZPWKW_BINARY_DIR/usage.out" "$ZPWKW_BINARY_DIR/usage.err"
echo "$failures failure(s)"
[ "$failures" = 0 ]
