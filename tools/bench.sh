#!/usr/bin/env bash
# Builds the native release tree and runs every benchmark program (each kernel beside its OpenCV twin). The
# arguments go to every program alike (Google Benchmark's flags, e.g. --benchmark_filter=Bilinear); a program
# that refuses an argument is reported and the others still run. The exit status is that of the first
# program that failed.
set -uo pipefail
usage() {
  cat <<'USAGE'
usage: tools/bench.sh [Google Benchmark flags...]

Builds the native release tree and runs every benchmark program with the given flags (bench_demosaic_quality,
which takes none, only when no flag is given), e.g.
  tools/bench.sh --benchmark_filter=Bilinear --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

Environment:
  LUMIVEX_BENCH_SIMD   avx512, avx2, sse41 or none: the highest vector level our kernels and OpenCV run at
                       (never above what the processor has); unset, the processor's own. Each program names
                       the levels it ran at on standard error and in its context.
USAGE
}
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac
# LUMIVEX_BENCH_SIMD reaches every program through the environment; each refuses a value it does not know.
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/tools/setup.sh" || exit 1
cmake --preset linux >/dev/null || exit 1
cmake --build --preset linux -j"$(nproc)" >build/linux.log 2>&1 || { tail -50 build/linux.log; exit 1; }
status=0
failed=()
for b in build/linux/bench/bench_*; do
  [ -x "$b" ] || continue
  # The picture-quality program times nothing and takes no Google Benchmark flags: it runs with the whole set.
  [ "$(basename "$b")" = bench_demosaic_quality ] && [ $# -gt 0 ] && continue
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
