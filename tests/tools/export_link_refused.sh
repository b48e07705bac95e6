# Linking an unnamed file refused with EPERM, EXDEV or EMLINK (forced by the
# test shim on every linkat): each per-family file falls back to a named
# temporary file and a rename, at one job and at several, so that every file
# is written as without the refusal; the one-file export too. No temporary
# file is left.
set -u
bin=$ZPWKW_BIN_DIR
refs=$ZPWKW_SAMPLE_REFS
shim=$ZPWKW_EXPORT_SHIM
# In the sanitizer build the shim is preloaded ahead of the sanitizer's runtime.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$bin/zpwkw-gendb" --quiet --families 60 --seed 3 --year 2023 --out "$tmp/db" || exit 1
cat >"$tmp/request.xml" <<'XML'
<R><YEAR>2023</YEAR><CLIENTTEMPLATE><KEYWORDS/><STATUSES/></CLIENTTEMPLATE><FAMILIES type="zepralist"/></R>
XML
"$bin/zpwkw-export" -q --db "$tmp/db" --refs "$refs" --per-family "$tmp/ref" "$tmp/request.xml" || exit 1
"$bin/zpwkw-export" -q --db "$tmp/db" --refs "$refs" --families all --out "$tmp/ref.xml" "$tmp/request.xml" || exit 1

for err in EPERM EXDEV EMLINK; do
  for jobs in 1 8; do
    what="$err, --jobs $jobs"
    rm -rf "$tmp/pf"
    LD_PRELOAD=$shim ZPWKW_SHIM_LINK_ERRNO=$err "$bin/zpwkw-export" -q --jobs "$jobs" --db "$tmp/db" \
      --refs "$refs" --per-family "$tmp/pf" "$tmp/request.xml" 2>"$tmp/err" ||
      fail "$what: exit $? ($(head -3 "$tmp/err"))"
    diff -r "$tmp/ref" "$tmp/pf" >/dev/null || fail "$what: the files differ from those written with links"
    [ "$(ls -A "$tmp/pf" | grep -c '\.tmp-')" = 0 ] || fail "$what: temporary files left"
  done
  LD_PRELOAD=$shim ZPWKW_SHIM_LINK_ERRNO=$err "$bin/zpwkw-export" -q --db "$tmp/db" --refs "$refs" \
    --families all --out "$tmp/one.xml" "$tmp/request.xml" 2>"$tmp/err" || fail "$err, one file: exit $?"
  cmp -s "$tmp/ref.xml" "$tmp/one.xml" 2>/dev/null ||
    [ "$(sed 's/<TIMESTART>[^<]*</</' "$tmp/ref.xml")" = "$(sed 's/<TIMESTART>[^<]*</</' "$tmp/one.xml")" ] ||
    fail "$err, one file: differs"
  [ "$(ls -A "$tmp" | grep -c '\.tmp-')" = 0 ] || fail "$err, one file: temporary files left"
done

echo "$failures failure(s)"
[ "$failures" = 0 ]
