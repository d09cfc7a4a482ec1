#!/usr/bin/env bash
# The main job: builds the native tree and runs the demo on a simulated camera, and builds the module.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/tools/setup.sh"
cmake --preset linux >/dev/null
cmake --build --preset linux -j"$(nproc)" --target lumivex_demo >build/linux.log 2>&1 || { tail -50 build/linux.log; exit 1; }
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j"$(nproc)" >build/win64.log 2>&1 || { tail -50 build/win64.log; exit 1; }
echo "built build/win64/dshow/lumivex.ax"
LUMIVEX_SIMULATE="${LUMIVEX_SIMULATE:-0x11ea}" "$top/build/linux/tools/lumivex_demo" "$@"
