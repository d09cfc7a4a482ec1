// The 512-bit body of the 8-bit own blur's fixed-point interior (weights that are not binary fractions), the
// samples of its 256-bit twin, for one multiply-add M: M::dot(acc, a, b) adds to each 32-bit lane of acc the
// two products of the 16-bit lanes of a and b in it. Included, inside its target region, by each file that
// builds it (blur_fixed_avx512.cpp without VNNI, blur_fixed_vnni.cpp with it), so every definition here has
// internal linkage and each file keeps its own instructions.
#pragma once

#include <immintrin.h>

#include "kernels/usm/blur_fixed.h"

namespace blur_detail {
namespace {

// One set of the four sums of 32 outputs: high and low weight halves, samples 8j + 0..3 (A) and 8j + 4..7
// (B) of each 128-bit lane j, the in-lane interleave of two terms.
struct Sums512 {
    __m512i hiA, hiB, loA, loB;
};

template <class M> inline void Add512(Sums512& a, __m512i u, __m512i v, std::int32_t wh, std::int32_t wl) {
    const __m512i pa = _mm512_unpacklo_epi16(u, v), pb = _mm512_unpackhi_epi16(u, v);
    const __m512i h = _mm512_set1_epi32(wh), l = _mm512_set1_epi32(wl);
    a.hiA = M::dot(a.hiA, pa, h);
    a.hiB = M::dot(a.hiB, pb, h);
    a.loA = M::dot(a.loA, pa, l);
    a.loB = M::dot(a.loB, pb, l);
}

// 32 taps from p in 16-bit lanes (only the `valid` ones read when partial, the others 0).
template <bool Partial> inline __m512i Widen512(const std::uint8_t* p, __mmask32 valid) {
    if constexpr (Partial)
        return _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(valid, p));
    else
        return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// Taps t and n - 1 - t of 32 outputs from sample s summed.
template <bool Partial>
inline __m512i Mirror512(const std::uint8_t* const* taps, int n, int t, std::size_t s, __mmask32 valid) {
    return _mm512_add_epi16(Widen512<Partial>(taps[t] + s, valid),
                            Widen512<Partial>(taps[n - 1 - t] + s, valid));
}

// 32 outputs from sample s (only the `valid` ones read and written on the last, partial block); answers
// the mask of those within `band` of a rounding step that were stored (bit k for sample s + k). Pairs: the
// number of mirror pairs n / 2 when fixed at compile time (the loops unrolled, the weights kept in
// registers across blocks), else 0.
template <class M, int Pairs, bool Partial>
inline std::uint32_t Block512(const std::uint8_t* const* taps, std::uint8_t* dst, std::size_t s, int n,
                              const FixedWeights& f, __mmask32 valid, __mmask32 store) {
    const int pairs = Pairs ? Pairs : n / 2; // mirror pairs; the centre tap is term `pairs`
    if (Pairs) n = 2 * Pairs + 1;
    // Two sets of sums over alternate term pairs keep the multiply-add chains short; the rounding half
    // (2^14 units) starts the first set's high sums.
    const __m512i zero = _mm512_setzero_si512(), half = _mm512_set1_epi32(1 << 14);
    Sums512 a{half, half, zero, zero}, c{zero, zero, zero, zero};
    int t = 0;
#pragma GCC unroll 8
    for (; t + 3 < pairs; t += 4) {
        Add512<M>(a, Mirror512<Partial>(taps, n, t, s, valid), Mirror512<Partial>(taps, n, t + 1, s, valid),
                  f.hiPair[t / 2], f.loPair[t / 2]);
        Add512<M>(c, Mirror512<Partial>(taps, n, t + 2, s, valid),
                  Mirror512<Partial>(taps, n, t + 3, s, valid), f.hiPair[t / 2 + 1], f.loPair[t / 2 + 1]);
    }
    if (t + 1 < pairs) {
        Add512<M>(c, Mirror512<Partial>(taps, n, t, s, valid), Mirror512<Partial>(taps, n, t + 1, s, valid),
                  f.hiPair[t / 2], f.loPair[t / 2]);
        t += 2;
    }
    // The centre tap, after the last mirror pair when their number is odd.
    const __m512i centre = Widen512<Partial>(taps[pairs] + s, valid);
    Add512<M>(a, t < pairs ? Mirror512<Partial>(taps, n, t, s, valid) : centre, t < pairs ? centre : zero,
              f.hiPair[t / 2], f.loPair[t / 2]);
    const __m512i x = _mm512_add_epi32(_mm512_add_epi32(a.hiA, c.hiA),
                                       _mm512_srli_epi32(_mm512_add_epi32(a.loA, c.loA), 15));
    const __m512i y = _mm512_add_epi32(_mm512_add_epi32(a.hiB, c.hiB),
                                       _mm512_srli_epi32(_mm512_add_epi32(a.loB, c.loB), 15));
    // Samples in order: the in-lane pack undoes the in-lane interleave.
    const __m512i fracMask = _mm512_set1_epi32(0x7FFF);
    const __m512i q = _mm512_packus_epi32(_mm512_srli_epi32(x, 15), _mm512_srli_epi32(y, 15));
    const __m512i frac = _mm512_packus_epi32(_mm512_and_si512(x, fracMask), _mm512_and_si512(y, fracMask));
    // frac < band or frac > 32768 - band: frac - band (wrapping below band) above 32768 - 2 band.
    const __mmask32 near =
        _mm512_cmpgt_epu16_mask(_mm512_sub_epi16(frac, _mm512_set1_epi16(static_cast<short>(f.band))),
                                _mm512_set1_epi16(static_cast<short>(32768 - 2 * f.band)));
    // Bytes in order: the in-lane pack puts samples 8j..8j+7 in the low quarter of lane j.
    const __m256i bytes = _mm512_castsi512_si256(
        _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), _mm512_packus_epi16(q, q)));
    if (Partial || store != 0xFFFFFFFFu)
        _mm256_mask_storeu_epi8(dst + s, store, bytes);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + s), bytes);
    return static_cast<std::uint32_t>(near & store);
}

// Samples 0..count-1, 32 at a time: Block512 on each, then the lanes it finds near a step in double.
template <class M, int Pairs>
void FixedRows512(const std::uint8_t* const* taps, std::uint8_t* dst, std::size_t count, const BlurSpec& b,
                  const FixedWeights& f, __mmask32 kept) {
    const auto redo = [&](std::uint32_t near, std::size_t from) {
        while (near) {
            const std::size_t k = from + static_cast<std::size_t>(__builtin_ctz(near));
            near &= near - 1;
            dst[k] = FixedRedo(taps, k, b);
        }
    };
    std::size_t s = 0;
    for (; s + 32 <= count; s += 32)
        redo(Block512<M, Pairs, false>(taps, dst, s, b.n, f, 0xFFFFFFFFu, kept), s);
    if (s < count) {
        const __mmask32 valid = static_cast<__mmask32>((1u << (count - s)) - 1);
        redo(Block512<M, Pairs, true>(taps, dst, s, b.n, f, valid, valid & kept), s);
    }
}

template <class M>
std::size_t FixedInterior512(const std::uint8_t* const* taps, std::uint8_t* dst, std::size_t count,
                             const BlurSpec& b, const FixedWeights& f, bool keepFourth) {
    // Blocks start at multiples of 32, so the fourth sample of a pixel is bit 3 of each nibble.
    const __mmask32 kept = keepFourth ? 0x77777777u : 0xFFFFFFFFu;
    // The radii 4 to 16 with their loops unrolled.
    switch (b.n / 2) {
    case 4:
        FixedRows512<M, 4>(taps, dst, count, b, f, kept);
        break;
    case 5:
        FixedRows512<M, 5>(taps, dst, count, b, f, kept);
        break;
    case 6:
        FixedRows512<M, 6>(taps, dst, count, b, f, kept);
        break;
    case 7:
        FixedRows512<M, 7>(taps, dst, count, b, f, kept);
        break;
    case 8:
        FixedRows512<M, 8>(taps, dst, count, b, f, kept);
        break;
    case 9:
        FixedRows512<M, 9>(taps, dst, count, b, f, kept);
        break;
    case 10:
        FixedRows512<M, 10>(taps, dst, count, b, f, kept);
        break;
    case 11:
        FixedRows512<M, 11>(taps, dst, count, b, f, kept);
        break;
    case 12:
        FixedRows512<M, 12>(taps, dst, count, b, f, kept);
        break;
    case 13:
        FixedRows512<M, 13>(taps, dst, count, b, f, kept);
        break;
    case 14:
        FixedRows512<M, 14>(taps, dst, count, b, f, kept);
        break;
    case 15:
        FixedRows512<M, 15>(taps, dst, count, b, f, kept);
        break;
    case 16:
        FixedRows512<M, 16>(taps, dst, count, b, f, kept);
        break;
    default:
        FixedRows512<M, 0>(taps, dst, count, b, f, kept);
        break;
    }
    return count;
}

} // namespace
} // namespace blur_detail
