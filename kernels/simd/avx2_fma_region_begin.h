// Included (after the file's other includes) by a source file whose code below is all 256-bit with fused
// multiply-add: every function up to avx2_fma_region_end.h is compiled for AVX2 and FMA (UseAvx2Fma). The
// file's dispatcher elsewhere picks it. No include guard: each such file includes it once.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#pragma GCC diagnostic ignored "-Wpsabi" // 256-bit values passed between the helpers of this file only
#endif
