// The own blur of 16-bit samples on the 512-bit level (the bodies: blur_wide_rows.h; WideRowFilter chooses
// it).
#include "kernels/usm/separable_filter.h"

#include <immintrin.h>

#include "kernels/simd/avx512_region_begin.h"

#include "kernels/simd/lanes512.h"
#include "kernels/usm/blur_wide_rows.h"

namespace blur_detail {
namespace {

// A unit is sixteen samples, two D. (The conversions are written in their zero-masked form with a full mask:
// the same instructions, and GCC 12 warns of the unmasked forms' undefined source.)
struct WideLanes512 : simd_detail::Lanes512 {
    // With eight doubles to a D, Pass handles 2 x 16 = 32 samples a step in four running sums, and
    // its near mask fills the low 32 of its 64 bits.
    static constexpr int kUnits = 2;
    static D madd(D w, D x, D a) { return _mm512_fmadd_pd(w, x, a); }
    static D floor(D a) {
        return _mm512_maskz_roundscale_pd(0xFF, a, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    }
    // x already carries the 0.5 + band that Pass starts from. With band 1e-6, a sum of 10.5
    // arrives as 11.000001, whose fraction 1e-6 is under the limit 2e-6, so its bit is set; 10.7
    // arrives as 11.200001 and keeps its floor 11.
    static int below(D x, D f, D limit) {
        return static_cast<int>(_mm512_cmp_pd_mask(_mm512_sub_pd(x, f), limit, _CMP_LT_OQ));
    }
    // Zero extension keeps samples above 32767 positive in the signed 32-bit lanes that are
    // converted to double.
    static __m256i load(const std::uint16_t* p) {
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static void widen(const std::uint16_t* p, D& lo, D& hi) {
        lo = _mm512_maskz_cvtepi32_pd(0xFF, load(p));
        hi = _mm512_maskz_cvtepi32_pd(0xFF, load(p + 8));
    }
    // The samples are widened before they are added because a pair can reach 131070, which 16 bits
    // can't hold.
    static void pairSum(const std::uint16_t* p, const std::uint16_t* q, D& lo, D& hi) {
        lo = _mm512_maskz_cvtepi32_pd(0xFF, _mm256_add_epi32(load(p), load(q)));
        hi = _mm512_maskz_cvtepi32_pd(0xFF, _mm256_add_epi32(load(p + 8), load(q + 8)));
    }
    // f0 and f1 are whole numbers already, so the truncating conversion loses nothing. Mask 0x77
    // leaves out lanes 3 and 7, which are fourth samples only while d lies a multiple of four
    // samples from the row's start.
    static void put(std::uint16_t* d, D f0, D f1, bool keepFourth) {
        const __m128i o0 = _mm256_maskz_cvtusepi32_epi16(0xFF, _mm512_maskz_cvttpd_epi32(0xFF, f0));
        const __m128i o1 = _mm256_maskz_cvtusepi32_epi16(0xFF, _mm512_maskz_cvttpd_epi32(0xFF, f1));
        if (keepFourth) {
            _mm_mask_storeu_epi16(d, 0x77, o0);
            _mm_mask_storeu_epi16(d + 8, 0x77, o1);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), o0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), o1);
        }
    }
};

} // namespace

// rowEnd must already be clipped to h, as WideRowFilter does: Filter doesn't check it and would
// write output rows past the frame.
void WideRowFilterAvx512(const std::uint16_t* src, std::size_t srcStride, std::uint16_t* dst,
                         std::size_t dstStride, std::size_t w, std::size_t h, std::size_t step,
                         std::size_t nch, const BlurSpec& spec, const RowSource& mid, std::size_t rowBegin,
                         std::size_t rowEnd) {
    Filter<WideLanes512>(src, srcStride, dst, dstStride, w, h, step, nch, spec, mid, rowBegin, rowEnd);
}

// Works whole blocks of 32 and returns how many samples it wrote: count 100 gives 96, count 31
// gives 0. The caller has to produce the rest, unlike with the 8-bit overload, which masks its
// last block and returns count.
std::size_t IntInteriorAvx512(const std::uint16_t* const* taps, std::uint16_t* dst, std::size_t count,
                              const BlurSpec& b, int pairs, bool keepFourth) {
    // Half a step makes the shift round ties up: with shift 4, a sum of 40 (2.5) becomes 48 >> 4 =
    // 3. Shift 0 needs no half and must not reach 1 << -1.
    const __m512i half = _mm512_set1_epi32(b.shift ? 1 << (b.shift - 1) : 0);
    const __m128i cnt = _mm_cvtsi32_si128(b.shift);
    const auto ld = [](const std::uint16_t* p) {
        return _mm512_maskz_cvtepu16_epi32(0xFFFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    };
    const auto put = [&](std::uint16_t* d, __m512i a) {
        const __m256i o = _mm512_maskz_cvtusepi32_epi16(0xFFFF, _mm512_maskz_srl_epi32(0xFFFF, a, cnt));
        if (keepFourth)
            _mm256_mask_storeu_epi16(d, 0x7777, o);
        else
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), o);
    };
    std::size_t s = 0;
    for (; s + 32 <= count; s += 32) {
        // At most 65535 x 2^shift with shift 14 at most: within 32 bits.
        __m512i a0 = half, a1 = half;
        // Only iw[i] is read for both taps of a pair, so the weights must be symmetric over the
        // first `pairs` taps.
        for (int i = 0; i < pairs; ++i) {
            const __m512i wv = _mm512_set1_epi32(b.iw[i]);
            const std::uint16_t* p = taps[i] + s;
            const std::uint16_t* q = taps[b.n - 1 - i] + s;
            a0 = _mm512_add_epi32(a0, _mm512_mullo_epi32(_mm512_add_epi32(ld(p), ld(q)), wv));
            a1 = _mm512_add_epi32(a1, _mm512_mullo_epi32(_mm512_add_epi32(ld(p + 16), ld(q + 16)), wv));
        }
        // The taps without a partner: for n = 5, just tap 2 when pairs is 2, and all five when
        // pairs is 0.
        for (int i = pairs; i < b.n - pairs; ++i) {
            const __m512i wv = _mm512_set1_epi32(b.iw[i]);
            const std::uint16_t* p = taps[i] + s;
            a0 = _mm512_add_epi32(a0, _mm512_mullo_epi32(ld(p), wv));
            a1 = _mm512_add_epi32(a1, _mm512_mullo_epi32(ld(p + 16), wv));
        }
        put(dst + s, a0);
        put(dst + s + 16, a1);
    }
    return s;
}

} // namespace blur_detail

#include "kernels/simd/avx512_region_end.h"
