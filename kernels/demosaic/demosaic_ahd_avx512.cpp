// 512-bit bodies of the AHD kernel: those in 32-bit lanes (demosaic_ahd_body.h) and the copies into and out
// of the median batch; the dispatcher that picks them lives in demosaic_ahd.cpp.
#include <immintrin.h>

#include "kernels/demosaic/demosaic_ahd_rows.h"
#include "kernels/demosaic/demosaic_simd_store.h"

#include <cstddef>
#include <cstdint>
#include <utility>

// Everything below is 512-bit code.
#include "kernels/simd/avx512_region_begin.h"

#include "kernels/demosaic/demosaic_ahd_body.h"
#include "kernels/simd/lanes512.h"

namespace lvx::demosaic {

using simd_detail::Lanes512;

namespace {

// The median batch of sixteen rows (AhdMedianSweep, lanes 16): lane m of step t is column t - 2 m of row m,
// gathered from the pixels.
template <typename T>
void Skew(const T* first, std::ptrdiff_t step, int spp, int rows, int width, std::int32_t* const skewed[3]) {
    constexpr int kN = 16, kSize = static_cast<int>(sizeof(T));
    constexpr std::ptrdiff_t S = kN + 1;
    const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i one = _mm512_set1_epi32(1), low = _mm512_set1_epi32(sizeof(T) == 1 ? 0xFF : 0xFFFF);
    __m512i offset = _mm512_add_epi32(
        _mm512_mullo_epi32(lane, _mm512_set1_epi32(static_cast<int>((step - 2 * spp) * kSize))),
        _mm512_set1_epi32(spp * kSize));
    const __m512i next = _mm512_set1_epi32(spp * kSize);
    __m512i column = _mm512_sub_epi32(one, _mm512_add_epi32(lane, lane));
    const __mmask16 used = _mm512_cmpgt_epi32_mask(_mm512_set1_epi32(rows), lane);
    const __m512i end = _mm512_set1_epi32(width - 1);
    const void* second = first + 1;
    const int lastStep = width - 2 + 2 * (kN - 1);
    for (int t = 1; t <= lastStep; ++t) {
        const __mmask16 inside = _mm512_mask_cmpgt_epi32_mask(
            _mm512_mask_cmpgt_epi32_mask(used, column, _mm512_setzero_si512()), end, column);
        const __m512i v = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), inside, offset, first, 1);
        __m512i s0, s1, s2;
        if constexpr (sizeof(T) == 1) {
            s0 = _mm512_and_si512(v, low);
            s1 = _mm512_and_si512(_mm512_srli_epi32(v, 8), low);
            s2 = _mm512_and_si512(_mm512_srli_epi32(v, 16), low);
        } else {
            const __m512i u = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), inside, offset, second, 1);
            s0 = _mm512_and_si512(v, low);
            s1 = _mm512_and_si512(u, low);
            s2 = _mm512_srli_epi32(u, 16);
        }
        _mm512_storeu_si512(skewed[0] + t * S, _mm512_sub_epi32(s2, s1));
        _mm512_storeu_si512(skewed[1] + t * S, _mm512_sub_epi32(s0, s1));
        _mm512_storeu_si512(skewed[2] + t * S, s1);
        offset = _mm512_add_epi32(offset, next);
        column = _mm512_add_epi32(column, one);
    }
}

// The refined samples of columns c .. c + 15 of row m of the batch from skewed row x, in 32-bit lanes.
inline __m512i Unskewed(const std::int32_t* x, int c, int m) {
    constexpr int S = 17;
    const __m512i stepApart = _mm512_setr_epi32(0, S, 2 * S, 3 * S, 4 * S, 5 * S, 6 * S, 7 * S, 8 * S, 9 * S,
                                                10 * S, 11 * S, 12 * S, 13 * S, 14 * S, 15 * S);
    return _mm512_i32gather_epi32(stepApart, x + (c + 2 * m) * std::ptrdiff_t{S} + m, 4);
}

template <typename T>
int Unskew(const std::int32_t* const skewed[3], T* first, std::ptrdiff_t step, int spp, int rows, int width) {
    constexpr int kPixels = 16;
    int c = 2;
    for (; c + kPixels - 1 <= width - 3; c += kPixels)
        for (int m = 0; m < rows; ++m) {
            T* q = first + m * step + c * spp;
            // Each lane is already in the sample's range.
            if constexpr (sizeof(T) == 1)
                simd::StorePixels(q, spp, _mm512_cvtepi32_epi8(Unskewed(skewed[1], c, m)),
                                  _mm512_cvtepi32_epi8(Unskewed(skewed[2], c, m)),
                                  _mm512_cvtepi32_epi8(Unskewed(skewed[0], c, m)));
            else
                simd::StorePixels(q, spp, _mm512_cvtepi32_epi16(Unskewed(skewed[1], c, m)),
                                  _mm512_cvtepi32_epi16(Unskewed(skewed[2], c, m)),
                                  _mm512_cvtepi32_epi16(Unskewed(skewed[0], c, m)));
        }
    return c;
}

} // namespace

template <typename T> void AhdBodiesAvx512(AhdVectorBodies<T>& b) {
    AhdBody<Lanes512>::Fill(b);
    b.medianSkew = &Skew<T>;
    b.medianUnskew = &Unskew<T>;
}
template void AhdBodiesAvx512<std::uint8_t>(AhdVectorBodies<std::uint8_t>&);
template void AhdBodiesAvx512<std::uint16_t>(AhdVectorBodies<std::uint16_t>&);

} // namespace lvx::demosaic

#include "kernels/simd/avx512_region_end.h"
