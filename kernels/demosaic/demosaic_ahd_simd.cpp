// 256-bit bodies of the AHD kernel: those in 32-bit lanes (demosaic_ahd_body.h) and the selection, which
// serves the 512-bit level too; the dispatcher that picks them lives in
// demosaic_ahd.cpp.
#include <immintrin.h>

#include "kernels/demosaic/demosaic_ahd_rows.h"
#include "kernels/demosaic/demosaic_simd_store.h"

#include <cstddef>
#include <cstdint>
#include <utility>

// Everything below is 256-bit code.
#include "kernels/simd/avx2_region_begin.h"

#include "kernels/demosaic/demosaic_ahd_body.h"
#include "kernels/simd/lanes256.h"

namespace lvx::demosaic {

using simd_detail::Lanes256;

namespace {

// Pixels a vector of samples holds.
template <typename T> constexpr int kPixels = 32 / static_cast<int>(sizeof(T));

inline __m256i Load(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

// Sums of counts (at most 45) and their comparison in lanes of the sample size.
template <typename T> __m256i Add(__m256i a, __m256i b) {
    return sizeof(T) == 1 ? _mm256_add_epi8(a, b) : _mm256_add_epi16(a, b);
}
template <typename T> __m256i Greater(__m256i a, __m256i b) {
    return sizeof(T) == 1 ? _mm256_cmpgt_epi8(a, b) : _mm256_cmpgt_epi16(a, b);
}

// The selection of the 128-bit body (demosaic_ahd_sse41.cpp) on twice the pixels a vector.
template <typename T>
int Select(const T* const homo[2][3], const T* candH, const T* candV, T* out, int spp, int width) {
    const std::ptrdiff_t w = width;
    auto sum = [](const T* const h[3], int c) {
        __m256i s = _mm256_setzero_si256();
        for (int i = 0; i < 3; ++i)
            s = Add<T>(Add<T>(s, Load(h[i] + c - 1)), Add<T>(Load(h[i] + c), Load(h[i] + c + 1)));
        return s;
    };
    int c = 2;
    for (; c + kPixels<T> - 1 <= width - 3; c += kPixels<T>) {
        // The horizontal candidate where its sum is the larger; the vertical one on a tie.
        const __m256i horizontal = Greater<T>(sum(homo[0], c), sum(homo[1], c));
        __m256i p[3];
        for (int ch = 0; ch < 3; ++ch)
            p[ch] = _mm256_blendv_epi8(Load(candV + ch * w + c), Load(candH + ch * w + c), horizontal);
        simd::StorePixels(out + c * spp, spp, p[0], p[1], p[2]);
    }
    return c;
}

// The median batch of eight rows (AhdMedianSweep, lanes 8): lane m of step t is column t - 2 m of row m. The
// batch's lanes are gathered from the pixels step by step (four bytes from a pixel's first sample, and at 16
// bits from its second too: samples 0..2 of a column at most width - 2 lie before the next pixel's end).
template <typename T>
void Skew(const T* first, std::ptrdiff_t step, int spp, int rows, int width, std::int32_t* const skewed[3]) {
    constexpr int kN = 8, kSize = static_cast<int>(sizeof(T));
    constexpr std::ptrdiff_t S = kN + 1;
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i one = _mm256_set1_epi32(1), low = _mm256_set1_epi32(sizeof(T) == 1 ? 0xFF : 0xFFFF);
    // Byte offsets from the batch's first pixel (column 0 of row 0) of each lane's pixel at step 1.
    __m256i offset = _mm256_add_epi32(
        _mm256_mullo_epi32(lane, _mm256_set1_epi32(static_cast<int>((step - 2 * spp) * kSize))),
        _mm256_set1_epi32(spp * kSize));
    const __m256i next = _mm256_set1_epi32(spp * kSize);
    __m256i column = _mm256_sub_epi32(one, _mm256_add_epi32(lane, lane));
    const __m256i used = _mm256_cmpgt_epi32(_mm256_set1_epi32(rows), lane);
    const __m256i end = _mm256_set1_epi32(width - 1);
    const int* base = reinterpret_cast<const int*>(first);
    const int* second = reinterpret_cast<const int*>(first + 1);
    const int lastStep = width - 2 + 2 * (kN - 1);
    for (int t = 1; t <= lastStep; ++t) {
        const __m256i inside =
            _mm256_and_si256(used, _mm256_and_si256(_mm256_cmpgt_epi32(column, _mm256_setzero_si256()),
                                                    _mm256_cmpgt_epi32(end, column)));
        const __m256i v = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), base, offset, inside, 1);
        __m256i s0, s1, s2;
        if constexpr (sizeof(T) == 1) {
            s0 = _mm256_and_si256(v, low);
            s1 = _mm256_and_si256(_mm256_srli_epi32(v, 8), low);
            s2 = _mm256_and_si256(_mm256_srli_epi32(v, 16), low);
        } else {
            const __m256i u = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), second, offset, inside, 1);
            s0 = _mm256_and_si256(v, low);
            s1 = _mm256_and_si256(u, low);
            s2 = _mm256_srli_epi32(u, 16);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(skewed[0] + t * S), _mm256_sub_epi32(s2, s1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(skewed[1] + t * S), _mm256_sub_epi32(s0, s1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(skewed[2] + t * S), s1);
        offset = _mm256_add_epi32(offset, next);
        column = _mm256_add_epi32(column, one);
    }
}

// The refined samples of columns c .. c + 7 of row m of the batch from skewed row x, in 32-bit lanes.
inline __m256i Unskewed(const std::int32_t* x, int c, int m) {
    constexpr std::ptrdiff_t S = 9;
    const __m256i stepApart = _mm256_setr_epi32(0, S, 2 * S, 3 * S, 4 * S, 5 * S, 6 * S, 7 * S);
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(x + (c + 2 * m) * S + m), stepApart, 4);
}

// Sixteen 8-bit or eight 16-bit samples of columns c .. of row m (each lane already in the sample's range).
template <typename T> __m128i UnskewedSamples(const std::int32_t* x, int c, int m) {
    if constexpr (sizeof(T) == 1) {
        const __m256i words =
            _mm256_permute4x64_epi64(_mm256_packus_epi32(Unskewed(x, c, m), Unskewed(x, c + 8, m)), 0xD8);
        return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    } else {
        const __m256i v = Unskewed(x, c, m);
        return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), 0x08));
    }
}

template <typename T>
int Unskew(const std::int32_t* const skewed[3], T* first, std::ptrdiff_t step, int spp, int rows, int width) {
    constexpr int kPixels16 = 16 / static_cast<int>(sizeof(T));
    int c = 2;
    for (; c + kPixels16 - 1 <= width - 3; c += kPixels16)
        for (int m = 0; m < rows; ++m)
            simd::StorePixels(first + m * step + c * spp, spp, UnskewedSamples<T>(skewed[1], c, m),
                              UnskewedSamples<T>(skewed[2], c, m), UnskewedSamples<T>(skewed[0], c, m));
    return c;
}

} // namespace

template <typename T> void AhdBodiesAvx2(AhdVectorBodies<T>& b) {
    AhdBody<Lanes256>::Fill(b);
    b.select = &Select<T>;
    b.medianSkew = &Skew<T>;
    b.medianUnskew = &Unskew<T>;
}
template void AhdBodiesAvx2<std::uint8_t>(AhdVectorBodies<std::uint8_t>&);
template void AhdBodiesAvx2<std::uint16_t>(AhdVectorBodies<std::uint16_t>&);

} // namespace lvx::demosaic

#include "kernels/simd/avx2_region_end.h"
