// 128-bit bodies of the AHD kernel: those in 32-bit lanes (demosaic_ahd_body.h), the copies into and out of
// the median batch of four rows (demosaic_ahd_batch.h), and the two that read or write the interleaved pixels
// of the output (the selection, and the differences of the median pass; the differences serve the wider
// levels too). Those work on sixteen 8-bit or eight 16-bit samples a vector, one sample of each of as many
// pixels. The dispatcher that picks them lives in demosaic_ahd.cpp.
#include <immintrin.h>

#include "kernels/demosaic/demosaic_ahd_rows.h"
#include "kernels/demosaic/demosaic_simd_store.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

// Everything below is 128-bit code.
#include "kernels/simd/sse41_region_begin.h"

#include "kernels/demosaic/demosaic_ahd_batch.h"
#include "kernels/demosaic/demosaic_ahd_body.h"
#include "kernels/simd/lanes128.h"

namespace lvx::demosaic {

using simd_detail::Lanes128;

namespace {

// Pixels a vector of samples holds.
template <typename T> constexpr int kPixels = 16 / static_cast<int>(sizeof(T));

inline __m128i Load(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

// Samples 0..3 of v in 32-bit lanes, and v moved down by four samples.
template <typename T> __m128i Widen(__m128i v) {
    if constexpr (sizeof(T) == 1)
        return _mm_cvtepu8_epi32(v);
    else
        return _mm_cvtepu16_epi32(v);
}
template <typename T> __m128i Next4(__m128i v) {
    return _mm_srli_si128(v, 4 * sizeof(T));
}

template <int kSpp, typename T>
int DifferencesOf(const T* row, int from, int to, std::int32_t* d2, std::int32_t* d0) {
    int c = from;
    for (; c + kPixels<T> - 1 <= to; c += kPixels<T>) {
        __m128i s[3];
        Planes<kSpp>(row + c * kSpp, s);
#pragma GCC unroll 4
        for (int q = 0; q < kPixels<T>; q += 4) {
            const __m128i s0 = Widen<T>(s[0]), s1 = Widen<T>(s[1]), s2 = Widen<T>(s[2]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d2 + c + q), _mm_sub_epi32(s2, s1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d0 + c + q), _mm_sub_epi32(s0, s1));
            for (__m128i& v : s)
                v = Next4<T>(v);
        }
    }
    return c;
}
template <typename T>
int Differences(const T* row, int spp, int from, int to, std::int32_t* d2, std::int32_t* d0) {
    return spp == 3 ? DifferencesOf<3>(row, from, to, d2, d0) : DifferencesOf<4>(row, from, to, d2, d0);
}

// Sums of counts (at most 45) and their comparison in lanes of the sample size.
template <typename T> __m128i Add(__m128i a, __m128i b) {
    return sizeof(T) == 1 ? _mm_add_epi8(a, b) : _mm_add_epi16(a, b);
}
template <typename T> __m128i Greater(__m128i a, __m128i b) {
    return sizeof(T) == 1 ? _mm_cmpgt_epi8(a, b) : _mm_cmpgt_epi16(a, b);
}

// The counts of candidate k summed over the 3 x 3 pixels around each of kPixels columns from c.
template <typename T> __attribute__((always_inline)) inline __m128i Sum9(const T* const h[3], int c) {
    __m128i s[3];
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i)
        s[i] = Add<T>(Add<T>(Load(h[i] + c - 1), Load(h[i] + c)), Load(h[i] + c + 1));
    return Add<T>(Add<T>(s[0], s[1]), s[2]);
}

template <int kSpp, typename T>
int SelectOf(const T* const homo[2][3], const T* candH, const T* candV, T* out, int width) {
    const std::ptrdiff_t w = width;
    int c = 2;
    for (; c + kPixels<T> - 1 <= width - 3; c += kPixels<T>) {
        // The horizontal candidate where its sum is the larger; the vertical one on a tie.
        const __m128i horizontal = Greater<T>(Sum9(homo[0], c), Sum9(homo[1], c));
        __m128i p[3];
#pragma GCC unroll 3
        for (int ch = 0; ch < 3; ++ch)
            p[ch] = _mm_blendv_epi8(Load(candV + ch * w + c), Load(candH + ch * w + c), horizontal);
        simd::StorePixels(out + c * kSpp, kSpp, p[0], p[1], p[2]);
    }
    return c;
}
template <typename T>
int Select(const T* const homo[2][3], const T* candH, const T* candV, T* out, int spp, int width) {
    return spp == 3 ? SelectOf<3>(homo, candH, candV, out, width)
                    : SelectOf<4>(homo, candH, candV, out, width);
}

} // namespace

template <typename T> void AhdBodiesSse41(AhdVectorBodies<T>& b) {
    AhdBody<Lanes128>::Fill(b);
    b.select = &Select<T>;
    b.differences = &Differences<T>;
    b.medianSkew = &MedianBatch<T, 4>::Skew;
    b.medianUnskew = &MedianBatch<T, 4>::Unskew;
}
template void AhdBodiesSse41<std::uint8_t>(AhdVectorBodies<std::uint8_t>&);
template void AhdBodiesSse41<std::uint16_t>(AhdVectorBodies<std::uint16_t>&);

} // namespace lvx::demosaic

#include "kernels/simd/sse41_region_end.h"
