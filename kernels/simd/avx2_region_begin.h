// Included (after the file's other includes) by a source file whose code below is all 256-bit: every
// function up to avx2_region_end.h is compiled for AVX2. The file's dispatcher elsewhere picks it.
// No include guard: each such file includes it once.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#pragma GCC diagnostic ignored "-Wpsabi" // 256-bit values passed between the helpers of this file only
#endif
