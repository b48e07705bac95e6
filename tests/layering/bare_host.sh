#!/usr/bin/env bash
# Links the host's objects once more with every [optional] name of
# zpwkw/host/extensions.txt hidden: the host as the library finds it in the
# product, with its interface alone (and the stand-in's way for a program
# to open a database folder).
# Usage: bare_host.sh HOST_LIB HOST_OBJECTS_ARCHIVE EXTENSIONS_TXT OUT_DIR CXX LIB...
set -eu
host=$1 objects=$2 list=$3 out=$4 cxx=$5
shift 5
mkdir -p "$out"
soname=$(readelf -d "$host" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
awk '/^# \[optional\]/ { on = 1; next } /^# \[/ { on = 0 } on && !/^#/ && NF' "$list" | LC_ALL=C sort >"$out/hidden.txt"
{
  echo '{ global:'
  nm -D --defined-only "$host" | awk '{ print $3 }' | while read -r sym; do
    name=$(echo "$sym" | c++filt)
    grep -qxF -- "$name" "$out/hidden.txt" || echo "  $sym;"
  done
  echo 'local: *; };'
} >"$out/bare_host.map"
"$cxx" -shared -o "$out/$soname" -Wl,-soname,"$soname" -Wl,--version-script="$out/bare_host.map" \
  -Wl,--whole-archive "$objects" -Wl,--no-whole-archive "$@"
