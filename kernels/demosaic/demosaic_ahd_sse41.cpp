// 128-bit bodies of the AHD kernel: those in 32-bit lanes (demosaic_ahd_body.h), the copies into and out of
// the median batches of four and eight rows (demosaic_ahd_batch.h), the median sweep of eight rows in 16-bit
// lanes (NarrowSweep), and the two that read or write the interleaved pixels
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

// The median sweep (AhdMedianSweep) over a batch of eight rows in 16-bit lanes, twice the rows of the sweep
// in 32-bit lanes at the same cost of exchanges. The differences must lie within +-32767 for that: those the
// batch is given are looked at before it starts, those it refines as it goes (any beyond refuse the batch
// once it is done). The halves and the quarter are those of AhdBody::MedianSweep: the halves from the
// rounded-up average of the differences moved up by 32768, less one where the tie bit is clear and the sum
// is odd; the quarter in 32-bit lanes, pairs of 16-bit lanes summed (or taken off) by multiply-adds.
struct NarrowSweep {
    static constexpr int kN = 8;
    static constexpr std::ptrdiff_t S = kN + 1;
    static constexpr int kLimit = 32767;

    // Eight entries of differences, or of samples, from p, and samples back.
    static __m128i Differences(const std::int32_t* p) { return _mm_packs_epi32(Load128(p), Load128(p + 4)); }
    static __m128i Samples(const std::int32_t* p) { return _mm_packus_epi32(Load128(p), Load128(p + 4)); }
    static void Put(std::int32_t* p, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_cvtepu16_epi32(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4), _mm_unpackhi_epi16(v, _mm_setzero_si128()));
    }
    // Every lane moved to the next higher one, x into lane 0.
    static __m128i ShiftUp(__m128i v, int x) { return _mm_insert_epi16(_mm_slli_si128(v, 2), x, 0); }

    // Whether the differences the sweep reads lie within +-kLimit: those of the row above and those of
    // columns 1 .. width - 2 of lanes 0 .. rows of the skewed rows. The steps at which every lane holds such
    // a column are contiguous entries.
    static bool InRange(const std::int32_t* const above[2], const std::int32_t* const skewed[3], int rows,
                        int width) {
        // Each entry moved up by kLimit, as unsigned: at most 2 kLimit when it lies within.
        const __m128i limit = _mm_set1_epi32(kLimit);
        __m128i most[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
        const auto span = [&](const std::int32_t* p, std::ptrdiff_t n) {
            std::ptrdiff_t i = 0;
            for (; i + 8 <= n; i += 8) {
                most[0] = _mm_max_epu32(most[0], _mm_add_epi32(Load128(p + i), limit));
                most[1] = _mm_max_epu32(most[1], _mm_add_epi32(Load128(p + i + 4), limit));
            }
            for (; i < n; ++i)
                most[0] = _mm_max_epu32(most[0], _mm_add_epi32(_mm_cvtsi32_si128(p[i]), limit));
        };
        const bool full = rows == kN && width - 2 >= 2 * kN + 1;
        for (int k = 0; k < 2; ++k) {
            span(above[k], width);
            if (full) span(skewed[k] + (2 * kN + 1) * S, (width - 2 - 2 * kN) * S);
            for (int m = 0; m <= rows; ++m)
                for (int c = 1; c <= width - 2; ++c) {
                    const int t = c + 2 * m;
                    if (full && t >= 2 * kN + 1 && t <= width - 2) {
                        c = width - 2 - 2 * m; // on to the first column after the contiguous steps
                        continue;
                    }
                    const std::int32_t v = skewed[k][t * S + m];
                    if (v > kLimit || v < -kLimit) return false;
                }
        }
        const __m128i bound = _mm_set1_epi32(2 * kLimit);
        const __m128i within = _mm_cmpeq_epi32(_mm_max_epu32(_mm_max_epu32(most[0], most[1]), bound), bound);
        return _mm_movemask_epi8(within) == 0xFFFF;
    }

    static bool Sweep(const std::int32_t* const above[2], std::int32_t* const skewed[3], int row, int rows,
                      int width, int maxval) {
        // The columns of the lanes' steps, compared in 16-bit lanes too.
        if (width > 30000 || !InRange(above, skewed, rows, width)) return false;
        const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1), two = _mm_set1_epi16(2),
                      less = _mm_set1_epi16(-1);
        const __m128i top = _mm_set1_epi16(static_cast<short>(maxval));
        const __m128i half = _mm_set1_epi16(static_cast<short>(0x8000));
        // The quarter's sum takes the samples moved down by 32768 each, twice: 131072 back, and one more.
        const __m128i quarterBias = _mm_set1_epi32(131073);
        const auto exchange = [](__m128i& a, __m128i& b) {
            const __m128i lo = _mm_min_epi16(a, b);
            b = _mm_max_epi16(a, b);
            a = lo;
        };
        // The two middle ranks of x and the sorted s[0..2].
        struct Pair {
            __m128i lo, hi;
        };
        const auto rank34 = [](__m128i x, const __m128i* s) {
            return Pair{_mm_min_epi16(_mm_max_epi16(x, s[0]), s[1]),
                        _mm_min_epi16(_mm_max_epi16(x, s[1]), s[2])};
        };
        __m128i up[2][2], left[2];
        for (int k = 0; k < 2; ++k) {
            up[k][0] = ShiftUp(zero, above[k][0]);
            up[k][1] = ShiftUp(zero, above[k][1]);
            left[k] = zero;
        }
        alignas(16) std::int32_t start[kN] = {};
        for (int j = 0; j < kN; ++j)
            start[j] = static_cast<std::int32_t>(static_cast<std::uint32_t>(row + j) * kAhdTieRow +
                                                 static_cast<std::uint32_t>(1 - 2 * j) * kAhdTieColumn);
        __m128i place[2] = {Load128(start), Load128(start + 4)};
        const __m128i along = _mm_set1_epi32(static_cast<std::int32_t>(kAhdTieColumn));
        alignas(16) static constexpr std::int16_t kSkew[kN] = {0, 2, 4, 6, 8, 10, 12, 14};
        const __m128i skew = Load128(kSkew);
        // The magnitudes of the refined differences of the batch's own pixels, or-ed together.
        __m128i refinedMost = zero;
        const auto step = [&](int t, auto edge) __attribute__((always_inline)) {
            const __m128i tie[2] = {_mm_srli_epi32(place[0], 31), _mm_srli_epi32(place[1], 31)};
            place[0] = _mm_add_epi32(place[0], along);
            place[1] = _mm_add_epi32(place[1], along);
            // One where the halves round down.
            const __m128i down = _mm_xor_si128(_mm_packs_epi32(tie[0], tie[1]), one);
            const __m128i green = Samples(skewed[2] + t * S);
            __m128i refined[2];
            Pair share[2];
#pragma GCC unroll 2
            for (int k = 0; k < 2; ++k) {
                const __m128i right = Differences(skewed[k] + (t + 1) * S);
                const __m128i below = Differences(skewed[k] + (t + 2) * S + 1);
                const __m128i upRight = ShiftUp(left[k], above[k][t + 1]);
                __m128i v[7] = {up[k][0],
                                up[k][1],
                                upRight,
                                right,
                                Differences(skewed[k] + (t + 1) * S + 1),
                                below,
                                Differences(skewed[k] + (t + 3) * S + 1)};
                __m128i u[3] = {up[k][1], right, below};
                Select7(v, exchange);
                Sort3(u, exchange);
                const Pair m = rank34(left[k], v + 2);
                // floor((lo + hi + tie) / 2) + 32768.
                const __m128i mid =
                    _mm_sub_epi16(_mm_avg_epu16(_mm_xor_si128(m.lo, half), _mm_xor_si128(m.hi, half)),
                                  _mm_and_si128(_mm_xor_si128(m.lo, m.hi), down));
                // green + mid - 32768, clamped to 0 .. maxval.
                refined[k] = _mm_min_epu16(_mm_subs_epu16(_mm_adds_epu16(green, _mm_subs_epu16(mid, half)),
                                                          _mm_subs_epu16(half, mid)),
                                           top);
                share[k] = rank34(left[k], u);
                up[k][0] = up[k][1];
                up[k][1] = upRight;
            }
            const __m128i s2 = refined[0], s0 = refined[1];
            const __m128i b2 = _mm_xor_si128(s2, half), b0 = _mm_xor_si128(s0, half);
            const __m128i sum[2] = {
                _mm_add_epi32(
                    _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(share[0].lo, share[0].hi), less),
                                  _mm_madd_epi16(_mm_unpacklo_epi16(share[1].lo, share[1].hi), less)),
                    _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(b2, b0), two),
                                  _mm_add_epi32(quarterBias, tie[0]))),
                _mm_add_epi32(
                    _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(share[0].lo, share[0].hi), less),
                                  _mm_madd_epi16(_mm_unpackhi_epi16(share[1].lo, share[1].hi), less)),
                    _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(b2, b0), two),
                                  _mm_add_epi32(quarterBias, tie[1])))};
            const __m128i g =
                _mm_min_epu16(_mm_packus_epi32(_mm_srai_epi32(sum[0], 2), _mm_srai_epi32(sum[1], 2)), top);
            // The refined differences: their magnitude and their value where it is at most 32767.
            __m128i refinedDiff[2], magnitude[2];
#pragma GCC unroll 2
            for (int k = 0; k < 2; ++k) {
                const __m128i s = k == 0 ? s2 : s0;
                const __m128i over = _mm_subs_epu16(s, g), under = _mm_subs_epu16(g, s);
                refinedDiff[k] = _mm_sub_epi16(over, under);
                magnitude[k] = _mm_or_si128(over, under);
            }
            if constexpr (decltype(edge)::value) {
                const __m128i column = _mm_sub_epi16(_mm_set1_epi16(static_cast<short>(t)), skew);
                const __m128i inside =
                    _mm_and_si128(_mm_cmpgt_epi16(column, one),
                                  _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<short>(width - 2)), column));
#pragma GCC unroll 2
                for (int k = 0; k < 2; ++k) {
                    left[k] = _mm_blendv_epi8(Differences(skewed[k] + t * S), refinedDiff[k], inside);
                    refinedMost = _mm_or_si128(refinedMost, _mm_and_si128(magnitude[k], inside));
                }
            } else {
                left[0] = refinedDiff[0];
                left[1] = refinedDiff[1];
                refinedMost = _mm_or_si128(refinedMost, _mm_or_si128(magnitude[0], magnitude[1]));
            }
            Put(skewed[0] + t * S, s2);
            Put(skewed[1] + t * S, s0);
            Put(skewed[2] + t * S, g);
        };
        MedianSweepSteps(kN, width, step);
        // Lanes below the batch's rows are not the batch's.
        const __m128i own =
            _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<short>(rows)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
        return _mm_testz_si128(_mm_and_si128(refinedMost, own), half);
    }
};

} // namespace

template <typename T> void AhdBodiesSse41(AhdVectorBodies<T>& b) {
    AhdBody<Lanes128>::Fill(b);
    b.select = &Select<T>;
    b.differences = &Differences<T>;
    b.medianSkew = &MedianBatch<T, 4>::Skew;
    b.medianUnskew = &MedianBatch<T, 4>::Unskew;
    b.medianSweepNarrow = &NarrowSweep::Sweep;
    b.medianNarrowLanes = NarrowSweep::kN;
    b.medianNarrowSkew = &MedianBatch<T, 8>::Skew;
    b.medianNarrowUnskew = &MedianBatch<T, 8>::Unskew;
}
template void AhdBodiesSse41<std::uint8_t>(AhdVectorBodies<std::uint8_t>&);
template void AhdBodiesSse41<std::uint16_t>(AhdVectorBodies<std::uint16_t>&);

} // namespace lvx::demosaic

#include "kernels/simd/sse41_region_end.h"
