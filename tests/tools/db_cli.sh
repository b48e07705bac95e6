#!/usr/bin/env bash
# zpwkw-db command line: a table of argument lists with the exit status and
# fragments expected on standard output and standard error, over the sample
# database and a fixture with a damaged and a misnamed family file.
set -u
bin=${ZPWKW_BIN_DIR:?}/zpwkw-db
sample=$ZPWKW_SOURCE_DIR/data/sample/db
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$ZPWKW_SOURCE_DIR/tests/tools/db_cli/db" "$work/damaged"
cp -r "$sample" "$work/sample"
damaged=$work/damaged
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# STATUS | ARGUMENTS | FRAGMENT OF STDOUT ("" none expected, "-" anything) | FRAGMENT OF STDERR (same)
# Fragments are fixed strings; arguments are split on blanks.
cases=$(cat <<TABLE
0|--help|Usage: zpwkw-db|""
0|-h|  index DIR|""
0|--version|zpwkw-db 1|""
0|-V|zpwkw-db |""
2|--bogus list $sample|""|Usage: zpwkw-db
2|-x|""|Usage: zpwkw-db
2||""|Usage: zpwkw-db
2|list|""|Usage: zpwkw-db
2|list $sample extra|""|Usage: zpwkw-db
2|frobnicate $sample|""|unknown command 'frobnicate'
2|--year 23 list $sample|""|--year: '23' is not a year
2|--year 2023 index $work/sample|""|--year does not apply
2|--marked check $sample|""|--marked goes with list only
2|--force list $sample|""|--force goes with index only
1|list $work/none|""|$work/none: cannot read the database folder: No such file or directory
1|check $work/none|""|$work/none: cannot read the database folder
0|list $sample|1001       2023 no     1001       HH      production,snapfed,snapque,A,G,H Tremblay, Hélène|""
0|list $sample|1002       2023 yes    2005       DEP_SPS production           Côté, Zoé|""
0|list $sample|1004       2023 no     4001       SPS     -                    O’Brien, Siobhán|""
0|--marked list $sample|1002       2023 yes    2001       HH|""
0|-m list $sample|FAMILY     YEAR MARKED CLIENT     TYPE    RETURNS              NAME|""
0|--year 2022 list $sample|FAMILY|""
0|check $sample|""|4 family files, 0 problems
0|--quiet check $sample|""|""
0|-q index $work/sample|""|""
1|list $damaged|1          2023 yes    11         HH      production,snapfed,B Tremblay, Hélène|F2_2023.xml:5: <client> type '5' is not a number from 1 to 4
1|list $damaged|3          2022 no     31         HH      -                    Léa|-
1|-y 2023 list $damaged|1          2023 yes    12         SPS     -                    Roy|F2_2023.xml:5:
1|check $damaged|$damaged/F2_2023.xml:5: <client> type '5' is not a number from 1 to 4|3 family files, 2 problems
1|check $damaged|$damaged/F4-2023.xml:0: not a family file name|-
0|--year 2022 check $damaged|""|1 family file, 0 problems
1|index $damaged|""|2 problems; the index is not written (--force writes it anyway)
0|--force index $damaged|""|index written despite 2 problems (--force)
TABLE
)

while IFS='|' read -r status args out err; do
  # shellcheck disable=SC2086
  "$bin" $args >"$work/stdout" 2>"$work/stderr"
  got=$?
  [ "$got" = "$status" ] || fail "'$args': exit $got, wanted $status ($(head -3 "$work/stderr"))"
  if [ "$out" = '""' ]; then
    [ -s "$work/stdout" ] && fail "'$args': standard output not empty: $(head -3 "$work/stdout")"
  elif [ "$out" != - ]; then
    grep -qF -- "$out" "$work/stdout" || fail "'$args': no '$out' on standard output: $(head -5 "$work/stdout")"
  fi
  if [ "$err" = '""' ]; then
    [ -s "$work/stderr" ] && fail "'$args': standard error not empty: $(head -3 "$work/stderr")"
  elif [ "$err" != - ]; then
    grep -qF -- "$err" "$work/stderr" || fail "'$args': no '$err' on standard error: $(head -3 "$work/stderr")"
  fi
done <<<"$cases"

# index writes what the database reads back: every family file of the folder
# with its marked flag and clients; a refused index leaves none behind.
rm -f "$work/sample/zpdb.idx"
"$bin" index "$work/sample" || fail "index of the sample: exit $?"
grep -qx '2023 1002 1 2001 2002 2003 2004 2005' "$work/sample/zpdb.idx" ||
  fail "index of the sample: $(cat "$work/sample/zpdb.idx")"
[ "$(grep -c '^2023 ' "$work/sample/zpdb.idx")" = 4 ] || fail "index of the sample: not 4 families"
cp -r "$ZPWKW_SOURCE_DIR/tests/tools/db_cli/db" "$work/refused"
"$bin" -q index "$work/refused" 2>/dev/null
[ -e "$work/refused/zpdb.idx" ] && fail "a refused index was written"
ls -a "$work/refused" | grep -q 'zpdb.idx.tmp' && fail "a refused index left a temporary file"

echo "$failures failure(s)"
[ "$failures" = 0 ]
