#!/usr/bin/env bash
# YEAR as the export reads it, and the request check saying the same: for
# each YEAR text, with and without --year, the export's status and the
# families it opens, the response's YEAR text, and the check's YEAR warning
# (which --strict makes fatal). The sample database holds families of 2023.
set -u
bin=$ZPWKW_BIN_DIR/zpwkw-export
db=$ZPWKW_SOURCE_DIR/data/sample/db
refs=$ZPWKW_SAMPLE_REFS
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# YEAR (printf format; "none": no element)|--year|export status|families
# exported|fragment of the check's YEAR warning ("-": none)
cases='
0||1|0|YEAR "0" gives no year and --year is not given: the export fails
0|2023|0|1|-
 2023 ||0|1|-
 2023 |2023|0|1|-
2023\n||0|1|-
2023\n|2023|0|1|-
abc||1|0|YEAR "abc" is not a number and --year is not given: the export fails
abc|2023|0|1|YEAR "abc" is not a number: the families are opened for the default year, 2023 (--year)
2023x||0|1|YEAR "2023x" is not a clean number: read as 2023
2023x|2023|0|1|YEAR "2023x" is not a clean number: read as 2023
none||1|0|the request has no YEAR and --year is not given: the export fails
none|2023|0|1|-
-5|2023|0|0|YEAR "-5" is not a tax year (1 to 9999): the families are opened for year -5
'
n=0
while IFS='|' read -r text year want families warning; do
  [ -n "$text$year$want" ] || continue
  n=$((n + 1))
  name="YEAR '$text' ${year:+--year $year}"
  if [ "$text" = none ]; then element=""; else printf -v element -- "<YEAR>$text</YEAR>"; fi
  printf '<R>%s<CLIENTTEMPLATE><STATUSES/></CLIENTTEMPLATE><FAMILIES><FAMILY id="1001"/></FAMILIES></R>\n' \
    "$element" >"$tmp/req$n.xml"
  opt=()
  [ -n "$year" ] && opt=(--year "$year")

  "$bin" --db "$db" --refs "$refs" "${opt[@]}" --out "$tmp/r$n.xml" "$tmp/req$n.xml" 2>"$tmp/err"
  got=$?
  [ "$got" = "$want" ] || fail "$name: export exit $got, expected $want: $(cat "$tmp/err")"
  if [ "$want" = 0 ]; then
    xmllint --noout "$tmp/r$n.xml" || fail "$name: response not well-formed"
    found=$(grep -c '<FAMILY ' "$tmp/r$n.xml")
    [ "$found" = "$families" ] || fail "$name: $found families exported, expected $families"
    # The response shows YEAR's text as the request has it.
    python3 - "$tmp/r$n.xml" "$text" <<'PY' || fail "$name: the response's YEAR is not the request's text"
import sys, xml.etree.ElementTree as ET
text = sys.argv[2]
want = "" if text == "none" else text.replace("\\n", "\n")
got = ET.parse(sys.argv[1]).getroot().findtext("YEAR") or ""
sys.exit(0 if got == want else 1)
PY
  else
    [ -e "$tmp/r$n.xml" ] && fail "$name: a response was written by a failed export"
    [ "$(wc -l <"$tmp/err")" = 1 ] || fail "$name: the failure is not one line: $(cat "$tmp/err")"
  fi

  # The check, with the same --year, says the same.
  "$bin" --check --db "$db" --refs "$refs" "${opt[@]}" "$tmp/req$n.xml" 2>"$tmp/err"
  got=$?
  if [ "$warning" = - ]; then
    [ "$got" = 0 ] || fail "$name: check exit $got: $(cat "$tmp/err")"
  else
    [ "$got" = 1 ] || fail "$name: check exit $got, expected 1"
    grep -qF -- ": warning: $warning" "$tmp/err" || fail "$name: check: want '$warning' in: $(cat "$tmp/err")"
    case $warning in *"the export fails") [ "$want" = 1 ] || fail "$name: the check says the export fails";; esac
  fi
  # --strict fails on the check's warning, and only then (beyond the failures).
  if [ "$want" = 0 ]; then
    strict=0
    [ "$warning" = - ] || strict=1
    "$bin" --strict --db "$db" --refs "$refs" "${opt[@]}" --out "$tmp/s$n.xml" "$tmp/req$n.xml" 2>"$tmp/err"
    got=$?
    [ "$got" = "$strict" ] || fail "$name: --strict exit $got, expected $strict: $(cat "$tmp/err")"
  fi
done <<<"$cases"

echo "$n cases, $failures failure(s)"
[ "$failures" = 0 ]
