#!/usr/bin/env bash
# The request schema: every sample request and the example of docs/request.md
# validate; a table of client templates shows what it accepts (the spellings
# the export reads, values in any case, foreign namespaces) and what it
# refuses (the misspellings and values the export passes over).
set -u
src=$ZPWKW_SOURCE_DIR
schema=$src/docs/schema/request.xsd
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
valid() { xmllint --noout --schema "$schema" "$1" 2>"$work/lint"; }

for f in "$src"/data/sample/request.xml "$src"/data/sample/requests/*.xml; do
  valid "$f" || fail "$f: $(cat "$work/lint")"
done
# The complete example: the first xml block of the page.
awk '/^```xml$/ && !done { inside = 1; next } /^```$/ && inside { inside = 0; done = 1 } inside' \
  "$src/docs/request.md" >"$work/doc.xml"
grep -q '<ZEPRA_EXPORT_REQUEST>' "$work/doc.xml" || fail "no example in docs/request.md"
valid "$work/doc.xml" || fail "the example of docs/request.md: $(cat "$work/lint")"

# VERDICT | ROOT CHILDREN (inside <ZEPRA_EXPORT_REQUEST>)
cases=$(cat <<'TABLE'
valid|<YEAR> 2023 </YEAR><PRODUCT>zuvede3</PRODUCT><CLIENTTEMPLATE/>
valid|<YEAR></YEAR><CLIENTTEMPLATE echo="YES"/><FAMILIES type="XmlList"><FAMILY id="7"/></FAMILIES>
valid|<CLIENTTEMPLATE echo=""/><CLIENTS type="zepramarked"><CLIENT id="417"/><CLIENT id="417 B"/><CLIENT id="417b"/></CLIENTS>
valid|<USER_HDR tag="BATCH">42</USER_HDR><USER_HDR>x</USER_HDR><CLIENTTEMPLATE/>
valid|<CLIENTTEMPLATE><KEYWORDS type="KWTAG" tag=""><KW id="345" tag="Phone (home)" nosep="yes" minOccurs="1"/></KEYWORDS></CLIENTTEMPLATE>
valid|<CLIENTTEMPLATE><KEYWORDS type=""><KW id="PHONE"/></KEYWORDS><KEYWORDS/></CLIENTTEMPLATE>
valid|<CLIENTTEMPLATE><TAXRETURN source="SnapFedOrProd" tag="123456789012345678901234567890"><FORMLIST lang="EN"/></TAXRETURN></CLIENTTEMPLATE>
valid|<CLIENTTEMPLATE><TAXRETURN><PAGEFIELDS a="1"><pagefields><pagefield id="T1P1:100" unit="CAD"/></pagefields><pagetable id="S3:TA"><tablerow><rowfield id="110"/></tablerow></pagetable><pagefieldtable id="S3:TA"><field id="1"/></pagefieldtable></PAGEFIELDS></TAXRETURN></CLIENTTEMPLATE>
valid|<CLIENTTEMPLATE xmlns:n="urn:notes" n:by="me"><n:NOTE/><STATUSES n:x="1"/><STATUSES> </STATUSES></CLIENTTEMPLATE>
invalid|<CLIENTTEMPLATE><KEYWORD/></CLIENTTEMPLATE>
invalid|<CLIENTTEMPLATE><STATUS/></CLIENTTEMPLATE>
invalid|<CLIENTTEMPLATE><TAXRETRUN/></CLIENTTEMPLATE>
invalid|<CLIENTTEMPLATE/><FAMILY id="1"/>
invalid|<CLIENTTEMPLATE echo="maybe"/>
invalid|<CLIENTTEMPLATE/><FAMILIES type="everything"/>
invalid|<CLIENTTEMPLATE><KEYWORDS type="xml"/></CLIENTTEMPLATE>
invalid|<CLIENTTEMPLATE><KEYWORDS><KW/></KEYWORDS></CLIENTTEMPLATE>
invalid|<CLIENTTEMPLATE><KEYWORDS><KW id="345" minOccurs="one"/></KEYWORDS></CLIENTTEMPLATE>
invalid|<CLIENTTEMPLATE><KEYWORDS><KW id="345" tags="x"/></KEYWORDS></CLIENTTEMPLATE>
invalid|<CLIENTTEMPLATE><TAXRETURN source="snapshot"/></CLIENTTEMPLATE>
invalid|<CLIENTTEMPLATE><TAXRETURN tag="1234567890123456789012345678901"/></CLIENTTEMPLATE>
invalid|<CLIENTTEMPLATE><TAXRETURN><FORMLIST lang="e"/></TAXRETURN></CLIENTTEMPLATE>
invalid|<CLIENTTEMPLATE><TAXRETURN><FORMLIST lang="English"/></TAXRETURN></CLIENTTEMPLATE>
invalid|<CLIENTTEMPLATE><TAXRETURN><PAGEFIELDS><PAGEFIELD/></PAGEFIELDS></TAXRETURN></CLIENTTEMPLATE>
invalid|<CLIENTTEMPLATE><TAXRETURN><PAGEFIELDS><PAGEFEILD id="1"/></PAGEFIELDS></TAXRETURN></CLIENTTEMPLATE>
invalid|<CLIENTTEMPLATE><TAXRETURN><PAGECODE id="T1P1"><FIELD id="abc"/></PAGECODE></TAXRETURN></CLIENTTEMPLATE>
invalid|<CLIENTTEMPLATE/><CLIENTS><CLIENT id=" 417 B"/></CLIENTS>
invalid|<YEAR>deux mille</YEAR><CLIENTTEMPLATE/>
TABLE
)
while IFS='|' read -r verdict children; do
  printf '<ZEPRA_EXPORT_REQUEST>%s</ZEPRA_EXPORT_REQUEST>\n' "$children" >"$work/r.xml"
  if valid "$work/r.xml"; then got=valid; else got=invalid; fi
  [ "$got" = "$verdict" ] || fail "$children: $got, wanted $verdict ($(head -1 "$work/lint"))"
done <<<"$cases"

echo "$failures failure(s)"
[ "$failures" = 0 ]
