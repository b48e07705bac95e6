#!/usr/bin/env bash
# zpwkw-dict: text -> file -> text is identical, file -> text -> file is
# byte-identical, for the sample dictionary and for a version 4 dictionary.
set -euo pipefail
bin=${ZPWKW_BIN_DIR:?}/zpwkw-dict
refs=${ZPWKW_SAMPLE_REFS:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bin" -p "$refs/ZP1W1_23.ZPE" > "$work/sample.txt"
"$bin" -o "$work/again.ZPE" "$work/sample.txt"
cmp "$refs/ZP1W1_23.ZPE" "$work/again.ZPE"
"$bin" --print "$work/again.ZPE" --output "$work/sample2.txt"
diff "$work/sample.txt" "$work/sample2.txt"
grep -q '^keyword 12833 CLIENTCODE ' "$work/sample.txt"

cat > "$work/v4.txt" <<'TEXT'
version 4
width 12
category 0 yeartest=0 label=NONE
category 1 yeartest=1
skip1 00ff10
placeholder id=-1 years=0x01
keyword 7 SEVEN class=2 fbits=5 fnum=255 cat=1 years=0x80 attr=0x021f number=255 res6=7 res12=0xdeadbeef
keyword -300 minus
TEXT
"$bin" -o "$work/v4.bin" "$work/v4.txt"
"$bin" -p "$work/v4.bin" > "$work/v4.out"
diff "$work/v4.txt" "$work/v4.out"
echo ok
