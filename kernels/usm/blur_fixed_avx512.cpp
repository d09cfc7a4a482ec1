// The 512-bit bodies of the 8-bit own blur without VNNI: the fixed-point interior (blur_fixed_body512.h) with
// 32-bit sums of 16-bit multiply-adds, and the integer interior (binomial weights), each the samples of its
// 256-bit twin.
#include <immintrin.h>

#include "kernels/usm/blur_fixed.h"

#include "kernels/simd/avx512_region_begin.h"

#include "kernels/usm/blur_fixed_body512.h"

namespace blur_detail {

namespace {

struct MaddAdd512 {
    static __m512i dot(__m512i acc, __m512i a, __m512i b) {
        return _mm512_add_epi32(acc, _mm512_madd_epi16(a, b));
    }
};

// 64 outputs of the integer interior from sample s (only the `valid` ones read and written on the last,
// partial block): (half + sum_i iw[i] * tap) >> shift in 16-bit lanes, mirror taps of equal weight summed
// first.
template <bool Partial>
inline void IntBlock512(const std::uint8_t* const* taps, std::uint8_t* dst, std::size_t s, const BlurSpec& b,
                        int pairs, __mmask64 valid, __mmask64 store) {
    const __mmask32 v0 = static_cast<__mmask32>(valid), v1 = static_cast<__mmask32>(valid >> 32);
    const __m512i half = _mm512_set1_epi16(static_cast<short>(b.shift ? 1 << (b.shift - 1) : 0));
    __m512i a0 = half, a1 = half;
    for (int i = 0; i < b.n - pairs; ++i) {
        const __m512i wv = _mm512_set1_epi16(static_cast<short>(b.iw[i]));
        __m512i u0 = Widen512<Partial>(taps[i] + s, v0), u1 = Widen512<Partial>(taps[i] + s + 32, v1);
        if (i < pairs) {
            u0 = _mm512_add_epi16(u0, Widen512<Partial>(taps[b.n - 1 - i] + s, v0));
            u1 = _mm512_add_epi16(u1, Widen512<Partial>(taps[b.n - 1 - i] + s + 32, v1));
        }
        a0 = _mm512_add_epi16(a0, _mm512_mullo_epi16(u0, wv));
        a1 = _mm512_add_epi16(a1, _mm512_mullo_epi16(u1, wv));
    }
    const __m128i cnt = _mm_cvtsi32_si128(b.shift);
    // The in-lane pack puts samples 8j..8j+7 and 32+8j..32+8j+7 in lane j.
    const __m512i bytes =
        _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7),
                                 _mm512_packus_epi16(_mm512_srl_epi16(a0, cnt), _mm512_srl_epi16(a1, cnt)));
    if (Partial || store != ~__mmask64{0})
        _mm512_mask_storeu_epi8(dst + s, store, bytes);
    else
        _mm512_storeu_si512(dst + s, bytes);
}

} // namespace

std::size_t FixedInteriorAvx512(const std::uint8_t* const* taps, std::uint8_t* dst, std::size_t count,
                                const BlurSpec& b, const FixedWeights& f, bool keepFourth) {
    return FixedInterior512<MaddAdd512>(taps, dst, count, b, f, keepFourth);
}

std::size_t IntInteriorAvx512(const std::uint8_t* const* taps, std::uint8_t* dst, std::size_t count,
                              const BlurSpec& b, int pairs, bool keepFourth) {
    const __mmask64 all = ~__mmask64{0}, kept = keepFourth ? 0x7777777777777777ull : all;
    std::size_t s = 0;
    for (; s + 64 <= count; s += 64)
        IntBlock512<false>(taps, dst, s, b, pairs, all, kept);
    if (s < count) {
        const __mmask64 valid = (__mmask64{1} << (count - s)) - 1;
        IntBlock512<true>(taps, dst, s, b, pairs, valid, valid & kept);
    }
    return count;
}

} // namespace blur_detail

#include "kernels/simd/avx512_region_end.h"
