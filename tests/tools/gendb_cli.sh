#!/usr/bin/env bash
# zpwkw-gendb: GNU-style options, deterministic output from the seed, an
# index that matches the files, and a database the export reads.
set -u
gendb="$ZPWKW_BIN_DIR/zpwkw-gendb"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if ! "$@"; then echo "FAIL: $what"; fail=1; fi
}

"$gendb" --help >"$work/help" 2>"$work/err"; rc=$?
check "--help exits 0" test $rc -eq 0
check "--help prints to stdout" grep -q -- '--families N' "$work/help"
check "--help prints nothing to stderr" test ! -s "$work/err"
"$gendb" --version >"$work/version"; rc=$?
check "--version exits 0" test $rc -eq 0
check "--version names the tool" grep -q '^zpwkw-gendb ' "$work/version"
for args in "--bogus" "--out" "--families x --out $work/x" "--year 1800 --out $work/x" "" \
            "--out $work/a --index $work/b" "--out $work/a extra"; do
  # shellcheck disable=SC2086
  "$gendb" $args >"$work/out" 2>"$work/err"; rc=$?
  check "'$args' exits 2" test $rc -eq 2
  check "'$args' prints nothing to stdout" test ! -s "$work/out"
done
"$gendb" --bogus 2>"$work/err"
check "an unknown option gives one usage line" test "$(wc -l <"$work/err")" -eq 1
check "the usage line starts with Usage:" grep -q '^Usage: zpwkw-gendb' "$work/err"

# The same seed gives the same bytes; another seed other ones.
check "first database" "$gendb" --out "$work/a" --families 20 --seed 5 --year 2023 --quiet
check "same seed again" "$gendb" --out "$work/b" --families 20 --seed 5 --year 2023 --quiet
check "another seed" "$gendb" --out "$work/c" --families 20 --seed 6 --year 2023 --quiet
check "20 family files" test "$(ls "$work/a" | grep -c '^F[0-9]*_2023\.xml$')" -eq 20
for f in "$work"/a/F*_2023.xml; do
  cmp -s "$f" "$work/b/$(basename "$f")" || { echo "FAIL: $f differs between equal seeds"; fail=1; }
done
check "another seed differs" bash -c "! cmp -s '$work/a/F3_2023.xml' '$work/c/F3_2023.xml'"
check "family files are well-formed" xmllint --noout "$work"/a/F*_2023.xml
check "index written" grep -q '^zpdb-index 1$' "$work/a/zpdb.idx"
check "index has one line per family" test "$(grep -c '^2023 ' "$work/a/zpdb.idx")" -eq 20

# --index rebuilds the same index from the files.
cp "$work/a/zpdb.idx" "$work/idx.first"
rm "$work/a/zpdb.idx"
check "--index" "$gendb" --index "$work/a"
check "rebuilt index equals the written one" cmp -s "$work/idx.first" "$work/a/zpdb.idx"
"$gendb" --index "$work/none" 2>"$work/err"; rc=$?
check "--index on a missing folder fails" test $rc -eq 1
check "... naming it" grep -q "$work/none" "$work/err"

# The export reads every family of the generated database.
if [ -x "$ZPWKW_BIN_DIR/zpwkw-export" ] && [ -d "$ZPWKW_SAMPLE_REFS" ]; then
  cat >"$work/request.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<REQUEST><YEAR>2023</YEAR><CLIENTTEMPLATE><STATUSES/></CLIENTTEMPLATE>
<FAMILIES><FAMILY id="1"/><FAMILY id="7"/><FAMILY id="20"/></FAMILIES></REQUEST>
XML
  check "export of generated families" "$ZPWKW_BIN_DIR/zpwkw-export" --quiet --db "$work/a" \
    --refs "$ZPWKW_SAMPLE_REFS" --out "$work/response.xml" "$work/request.xml"
  check "three FAMILY elements" test "$(grep -o '<FAMILY ' "$work/response.xml" | wc -l)" -eq 3
fi
exit $fail
