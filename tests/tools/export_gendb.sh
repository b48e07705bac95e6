#!/usr/bin/env bash
# A 2,000-family database from zpwkw-gendb exported to one file and one file
# per family: the FAMILY and CLIENT counts match the database.
set -u
bin=$ZPWKW_BIN_DIR
refs=$ZPWKW_SAMPLE_REFS
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
count() { grep -o "$1" "${@:2}" | wc -l; }

"$bin/zpwkw-gendb" --quiet --families 2000 --seed 11 --year 2023 --out "$tmp/db" || exit 1
families=$(ls "$tmp/db" | grep -c '^F[0-9]*_2023\.xml$')
clients=$(cat "$tmp/db"/F*_2023.xml | count '<client ')
[ "$families" = 2000 ] || fail "the database holds $families families"
cat >"$tmp/request.xml" <<'XML'
<R><YEAR>2023</YEAR><CLIENTTEMPLATE><STATUSES/></CLIENTTEMPLATE><FAMILIES type="zepralist"/></R>
XML

"$bin/zpwkw-export" -q --db "$tmp/db" --refs "$refs" --families all --out "$tmp/one.xml" "$tmp/request.xml" ||
  fail "one file: exit $?"
schema=$ZPWKW_SOURCE_DIR/docs/schema/response.xsd
xmllint --noout --huge --schema "$schema" "$tmp/one.xml" 2>/dev/null || fail "one file: not a valid response"
[ "$(count '<FAMILY id=' "$tmp/one.xml")" = "$families" ] || fail "one file: FAMILY count"
[ "$(count '<CLIENT ' "$tmp/one.xml")" = "$clients" ] || fail "one file: CLIENT count, database $clients"

"$bin/zpwkw-export" -q --db "$tmp/db" --refs "$refs" --per-family "$tmp/pf" "$tmp/request.xml" ||
  fail "per family: exit $?"
[ "$(ls "$tmp/pf" | wc -l)" = "$families" ] || fail "per family: $(ls "$tmp/pf" | wc -l) files"
[ "$(cat "$tmp/pf"/*.XML | count '<FAMILY id=')" = "$families" ] || fail "per family: FAMILY count"
[ "$(cat "$tmp/pf"/*.XML | count '<CLIENT ')" = "$clients" ] || fail "per family: CLIENT count"
ls "$tmp/pf" | head -200 | while read -r f; do xmllint --noout --schema "$schema" "$tmp/pf/$f" 2>/dev/null || echo bad; done | grep -q bad &&
  fail "per family: a file is not well-formed"

echo "$families families, $clients clients; $failures failure(s)"
[ "$failures" = 0 ]
