#!/usr/bin/env bash
# Run by CTest inside the fixture wine_desktop, whose hold of Wine's desktop belongs to CTest, this script's
# parent. The script makes a hold of its own (as the fixture of a second CTest run in the same Wine prefix
# does, or a hold made by hand) and ends it: its end must end its own hold and leave the run's. A hold made
# by hand without a display takes the page tests' one, or is refused when no X server answers there.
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
# A hold started by hand names no display: it takes the page tests' display, and refuses to start, saying
# so, when no X server answers there (a desktop started without one could open no window). A build folder of
# its own names a display that has none; the refusal comes before anything runs.
fake=$(mktemp -d)
mkdir -p "$fake/tools"
: >"$fake/tools/lumivex_desktop.exe"
echo "LUMIVEX_TEST_DISPLAY:STRING=:59997" >"$fake/CMakeCache.txt"
said=$(env -u DISPLAY "$desktop" start "$fake/tools/lumivex_desktop.exe" 2>&1)
got=$?
if [ "$got" -ne 2 ] || [[ "$said" != *"none answers on :59997, the page tests' display"* ]]; then
  echo "FAILED: a hold without a display where no X server answers is refused (answered $got: $said)"
  failed=1
fi
rm -rf "$fake"
expect 0 "a second hold starts beside the run's" "$desktop" start "$program"
expect 0 "the second hold ends" "$desktop" end "$program"
expect 1 "the second hold is gone after its end" "$desktop" held "$program"
expect 0 "the run's hold outlives the second hold's start and end" "$desktop" held "$program" "$run"
exit "$failed"
