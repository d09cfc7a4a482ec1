// The integer interior of the separable filter and its {1, 2, 1} / 4 form on the 128-bit level (IntInterior
// in separable_filter.cpp chooses them): the samples of the plain rule.
#include "kernels/usm/separable_filter.h"

#include <immintrin.h>

#include "kernels/simd/sse41_region_begin.h"

namespace blur_detail {
namespace {

inline __m128i Load(const void* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Stores o at d; with keepFourth the fourth sample of every pixel (the bytes `fourth` selects) stays.
inline void Store(void* d, __m128i o, bool keepFourth, __m128i fourth) {
    __m128i* out = reinterpret_cast<__m128i*>(d);
    if (keepFourth) o = _mm_blendv_epi8(o, _mm_loadu_si128(out), fourth);
    _mm_storeu_si128(out, o);
}

template <class T> inline __m128i FourthSamples() {
    if constexpr (sizeof(T) == 1)
        return _mm_set1_epi32(static_cast<int>(0xFF000000u));
    else
        return _mm_set1_epi64x(static_cast<long long>(0xFFFF000000000000ull));
}

} // namespace

template <class T>
std::size_t RadiusOneSse41(const T* const* taps, T* dst, std::size_t count, bool keepFourth) {
    constexpr std::size_t kLanes = 16 / sizeof(T);
    const __m128i one = sizeof(T) == 1 ? _mm_set1_epi8(1) : _mm_set1_epi16(1);
    const __m128i fourth = FourthSamples<T>();
    const auto avg = [](__m128i x, __m128i y) {
        if constexpr (sizeof(T) == 1)
            return _mm_avg_epu8(x, y);
        else
            return _mm_avg_epu16(x, y);
    };
    std::size_t s = 0;
    for (; s + 2 * kLanes <= count; s += 2 * kLanes)
        for (std::size_t u = 0; u < 2 * kLanes; u += kLanes) {
            const __m128i a = Load(taps[0] + s + u), b = Load(taps[1] + s + u), c = Load(taps[2] + s + u);
            // floor((a + c) / 2): the rounded average less the carry of an odd sum.
            const __m128i ac = avg(a, c), odd = _mm_and_si128(_mm_xor_si128(a, c), one);
            const __m128i m = sizeof(T) == 1 ? _mm_sub_epi8(ac, odd) : _mm_sub_epi16(ac, odd);
            Store(dst + s + u, avg(m, b), keepFourth, fourth);
        }
    return s;
}
template std::size_t RadiusOneSse41<std::uint8_t>(const std::uint8_t* const*, std::uint8_t*, std::size_t,
                                                  bool);
template std::size_t RadiusOneSse41<std::uint16_t>(const std::uint16_t* const*, std::uint16_t*, std::size_t,
                                                   bool);

namespace {

// Symmetric weights of at most 64 (a centre tap of at most 127): a mirror pair's interleaved bytes take one
// multiply-add of unsigned by signed bytes (pmaddubsw) without its sum reaching 2^15. Sixteen outputs at a
// time. kP >= 0: the weights are kP mirror pairs and the centre tap, and the loop over them unrolled; else
// `pairs` of them. The taps are held apart from `taps`: every store of bytes may alias what it points at, so
// the compiler would otherwise read them again for each block.
template <int kP>
std::size_t MirrorBytesSse41Of(const std::uint8_t* const* taps, std::uint8_t* dst, std::size_t count,
                               const BlurSpec& b, int pairs, bool keepFourth) {
    constexpr int kTaps = kP >= 0 ? 2 * kP + 1 : kMaxTaps;
    if constexpr (kP >= 0) pairs = kP;
    const int n = 2 * pairs + 1;
    const __m128i half = _mm_set1_epi16(static_cast<short>(b.shift ? 1 << (b.shift - 1) : 0));
    const __m128i cnt = _mm_cvtsi32_si128(b.shift), zero = _mm_setzero_si128();
    const __m128i fourth = FourthSamples<std::uint8_t>();
    const std::uint8_t* tap[kTaps];
    __m128i wv[kTaps / 2 + 1];
    for (int i = 0; i < n; ++i)
        tap[i] = taps[i];
    for (int i = 0; i <= pairs; ++i)
        wv[i] = _mm_set1_epi16(static_cast<short>(i < pairs ? b.iw[i] * 0x101 : b.iw[i]));
    std::size_t s = 0;
    for (; s + 16 <= count; s += 16) {
        const __m128i c = Load(tap[pairs] + s);
        __m128i a0 = _mm_add_epi16(half, _mm_maddubs_epi16(_mm_unpacklo_epi8(c, zero), wv[pairs]));
        __m128i a1 = _mm_add_epi16(half, _mm_maddubs_epi16(_mm_unpackhi_epi8(c, zero), wv[pairs]));
#pragma GCC unroll 16
        for (int i = 0; i < pairs; ++i) {
            const __m128i p = Load(tap[i] + s), q = Load(tap[n - 1 - i] + s);
            a0 = _mm_add_epi16(a0, _mm_maddubs_epi16(_mm_unpacklo_epi8(p, q), wv[i]));
            a1 = _mm_add_epi16(a1, _mm_maddubs_epi16(_mm_unpackhi_epi8(p, q), wv[i]));
        }
        Store(dst + s, _mm_packus_epi16(_mm_srl_epi16(a0, cnt), _mm_srl_epi16(a1, cnt)), keepFourth, fourth);
    }
    return s;
}

std::size_t MirrorBytesSse41(const std::uint8_t* const* taps, std::uint8_t* dst, std::size_t count,
                             const BlurSpec& b, int pairs, bool keepFourth) {
    return WithUnrolledPairs(pairs, [&](auto k) {
        return MirrorBytesSse41Of<decltype(k)::value>(taps, dst, count, b, pairs, keepFourth);
    });
}

} // namespace

std::size_t IntInteriorSse41(const std::uint8_t* const* taps, std::uint8_t* dst, std::size_t count,
                             const BlurSpec& b, int pairs, bool keepFourth) {
    // The weights sum to 1 << shift (at most 2^8), so every partial sum stays below 2^16: 16-bit lanes,
    // mirror taps of equal weight added before their one multiply.
    if (b.shift > 8) return 0;
    bool small = pairs > 0 && b.iw[pairs] >= 0 && b.iw[pairs] <= 127;
    for (int i = 0; i < pairs && small; ++i)
        small = b.iw[i] >= 0 && b.iw[i] <= 64;
    if (small) return MirrorBytesSse41(taps, dst, count, b, pairs, keepFourth);
    const __m128i half = _mm_set1_epi16(static_cast<short>(b.shift ? 1 << (b.shift - 1) : 0));
    const __m128i cnt = _mm_cvtsi32_si128(b.shift), zero = _mm_setzero_si128();
    const __m128i fourth = FourthSamples<std::uint8_t>();
    std::size_t s = 0;
    for (; s + 16 <= count; s += 16) {
        __m128i a0 = half, a1 = half;
        for (int i = 0; i < b.n - pairs; ++i) {
            const __m128i wv = _mm_set1_epi16(static_cast<short>(b.iw[i]));
            const __m128i p = Load(taps[i] + s);
            __m128i lo = _mm_unpacklo_epi8(p, zero), hi = _mm_unpackhi_epi8(p, zero);
            if (i < pairs) {
                const __m128i q = Load(taps[b.n - 1 - i] + s);
                lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(q, zero));
                hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(q, zero));
            }
            a0 = _mm_add_epi16(a0, _mm_mullo_epi16(lo, wv));
            a1 = _mm_add_epi16(a1, _mm_mullo_epi16(hi, wv));
        }
        Store(dst + s, _mm_packus_epi16(_mm_srl_epi16(a0, cnt), _mm_srl_epi16(a1, cnt)), keepFourth, fourth);
    }
    return s;
}

std::size_t IntInteriorSse41(const std::uint16_t* const* taps, std::uint16_t* dst, std::size_t count,
                             const BlurSpec& b, int pairs, bool keepFourth) {
    // Samples less 32768 are signed 16-bit factors: two taps (a mirror pair, or two taps in turn) go into one
    // multiply-add, and the weights' sum times 32768 starts the sums. The weights sum to 1 << shift (at most
    // 2^14), so the sums stay within 2^30.
    std::int64_t total = 0;
    for (int i = 0; i < b.n; ++i)
        total += b.iw[i];
    const std::int64_t first = total * 32768 + (b.shift ? std::int64_t{1} << (b.shift - 1) : 0);
    if (b.shift > 14 || total < 0 || total > (std::int64_t{1} << 14)) return 0;
    const __m128i start = _mm_set1_epi32(static_cast<int>(first)), cnt = _mm_cvtsi32_si128(b.shift);
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000)), zero = _mm_setzero_si128();
    const __m128i fourth = FourthSamples<std::uint16_t>();
    const auto weights = [&](int i, int j) {
        return _mm_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(b.iw[i]) |
                                               (j < b.n ? static_cast<std::uint32_t>(b.iw[j]) << 16 : 0u)));
    };
    const auto biased = [&](int i, std::size_t at) {
        return i < b.n ? _mm_xor_si128(Load(taps[i] + at), bias) : zero;
    };
    std::size_t s = 0;
    for (; s + 16 <= count; s += 16) {
        __m128i a[4] = {start, start, start, start};
        const auto add = [&](__m128i x0, __m128i y0, __m128i x1, __m128i y1, __m128i wv) {
            a[0] = _mm_add_epi32(a[0], _mm_madd_epi16(_mm_unpacklo_epi16(x0, y0), wv));
            a[1] = _mm_add_epi32(a[1], _mm_madd_epi16(_mm_unpackhi_epi16(x0, y0), wv));
            a[2] = _mm_add_epi32(a[2], _mm_madd_epi16(_mm_unpacklo_epi16(x1, y1), wv));
            a[3] = _mm_add_epi32(a[3], _mm_madd_epi16(_mm_unpackhi_epi16(x1, y1), wv));
        };
        for (int i = 0; i < pairs; ++i) {
            const int j = b.n - 1 - i;
            add(biased(i, s), biased(j, s), biased(i, s + 8), biased(j, s + 8), weights(i, i));
        }
        // The taps without a mirror (the centre), two at a time.
        for (int i = pairs; i < b.n - pairs; i += 2) {
            const int j = i + 1 < b.n - pairs ? i + 1 : b.n;
            add(biased(i, s), biased(j, s), biased(i, s + 8), biased(j, s + 8), weights(i, j));
        }
        const __m128i o0 = _mm_packus_epi32(_mm_srl_epi32(a[0], cnt), _mm_srl_epi32(a[1], cnt));
        const __m128i o1 = _mm_packus_epi32(_mm_srl_epi32(a[2], cnt), _mm_srl_epi32(a[3], cnt));
        Store(dst + s, o0, keepFourth, fourth);
        Store(dst + s + 8, o1, keepFourth, fourth);
    }
    return s;
}

} // namespace blur_detail

#include "kernels/simd/sse41_region_end.h"
