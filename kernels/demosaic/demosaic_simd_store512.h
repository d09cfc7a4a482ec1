// The 512-bit store of the vector demosaic bodies: StorePixels of demosaic_simd_store.h on 64 bytes of each
// plane (32 pixels of 8-bit samples or 16 of 16-bit ones), each 256-bit half as the 256-bit store puts it.
// Included inside an AVX-512 region (kernels/simd/avx512_region_begin.h) by each file that builds a 512-bit
// body.
#pragma once

#include "kernels/demosaic/demosaic_simd_store.h"

#include <cstddef>
#include <immintrin.h>

namespace lvx::demosaic::simd {

template <typename T> void StorePixels(T* dst, int spp, __m512i p0, __m512i p1, __m512i p2) {
    constexpr std::ptrdiff_t kHalf = 32 / sizeof(T);
    StorePixels(dst, spp, _mm512_castsi512_si256(p0), _mm512_castsi512_si256(p1), _mm512_castsi512_si256(p2));
    StorePixels(dst + kHalf * spp, spp, _mm512_extracti64x4_epi64(p0, 1), _mm512_extracti64x4_epi64(p1, 1),
                _mm512_extracti64x4_epi64(p2, 1));
}

} // namespace lvx::demosaic::simd
