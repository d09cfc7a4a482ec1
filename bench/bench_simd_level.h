// The vector level the benchmark programs run at: LUMIVEX_BENCH_SIMD (avx512, avx2, sse41, none) caps ours
// through the processor-feature seam of the platform layer (never above what the processor has), and OpenCV's
// (to the asked level, whatever ours is) through OPENCV_CPU_DISABLE, which OpenCV reads when it is loaded:
// the program runs itself again with it set. Both levels, and why ours is what it is (the 512-bit level with
// or without VNNI, what of it the processor lacks, the cap), are recorded in the benchmark context and on
// standard error. A program may also need
// environment variables that a library reads when it is loaded (StartWith): the same run again sets them.
#pragma once

namespace lvxbench {

// Asks for the environment variable `name` to hold `value` from the program's start, for a library that reads
// it when it is loaded (OMP_NUM_THREADS for an OpenMP library): called before main, from the initializer of
// a namespace-scope constant of the program (answers true); ApplySimdLevel runs the program again with it set
// when it is not, and names it on standard error and in the benchmark context.
bool StartWith(const char* name, const char* value);

// Applies the level of LUMIVEX_BENCH_SIMD (unset or empty: the processor's own) and the variables of
// StartWith before the benchmarks run. Returns false after a message on standard error for a value it does
// not know, or when the program cannot run itself again with OpenCV's cap and those variables; returns only
// in the program that runs with them.
bool ApplySimdLevel(char** argv);

// The processor flags as capped and the permission for the vector bodies (withdrawn at the level "none"),
// as every benchmark sets them before it builds its kernels and pipelines.
void EnableSimd();

// Our kernels run their plain code while one lives (the permission for the vector bodies withdrawn, as at the
// level "none", and the processor flags cleared for the kernels that read them alone), and the run's level
// again after.
class PlainCode {
  public:
    PlainCode();
    ~PlainCode();
    PlainCode(const PlainCode&) = delete;
    PlainCode& operator=(const PlainCode&) = delete;
};

} // namespace lvxbench
