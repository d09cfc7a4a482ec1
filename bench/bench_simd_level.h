// The vector level the benchmark programs run at: LUMIVEX_BENCH_SIMD (avx512, avx2, sse41, none) caps ours
// through the processor-feature seam of the platform layer (never above what the processor has), and OpenCV's
// through OPENCV_CPU_DISABLE, which OpenCV reads when it is loaded: the program runs itself again with it
// set. Both levels are recorded in the benchmark context and on standard error.
#pragma once

namespace lvxbench {

// Applies the level of LUMIVEX_BENCH_SIMD (unset or empty: the processor's own) before the benchmarks run.
// Returns false after a message on standard error for a value it does not know, or when the program cannot
// run itself again with OpenCV's cap; returns only in the program that runs at the capped level.
bool ApplySimdLevel(char** argv);

// The processor flags as capped and the permission for the vector bodies (withdrawn at the level "none"),
// as every benchmark sets them before it builds its kernels and pipelines.
void EnableSimd();

} // namespace lvxbench
