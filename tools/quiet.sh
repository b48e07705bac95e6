#!/bin/sh
# The build's own output, quietly: runs COMMAND and passes on what it says
# except the progress and status lines of CMake, make and ctest ("[ 42%]
# Building ...", "-- Configuring done", "Entering directory", "Start 3: ...",
# "3/38 Test #3: ... Passed"). On a
# terminal the latest progress line stands on one line that each next one
# replaces; elsewhere progress is left out. Warnings, errors, failed tests
# and ctest's summary always come through. Exit status: COMMAND's.
# Usage: tools/quiet.sh COMMAND [ARGUMENT]...
status=$(mktemp)
trap 'rm -f "$status"' EXIT
if [ -t 1 ]; then tty=1; else tty=0; fi
{ "$@" 2>&1; echo $? >"$status"; } | awk -v tty="$tty" '
  function clear() { if (shown) { printf "\r\033[K"; shown = 0 } }
  /^\[ *[0-9]+%\] / || /^g?make(\[[0-9]+\])?: (Entering|Leaving) directory/ ||
  /^Consolidate compiler generated dependencies/ || /^ *Start +[0-9]+: / ||
  /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: .* Passed / || /^Test project / || /^-- / ||
  /^Internal ctest changing into directory/ {
    if (tty) { clear(); printf "%s", substr($0, 1, 100); shown = 1; fflush() }
    next
  }
  { clear(); print; fflush() }
  END { clear() }'
exit "$(cat "$status")"
