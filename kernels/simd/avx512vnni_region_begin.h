// Included by a source file before its 512-bit functions that issue VNNI instructions: every function up to
// avx512_region_end.h is compiled for the 512-bit level with VNNI (UseAvx512Vnni) and FMA. As
// avx512_region_begin.h otherwise. No include guard: each such file includes it once.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vnni,fma"))),   \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512dq,avx512vnni,fma")
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi" // 512-bit values passed between the helpers of a file only
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
