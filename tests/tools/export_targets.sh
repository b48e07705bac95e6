#!/usr/bin/env bash
# zpwkw-export's output targets: what it refuses to write over (its inputs,
# by device and inode, also through links), standard output, folders, stray
# file names in the database, a family file that vanishes during the export,
# and a closed standard error. Every response written is checked with xmllint.
set -u
bin=$ZPWKW_BIN_DIR/zpwkw-export
src=$ZPWKW_SOURCE_DIR
shim=$ZPWKW_EXPORT_SHIM
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
mask() { sed 's/<TIMESTART>[0-9]*<\/TIMESTART>/<TIMESTART>T<\/TIMESTART>/g' "$1"; }
wellformed() { xmllint --noout "$1" 2>"$tmp/lint" || fail "$1 is not well-formed: $(cat "$tmp/lint")"; }
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"

# Inputs of the program's own, so that a fault writes over nothing shared.
cp -r "$src/tests/tools/export_e2e/db" "$tmp/db"
cp -r "$ZPWKW_SAMPLE_REFS" "$tmp/refs"
db=$tmp/db
refs=$tmp/refs
printf '<R><YEAR>2023</YEAR><CLIENTTEMPLATE><STATUSES/></CLIENTTEMPLATE><FAMILIES><FAMILY id="1"/><FAMILY id="2"/></FAMILIES></R>' \
  >"$tmp/req.xml"
# A snapshot of every input, to tell that nothing was written over, and a
# copy to put back when something was.
snapshot() { (cd "$tmp" && find db refs req.xml -type f -exec md5sum {} + | sort); }
snapshot >"$tmp/inputs.md5"
mkdir "$tmp/pristine" && cp -a "$db" "$refs" "$tmp/req.xml" "$tmp/pristine/"
restore() { for f in db refs req.xml; do cp -a "$tmp/pristine/$f" "$tmp/" ; done; }

# Links and folders the cases name.
mkdir -p "$tmp/out" "$tmp/pf-link-db" "$tmp/pf-link-refs" "$tmp/pf-hard"
ln -s "$db/F1_2023.xml" "$tmp/out/to-family.xml"
ln -s "$refs/ZP1W1_23.ZPE" "$tmp/out/to-dictionary.xml"
ln -s ../req.xml "$tmp/out/to-request.xml"
ln -s "$db/new.xml" "$tmp/out/to-new-in-db.xml"  # dangling, into the database
ln "$db/F2_2023.xml" "$tmp/out/hard-family.xml"
ln -s "$db" "$tmp/db-link"
ln -s "$db/F1_2023.xml" "$tmp/pf-link-db/2023_11.XML"
ln -s "$refs/ZP1W1_23.ZPE" "$tmp/pf-link-refs/XXXXXXXXXXX-3.XML"
ln "$db/F2_2023.xml" "$tmp/pf-hard/2023_21-2.XML"

# refuse NAME STDERR_REGEX -- ARGS...: exit 2, one line, no input changed.
refuse() {
  local name=$1 errre=$2
  shift 3
  (cd "$tmp" && "$bin" -q --db "$db" --refs "$refs" "$@" req.xml) >"$tmp/stdout" 2>"$tmp/stderr"
  local got=$?
  [ "$got" = 2 ] || fail "$name: exit $got (want 2): $(head -c 300 "$tmp/stderr")"
  [ "$(wc -l <"$tmp/stderr")" = 1 ] || fail "$name: not one line: $(head -c 300 "$tmp/stderr")"
  grep -Eq -- "$errre" "$tmp/stderr" || fail "$name: message: $(head -c 300 "$tmp/stderr")"
  [ -s "$tmp/stdout" ] && fail "$name: standard output not empty"
  snapshot | cmp -s - "$tmp/inputs.md5" || { fail "$name: an input was changed"; restore; }
  [ -e "$db/new.xml" ] && { fail "$name: a file was made in the database"; rm -f "$db/new.xml"; }
  [ -e "$refs/new.xml" ] && { fail "$name: a file was made in the reference folder"; rm -f "$refs/new.xml"; }
}

inputs='names (a file of the database folder|a file of the reference folder|the request file)'
refuse "a family file" "F1_2023.xml: --out $inputs" -- --out db/F1_2023.xml
refuse "a new name in the database" "new.xml: --out names a file of the database folder" -- --out db/new.xml
refuse "the dictionary" "--out names a file of the reference folder" -- --out refs/ZP1W1_23.ZPE
refuse "a new name in the reference folder" "--out names a file of the reference folder" -- --out "$refs/new.xml"
refuse "a link to a family file" "--out names a file of the database folder" -- --out out/to-family.xml
refuse "a link to the dictionary" "--out names a file of the reference folder" -- --out out/to-dictionary.xml
refuse "a link to the request" "--out names the request file" -- --out out/to-request.xml
refuse "a dangling link into the database" "--out names a file of the database folder" -- --out out/to-new-in-db.xml
refuse "a hard link to a family file" "--out names a file of the database folder" -- --out out/hard-family.xml
refuse "the database through a link" "--out names a file of the database folder" -- --out db-link/F1_2023.xml
refuse "a folder" "--out names a folder" -- --out out
refuse "a folder with a slash" "--out names a folder" -- --out out/
refuse "per family into the database" "--per-family names the database folder" -- --per-family db
refuse "per family into the reference folder" "--per-family names the reference folder" -- --per-family refs
refuse "per family into the database through a link" "--per-family names the database folder" -- --per-family db-link
refuse "a per-family name linked to a family file" "2023_11.XML: a per-family file name that is a file of the database folder" -- --per-family pf-link-db
refuse "a clash name linked to the dictionary" "XXXXXXXXXXX-3.XML: a per-family file name that is a file of the reference folder" -- --per-family pf-link-refs
refuse "a per-family name hard-linked to a family file" "2023_21-2.XML: a per-family file name that is a file of the database folder" -- --per-family pf-hard

# --out -: the response on standard output, the same as in a file.
(cd "$tmp" && "$bin" -q --db "$db" --refs "$refs" --out out/file.xml req.xml) || fail "file: exit $?"
wellformed "$tmp/out/file.xml"
(cd "$tmp" && "$bin" -q --db "$db" --refs "$refs" --out - req.xml) >"$tmp/stdout.xml" 2>"$tmp/stderr" ||
  fail "standard output: exit $? ($(cat "$tmp/stderr"))"
wellformed "$tmp/stdout.xml"
mask "$tmp/stdout.xml" | cmp -s - <(mask "$tmp/out/file.xml") || fail "standard output: not the response"
[ -s "$tmp/stderr" ] && fail "standard output: messages: $(cat "$tmp/stderr")"
# A write error on standard output fails the export.
(cd "$tmp" && "$bin" -q --db "$db" --refs "$refs" --out - req.xml) >/dev/full 2>"$tmp/stderr"
[ $? = 1 ] || fail "standard output full: exit status"
grep -q 'standard output: No space left on device' "$tmp/stderr" || fail "standard output full: $(cat "$tmp/stderr")"
(cd "$tmp" && "$bin" -q --db "$db" --refs "$refs" --out - req.xml) >&- 2>"$tmp/stderr"
[ $? = 1 ] || fail "standard output closed: exit status"
grep -q 'standard output: ' "$tmp/stderr" || fail "standard output closed: $(cat "$tmp/stderr")"
snapshot | cmp -s - "$tmp/inputs.md5" || fail "an input was changed"

# A closed standard error: the warning about family 9 cannot be written, and
# the export goes on to its end.
printf '<R><YEAR>2023</YEAR><CLIENTTEMPLATE/><FAMILIES><FAMILY id="9"/><FAMILY id="1"/></FAMILIES></R>' >"$tmp/req9.xml"
mkfifo "$tmp/fifo"
exec 7<>"$tmp/fifo"  # a reader, so that the writer's open does not block
exec 8>"$tmp/fifo"
exec 7<&-            # and no reader any more
"$bin" --db "$db" --refs "$refs" --out "$tmp/out/closed.xml" "$tmp/req9.xml" 2>&8
status=$?
exec 8>&-
[ $status = 0 ] || fail "closed standard error: exit $status"
wellformed "$tmp/out/closed.xml"
grep -q '<FAMILY id="1">' "$tmp/out/closed.xml" || fail "closed standard error: family 1 not exported"

# A stray name outside the family file pattern is not a family, in both modes.
printf 'not a family file\n' >"$db/F01000_2023.xml"
rm -rf "$tmp/pf"
"$bin" -q --db "$db" --refs "$refs" --per-family "$tmp/pf" "$tmp/req.xml" 2>"$tmp/stderr" ||
  fail "stray name, per family: exit $? ($(cat "$tmp/stderr"))"
[ "$(ls "$tmp/pf" | tr '\n' ' ')" = "2023_11.XML 2023_21.XML XXXXXXXXXXX.XML " ] ||
  fail "stray name, per family: files $(ls "$tmp/pf" | tr '\n' ' ')"
"$bin" -q --db "$db" --refs "$refs" --families all --out "$tmp/out/all.xml" "$tmp/req.xml" 2>"$tmp/stderr" ||
  fail "stray name, all families: exit $? ($(cat "$tmp/stderr"))"
grep -q 'FAMILY id="1000"' "$tmp/out/all.xml" && fail "stray name, all families: family 1000 exported"
rm -f "$db/F01000_2023.xml"

# A family file that vanishes during a per-family export (after the first
# file was written) is a warning, and the family is skipped. Files are
# written by writer threads (at one job too, one beside the thread that
# builds), so family 3 may have been loaded before the first file was named:
# then it is exported, without a warning.
rm -rf "$tmp/pf"
cp "$db/F3_2023.xml" "$tmp/F3_2023.xml"
one_thread=
"$bin" --help 2>&1 | grep -q -- '--jobs' && one_thread="--jobs 1"
LD_PRELOAD=$shim ZPWKW_SHIM_UNLINK_ON_RENAME="$db/F3_2023.xml" \
  "$bin" $one_thread --db "$db" --refs "$refs" --per-family "$tmp/pf" "$tmp/req.xml" 2>"$tmp/stderr"
status=$?
[ $status = 0 ] || fail "vanished family file, per family: exit $status ($(cat "$tmp/stderr"))"
[ -e "$db/F3_2023.xml" ] && fail "vanished family file: the shim did not remove it"
if grep -q 'warning: family 3: no family file for 2023; skipped' "$tmp/stderr"; then
  [ "$(ls "$tmp/pf" | tr '\n' ' ')" = "2023_11.XML 2023_21.XML " ] ||
    fail "vanished family file, per family: files $(ls "$tmp/pf" | tr '\n' ' ')"
else
  [ "$(ls "$tmp/pf" | tr '\n' ' ')" = "2023_11.XML 2023_21.XML XXXXXXXXXXX.XML " ] ||
    fail "vanished family file, per family, loaded before it vanished: files $(ls "$tmp/pf" | tr '\n' ' ')"
fi
for f in "$tmp/pf"/*; do wellformed "$f"; done
mv "$tmp/F3_2023.xml" "$db/F3_2023.xml"

echo "$failures failure(s)"
[ "$failures" = 0 ]
