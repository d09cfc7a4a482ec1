// Included before a file's 512-bit functions: GCC 12 reports the undefined vectors inside its own AVX-512
// intrinsic headers as maybe-uninitialised once they are inlined; nothing of ours is concerned.
// No include guard: each such file includes it once, with avx512_quiet_end.h after those functions.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
