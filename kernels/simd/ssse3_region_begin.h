// Included (after the file's other includes) by a source file whose code below is all 128-bit and needs no
// more than SSSE3: every function up to ssse3_region_end.h is compiled for SSSE3. The file's dispatcher
// elsewhere picks it on UseSsse3(). No include guard: each such file includes it once.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("ssse3"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("ssse3")
#endif
