// Vector bodies of the bilinear interior, bit-identical to BilinearRowScalar. Each computes the three planes
// of a run of pixels (green, the row's own non-green colour, the other colour), then interleaves them into 3-
// or 4-sample pixels; with 4 samples the fourth sample of every pixel is read back and kept.
#include "kernels/demosaic/demosaic_bilinear_rows.h"

#include "kernels/demosaic/demosaic_simd_store.h"

#include <immintrin.h>

namespace lvx::demosaic {
namespace {

using namespace simd;

// Takes the bits of a where m is set and those of b elsewhere. Mask lanes are all ones or all
// zeros, so whole lanes are chosen. The andnot inverts its first operand, which is why m must
// stand first.
LVX_SSSE3 __m128i Sel(__m128i m, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
}

// The three planes from nine neighbourhood vectors (16-bit lanes for 8-bit samples).
struct Planes128 {
    // The row's own colour is a and the colour of the rows above and below is b; which of them is
    // channel 0 is settled at the store.
    __m128i g, a, b;
};
// Works out both site rules for every lane and lets m choose, with set lanes being green sites. In
// the arguments a, p and b are the rows above, current and below, and L, C and R the columns c -
// 1, c and c + 1. The largest sum is 4 * 255 = 1020, well inside a 16-bit lane.
LVX_SSSE3 Planes128 Compute16(__m128i m, __m128i aL, __m128i aC, __m128i aR, __m128i pL, __m128i pC,
                              __m128i pR, __m128i bL, __m128i bC, __m128i bR) {
    const __m128i hs = _mm_add_epi16(pL, pR);
    const __m128i vs = _mm_add_epi16(aC, bC);
    const __m128i diag = _mm_add_epi16(_mm_add_epi16(aL, aR), _mm_add_epi16(bL, bR));
    Planes128 o;
    // The four neighbours are summed before the one shift, as in the scalar rule. With hs = 1 and
    // vs = 3 this gives 4 >> 2 = 1, while halving each sum first would give (0 + 1) >> 1 = 0.
    o.g = Sel(m, _mm_srli_epi16(_mm_add_epi16(pC, aL), 1), _mm_srli_epi16(_mm_add_epi16(hs, vs), 2));
    // A green site averages its left and right neighbours for this colour; any other site already
    // holds it and passes it through unchanged.
    o.a = Sel(m, _mm_srli_epi16(hs, 1), pC);
    o.b = Sel(m, _mm_srli_epi16(vs, 1), _mm_srli_epi16(diag, 2));
    return o;
}
// The same rules as Compute16 in 32-bit lanes: four 16-bit samples can add up to 262140, which
// would wrap in a 16-bit lane.
LVX_SSSE3 Planes128 Compute32(__m128i m, __m128i aL, __m128i aC, __m128i aR, __m128i pL, __m128i pC,
                              __m128i pR, __m128i bL, __m128i bC, __m128i bR) {
    const __m128i hs = _mm_add_epi32(pL, pR);
    const __m128i vs = _mm_add_epi32(aC, bC);
    const __m128i diag = _mm_add_epi32(_mm_add_epi32(aL, aR), _mm_add_epi32(bL, bR));
    Planes128 o;
    o.g = Sel(m, _mm_srli_epi32(_mm_add_epi32(pC, aL), 1), _mm_srli_epi32(_mm_add_epi32(hs, vs), 2));
    o.a = Sel(m, _mm_srli_epi32(hs, 1), pC);
    o.b = Sel(m, _mm_srli_epi32(vs, 1), _mm_srli_epi32(diag, 2));
    return o;
}

// The load has to be unaligned, since the vectors at c - 1, c and c + 1 cannot all lie on a
// 16-byte boundary. It reads 16 bytes for either type: 16 8-bit or 8 16-bit samples.
template <typename T> inline __m128i Load(const T* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

} // namespace

// Reads columns c0 - 1 to c1 at most, so c0 must be at least 1 and column c1 must exist. The other
// colour is taken to be 2 - chA.
__attribute__((target("ssse3"))) int BilinearRowSse8(const std::uint8_t* above, const std::uint8_t* cur,
                                                     const std::uint8_t* below, std::uint8_t* out, int spp,
                                                     int c0, int c1, int chA, bool greenEven) {
    const __m128i zero = _mm_setzero_si128();
    // Each 32-bit element covers two 16-bit lanes, the low half being the earlier column. The low
    // half is therefore the green one when greenEven is set, which holds for an even c0; steps of
    // 16 keep the parity, so one mask serves the whole row.
    const __m128i m = _mm_set1_epi32(greenEven ? 0x0000FFFF : static_cast<int>(0xFFFF0000u));
    int c = c0;
    // Whole steps only, with no overlapping last one. From c0 = 2 to c1 = 40 the steps start at 2
    // and 18, and the return value 34 leaves columns 34 to 39 to the scalar loop.
    for (; c + 16 <= c1; c += 16) {
        // Row by row, left, centre, right: the same order as Compute16's arguments, which are
        // passed by index below.
        const __m128i v[9] = {Load(above + c - 1), Load(above + c), Load(above + c + 1),
                              Load(cur + c - 1),   Load(cur + c),   Load(cur + c + 1),
                              Load(below + c - 1), Load(below + c), Load(below + c + 1)};
        __m128i lo[9], hi[9];
        for (int i = 0; i < 9; ++i) {
            // Interleaving with zero widens the bytes to 16 bits; lo gets the first 8 columns and
            // hi the last 8. Both start on a column of c's parity, so they share the mask.
            lo[i] = _mm_unpacklo_epi8(v[i], zero);
            hi[i] = _mm_unpackhi_epi8(v[i], zero);
        }
        const Planes128 l = Compute16(m, lo[0], lo[1], lo[2], lo[3], lo[4], lo[5], lo[6], lo[7], lo[8]);
        const Planes128 h = Compute16(m, hi[0], hi[1], hi[2], hi[3], hi[4], hi[5], hi[6], hi[7], hi[8]);
        // Packing joins the halves back in column order. The averages never exceed 255, so its
        // saturation changes nothing.
        const __m128i g = _mm_packus_epi16(l.g, h.g);
        const __m128i a = _mm_packus_epi16(l.a, h.a);
        const __m128i b = _mm_packus_epi16(l.b, h.b);
        std::uint8_t* dst = out + static_cast<std::ptrdiff_t>(c) * spp;
        // The store takes planes in channel order, so the row's own colour goes first when chA is
        // 0 and last when it is 2.
        if (chA == 0)
            Store8(dst, spp, a, g, b);
        else
            Store8(dst, spp, b, g, a);
    }
    return c;
}

__attribute__((target("sse4.1"))) int BilinearRowSse16(const std::uint16_t* above, const std::uint16_t* cur,
                                                       const std::uint16_t* below, std::uint16_t* out,
                                                       int spp, int c0, int c1, int chA, bool greenEven) {
    const __m128i zero = _mm_setzero_si128();
    // The lanes are 32 bits wide here, so the even and odd column pair fills a 64-bit element and
    // the mask repeats at that width. It too relies on an even c0.
    const __m128i m =
        _mm_set1_epi64x(greenEven ? 0x00000000FFFFFFFFLL : static_cast<long long>(0xFFFFFFFF00000000ULL));
    int c = c0;
    for (; c + 8 <= c1; c += 8) {
        const __m128i v[9] = {Load(above + c - 1), Load(above + c), Load(above + c + 1),
                              Load(cur + c - 1),   Load(cur + c),   Load(cur + c + 1),
                              Load(below + c - 1), Load(below + c), Load(below + c + 1)};
        __m128i lo[9], hi[9];
        for (int i = 0; i < 9; ++i) {
            lo[i] = _mm_unpacklo_epi16(v[i], zero);
            hi[i] = _mm_unpackhi_epi16(v[i], zero);
        }
        const Planes128 l = Compute32(m, lo[0], lo[1], lo[2], lo[3], lo[4], lo[5], lo[6], lo[7], lo[8]);
        const Planes128 h = Compute32(m, hi[0], hi[1], hi[2], hi[3], hi[4], hi[5], hi[6], hi[7], hi[8]);
        // The unsigned pack matters: samples go up to 65535, and a signed one would clamp values
        // above 32767.
        const __m128i g = _mm_packus_epi32(l.g, h.g);
        const __m128i a = _mm_packus_epi32(l.a, h.a);
        const __m128i b = _mm_packus_epi32(l.b, h.b);
        std::uint16_t* dst = out + static_cast<std::ptrdiff_t>(c) * spp;
        if (chA == 0)
            Store16(dst, spp, a, g, b);
        else
            Store16(dst, spp, b, g, a);
    }
    return c;
}

namespace {

LVX_AVX2 __m256i Sel256(__m256i m, __m256i a, __m256i b) {
    return _mm256_or_si256(_mm256_and_si256(m, a), _mm256_andnot_si256(m, b));
}
// The pack works within each 128-bit half, so packing v with itself leaves the wanted 64-bit
// groups at positions 0 and 2, with copies at 1 and 3. Control 0x08 moves groups 0 and 2 next to
// each other in the low half, giving 16 bytes in column order.
LVX_AVX2 __m128i Narrow8(__m256i v) {
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08));
}
// Same regrouping as Narrow8, for eight 32-bit lanes that become eight 16-bit samples.
LVX_AVX2 __m128i Narrow16(__m256i v) {
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), 0x08));
}
} // namespace

// Takes 16 columns a step, as widening 16 bytes fills one 256-bit register. The widening keeps
// column order across both halves, so there is no lo and hi split as in the 128-bit form.
__attribute__((target("avx2"))) int BilinearRowAvx2_8(const std::uint8_t* above, const std::uint8_t* cur,
                                                      const std::uint8_t* below, std::uint8_t* out, int spp,
                                                      int c0, int c1, int chA, bool greenEven) {
    const __m256i m = _mm256_set1_epi32(greenEven ? 0x0000FFFF : static_cast<int>(0xFFFF0000u));
    int c = c0;
    for (; c + 16 <= c1; c += 16) {
        const __m256i aL = _mm256_cvtepu8_epi16(Load(above + c - 1)),
                      aC = _mm256_cvtepu8_epi16(Load(above + c)),
                      aR = _mm256_cvtepu8_epi16(Load(above + c + 1));
        const __m256i pL = _mm256_cvtepu8_epi16(Load(cur + c - 1)), pC = _mm256_cvtepu8_epi16(Load(cur + c)),
                      pR = _mm256_cvtepu8_epi16(Load(cur + c + 1));
        const __m256i bL = _mm256_cvtepu8_epi16(Load(below + c - 1)),
                      bC = _mm256_cvtepu8_epi16(Load(below + c)),
                      bR = _mm256_cvtepu8_epi16(Load(below + c + 1));
        const __m256i hs = _mm256_add_epi16(pL, pR);
        const __m256i vs = _mm256_add_epi16(aC, bC);
        const __m256i diag = _mm256_add_epi16(_mm256_add_epi16(aL, aR), _mm256_add_epi16(bL, bR));
        // At green sites the green result also averages in the upper-left sample, which is green
        // as well: 100 and 103 give 203 >> 1 = 101, rounded down.
        const __m128i g = Narrow8(Sel256(m, _mm256_srli_epi16(_mm256_add_epi16(pC, aL), 1),
                                         _mm256_srli_epi16(_mm256_add_epi16(hs, vs), 2)));
        const __m128i a = Narrow8(Sel256(m, _mm256_srli_epi16(hs, 1), pC));
        const __m128i b = Narrow8(Sel256(m, _mm256_srli_epi16(vs, 1), _mm256_srli_epi16(diag, 2)));
        std::uint8_t* dst = out + static_cast<std::ptrdiff_t>(c) * spp;
        if (chA == 0)
            Store8(dst, spp, a, g, b);
        else
            Store8(dst, spp, b, g, a);
    }
    return c;
}

__attribute__((target("avx2"))) int BilinearRowAvx2_16(const std::uint16_t* above, const std::uint16_t* cur,
                                                       const std::uint16_t* below, std::uint16_t* out,
                                                       int spp, int c0, int c1, int chA, bool greenEven) {
    const __m256i m =
        _mm256_set1_epi64x(greenEven ? 0x00000000FFFFFFFFLL : static_cast<long long>(0xFFFFFFFF00000000ULL));
    int c = c0;
    // Eight samples widen to one full register. From c0 = 2 to c1 = 20 the steps start at 2 and
    // 10, and the function returns 18.
    for (; c + 8 <= c1; c += 8) {
        const __m256i aL = _mm256_cvtepu16_epi32(Load(above + c - 1)),
                      aC = _mm256_cvtepu16_epi32(Load(above + c)),
                      aR = _mm256_cvtepu16_epi32(Load(above + c + 1));
        const __m256i pL = _mm256_cvtepu16_epi32(Load(cur + c - 1)),
                      pC = _mm256_cvtepu16_epi32(Load(cur + c)),
                      pR = _mm256_cvtepu16_epi32(Load(cur + c + 1));
        const __m256i bL = _mm256_cvtepu16_epi32(Load(below + c - 1)),
                      bC = _mm256_cvtepu16_epi32(Load(below + c)),
                      bR = _mm256_cvtepu16_epi32(Load(below + c + 1));
        const __m256i hs = _mm256_add_epi32(pL, pR);
        const __m256i vs = _mm256_add_epi32(aC, bC);
        const __m256i diag = _mm256_add_epi32(_mm256_add_epi32(aL, aR), _mm256_add_epi32(bL, bR));
        const __m128i g = Narrow16(Sel256(m, _mm256_srli_epi32(_mm256_add_epi32(pC, aL), 1),
                                          _mm256_srli_epi32(_mm256_add_epi32(hs, vs), 2)));
        const __m128i a = Narrow16(Sel256(m, _mm256_srli_epi32(hs, 1), pC));
        // At a green site the other colour lies directly above and below, so two samples are
        // averaged; at the remaining sites it lies on the four diagonals.
        const __m128i b = Narrow16(Sel256(m, _mm256_srli_epi32(vs, 1), _mm256_srli_epi32(diag, 2)));
        std::uint16_t* dst = out + static_cast<std::ptrdiff_t>(c) * spp;
        if (chA == 0)
            Store16(dst, spp, a, g, b);
        else
            Store16(dst, spp, b, g, a);
    }
    return c;
}

} // namespace lvx::demosaic
