// Included (after the file's other includes) by a source file whose code below is all 512-bit: every
// function up to avx512_region_end.h is compiled for AVX-512 F/BW/VL/DQ, and FMA, which every processor with
// AVX-512 F has. The file's dispatcher elsewhere picks it (UseAvx512). No include guard: each such file
// includes it once.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,fma"))),              \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512dq,fma")
#pragma GCC diagnostic ignored "-Wpsabi" // 512-bit values passed between the helpers of this file only
#endif
