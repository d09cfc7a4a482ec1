// 128-bit bodies of the AHD kernel: those in 32-bit lanes (demosaic_ahd_body.h), and the two that read or
// write the interleaved pixels of the output (the selection, and the differences of the median pass; the
// differences serve the wider levels too). Those work on sixteen 8-bit or eight 16-bit samples a vector, one
// sample of each of as many pixels. The dispatcher that picks them lives in demosaic_ahd.cpp.
#include <immintrin.h>

#include "kernels/demosaic/demosaic_ahd_rows.h"
#include "kernels/demosaic/demosaic_simd_store.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

// Everything below is 128-bit code.
#include "kernels/simd/sse41_region_begin.h"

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

// The shuffles that gather sample ch of kPixels pixels of spp samples each (spp 16-byte loads) into one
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

// Samples 0, 1 and 2 of the kPixels pixels of kSpp samples from p.
template <int kSpp, typename T> __attribute__((always_inline)) inline void Planes(const T* p, __m128i s[3]) {
    const auto& m = kPlaneMasks.mask[sizeof(T) - 1][kSpp - 3];
    __m128i v[kSpp];
#pragma GCC unroll 4
    for (int load = 0; load < kSpp; ++load)
        v[load] = Load(p + load * kPixels<T>);
#pragma GCC unroll 3
    for (int ch = 0; ch < 3; ++ch) {
        __m128i x = _mm_shuffle_epi8(v[0], Load(m[0][ch]));
#pragma GCC unroll 4
        for (int load = 1; load < kSpp; ++load)
            x = _mm_or_si128(x, _mm_shuffle_epi8(v[load], Load(m[load][ch])));
        s[ch] = x;
    }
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

// The 32-bit lanes of a, b, c, d transposed: lane j of the i-th result is lane i of the j-th operand.
inline void Transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    const __m128i ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
    const __m128i cd0 = _mm_unpacklo_epi32(c, d), cd1 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(ab0, cd0);
    b = _mm_unpackhi_epi64(ab0, cd0);
    c = _mm_unpacklo_epi64(ab1, cd1);
    d = _mm_unpackhi_epi64(ab1, cd1);
}

// The median batch of four rows (AhdMedianSweep, lanes 4): lane m of step t is column t - 2 m of row m. A
// block of kPixels steps from t takes kPixels columns of each row from column t - 2 m, one plane a sample; a
// 32-bit lane of a plane holds the samples of 4 / sizeof(T) consecutive columns, so one transpose of the four
// rows' planes puts those columns' steps into the batch's lanes, where shifts and masks take them apart.
template <typename T> struct MedianBatch {
    static constexpr int kN = 4, kPer = 4 / static_cast<int>(sizeof(T)),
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
        // t + kPixels - 1 <= width - 1.
        int t = 1;
        for (; t < 2 * (kN - 1); ++t)
            plain(t);
        std::int32_t* const d2 = skewed[0];
        std::int32_t* const d0 = skewed[1];
        std::int32_t* const s1Row = skewed[2];
        for (; t + kPixels<T> - 1 <= width - 1; t += kPixels<T>) {
            __m128i s[3][kN];
#pragma GCC unroll 4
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
#pragma GCC unroll 3
            for (int ch = 0; ch < 3; ++ch)
                Transpose4(s[ch][0], s[ch][1], s[ch][2], s[ch][3]);
#pragma GCC unroll 4
            for (int k = 0; k < kN; ++k)
#pragma GCC unroll 4
                for (int j = 0; j < kPer; ++j) {
                    const __m128i s0 = Piece(s[0][k], j), s1 = Piece(s[1][k], j), s2 = Piece(s[2][k], j);
                    const std::ptrdiff_t at = (t + kPer * k + j) * S;
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(d2 + at), _mm_sub_epi32(s2, s1));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(d0 + at), _mm_sub_epi32(s0, s1));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(s1Row + at), s1);
                }
        }
        for (const int last = width - 2 + 2 * (rows - 1); t <= last; ++t)
            plain(t);
    }

    // The refined samples of the blocks whose columns lie in the interior in every lane (from
    // t - 2 (kN - 1) >= 2 to t + kPixels - 1 <= width - 3), the columns before them in each row one by one.
    // There the lanes of the batch's rows hold refined samples, each in the sample's range, so the pieces put
    // together before the transpose do not overlap (the other lanes are not stored).
    static int Unskew(const std::int32_t* const skewed[3], T* first, std::ptrdiff_t step, int spp, int rows,
                      int width) {
        return spp == 3 ? UnskewOf<3>(skewed, first, step, rows, width)
                        : UnskewOf<4>(skewed, first, step, rows, width);
    }
    template <int spp>
    static int UnskewOf(const std::int32_t* const skewed[3], T* first, std::ptrdiff_t step, int rows,
                        int width) {
        int t = 2 + 2 * (kN - 1);
        if (t + kPixels<T> - 1 > width - 3) return 2;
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
            for (; t + kPixels<T> - 1 <= width - 4; t += kPixels<T>)
#pragma GCC unroll 8
                for (int u = t; u < t + kPixels<T>; ++u) {
                    const std::ptrdiff_t at = u * S;
                    const __m128i s01 =
                        _mm_or_si128(Load(skewed[1] + at), _mm_slli_epi32(Load(skewed[2] + at), 16));
                    const __m128i s2 = Load(skewed[0] + at);
                    const __m128i px[2] = {_mm_unpacklo_epi32(s01, s2), _mm_unpackhi_epi32(s01, s2)};
#pragma GCC unroll 4
                    for (int m = 0; m < kN; ++m)
                        if (m < rows) {
                            auto* q = reinterpret_cast<__m128i*>(first + m * step + (u - 2 * m) * spp);
                            if (m % 2 == 0)
                                _mm_storel_epi64(q, px[m / 2]);
                            else
                                _mm_storeh_pi(reinterpret_cast<__m64*>(q), _mm_castsi128_ps(px[m / 2]));
                        }
                }
            return t - 2 * (rows - 1);
        }
        // Samples 0, 1, 2 of the pixels from skewed rows 1, 2, 0.
        const std::int32_t* const from[3] = {skewed[1], skewed[2], skewed[0]};
        for (; t + kPixels<T> - 1 <= width - 3; t += kPixels<T>) {
            __m128i s[3][kN];
#pragma GCC unroll 3
            for (int ch = 0; ch < 3; ++ch) {
#pragma GCC unroll 4
                for (int k = 0; k < kN; ++k) {
                    const std::int32_t* x = from[ch] + (t + kPer * k) * S;
                    __m128i v = Load(x);
#pragma GCC unroll 4
                    for (int j = 1; j < kPer; ++j)
                        v = _mm_or_si128(v, _mm_slli_epi32(Load(x + j * S), kBits * j));
                    s[ch][k] = v;
                }
                Transpose4(s[ch][0], s[ch][1], s[ch][2], s[ch][3]);
            }
#pragma GCC unroll 4
            for (int m = 0; m < kN; ++m)
                if (m < rows)
                    simd::StorePixels(first + m * step + (t - 2 * m) * spp, spp, s[0][m], s[1][m], s[2][m]);
        }
        return t - 2 * (rows - 1);
    }
};

} // namespace

template <typename T> void AhdBodiesSse41(AhdVectorBodies<T>& b) {
    AhdBody<Lanes128>::Fill(b);
    b.select = &Select<T>;
    b.differences = &Differences<T>;
    b.medianSkew = &MedianBatch<T>::Skew;
    b.medianUnskew = &MedianBatch<T>::Unskew;
}
template void AhdBodiesSse41<std::uint8_t>(AhdVectorBodies<std::uint8_t>&);
template void AhdBodiesSse41<std::uint16_t>(AhdVectorBodies<std::uint16_t>&);

} // namespace lvx::demosaic

#include "kernels/simd/sse41_region_end.h"
