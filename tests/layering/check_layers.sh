#!/usr/bin/env bash
# Layering of the library: each subsystem's archive, linked whole with only
# the archives below it, the host library and expat into a throwaway shared
# object with --no-undefined, must leave no symbol unresolved. A lower
# subsystem that calls into a higher one fails here, naming the symbol.
# Usage: check_layers.sh ARCHIVE... (highest first), with ZPWKW_CXX (compiler
# driver) and ZPWKW_HOST_LIBS (the host library and expat) in the environment.
set -u
cxx=${ZPWKW_CXX:?}
read -r -a host <<<"${ZPWKW_HOST_LIBS:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ $# -gt 0 ] || { echo "no archives given"; exit 2; }
status=0
archives=("$@")
for ((i = 0; i < ${#archives[@]}; ++i)); do
  archive=${archives[$i]}
  name=$(basename "$archive" .a)
  below=("${archives[@]:$((i + 1))}")
  if ! "$cxx" -shared -o "$work/$name.so" -Wl,--no-undefined \
      -Wl,--whole-archive "$archive" -Wl,--no-whole-archive "${below[@]}" "${host[@]}" \
      >"$work/out" 2>&1; then
    echo "FAIL: $name needs what is not below it:"
    grep -o "undefined reference to [^']*'" "$work/out" | sort -u | sed 's/^/  /'
    grep -q "undefined reference" "$work/out" || sed 's/^/  /' "$work/out"
    status=1
  else
    echo "ok: $name over ${below[*]##*/}"
  fi
done
exit $status
