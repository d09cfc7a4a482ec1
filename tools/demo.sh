#!/usr/bin/env bash
# The main job: installs what is missing, builds the module and its DirectShow capture program, registers
# lumivex.ax with regsvr32 in a Wine prefix and captures frames from a simulated camera through Wine's
# DirectShow (system device enumerator, filter -> Sample Grabber -> Null Renderer). With --native it runs the
# native demo instead, which pulls frames through the camera library directly. The first run on a fresh
# machine takes about fifteen minutes (packages, then two builds); later runs only rebuild what changed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

usage() {
  cat <<'TEXT'
usage: tools/demo.sh [--model PID] [capture options]
       tools/demo.sh --native [demo options]
Installs what is missing and builds, then:
  (default)  registers build/win64/dshow/lumivex.ax with regsvr32 in the Wine prefix build/win64/wineprefix
             and runs the DirectShow capture program lumivex_capture.exe under Wine: it finds the filter
             "Lumivex" through the system device enumerator, builds filter -> Sample Grabber (RGB24) -> Null
             Renderer, captures N frames from a simulated camera, writes the last one as a BMP file and
             prints the frame rate and the sizes. --model PID (hex) names the simulated camera (default: the
             ids of LUMIVEX_SIMULATE, else 0x11ea). Capture options:
               --frames N           frames to capture, 1 to 10000 (default 30)
               --size WIDTHxHEIGHT  a format the filter offers (default: the camera's current one)
               --output FILE        the BMP file written (default lumivex-capture.bmp)
               --device NAME        the video input device (default "Lumivex")
               --pages FILE         the screenshot of the filter's property pages, opened after the
                                    capture in the system's property frame (default lumivex-pages.bmp)
               --list               lists the video input devices and the filter's formats
  --native   runs the native demo build/linux/tools/lumivex_demo with the options that follow: the camera
             library streams a simulated camera through the pipeline to a data callback, without DirectShow;
             --native --model all walks every catalog row and ends with "N of 54 catalog rows streamed".
Build logs: build/linux.log, build/win64.log.
TEXT
}

native=0
model=""
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help)
      usage
      if [ -x build/linux/tools/lumivex_demo ]; then echo; echo "native demo options:"; build/linux/tools/lumivex_demo --help; fi
      exit 0 ;;
    --native) native=1; shift ;;
    --model)
      if [ $native = 1 ]; then args+=("$1"); shift; continue; fi
      [ $# -ge 2 ] || { echo "tools/demo.sh: --model needs a product id (see --help)" >&2; exit 2; }
      model=$2; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done

"$top/tools/setup.sh"
mkdir -p build

# Builds targets of one preset, showing the build's percentage as it goes; the whole output is kept in
# build/<preset>.log.
build() {
  local preset=$1; shift
  local log="build/$preset.log"
  echo "demo: building $* ($preset; log: $log)"
  cmake --preset "$preset" >"$log" 2>&1 || { tail -30 "$log"; echo "demo: configuring $preset failed (log: $log)"; exit 1; }
  set +o pipefail
  cmake --build --preset "$preset" -j"$(nproc)" --target "$@" 2>&1 | tee -a "$log" |
    awk 'match($0, /^\[ *[0-9]+%\]/) { p = substr($0, RSTART, RLENGTH); if (p != last) { printf "\r  %s", p; fflush(); last = p } }
         END { if (last != "") print "" }'
  local rc=${PIPESTATUS[0]}
  set -o pipefail
  [ "$rc" = 0 ] || { tail -30 "$log"; echo "demo: building $* failed (log: $log)"; exit 1; }
}

if [ $native = 1 ]; then
  build linux lumivex_demo
  exec "$top/build/linux/tools/lumivex_demo" "${args[@]+"${args[@]}"}"
fi

if [ -n "$model" ]; then
  case "$model" in
    0x[0-9a-fA-F]*|0X[0-9a-fA-F]*|[0-9a-fA-F]*) ;;
    *) echo "tools/demo.sh: --model \"$model\" is not a product id in hex (for example 0x11ea)" >&2; exit 2 ;;
  esac
  export LUMIVEX_SIMULATE=$model
fi
export LUMIVEX_SIMULATE=${LUMIVEX_SIMULATE:-0x11ea}

build win64 lumivex lumivex_capture
echo "demo: built build/win64/dshow/lumivex.ax"

export WINEPREFIX="$top/build/win64/wineprefix"
# The property pages open in a real window: without a display an Xvfb display of the demo's own serves, and
# it starts before Wine's services so that Wine's desktop has it.
xvfb_pid=
if [ -z "${DISPLAY:-}" ]; then
  Xvfb :98 -screen 0 1280x1024x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=:98
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi
# Wine's background services start first, detached, so that they hold no terminal or pipe of ours; the
# wineserver (and the demo's display) end when the demo ends.
"$top/tools/wine-run" cmd /c exit </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1 || true; [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true' EXIT
module=$(cd build/win64/dshow && pwd)/lumivex.ax
echo "demo: regsvr32 lumivex.ax (Wine prefix build/win64/wineprefix)"
"$top/tools/wine-run" regsvr32 /s "Z:${module//\//\\}" ||
  { echo "demo: registering lumivex.ax failed"; exit 1; }
echo "demo: simulated cameras: LUMIVEX_SIMULATE=$LUMIVEX_SIMULATE"
# The filter's property pages are opened after the capture and shot next to the frame, unless asked otherwise.
case " ${args[*]+"${args[*]}"} " in
  *" --pages "*|*" --list "*) ;;
  *) args+=(--pages lumivex-pages.bmp) ;;
esac
"$top/tools/wine-run" "$top/build/win64/tools/lumivex_capture.exe" "${args[@]+"${args[@]}"}"
