#!/usr/bin/env bash
# The host's surface. Every export of the built host is on exactly one of
# zpwkw/host/interface-symbols.txt (its interface to the library) and
# zpwkw/host/extensions.txt (what it offers beyond), each listed name is
# exported, and the library links to no extension: it finds those at run
# time. The standard library's instantiations, the type information of
# listed classes and the sanitizers' own names are not part of the surface.
# Usage: check_host_symbols.sh HOST_LIB ZPWKW_LIB SOURCE_DIR
set -u
host=${1:?usage: check_host_symbols.sh HOST_LIB ZPWKW_LIB SOURCE_DIR}
lib=${2:?}
src=${3:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

names() { grep -v '^#' "$1" | grep -v '^[[:space:]]*$' | LC_ALL=C sort; }
names "$src/zpwkw/host/interface-symbols.txt" >"$work/interface"
names "$src/zpwkw/host/extensions.txt" >"$work/extensions"
nm -D --defined-only -C "$host" | cut -d' ' -f3- |
  grep -v -e '^typeinfo' -e '^vtable' -e 'std::' -e '__gnu_cxx' -e '^__odr_asan' -e '^__asan' -e '^__tsan' | LC_ALL=C sort -u >"$work/exported"

LC_ALL=C comm -12 "$work/interface" "$work/extensions" >"$work/both"
[ -s "$work/both" ] && fail "on both lists:" && sed 's/^/  /' "$work/both"
LC_ALL=C sort -u "$work/interface" "$work/extensions" >"$work/listed"
LC_ALL=C comm -23 "$work/exported" "$work/listed" >"$work/unlisted"
[ -s "$work/unlisted" ] && fail "exported by the host, on neither list:" && sed 's/^/  /' "$work/unlisted"
LC_ALL=C comm -13 "$work/exported" "$work/listed" >"$work/gone"
[ -s "$work/gone" ] && fail "listed, not exported by the host:" && sed 's/^/  /' "$work/gone"

nm -D --undefined-only -C "$lib" | sed 's/^ *U //' | LC_ALL=C sort -u >"$work/used"
LC_ALL=C comm -12 "$work/used" "$work/extensions" >"$work/linked"
[ -s "$work/linked" ] && fail "the library links to extensions of the host (look them up instead):" &&
  sed 's/^/  /' "$work/linked"

[ $status = 0 ] && echo "ok: $(wc -l <"$work/interface") interface and $(wc -l <"$work/extensions") extension names; the library links to none of the extensions"
exit $status
