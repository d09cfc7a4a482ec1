// Included (after the file's other includes) by a source file whose code below is all 128-bit: every
// function up to sse41_region_end.h is compiled for SSE4.1. The file's dispatcher elsewhere picks it.
// No include guard: each such file includes it once.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse4.1"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse4.1")
#endif
