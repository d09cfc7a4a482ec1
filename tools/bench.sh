#!/usr/bin/env bash
# Builds the native release tree and runs every benchmark program (each kernel beside its OpenCV twin);
# arguments are passed to each program (for example --benchmark_filter=Bilinear).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/tools/setup.sh"
cmake --preset linux >/dev/null
cmake --build --preset linux -j"$(nproc)" >build/linux.log 2>&1 || { tail -50 build/linux.log; exit 1; }
for b in build/linux/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
