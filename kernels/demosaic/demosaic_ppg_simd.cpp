// 256-bit row bodies of the PPG kernel. A block is 16 columns from an even column c0; the sites of one
// parity (8 of them) are worked in 32-bit lanes: loads of 16 samples from c0 + parity + d give, in the low
// half of each 32-bit lane, the samples at c + d of those sites. The hue transit divides in doubles, where
// the truncated quotient of two integers below 2^53 equals the integer quotient.
#include <immintrin.h>

#include "kernels/demosaic/demosaic_ppg_rows.h"

#include <cstdint>

// Everything below is 256-bit code; the dispatcher that picks it lives in demosaic_ppg.cpp.
#include "kernels/simd/avx2_region_begin.h"

namespace lvx::demosaic {
namespace {

// Samples p[0], p[2], ..., p[14] in 32-bit lanes.
inline __m256i Even(const std::uint8_t* p) {
    return _mm256_and_si256(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                            _mm256_set1_epi32(0xFFFF));
}
inline __m256i Even(const std::uint16_t* p) {
    return _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                            _mm256_set1_epi32(0xFFFF));
}
// Samples p[0..15] in 16-bit lanes.
inline __m256i Block(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
inline __m256i Block(const std::uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void StoreBlock(std::uint8_t* p, __m256i v) {
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
}
inline void StoreBlock(std::uint16_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
// Two parities' results (each in 32-bit lanes, below 2^16) as one block of 16 columns.
inline __m256i Merge(__m256i even, __m256i odd) {
    return _mm256_or_si256(even, _mm256_slli_epi32(odd, 16));
}
// The block with the sites of one parity replaced.
inline __m256i Put(__m256i block, __m256i v, int parity) {
    return parity == 0
               ? _mm256_or_si256(_mm256_and_si256(block, _mm256_set1_epi32(static_cast<int>(0xFFFF0000u))), v)
               : _mm256_or_si256(_mm256_and_si256(block, _mm256_set1_epi32(0xFFFF)),
                                 _mm256_slli_epi32(v, 16));
}

inline __m256i Clamp(__m256i v, __m256i maxval) {
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), maxval);
}
// a / 4 truncated toward zero.
inline __m256i Div4(__m256i a) {
    return _mm256_srai_epi32(
        _mm256_add_epi32(a, _mm256_and_si256(_mm256_srai_epi32(a, 31), _mm256_set1_epi32(3))), 2);
}
inline __m256i AbsDiff(__m256i a, __m256i b) {
    return _mm256_abs_epi32(_mm256_sub_epi32(a, b));
}

// Truncated a * b / d for lanes where d is not zero (others give a value the caller discards).
inline __m128i MulDiv4(__m128i a, __m128i b, __m128i d) {
    const __m256d q =
        _mm256_div_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(a), _mm256_cvtepi32_pd(b)), _mm256_cvtepi32_pd(d));
    return _mm256_cvttpd_epi32(q);
}

inline __m256i HueTransit8(__m256i g1, __m256i g2, __m256i g3, __m256i x1, __m256i x3) {
    const __m256i up = _mm256_and_si256(_mm256_cmpgt_epi32(g2, g1), _mm256_cmpgt_epi32(g3, g2));
    const __m256i down = _mm256_and_si256(_mm256_cmpgt_epi32(g1, g2), _mm256_cmpgt_epi32(g2, g3));
    const __m256i mono = _mm256_or_si256(up, down);
    const __m256i a = _mm256_sub_epi32(x3, x1), b = _mm256_sub_epi32(g2, g1), d = _mm256_sub_epi32(g3, g1);
    // Lanes off the monotone branch divide by a harmless 1.
    const __m256i dd = _mm256_blendv_epi8(_mm256_set1_epi32(1), d, mono);
    const __m128i lo =
        MulDiv4(_mm256_castsi256_si128(a), _mm256_castsi256_si128(b), _mm256_castsi256_si128(dd));
    const __m128i hi = MulDiv4(_mm256_extracti128_si256(a, 1), _mm256_extracti128_si256(b, 1),
                               _mm256_extracti128_si256(dd, 1));
    const __m256i transit = _mm256_add_epi32(x1, _mm256_set_m128i(hi, lo));
    const __m256i mean =
        _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(x1, x3), 1),
                         Div4(_mm256_sub_epi32(_mm256_sub_epi32(_mm256_add_epi32(g2, g2), g1), g3)));
    return _mm256_blendv_epi8(mean, transit, mono);
}

// Blocks may start at c0 while every load (up to 16 samples from c0 + 3) stays in the row and the block's
// last column is interior.
inline bool BlockFits(int c0, int width) {
    return c0 + 19 <= width - 1;
}

} // namespace

template <typename T> int PpgGreenRowAvx2(const PpgRowSet<T>& s, T* g, int width, int gp, int maxval) {
    const __m256i mx = _mm256_set1_epi32(maxval);
    const int q = 1 - gp;
    int c0 = 2;
    for (; BlockFits(c0, width); c0 += 16) {
        const int b = c0 + q;
        const __m256i P = Even(s.z + b);
        const __m256i zl = Even(s.z + b - 1), zr = Even(s.z + b + 1), zll = Even(s.z + b - 2),
                      zrr = Even(s.z + b + 2);
        const __m256i M2 = Even(s.m2 + b), M1 = Even(s.m1 + b), P1 = Even(s.p1 + b), P2 = Even(s.p2 + b);
        const __m256i vert = AbsDiff(M1, P1), horz = AbsDiff(zl, zr);
        const __m256i three = _mm256_set1_epi32(3);
        __m256i bestGrad = _mm256_add_epi32(_mm256_slli_epi32(AbsDiff(M2, P), 1), vert);
        __m256i bestEst = _mm256_sub_epi32(_mm256_add_epi32(_mm256_mullo_epi32(M1, three), P1), M2);
        const __m256i grad[3] = {_mm256_add_epi32(_mm256_slli_epi32(AbsDiff(zrr, P), 1), horz),
                                 _mm256_add_epi32(_mm256_slli_epi32(AbsDiff(zll, P), 1), horz),
                                 _mm256_add_epi32(_mm256_slli_epi32(AbsDiff(P2, P), 1), vert)};
        const __m256i est[3] = {_mm256_sub_epi32(_mm256_add_epi32(_mm256_mullo_epi32(zr, three), zl), zrr),
                                _mm256_sub_epi32(_mm256_add_epi32(_mm256_mullo_epi32(zl, three), zr), zll),
                                _mm256_sub_epi32(_mm256_add_epi32(_mm256_mullo_epi32(P1, three), M1), P2)};
        for (int i = 0; i < 3; ++i) {
            const __m256i less = _mm256_cmpgt_epi32(bestGrad, grad[i]);
            bestGrad = _mm256_blendv_epi8(bestGrad, grad[i], less);
            bestEst = _mm256_blendv_epi8(bestEst, est[i], less);
        }
        const __m256i green = Clamp(Div4(_mm256_add_epi32(P, bestEst)), mx);
        StoreBlock(g + c0, Put(Block(s.z + c0), green, q));
    }
    return c0;
}

template <typename T>
int PpgColourRowAvx2(const PpgRowSet<T>& s, const T* gU, const T* g, const T* gD, T* A, T* B, int width,
                     int gp, int maxval) {
    const __m256i mx = _mm256_set1_epi32(maxval);
    const int q = 1 - gp;
    int c0 = 2;
    for (; BlockFits(c0, width); c0 += 16) {
        // Green sites: along the row and along the column.
        int b = c0 + gp;
        __m256i P = Even(s.z + b);
        const __m256i alongRow =
            Clamp(HueTransit8(Even(g + b - 1), P, Even(g + b + 1), Even(s.z + b - 1), Even(s.z + b + 1)), mx);
        const __m256i alongCol =
            Clamp(HueTransit8(Even(gU + b), P, Even(gD + b), Even(s.m1 + b), Even(s.p1 + b)), mx);
        // The other sites: the third colour along the flatter diagonal.
        b = c0 + q;
        P = Even(s.z + b);
        const __m256i gc = Even(g + b);
        const __m256i gNE = Even(gU + b + 1), gNW = Even(gU + b - 1), gSE = Even(gD + b + 1),
                      gSW = Even(gD + b - 1);
        const __m256i m1r = Even(s.m1 + b + 1), m1l = Even(s.m1 + b - 1), p1r = Even(s.p1 + b + 1),
                      p1l = Even(s.p1 + b - 1);
        const __m256i nesw = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_add_epi32(AbsDiff(Even(s.p2 + b - 2), P), AbsDiff(Even(s.m2 + b + 2), P)),
                             _mm256_add_epi32(AbsDiff(m1r, p1l), AbsDiff(gc, gSW))),
            AbsDiff(gNE, gc));
        const __m256i nwse = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_add_epi32(AbsDiff(Even(s.p2 + b + 2), P), AbsDiff(Even(s.m2 + b - 2), P)),
                             _mm256_add_epi32(AbsDiff(m1l, p1r), AbsDiff(gc, gSE))),
            AbsDiff(gNW, gc));
        const __m256i nw = _mm256_cmpgt_epi32(nesw, nwse);
        const __m256i third =
            Clamp(HueTransit8(_mm256_blendv_epi8(gNE, gNW, nw), gc, _mm256_blendv_epi8(gSW, gSE, nw),
                              _mm256_blendv_epi8(m1r, m1l, nw), _mm256_blendv_epi8(p1l, p1r, nw)),
                  mx);
        StoreBlock(A + c0, Put(Block(s.z + c0), alongRow, gp));
        StoreBlock(B + c0, gp == 0 ? Merge(alongCol, third) : Merge(third, alongCol));
    }
    return c0;
}

template int PpgGreenRowAvx2<std::uint8_t>(const PpgRowSet<std::uint8_t>&, std::uint8_t*, int, int, int);
template int PpgGreenRowAvx2<std::uint16_t>(const PpgRowSet<std::uint16_t>&, std::uint16_t*, int, int, int);
template int PpgColourRowAvx2<std::uint8_t>(const PpgRowSet<std::uint8_t>&, const std::uint8_t*,
                                            const std::uint8_t*, const std::uint8_t*, std::uint8_t*,
                                            std::uint8_t*, int, int, int);
template int PpgColourRowAvx2<std::uint16_t>(const PpgRowSet<std::uint16_t>&, const std::uint16_t*,
                                             const std::uint16_t*, const std::uint16_t*, std::uint16_t*,
                                             std::uint16_t*, int, int, int);

} // namespace lvx::demosaic

#include "kernels/simd/avx2_region_end.h"
