#!/usr/bin/env bash
# The main job: installs what is missing, builds the demo and the module, and runs the demo on a simulated
# camera. Arguments go to the demo (--help lists them). The first run on a fresh machine takes about fifteen
# minutes (packages, then two builds); later runs only rebuild what changed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

case "${1:-}" in
  -h|--help)
    echo "usage: tools/demo.sh [demo options]"
    echo "Installs what is missing, builds the native demo and the win64 module lumivex.ax, then runs the demo:"
    echo "a simulated camera (--model, else the first id of LUMIVEX_SIMULATE, else 0x11ea) streamed through the"
    echo "camera library, its last frame written as a BMP file; --model all walks the whole catalog instead."
    echo "Build logs: build/linux.log, build/win64.log."
    if [ -x build/linux/tools/lumivex_demo ]; then echo; build/linux/tools/lumivex_demo --help; fi
    exit 0
    ;;
esac

"$top/tools/setup.sh"
mkdir -p build

# Builds one target of one preset, showing the build's percentage as it goes; the whole output is kept in
# build/<preset>.log.
build() {
  local preset=$1 target=$2 log="build/$1.log"
  echo "demo: building $target ($preset; log: $log)"
  cmake --preset "$preset" >"$log" 2>&1 || { tail -30 "$log"; echo "demo: configuring $preset failed (log: $log)"; exit 1; }
  set +o pipefail
  cmake --build --preset "$preset" -j"$(nproc)" --target "$target" 2>&1 | tee -a "$log" |
    awk 'match($0, /^\[ *[0-9]+%\]/) { p = substr($0, RSTART, RLENGTH); if (p != last) { printf "\r  %s", p; fflush(); last = p } }
         END { if (last != "") print "" }'
  local rc=${PIPESTATUS[0]}
  set -o pipefail
  [ "$rc" = 0 ] || { tail -30 "$log"; echo "demo: building $target failed (log: $log)"; exit 1; }
}

build linux lumivex_demo
build win64 lumivex
echo "demo: built build/win64/dshow/lumivex.ax"
"$top/build/linux/tools/lumivex_demo" "$@"
