// Colour matrix in 128-bit, 256-bit and (8-bit samples) 512-bit bodies. Four pixels at a time are spread into
// 32-bit lanes (one vector per memory sample), the three sums are formed, shifted and clamped, and the
// results are packed back. The sums are exact: in 32-bit lanes when no sum of the matrix row can leave 32
// bits at the table's top sample, otherwise in doubles (every product is below 2^47, so the sums are exact
// there too, and scaling by 2^-14 then rounding down is the arithmetic shift of the plain rule).
#include "pipeline/tables/color_kernels_simd.h"

#include "pipeline/tables/color_kernels.h"

#include "kernels/common/simd_level.h"
#include "pipeline/tables/table_set.h"
#include "pipeline/util/numeric.h"

#include <immintrin.h>

#include <cstdlib>

#define LVX_SSE41 __attribute__((target("sse4.1")))
#define LVX_AVX2 __attribute__((target("avx2")))

namespace {

// Coefficients in memory order: M[o][i] weighs memory sample i in memory output o (B, G, R when bgr).
struct Matrix {
    std::int32_t m[3][3];
    std::int32_t top;    // samples above the table's top read the top entry
    std::int32_t maxval; // results are clamped to 0..maxval
};

Matrix memoryOrder(const PLColorTables& t, std::uint32_t maxval, bool bgr) {
    Matrix M{};
    for (int o = 0; o < 3; ++o)
        for (int i = 0; i < 3; ++i) {
            const int ro = bgr ? 2 - o : o, ri = bgr ? 2 - i : i;
            M.m[o][i] = t.C[ro][ri];
        }
    M.top = static_cast<std::int32_t>(t.linearTop);
    M.maxval = static_cast<std::int32_t>(maxval);
    return M;
}

bool fitsInt32(const Matrix& M) {
    for (const auto& row : M.m) {
        const std::int64_t sum = std::int64_t{std::abs(std::int64_t{row[0]})} +
                                 std::abs(std::int64_t{row[1]}) + std::abs(std::int64_t{row[2]});
        if (sum * M.top >= (std::int64_t{1} << 31)) return false;
    }
    return true;
}

// The plain rule for one pixel, from the coefficients (equal to the table sums).
template <class S> void pixelPlain(S* p, const Matrix& M, const S* tone) {
    std::int64_t in[3];
    for (int i = 0; i < 3; ++i)
        in[i] = p[i] < M.top ? p[i] : M.top;
    std::uint32_t out[3];
    for (int o = 0; o < 3; ++o) {
        const std::int64_t acc = in[0] * M.m[o][0] + in[1] * M.m[o][1] + in[2] * M.m[o][2];
        const std::int64_t v = acc >> 14;
        out[o] = static_cast<std::uint32_t>(v < 0 ? 0 : (v > M.maxval ? M.maxval : v));
    }
    for (int o = 0; o < 3; ++o)
        p[o] = static_cast<S>(tone ? tone[out[o]] : out[o]);
}

// ---- four pixels into 32-bit lanes and back
// ----------------------------------------------------------------

struct Px4 {
    __m128i s[3]; // memory samples 0..2 of pixels 0..3
    __m128i a, b; // the loaded bytes, for the samples that are written back unchanged
};

LVX_SSE41 inline __m128i mask(int b0, int b1, int b2, int b3, int b4, int b5, int b6, int b7, int b8, int b9,
                              int b10, int b11, int b12, int b13, int b14, int b15) {
    return _mm_setr_epi8(
        static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2), static_cast<char>(b3),
        static_cast<char>(b4), static_cast<char>(b5), static_cast<char>(b6), static_cast<char>(b7),
        static_cast<char>(b8), static_cast<char>(b9), static_cast<char>(b10), static_cast<char>(b11),
        static_cast<char>(b12), static_cast<char>(b13), static_cast<char>(b14), static_cast<char>(b15));
}

// Samples of four pixels starting at p; Spp 3 or 4.
template <int Spp> LVX_SSE41 inline Px4 load4(const std::uint8_t* p) {
    Px4 v;
    v.a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    constexpr int q = Spp;
    for (int c = 0; c < 3; ++c)
        v.s[c] = _mm_shuffle_epi8(
            v.a, mask(c, -1, -1, -1, q + c, -1, -1, -1, 2 * q + c, -1, -1, -1, 3 * q + c, -1, -1, -1));
    return v;
}
template <int Spp> LVX_SSE41 inline void store4(std::uint8_t* p, const Px4& v, const __m128i o[3]) {
    __m128i y = _mm_or_si128(_mm_or_si128(o[0], _mm_slli_epi32(o[1], 8)), _mm_slli_epi32(o[2], 16));
    if constexpr (Spp == 4) {
        y = _mm_or_si128(y, _mm_and_si128(v.a, _mm_set1_epi32(static_cast<int>(0xFF000000u))));
    } else {
        // Twelve bytes of results; the last four bytes of the load (the next pixels) go back as they were.
        y = _mm_shuffle_epi8(y, mask(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
        y = _mm_or_si128(y, _mm_and_si128(v.a, _mm_setr_epi32(0, 0, 0, -1)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), y);
}

template <int Spp> LVX_SSE41 inline Px4 load4(const std::uint16_t* p) {
    Px4 v;
    // Pixels 0 and 1 from the first load, 2 and 3 from the second (at pixel 2).
    v.a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    v.b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * Spp));
    constexpr int q = 2 * Spp; // bytes per pixel
    for (int c = 0; c < 3; ++c) {
        const int o = 2 * c;
        v.s[c] = _mm_or_si128(_mm_shuffle_epi8(v.a, mask(o, o + 1, -1, -1, q + o, q + o + 1, -1, -1, -1, -1,
                                                         -1, -1, -1, -1, -1, -1)),
                              _mm_shuffle_epi8(v.b, mask(-1, -1, -1, -1, -1, -1, -1, -1, o, o + 1, -1, -1,
                                                         q + o, q + o + 1, -1, -1)));
    }
    return v;
}
template <int Spp> LVX_SSE41 inline void store4(std::uint16_t* p, const Px4& v, const __m128i o[3]) {
    if constexpr (Spp == 4) {
        const __m128i t0 = _mm_or_si128(o[0], _mm_slli_epi32(o[1], 16));
        const __m128i lo = _mm_blend_epi16(_mm_unpacklo_epi32(t0, o[2]), v.a, 0x88);
        const __m128i hi = _mm_blend_epi16(_mm_unpackhi_epi32(t0, o[2]), v.b, 0x88);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 8), hi);
    } else {
        const __m128i p01 = _mm_packus_epi32(o[0], o[1]);
        const __m128i p2 = _mm_packus_epi32(o[2], o[2]);
        const __m128i first = _mm_or_si128(
            _mm_shuffle_epi8(p01, mask(0, 1, 8, 9, -1, -1, 2, 3, 10, 11, -1, -1, 4, 5, 12, 13)),
            _mm_shuffle_epi8(p2, mask(-1, -1, -1, -1, 0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1)));
        const __m128i second = _mm_or_si128(
            _mm_shuffle_epi8(p01, mask(-1, -1, 6, 7, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
            _mm_shuffle_epi8(p2, mask(4, 5, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), first);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 8), second);
    }
}

// Pixels from x on that the four-pixel load and store may touch without leaving the row: the 3-sample loads
// read a few samples past the fourth pixel.
template <class S, int Spp> constexpr int kReach = Spp == 4 ? 4 * Spp : (sizeof(S) == 1 ? 16 : 14);

// ---- the sums
// ----------------------------------------------------------------------------------------------

LVX_SSE41 inline void sumsInt(const __m128i s[3], const Matrix& M, __m128i o[3]) {
    const __m128i top = _mm_set1_epi32(M.top), zero = _mm_setzero_si128(), mx = _mm_set1_epi32(M.maxval);
    const __m128i in[3] = {_mm_min_epi32(s[0], top), _mm_min_epi32(s[1], top), _mm_min_epi32(s[2], top)};
    for (int k = 0; k < 3; ++k) {
        __m128i acc = _mm_mullo_epi32(in[0], _mm_set1_epi32(M.m[k][0]));
        acc = _mm_add_epi32(acc, _mm_mullo_epi32(in[1], _mm_set1_epi32(M.m[k][1])));
        acc = _mm_add_epi32(acc, _mm_mullo_epi32(in[2], _mm_set1_epi32(M.m[k][2])));
        o[k] = _mm_min_epi32(_mm_max_epi32(_mm_srai_epi32(acc, 14), zero), mx);
    }
}

LVX_SSE41 inline __m128i sumDouble2(const __m128i in[3], const double* m, double mx) {
    __m128d acc = _mm_mul_pd(_mm_cvtepi32_pd(in[0]), _mm_set1_pd(m[0]));
    acc = _mm_add_pd(acc, _mm_mul_pd(_mm_cvtepi32_pd(in[1]), _mm_set1_pd(m[1])));
    acc = _mm_add_pd(acc, _mm_mul_pd(_mm_cvtepi32_pd(in[2]), _mm_set1_pd(m[2])));
    __m128d q = _mm_floor_pd(_mm_mul_pd(acc, _mm_set1_pd(1.0 / 16384.0)));
    q = _mm_min_pd(_mm_max_pd(q, _mm_setzero_pd()), _mm_set1_pd(mx));
    return _mm_cvttpd_epi32(q);
}

struct MatrixD {
    double m[3][3];
    double maxval;
};

LVX_SSE41 inline void sumsDouble(const __m128i s[3], const Matrix& M, const MatrixD& D, __m128i o[3]) {
    const __m128i top = _mm_set1_epi32(M.top);
    const __m128i in[3] = {_mm_min_epi32(s[0], top), _mm_min_epi32(s[1], top), _mm_min_epi32(s[2], top)};
    const __m128i hi[3] = {_mm_unpackhi_epi64(in[0], in[0]), _mm_unpackhi_epi64(in[1], in[1]),
                           _mm_unpackhi_epi64(in[2], in[2])};
    for (int k = 0; k < 3; ++k)
        o[k] = _mm_unpacklo_epi64(sumDouble2(in, D.m[k], D.maxval), sumDouble2(hi, D.m[k], D.maxval));
}

LVX_AVX2 inline void sumsIntAvx2(const __m128i s[3], const __m128i t[3], const Matrix& M, __m128i o[3],
                                 __m128i u[3]) {
    const __m256i top = _mm256_set1_epi32(M.top), zero = _mm256_setzero_si256(),
                  mx = _mm256_set1_epi32(M.maxval);
    __m256i in[3];
    for (int c = 0; c < 3; ++c)
        in[c] = _mm256_min_epi32(_mm256_set_m128i(t[c], s[c]), top);
    for (int k = 0; k < 3; ++k) {
        __m256i acc = _mm256_mullo_epi32(in[0], _mm256_set1_epi32(M.m[k][0]));
        acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(in[1], _mm256_set1_epi32(M.m[k][1])));
        acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(in[2], _mm256_set1_epi32(M.m[k][2])));
        const __m256i r = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(acc, 14), zero), mx);
        o[k] = _mm256_castsi256_si128(r);
        u[k] = _mm256_extracti128_si256(r, 1);
    }
}

LVX_AVX2 inline void sumsDoubleAvx2(const __m128i s[3], const Matrix& M, const MatrixD& D, __m128i o[3]) {
    const __m128i top = _mm_set1_epi32(M.top);
    __m256d in[3];
    for (int c = 0; c < 3; ++c)
        in[c] = _mm256_cvtepi32_pd(_mm_min_epi32(s[c], top));
    const __m256d scale = _mm256_set1_pd(1.0 / 16384.0), zero = _mm256_setzero_pd(),
                  mx = _mm256_set1_pd(D.maxval);
    for (int k = 0; k < 3; ++k) {
        __m256d acc = _mm256_mul_pd(in[0], _mm256_set1_pd(D.m[k][0]));
        acc = _mm256_add_pd(acc, _mm256_mul_pd(in[1], _mm256_set1_pd(D.m[k][1])));
        acc = _mm256_add_pd(acc, _mm256_mul_pd(in[2], _mm256_set1_pd(D.m[k][2])));
        __m256d q = _mm256_floor_pd(_mm256_mul_pd(acc, scale));
        q = _mm256_min_pd(_mm256_max_pd(q, zero), mx);
        o[k] = _mm256_cvttpd_epi32(q);
    }
}

// ---- rows
// ---------------------------------------------------------------------------------------------------

// Writes four pixels' results: through the tone LUT one sample at a time, else packed.
template <class S, int Spp>
LVX_SSE41 inline void put4(S* p, const Px4& v, const __m128i o[3], const S* tone) {
    if (tone) {
        alignas(16) std::int32_t r[3][4];
        for (int k = 0; k < 3; ++k)
            _mm_store_si128(reinterpret_cast<__m128i*>(r[k]), o[k]);
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 3; ++k)
                p[i * Spp + k] = tone[r[k][i]];
    } else {
        store4<Spp>(p, v, o);
    }
}

// Pixels x .. width - 1 of a row: four at a time while the loads stay in the row, then one by one.
template <bool Int, class S, int Spp>
LVX_SSE41 inline void rowFromSse41(const S* tone, const Matrix& M, const MatrixD& D, int width, S* row,
                                   int x) {
    const int n = width * Spp;
    for (; x * Spp + kReach<S, Spp> <= n; x += 4) {
        S* p = row + x * Spp;
        const Px4 v = load4<Spp>(p);
        __m128i o[3];
        if constexpr (Int)
            sumsInt(v.s, M, o);
        else
            sumsDouble(v.s, M, D, o);
        put4<S, Spp>(p, v, o, tone);
    }
    for (; x < width; ++x)
        pixelPlain(row + x * Spp, M, tone);
}

template <bool Int, class S, int Spp>
LVX_AVX2 void rowsAvx2(const S* tone, const Matrix& M, const MatrixD& D, int width, int rows, S* band) {
    const std::size_t stride = RowStrideOf<S>(width, Spp);
    const int reach = kReach<S, Spp>;
    const int n = width * Spp;
    for (int y = 0; y < rows; ++y) {
        S* row = band + stride * static_cast<std::size_t>(y);
        int x = 0;
        for (; (x + 4) * Spp + reach <= n; x += 8) {
            S* p = row + x * Spp;
            const Px4 v = load4<Spp>(p);
            const Px4 w = load4<Spp>(p + 4 * Spp);
            __m128i o[3], u[3];
            if constexpr (Int) {
                sumsIntAvx2(v.s, w.s, M, o, u);
            } else {
                sumsDoubleAvx2(v.s, M, D, o);
                sumsDoubleAvx2(w.s, M, D, u);
            }
            put4<S, Spp>(p, v, o, tone);
            put4<S, Spp>(p + 4 * Spp, w, u, tone);
        }
        rowFromSse41<Int, S, Spp>(tone, M, D, width, row, x);
    }
}

template <bool Int, class S, int Spp>
LVX_SSE41 void rowsSse41(const S* tone, const Matrix& M, const MatrixD& D, int width, int rows, S* band) {
    const std::size_t stride = RowStrideOf<S>(width, Spp);
    for (int y = 0; y < rows; ++y)
        rowFromSse41<Int, S, Spp>(tone, M, D, width, band + stride * static_cast<std::size_t>(y), 0);
}

// ---- 8-bit samples with 16-bit coefficients --------------------------------------------------------------

// Most matrices have every coefficient within 16 bits (gains below 2): the sums then come from multiply-add
// pairs, (s0, s1) x (c0, c1) + (s2, 0) x (c2, 0), exact in 32 bits for 8-bit samples.
bool fitsPairs(const Matrix& M) {
    for (const auto& row : M.m)
        for (std::int32_t c : row)
            if (c < -32768 || c > 32767) return false;
    return true;
}

struct PairCoeffs {
    std::int32_t c01[3], c2[3]; // (c0, c1) and (c2, 0) as two 16-bit halves of a 32-bit lane
};
PairCoeffs pairCoeffs(const Matrix& M) {
    PairCoeffs p{};
    for (int k = 0; k < 3; ++k) {
        p.c01[k] = static_cast<std::int32_t>((static_cast<std::uint32_t>(M.m[k][0]) & 0xFFFFu) |
                                             (static_cast<std::uint32_t>(M.m[k][1]) << 16));
        p.c2[k] = static_cast<std::int32_t>(static_cast<std::uint32_t>(M.m[k][2]) & 0xFFFFu);
    }
    return p;
}

// Shuffles of four pixels' bytes (in each 128-bit lane) into (s0, s1) and (s2, 0) 16-bit pairs.
template <int Spp> LVX_SSE41 inline __m128i pairMask01() {
    constexpr int q = Spp;
    return mask(0, -1, 1, -1, q, -1, q + 1, -1, 2 * q, -1, 2 * q + 1, -1, 3 * q, -1, 3 * q + 1, -1);
}
template <int Spp> LVX_SSE41 inline __m128i pairMask2() {
    constexpr int q = Spp;
    return mask(2, -1, -1, -1, q + 2, -1, -1, -1, 2 * q + 2, -1, -1, -1, 3 * q + 2, -1, -1, -1);
}
// Results (32-bit lanes, 0..255) back into the pixels' bytes of a lane, other bytes from the load.
template <int Spp> LVX_SSE41 inline __m128i packMask() {
    return Spp == 4 ? mask(0, 1, 2, -1, 4, 5, 6, -1, 8, 9, 10, -1, 12, 13, 14, -1)
                    : mask(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
}
template <int Spp> LVX_SSE41 inline __m128i keepMask() {
    return Spp == 4 ? _mm_set1_epi32(static_cast<int>(0xFF000000u)) : _mm_setr_epi32(0, 0, 0, -1);
}

template <int Spp>
LVX_SSE41 inline __m128i pairsPixels(__m128i a, const Matrix& M, const PairCoeffs& P, bool clampTop) {
    __m128i rg = _mm_shuffle_epi8(a, pairMask01<Spp>()), b = _mm_shuffle_epi8(a, pairMask2<Spp>());
    if (clampTop) {
        const __m128i top = _mm_set1_epi16(static_cast<short>(M.top));
        rg = _mm_min_epu16(rg, top);
        b = _mm_min_epu16(b, top);
    }
    const __m128i zero = _mm_setzero_si128(), mx = _mm_set1_epi32(M.maxval);
    __m128i o[3];
    for (int k = 0; k < 3; ++k) {
        const __m128i acc = _mm_add_epi32(_mm_madd_epi16(rg, _mm_set1_epi32(P.c01[k])),
                                          _mm_madd_epi16(b, _mm_set1_epi32(P.c2[k])));
        o[k] = _mm_min_epi32(_mm_max_epi32(_mm_srai_epi32(acc, 14), zero), mx);
    }
    const __m128i y = _mm_or_si128(_mm_or_si128(o[0], _mm_slli_epi32(o[1], 8)), _mm_slli_epi32(o[2], 16));
    return _mm_or_si128(_mm_shuffle_epi8(y, packMask<Spp>()), _mm_and_si128(a, keepMask<Spp>()));
}

template <int Spp>
LVX_AVX2 inline __m256i pairsPixels8(__m256i a, const Matrix& M, const PairCoeffs& P, bool clampTop) {
    const __m256i m01 = _mm256_broadcastsi128_si256(pairMask01<Spp>());
    const __m256i m2 = _mm256_broadcastsi128_si256(pairMask2<Spp>());
    __m256i rg = _mm256_shuffle_epi8(a, m01), b = _mm256_shuffle_epi8(a, m2);
    if (clampTop) {
        const __m256i top = _mm256_set1_epi16(static_cast<short>(M.top));
        rg = _mm256_min_epu16(rg, top);
        b = _mm256_min_epu16(b, top);
    }
    const __m256i zero = _mm256_setzero_si256(), mx = _mm256_set1_epi32(M.maxval);
    __m256i o[3];
    for (int k = 0; k < 3; ++k) {
        const __m256i acc = _mm256_add_epi32(_mm256_madd_epi16(rg, _mm256_set1_epi32(P.c01[k])),
                                             _mm256_madd_epi16(b, _mm256_set1_epi32(P.c2[k])));
        o[k] = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(acc, 14), zero), mx);
    }
    const __m256i y =
        _mm256_or_si256(_mm256_or_si256(o[0], _mm256_slli_epi32(o[1], 8)), _mm256_slli_epi32(o[2], 16));
    return _mm256_or_si256(_mm256_shuffle_epi8(y, _mm256_broadcastsi128_si256(packMask<Spp>())),
                           _mm256_and_si256(a, _mm256_broadcastsi128_si256(keepMask<Spp>())));
}

// ---- 3-sample rows: four pixels a 128-bit lane, the sums narrowed to bytes by saturating packs ------------

// The shifted sums (32-bit, not yet clamped) of the four pixels in bytes 0..11 of each 128-bit lane.
LVX_SSE41 inline void pairSums(__m128i a, const PairCoeffs& P, __m128i top, bool clampTop, __m128i o[3]) {
    __m128i rg = _mm_shuffle_epi8(a, pairMask01<3>()), b = _mm_shuffle_epi8(a, pairMask2<3>());
    if (clampTop) {
        rg = _mm_min_epu16(rg, top);
        b = _mm_min_epu16(b, top);
    }
    for (int k = 0; k < 3; ++k)
        o[k] = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(rg, _mm_set1_epi32(P.c01[k])),
                                            _mm_madd_epi16(b, _mm_set1_epi32(P.c2[k]))),
                              14);
}
LVX_AVX2 inline void pairSums(__m256i a, const PairCoeffs& P, __m256i top, bool clampTop, __m256i o[3]) {
    __m256i rg = _mm256_shuffle_epi8(a, _mm256_broadcastsi128_si256(pairMask01<3>()));
    __m256i b = _mm256_shuffle_epi8(a, _mm256_broadcastsi128_si256(pairMask2<3>()));
    if (clampTop) {
        rg = _mm256_min_epu16(rg, top);
        b = _mm256_min_epu16(b, top);
    }
    for (int k = 0; k < 3; ++k)
        o[k] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(rg, _mm256_set1_epi32(P.c01[k])),
                                                  _mm256_madd_epi16(b, _mm256_set1_epi32(P.c2[k]))),
                                 14);
}

// The sums of two groups of four pixels (v, w) as pixels: bytes 0..11 of gv and gw. The signed then unsigned
// saturating packs clamp to 0..255; a lower top of the depth takes a minimum after them.
struct PackMasks {
    __m128i v, w01, w2;
};
LVX_SSE41 inline PackMasks packMasks() {
    return {mask(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1),
            mask(0, 4, -1, 1, 5, -1, 2, 6, -1, 3, 7, -1, -1, -1, -1, -1),
            mask(-1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1, -1, -1, -1)};
}
LVX_SSE41 inline void packPixels(const __m128i v[3], const __m128i w[3], __m128i mx, bool clampMax,
                                 const PackMasks& m, __m128i& gv, __m128i& gw) {
    __m128i x = _mm_packus_epi16(_mm_packs_epi32(v[0], v[1]), _mm_packs_epi32(v[2], w[2]));
    __m128i y = _mm_packus_epi16(_mm_packs_epi32(w[0], w[1]), _mm_setzero_si128());
    if (clampMax) {
        x = _mm_min_epu8(x, mx);
        y = _mm_min_epu8(y, mx);
    }
    gv = _mm_shuffle_epi8(x, m.v);
    gw = _mm_or_si128(_mm_shuffle_epi8(y, m.w01), _mm_shuffle_epi8(x, m.w2));
}
LVX_AVX2 inline void packPixels(const __m256i v[3], const __m256i w[3], __m256i mx, bool clampMax,
                                const PackMasks& m, __m256i& gv, __m256i& gw) {
    __m256i x = _mm256_packus_epi16(_mm256_packs_epi32(v[0], v[1]), _mm256_packs_epi32(v[2], w[2]));
    __m256i y = _mm256_packus_epi16(_mm256_packs_epi32(w[0], w[1]), _mm256_setzero_si256());
    if (clampMax) {
        x = _mm256_min_epu8(x, mx);
        y = _mm256_min_epu8(y, mx);
    }
    gv = _mm256_shuffle_epi8(x, _mm256_broadcastsi128_si256(m.v));
    gw = _mm256_or_si256(_mm256_shuffle_epi8(y, _mm256_broadcastsi128_si256(m.w01)),
                         _mm256_shuffle_epi8(x, _mm256_broadcastsi128_si256(m.w2)));
}

// Sixteen pixels from three loads into four groups of four (byte shifts) and back into three stores, whole
// vectors only, so that no store covers part of a later load; returns the first pixel left.
LVX_SSE41 int packsRowSse(const Matrix& M, const PairCoeffs& P, std::uint8_t* row, int x, int width) {
    const bool clampTop = M.top < 255, clampMax = M.maxval < 255;
    const __m128i top = _mm_set1_epi16(static_cast<short>(M.top));
    const __m128i mx = _mm_set1_epi8(static_cast<char>(M.maxval));
    const PackMasks m = packMasks();
    for (; x + 16 <= width; x += 16) {
        auto* p = reinterpret_cast<__m128i*>(row + x * 3);
        const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1), c = _mm_loadu_si128(p + 2);
        __m128i s[4][3], g[4];
        pairSums(a, P, top, clampTop, s[0]);
        pairSums(_mm_alignr_epi8(b, a, 12), P, top, clampTop, s[1]);
        pairSums(_mm_alignr_epi8(c, b, 8), P, top, clampTop, s[2]);
        pairSums(_mm_srli_si128(c, 4), P, top, clampTop, s[3]);
        packPixels(s[0], s[1], mx, clampMax, m, g[0], g[1]);
        packPixels(s[2], s[3], mx, clampMax, m, g[2], g[3]);
        _mm_storeu_si128(p, _mm_or_si128(g[0], _mm_slli_si128(g[1], 12)));
        _mm_storeu_si128(p + 1, _mm_or_si128(_mm_srli_si128(g[1], 4), _mm_slli_si128(g[2], 8)));
        _mm_storeu_si128(p + 2, _mm_or_si128(_mm_srli_si128(g[2], 8), _mm_slli_si128(g[3], 4)));
    }
    return x;
}

// Thirty-two pixels from three 96 bytes: four vectors of eight, four a lane, spread by dword permutes from
// overlapping loads, and the results gathered back into three whole vectors by dword permutes and blends.
LVX_AVX2 int packsRowAvx2(const Matrix& M, const PairCoeffs& P, std::uint8_t* row, int x, int width) {
    const bool clampTop = M.top < 255, clampMax = M.maxval < 255;
    const __m256i top = _mm256_set1_epi16(static_cast<short>(M.top));
    const __m256i mx = _mm256_set1_epi8(static_cast<char>(M.maxval));
    const PackMasks m = packMasks();
    const __m256i spread = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
    const __m256i spreadLast = _mm256_setr_epi32(2, 3, 4, 5, 5, 6, 7, 7);
    const __m256i g0a = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 0, 0),
                  g1a = _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 0, 1);
    const __m256i g1b = _mm256_setr_epi32(2, 4, 5, 6, 0, 0, 0, 0),
                  g2b = _mm256_setr_epi32(0, 0, 0, 0, 0, 1, 2, 4);
    const __m256i g2c = _mm256_setr_epi32(5, 6, 0, 0, 0, 0, 0, 0),
                  g3c = _mm256_setr_epi32(0, 0, 0, 1, 2, 4, 5, 6);
    for (; x + 32 <= width; x += 32) {
        std::uint8_t* p = row + x * 3;
        const __m256i in[4] = {
            _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), spread),
            _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 24)), spread),
            _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 48)), spread),
            _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64)),
                                        spreadLast)};
        __m256i s[4][3], g[4];
        for (int k = 0; k < 4; ++k)
            pairSums(in[k], P, top, clampTop, s[k]);
        packPixels(s[0], s[1], mx, clampMax, m, g[0], g[1]);
        packPixels(s[2], s[3], mx, clampMax, m, g[2], g[3]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                            _mm256_blend_epi32(_mm256_permutevar8x32_epi32(g[0], g0a),
                                               _mm256_permutevar8x32_epi32(g[1], g1a), 0xC0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32),
                            _mm256_blend_epi32(_mm256_permutevar8x32_epi32(g[1], g1b),
                                               _mm256_permutevar8x32_epi32(g[2], g2b), 0xF0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 64),
                            _mm256_blend_epi32(_mm256_permutevar8x32_epi32(g[2], g2c),
                                               _mm256_permutevar8x32_epi32(g[3], g3c), 0xFC));
    }
    return x;
}

// The tone LUT on the colour samples of a row just written.
template <int Spp> inline void toneRow(std::uint8_t* row, int width, const std::uint8_t* tone) {
    if (!tone) return;
    if constexpr (Spp == 3) {
        LutRun(row, static_cast<std::size_t>(width) * 3, tone);
        return;
    }
    for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c)
            row[x * Spp + c] = tone[row[x * Spp + c]];
}

// Four pixels per 128-bit lane (3-sample lanes start 12 bytes apart; the last four bytes of each go back as
// they were loaded), then the tone LUT over the row.
template <int Spp>
LVX_SSE41 int pairsSse(const Matrix& M, const PairCoeffs& P, bool clampTop, std::uint8_t* row, int x, int n) {
    for (; x * Spp + 16 <= n; x += 4) {
        std::uint8_t* p = row + x * Spp;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), pairsPixels<Spp>(a, M, P, clampTop));
    }
    return x;
}

template <int Spp>
LVX_SSE41 void rowsPairsSse(const Matrix& M, const std::uint8_t* tone, int width, int rows,
                            std::uint8_t* band) {
    const PairCoeffs P = pairCoeffs(M);
    const std::size_t stride = RowStrideOf<std::uint8_t>(width, Spp);
    for (int y = 0; y < rows; ++y) {
        std::uint8_t* row = band + stride * static_cast<std::size_t>(y);
        int x = 0;
        if constexpr (Spp == 3) x = packsRowSse(M, P, row, x, width);
        for (x = pairsSse<Spp>(M, P, M.top < 255, row, x, width * Spp); x < width; ++x)
            pixelPlain<std::uint8_t>(row + x * Spp, M, nullptr);
        toneRow<Spp>(row, width, tone);
    }
}

template <int Spp>
LVX_AVX2 void rowsPairsAvx2(const Matrix& M, const std::uint8_t* tone, int width, int rows,
                            std::uint8_t* band) {
    const PairCoeffs P = pairCoeffs(M);
    const bool clampTop = M.top < 255;
    const std::size_t stride = RowStrideOf<std::uint8_t>(width, Spp);
    const int n = width * Spp;
    for (int y = 0; y < rows; ++y) {
        std::uint8_t* row = band + stride * static_cast<std::size_t>(y);
        int x = 0;
        if constexpr (Spp == 4) {
            for (; x + 8 <= width; x += 8) {
                auto* p = reinterpret_cast<__m256i*>(row + x * 4);
                _mm256_storeu_si256(p, pairsPixels8<4>(_mm256_loadu_si256(p), M, P, clampTop));
            }
        } else {
            x = packsRowSse(M, P, row, packsRowAvx2(M, P, row, x, width), width);
        }
        for (x = pairsSse<Spp>(M, P, clampTop, row, x, n); x < width; ++x)
            pixelPlain<std::uint8_t>(row + x * Spp, M, nullptr);
        toneRow<Spp>(row, width, tone);
    }
}

// Sixteen pixels a vector, four per 128-bit lane as in the 256-bit body; the multiply-add of the blue sample
// is added to the red and green pair's (no VNNI, which some processors with the 512-bit level lack).
#include "kernels/simd/avx512_region_begin.h"

template <int Spp>
inline __m512i pairsPixels16(__m512i a, const Matrix& M, const PairCoeffs& P, bool clampTop) {
    const __m512i m01 = _mm512_broadcast_i32x4(pairMask01<Spp>());
    const __m512i m2 = _mm512_broadcast_i32x4(pairMask2<Spp>());
    __m512i rg = _mm512_shuffle_epi8(a, m01), b = _mm512_shuffle_epi8(a, m2);
    if (clampTop) {
        const __m512i top = _mm512_set1_epi16(static_cast<short>(M.top));
        rg = _mm512_min_epu16(rg, top);
        b = _mm512_min_epu16(b, top);
    }
    const __m512i zero = _mm512_setzero_si512(), mx = _mm512_set1_epi32(M.maxval);
    __m512i o[3];
    for (int k = 0; k < 3; ++k) {
        const __m512i acc = _mm512_add_epi32(_mm512_madd_epi16(rg, _mm512_set1_epi32(P.c01[k])),
                                             _mm512_madd_epi16(b, _mm512_set1_epi32(P.c2[k])));
        o[k] = _mm512_min_epi32(_mm512_max_epi32(_mm512_srai_epi32(acc, 14), zero), mx);
    }
    const __m512i y =
        _mm512_or_si512(_mm512_or_si512(o[0], _mm512_slli_epi32(o[1], 8)), _mm512_slli_epi32(o[2], 16));
    return _mm512_shuffle_epi8(y, _mm512_broadcast_i32x4(packMask<Spp>()));
}

template <int Spp>
void rowsPairsAvx512(const Matrix& M, const std::uint8_t* tone, int width, int rows, std::uint8_t* band) {
    const PairCoeffs P = pairCoeffs(M);
    const bool clampTop = M.top < 255;
    const std::size_t stride = RowStrideOf<std::uint8_t>(width, Spp);
    const int n = width * Spp;
    const __m512i fourth = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
    // Three-sample rows, 64 pixels from three whole vectors: four vectors of four pixels a lane are spread
    // from them (two source vectors each) and the results gathered back into three, stored whole, so no
    // store covers part of a later load.
    const __m512i spread0 = _mm512_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11, 12);
    const __m512i spread1 = _mm512_setr_epi32(12, 13, 14, 15, 15, 16, 17, 18, 18, 19, 20, 21, 21, 22, 23, 24);
    const __m512i spread2 = _mm512_setr_epi32(8, 9, 10, 11, 11, 12, 13, 14, 14, 15, 16, 17, 17, 18, 19, 20);
    const __m512i spread3 = _mm512_setr_epi32(4, 5, 6, 7, 7, 8, 9, 10, 10, 11, 12, 13, 13, 14, 15, 15);
    const __m512i gather0 = _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20);
    const __m512i gather1 = _mm512_setr_epi32(5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25);
    const __m512i gather2 = _mm512_setr_epi32(10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25, 26, 28, 29, 30);
    for (int y = 0; y < rows; ++y) {
        std::uint8_t* row = band + stride * static_cast<std::size_t>(y);
        int x = 0;
        if constexpr (Spp == 4) {
            for (; x + 16 <= width; x += 16) {
                std::uint8_t* p = row + x * 4;
                const __m512i a = _mm512_loadu_si512(p);
                _mm512_storeu_si512(
                    p, _mm512_or_si512(pairsPixels16<4>(a, M, P, clampTop), _mm512_and_si512(a, fourth)));
            }
        } else {
            for (; x + 64 <= width; x += 64) {
                std::uint8_t* p = row + x * 3;
                const __m512i in[3] = {_mm512_loadu_si512(p), _mm512_loadu_si512(p + 64),
                                       _mm512_loadu_si512(p + 128)};
                const __m512i r0 =
                    pairsPixels16<3>(_mm512_permutex2var_epi32(in[0], spread0, in[1]), M, P, clampTop);
                const __m512i r1 =
                    pairsPixels16<3>(_mm512_permutex2var_epi32(in[0], spread1, in[1]), M, P, clampTop);
                const __m512i r2 =
                    pairsPixels16<3>(_mm512_permutex2var_epi32(in[1], spread2, in[2]), M, P, clampTop);
                const __m512i r3 =
                    pairsPixels16<3>(_mm512_permutex2var_epi32(in[2], spread3, in[2]), M, P, clampTop);
                _mm512_storeu_si512(p + 0, _mm512_permutex2var_epi32(r0, gather0, r1));
                _mm512_storeu_si512(p + 64, _mm512_permutex2var_epi32(r1, gather1, r2));
                _mm512_storeu_si512(p + 128, _mm512_permutex2var_epi32(r2, gather2, r3));
            }
        }
        for (x = pairsSse<Spp>(M, P, clampTop, row, x, n); x < width; ++x)
            pixelPlain<std::uint8_t>(row + x * Spp, M, nullptr);
        toneRow<Spp>(row, width, tone);
    }
}
#include "kernels/simd/avx512_region_end.h"

template <class S, int Spp> void runSpp(const S* tone, const Matrix& M, int width, int rows, S* band) {
    MatrixD D{};
    for (int o = 0; o < 3; ++o)
        for (int i = 0; i < 3; ++i)
            D.m[o][i] = M.m[o][i];
    D.maxval = M.maxval;
    const bool fits = fitsInt32(M);
    if constexpr (sizeof(S) == 1) {
        if (fitsPairs(M)) {
            if (UseAvx512())
                rowsPairsAvx512<Spp>(M, tone, width, rows, band);
            else if (UseAvx2())
                rowsPairsAvx2<Spp>(M, tone, width, rows, band);
            else
                rowsPairsSse<Spp>(M, tone, width, rows, band);
            return;
        }
    }
    if (UseAvx2()) {
        if (fits)
            rowsAvx2<true, S, Spp>(tone, M, D, width, rows, band);
        else
            rowsAvx2<false, S, Spp>(tone, M, D, width, rows, band);
    } else if (fits) {
        rowsSse41<true, S, Spp>(tone, M, D, width, rows, band);
    } else {
        rowsSse41<false, S, Spp>(tone, M, D, width, rows, band);
    }
}

template <class S>
bool run(const S* tone, const PLColorTables& t, int width, int rows, S* band, std::uint32_t maxval, int spp,
         bool bgr) {
    if (!t.linear || !(UseSse41() && UseSsse3()) || (spp != 3 && spp != 4)) return false;
    if (!band || width <= 0 || rows <= 0) return true;
    const Matrix M = memoryOrder(t, maxval, bgr);
    if (spp == 3)
        runSpp<S, 3>(tone, M, width, rows, band);
    else
        runSpp<S, 4>(tone, M, width, rows, band);
    return true;
}

} // namespace

bool ColorMatrixVector(const std::uint8_t* tone, const PLColorTables& t, int width, int rows,
                       std::uint8_t* band, std::uint32_t maxval, int spp, bool bgr) {
    return run(tone, t, width, rows, band, maxval, spp, bgr);
}
bool ColorMatrixVector(const std::uint16_t* tone, const PLColorTables& t, int width, int rows,
                       std::uint16_t* band, std::uint32_t maxval, int spp, bool bgr) {
    return run(tone, t, width, rows, band, maxval, spp, bgr);
}
