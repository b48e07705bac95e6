#!/usr/bin/env bash
# zpwkw-export's end-of-export report: the summary on standard error and the
# --report JSON, checked against docs/schema/report.schema.json and for its
# counts, on the sample export and on one run for each cause of something
# left out. Also: --quiet drops the summary, and a report file that cannot
# be written fails the run and leaves the old file.
set -u
bin=$ZPWKW_BIN_DIR/zpwkw-export
src=$ZPWKW_SOURCE_DIR
refs=$ZPWKW_SAMPLE_REFS
db=$src/data/sample/db
schema=$src/docs/schema/report.schema.json
checker=$src/tests/tools/export_report/check_report.py
tmp=$(mktemp -d)
trap 'chmod -R u+w "$tmp" 2>/dev/null; rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# request FILE TEMPLATE LISTS
request() {
  printf '<R><YEAR>2023</YEAR><PRODUCT>ZPT1</PRODUCT><CLIENTTEMPLATE>%s</CLIENTTEMPLATE>%s</R>\n' "$2" "$3" >"$1"
}

# run NAME STATUS SUMMARY_REGEX [KEY=VALUE]... -- EXPORT_ARGS...: runs an
# export with --report, checks the exit status, that the summary holds a line
# matching SUMMARY_REGEX, that the report follows the schema and its values.
run() {
  local name=$1 want=$2 summary=$3
  shift 3
  local checks=()
  while [ "$1" != -- ]; do checks+=("$1"); shift; done
  shift
  rm -f "$tmp/report.json"
  "$bin" --report "$tmp/report.json" "$@" >"$tmp/stdout" 2>"$tmp/stderr"
  local got=$?
  [ "$got" = "$want" ] || fail "$name: exit $got, expected $want: $(head -c 300 "$tmp/stderr")"
  [ -s "$tmp/stdout" ] && fail "$name: standard output not empty"
  grep -Eq -- "$summary" "$tmp/stderr" || fail "$name: no summary line '$summary': $(head -c 600 "$tmp/stderr")"
  # Each line of the summary is the program's own, never a piece of one.
  grep -v -e '^zpwkw-export: ' -e '^/[^:]*:[0-9]*:[0-9]*: warning: ' "$tmp/stderr" >"$tmp/stray" &&
    fail "$name: a line of standard error that is not the program's: $(head -3 "$tmp/stray")"
  [ -e "$tmp/report.json" ] || { fail "$name: no report file"; return; }
  python3 "$checker" "$schema" "$tmp/report.json" "${checks[@]}" >"$tmp/check" || fail "$name: $(cat "$tmp/check")"
  ls -a "$tmp" | grep -q '\.tmp-' && fail "$name: a temporary file was left"
}

# The sample export: what it wrote, counted from the response itself.
"$bin" --db "$db" --refs "$refs" --out "$tmp/sample.xml" --report "$tmp/sample.json" \
  "$src/data/sample/request.xml" 2>"$tmp/stderr" || fail "sample: exit $?"
xmllint --noout "$tmp/sample.xml" || fail "sample: response not well-formed"
bytes=$(wc -c <"$tmp/sample.xml")
elements=$(python3 -c 'import sys, xml.etree.ElementTree as E; print(sum(1 for _ in E.parse(sys.argv[1]).iter()))' "$tmp/sample.xml")
families=$(grep -o '<FAMILY ' "$tmp/sample.xml" | wc -l)
clients=$(grep -o '<CLIENT ' "$tmp/sample.xml" | wc -l)
python3 "$checker" "$schema" "$tmp/sample.json" written=true "bytes=$bytes" "elements=$elements" \
  "families_written=$families" "clients_written=$clients" files_written=0 >"$tmp/check" || fail "sample: $(cat "$tmp/check")"
grep -q "^zpwkw-export: report: $families families, $clients clients, $elements elements, $bytes bytes$" "$tmp/stderr" ||
  fail "sample: summary: $(cat "$tmp/stderr")"
"$bin" -q --db "$db" --refs "$refs" --out "$tmp/sample.xml" "$src/data/sample/request.xml" 2>"$tmp/stderr"
[ -s "$tmp/stderr" ] && fail "quiet: standard error not empty: $(cat "$tmp/stderr")"

# One run for each cause.
request "$tmp/keywords.xml" '<KEYWORDS type=""><KW id="102"/></KEYWORDS><STATUSES/>' '<CLIENTS><CLIENT id="4001"/></CLIENTS>'
run "keyword list without a return" 0 'report: 1 client sections failed .*client 4001: KEYWORDS: STATUSES not written' \
  left_out.section_failed.count=1 left_out.section_failed.first.0.client=4001 \
  left_out.section_failed.first.0.what="KEYWORDS: STATUSES not written" sections_ending_later=1 \
  left_out.list_ended.count=1 "left_out.list_ended.first.0.what~CLIENTS" written=true -- \
  --db "$db" --refs "$refs" --out "$tmp/o.xml" "$tmp/keywords.xml"

request "$tmp/snapfed.xml" '<TAXRETURN source="snapfed"><PAGECODE id="P1"><FIELD id="100"/></PAGECODE></TAXRETURN><TAXRETURN/>' \
  '<CLIENTS><CLIENT id="2001"/></CLIENTS>'
run "snapfed first" 0 'client 2001: TAXRETURN source="snapfed": 1 later TAXRETURN section not written' \
  left_out.section_failed.count=1 "left_out.section_failed.first.0.what~TAXRETURN source=\"snapfed\"" -- \
  --db "$db" --refs "$refs" --out "$tmp/o.xml" "$tmp/snapfed.xml"

request "$tmp/client.xml" '<STATUSES/>' '<CLIENTS><CLIENT id="2001"/><CLIENT id="99"/><CLIENT id="1001"/></CLIENTS>'
run "unknown client" 0 'report: 1 lists ended early: client 99: CLIENTS' \
  left_out.list_ended.count=1 left_out.list_ended.first.0.client=99 left_out.client_not_found.count=1 \
  clients_written=1 -- --db "$db" --refs "$refs" --out "$tmp/o.xml" "$tmp/client.xml"

request "$tmp/cond.xml" "<TAXRETURN><PAGEFIELDS><PAGEFIELD id=\"(T1P1:150 = 0) ? KW(345) : 'x'\" tag=\"A\"/></PAGEFIELDS></TAXRETURN>" \
  '<CLIENTS><CLIENT id="1001"/></CLIENTS>'
run "reference as a conditional branch" 0 'report: 1 values read as empty: family 1001 client 1001: TAXRETURN: PAGEFIELD' \
  left_out.value_empty.count=1 "left_out.value_empty.first.0.what~string literals" -- \
  --db "$db" --refs "$refs" --out "$tmp/o.xml" "$tmp/cond.xml"

request "$tmp/families.xml" '<KEYWORDS type="kwtag"><KW id="TELEFONE" tag="T"/></KEYWORDS>' \
  '<FAMILIES><FAMILY id="1001"/><FAMILY id="77"/><FAMILY id="1004"/><FAMILY id="1002"/></FAMILIES>'
run "family lists" 0 'report: 1 families without a family file, skipped: family 77$' \
  families_written=1 left_out.family_no_file.count=1 left_out.family_no_file.first.0.family=77 \
  left_out.family_no_head.count=1 left_out.list_ended.first.0.family=1004 \
  left_out.value_empty.count=1 "left_out.value_empty.first.0.what~TELEFONE" -- \
  --db "$db" --refs "$refs" --out "$tmp/o.xml" "$tmp/families.xml"

# A damaged family file: the export fails, the old response stays; named
# once, though the client list names one of its clients too.
cp -r "$db" "$tmp/damaged"
printf '<family id="1003" year="2023"><client id="3001" type="9"/></family>\n' >"$tmp/damaged/F1003_2023.xml"
request "$tmp/damaged.xml" '<STATUSES/>' '<FAMILIES><FAMILY id="1001"/><FAMILY id="1003"/></FAMILIES><CLIENTS><CLIENT id="3001"/></CLIENTS>'
echo '<old/>' >"$tmp/old.xml"
run "damaged family file" 1 'report: 1 damaged family files: family 1003$' \
  written=false left_out.family_damaged.count=1 "left_out.family_damaged.first.0.what~F1003_2023.xml:1: " -- \
  --db "$tmp/damaged" --refs "$refs" --out "$tmp/old.xml" "$tmp/damaged.xml"
[ "$(cat "$tmp/old.xml")" = '<old/>' ] || fail "damaged: the old response was replaced"
[ "$(grep -c 'F1003_2023.xml:1: ' "$tmp/stderr")" = 1 ] || fail "damaged: not named once: $(cat "$tmp/stderr")"

# A family file cut short is not indexed: a client of it that the client
# list asks for is not said to be missing from the database, which the
# damaged file's own message would contradict.
printf '<family id="1003" year="2023"><client id="3001" type="1"><dbrec' >"$tmp/damaged/F1003_2023.xml"
run "cut-short family file" 1 'report: 1 damaged family files: family 1003$' \
  left_out.family_damaged.count=1 "left_out.list_ended.first.0.what~in no family file that parses" -- \
  --db "$tmp/damaged" --refs "$refs" --out "$tmp/old.xml" "$tmp/damaged.xml"
grep -q 'client 3001 is in no family file that parses' "$tmp/stderr" || fail "cut short: $(cat "$tmp/stderr")"
grep -q 'is not in the database' "$tmp/stderr" && fail "cut short: a contradicting warning: $(cat "$tmp/stderr")"
[ "$(grep -c 'F1003_2023.xml:1: ' "$tmp/stderr")" = 1 ] || fail "cut short: not named once: $(cat "$tmp/stderr")"

# Per-family files whose names clash: two families without a household head.
cp -r "$db" "$tmp/clash"
sed 's/id="1004"/id="1005"/; s/id="4001"/id="5001"/; s/id="4002"/id="5002"/' "$db/F1004_2023.xml" >"$tmp/clash/F1005_2023.xml"
request "$tmp/pf.xml" '<STATUSES/>' ''
run "name clash" 0 'report: 1 per-family file names that clashed: family 1005: name of family 1004' \
  files_written=5 elements=null left_out.name_clash.count=1 left_out.name_clash.first.0.family=1005 -- \
  --db "$tmp/clash" --refs "$refs" --per-family "$tmp/pf" "$tmp/pf.xml"
pfbytes=$(cat "$tmp/pf"/* | wc -c)
python3 "$checker" "$schema" "$tmp/report.json" "bytes=$pfbytes" >"$tmp/check" || fail "per-family bytes: $(cat "$tmp/check")"

# A report that cannot be written fails the run, the old report stays.
mkdir "$tmp/ro" && echo old >"$tmp/ro/r.json" && chmod a-w "$tmp/ro"
if [ "$(id -u)" != 0 ]; then
  "$bin" -q --db "$db" --refs "$refs" --out "$tmp/o.xml" --report "$tmp/ro/r.json" "$tmp/client.xml" 2>"$tmp/stderr"
  [ $? = 1 ] || fail "read-only report folder: exit status"
  grep -q 'the folder of --report' "$tmp/stderr" || fail "read-only report folder: $(cat "$tmp/stderr")"
  [ "$(cat "$tmp/ro/r.json")" = old ] || fail "read-only report folder: the old report changed"
fi

echo "$failures failure(s)"
[ "$failures" = 0 ]
