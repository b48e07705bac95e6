#!/usr/bin/env bash
# The export on a host that offers its interface alone: the sample database
# and a generated one, exported to one file (by file and by handle) and one
# file per family at --jobs 1, 2, 4 and 15 against the host built without its
# optional extensions (bare_host.sh), give the bytes of the export against
# the full host at --jobs 1, every response well-formed. Every symbol is bound
# at start, so that a reference to a hidden name fails at once.
# Usage: bare_host_export.sh DRIVER BARE_HOST_DIR BIN_DIR REFS SOURCE_DIR
set -u
driver=$1 barehost=$2 bin=$3 refs=$4 src=$5
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

nm -D --defined-only "$barehost"/libdodazez.so.* | grep -q ' FM_XMLStream_Begin$' &&
  fail "the interface-only host still exports FM_XMLStream_Begin"
"$bin/zpwkw-gendb" --quiet --families 120 --seed 7 --year 2023 --out "$work/gen" || fail "zpwkw-gendb"

mask() { sed 's|<TIMESTART>[0-9]*</TIMESTART>|<TIMESTART>T</TIMESTART>|g' "$1"; }
for db in "$src/data/sample/db" "$work/gen"; do
  name=$(basename "$db")
  modes="one handle perfamily"
  [ "$db" = "$work/gen" ] && modes="one+cb handle+cb perfamily"
  for mode in $modes; do
    ref=$work/$name-$mode-ref
    [ $mode = perfamily ] && mkdir -p "$ref"
    out=$("$driver" $mode 1 "$db" "$refs" "$src/data/sample/request.xml" "$ref")
    status=$?
    case $out in "host: full"*) ;; *) fail "$name $mode: the full host was not the one loaded: $out" ;; esac
    for jobs in 1 2 4 15; do
      got=$work/$name-$mode-$jobs
      [ $mode = perfamily ] && mkdir -p "$got"
      out2=$(LD_LIBRARY_PATH=$barehost LD_BIND_NOW=1 "$driver" $mode $jobs "$db" "$refs" "$src/data/sample/request.xml" "$got" 2>&1)
      status2=$?
      case $out2 in "host: interface only"*) ;; *) fail "$name $mode jobs $jobs: $out2"; continue ;; esac
      [ "$status2" = "$status" ] || fail "$name $mode jobs $jobs: exit $status2, not $status"
      [ "$(echo "$out2" | sed 1d)" = "$(echo "$out" | sed 1d)" ] || fail "$name $mode jobs $jobs: said '$out2', not '$out'"
      if [ $mode = perfamily ]; then
        (cd "$ref" && ls) >"$work/names-ref"
        (cd "$got" && ls) >"$work/names-got"
        cmp -s "$work/names-ref" "$work/names-got" || fail "$name $mode jobs $jobs: other file names"
        for f in $(cat "$work/names-ref"); do
          cmp -s <(mask "$ref/$f") <(mask "$got/$f") || fail "$name $mode jobs $jobs: $f differs"
        done
      else
        cmp -s <(mask "$ref") <(mask "$got") || fail "$name $mode jobs $jobs: the response differs"
        xmllint --noout "$got" 2>/dev/null || fail "$name $mode jobs $jobs: not well-formed"
      fi
    done
  done
done
[ $failures = 0 ] && echo "ok: the export on the interface-only host gives the full host's bytes at every --jobs"
exit $((failures > 0))
