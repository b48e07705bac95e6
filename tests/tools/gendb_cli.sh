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

# --headless and --damaged change only the families they name, in the way
# --help says; an item without a kind takes the kind of its place.
check "headless and damaged" "$gendb" --out "$work/d" --families 20 --seed 5 --quiet \
  --headless 3,5-6 --damaged 2,4:empty,7:type,8:element,9,10-11
for n in 1 12 13 20; do
  cmp -s "$work/a/F${n}_2023.xml" "$work/d/F${n}_2023.xml" || { echo "FAIL: F$n changed"; fail=1; }
done
for n in 3 5 6; do
  check "F$n has no household head" bash -c "! grep -q 'type=\"1\"' '$work/d/F${n}_2023.xml'"
  check "F$n differs only in the head's type" \
    cmp -s <(sed '0,/type="1"/s//type="3"/' "$work/a/F${n}_2023.xml") "$work/d/F${n}_2023.xml"
done
prefix_half() {  # prefix_half N: F<N> is the first half of the undamaged file
  local whole=$work/a/F$1_2023.xml cut=$work/d/F$1_2023.xml
  [ "$(wc -c <"$cut")" -eq $(($(wc -c <"$whole") / 2)) ] && cmp -s "$cut" <(head -c "$(wc -c <"$cut")" "$whole")
}
check "F2 truncated (1st item)" prefix_half 2
check "F9 truncated (5th item)" prefix_half 9
check "F4 empty" test ! -s "$work/d/F4_2023.xml"
check "F7 has a client of type 5" grep -q 'type="5"' "$work/d/F7_2023.xml"
check "F8 has an unknown element" grep -q '<kw ' "$work/d/F8_2023.xml"
check "F10 element (6th item)" grep -q '<kw ' "$work/d/F10_2023.xml"
check "F11 element (same item as F10)" grep -q '<kw ' "$work/d/F11_2023.xml"
check "index lists all 20" test "$(grep -c '^2023 ' "$work/d/zpdb.idx")" -eq 20
for args in "--headless 0" "--headless 21" "--headless 3:type" "--damaged 4:bogus" "--damaged 5-3" \
            "--damaged 1,,2" "--damaged ''" "--headless x"; do
  # shellcheck disable=SC2086
  eval "\"\$gendb\" --out \"\$work/e\" --families 20 $args" >"$work/out" 2>"$work/err"; rc=$?
  check "'$args' exits 2" test $rc -eq 2
  check "'$args' says why" grep -q -- "${args%% *}" "$work/err"
  check "'$args' writes nothing" test ! -e "$work/e"
done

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

  # The store refuses every kind of damage, and the export names each file.
  cat >"$work/damaged.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<REQUEST><YEAR>2023</YEAR><CLIENTTEMPLATE><STATUSES/></CLIENTTEMPLATE>
<FAMILIES><FAMILY id="1"/><FAMILY id="2"/><FAMILY id="4"/><FAMILY id="7"/><FAMILY id="8"/>
<FAMILY id="3"/></FAMILIES></REQUEST>
XML
  "$ZPWKW_BIN_DIR/zpwkw-export" --quiet --db "$work/d" --refs "$ZPWKW_SAMPLE_REFS" \
    --out "$work/damaged-response.xml" "$work/damaged.xml" 2>"$work/err"; rc=$?
  check "an export of damaged families fails" test $rc -eq 1
  check "... and writes nothing" test ! -e "$work/damaged-response.xml"
  for n in 2 4 7 8; do
    check "... naming F${n}_2023.xml" grep -q "F${n}_2023.xml:[0-9]*: " "$work/err"
  done
  check "... not F1_2023.xml" bash -c "! grep -q 'F1_2023' '$work/err'"
  cat >"$work/headless.xml" <<'XML'
<REQUEST><YEAR>2023</YEAR><CLIENTTEMPLATE><STATUSES/></CLIENTTEMPLATE>
<FAMILIES><FAMILY id="1"/><FAMILY id="3"/><FAMILY id="12"/></FAMILIES></REQUEST>
XML
  "$ZPWKW_BIN_DIR/zpwkw-export" --db "$work/d" --refs "$ZPWKW_SAMPLE_REFS" \
    --out "$work/headless-response.xml" "$work/headless.xml" 2>"$work/err"; rc=$?
  check "a headless family ends the list" test "$rc:$(grep -o '<FAMILY ' "$work/headless-response.xml" | wc -l)" = 0:1
  check "... with a warning naming it" grep -q 'family 3 .*household head' "$work/err"
fi
exit $fail
