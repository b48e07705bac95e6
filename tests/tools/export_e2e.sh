#!/usr/bin/env bash
# zpwkw-export from end to end: small purpose-made databases compared with
# expected documents (time stamps masked), the sample database, damaged
# family files, and responses that are replaced only on success. Every
# response is checked with xmllint, against the response schema.
set -u
bin=$ZPWKW_BIN_DIR/zpwkw-export
here=$ZPWKW_SOURCE_DIR/tests/tools/export_e2e
refs=$ZPWKW_SAMPLE_REFS
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
mask() { sed 's/<TIMESTART>[0-9]*<\/TIMESTART>/<TIMESTART>T<\/TIMESTART>/g' "$1"; }
schema=$ZPWKW_SOURCE_DIR/docs/schema/response.xsd
wellformed() { xmllint --noout --schema "$schema" "$1" 2>"$tmp/lint" || fail "$1 is not a valid response: $(cat "$tmp/lint")"; }

# compare NAME EXPECTED_FILE [ARGS...]: exports to a file and compares.
compare() {
  local name=$1 expected=$2
  shift 2
  rm -f "$tmp/out.xml"
  (cd "$here" && "$bin" --db db --refs "$refs" --out "$tmp/out.xml" "$@") >"$tmp/stdout" 2>"$tmp/stderr" ||
    { fail "$name: exit $? ($(cat "$tmp/stderr"))"; return; }
  [ -s "$tmp/stdout" ] && fail "$name: standard output not empty"
  wellformed "$tmp/out.xml"
  mask "$tmp/out.xml" | cmp -s - "$here/expected/$expected" ||
    fail "$name: differs from expected/$expected: $(mask "$tmp/out.xml" | diff - "$here/expected/$expected" | head -5)"
}

compare "lists with header" list.xml --header request.xml
grep -q "warning: family 9: no family file for 2023; skipped" "$tmp/stderr" || fail "no warning for family 9"
grep -q "warning: family 3 not exported" "$tmp/stderr" || fail "no warning for family 3"
grep -q "warning: client 77 is not in the database" "$tmp/stderr" || fail "no warning for client 77"
compare "all families, zepramarked request" families-all.xml --families all marked.xml
compare "marked families" families-marked.xml --families marked request.xml
compare "quiet" list.xml --header --quiet request.xml
[ -s "$tmp/stderr" ] && fail "quiet: standard error not empty: $(cat "$tmp/stderr")"

# One file per family.
(cd "$here" && "$bin" -q --db db --refs "$refs" --per-family "$tmp/pf" request.xml) || fail "per family: exit $?"
[ "$(ls "$tmp/pf")" = "$(ls "$here/expected/per-family")" ] || fail "per family: files $(ls "$tmp/pf" | tr '\n' ' ')"
for f in "$here"/expected/per-family/*; do
  wellformed "$tmp/pf/$(basename "$f")"
  cmp -s "$f" "$tmp/pf/$(basename "$f")" || fail "per family: $(basename "$f") differs"
done

# The sample database and request.
"$bin" -q --db "$ZPWKW_SOURCE_DIR/data/sample/db" --refs "$refs" --out "$tmp/sample.xml" \
  "$ZPWKW_SOURCE_DIR/data/sample/request.xml" || fail "sample: exit $?"
wellformed "$tmp/sample.xml"
[ "$(grep -o '<FAMILY id=' "$tmp/sample.xml" | wc -l)" = 3 ] || fail "sample: not 3 families"

# What the library would print (the names of the tax forms tables it opens)
# goes to standard error with --verbose only; standard output stays empty.
printf '<R><YEAR>2023</YEAR><CLIENTTEMPLATE><TAXRETURN><FORMLIST lang="E"/></TAXRETURN></CLIENTTEMPLATE><FAMILIES><FAMILY id="1001"/></FAMILIES></R>' >"$tmp/forms.xml"
for quiet in "" -q -v; do
  "$bin" $quiet --db "$ZPWKW_SOURCE_DIR/data/sample/db" --refs "$refs" --out "$tmp/forms.out" "$tmp/forms.xml" \
    >"$tmp/stdout" 2>"$tmp/stderr" || fail "forms $quiet: exit $?"
  [ -s "$tmp/stdout" ] && fail "forms $quiet: standard output not empty: $(cat "$tmp/stdout")"
  if [ "$quiet" = -v ]; then
    grep -q '^zpwkw-export: tax forms table .*/ZP1WFO23$' "$tmp/stderr" ||
      fail "forms -v: the table's name is not on standard error: $(head -c 300 "$tmp/stderr")"
  else
    # Only the end-of-export report, and not with -q.
    grep -v '^zpwkw-export: report: ' "$tmp/stderr" | grep -q . &&
      fail "forms $quiet: standard error holds more than the report: $(cat "$tmp/stderr")"
    [ "$quiet" = -q ] && [ -s "$tmp/stderr" ] && fail "forms -q: standard error not empty: $(cat "$tmp/stderr")"
  fi
  wellformed "$tmp/forms.out"
done

# A damaged family file fails the export; the old response stays.
cp -r "$here/db" "$tmp/damaged"
printf '<family id="4" year="2023"><client id="41" type="7"/></family>\n' >"$tmp/damaged/F4_2023.xml"
printf '<R><YEAR>2023</YEAR><CLIENTTEMPLATE/><FAMILIES><FAMILY id="1"/><FAMILY id="4"/></FAMILIES></R>' >"$tmp/req4.xml"
echo '<old/>' >"$tmp/old.xml"
"$bin" --db "$tmp/damaged" --refs "$refs" --out "$tmp/old.xml" "$tmp/req4.xml" 2>"$tmp/stderr"
status=$?
[ $status = 1 ] || fail "damaged: exit $status"
grep -q 'F4_2023.xml' "$tmp/stderr" || fail "damaged: message does not name the file: $(cat "$tmp/stderr")"
[ "$(cat "$tmp/old.xml")" = '<old/>' ] || fail "damaged: the old response was replaced"
"$bin" --db "$tmp/damaged" --refs "$refs" --per-family "$tmp/pf-damaged" "$tmp/req4.xml" 2>"$tmp/stderr"
[ $? = 1 ] || fail "damaged per family: exit status"
grep -q 'F4_2023.xml' "$tmp/stderr" || fail "damaged per family: message does not name the file"
ls "$tmp/pf-damaged" | grep -q '^\.' && fail "damaged per family: temporary file left"
# On standard output the document goes out as it is made: the damaged family
# is missing from it, and the exit status and one message say so.
"$bin" --db "$tmp/damaged" --refs "$refs" --out - "$tmp/req4.xml" >"$tmp/stdout.xml" 2>"$tmp/stderr"
[ $? = 1 ] || fail "damaged to standard output: exit status"
[ "$(grep -c 'F4_2023.xml:1: ' "$tmp/stderr")" = 1 ] || fail "damaged to standard output: $(cat "$tmp/stderr")"
grep -q 'standard output: the response written there lacks the damaged families' "$tmp/stderr" ||
  fail "damaged to standard output: not said: $(cat "$tmp/stderr")"
grep -q '<FAMILY id="4"' "$tmp/stdout.xml" && fail "damaged to standard output: family 4 written"

# A response is replaced when the export succeeds.
"$bin" -q --db "$here/db" --refs "$refs" --families all --out "$tmp/old.xml" "$here/marked.xml" || fail "replace: exit $?"
grep -q '<FAMILY id="1">' "$tmp/old.xml" || fail "replace: the response was not replaced"
ls -a "$tmp" | grep -q '\.tmp-' && fail "a temporary file was left in $tmp"

echo "$failures failure(s)"
[ "$failures" = 0 ]
