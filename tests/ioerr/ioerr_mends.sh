#!/usr/bin/env bash
# Failures of the system that the export once read as data, one case each:
# a forms table that cannot be opened or read (not missing), a family file
# that cannot be read while a client is looked up, something other than a
# regular file under the name of a family file, a forms table or the
# dictionary (never waited on), and a file that passes the size limit. Each
# case runs zpwkw-export -q (under the I/O-error injector where it fails a
# call) and wants its exit status, a line on standard error, the old response
# kept on failure, and no hang.
set -u
bin=${ZPWKW_BIN_DIR:?}
src=${ZPWKW_SOURCE_DIR:?}
refs=${ZPWKW_SAMPLE_REFS:?}
shim=${ZPWKW_IOERR_SHIM:?}
program=$bin/zpwkw-export
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

db=$src/data/sample/db
request=$src/data/sample/request.xml
# Only a CLIENTS list, so that a client's family is found by the lookup:
# client 4001 is in the last family file, which no FAMILY names.
sed '/<FAMILIES/,/<\/FAMILIES>/d; s#<CLIENT id="3002"/>#<CLIENT id="4001"/><CLIENT id="3002"/>#' "$request" >"$tmp/clients.xml"
grep -q 'CLIENT id="4001"' "$tmp/clients.xml" || { echo "FAIL: the CLIENTS request was not made"; exit 1; }

# A database and reference folders with a FIFO under one name.
cp -r "$db" "$tmp/fifo-db" && rm "$tmp/fifo-db/F1002_2023.xml" && mkfifo "$tmp/fifo-db/F1002_2023.xml"
cp -r "$refs" "$tmp/fifo-forms" && rm "$tmp/fifo-forms/ZP1WFO23" && mkfifo "$tmp/fifo-forms/ZP1WFO23"
cp -r "$refs" "$tmp/fifo-dict" && rm "$tmp/fifo-dict/ZP1W1_23.ZPE" && mkfifo "$tmp/fifo-dict/ZP1W1_23.ZPE"

# The reference of the forms cases: a clean run.
"$program" -q --jobs 1 --db "$db" --refs "$refs" --out "$tmp/clean.xml" "$request" ||
  { echo "FAIL: the clean run failed"; exit 1; }
grep -q 'descrip="[^"]' "$tmp/clean.xml" || { echo "FAIL: the clean run has no form descriptions"; exit 1; }

# case NAME STATUS STDERR_REGEX FAULT DB REFS LIMIT -- ARGS...
#   FAULT: KIND:PATH:N for the injector, or - for none; LIMIT: ulimit -f
#   blocks, or -. The response (--out FILE) starts as "<old/>": a failure
#   must keep it, a success must replace it.
case_() {
  local name=$1 want=$2 errre=$3 fault=$4 cdb=$5 crefs=$6 limit=$7
  shift 8
  local dir=$tmp/case.$name
  mkdir -p "$dir/pf"
  printf '<old/>\n' >"$dir/response.xml"
  local -a env=()
  if [ "$fault" != - ]; then
    IFS=: read -r kind path n <<<"$fault"
    env=(LD_PRELOAD="$shim" ZPWKW_IOERR_KIND="$kind" ZPWKW_IOERR_PATH="$path" ZPWKW_IOERR_AT="$n"
         ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
  fi
  local -a args=()
  local a
  for a in "$@"; do args+=("${a//@DIR@/$dir}"); done
  (cd "$dir" && { [ "$limit" = - ] || ulimit -f "$limit"; } &&
   exec timeout -s KILL 30 env "${env[@]}" "$program" -q --db "$cdb" --refs "$crefs" "${args[@]}") \
    >"$dir/out" 2>"$dir/err" </dev/null
  local got=$? ok=1 why=""
  [ "$got" = "$want" ] || { ok=0; why="status $got (want $want)"; }
  [ "$got" = 137 ] && why="hung (killed after 30 s)"
  if [ -n "$errre" ] && ! grep -Eq -- "$errre" "$dir/err"; then
    ok=0; why="${why:+$why, }standard error does not match /$errre/"
  fi
  if [ "$want" = 0 ]; then
    [ ! -s "$dir/err" ] || { ok=0; why="${why:+$why, }messages on success"; }
  elif [ "$(cat "$dir/response.xml")" != '<old/>' ]; then
    ok=0; why="${why:+$why, }the old response was replaced"
  fi
  if [ $ok = 0 ]; then
    echo "FAIL: $name: $why"
    echo "  stderr: $(head -c 400 "$dir/err")"
    failures=$((failures + 1))
  fi
}

#     name                 status stderr                                 fault                   db              refs              limit
case_ forms-open-emfile    1 'Too many open files'                        open:ZP1WFO:1           "$db"           "$refs"           - -- --jobs 1 --out @DIR@/response.xml "$request"
case_ forms-read-eio       1 'Input/output error'                         read:ZP1WFO:1           "$db"           "$refs"           - -- --jobs 1 --out @DIR@/response.xml "$request"
case_ forms-open-emfile-j4 1 'Too many open files'                        open:ZP1WFO:1           "$db"           "$refs"           - -- --jobs 4 --per-family @DIR@/pf "$request"
case_ lookup-read-eio      1 'Input/output error'                         read:F1004_2023:1       "$db"           "$refs"           - -- --jobs 1 --out @DIR@/response.xml "$tmp/clients.xml"
case_ lookup-open-emfile   1 'Too many open files'                        open:F1004_2023:1       "$db"           "$refs"           - -- --jobs 1 --out @DIR@/response.xml "$tmp/clients.xml"
case_ family-read-eio      1 'Input/output error'                         read:F1002_2023:1       "$db"           "$refs"           - -- --jobs 1 --out @DIR@/response.xml "$request"
case_ family-fifo          1 'F1002_2023.xml.*not a regular file'         -                       "$tmp/fifo-db"  "$refs"           - -- --jobs 1 --out @DIR@/response.xml "$request"
case_ family-fifo-j4       1 'F1002_2023.xml.*not a regular file'         -                       "$tmp/fifo-db"  "$refs"           - -- --jobs 4 --out @DIR@/response.xml "$request"
case_ family-fifo-check    1 'client 2002 is in no family file'           -                       "$tmp/fifo-db"  "$refs"           - -- --check --strict "$request"
case_ forms-fifo           0 ''                                           -                       "$db"           "$tmp/fifo-forms" - -- --jobs 1 --out @DIR@/response.xml "$request"
case_ dict-fifo            1 'ZP1W1_23.ZPE'                               -                       "$db"           "$tmp/fifo-dict"  - -- --jobs 1 --out @DIR@/response.xml "$request"
case_ size-limit-out       1 'response.xml: File too large'               -                       "$db"           "$refs"           8 -- --jobs 1 --out @DIR@/response.xml "$request"
case_ size-limit-pf        1 '/pf/[^ ]*\.XML: File too large'             -                       "$db"           "$refs"           2 -- --jobs 4 --per-family @DIR@/pf "$request"

# The FIFO case of the forms table: a damaged table, so the descriptions are
# empty, and nothing else differs.
f=$tmp/case.forms-fifo/response.xml
if [ -e "$f" ] && ! diff <(sed 's/descrip="[^"]*"/descrip=""/g; s/<TIMESTART>[0-9]*</<TIMESTART></' "$tmp/clean.xml") \
                        <(sed 's/<TIMESTART>[0-9]*</<TIMESTART></' "$f") >/dev/null; then
  echo "FAIL: forms-fifo: the response differs from the clean one by more than its descriptions"
  failures=$((failures + 1))
fi

if [ $failures -gt 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases passed"
