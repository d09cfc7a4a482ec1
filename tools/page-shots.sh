#!/usr/bin/env bash
# Screenshots of every property page at several screen resolutions and in several languages, for a look by
# hand: builds the page tests (win64) and runs their Screenshots cases under Wine once per DPI and language.
# The DPI is the Wine prefix's "LogPixels" setting, which a new process reads: it is set for each run and put
# back afterwards. Not part of the test run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

usage() {
  cat <<'TEXT'
usage: tools/page-shots.sh [--dpi "96 144"] [--lang "en de"] [--out DIR]
Writes DIR/<page>_<language>_<dpi>.bmp for every page (default DIR: build/win64/tests/pages_gui/screenshots).
  --dpi LIST   screen resolutions in dots per inch, 96 to 480 (default "96 144")
  --lang LIST  page languages: en de bg es fr ru uk ja th (default "en de"; titles are checked in en and de)
  --out DIR    the folder of the screenshots
Without a DISPLAY an Xvfb display of the script's own serves. The win64 build must be configured
(cmake --preset win64).
TEXT
}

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
for d in $dpis; do
  case "$d" in
    ''|*[!0-9]*) echo "tools/page-shots.sh: DPI \"$d\" is not a number" >&2; exit 2 ;;
  esac
  [ "$d" -ge 96 ] && [ "$d" -le 480 ] || { echo "tools/page-shots.sh: DPI $d is not within 96 to 480" >&2; exit 2; }
done
for l in $langs; do
  case "$l" in
    en|de|bg|es|fr|ru|uk|ja|th) ;;
    *) echo "tools/page-shots.sh: language \"$l\" is not one of en de bg es fr ru uk ja th" >&2; exit 2 ;;
  esac
done
mkdir -p "$out"
out=$(cd "$out" && pwd)

[ -f build/win64/CMakeCache.txt ] || { echo "tools/page-shots.sh: configure the win64 build first" >&2; exit 1; }
cmake --build --preset win64 -j4 --target test_pages_gui >/dev/null ||
  { echo "tools/page-shots.sh: building test_pages_gui failed" >&2; exit 1; }

export WINEPREFIX="$top/build/win64/wineprefix"
xvfb_pid=
if [ -z "${DISPLAY:-}" ]; then
  Xvfb :97 -screen 0 1280x1024x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=:97
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi
"$top/tools/wine-run" cmd /c exit </dev/null >/dev/null 2>&1 || true

key='HKCU\Control Panel\Desktop'
previous=$("$top/tools/wine-run" reg query "$key" /v LogPixels 2>/dev/null </dev/null |
  awk '$1 == "LogPixels" { print $3 }' | tr -d '\r')
restore() {
  if [ -n "$previous" ]; then
    "$top/tools/wine-run" reg add "$key" /v LogPixels /t REG_DWORD /d "$((previous))" /f </dev/null >/dev/null 2>&1 || true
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
  "$top/tools/wine-run" reg add "$key" /v LogPixels /t REG_DWORD /d "$d" /f </dev/null >/dev/null 2>&1
  for l in $langs; do
    echo "page-shots: $d DPI, $l"
    LUMIVEX_PAGE_LANG=$l LUMIVEX_SIMULATE= LUMIVEX_SCREENSHOTS="$out" \
      timeout 300 "$top/tools/wine-run" ./test_pages_gui.exe --gtest_brief=1 --gtest_filter='Screenshots.*' \
      </dev/null | grep -E '^\[  (PASSED|FAILED)|Failure|\.cpp:[0-9]+' || failed=1
  done
done
echo "page-shots: written to $out"
exit $failed
