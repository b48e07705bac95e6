#!/usr/bin/env bash
# zpwkw-export's checks before any work: input -> exit status and a fragment
# of the message. Each case also gives a database folder that does not exist
# where the check must come first, so a message about the database would
# show that work began before the check.
set -u
bin=$ZPWKW_BIN_DIR/zpwkw-export
src=$ZPWKW_SOURCE_DIR
refs=$ZPWKW_SAMPLE_REFS
db=$src/data/sample/db
tmp=$(mktemp -d)
trap 'chmod -R u+w "$tmp" 2>/dev/null; rm -rf "$tmp"' EXIT
failures=0

printf '<R><YEAR>2023</YEAR><PRODUCT>ZPT1</PRODUCT><CLIENTTEMPLATE><STATUSES/></CLIENTTEMPLATE><FAMILIES><FAMILY id="1001"/></FAMILIES></R>\n' >"$tmp/req.xml"
printf '<R><YEAR>2022</YEAR><PRODUCT>ZPT2</PRODUCT><CLIENTTEMPLATE/></R>\n' >"$tmp/req22.xml"
printf '<R><YEAR>deux mille</YEAR><CLIENTTEMPLATE/></R>\n' >"$tmp/deux.xml"
mkdir -p "$tmp/emptyrefs" "$tmp/ro" "$tmp/ro/pf" && chmod a-w "$tmp/ro" "$tmp/ro/pf"
: >"$tmp/afile"
# A family file in Latin-1 that declares UTF-8; the offset of its first byte
# that is not ASCII.
cp -r "$db" "$tmp/latin"
iconv -f utf-8 -t latin1 "$db/F1001_2023.xml" >"$tmp/latin/F1001_2023.xml"
offset=$(python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); print(next(i for i, b in enumerate(d) if b >= 0x80))' "$tmp/latin/F1001_2023.xml")
nodb=$tmp/nodb

# status|message fragment (fixed text)|arguments (word-split; ~ is $tmp)
cases="
1|the reference folder (--refs) does not exist|--db $nodb --refs ~/norefs --out ~/o.xml ~/req.xml
1|the reference folder (--refs) is not a folder|--db $nodb --refs ~/afile --out ~/o.xml ~/req.xml
1|build it from its text with 'zpwkw-dict -o ~/emptyrefs/ZP1W1_23.ZPE SOURCE'|--db $nodb --refs ~/emptyrefs --out ~/o.xml ~/req.xml
1|the keyword dictionary for tx mode 1 and year 2023 is ZP1W1_23.ZPE|--db $nodb --refs ~/emptyrefs --out ~/o.xml ~/req.xml
1|the keyword dictionary for tx mode 2 and year 2022 is ZP2W1_22.ZPE|--db $nodb --refs ~/emptyrefs --txmode 2 --out ~/o.xml ~/req22.xml
1|o.xml: the folder of --out, ~/nofolder, does not exist; nothing exported|--db $nodb --refs $refs --out ~/nofolder/o.xml ~/req.xml
1|the folder that holds --per-family, ~/nofolder, does not exist|--db $nodb --refs $refs --per-family ~/nofolder/pf ~/req.xml
1|the folder of --report, ~/nofolder, does not exist|--db $nodb --refs $refs --out ~/o.xml --report ~/nofolder/r.json ~/req.xml
2|--per-family names a file; give a folder|--db $nodb --refs $refs --per-family ~/afile ~/req.xml
1|the request's YEAR \"deux mille\" is not a number|--db $nodb --refs $refs --out ~/o.xml ~/deux.xml
1|F1001_2023.xml:11: the byte 0xE9 at byte offset $offset is not valid UTF-8|--db ~/latin --refs $refs --out ~/o.xml ~/req.xml
"
if [ "$(id -u)" != 0 ]; then  # root writes everywhere
  cases="$cases
1|o.xml: the folder of --out, ~/ro, cannot be written (Permission denied|--db $nodb --refs $refs --out ~/ro/o.xml ~/req.xml
1|the --per-family folder, ~/ro/pf, cannot be written|--db $nodb --refs $refs --per-family ~/ro/pf ~/req.xml
1|the folder that holds --per-family, ~/ro, cannot be written|--db $nodb --refs $refs --per-family ~/ro/new ~/req.xml
"
fi

while IFS='|' read -r want fragment args; do
  [ -n "$want" ] || continue
  fragment=${fragment//\~/$tmp}
  args=${args//\~/$tmp}
  # shellcheck disable=SC2086
  "$bin" $args >"$tmp/out" 2>"$tmp/err"
  got=$?
  if [ "$got" != "$want" ] || ! grep -qF -- "$fragment" "$tmp/err" || grep -q 'client database' "$tmp/err"; then
    echo "FAIL: $args"
    echo "  status $got (want $want), want '$fragment' in: $(head -c 400 "$tmp/err")"
    failures=$((failures + 1))
  fi
  [ -e "$tmp/o.xml" ] && { echo "FAIL: $args: o.xml written"; failures=$((failures + 1)); rm -f "$tmp/o.xml"; }
done <<<"$cases"

echo "$failures failure(s)"
[ "$failures" = 0 ]
