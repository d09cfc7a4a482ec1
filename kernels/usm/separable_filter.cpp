/*
 * Runs a separable blur over a frame or a band of its rows: a horizontal pass turns each source
 * row into an intermediate row, and a vertical pass combines those into dst. MakeOwnSpec and
 * MakeReplicateSpec prepare the weights and the edge rule that both passes read from a BlurSpec.
 * HRow and VRow send their long runs of samples to IntInterior or DoubleInterior, which pick a
 * vector kernel for the CPU; a kernel answers how many samples it did, and a plain loop goes on
 * from there. SeparableFilterRows interleaves the passes so that an intermediate row exists before
 * an output row reads it, which lets the intermediate store be a ring.
 */
#include "kernels/usm/separable_filter.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "kernels/common/simd_level.h"
#include "kernels/common/stream_copy.h"
#include "kernels/usm/blur_fixed.h"
#include "kernels/usm/gaussian_kernel.h"

namespace blur_detail {

// Builds the spec whose edges are renormalised over the in-frame taps. The integer form is chosen
// when each weight is a whole number of 64ths: n = 3 gives 16, 32, 16 and n = 7 gives 2, 7, 14,
// 18, 14, 7, 2. The exp weights of n = 9 miss whole 64ths, so that size runs in double. On false,
// s is left unchanged.
bool MakeOwnSpec(BlurSpec& s, int n) {
    // An even size has no centre tap: its taps would reach one pixel further right than left.
    if (n < 1 || n > kMaxTaps || (n & 1) == 0) return false;
    // Not every field is set below, so a reused spec must first lose its old values, such as the
    // edge rule.
    s = BlurSpec{};
    s.n = n;
    s.r = (n - 1) / 2;
    GaussianKernel(s.dw, n);
    s.dsum = 0;
    for (int i = 0; i < n; ++i)
        s.dsum += s.dw[i];
    // Binary-fraction weights summing to exactly 1 make the double sums exact, so the integer form gives
    // the same samples.
    s.intInterior = s.dsum == 1.0;
    s.shift = 6;
    std::int32_t total = 0;
    // The loop stops at the first weight that is not a whole 64th, which leaves iw partly filled;
    // iw must not be read unless intInterior is set.
    for (int i = 0; i < n && s.intInterior; ++i) {
        const double scaled = s.dw[i] * 64.0;
        s.iw[i] = static_cast<std::int32_t>(scaled);
        if (static_cast<double>(s.iw[i]) != scaled) s.intInterior = false;
        total += s.iw[i];
    }
    if (s.intInterior && total != 64) s.intInterior = false;
    return true;
}

// Builds the spec whose edges repeat the border sample, always in integer form. The test is
// written as !(sigma > 0) so that a NaN sigma is refused along with zero and negative ones.
bool MakeReplicateSpec(BlurSpec& s, int n, float sigma, bool sixteenBit) {
    if (n < 1 || n > kMaxTaps || (n & 1) == 0 || !(sigma > 0)) return false;
    s = BlurSpec{};
    s.n = n;
    s.r = n / 2;
    s.replicate = true;
    s.intInterior = true;
    // The shifts keep the sums inside the vector lanes. At 8 bits the largest sum is 255 * 256 +
    // 128 = 65408, which fits 16 unsigned bits; at 16 bits it is 65535 * 16384 + 8192 =
    // 1073733632, which fits a signed 32-bit lane.
    s.shift = sixteenBit ? 14 : 8;
    double g[kMaxTaps], sum = 0;
    for (int i = 0; i < n; ++i) {
        const double x = i - s.r;
        g[i] = std::exp(-(x * x) / (2.0 * sigma * sigma));
        sum += g[i];
    }
    std::int32_t total = 0;
    for (int i = 0; i < n; ++i) {
        s.iw[i] = static_cast<std::int32_t>(std::lround(g[i] / sum * (1 << s.shift)));
        total += s.iw[i];
    }
    // Rounding each weight may leave the total a little off 1 << shift. The centre tap takes the
    // difference, which keeps the weights symmetric and flat areas unchanged: 200 everywhere gives
    // (200 * 256 + 128) >> 8 = 200.
    s.iw[s.r] += (1 << s.shift) - total;
    for (int i = 0; i < n; ++i) {
        s.dw[i] = g[i] / sum;
        s.dsum += s.dw[i];
    }
    return true;
}

namespace {

// Halves go up, so 2.5 becomes 3. The vector kernels use this same floor(x + 0.5) rule, and a
// change here must be made there too. den must not be zero.
template <class T> inline T RoundDouble(double num, double den) {
    return static_cast<T>(std::floor(num / den + 0.5));
}

// Interior in integers: dst[s] = (sum_i iw[i] * taps[i][s] + half) >> shift for s < count.
// Number of mirror pairs of taps with equal weights (0 when the weights are not symmetric).
int SymmetricPairs(const BlurSpec& b) {
    // Compares the integer weights only, so it has a meaning just for specs in integer form. An
    // answer of 0 makes the callers multiply each tap on its own, which is also right for a single
    // tap.
    if (!(b.n & 1)) return 0;
    for (int i = 0; i < b.n / 2; ++i)
        if (b.iw[i] != b.iw[b.n - 1 - i]) return 0;
    return b.n / 2;
}

// Does samples from..count-1, where `from` is what a vector kernel has already done. With
// keepFourth, dst must start at a pixel boundary, because the fourth sample is found from the low
// two bits of s.
template <class T>
void IntInteriorScalar(const T* const* taps, T* dst, std::size_t count, const BlurSpec& b, std::size_t from,
                       bool keepFourth) {
    const std::int64_t half = b.shift ? (std::int64_t{1} << (b.shift - 1)) : 0;
    for (std::size_t s = from; s < count; ++s) {
        if (keepFourth && (s & 3) == 3) continue;
        std::int64_t acc = half;
        for (int i = 0; i < b.n; ++i)
            acc += static_cast<std::int64_t>(b.iw[i]) * taps[i][s];
        dst[s] = static_cast<T>(acc >> b.shift);
    }
}

// Sixteen bytes from x as 16-bit samples.
__attribute__((target("avx2"))) inline __m256i WidenBytesAvx2(const std::uint8_t* x) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x)));
}

// kP >= 0: the weights are kP mirror pairs and the centre tap, and the loops over them unrolled; else any
// weights. The taps and the weights are held apart from `taps` and `b`: every store of bytes may alias what
// those point at, so the compiler would otherwise read them again for each block.
template <int kP>
__attribute__((target("avx2"))) std::size_t IntInteriorAvx2Of(const std::uint8_t* const* taps,
                                                              std::uint8_t* dst, std::size_t count,
                                                              const BlurSpec& b, bool keepFourth) {
    // kP = 3 fixes 7 taps and 3 pairs at compile time; with a negative kP the arrays take the
    // largest size and the counts come from the spec.
    constexpr int kTaps = kP >= 0 ? 2 * kP + 1 : kMaxTaps;
    const int n = kP >= 0 ? kTaps : b.n, pairs = kP >= 0 ? kP : SymmetricPairs(b);
    // Sixteen-bit lanes suffice as long as the weights sum to 1 << shift with a shift of at most
    // 8; a larger shift would overflow them.
    const __m256i half = _mm256_set1_epi16(static_cast<short>(b.shift ? 1 << (b.shift - 1) : 0));
    const __m128i cnt = _mm_cvtsi32_si128(b.shift);
    const __m256i fourth = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const std::uint8_t* tap[kTaps];
    __m256i wv[kTaps];
    for (int i = 0; i < n; ++i) {
        tap[i] = taps[i];
        wv[i] = _mm256_set1_epi16(static_cast<short>(b.iw[i]));
    }
    std::size_t s = 0;
    // A tail shorter than 32 samples is left to the caller: a count of 70 answers 64.
    for (; s + 32 <= count; s += 32) {
        __m256i a0 = half, a1 = half;
        // Mirror taps share one multiply: their weights are equal and the sums stay within 16 bits.
#pragma GCC unroll 16
        for (int i = 0; i < pairs; ++i) {
            const std::uint8_t *p = tap[i] + s, *q = tap[n - 1 - i] + s;
            a0 = _mm256_add_epi16(
                a0, _mm256_mullo_epi16(_mm256_add_epi16(WidenBytesAvx2(p), WidenBytesAvx2(q)), wv[i]));
            a1 = _mm256_add_epi16(
                a1,
                _mm256_mullo_epi16(_mm256_add_epi16(WidenBytesAvx2(p + 16), WidenBytesAvx2(q + 16)), wv[i]));
        }
#pragma GCC unroll 16
        // With mirror pairs this runs once, for the centre tap; with pairs = 0 it covers all n
        // taps.
        for (int i = pairs; i < n - pairs; ++i) {
            const std::uint8_t* p = tap[i] + s;
            a0 = _mm256_add_epi16(a0, _mm256_mullo_epi16(WidenBytesAvx2(p), wv[i]));
            a1 = _mm256_add_epi16(a1, _mm256_mullo_epi16(WidenBytesAvx2(p + 16), wv[i]));
        }
        // The shift has to be the logical one: sums above 32767 would count as negative in an
        // arithmetic shift.
        a0 = _mm256_srl_epi16(a0, cnt);
        a1 = _mm256_srl_epi16(a1, cnt);
        // The pack works within each 128-bit half and leaves the quarters in the order 0, 2, 1, 3;
        // the permute restores sample order.
        __m256i o = _mm256_permute4x64_epi64(_mm256_packus_epi16(a0, a1), 0xD8);
        __m256i* out = reinterpret_cast<__m256i*>(dst + s);
        // The fourth samples are still stored, with the value just read from dst, so dst must hold
        // valid samples there beforehand.
        if (keepFourth) o = _mm256_blendv_epi8(o, _mm256_loadu_si256(out), fourth);
        _mm256_storeu_si256(out, o);
    }
    return s;
}

// Turns the run-time number of mirror pairs into a compile-time constant, so that the kernel's
// loops can be unrolled for it.
std::size_t IntInteriorAvx2(const std::uint8_t* const* taps, std::uint8_t* dst, std::size_t count,
                            const BlurSpec& b, bool keepFourth) {
    return WithUnrolledPairs(SymmetricPairs(b), [&](auto k) {
        return IntInteriorAvx2Of<decltype(k)::value>(taps, dst, count, b, keepFourth);
    });
}

// The kernel {1, 2, 1} / 4: (a + 2b + c + 2) >> 2 is the rounded average of b and floor((a + c) / 2), so the
// sums stay in the samples' own width (8 or 16 bits). Samples 0..count-1, 32 bytes at a time (answered).
bool RadiusOne(const BlurSpec& b) {
    // Matches the form MakeOwnSpec gives for n = 3. A spec from MakeReplicateSpec has a shift of 8
    // or 14 and so takes the general kernels, even if its weights have the same proportions.
    return b.n == 3 && b.shift == 6 && b.iw[0] == 16 && b.iw[1] == 32 && b.iw[2] == 16;
}

// Rounded averages and differences of the samples of T in the lanes of a vector.
template <class T> __attribute__((target("avx2"))) inline __m256i AvgLanes(__m256i x, __m256i y) {
    if constexpr (sizeof(T) == 1)
        return _mm256_avg_epu8(x, y);
    else
        return _mm256_avg_epu16(x, y);
}
template <class T> __attribute__((target("avx2"))) inline __m256i SubLanes(__m256i x, __m256i y) {
    if constexpr (sizeof(T) == 1)
        return _mm256_sub_epi8(x, y);
    else
        return _mm256_sub_epi16(x, y);
}

template <class T>
__attribute__((target("avx2"))) std::size_t RadiusOneAvx2(const T* const* taps, T* dst, std::size_t count,
                                                          bool keepFourth) {
    constexpr std::size_t kLanes = 32 / sizeof(T);
    const __m256i one = sizeof(T) == 1 ? _mm256_set1_epi8(1) : _mm256_set1_epi16(1);
    // Four samples span 32 bits at 8 bits each and 64 bits at 16 bits each, and the mask repeats
    // at that step with its top sample set.
    const __m256i fourth = sizeof(T) == 1 ? _mm256_set1_epi32(static_cast<int>(0xFF000000u))
                                          : _mm256_set1_epi64x(static_cast<long long>(0xFFFF000000000000ull));
    std::size_t s = 0;
    for (; s + kLanes <= count; s += kLanes) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taps[0] + s));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taps[1] + s));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taps[2] + s));
        // The average instruction rounds up, so one is taken off where a + c is odd, giving
        // floor((a + c) / 2). For a = 10, b = 20, c = 13 the average is 12, the low bit of a ^ c
        // is 1, m is 11, and the average of 11 and 20 is 16, the same as (10 + 40 + 13 + 2) >> 2.
        // Without the correction some samples would come out one too high.
        const __m256i m = SubLanes<T>(AvgLanes<T>(a, c), _mm256_and_si256(_mm256_xor_si256(a, c), one));
        __m256i o = AvgLanes<T>(m, b);
        __m256i* out = reinterpret_cast<__m256i*>(dst + s);
        if (keepFourth) o = _mm256_blendv_epi8(o, _mm256_loadu_si256(out), fourth);
        _mm256_storeu_si256(out, o);
    }
    return s;
}

// The 16-bit form of the integer kernel: the sums need 32-bit lanes, so a block is 16 samples, the
// first eight in a0 and the next eight in a1. The pairs are counted at run time here, and when
// there are none the second loop takes every tap.
__attribute__((target("avx2"))) std::size_t IntInteriorAvx2(const std::uint16_t* const* taps,
                                                            std::uint16_t* dst, std::size_t count,
                                                            const BlurSpec& b, bool keepFourth) {
    const __m256i half = _mm256_set1_epi32(b.shift ? 1 << (b.shift - 1) : 0);
    const __m128i cnt = _mm_cvtsi32_si128(b.shift);
    const __m256i fourth = _mm256_set1_epi64x(static_cast<long long>(0xFFFF000000000000ull));
    const int pairs = SymmetricPairs(b);
    std::size_t s = 0;
    for (; s + 16 <= count; s += 16) {
        __m256i a0 = half, a1 = half;
        for (int i = 0; i < pairs; ++i) {
            const __m256i wv = _mm256_set1_epi32(b.iw[i]);
            const std::uint16_t* p = taps[i] + s;
            const std::uint16_t* q = taps[b.n - 1 - i] + s;
            const auto ld = [](const std::uint16_t* x) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
            };
            a0 = _mm256_add_epi32(
                a0, _mm256_mullo_epi32(
                        _mm256_add_epi32(_mm256_cvtepu16_epi32(ld(p)), _mm256_cvtepu16_epi32(ld(q))), wv));
            a1 = _mm256_add_epi32(a1, _mm256_mullo_epi32(_mm256_add_epi32(_mm256_cvtepu16_epi32(ld(p + 8)),
                                                                          _mm256_cvtepu16_epi32(ld(q + 8))),
                                                         wv));
        }
        for (int i = pairs; i < b.n - pairs; ++i) {
            const __m256i wv = _mm256_set1_epi32(b.iw[i]);
            const std::uint16_t* p = taps[i] + s;
            a0 = _mm256_add_epi32(
                a0, _mm256_mullo_epi32(
                        _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))), wv));
            a1 = _mm256_add_epi32(
                a1, _mm256_mullo_epi32(
                        _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8))), wv));
        }
        a0 = _mm256_srl_epi32(a0, cnt);
        a1 = _mm256_srl_epi32(a1, cnt);
        // As with bytes, the pack interleaves the 128-bit halves and the permute puts them back in
        // order. The shifted sums fit 16 bits, so the saturation changes nothing.
        __m256i o = _mm256_permute4x64_epi64(_mm256_packus_epi32(a0, a1), 0xD8);
        __m256i* out = reinterpret_cast<__m256i*>(dst + s);
        if (keepFourth) o = _mm256_blendv_epi8(o, _mm256_loadu_si256(out), fourth);
        _mm256_storeu_si256(out, o);
    }
    return s;
}

// Interior in double, lane by lane the same operations in the same order as the plain loop, so the
// samples are identical: num = sum_i dw[i] * s (from 0, i ascending), out = floor(num / dsum + 0.5).
template <class T>
__attribute__((target("avx2"))) std::size_t
DoubleInteriorAvx2(const T* const* taps, T* dst, std::size_t count, const BlurSpec& b, bool keepFourth) {
    const __m256d den = _mm256_set1_pd(b.dsum), half = _mm256_set1_pd(0.5);
    std::size_t s = 0;
    for (; s + 8 <= count; s += 8) {
        __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd();
        for (int i = 0; i < b.n; ++i) {
            const __m256d wv = _mm256_set1_pd(b.dw[i]);
            __m256i v32;
            if constexpr (sizeof(T) == 1)
                v32 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(taps[i] + s)));
            else
                v32 = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(taps[i] + s)));
            // Multiply and add stay two separate operations on purpose. A fused one would round
            // once instead of twice, and a sum near a rounding step could then land on the other
            // side of it.
            a0 = _mm256_add_pd(a0, _mm256_mul_pd(wv, _mm256_cvtepi32_pd(_mm256_castsi256_si128(v32))));
            a1 = _mm256_add_pd(a1, _mm256_mul_pd(wv, _mm256_cvtepi32_pd(_mm256_extracti128_si256(v32, 1))));
        }
        const __m128i r0 = _mm256_cvttpd_epi32(_mm256_floor_pd(_mm256_add_pd(_mm256_div_pd(a0, den), half)));
        const __m128i r1 = _mm256_cvttpd_epi32(_mm256_floor_pd(_mm256_add_pd(_mm256_div_pd(a1, den), half)));
        const __m128i w16 = _mm_packus_epi32(r0, r1);
        alignas(16) T tmp[16];
        if constexpr (sizeof(T) == 1)
            _mm_store_si128(reinterpret_cast<__m128i*>(tmp), _mm_packus_epi16(w16, w16));
        else
            _mm_store_si128(reinterpret_cast<__m128i*>(tmp), w16);
        // Copying sample by sample leaves the fourth ones unread and unwritten, and for bytes it
        // takes just the eight valid results of the pack.
        for (int k = 0; k < 8; ++k)
            if (!keepFourth || (k & 3) != 3) dst[s + k] = tmp[k];
    }
    return s;
}

// 8-bit samples: the same sum in single precision, 8 lanes at a time. Its error stays below 1e-3 of a
// sample (at most 65 taps, weights summing to 1, samples below 256), so wherever the rounded value lies
// farther than 4e-3 from a rounding step its floor is the one the double sum gives; the few lanes closer
// to a step are done in double.
__attribute__((target("avx2"))) std::size_t FloatInteriorAvx2(const std::uint8_t* const* taps,
                                                              std::uint8_t* dst, std::size_t count,
                                                              const BlurSpec& b, bool keepFourth) {
    const __m256 den = _mm256_set1_ps(static_cast<float>(b.dsum)), half = _mm256_set1_ps(0.5f);
    // x already contains the added half, so a rounding step lies where x is a whole number, and a
    // fraction near 0 or near 1 means the float result is in doubt. At x = 17.998 the fraction
    // 0.998 is above 0.996 and the sample is redone; at x = 17.5 it stands.
    const __m256 lo = _mm256_set1_ps(4e-3f), hi = _mm256_set1_ps(1.0f - 4e-3f);
    // Symmetric weights: each pair of taps shares one multiply (the order of the float sum is free, only
    // its error bound matters).
    bool symmetric = (b.n & 1) != 0;
    for (int i = 0; i < b.n / 2 && symmetric; ++i)
        symmetric = b.dw[i] == b.dw[b.n - 1 - i];
    const int pairs = symmetric ? b.n / 2 : 0;
    float wf[kMaxTaps];
    for (int i = 0; i < b.n; ++i)
        wf[i] = static_cast<float>(b.dw[i]);
    std::size_t s = 0;
    for (; s + 16 <= count; s += 16) {
        __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
        for (int i = 0; i < pairs; ++i) {
            const __m256 wv = _mm256_set1_ps(wf[i]);
            // Two bytes sum to at most 510, so the pair is added exactly in 16-bit lanes before it
            // becomes a float.
            const __m256i u = _mm256_add_epi16(
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(taps[i] + s))),
                _mm256_cvtepu8_epi16(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps[b.n - 1 - i] + s))));
            a0 = _mm256_add_ps(
                a0, _mm256_mul_ps(wv, _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(u)))));
            a1 = _mm256_add_ps(
                a1,
                _mm256_mul_ps(wv, _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(u, 1)))));
        }
        // Just the centre tap when the pairs were used, otherwise every tap.
        for (int i = symmetric ? pairs : 0; i < (symmetric ? pairs + 1 : b.n); ++i) {
            const __m256 wv = _mm256_set1_ps(wf[i]);
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps[i] + s));
            a0 = _mm256_add_ps(a0, _mm256_mul_ps(wv, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(v))));
            a1 = _mm256_add_ps(
                a1, _mm256_mul_ps(wv, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(v, 8)))));
        }
        // The division is needed because the weights of rows near the top and bottom, where taps
        // are missing, sum to less than 1.
        const __m256 x0 = _mm256_add_ps(_mm256_div_ps(a0, den), half),
                     x1 = _mm256_add_ps(_mm256_div_ps(a1, den), half);
        const __m256 f0 = _mm256_floor_ps(x0), f1 = _mm256_floor_ps(x1);
        const __m256 r0 = _mm256_sub_ps(x0, f0), r1 = _mm256_sub_ps(x1, f1);
        const int near0 = _mm256_movemask_ps(
            _mm256_or_ps(_mm256_cmp_ps(r0, lo, _CMP_LT_OQ), _mm256_cmp_ps(r0, hi, _CMP_GT_OQ)));
        const int near1 = _mm256_movemask_ps(
            _mm256_or_ps(_mm256_cmp_ps(r1, lo, _CMP_LT_OQ), _mm256_cmp_ps(r1, hi, _CMP_GT_OQ)));
        const __m256i q0 = _mm256_cvttps_epi32(f0), q1 = _mm256_cvttps_epi32(f1);
        const __m256i w16 = _mm256_permute4x64_epi64(_mm256_packus_epi32(q0, q1), 0xD8);
        const __m128i w8 = _mm_packus_epi16(_mm256_castsi256_si128(w16), _mm256_extracti128_si256(w16, 1));
        __m128i* out = reinterpret_cast<__m128i*>(dst + s);
        _mm_storeu_si128(out, keepFourth ? _mm_blendv_epi8(w8, _mm_loadu_si128(out),
                                                           _mm_set1_epi32(static_cast<int>(0xFF000000u)))
                                         : w8);
        // Bit k stands for sample s + k. Each turn takes the lowest set bit and clears it, so a
        // mask of binary 100100 redoes samples 2 and 5.
        int near = near0 | (near1 << 8);
        while (near) {
            const int k = __builtin_ctz(static_cast<unsigned>(near));
            near &= near - 1;
            // The blend above has put dst's own fourth sample back, and a redo would overwrite it.
            if (keepFourth && ((s + k) & 3) == 3) continue;
            double num = 0;
            for (int i = 0; i < b.n; ++i)
                num += b.dw[i] * taps[i][s + k];
            dst[s + k] = RoundDouble<std::uint8_t>(num, b.dsum);
        }
    }
    return s;
}

// 8-bit samples in fixed point (blur_fixed.h), sixteen outputs at a time. False for weights that are not
// symmetric or do not fit.
bool MakeFixedWeights(const BlurSpec& b, FixedWeights& f) {
    // Turns the weights into integers in units of 2^-30 and works out how far the fixed-point sum
    // can be off. Just the first half and the centre are stored, as terms 0 to n / 2, which is why
    // the weights must mirror exactly. Dividing by dsum makes the stored weights sum to about 1
    // whatever the spec's own sum.
    if (!(b.n & 1) || b.n < 3 || !(b.dsum > 0)) return false;
    for (int i = 0; i < b.n / 2; ++i)
        if (b.dw[i] != b.dw[b.n - 1 - i]) return false;
    f.terms = b.n / 2 + 1;
    std::int32_t hi[kMaxTaps + 1] = {}, lo[kMaxTaps + 1] = {};
    double err = 0; // in units of 2^-30 of a sample
    for (int t = 0; t < f.terms; ++t) {
        const double exact = b.dw[t] / b.dsum * 1073741824.0;
        const std::int64_t W = std::llround(exact);
        // A weight of 1 or more would need a high half of 32768, which a signed 16-bit multiplier
        // can't hold.
        if (W < 0 || (W >> 15) > 32767) return false;
        // Both halves have 15 bits, so they fit the signed 16-bit lanes of the multiply-add. A
        // weight of 0.25 gives W = 268435456, a high half of 8192 and a low half of 0.
        hi[t] = static_cast<std::int32_t>(W >> 15);
        lo[t] = static_cast<std::int32_t>(W & 0x7FFF);
        // The worst case for a term is its weight's rounding error times the largest sample, 255,
        // and twice that for a mirror pair.
        err += std::fabs(static_cast<double>(W) - exact) * (t < b.n / 2 ? 2 : 1) * 255.0;
    }
    const auto pack = [](std::int32_t a, std::int32_t c) {
        return static_cast<std::int32_t>((static_cast<std::uint32_t>(c) << 16) |
                                         static_cast<std::uint32_t>(a));
    };
    // Terms are packed two by two, the earlier one in the low 16 bits, matching the order in which
    // FixedAdd interleaves its samples. An odd number of terms leaves the last partner zero: n = 5
    // has three terms, packed as (0, 1) and (2, zero).
    for (int k = 0; 2 * k < f.terms; ++k) {
        f.hiPair[k] = pack(hi[2 * k], hi[2 * k + 1]);
        f.loPair[k] = pack(lo[2 * k], lo[2 * k + 1]);
    }
    // Dividing by 32768 brings the error to units of 2^-15 of a sample, those of FixedBlock's
    // fraction. The extra 2 makes room for the part of the low sum that is shifted out there,
    // which is less than one unit.
    f.band = static_cast<std::int32_t>(std::ceil(err / 32768.0)) + 2;
    return true;
}

// Sixteen taps from p in 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i Widen(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Taps t and n - 1 - t of sixteen outputs summed.
__attribute__((target("avx2"))) inline __m256i MirrorTerm(const std::uint8_t* const* taps, int n, int t,
                                                          std::size_t at) {
    // The sum is at most 510, so it stays positive in the signed lanes that FixedAdd multiplies.
    return _mm256_add_epi16(Widen(taps[t] + at), Widen(taps[n - 1 - t] + at));
}

// The four sums of sixteen outputs: high and low weight halves, lanes of samples 0-3 and 8-11 (A) and 4-7 and
// 12-15 (B), the in-lane interleave of two terms.
struct FixedSums {
    __m256i hiA, hiB, loA, loB;
};

// Interleaving u and v lets one multiply-add give u * w0 + v * w1 in each 32-bit lane, where w0 is
// the low half of the packed weight and w1 the high half. The low sums have the most to hold: 33
// terms of 510 * 32767 come to about 551 million, well inside 32 bits.
__attribute__((target("avx2"))) inline void FixedAdd(FixedSums& a, __m256i u, __m256i v, __m256i wh,
                                                     __m256i wl) {
    const __m256i pa = _mm256_unpacklo_epi16(u, v), pb = _mm256_unpackhi_epi16(u, v);
    a.hiA = _mm256_add_epi32(a.hiA, _mm256_madd_epi16(pa, wh));
    a.hiB = _mm256_add_epi32(a.hiB, _mm256_madd_epi16(pb, wh));
    a.loA = _mm256_add_epi32(a.loA, _mm256_madd_epi16(pa, wl));
    a.loB = _mm256_add_epi32(a.loB, _mm256_madd_epi16(pb, wl));
}

// Sixteen outputs from sample s; answers the mask of those within `band` of a rounding step (bit k for sample
// s + k), whose stored value the caller replaces.
__attribute__((target("avx2"))) inline std::uint32_t FixedBlock(const std::uint8_t* const* taps,
                                                                std::uint8_t* dst, std::size_t s, int n,
                                                                const FixedWeights& f, bool keepFourth) {
    const int pairs = n / 2; // mirror pairs; the centre tap is term `pairs`
    FixedSums a{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                _mm256_setzero_si256()};
    int t = 0;
    // Takes mirror terms two at a time, so t / 2 is the index of the packed weights. The step
    // after the loop must pair its terms just as MakeFixedWeights packed them.
    for (; t + 1 < pairs; t += 2)
        FixedAdd(a, MirrorTerm(taps, n, t, s), MirrorTerm(taps, n, t + 1, s),
                 _mm256_set1_epi32(f.hiPair[t / 2]), _mm256_set1_epi32(f.loPair[t / 2]));
    // The centre tap, after the last mirror pair when their number is odd.
    const __m256i centre = Widen(taps[pairs] + s);
    // For n = 7 there are three mirror pairs: the loop takes terms 0 and 1, and this step takes
    // term 2 with the centre. For n = 5 the loop takes both pairs, and this step takes the centre
    // with zero.
    FixedAdd(a, t < pairs ? MirrorTerm(taps, n, t, s) : centre, t < pairs ? centre : _mm256_setzero_si256(),
             _mm256_set1_epi32(f.hiPair[t / 2]), _mm256_set1_epi32(f.loPair[t / 2]));
    const __m256i lowBand = _mm256_set1_epi32(f.band), highBand = _mm256_set1_epi32(32768 - f.band);
    const __m256i fracMask = _mm256_set1_epi32(0x7FFF), rounding = _mm256_set1_epi32(1 << 14);
    // x and y hold the value in units of 2^-15 with a half added, so the bits above the 15th are
    // the rounded sample and the low 15 are its distance past a rounding step. A true value of
    // 17.5 becomes exactly 18 * 32768, with fraction 0, so it is marked and redone.
    const __m256i x = _mm256_add_epi32(_mm256_add_epi32(a.hiA, _mm256_srli_epi32(a.loA, 15)), rounding);
    const __m256i y = _mm256_add_epi32(_mm256_add_epi32(a.hiB, _mm256_srli_epi32(a.loB, 15)), rounding);
    const __m256i fx = _mm256_and_si256(x, fracMask), fy = _mm256_and_si256(y, fracMask);
    // Samples 0-7 in the low half, 8-15 in the high one.
    const __m256i q = _mm256_packus_epi32(_mm256_srli_epi32(x, 15), _mm256_srli_epi32(y, 15));
    // The signed pack keeps the all-ones lanes of the comparison; the unsigned one used for the
    // samples would turn them into zeros. The interleave of FixedAdd and the pack cancel out, so
    // no permute is needed.
    const __m256i m = _mm256_packs_epi32(
        _mm256_or_si256(_mm256_cmpgt_epi32(lowBand, fx), _mm256_cmpgt_epi32(fx, highBand)),
        _mm256_or_si256(_mm256_cmpgt_epi32(lowBand, fy), _mm256_cmpgt_epi32(fy, highBand)));
    const __m128i w8 = _mm_packus_epi16(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
    __m128i* out = reinterpret_cast<__m128i*>(dst + s);
    _mm_storeu_si128(out, keepFourth ? _mm_blendv_epi8(w8, _mm_loadu_si128(out),
                                                       _mm_set1_epi32(static_cast<int>(0xFF000000u)))
                                     : w8);
    return static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_packs_epi16(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1))));
}

__attribute__((target("avx2"))) std::size_t FixedInteriorAvx2(const std::uint8_t* const* taps,
                                                              std::uint8_t* dst, std::size_t count,
                                                              const BlurSpec& b, const FixedWeights& f,
                                                              bool keepFourth) {
    std::size_t s = 0;
    // Replaces the samples FixedBlock was unsure of with the value FixedRedo computes from the
    // spec. Fourth samples are skipped, since FixedBlock has kept dst's own value there.
    const auto redo = [&](std::uint32_t near, std::size_t from) {
        while (near) {
            const std::size_t k = from + static_cast<std::size_t>(__builtin_ctz(near));
            near &= near - 1;
            if (keepFourth && (k & 3) == 3) continue;
            dst[k] = FixedRedo(taps, k, b);
        }
    };
    for (; s + 16 <= count; s += 16)
        redo(FixedBlock(taps, dst, s, b.n, f, keepFourth), s);
    return s;
}

// Does a run of samples by the double rule. Bytes use fixed point with the widest vectors the CPU
// has, or single precision when the weights don't fit that form, as with the lopsided weights of
// rows near the top and bottom. Sixteen-bit samples use double lanes. It reads only n, dw and dsum
// of the spec in its own loop, and VRow counts on this when it passes a partly filled one.
template <class T>
void DoubleInterior(const T* const* taps, T* dst, std::size_t count, const BlurSpec& b, bool keepFourth) {
    std::size_t s = 0;
    if (UseAvx2()) {
        if constexpr (sizeof(T) == 1) {
            FixedWeights f;
            if (!MakeFixedWeights(b, f))
                s = FloatInteriorAvx2(taps, dst, count, b, keepFourth);
            else if (UseAvx512Vnni())
                s = FixedInteriorAvx512Vnni(taps, dst, count, b, f, keepFourth);
            else if (UseAvx512())
                s = FixedInteriorAvx512(taps, dst, count, b, f, keepFourth);
            else
                s = FixedInteriorAvx2(taps, dst, count, b, f, keepFourth);
        }
        if constexpr (sizeof(T) == 2) s = DoubleInteriorAvx2<T>(taps, dst, count, b, keepFourth);
    }
    // Finishes the tail that didn't fill a vector block, or the whole run when there is no AVX2.
    for (; s < count; ++s) {
        if (keepFourth && (s & 3) == 3) continue;
        double num = 0;
        for (int i = 0; i < b.n; ++i)
            num += b.dw[i] * taps[i][s];
        dst[s] = RoundDouble<T>(num, b.dsum);
    }
}

template <class T>
void IntInterior(const T* const* taps, T* dst, std::size_t count, const BlurSpec& b, bool keepFourth) {
    std::size_t done = 0;
    // The averages of the {1, 2, 1} kernel beat the multiplies at every level.
    if (UseAvx2() && RadiusOne(b)) done = RadiusOneAvx2(taps, dst, count, keepFourth);
    // A kernel answers 0 when the run is shorter than its block, and the narrower one below is
    // then tried. Once a kernel has done some samples, the rest goes to the scalar loop: an 8-bit
    // run of 40 with radius 1 does 32 by averages and 8 one by one.
    if (!done && UseAvx512()) done = IntInteriorAvx512(taps, dst, count, b, SymmetricPairs(b), keepFourth);
    if (!done && UseAvx2()) done = IntInteriorAvx2(taps, dst, count, b, keepFourth);
    if (!done && !UseAvx2() && UseSse41())
        done = RadiusOne(b) ? RadiusOneSse41(taps, dst, count, keepFourth)
                            : IntInteriorSse41(taps, dst, count, b, SymmetricPairs(b), keepFourth);
    IntInteriorScalar(taps, dst, count, b, done, keepFourth);
}

} // namespace

// Writes the r pixels at each end of a row, where some taps fall outside it, and answers whether
// pixels are left between them for the caller. Just the first `chans` samples of a pixel are
// written. Out may be wider than T, but the values are still rounded to T.
template <class T, class Out>
bool HorizontalEdges(const T* src, Out* dst, std::size_t w, std::size_t step, std::size_t chans,
                     const BlurSpec& b) {
    const std::size_t r = static_cast<std::size_t>(b.r);
    const auto edgePixel = [&](std::size_t x) {
        for (std::size_t c = 0; c < chans; ++c) {
            // Here a tap outside the row reads the nearest border pixel: at x = 0 with five taps
            // the pixels read are 0, 0, 0, 1, 2. The weights always sum to 1 << shift, so no
            // division is needed.
            if (b.replicate) {
                std::int64_t acc = b.shift ? (std::int64_t{1} << (b.shift - 1)) : 0;
                for (int i = 0; i < b.n; ++i) {
                    std::int64_t xx = static_cast<std::int64_t>(x) + i - b.r;
                    xx = xx < 0
                             ? 0
                             : (xx >= static_cast<std::int64_t>(w) ? static_cast<std::int64_t>(w) - 1 : xx);
                    acc += static_cast<std::int64_t>(b.iw[i]) * src[static_cast<std::size_t>(xx) * step + c];
                }
                dst[x * step + c] = static_cast<Out>(static_cast<T>(acc >> b.shift));
            } else {
                // Here a tap outside is dropped and the rest are divided by their own sum. With
                // weights 0.25, 0.5, 0.25 at x = 0 and samples 100 and 40, that is (50 + 10) /
                // 0.75 = 80. The centre tap is always inside, so den isn't zero.
                double num = 0, den = 0;
                for (int i = 0; i < b.n; ++i) {
                    const std::int64_t xx = static_cast<std::int64_t>(x) + i - b.r;
                    if (xx < 0 || xx >= static_cast<std::int64_t>(w)) continue;
                    num += b.dw[i] * src[static_cast<std::size_t>(xx) * step + c];
                    den += b.dw[i];
                }
                dst[x * step + c] = static_cast<Out>(RoundDouble<T>(num, den));
            }
        }
    };
    // Up to a width of 2r no pixel has all its taps inside, so the whole row goes by the edge
    // rule. It also keeps the two loops below from overlapping; at 2r + 1 there is one interior
    // pixel.
    if (w <= 2 * r) {
        for (std::size_t x = 0; x < w; ++x)
            edgePixel(x);
        return false;
    }
    for (std::size_t x = 0; x < r; ++x)
        edgePixel(x);
    for (std::size_t x = w - r; x < w; ++x)
        edgePixel(x);
    return true;
}
// The template's body is in this source file, so the forms with 16-bit output are instantiated
// here for code elsewhere to link against.
template bool HorizontalEdges<std::uint8_t, std::uint16_t>(const std::uint8_t*, std::uint16_t*, std::size_t,
                                                           std::size_t, std::size_t, const BlurSpec&);
template bool HorizontalEdges<std::uint16_t, std::uint16_t>(const std::uint16_t*, std::uint16_t*, std::size_t,
                                                            std::size_t, std::size_t, const BlurSpec&);

namespace {

// Horizontal pass over one row.
template <class T>
void HRow(const T* src, T* dst, std::size_t w, std::size_t step, std::size_t nch, const BlurSpec& b) {
    const std::size_t r = static_cast<std::size_t>(b.r);
    // The AVX2 edge routine is used just for the renormalising rule on bytes; the repeated border
    // goes through the general template.
    bool interior;
    if constexpr (sizeof(T) == 1)
        interior = !b.replicate && UseAvx2()
                       ? HorizontalEdgesByteAvx2<std::uint8_t>(src, dst, w, step, nch, b)
                       : HorizontalEdges<T, T>(src, dst, w, step, nch, b);
    else
        interior = HorizontalEdges<T, T>(src, dst, w, step, nch, b);
    if (!interior) return;
    const std::size_t begin = r * step, end = (w - r) * step;
    // Whole runs are filtered when each sample is wanted, and also for four-sample pixels when
    // fewer are. The fourth sample is then computed needlessly, which is cheaper than skipping it
    // and harmless, because this row is an intermediate one and VRow doesn't pass that sample on
    // to dst.
    if (nch == step || step == 4) {
        const T* taps[kMaxTaps];
        // Each tap is the same row shifted by whole pixels, so the horizontal pass can use the
        // kernels that take one pointer per tap. With step 3 and three taps, begin is 3 and the
        // pointers are src, src + 3 and src + 6.
        for (int i = 0; i < b.n; ++i)
            taps[i] = src + begin + static_cast<std::size_t>(i) * step - r * step;
        if (b.intInterior)
            IntInterior<T>(taps, dst + begin, end - begin, b, false);
        else
            DoubleInterior<T>(taps, dst + begin, end - begin, b, false);
        return;
    }
    // Other layouts, such as grey in three-sample pixels, go sample by sample; p points at the
    // first of the n taps, r pixels to the left.
    for (std::size_t x = r; x < w - r; ++x)
        for (std::size_t c = 0; c < nch; ++c) {
            const T* p = src + (x - r) * step + c;
            if (b.intInterior) {
                std::int64_t acc = b.shift ? (std::int64_t{1} << (b.shift - 1)) : 0;
                for (int i = 0; i < b.n; ++i)
                    acc += static_cast<std::int64_t>(b.iw[i]) * p[static_cast<std::size_t>(i) * step];
                dst[x * step + c] = static_cast<T>(acc >> b.shift);
            } else {
                double num = 0;
                for (int i = 0; i < b.n; ++i)
                    num += b.dw[i] * p[static_cast<std::size_t>(i) * step];
                dst[x * step + c] = RoundDouble<T>(num, b.dsum);
            }
        }
}

// Vertical pass for output row y.
template <class T>
void VRow(const RowSource& mid, std::size_t y, std::size_t h, T* dst, std::size_t w, std::size_t step,
          std::size_t nch, const BlurSpec& b) {
    // taps has one entry per weight but is left with gaps when a row outside the frame is dropped;
    // used and wts hold just the m taps present, without gaps. Code that reads taps must therefore
    // first know that the row is full or that borders repeat.
    const T* taps[kMaxTaps];
    const T* used[kMaxTaps];
    double wts[kMaxTaps];
    int m = 0;
    bool full = true;
    for (int i = 0; i < b.n; ++i) {
        std::int64_t k = static_cast<std::int64_t>(y) + i - b.r;
        if (k < 0 || k >= static_cast<std::int64_t>(h)) {
            full = false;
            if (!b.replicate) continue;
            k = k < 0 ? 0 : static_cast<std::int64_t>(h) - 1;
        }
        // The row must already have been made by the horizontal pass and not yet overwritten in
        // the ring; the loop in SeparableFilterRows sees to that order.
        taps[i] = mid.row<T>(static_cast<std::size_t>(k));
        used[m] = taps[i];
        wts[m++] = b.dw[i];
    }
    const std::size_t count = w * step;
    // For colour in four-sample pixels the run covers all four samples, and keepFourth protects
    // the last one in dst.
    if ((full || b.replicate) && (nch == step || (step == 4 && nch == 3))) {
        if (b.intInterior)
            IntInterior<T>(taps, dst, count, b, nch != step);
        else
            DoubleInterior<T>(taps, dst, count, b, nch != step);
        return;
    }
    if (!full && !b.replicate && (nch == step || (step == 4 && nch == 3))) {
        // Rows near the top and bottom: the rule over the in-frame taps is the interior rule with their
        // weights and their sum as the divisor.
        BlurSpec part;
        // For row 0 with weights 0.25, 0.5, 0.25 this makes m = 2, weights 0.5 and 0.25 and a
        // divisor of 0.75. The integer weights are not filled in, so `part` must go to
        // DoubleInterior and not to IntInterior.
        part.n = m;
        double den = 0;
        for (int i = 0; i < m; ++i) {
            part.dw[i] = wts[i];
            den += wts[i];
        }
        part.dsum = den;
        DoubleInterior<T>(used, dst, count, part, nch != step);
        return;
    }
    // The layouts left over, such as grey in pixels of several samples: just the first nch samples
    // of each pixel are written, and the others in dst keep their values.
    for (std::size_t x = 0; x < w; ++x)
        for (std::size_t c = 0; c < nch; ++c) {
            const std::size_t s = x * step + c;
            if (b.intInterior && (full || b.replicate)) {
                std::int64_t acc = b.shift ? (std::int64_t{1} << (b.shift - 1)) : 0;
                for (int i = 0; i < b.n; ++i)
                    acc += static_cast<std::int64_t>(b.iw[i]) * taps[i][s];
                dst[s] = static_cast<T>(acc >> b.shift);
            } else {
                double num = 0, den = 0;
                for (int i = 0; i < m; ++i) {
                    num += wts[i] * used[i][s];
                    den += wts[i];
                }
                dst[s] = RoundDouble<T>(num, full ? b.dsum : den);
            }
        }
}

} // namespace

template <class T>
void SeparableFilter(const T* src, std::size_t srcStride, T* dst, std::size_t dstStride, std::size_t w,
                     std::size_t h, std::size_t step, std::size_t nch, const BlurSpec& spec,
                     const RowSource& mid) {
    if (w == 0 || h == 0 || spec.n < 1) return;
    // The shortcut needs nch == step, since a plain copy would also overwrite the samples the
    // caller wants kept.
    if (spec.n == 1 && nch == step && SimdAllowed()) {
        // One tap over a whole frame is a copy of it: one too large for the caches streams.
        const std::size_t rowBytes = w * step * sizeof(T);
        const auto from = reinterpret_cast<std::uintptr_t>(src), to = reinterpret_cast<std::uintptr_t>(dst);
        // Tests that the two frames share no bytes, counting from the first row to the end of the
        // last one without its padding. Overlapping frames go on to the row loop, which copies
        // with memmove.
        const bool apart = to >= from + (h - 1) * srcStride * sizeof(T) + rowBytes ||
                           from >= to + (h - 1) * dstStride * sizeof(T) + rowBytes;
        if (apart && rowBytes * h >= kStreamCopyFrom) {
            StreamCopyRows(reinterpret_cast<const std::uint8_t*>(src), srcStride * sizeof(T),
                           reinterpret_cast<std::uint8_t*>(dst), dstStride * sizeof(T), rowBytes, h);
            return;
        }
    }
    SeparableFilterRows<T>(src, srcStride, dst, dstStride, w, h, step, nch, spec, mid, 0, h);
}

template <class T>
void SeparableFilterRows(const T* src, std::size_t srcStride, T* dst, std::size_t dstStride, std::size_t w,
                         std::size_t h, std::size_t step, std::size_t nch, const BlurSpec& spec,
                         const RowSource& mid, std::size_t rowBegin, std::size_t rowEnd) {
    // Clamps the band to the frame, so a rowEnd past the last row is harmless, and an empty band
    // returns before anything is written.
    rowEnd = rowEnd < h ? rowEnd : h;
    if (w == 0 || spec.n < 1 || rowBegin >= rowEnd) return;
    if (spec.n == 1) {
        // One tap: every rule gives each sample back.
        for (std::size_t y = rowBegin; y < rowEnd; ++y) {
            const T* from = src + y * srcStride;
            T* to = dst + y * dstStride;
            if (nch == step) {
                std::memmove(to, from, w * step * sizeof(T));
                continue;
            }
            for (std::size_t x = 0; x < w; ++x)
                for (std::size_t c = 0; c < nch; ++c)
                    to[x * step + c] = from[x * step + c];
        }
        return;
    }
    // The specialised filters answer true when they have done the whole band, and then nothing is
    // left to do. On false the next one is tried, and at last the two-pass loop below.
    if constexpr (sizeof(T) == 1)
        if (ByteRowFilter(src, srcStride, dst, dstStride, w, h, step, nch, spec, rowBegin, rowEnd)) return;
    if constexpr (sizeof(T) == 2)
        if (WordRowFilter(src, srcStride, dst, dstStride, w, h, step, nch, spec, mid, rowBegin, rowEnd) ||
            WideRowFilter(src, srcStride, dst, dstStride, w, h, step, nch, spec, mid, rowBegin, rowEnd))
            return;
    const std::size_t r = static_cast<std::size_t>(spec.r);
    // Each intermediate row is made just before the first output row that needs it, so the rows a
    // vertical step reads are still in cache.
    for (std::size_t y = rowBegin > r ? rowBegin - r : 0; y < rowEnd + r; ++y) {
        // Rows past the bottom have no source, but the loop still runs r steps further to write
        // the last outputs: with h = 10 and r = 2, steps 10 and 11 write rows 8 and 9.
        if (y < h) HRow<T>(src + y * srcStride, mid.row<T>(y), w, step, nch, spec);
        // Row y - r needs intermediate rows up to y, so it follows the horizontal pass of row y. A
        // band of rows 4 and 5 with r = 2 makes rows 2 to 7 and writes row 4 right after row 6 is
        // made. The lowest row still read is y - 2r, so n rows of ring are enough. Swapping the
        // two calls would read a row not yet made.
        if (y >= r + rowBegin) VRow<T>(mid, y - r, h, dst + (y - r) * dstStride, w, step, nch, spec);
    }
}

// These are the two sample types other code can link against; another type would need its own
// instantiations as well as kernels for its width.
template void SeparableFilter<std::uint8_t>(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t,
                                            std::size_t, std::size_t, std::size_t, std::size_t,
                                            const BlurSpec&, const RowSource&);
template void SeparableFilterRows<std::uint8_t>(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t,
                                                std::size_t, std::size_t, std::size_t, std::size_t,
                                                const BlurSpec&, const RowSource&, std::size_t, std::size_t);
template void SeparableFilter<std::uint16_t>(const std::uint16_t*, std::size_t, std::uint16_t*, std::size_t,
                                             std::size_t, std::size_t, std::size_t, std::size_t,
                                             const BlurSpec&, const RowSource&);
template void SeparableFilterRows<std::uint16_t>(const std::uint16_t*, std::size_t, std::uint16_t*,
                                                 std::size_t, std::size_t, std::size_t, std::size_t,
                                                 std::size_t, const BlurSpec&, const RowSource&, std::size_t,
                                                 std::size_t);

} // namespace blur_detail
