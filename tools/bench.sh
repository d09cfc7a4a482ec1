#!/usr/bin/env bash
# Builds the native release tree and runs every benchmark program (each kernel beside its OpenCV twin). The
# arguments go to every program alike (Google Benchmark's flags, e.g. --benchmark_filter=Bilinear); a program
# that refuses an argument is reported and the others still run. The exit status is that of the first
# program that failed.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/tools/setup.sh" || exit 1
cmake --preset linux >/dev/null || exit 1
cmake --build --preset linux -j"$(nproc)" >build/linux.log 2>&1 || { tail -50 build/linux.log; exit 1; }
status=0
failed=()
for b in build/linux/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
  rc=$?
  if [ "$rc" -ne 0 ]; then
    failed+=("$(basename "$b") ($rc)")
    [ "$status" -eq 0 ] && status=$rc
  fi
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "benchmark programs that failed: ${failed[*]}" >&2
fi
exit "$status"
