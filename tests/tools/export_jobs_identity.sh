#!/usr/bin/env bash
# zpwkw-export gives the same result at every thread count: a 2,000-family
# database with families without a household head and damaged family files
# at known numbers, exported to one file, one file per family, and from
# FAMILY and CLIENTS lists, and a small clean database exported to its end,
# with --jobs 1, 2, 4, 8 and 15. Exit statuses, standard error and every
# response (time stamps masked) must be those of --jobs 1. While the program
# has no --jobs option, the exports run once, single-threaded, and only the
# fixed expectations are checked.
#
# ZPWKW_IDENTITY_FAMILIES sets the database size (default 2000; 300 when the
# program is built with ThreadSanitizer, 1000 with AddressSanitizer, which
# run it several times slower); ZPWKW_IDENTITY_JOBS the thread counts
# (default "1 2 4 8 15"); ZPWKW_IDENTITY_KEEP=1 keeps the scratch folder.
set -u
bin=$ZPWKW_BIN_DIR
refs=$ZPWKW_SAMPLE_REFS
export=$bin/zpwkw-export
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

sanitizer=none default=2000
case $(ldd "$export" 2>/dev/null) in
  *libtsan*) sanitizer=thread default=300 ;;
  *libasan*) sanitizer=address default=1000 ;;
esac
n=${ZPWKW_IDENTITY_FAMILIES:-$default}
jobs_list=${ZPWKW_IDENTITY_JOBS:-1 2 4 8 15}
[ "$n" -ge 200 ] 2>/dev/null || { echo "ZPWKW_IDENTITY_FAMILIES must be 200 or more"; exit 2; }

# Memory-backed scratch space where there is room: the per-family export
# syncs every file, which on a disk costs far more than the export itself.
parent=${TMPDIR:-/tmp}
if [ -d /dev/shm ] && [ -w /dev/shm ] &&
   [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt $((n * 400)) ]; then
  parent=/dev/shm
fi
work=$(mktemp -d "$parent/zpwkw-identity.XXXXXX")
trap '[ -n "${ZPWKW_IDENTITY_KEEP:-}" ] || rm -rf "$work"' EXIT

# Known places, from the size: the one-file walk ends at the first family
# without a household head (h1); one damaged file lies just behind it, where
# a loader working ahead meets it, and the per-family export stops there.
h1=$((n * 3 / 5)) h2=$((n * 3 / 5 + 1))
d1=$((n * 3 / 5 + 3)) d2=$((n * 17 / 20)) d3=$((n * 199 / 200)) d4=$n
"$bin/zpwkw-gendb" --quiet --families "$n" --seed 12 --year 2023 --out "$work/db" \
  --headless "$h1,$h2" --damaged "$d1:truncated,$d2:element,$d3:type,$d4:empty" ||
  { echo "FAIL: zpwkw-gendb"; exit 1; }
# A small clean database, whose walks run to the end of the family list;
# list lengths that grow with the size.
end_n=$((n * 3 / 40)) lf=$((n / 50)) lc=$((n / 33))
"$bin/zpwkw-gendb" --quiet --families "$end_n" --seed 12 --year 2023 --out "$work/db-end" ||
  { echo "FAIL: zpwkw-gendb"; exit 1; }

# Every section of the client template, the template echoed. The exports
# of the large database leave out the e-filing document, the slowest section;
# the lists and the small database have all.
sections='<CRAT1DATA/><CRANOADATA/><CRAT1EFILEDATA/>
    <KEYWORDS/>
    <TAXRETURN tag="RETURN">
      <FORMLIST lang="E"/>
      <PAGEFIELDS tag="Amounts" kind="computed">
        <PAGEFIELD id="P1:110" tag="Income"/>
        <PAGEFIELD id="(P1:110 + P1:120)" tag="Total"/>
        <PAGEFIELD id="(P2:110 = 0) ? '"'none'"' : '"'some'"'" tag="Has"/>
        <PAGETABLE id="S3:TA" tag="Gains"><TABLEROW tag="Row"><ROWFIELD id="100"/><ROWFIELD id="110"/></TABLEROW></PAGETABLE>
      </PAGEFIELDS>
      <PAGECODE id="P1"><FIELD id="100"/><FIELD id="110"/><FIELD id="150"/></PAGECODE>
    </TAXRETURN>
    <TAXRETURN tag="FEDERAL" source="snapfedorprod"><PAGECODE id="P3"><FIELD id="120"/></PAGECODE></TAXRETURN>
    <STATUSES/>'
request() {  # request FILE LEAVE_OUT BODY: a request without the LEAVE_OUT section
  printf '<?xml version="1.0" encoding="utf-8"?>\n<ZEPRA_EXPORT_REQUEST><YEAR>2023</YEAR><PRODUCT>ZPT1</PRODUCT>\n<CLIENTTEMPLATE echo="yes">%s</CLIENTTEMPLATE>\n%s\n</ZEPRA_EXPORT_REQUEST>\n' \
    "${sections/<$2\/>/}" "$3" >"$1"
}
families() { for f in "$@"; do printf '<FAMILY id="%s"/>' "$f"; done; }
request "$work/all.xml" CRAT1EFILEDATA '<FAMILIES type="zepralist"/>'
request "$work/full.xml" none '<FAMILIES type="zepralist"/>'
# Lists: families in an order of their own, one without a file; then
# clients, some with a plan letter, one of a family without a household
# head, the list ending at a client the database does not hold.
clients=
for f in $(seq $((n / 20)) $((n / 20 + lc))); do
  case $((f % 3)) in 0) clients="$clients<CLIENT id=\"$((f * 10 + 1))\"/>" ;;
                     1) clients="$clients<CLIENT id=\"$((f * 10 + 1)) B\"/>" ;;
                     2) clients="<CLIENT id=\"$((f * 10 + 1))\"/>$clients" ;; esac
done
request "$work/lists.xml" none "<FAMILIES>$(families $(seq $((n / 4 + lf)) -1 $((n / 4))) $((n + 5)) $(seq 1 20))</FAMILIES>
<CLIENTS>$clients<CLIENT id=\"$((h1 * 10 + 1))\"/><CLIENT id=\"999999999\"/><CLIENT id=\"11\"/></CLIENTS>"
# Damaged files before a family without a household head ends the list:
# the export fails, naming each.
request "$work/damaged.xml" none "<FAMILIES>$(families 5 "$d2" 6 "$d1" "$d3" 7 "$d4" 8 "$h1" 9)</FAMILIES>"
for r in all full lists damaged; do
  xmllint --noout "$work/$r.xml" || { echo "FAIL: the request $r.xml is not well-formed"; exit 1; }
done

mask() { sed 's|<TIMESTART>[0-9]*</TIMESTART>|<TIMESTART>T</TIMESTART>|' "$1"; }

kinds="all pf lists damaged end-all end-pf"

# lint LABEL KIND FILE...: xmllint --noout on responses.
lint() {
  local label=$1 kind=$2
  shift 2
  xmllint --noout --huge "$@" 2>"$work/lint" || fail "$label $kind: not well-formed: $(head -3 "$work/lint")"
}

# run LABEL [OPTION]...: the four exports with these options. Each one's exit
# status, standard error and the digests of its masked responses go to
# $work/LABEL/. Every distinct response is checked with xmllint: those of
# the first run, and those of a later run that differ from them (the same
# bytes are the same document).
run() {
  local label=$1 out=$work/out first=yes
  shift
  [ -d "$work/j1" ] && first=no
  mkdir -p "$work/$label"
  for kind in $kinds; do
    local r=$work/$label/$kind
    rm -rf "$out"
    mkdir -p "$out"
    case $kind in
      all) args=(--families all --out "$out/response.xml" "$work/all.xml") ;;
      pf) args=(--per-family "$out/pf" "$work/all.xml") ;;
      lists) args=(--out "$out/response.xml" "$work/lists.xml") ;;
      damaged) args=(--out "$out/response.xml" "$work/damaged.xml") ;;
      end-all) args=(--families all --out "$out/response.xml" "$work/full.xml") ;;
      end-pf) args=(--per-family "$out/pf" "$work/full.xml") ;;
    esac
    local db=$work/db
    [ "${kind#end-}" = "$kind" ] || db=$work/db-end
    "$export" "$@" --db "$db" --refs "$refs" "${args[@]}" >"$r.stdout" 2>"$r.stderr"
    echo $? >"$r.status"
    [ -s "$r.stdout" ] && fail "$label $kind: standard output is not empty"
    find "$out" -name '.*tmp*' | grep -q . &&
      fail "$label $kind: a temporary file was left: $(find "$out" -name '.*tmp*' | head -3)"
    : >"$r.digest"
    if [ -e "$out/response.xml" ]; then
      echo "response.xml $(mask "$out/response.xml" | sha256sum | cut -d' ' -f1)" >>"$r.digest"
      if [ $first = yes ]; then
        tr '<' '\n' <"$out/response.xml" | grep '^FAMILY id=' | tr -dc '0-9\n' >"$r.families"
        tr '<' '\n' <"$out/response.xml" | sed -n '/^CLIENTS>/,$p' | grep -c '^CLIENT ' >"$r.clients"
      fi
    fi
    # Per-family files carry no time stamp.
    if [ -d "$out/pf" ] && ls "$out/pf" | grep -q .; then
      (cd "$out/pf" && sha256sum -- * | awk '{ print $2, $1 }') >>"$r.digest"
    fi
    if [ $first = yes ] || ! cmp -s "$r.digest" "$work/j1/$kind.digest"; then
      [ -e "$out/response.xml" ] && lint "$label" "$kind" "$out/response.xml"
      [ -d "$out/pf" ] && ls "$out/pf" | grep -q . && lint "$label" "$kind" "$out/pf"/*
    fi
  done
}

# The fixed expectations, on one run.
expect() {
  local r=$work/$1
  [ "$(cat "$r/all.status")" = 0 ] || fail "$1 all: exit $(cat "$r/all.status"): $(head -c 300 "$r/all.stderr")"
  [ "$(wc -l <"$r/all.families")" = $((h1 - 1)) ] ||
    fail "$1 all: $(wc -l <"$r/all.families") families, expected $((h1 - 1)) (the list ends at $h1)"
  [ "$(head -1 "$r/all.families"):$(tail -1 "$r/all.families")" = "1:$((h1 - 1))" ] ||
    fail "$1 all: families $(head -1 "$r/all.families") to $(tail -1 "$r/all.families")"
  grep -q "warning: family $h1 not exported" "$r/all.stderr" || fail "$1 all: no warning for family $h1"
  grep -q '_2023\.xml:[0-9]*: ' "$r/all.stderr" && fail "$1 all: reports a damaged file the walk never reached"

  [ "$(cat "$r/pf.status")" = 1 ] || fail "$1 pf: exit $(cat "$r/pf.status"), expected 1 (F${d1}_2023.xml is damaged)"
  grep -q "F${d1}_2023\.xml:[0-9]*: " "$r/pf.stderr" || fail "$1 pf: F${d1}_2023.xml not named"
  [ "$(grep -c '_2023\.xml:[0-9]*: ' "$r/pf.stderr")" = 1 ] || fail "$1 pf: more than the first damaged file reported"
  # Every family before the damaged file has its file (the two without a
  # household head share a name, which the comparison across --jobs covers).
  local missing
  missing=$(for f in $(seq 1 $((d1 - 1))); do
              [ "$f" = "$h1" ] || [ "$f" = "$h2" ] || echo "${f}_$((f * 10 + 1)).XML"
            done | sort | comm -23 - <(cut -d' ' -f1 "$r/pf.digest" | sort) | head -3)
  [ -z "$missing" ] || fail "$1 pf: no file $missing"
  grep -q '^XXXXXXXXXXX.XML ' "$r/pf.digest" || fail "$1 pf: no file XXXXXXXXXXX.XML"
  grep -q "^${d1}_" "$r/pf.digest" && fail "$1 pf: a file for the damaged family $d1"

  [ "$(cat "$r/lists.status")" = 0 ] || fail "$1 lists: exit $(cat "$r/lists.status"): $(head -c 300 "$r/lists.stderr")"
  [ "$(wc -l <"$r/lists.families")" = $((lf + 21)) ] ||
    fail "$1 lists: $(wc -l <"$r/lists.families") families, expected $((lf + 21))"
  [ "$(cat "$r/lists.clients")" = $((lc + 2)) ] || fail "$1 lists: $(cat "$r/lists.clients") clients, expected $((lc + 2))"
  grep -q "warning: family $((n + 5)): no family file" "$r/lists.stderr" || fail "$1 lists: no warning for family $((n + 5))"
  grep -q "warning: client 999999999 is not in the database" "$r/lists.stderr" || fail "$1 lists: no warning for client 999999999"

  for kind in end-all end-pf; do
    [ "$(cat "$r/$kind.status")" = 0 ] || fail "$1 $kind: exit $(cat "$r/$kind.status"): $(head -c 300 "$r/$kind.stderr")"
  done
  [ "$(wc -l <"$r/end-all.families")" = "$end_n" ] ||
    fail "$1 end-all: $(wc -l <"$r/end-all.families") families, expected $end_n"
  [ "$(wc -l <"$r/end-pf.digest")" = "$end_n" ] || fail "$1 end-pf: $(wc -l <"$r/end-pf.digest") files, expected $end_n"

  [ "$(cat "$r/damaged.status")" = 1 ] || fail "$1 damaged: exit $(cat "$r/damaged.status"), expected 1"
  [ -s "$r/damaged.digest" ] && fail "$1 damaged: a response was written"
  [ "$(grep -o 'F[0-9]*_2023\.xml:[0-9]*: ' "$r/damaged.stderr" | cut -d_ -f1 | tr '\n' ' ')" = "F$d2 F$d1 F$d3 F$d4 " ] ||
    fail "$1 damaged: damaged files named: $(grep -o 'F[0-9]*_2023\.xml:[0-9]*: ' "$r/damaged.stderr" | tr '\n' ' ')"
}

same() {  # same LABEL: LABEL's results equal those of j1
  for kind in $kinds; do
    for part in status stderr digest; do
      cmp -s "$work/j1/$kind.$part" "$work/$1/$kind.$part" ||
        fail "$1 $kind: $part differs from --jobs 1: $(diff "$work/j1/$kind.$part" "$work/$1/$kind.$part" | head -4 | cut -c1-200)"
    done
  done
}

start=$(date +%s)
if "$export" --help | grep -q -- '--jobs'; then
  for j in $jobs_list; do
    run "j$j" --jobs "$j"
    [ "$j" = 1 ] && expect j1
    [ "$j" = 1 ] || same "j$j"
  done
  checked="--jobs $jobs_list compared"
else
  run j1
  expect j1
  checked="single-threaded only"
  echo "SKIPPED: the --jobs comparison: 'zpwkw-export --help' does not mention --jobs yet;" \
       "the single-threaded export was run once and checked"
fi
echo "$n families (sanitizer: $sanitizer), $checked, $(($(date +%s) - start)) s; $failures failure(s)"
[ "$failures" = 0 ]
