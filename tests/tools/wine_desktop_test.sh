#!/usr/bin/env bash
# Run by CTest inside the fixture wine_desktop, whose hold of Wine's desktop belongs to CTest, this script's
# parent. The script makes a hold of its own (as the fixture of a second CTest run in the same Wine prefix
# does, or a hold made by hand) and ends it: its end must end its own hold and leave the run's.
set -u
program=$1
desktop="$(dirname "$0")/../../tools/wine-desktop"
run=$PPID
failed=0
expect() { # status description command...
  local want=$1 what=$2
  shift 2
  "$@"
  local got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAILED: $what (answered $got, expected $want)"
    failed=1
  fi
}
expect 0 "a second hold starts beside the run's" "$desktop" start "$program"
expect 0 "the second hold ends" "$desktop" end "$program"
expect 1 "the second hold is gone after its end" "$desktop" held "$program"
expect 0 "the run's hold outlives the second hold's start and end" "$desktop" held "$program" "$run"
exit "$failed"
