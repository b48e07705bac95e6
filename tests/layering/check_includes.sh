#!/usr/bin/env bash
# Include lines of the source tree. Public headers (zpwkw/include/,
# zpwkw/host/include/) are included bare, every other header of zpwkw/ by
# its path below zpwkw/ ("keywords/KwText.h"), and no include climbs out of
# its folder ("../"). Inside zpwkw/ a subsystem includes only its own
# headers and those of the subsystems below it (exporter, taxreturn,
# keywords, reference, platform; reference/writer stands above reference and
# is not part of the library), and the host stand-in only its own.
# Usage: check_includes.sh SOURCE_DIR
set -u
src=${1:?usage: check_includes.sh SOURCE_DIR}
cd "$src" || exit 2
status=0
fail() { echo "FAIL: $*"; status=1; }

# The subsystems whose headers a folder of zpwkw/ may include by path.
allowed_for() {
  case $1 in
    zpwkw/exporter) echo "exporter taxreturn keywords reference platform" ;;
    zpwkw/taxreturn | zpwkw/taxreturn/expr) echo "taxreturn keywords reference platform" ;;
    zpwkw/keywords) echo "keywords reference platform" ;;
    zpwkw/reference/writer) echo "reference/writer reference platform" ;;
    zpwkw/reference) echo "reference platform" ;;
    zpwkw/platform) echo "platform" ;;
    zpwkw/host) echo "host" ;;
    zpwkw/include | zpwkw/host/include) echo "" ;;
    *) echo "?" ;;
  esac
}

is_public() { [ -e "zpwkw/include/$1" ] || [ -e "zpwkw/host/include/$1" ]; }
is_host_public() { [ -e "zpwkw/host/include/$1" ]; }

while IFS= read -r -d '' file; do
  dir=$(dirname "$file")
  while IFS= read -r line; do
    no=${line%%:*}
    inc=${line#*#include \"}
    inc=${inc%%\"*}
    where="$file:$no: \"$inc\""
    case $inc in
      ../* | ./* | */../*) fail "$where climbs out of its folder"; continue ;;
    esac
    case $dir in
      zpwkw/*)
        allowed=$(allowed_for "$dir")
        if [ "$allowed" = "?" ]; then
          fail "$file: a folder of zpwkw/ the check does not know; add it to check_includes.sh"
          continue
        fi
        if [[ $inc != */* ]]; then
          if [ "$dir" = zpwkw/host ] || [ "$dir" = zpwkw/host/include ]; then
            is_host_public "$inc" || fail "$where: the host stand-in includes only its own headers, its internals as \"host/...\""
          else
            is_public "$inc" || fail "$where: bare, but not a public header; spell it by its path below zpwkw/"
          fi
          continue
        fi
        [ -e "zpwkw/$inc" ] || { fail "$where: no such header below zpwkw/"; continue; }
        ok=0
        for sub in $allowed; do
          sub_dir=${inc%/*}
          # reference/writer/X.h belongs to the writer, not to reference.
          if [ "$sub_dir" = "$sub" ] || { [ "$sub" != reference ] && [[ $sub_dir == "$sub"/* ]]; }; then ok=1; fi
        done
        [ $ok = 1 ] || fail "$where: ${dir#zpwkw/} may include only ${allowed:-public headers}"
        ;;
      *)
        # Tests, tools, fuzz targets, benchmarks: public headers and their
        # own folder's headers bare, internals by path.
        if [[ $inc == */* ]]; then
          [ -e "zpwkw/$inc" ] || fail "$where: no such header below zpwkw/"
        elif ! is_public "$inc" && [ ! -e "$dir/$inc" ]; then
          # A helper of another folder reaches here through an include
          # folder its target names (tests/support, tools/common, a tool's
          # request check); an internal header of zpwkw/ must not.
          if find zpwkw -name "$inc" -not -path 'zpwkw/include/*' -not -path 'zpwkw/host/include/*' | grep -q .; then
            fail "$where: an internal header of zpwkw/, spell it by its path below zpwkw/"
          fi
        fi
        ;;
    esac
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" | sed 's/#[[:space:]]*include[[:space:]]*"/#include "/')
done < <(find zpwkw tools tests fuzz bench \( -name '*.cpp' -o -name '*.h' \) -print0)

[ $status = 0 ] && echo "ok: every include is spelled by the rule and stays within its layer"
exit $status
