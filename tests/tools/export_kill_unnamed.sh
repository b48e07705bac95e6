# SIGKILL at any moment of an export leaves no temporary file where the file
# system has unnamed files (this test's folder does, or it is skipped): the
# one-file response and each per-family file are written unnamed and named
# only once whole. What stands is the old file or the whole new one.
set -u
bin=$ZPWKW_BIN_DIR
refs=$ZPWKW_SAMPLE_REFS
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
temporaries() { ls -a "$1" | grep -c '\.tmp-'; }

# Unnamed files here? (python3's os.O_TMPFILE, else assume so on Linux.)
if command -v python3 >/dev/null &&
  ! python3 -c "import os,sys; os.close(os.open(sys.argv[1], os.O_TMPFILE | os.O_WRONLY))" "$tmp" 2>/dev/null; then
  echo "SKIPPED: no unnamed files (O_TMPFILE) in $tmp"
  exit 77
fi

"$bin/zpwkw-gendb" --quiet --families 1500 --seed 7 --year 2023 --out "$tmp/db" || exit 1
cat >"$tmp/request.xml" <<'XML'
<R><YEAR>2023</YEAR><CLIENTTEMPLATE><KEYWORDS/><STATUSES/></CLIENTTEMPLATE><FAMILIES type="zepralist"/></R>
XML
mkdir "$tmp/out"
one=(--jobs 1 -q --db "$tmp/db" --refs "$refs" --families all --out "$tmp/out/r.xml" "$tmp/request.xml")
start=$(date +%s%N)
"$bin/zpwkw-export" "${one[@]}" || exit 1
clean_ms=$(( ($(date +%s%N) - start) / 1000000 ))
cp "$tmp/out/r.xml" "$tmp/whole.xml"

for percent in 20 50 80 95; do
  echo "<old/>" >"$tmp/out/r.xml"
  "$bin/zpwkw-export" "${one[@]}" &
  pid=$!
  sleep "$(awk -v m="$clean_ms" -v p="$percent" 'BEGIN { printf "%.3f", m * p / 100000 }')"
  kill -KILL $pid 2>/dev/null
  wait $pid 2>/dev/null
  sleep 0.3  # the export's child dies with the program
  what="one file, killed at $percent %"
  [ "$(temporaries "$tmp/out")" = 0 ] || fail "$what: temporary files left: $(ls -a "$tmp/out" | tr '\n' ' ')"
  if [ "$(cat "$tmp/out/r.xml")" != "<old/>" ]; then
    cmp -s <(sed 's/<TIMESTART>[^<]*</</' "$tmp/out/r.xml") <(sed 's/<TIMESTART>[^<]*</</' "$tmp/whole.xml") ||
      fail "$what: the response is neither old nor whole"
  fi
  rm -rf "$tmp/pf"
  "$bin/zpwkw-export" --jobs 4 -q --db "$tmp/db" --refs "$refs" --per-family "$tmp/pf" "$tmp/request.xml" &
  pid=$!
  sleep "$(awk -v m="$clean_ms" -v p="$percent" 'BEGIN { printf "%.3f", m * p / 200000 }')"
  kill -KILL $pid 2>/dev/null
  wait $pid 2>/dev/null
  sleep 0.3
  what="per family, killed at $percent % of the one-file time / 2"
  if [ -d "$tmp/pf" ]; then
    [ "$(temporaries "$tmp/pf")" = 0 ] || fail "$what: temporary files left"
    for f in "$tmp/pf"/*.XML; do
      [ -e "$f" ] || continue
      xmllint --noout "$f" 2>/dev/null || fail "$what: ${f##*/} is not whole"
    done
  fi
done

echo "$failures failure(s)"
[ "$failures" = 0 ]
