// Included by a source file before its 512-bit functions: every function up to avx512_region_end.h is
// compiled for the 512-bit level (AVX-512 F, DQ, BW and VL; UseAvx512), and FMA, which every processor with
// AVX-512 F has; not for VNNI, which some of them lack (avx512vnni_region_begin.h adds it for the bodies that
// use it). The file's dispatcher picks it. GCC 12 reports the undefined vectors inside its own AVX-512
// intrinsic headers as (maybe) uninitialised once they are inlined; nothing of ours is concerned, so those
// reports are off in the region. No include guard: each such file includes it once.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,fma"))),              \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512dq,fma")
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi" // 512-bit values passed between the helpers of a file only
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
