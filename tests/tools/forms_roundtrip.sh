#!/usr/bin/env bash
# zpwkw-forms: text -> file -> text is identical and file -> text -> file is
# byte-identical; accented letters are UTF-8 in the text, Windows-1252 in the file.
set -euo pipefail
bin=${ZPWKW_BIN_DIR:?}/zpwkw-forms
refs=${ZPWKW_SAMPLE_REFS:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bin" -p "$refs/ZP1WFO23" > "$work/sample.txt"
"$bin" -o "$work/again" "$work/sample.txt"
cmp "$refs/ZP1WFO23" "$work/again"
"$bin" -p "$work/again" | diff "$work/sample.txt" -
grep -q 'fr="État de la rémunération payée"' "$work/sample.txt"
# é is the single byte 0xE9 in the file.
LC_ALL=C grep -q $'r\xe9mun\xe9ration' "$work/again"

cat > "$work/t.txt" <<'TEXT'
value 4294967295
form Z9z store=none en="" fr=""
form AB\ store=records en="quote \" backslash \\ byte \x01 euro €" fr="Œuvre « guillemets »"
form A1_ store=header parts=3 en="thirty-six characters exactly here!!" fr="\x81 undefined byte"
TEXT
"$bin" -o "$work/t.bin" "$work/t.txt" 2> "$work/err" && { echo "FAIL: a backslash in a code was accepted"; exit 1; }
grep -q 't.txt: line 3: ' "$work/err"
sed -i 's/form AB\\ /form AB_ /' "$work/t.txt"
"$bin" -o "$work/t.bin" "$work/t.txt"
"$bin" -p "$work/t.bin" | diff "$work/t.txt" -
echo ok
