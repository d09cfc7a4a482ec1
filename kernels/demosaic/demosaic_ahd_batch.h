// The 128-bit pieces of the AHD kernel's median batch that more than one level uses: the planes of a run of
// interleaved pixels, and the copies into and out of the skewed rows of a batch of four, eight or sixteen
// rows (AhdMedianSweep) by transposes of 32-bit lanes. Included, inside its target region, by each file that
// builds them (demosaic_ahd_sse41.cpp, demosaic_ahd_simd.cpp, demosaic_ahd_avx512.cpp), so every definition
// here has internal linkage and each file keeps its own instructions (the wider levels' are VEX-encoded).
#pragma once

#include "kernels/demosaic/demosaic_simd_store.h"

#include <cstddef>
#include <cstdint>

namespace lvx::demosaic {
namespace {

// Pixels a 128-bit vector of samples holds.
template <typename T> constexpr int kBatchPixels = 16 / static_cast<int>(sizeof(T));

inline __m128i Load128(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

// The shuffles that gather sample ch of kBatchPixels pixels of spp samples each (spp 16-byte loads) into one
// vector: mask[size - 1][spp - 3][load][ch] (size: bytes a sample).
struct PlaneMasks {
    alignas(16) std::uint8_t mask[2][2][4][3][16];
    constexpr PlaneMasks() : mask{} {
        for (int size = 1; size <= 2; ++size)
            for (int spp = 3; spp <= 4; ++spp)
                for (int load = 0; load < 4; ++load)
                    for (int ch = 0; ch < 3; ++ch)
                        for (int j = 0; j < 16; ++j) {
                            const int from = (spp * (j / size) + ch) * size + j % size;
                            mask[size - 1][spp - 3][load][ch][j] =
                                static_cast<std::uint8_t>(from / 16 == load ? from % 16 : 0x80);
                        }
    }
};
inline constexpr PlaneMasks kPlaneMasks{};

// Samples 0, 1 and 2 of the kBatchPixels pixels of kSpp samples from p.
template <int kSpp, typename T> __attribute__((always_inline)) inline void Planes(const T* p, __m128i s[3]) {
    const auto& m = kPlaneMasks.mask[sizeof(T) - 1][kSpp - 3];
    __m128i v[kSpp];
#pragma GCC unroll 4
    for (int load = 0; load < kSpp; ++load)
        v[load] = Load128(p + load * kBatchPixels<T>);
#pragma GCC unroll 3
    for (int ch = 0; ch < 3; ++ch) {
        __m128i x = _mm_shuffle_epi8(v[0], Load128(m[0][ch]));
#pragma GCC unroll 4
        for (int load = 1; load < kSpp; ++load)
            x = _mm_or_si128(x, _mm_shuffle_epi8(v[load], Load128(m[load][ch])));
        s[ch] = x;
    }
}

// The 32-bit lanes of a, b, c, d transposed: lane j of the i-th result is lane i of the j-th operand.
inline void Transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    const __m128i ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
    const __m128i cd0 = _mm_unpacklo_epi32(c, d), cd1 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(ab0, cd0);
    b = _mm_unpackhi_epi64(ab0, cd0);
    c = _mm_unpacklo_epi64(ab1, cd1);
    d = _mm_unpackhi_epi64(ab1, cd1);
}

// The median batch of kLanes rows (AhdMedianSweep, lanes 4, 8 or 16): lane m of step t is column t - 2 m of
// row m. A block of kBatchPixels steps from t takes kBatchPixels columns of each row from column t - 2 m, one
// plane a sample; a 32-bit lane of a plane holds the samples of 4 / sizeof(T) consecutive columns, so one
// transpose of each four rows' planes puts those columns' steps into four of the batch's lanes, where shifts
// and masks take them apart. Eight or sixteen lanes are two or four such groups side by side, each a 128-bit
// quarter or half of an entry's lanes: no gathers.
template <typename T, int kLanes> struct MedianBatch {
    static_assert(kLanes % 4 == 0, "lanes in groups of four");
    static constexpr int kN = kLanes, kGroups = kLanes / 4, kPer = 4 / static_cast<int>(sizeof(T)),
                         kBits = 8 * static_cast<int>(sizeof(T));
    static constexpr std::ptrdiff_t S = kN + 1;
    // Sample j of each lane's 32-bit piece.
    static __m128i Piece(__m128i v, int j) {
        v = _mm_srli_epi32(v, kBits * j);
        return j == kPer - 1 ? v : _mm_and_si128(v, _mm_set1_epi32((1 << kBits) - 1));
    }
    // The entries of the three skewed rows at step t, lane m, from the pixel at q.
    static void Entry(const T* q, std::int32_t* const skewed[3], std::ptrdiff_t i) {
        skewed[0][i] = q[2] - q[1];
        skewed[1][i] = q[0] - q[1];
        skewed[2][i] = q[1];
    }

    static void Skew(const T* first, std::ptrdiff_t step, int spp, int rows, int width,
                     std::int32_t* const skewed[3]) {
        if (spp == 3)
            SkewOf<3>(first, step, rows, width, skewed);
        else
            SkewOf<4>(first, step, rows, width, skewed);
    }
    template <int spp>
    static void SkewOf(const T* first, std::ptrdiff_t step, int rows, int width,
                       std::int32_t* const skewed[3]) {
        auto plain = [&](int t) {
            for (int m = 0; m < rows; ++m)
                if (t - 2 * m >= 1 && t - 2 * m <= width - 2)
                    Entry(first + m * step + (t - 2 * m) * spp, skewed, t * S + m);
        };
        // The blocks whose columns lie within the rows in every lane: from t - 2 (kN - 1) >= 0 to
        // t + kBatchPixels - 1 <= width - 1.
        int t = 1;
        for (; t < 2 * (kN - 1); ++t)
            plain(t);
        std::int32_t* const d2 = skewed[0];
        std::int32_t* const d0 = skewed[1];
        std::int32_t* const s1Row = skewed[2];
        for (; t + kBatchPixels<T> - 1 <= width - 1; t += kBatchPixels<T>) {
            __m128i s[3][kN];
#pragma GCC unroll 8
            for (int m = 0; m < kN; ++m) {
                if (m < rows) {
                    __m128i p[3];
                    Planes<spp>(first + m * step + (t - 2 * m) * spp, p);
                    s[0][m] = p[0];
                    s[1][m] = p[1];
                    s[2][m] = p[2];
                } else {
                    s[0][m] = s[1][m] = s[2][m] = _mm_setzero_si128();
                }
            }
#pragma GCC unroll 2
            for (int g = 0; g < kGroups; ++g) {
                __m128i* x[3] = {s[0] + 4 * g, s[1] + 4 * g, s[2] + 4 * g};
#pragma GCC unroll 3
                for (int ch = 0; ch < 3; ++ch)
                    Transpose4(x[ch][0], x[ch][1], x[ch][2], x[ch][3]);
#pragma GCC unroll 4
                for (int k = 0; k < 4; ++k)
#pragma GCC unroll 4
                    for (int j = 0; j < kPer; ++j) {
                        const __m128i s0 = Piece(x[0][k], j), s1 = Piece(x[1][k], j), s2 = Piece(x[2][k], j);
                        const std::ptrdiff_t at = (t + kPer * k + j) * S + 4 * g;
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(d2 + at), _mm_sub_epi32(s2, s1));
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(d0 + at), _mm_sub_epi32(s0, s1));
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(s1Row + at), s1);
                    }
            }
        }
        for (const int last = width - 2 + 2 * (rows - 1); t <= last; ++t)
            plain(t);
    }

    // The refined samples of the blocks whose columns lie in the interior in every lane (from
    // t - 2 (kN - 1) >= 2 to t + kBatchPixels - 1 <= width - 3), the columns before them in each row one by
    // one. There the lanes of the batch's rows hold refined samples, each in the sample's range, so the
    // pieces put together before the transpose do not overlap (the other lanes are not stored).
    static int Unskew(const std::int32_t* const skewed[3], T* first, std::ptrdiff_t step, int spp, int rows,
                      int width) {
        return spp == 3 ? UnskewOf<3>(skewed, first, step, rows, width)
                        : UnskewOf<4>(skewed, first, step, rows, width);
    }
    template <int spp>
    static int UnskewOf(const std::int32_t* const skewed[3], T* first, std::ptrdiff_t step, int rows,
                        int width) {
        int t = 2 + 2 * (kN - 1);
        if (t + kBatchPixels<T> - 1 > width - 3) return 2;
        for (int m = 0; m < rows; ++m)
            for (int c = 2; c < t - 2 * m; ++c) {
                T* q = first + m * step + c * spp;
                const std::ptrdiff_t i = (c + 2 * m) * S + m;
                q[0] = static_cast<T>(skewed[1][i]);
                q[1] = static_cast<T>(skewed[2][i]);
                q[2] = static_cast<T>(skewed[0][i]);
            }
        if constexpr (sizeof(T) == 2 && spp == 3) {
            // Without the transpose: each lane's pixel as one 8-byte store of its three samples, column after
            // column, so that the sample it writes into the next pixel is rewritten by that pixel's own store
            // (or by the plain code after the last block); the first row's last column stays before the
            // frame's last interior one.
            for (; t + kBatchPixels<T> - 1 <= width - 4; t += kBatchPixels<T>)
#pragma GCC unroll 8
                for (int u = t; u < t + kBatchPixels<T>; ++u)
#pragma GCC unroll 2
                    for (int g = 0; g < kGroups; ++g) {
                        const std::ptrdiff_t at = u * S + 4 * g;
                        const __m128i s01 = _mm_or_si128(Load128(skewed[1] + at),
                                                         _mm_slli_epi32(Load128(skewed[2] + at), 16));
                        const __m128i s2 = Load128(skewed[0] + at);
                        const __m128i px[2] = {_mm_unpacklo_epi32(s01, s2), _mm_unpackhi_epi32(s01, s2)};
#pragma GCC unroll 4
                        for (int i = 0; i < 4; ++i)
                            if (const int m = 4 * g + i; m < rows) {
                                auto* q = reinterpret_cast<__m128i*>(first + m * step + (u - 2 * m) * spp);
                                if (i % 2 == 0)
                                    _mm_storel_epi64(q, px[i / 2]);
                                else
                                    _mm_storeh_pi(reinterpret_cast<__m64*>(q), _mm_castsi128_ps(px[i / 2]));
                            }
                    }
            return t - 2 * (rows - 1);
        }
        // Samples 0, 1, 2 of the pixels from skewed rows 1, 2, 0.
        const std::int32_t* const from[3] = {skewed[1], skewed[2], skewed[0]};
        for (; t + kBatchPixels<T> - 1 <= width - 3; t += kBatchPixels<T>) {
            __m128i s[3][kN];
#pragma GCC unroll 3
            for (int ch = 0; ch < 3; ++ch)
#pragma GCC unroll 2
                for (int g = 0; g < kGroups; ++g) {
                    __m128i* x = s[ch] + 4 * g;
#pragma GCC unroll 4
                    for (int k = 0; k < 4; ++k) {
                        const std::int32_t* e = from[ch] + (t + kPer * k) * S + 4 * g;
                        __m128i v = Load128(e);
#pragma GCC unroll 4
                        for (int j = 1; j < kPer; ++j)
                            v = _mm_or_si128(v, _mm_slli_epi32(Load128(e + j * S), kBits * j));
                        x[k] = v;
                    }
                    Transpose4(x[0], x[1], x[2], x[3]);
                }
#pragma GCC unroll 8
            for (int m = 0; m < kN; ++m)
                if (m < rows)
                    simd::StorePixels(first + m * step + (t - 2 * m) * spp, spp, s[0][m], s[1][m], s[2][m]);
        }
        return t - 2 * (rows - 1);
    }
};

} // namespace
} // namespace lvx::demosaic
