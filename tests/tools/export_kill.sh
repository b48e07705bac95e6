#!/usr/bin/env bash
# Interrupting zpwkw-export while it replaces a response file: SIGINT, SIGTERM
# and SIGKILL early in the walk and while the document is being written, to
# an unnamed file (the export runs in the program's process) and to a named
# temporary file (a folder without unnamed files: the export goes on in a
# supervised child). Afterwards the file is the old one or the whole new
# one, and after an interrupt (or a clean exit) no temporary file is left.
set -u
bin=$ZPWKW_BIN_DIR
refs=$ZPWKW_SAMPLE_REFS
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$bin/zpwkw-gendb" --quiet --families 2000 --seed 3 --year 2023 --out "$tmp/db" || exit 1
cat >"$tmp/request.xml" <<'XML'
<R><YEAR>2023</YEAR><CLIENTTEMPLATE><KEYWORDS/><STATUSES/></CLIENTTEMPLATE><FAMILIES type="zepralist"/></R>
XML
mkdir "$tmp/out"
response=$tmp/out/response.xml
old='<ZEPRA_EXPORT_RESPONSE><OLD/></ZEPRA_EXPORT_RESPONSE>'
temporaries() { ls -a "$tmp/out" | grep -c '\.tmp-'; }
args=(-q --db "$tmp/db" --refs "$refs" --families all --out "$response" "$tmp/request.xml")

# A clean run: the whole new document, no temporary file.
echo "$old" >"$response"
"$bin/zpwkw-export" "${args[@]}" || fail "clean run: exit $?"
schema=$ZPWKW_SOURCE_DIR/docs/schema/response.xsd
xmllint --noout --schema "$schema" "$response" 2>/dev/null || fail "clean run: not a valid response"
families=$(grep -o '<FAMILY id=' "$response" | wc -l)
[ "$families" = 2000 ] || fail "clean run: $families families"
[ "$(temporaries)" = 0 ] || fail "clean run: temporary file left"

# The test's shim comes before the sanitizer's runtime in a sanitizer build.
shim_env=(LD_PRELOAD="$ZPWKW_EXPORT_SHIM" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
for file in unnamed named; do
 # The test's shim takes the folder's unnamed files away.
 run=(env)
 [ $file = named ] && run=(env "${shim_env[@]}" ZPWKW_SHIM_NO_TMPFILE=1)
 for sig in INT TERM KILL; do
  for moment in early writing; do
    echo "$old" >"$response"
    rm -f "$tmp/out"/.*.tmp-* 2>/dev/null
    "${run[@]}" "$bin/zpwkw-export" "${args[@]}" 2>"$tmp/err" &
    pid=$!  # the program itself, not a subshell
    if [ $moment = early ]; then
      sleep 0.2
    else
      for _ in $(seq 1 3000); do
        [ "$(temporaries)" != 0 ] && break
        kill -0 $pid 2>/dev/null || break
        sleep 0.01
      done
    fi
    kill -$sig $pid 2>/dev/null
    wait $pid
    status=$?
    name="SIG$sig $moment, $file"
    if [ "$(cat "$response")" = "$old" ]; then
      [ $status != 0 ] || fail "$name: exit 0 but the old file stayed"
    else
      xmllint --noout --schema "$schema" "$response" 2>/dev/null || fail "$name: the response is neither old nor whole"
      [ "$(grep -o '<FAMILY id=' "$response" | wc -l)" = 2000 ] || fail "$name: the new response is not whole"
    fi
    if [ $sig = KILL ]; then
      # The export dies with the program: a leftover temporary file stops growing.
      sleep 0.3
      before=$(du -sb "$tmp/out" | cut -f1)
      sleep 0.5
      [ "$(du -sb "$tmp/out" | cut -f1)" = "$before" ] || fail "$name: the export went on after SIGKILL"
      rm -f "$tmp/out"/.*.tmp-* 2>/dev/null
    else
      [ $status -gt 128 ] || [ $status = 1 ] || [ "$(cat "$response")" != "$old" ] ||
        fail "$name: exit status $status"
      [ "$(temporaries)" = 0 ] || fail "$name: temporary file left: $(ls -a "$tmp/out")"
      [ $status -le 128 ] || grep -q 'interrupted by signal' "$tmp/err" || fail "$name: no message of the interrupt"
    fi
  done
 done
done

# An interrupt while the response is being named over the old file (linked
# under a temporary name, then renamed) waits until it stands under its own
# name: then the program ends by the signal, and no temporary name is left.
for sig in INT TERM; do
  echo "$old" >"$response"
  num=$(kill -l $sig)
  env "${shim_env[@]}" ZPWKW_SHIM_RAISE_AFTER_LINK=$num "$bin/zpwkw-export" "${args[@]}" 2>"$tmp/err"
  status=$?
  name="SIG$sig while named"
  [ $status = $((128 + num)) ] || fail "$name: exit status $status"
  grep -q "interrupted by signal $num" "$tmp/err" || fail "$name: no message of the interrupt"
  [ "$(grep -o '<FAMILY id=' "$response" | wc -l)" = 2000 ] || fail "$name: the new response is not whole"
  [ "$(temporaries)" = 0 ] || fail "$name: temporary file left: $(ls -a "$tmp/out")"
done

echo "$failures failure(s)"
[ "$failures" = 0 ]
