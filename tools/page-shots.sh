#!/usr/bin/env bash
# Screenshots of every property page at several screen resolutions and in several languages, for a look by
# hand: builds the page tests (win64) and runs their Screenshots cases under Wine once per DPI and language.
# The DPI is the Wine prefix's "LogPixels" setting, which a new process reads: it is set for each run and put
# back afterwards (removed again when the prefix had none). Not part of the test run: the page tests measure
# every text against its control in every language themselves.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

# Every language the module carries: one localisation document per language in res/mui.
shipped=$(cd "$top/res/mui" && ls -- *.xml | sed 's/\.xml$//' | sort | tr '\n' ' ' | sed 's/ $//')

usage() {
  cat <<TEXT
usage: tools/page-shots.sh [--dpi "96 144"] [--lang "en de"|all] [--out DIR]
Writes DIR/<page>_<language>_<dpi>.bmp for every page (default DIR: build/win64/tests/pages_gui/screenshots).
  --dpi LIST   screen resolutions in dots per inch, 96 to 480 (default "96 144")
  --lang LIST  page languages, or "all" (default "en de"; titles are checked in en and de). The module
               carries: $shipped
  --out DIR    the folder of the screenshots
Without a DISPLAY an Xvfb display of the script's own serves. The win64 build must be configured
(cmake --preset win64).
Wine runs in the prefix WINEPREFIX names, else in a prefix of the script's own,
build/win64/page-shots-wineprefix (made on the first run): the script changes the prefix's DPI and ends its
wineserver at the end, which must not touch the prefix of a test run (build/win64/wineprefix).
TEXT
}

fail() {
  echo "tools/page-shots.sh: $*" >&2
  exit 1
}
# Anything else that stops the script says where.
trap 'echo "tools/page-shots.sh: failed (exit $?) at line $LINENO: $BASH_COMMAND" >&2' ERR

dpis="96 144"
langs="en de"
out="$top/build/win64/tests/pages_gui/screenshots"
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --dpi|--lang|--out)
      [ $# -ge 2 ] || { echo "tools/page-shots.sh: $1 needs a value (see --help)" >&2; exit 2; }
      case "$1" in --dpi) dpis=$2 ;; --lang) langs=$2 ;; --out) out=$2 ;; esac
      shift 2 ;;
    *) echo "tools/page-shots.sh: unknown argument \"$1\" (see --help)" >&2; exit 2 ;;
  esac
done
[ "$langs" = all ] && langs=$shipped
for d in $dpis; do
  case "$d" in
    ''|*[!0-9]*) echo "tools/page-shots.sh: DPI \"$d\" is not a number" >&2; exit 2 ;;
  esac
  [ "$d" -ge 96 ] && [ "$d" -le 480 ] || { echo "tools/page-shots.sh: DPI $d is not within 96 to 480" >&2; exit 2; }
done
for l in $langs; do
  case " $shipped " in
    *" $l "*) ;;
    *) echo "tools/page-shots.sh: language \"$l\" is not one of: $shipped" >&2; exit 2 ;;
  esac
done
mkdir -p "$out" || fail "cannot make the folder $out"
out=$(cd "$out" && pwd)

[ -f build/win64/CMakeCache.txt ] || fail "configure the win64 build first (cmake --preset win64)"
cmake --build --preset win64 -j4 --target test_pages_gui >/dev/null || fail "building test_pages_gui failed"

export WINEPREFIX="${WINEPREFIX:-$top/build/win64/page-shots-wineprefix}"
xvfb_pid=
if [ -z "${DISPLAY:-}" ]; then
  Xvfb :97 -screen 0 1280x1024x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=:97
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  xdpyinfo >/dev/null 2>&1 || fail "the X server on $DISPLAY did not start"
fi
# Makes the prefix when there is none yet, and starts Wine's services.
"$top/tools/wine-run" cmd /c exit </dev/null >/dev/null 2>&1 || fail "Wine does not start in $WINEPREFIX"

key='HKCU\Control Panel\Desktop'
# The prefix's DPI setting, empty when it has none (a new prefix): reg answers an error then.
read_dpi() {
  "$top/tools/wine-run" reg query "$key" /v LogPixels </dev/null 2>/dev/null |
    tr -d '\r' | awk '$1 == "LogPixels" { print $3 }' || true
}
previous=$(read_dpi)
restore() {
  if [ -n "$previous" ]; then
    "$top/tools/wine-run" reg add "$key" /v LogPixels /t REG_DWORD /d "$((previous))" /f </dev/null >/dev/null 2>&1 ||
      echo "tools/page-shots.sh: could not put the prefix's DPI back to $((previous))" >&2
  else
    "$top/tools/wine-run" reg delete "$key" /v LogPixels /f </dev/null >/dev/null 2>&1 || true
  fi
  wineserver -k >/dev/null 2>&1 || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
}
trap restore EXIT

cd "$top/build/win64/tests/pages_gui"
failed=0
for d in $dpis; do
  "$top/tools/wine-run" reg add "$key" /v LogPixels /t REG_DWORD /d "$d" /f </dev/null >/dev/null 2>&1 ||
    fail "could not set the prefix's DPI to $d"
  [ "$(read_dpi)" != "" ] && [ "$(($(read_dpi)))" -eq "$d" ] || fail "the prefix's DPI does not read back as $d"
  for l in $langs; do
    echo "page-shots: $d DPI, $l"
    # Only what this run writes counts: the screenshots of an earlier run at this DPI and language go first.
    rm -f -- "$out"/*_"${l}"_"${d}".bmp
    status=0
    log=$(LUMIVEX_PAGE_LANG=$l LUMIVEX_SIMULATE= LUMIVEX_SCREENSHOTS="$out" \
      timeout 300 "$top/tools/wine-run" ./test_pages_gui.exe --gtest_brief=1 --gtest_filter='Screenshots.*' \
      </dev/null 2>&1) || status=$?
    if [ "$status" -ne 0 ]; then
      echo "tools/page-shots.sh: the screenshots at $d DPI in \"$l\" failed (exit $status):" >&2
      printf '%s\n' "$log" | grep -E '^\[  FAILED|Failure|\.cpp:[0-9]+' >&2 || printf '%s\n' "$log" | tail -20 >&2
      failed=1
    elif ! ls "$out"/*_"${l}"_"${d}".bmp >/dev/null 2>&1; then
      echo "tools/page-shots.sh: no screenshot at $d DPI in \"$l\" was written (the pages ran at another DPI?)" >&2
      failed=1
    fi
  done
done
echo "page-shots: written to $out"
exit $failed
