#!/usr/bin/env bash
# zpwkw-export's command line: arguments -> exit status, standard output and
# standard error, for the options, usage errors and missing inputs.
set -u
bin=$ZPWKW_BIN_DIR/zpwkw-export
src=$ZPWKW_SOURCE_DIR
refs=$ZPWKW_SAMPLE_REFS
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

# check NAME STATUS STDOUT_REGEX STDERR_REGEX -- ARGS...  ("" matches empty output)
check() {
  local name=$1 want=$2 outre=$3 errre=$4
  shift 5
  (cd "$tmp" && "$bin" "$@") >"$tmp/out" 2>"$tmp/err"
  local got=$?
  local ok=1
  [ "$got" = "$want" ] || ok=0
  if [ -z "$outre" ]; then [ ! -s "$tmp/out" ] || ok=0; else grep -Eq -- "$outre" "$tmp/out" || ok=0; fi
  if [ -z "$errre" ]; then [ ! -s "$tmp/err" ] || ok=0; else grep -Eq -- "$errre" "$tmp/err" || ok=0; fi
  if [ $ok = 0 ]; then
    echo "FAIL: $name: status $got (want $want)"
    echo "  stdout: $(head -c 400 "$tmp/out")"
    echo "  stderr: $(head -c 400 "$tmp/err")"
    failures=$((failures + 1))
  fi
}

printf '<R><YEAR>2023</YEAR><CLIENTTEMPLATE/></R>' >"$tmp/req.xml"
printf '<R><YEAR>2023</YEAR></R>' >"$tmp/notemplate.xml"
printf '<R><YEAR>2023</YEAR><CLIENTTEMPLATE>\n<oops></R>' >"$tmp/bad.xml"
printf '<R><CLIENTTEMPLATE/></R>' >"$tmp/noyear.xml"
printf '<R><YEAR>2023</YEAR><CLIENTTEMPLATE/><FAMILIES type="zepralist"/></R>' >"$tmp/zepra.xml"
: >"$tmp/empty.xml"
mkdir -p "$tmp/db"
db=$src/data/sample/db

check "help" 0 '^Usage: zpwkw-export' '' -- --help
check "help short" 0 '--per-family DIR' '' -- -h
check "version" 0 '^zpwkw-export [0-9]+\.[0-9]+' '' -- --version
check "unknown long option" 2 '' "unknown option '--frobnicate'.*|^Usage:" -- --frobnicate
check "unknown short option" 2 '' "unknown option '-z'" -- -z
check "option without argument" 2 '' "option '--db' needs an argument" -- --db
check "no request" 2 '' 'no request file given' -- --db "$db" --refs "$refs" --out o.xml
check "two requests" 2 '' 'exactly one request file' -- --db "$db" --refs "$refs" --out o.xml a.xml b.xml
check "no db" 2 '' '--db DIR is missing' -- --refs "$refs" --out o.xml req.xml
check "no refs" 2 '' '--refs DIR is missing' -- --db "$db" --out o.xml req.xml
check "no output" 2 '' 'either --out FILE or --per-family DIR' -- --db "$db" --refs "$refs" req.xml
check "both outputs" 2 '' 'either --out FILE or --per-family DIR' -- --db "$db" --refs "$refs" --out o.xml --per-family d req.xml
check "bad txmode" 2 '' '--txmode takes 1, 2, 3 or 4' -- --txmode 5 --db "$db" --refs "$refs" --out o.xml req.xml
check "bad year" 2 '' '--year takes a year' -- --year 20x3 --db "$db" --refs "$refs" --out o.xml req.xml
check "bad families" 2 '' "--families takes 'all' or 'marked'" -- --families some --db "$db" --refs "$refs" --out o.xml req.xml
check "header per family" 2 '' '--header goes with --out only' -- --header --db "$db" --refs "$refs" --per-family d req.xml
check "out is the request" 2 '' '--out names the request file' -- --db "$db" --refs "$refs" --out ./req.xml req.xml
mkdir -p "$tmp/pf" && cp "$tmp/req.xml" "$tmp/pf/2023_11.XML"
check "request among per-family names" 2 '' 'per-family file name inside --per-family DIR' -- --db "$db" --refs "$refs" --per-family pf pf/2023_11.XML
check "missing request" 1 '' 'nothere.xml: No such file or directory' -- --db "$db" --refs "$refs" --out o.xml nothere.xml
check "empty request" 1 '' 'empty.xml: the request file is empty' -- --db "$db" --refs "$refs" --out o.xml empty.xml
check "malformed request" 1 '' 'bad.xml:2:[0-9]+: not well-formed XML' -- --db "$db" --refs "$refs" --out o.xml bad.xml
check "no template" 1 '' 'notemplate.xml: the request has no CLIENTTEMPLATE element' -- --db "$db" --refs "$refs" --out o.xml notemplate.xml
check "no year" 1 '' 'noyear.xml: the request has no YEAR; give --year' -- --db "$db" --refs "$refs" --out o.xml noyear.xml
check "zepralist without families" 1 '' 'give --families all or --families marked' -- --db "$db" --refs "$refs" --out o.xml zepra.xml
check "missing db" 1 '' 'nodb: cannot open the client database: No such file or directory' -- --db nodb --refs "$refs" --out o.xml req.xml
check "missing refs" 1 '' 'norefs: the reference folder \(--refs\) does not exist' -- --db "$db" --refs norefs --out o.xml req.xml
check "missing out folder" 1 '' 'nofolder/o.xml: the folder of --out, /.*/nofolder, does not exist; nothing exported' -- --db "$db" --refs "$refs" --out nofolder/o.xml req.xml
[ ! -e "$tmp/o.xml" ] || { echo "FAIL: a failed export left o.xml"; failures=$((failures + 1)); }
check "relative paths, quiet" 0 '' '' -- -q -d "$db" -r "$refs" -o o.xml req.xml
[ -s "$tmp/o.xml" ] || { echo "FAIL: relative --out not written in the start folder"; failures=$((failures + 1)); }

# The library's messages: one line each on standard error, standard output
# clean; tax forms table names only with --verbose (one per form list, 11 in
# the sample), warnings dropped with --quiet, failures always shown.
sample=$src/data/sample/request.xml
printf '<R><YEAR>2023</YEAR><CLIENTTEMPLATE/><FAMILIES><FAMILY id="9999"/></FAMILIES></R>' >"$tmp/nofam.xml"
absent() {  # NAME REGEX: the last check's standard error has no line matching REGEX
  if grep -Eq -- "$2" "$tmp/err"; then
    echo "FAIL: $1: standard error has '$2': $(head -c 300 "$tmp/err")"
    failures=$((failures + 1))
  fi
}
check "sample, no forms table names" 0 '' '^zpwkw-export: report: 3 families, 11 clients, [0-9]+ elements, [0-9]+ bytes$' -- -d "$db" -r "$refs" -o o.xml "$sample"
absent "sample, no forms table names" 'ZP1WFO23'
check "sample, verbose" 0 '' '^zpwkw-export: tax forms table /.*/ZP1WFO23$' -- -v -d "$db" -r "$refs" -o o.xml "$sample"
[ "$(grep -c '^zpwkw-export: tax forms table /.*/ZP1WFO23$' "$tmp/err")" = 1 ] ||
  { echo "FAIL: verbose: not one line per table: $(head -c 300 "$tmp/err")"; failures=$((failures + 1)); }
absent "sample, verbose" 'ZP1WFO23.+ZP1WFO23|ZP1WFO23zpwkw'
# A missing dictionary is one line, quiet or not.
for q in '' -q; do
  check "no dictionary $q" 1 '' "^zpwkw-export: the keyword dictionary for tx mode 1 and year 2023 is ZP1W1_23\.ZPE, which the reference folder /.*/db does not hold; build it" -- $q --db "$db" --refs db --out o.xml req.xml
  [ "$(wc -l <"$tmp/err")" = 1 ] || { echo "FAIL: no dictionary $q: not one line: $(cat "$tmp/err")"; failures=$((failures + 1)); }
done
# A dictionary that is there but is none: the reader's line, then the code.
printf 'not a dictionary' >"$tmp/db/ZP1W1_23.ZPE"
check "not a dictionary" 1 '' 'ZP1W1_23\.ZPE: the keyword dictionary file is missing.*code 41' -- --db "$db" --refs db --out o.xml req.xml
rm "$tmp/db/ZP1W1_23.ZPE"
check "warning" 0 '' '^zpwkw-export: warning: family 9999: no family file' -- -d "$db" -r "$refs" -o o.xml nofam.xml
check "warning, quiet" 0 '' '' -- -q -d "$db" -r "$refs" -o o.xml nofam.xml
check "help names --verbose" 0 '-v, --verbose' '' -- --help

echo "$failures failure(s)"
[ "$failures" = 0 ]
