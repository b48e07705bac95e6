#!/usr/bin/env bash
# zpwkw-export --check and --strict: exit statuses, the warnings a normal
# export prints first (not with --quiet), and --strict writing nothing.
set -u
bin=$ZPWKW_BIN_DIR/zpwkw-export
db=$ZPWKW_SOURCE_DIR/data/sample/db
refs=$ZPWKW_SAMPLE_REFS
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# status EXPECTED NAME COMMAND...: runs, keeps standard error in $tmp/err.
status() {
  local expected=$1 name=$2
  shift 2
  "$@" >"$tmp/out" 2>"$tmp/err"
  local got=$?
  [ "$got" = "$expected" ] || fail "$name: exit $got, expected $expected ($(head -3 "$tmp/err"))"
  [ -s "$tmp/out" ] && fail "$name: standard output not empty"
}

for r in request.xml requests/keywords-full.xml requests/keywords-list.xml; do
  status 0 "check $r" "$bin" --check --refs "$refs" "$ZPWKW_SOURCE_DIR/data/sample/$r"
  [ -s "$tmp/err" ] && fail "check $r: $(cat "$tmp/err")"
done

cat >"$tmp/typo.xml" <<'XML'
<R>
  <YEAR>2023</YEAR>
  <CLIENTTEMPLATE>
    <KEYWORDS type=""><KW id="TELEPHONE"/></KEYWORDS>
    <TAXRETRUN/>
  </CLIENTTEMPLATE>
  <FAMILIES><FAMILY id="1001"/></FAMILIES>
</R>
XML
status 1 "check with warnings" "$bin" --check --refs "$refs" "$tmp/typo.xml"
grep -qx "$tmp/typo.xml:4:27: warning: KW id=\"TELEPHONE\": TELEPHONE not recognized as a valid keyword: the keyword gives no value" "$tmp/err" ||
  fail "check: no warning for TELEPHONE: $(cat "$tmp/err")"
grep -qx "$tmp/typo.xml:5:5: warning: element TAXRETRUN inside CLIENTTEMPLATE is not read by the export; did you mean TAXRETURN?" "$tmp/err" ||
  fail "check: no warning for TAXRETRUN: $(cat "$tmp/err")"
# Without --refs the names are not resolved; the typo still shows.
status 1 "check without refs" "$bin" --check "$tmp/typo.xml"
grep -q TELEPHONE "$tmp/err" && fail "check without refs: a name was judged without a dictionary"
status 2 "check without a request" "$bin" --check
status 2 "check with two requests" "$bin" --check "$tmp/typo.xml" "$tmp/typo.xml"
status 2 "unknown option" "$bin" --check --no-such "$tmp/typo.xml"
printf '<R><CLIENTTEMPLATE>' >"$tmp/broken.xml"
status 1 "check of a request that is not XML" "$bin" --check "$tmp/broken.xml"
status 1 "check of a missing request" "$bin" --check "$tmp/none.xml"

# A normal export prints the same warnings first and succeeds.
status 0 "export with warnings" "$bin" --db "$db" --refs "$refs" --out "$tmp/r.xml" "$tmp/typo.xml"
grep -q "typo.xml:5:5: warning: element TAXRETRUN" "$tmp/err" || fail "export: the check's warnings are not shown"
[ -s "$tmp/r.xml" ] || fail "export: no response"
xmllint --noout "$tmp/r.xml" || fail "export: response not well-formed"
status 0 "quiet export with warnings" "$bin" -q --db "$db" --refs "$refs" --out "$tmp/q.xml" "$tmp/typo.xml"
[ -s "$tmp/err" ] && fail "quiet export: standard error not empty: $(cat "$tmp/err")"

# --strict: a warning fails the export before anything is written.
echo old >"$tmp/kept.xml"
status 1 "strict export" "$bin" --strict --db "$db" --refs "$refs" --out "$tmp/kept.xml" "$tmp/typo.xml"
[ "$(cat "$tmp/kept.xml")" = old ] || fail "strict: the old response was replaced"
grep -q "2 warnings and --strict: nothing written" "$tmp/err" || fail "strict: $(cat "$tmp/err")"
status 1 "strict quiet export" "$bin" --strict -q --db "$db" --refs "$refs" --out "$tmp/new.xml" "$tmp/typo.xml"
[ -e "$tmp/new.xml" ] && fail "strict quiet: a response was written"
grep -q "nothing written" "$tmp/err" || fail "strict quiet: the failure is not shown"
mkdir "$tmp/pf"
status 1 "strict per family" "$bin" --strict --db "$db" --refs "$refs" --per-family "$tmp/pf" "$tmp/typo.xml"
[ -z "$(ls -A "$tmp/pf")" ] || fail "strict per family: files written: $(ls "$tmp/pf")"
status 0 "strict clean export" "$bin" --strict --db "$db" --refs "$refs" --out "$tmp/s.xml" "$ZPWKW_SOURCE_DIR/data/sample/request.xml"
[ -s "$tmp/s.xml" ] || fail "strict clean export: no response"

# Clients without the return a section reads (tests/tools/export_check/db,
# described in tests/exporttool/RequestCheckTest.cpp): before the export
# for the request's lists, with --check --db and --strict for the families of
# the database too, else after the walk from its events; the same lines for
# every thread count and for per-family files.
rdb=$ZPWKW_SOURCE_DIR/tests/tools/export_check/db
cat >"$tmp/returns.xml" <<'XML'
<R><YEAR>2023</YEAR><PRODUCT>ZPT1</PRODUCT>
  <CLIENTTEMPLATE>
    <KEYWORDS type=""><KW id="102"/></KEYWORDS>
    <STATUSES/>
  </CLIENTTEMPLATE>
  <FAMILIES><FAMILY id="1"/></FAMILIES>
</R>
XML
listed="$tmp/returns.xml:3:5: warning: 2 clients (12 of family 1, 13 of family 1) have no return: KEYWORDS fails and the later section STATUSES is not written"
marked="$tmp/returns.xml:3:5: warning: 3 clients (12 of family 1, 13 of family 1, 42 of family 4) have no return: KEYWORDS fails and the later section STATUSES is not written"
unchecked="zpwkw-export: $tmp/returns.xml: keyword names not checked: give --refs"
status 1 "check, database: no return" "$bin" --check --db "$rdb" "$tmp/returns.xml"
[ "$(cat "$tmp/err")" = "$listed"$'\n'"$unchecked" ] || fail "check, database: $(cat "$tmp/err")"
status 1 "check, database families" "$bin" --check --db "$rdb" --families marked --refs "$refs" "$tmp/returns.xml"
[ "$(cat "$tmp/err")" = "$marked" ] || fail "check, database families: $(cat "$tmp/err")"
status 0 "export, listed family without a return" "$bin" --db "$rdb" --refs "$refs" --out "$tmp/r1.xml" "$tmp/returns.xml"
[ "$(head -1 "$tmp/err")" = "$listed" ] || fail "export, listed: not warned before the export: $(cat "$tmp/err")"
xmllint --noout "$tmp/r1.xml" || fail "export, listed: response not well-formed"
for jobs in 1 4; do
  status 0 "export -j $jobs, database families" "$bin" -j "$jobs" --db "$rdb" --refs "$refs" --families marked \
    --out "$tmp/r2.xml" "$tmp/returns.xml"
  [ "$(grep -c ': warning: ' "$tmp/err")" = 1 ] && grep -qxF "$marked" "$tmp/err" &&
    [ "$(grep -n 'report:' "$tmp/err" | head -1 | cut -d: -f1)" -gt "$(grep -nF "$marked" "$tmp/err" | cut -d: -f1)" ] ||
    fail "export -j $jobs, database families: not warned after the walk: $(cat "$tmp/err")"
  xmllint --noout "$tmp/r2.xml" || fail "export -j $jobs, database families: response not well-formed"
  rm -rf "$tmp/pf2"
  status 0 "per family -j $jobs" "$bin" -j "$jobs" --db "$rdb" --refs "$refs" --families marked --per-family "$tmp/pf2" \
    "$tmp/returns.xml"
  grep -qxF "$marked" "$tmp/err" || fail "per family -j $jobs: $(cat "$tmp/err")"
  for f in "$tmp"/pf2/*; do xmllint --noout "$f" || fail "per family -j $jobs: $f not well-formed"; done
done
status 0 "quiet export, database families" "$bin" -q --db "$rdb" --refs "$refs" --families marked --out "$tmp/r2.xml" "$tmp/returns.xml"
[ -s "$tmp/err" ] && fail "quiet export, database families: $(cat "$tmp/err")"
echo old >"$tmp/kept.xml"
status 1 "strict, database families" "$bin" --strict --db "$rdb" --refs "$refs" --families marked --out "$tmp/kept.xml" \
  "$tmp/returns.xml"
[ "$(cat "$tmp/kept.xml")" = old ] || fail "strict, database families: the old response was replaced"
[ "$(head -1 "$tmp/err")" = "$marked" ] && grep -q "1 warning and --strict: nothing written" "$tmp/err" ||
  fail "strict, database families: $(cat "$tmp/err")"
# With families from the database, the sample's CLIENTS part is not
# exported: the one thing the check says of it.
status 1 "strict, sample database families" "$bin" --strict --db "$db" --refs "$refs" --families all --out "$tmp/s.xml" \
  "$ZPWKW_SOURCE_DIR/data/sample/request.xml"
[ "$(grep -c "request.xml:[0-9]*:[0-9]*: warning:" "$tmp/err")" = 1 ] && grep -q "the CLIENT entries are not read" "$tmp/err" ||
  fail "strict, sample database families: $(cat "$tmp/err")"
status 0 "check, sample database" "$bin" --check --db "$db" --refs "$refs" "$ZPWKW_SOURCE_DIR/data/sample/request.xml"

# Groups nest to any depth: the check of 100,000 nested PAGEFIELDS, alone,
# with the database, and before an export, as the export itself manages.
python3 -c '
n = 100000
print("<R><YEAR>2023</YEAR><CLIENTTEMPLATE><TAXRETURN>" + "<PAGEFIELDS>" * n + "<PAGEFIELD id=\"T1P1:100\"/>" +
      "</PAGEFIELDS>" * n + "</TAXRETURN></CLIENTTEMPLATE><FAMILIES><FAMILY id=\"1001\"/></FAMILIES></R>")' >"$tmp/deep.xml"
status 0 "check, nested groups" "$bin" --check "$tmp/deep.xml"
status 0 "check, nested groups, database" "$bin" --check --db "$db" --refs "$refs" "$tmp/deep.xml"
status 0 "strict export, nested groups" "$bin" --strict --db "$db" --refs "$refs" --out "$tmp/deep-r.xml" "$tmp/deep.xml"
xmllint --noout --huge "$tmp/deep-r.xml" || fail "nested groups: response not well-formed"

[ "$failures" = 0 ] && echo "all export check tests passed"
exit "$failures"
