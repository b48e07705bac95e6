#!/usr/bin/env bash
# What zpwkw-export says about its options, its request and its report, as
# a table: arguments (and standard input) -> exit status, what standard
# output holds, and a line standard error must hold (or be). The JSON
# reports are validated against docs/schema/report.schema.json.
set -u
bin=$ZPWKW_BIN_DIR/zpwkw-export
src=$ZPWKW_SOURCE_DIR
refs=$ZPWKW_SAMPLE_REFS
db=$src/data/sample/db
schema=$src/docs/schema/report.schema.json
checker=$src/tests/tools/export_report/check_report.py
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cd "$tmp" || exit 1
mkdir sub
cp "$src/data/sample/request.xml" sample.xml
printf '<R><YEAR>2023</YEAR><CLIENTTEMPLATE><KEYWORDS type="kwtag"><KW id="PHONENUMBR" tag="P"/></KEYWORDS></CLIENTTEMPLATE><FAMILIES><FAMILY id="1001"/></FAMILIES></R>\n' >sub/typo.xml
printf '<R><YEAR>2023</YEAR><CLIENTTEMPLATE><STATUSES/></CLIENTTEMPLATE></R>\n' >clean.xml
printf '<R><YEAR>2023</YEAR></R>\n' >sub/notemplate.xml
printf 'hello\n' >notxml.xml
printf '<R><YEAR>2023</YEAR>\0<CLIENTTEMPLATE/></R>' >nul.xml

# name|status|stdin (file or -)|stdout: empty, xml, json or pf (files in pf/)|stderr: =LINE (all of
# it), ~FRAGMENT, or - (anything)|arguments (word-split)
cases="
quiet and verbose|2|-|empty|~--quiet and --verbose do not go together|-q -v --db $db --refs $refs --out o.xml clean.xml
per-family to standard output|2|-|empty|~--per-family takes a folder|--db $db --refs $refs --per-family - clean.xml
report and response on standard output|2|-|empty|~both name standard output|--db $db --refs $refs --out - --report - clean.xml
jobs 0: every processor|0|-|empty|-|-q -j 0 --db $db --refs $refs --out o.xml clean.xml
jobs over the limit|2|-|empty|~--jobs takes a number from 0 to 1024|-j 1025 --db $db --refs $refs --out o.xml clean.xml
request from standard input|0|sample.xml|xml|-|-q --db $db --refs $refs --out - -
a new per-family folder named with a slash|0|-|pf|-|-q --db $db --refs $refs --per-family pf/ clean.xml
request from standard input, per family|0|sample.xml|pf|-|-q --db $db --refs $refs --per-family pf -
check from standard input|1|sub/typo.xml|empty|~standard input:1:64: warning: KW id=\"PHONENUMBR\": PHONENUMBR not recognized|--check --refs $refs -
report to standard output|0|-|json|-|-q --db $db --refs $refs --out o.xml --report - clean.xml
check report to standard output|1|-|json|~sub/typo.xml:1:64: warning:|--check --refs $refs --report - sub/typo.xml
check without a dictionary says so once|0|-|empty|=zpwkw-export: sub/typo.xml: keyword names not checked: give --refs|--check sub/typo.xml
request named as typed|1|-|empty|=zpwkw-export: sub/notemplate.xml: the request has no CLIENTTEMPLATE element|--db $db --refs $refs --out o.xml sub/notemplate.xml
position said once|1|-|empty|=zpwkw-export: notxml.xml:1:1: the text is not well-formed XML (code 2003)|--db $db --refs $refs --out o.xml notxml.xml
position said once, check|1|-|empty|=zpwkw-export: notxml.xml:1:1: the text is not well-formed XML (code 2003)|--check notxml.xml
a NUL byte|1|-|empty|=zpwkw-export: nul.xml:1:21: not well-formed XML: a NUL byte at offset 20|--db $db --refs $refs --out o.xml nul.xml
a NUL byte, check|1|-|empty|=zpwkw-export: nul.xml:1:21: not well-formed XML: a NUL byte at offset 20|--check nul.xml
per family with a FAMILY list|1|-|empty|~sample.xml:67:3: warning: the FAMILY entries are not read: the per-family export writes every marked family of the database (--families marked)|--check --refs $refs --per-family pf --families marked sample.xml
check report over the request|2|-|empty|~--report names the request file, an input of the check|--check --report sub/typo.xml sub/typo.xml
a FAMILY the database lacks|1|-|empty|~warning: FAMILY 77: the database has no family file for 2023: the export skips it|--check --db $db sub/fam.xml
"
printf '<R><YEAR>2023</YEAR><CLIENTTEMPLATE/><FAMILIES><FAMILY id="77"/><FAMILY id="1001"/></FAMILIES></R>\n' >sub/fam.xml

while IFS='|' read -r name want input out err args; do
  [ -n "$name" ] || continue
  rm -rf pf o.xml
  # shellcheck disable=SC2086
  if [ "$input" = - ]; then "$bin" $args </dev/null >stdout 2>stderr; else "$bin" $args <"$input" >stdout 2>stderr; fi
  got=$?
  [ "$got" = "$want" ] || fail "$name: exit $got, expected $want: $(head -c 300 stderr)"
  case $out in
    empty) [ -s stdout ] && fail "$name: standard output not empty: $(head -c 200 stdout)" ;;
    xml) xmllint --noout stdout || fail "$name: standard output is not a well-formed response" ;;
    json) python3 "$checker" "$schema" stdout >check || fail "$name: $(cat check)" ;;
    pf) [ -s stdout ] && fail "$name: standard output not empty"
        [ "$(ls pf | wc -l)" -gt 0 ] || fail "$name: no per-family file"
        for f in pf/*; do xmllint --noout "$f" || fail "$name: $f not well-formed"; done ;;
  esac
  case $err in
    =*) [ "$(cat stderr)" = "${err#=}" ] || fail "$name: standard error is not '${err#=}': $(cat stderr)" ;;
    ~*) grep -qF -- "${err#\~}" stderr || fail "$name: want '${err#\~}' in: $(head -c 400 stderr)" ;;
  esac
done <<<"$cases"

# The request from standard input gives the response of the file.
"$bin" -q --db "$db" --refs "$refs" --out file.xml sample.xml && "$bin" -q --db "$db" --refs "$refs" --out - - <sample.xml >stdin.xml
[ "$(sed 's/<TIMESTART>[0-9]*</</' file.xml)" = "$(sed 's/<TIMESTART>[0-9]*</</' stdin.xml)" ] ||
  fail "the request from standard input gives another response"

# Reports that say why: a --strict failure, and a check's warnings.
"$bin" -q --strict --db "$db" --refs "$refs" --out o.xml --report strict.json sub/typo.xml 2>/dev/null
[ $? = 1 ] || fail "strict: exit status"
[ -e o.xml ] && fail "strict: a response was written"
python3 "$checker" "$schema" strict.json written=false command=export "failure~1 warning and --strict" \
  warnings.count=1 warnings.first.0.file=sub/typo.xml warnings.first.0.line=1 warnings.first.0.column=64 \
  "warnings.first.0.text~PHONENUMBR not recognized" >check || fail "strict report: $(cat check)"
"$bin" --check --refs "$refs" --report check.json sub/typo.xml 2>/dev/null
python3 "$checker" "$schema" check.json command=check written=false failure=null warnings.count=1 \
  "warnings.first.0.text~PHONENUMBR" >check || fail "check report: $(cat check)"
"$bin" --check --report bad.json notxml.xml 2>/dev/null
python3 "$checker" "$schema" bad.json command=check "failure~notxml.xml:1:1:" >check || fail "check report of a request that is not XML: $(cat check)"
"$bin" -q --db "$db" --refs "$refs" --out o.xml --report dict.json --year 1999 clean.xml 2>/dev/null
python3 "$checker" "$schema" dict.json written=false "failure~the keyword dictionary for tx mode 1 and year 1999" >check ||
  fail "report of a missing dictionary: $(cat check)"

echo "$failures failure(s)"
[ "$failures" = 0 ]
