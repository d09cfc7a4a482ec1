// The 512-bit store of the vector demosaic bodies: StorePixels of demosaic_simd_store.h on 64 bytes of each
// plane (64 pixels of 8-bit samples or 32 of 16-bit ones). 16-bit samples go to each output vector by two
// word permutes (the first picks from planes 0 and 1, the second puts plane 2's words in under a mask), and
// the fourth sample of 4-sample pixels is kept by a masked store; 8-bit samples take each 256-bit half as the
// 256-bit store puts it. Included inside an AVX-512 region (kernels/simd/avx512_region_begin.h) by each file
// that builds a 512-bit body.
#pragma once

#include "kernels/demosaic/demosaic_simd_store.h"

#include <cstddef>
#include <cstdint>
#include <immintrin.h>

namespace lvx::demosaic::simd {

// The word permutes of 32 pixels of 16-bit samples into 3-sample pixels (three output vectors) and 4-sample
// ones (four): for output vector j, from01[j] picks the samples of planes 0 (index = pixel) and 1 (32 +
// pixel), from2[j] those of plane 2 (where the bit of on2[j] is set).
struct WordPermutes512 {
    alignas(64) std::uint16_t from01[3][32];
    alignas(64) std::uint16_t from2[3][32];
    std::uint32_t on2[3];
    alignas(64) std::uint16_t from01x4[4][32];
    alignas(64) std::uint16_t from2x4[4][32];
    std::uint32_t on2x4;
    constexpr WordPermutes512() : from01{}, from2{}, on2{}, from01x4{}, from2x4{}, on2x4{} {
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 32; ++i) {
                const int word = 32 * j + i, pixel = word / 3, ch = word % 3;
                from01[j][i] = static_cast<std::uint16_t>(ch == 1 ? 32 + pixel : pixel);
                from2[j][i] = static_cast<std::uint16_t>(pixel);
                if (ch == 2) on2[j] |= 1u << i;
            }
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 32; ++i) {
                const int pixel = 8 * j + i / 4, ch = i % 4;
                from01x4[j][i] = static_cast<std::uint16_t>(ch == 1 ? 32 + pixel : pixel);
                from2x4[j][i] = static_cast<std::uint16_t>(pixel);
                if (ch == 2) on2x4 |= 1u << i;
            }
    }
};
inline constexpr WordPermutes512 kWordPermutes512{};

__attribute__((always_inline)) inline __m512i Words512(const std::uint16_t* p) {
    return _mm512_load_si512(p);
}

template <typename T>
__attribute__((always_inline)) inline void StorePixels(T* dst, int spp, __m512i p0, __m512i p1, __m512i p2) {
    if constexpr (sizeof(T) == 2) {
        const WordPermutes512& w = kWordPermutes512;
        if (spp == 3) {
#pragma GCC unroll 4
            for (int j = 0; j < 3; ++j) {
                const __m512i v =
                    _mm512_mask_permutexvar_epi16(_mm512_permutex2var_epi16(p0, Words512(w.from01[j]), p1),
                                                  w.on2[j], Words512(w.from2[j]), p2);
                _mm512_storeu_si512(dst + 32 * j, v);
            }
            return;
        }
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            const __m512i v =
                _mm512_mask_permutexvar_epi16(_mm512_permutex2var_epi16(p0, Words512(w.from01x4[j]), p1),
                                              w.on2x4, Words512(w.from2x4[j]), p2);
            _mm512_mask_storeu_epi16(dst + 32 * j, 0x77777777u, v); // the fourth sample of each pixel kept
        }
    } else {
        constexpr std::ptrdiff_t kHalf = 32;
        StorePixels(dst, spp, _mm512_castsi512_si256(p0), _mm512_castsi512_si256(p1),
                    _mm512_castsi512_si256(p2));
        StorePixels(dst + kHalf * spp, spp, _mm512_extracti64x4_epi64(p0, 1),
                    _mm512_extracti64x4_epi64(p1, 1), _mm512_extracti64x4_epi64(p2, 1));
    }
}

} // namespace lvx::demosaic::simd
