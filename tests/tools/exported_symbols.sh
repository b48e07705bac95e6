#!/usr/bin/env bash
# The exports of libzpwkw.so are exactly zpwkw/include/exported-symbols.txt,
# and the library carries its SONAME.
set -euo pipefail
lib=${ZPWKW_BINARY_DIR:?}/lib/libzpwkw.so
list=${ZPWKW_SOURCE_DIR:?}/zpwkw/include/exported-symbols.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
grep -v '^#' "$list" | grep -v '^$' | LC_ALL=C sort -u > "$work/expected"
# Symbols the sanitizers add to an instrumented build are not the interface.
nm -D --defined-only -C "$lib" | cut -d' ' -f3- | grep -Ev '^(__odr_asan|__asan_|__ubsan_|__sancov)' |
  LC_ALL=C sort -u > "$work/actual"
status=0
if ! LC_ALL=C comm -23 "$work/expected" "$work/actual" > "$work/lost" || [ -s "$work/lost" ]; then
  echo "listed but not exported (lost exports):"; sed 's/^/  /' "$work/lost"; status=1
fi
LC_ALL=C comm -13 "$work/expected" "$work/actual" > "$work/extra"
if [ -s "$work/extra" ]; then
  echo "exported but not listed (accidental exports, or add them to $list):"; sed 's/^/  /' "$work/extra"; status=1
fi
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
case "$soname" in
  libzpwkw.so.[0-9]*) ;;
  *) echo "no SONAME libzpwkw.so.<major>: '$soname'"; status=1 ;;
esac
[ $status = 0 ] && echo "ok: $(wc -l < "$work/expected") names, SONAME $soname"
exit $status
