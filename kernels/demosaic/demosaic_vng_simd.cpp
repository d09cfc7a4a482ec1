// 256-bit body of the VNG interior, bit-identical to VngRowScalar: 16 pixels of 8-bit samples in 16-bit lanes
// or 8 pixels of 16-bit samples in 32-bit lanes per step. Green and red/blue sites alternate within a row, so
// both site variants of the diagonal gradients and estimates are formed and blended by column parity.
#include "core/runtime/cpu_features.h"
#include "core/runtime/log.h"
#include "kernels/demosaic/demosaic_simd_store.h"
#include "kernels/demosaic/demosaic_vng_rows.h"

#include <algorithm>
#include <immintrin.h>

// Everything below is 256-bit code; the dispatcher that picks it lives in demosaic_vng.cpp.
#include "kernels/simd/avx2_region_begin.h"

namespace lvx::demosaic {
namespace {

using namespace simd;

struct Lanes16 {
    using T = std::uint8_t;
    static constexpr int kPixels = 16;
    LVX_AVX2 static __m256i Load(const T* p) {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    LVX_AVX2 static __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
    LVX_AVX2 static __m256i Sub(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
    LVX_AVX2 static __m256i Abs(__m256i a) { return _mm256_abs_epi16(a); }
    LVX_AVX2 static __m256i Shr1(__m256i a) { return _mm256_srai_epi16(a, 1); }
    LVX_AVX2 static __m256i Shr2(__m256i a) { return _mm256_srai_epi16(a, 2); }
    LVX_AVX2 static __m256i Min(__m256i a, __m256i b) { return _mm256_min_epi16(a, b); }
    LVX_AVX2 static __m256i Max(__m256i a, __m256i b) { return _mm256_max_epi16(a, b); }
    LVX_AVX2 static __m256i Gt(__m256i a, __m256i b) { return _mm256_cmpgt_epi16(a, b); }
    LVX_AVX2 static __m256i Set(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
    LVX_AVX2 static __m256i EvenLanes() { return _mm256_set1_epi32(0x0000FFFF); }
    // x / n truncated toward zero for |x| <= 2040 and n 1..8: (2|x| * ceil(32768 / n)) >> 16, exact in range.
    LVX_AVX2 static __m256i Div(__m256i x, __m256i n) {
        const __m256i table = _mm256_setr_epi16(-32768, 16384, 10923, 8192, 6554, 5462, 4682, 4096, -32768,
                                                16384, 10923, 8192, 6554, 5462, 4682, 4096);
        const __m256i idx =
            _mm256_add_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(n, Set(1)), Set(0x202)), Set(0x100));
        const __m256i m = _mm256_shuffle_epi8(table, idx);
        const __m256i q = _mm256_mulhi_epu16(_mm256_slli_epi16(_mm256_abs_epi16(x), 1), m);
        return _mm256_sign_epi16(q, x);
    }
    using Lane = std::int16_t;
    // 32 samples from p: the even ones to even[0..15], the odd ones to odd[0..15].
    LVX_AVX2 static void SplitStore(const T* p, Lane* even, Lane* odd) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(even), _mm256_and_si256(v, _mm256_set1_epi16(0x00FF)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(odd), _mm256_srli_epi16(v, 8));
    }
    LVX_AVX2 static __m256i LoadLanes(const Lane* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    // Even and odd results back in column order, as two vectors of 16 pixels (in the low lanes' 16 values).
    LVX_AVX2 static void Merge(__m256i even, __m256i odd, __m256i& first, __m256i& second) {
        const __m256i lo = _mm256_unpacklo_epi16(even, odd); // pixels 0-7 | 16-23
        const __m256i hi = _mm256_unpackhi_epi16(even, odd); // pixels 8-15 | 24-31
        first = _mm256_permute2x128_si256(lo, hi, 0x20);
        second = _mm256_permute2x128_si256(lo, hi, 0x31);
    }
    LVX_AVX2 static void Store(T* dst, int spp, __m256i p0, __m256i p1, __m256i p2) {
        auto narrow = [](__m256i v) {
            return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08));
        };
        Store8(dst, spp, narrow(p0), narrow(p1), narrow(p2));
    }
};

struct Lanes32 {
    using T = std::uint16_t;
    static constexpr int kPixels = 8;
    LVX_AVX2 static __m256i Load(const T* p) {
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    LVX_AVX2 static __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
    LVX_AVX2 static __m256i Sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
    LVX_AVX2 static __m256i Abs(__m256i a) { return _mm256_abs_epi32(a); }
    LVX_AVX2 static __m256i Shr1(__m256i a) { return _mm256_srai_epi32(a, 1); }
    LVX_AVX2 static __m256i Shr2(__m256i a) { return _mm256_srai_epi32(a, 2); }
    LVX_AVX2 static __m256i Min(__m256i a, __m256i b) { return _mm256_min_epi32(a, b); }
    LVX_AVX2 static __m256i Max(__m256i a, __m256i b) { return _mm256_max_epi32(a, b); }
    LVX_AVX2 static __m256i Gt(__m256i a, __m256i b) { return _mm256_cmpgt_epi32(a, b); }
    LVX_AVX2 static __m256i Set(int v) { return _mm256_set1_epi32(v); }
    LVX_AVX2 static __m256i EvenLanes() { return _mm256_set1_epi64x(0x00000000FFFFFFFFLL); }
    // |x| < 2^20: the correctly rounded single-precision quotient never crosses an integer, so truncating it
    // is the exact truncated quotient.
    LVX_AVX2 static __m256i Div(__m256i x, __m256i n) {
        return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(x), _mm256_cvtepi32_ps(n)));
    }
    using Lane = std::int32_t;
    // 16 samples from p: the even ones to even[0..7], the odd ones to odd[0..7].
    LVX_AVX2 static void SplitStore(const T* p, Lane* even, Lane* odd) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(even), _mm256_and_si256(v, _mm256_set1_epi32(0xFFFF)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(odd), _mm256_srli_epi32(v, 16));
    }
    LVX_AVX2 static __m256i LoadLanes(const Lane* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    LVX_AVX2 static void Merge(__m256i even, __m256i odd, __m256i& first, __m256i& second) {
        const __m256i lo = _mm256_unpacklo_epi32(even, odd); // pixels 0-3 | 8-11
        const __m256i hi = _mm256_unpackhi_epi32(even, odd); // pixels 4-7 | 12-15
        first = _mm256_permute2x128_si256(lo, hi, 0x20);
        second = _mm256_permute2x128_si256(lo, hi, 0x31);
    }
    LVX_AVX2 static void Store(T* dst, int spp, __m256i p0, __m256i p1, __m256i p2) {
        auto narrow = [](__m256i v) {
            return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), 0x08));
        };
        Store16(dst, spp, narrow(p0), narrow(p1), narrow(p2));
    }
};

// Sites of the pixels in a vector: all red/blue, all green, or mixed by the green-lane mask.
constexpr int kSiteRedBlue = 0;
constexpr int kSiteGreen = 1;
constexpr int kSiteMixed = 2;

struct Planes {
    __m256i a, g, b; // the row's non-green colour, green, the other colour
};

// One vector of pixels from its 5 x 5 neighbourhood a[row][column].
template <class L, int Site>
__attribute__((always_inline)) inline Planes VngCompute(const __m256i (&a)[5][5], __m256i green, int maxval) {
    const __m256i P = a[2][2];
    auto d = [](__m256i x, __m256i y) { return L::Abs(L::Sub(x, y)); };
    auto h = [](__m256i x, __m256i y) { return L::Shr1(L::Abs(L::Sub(x, y))); };
    auto add = [](auto... v) {
        __m256i r = _mm256_setzero_si256();
        ((r = L::Add(r, v)), ...);
        return r;
    };
    auto blend = [&](__m256i rb, __m256i g) {
        if constexpr (Site == kSiteRedBlue)
            return rb;
        else if constexpr (Site == kSiteGreen)
            return g;
        else
            return _mm256_blendv_epi8(rb, g, green);
    };
    const __m256i v2 = add(d(a[1][2], a[3][2]), h(a[1][1], a[3][1]), h(a[1][3], a[3][3]));
    const __m256i h2 = add(d(a[2][3], a[2][1]), h(a[1][3], a[1][1]), h(a[3][3], a[3][1]));
    const __m256i dNE = d(a[0][4], P), dSE = d(a[4][4], P), dNW = d(a[0][0], P), dSW = d(a[4][0], P);
    const __m256i d13 = d(a[1][3], a[3][1]), d11 = d(a[3][3], a[1][1]);
    const __m256i x1 = add(d13, h(a[1][2], a[2][1]), h(a[2][3], a[3][2]));
    const __m256i x2 = add(d11, h(a[2][3], a[1][2]), h(a[3][2], a[2][1]));
    __m256i g[8];
    g[0] = add(v2, d(a[0][2], P), h(a[0][1], a[2][1]), h(a[0][3], a[2][3]));
    g[1] = add(h2, d(a[2][4], P), h(a[1][4], a[1][2]), h(a[3][4], a[3][2]));
    g[2] = add(h2, d(a[2][0], P), h(a[1][0], a[1][2]), h(a[3][0], a[3][2]));
    g[3] = add(v2, d(a[4][2], P), h(a[4][1], a[2][1]), h(a[4][3], a[2][3]));
    g[4] = blend(add(x1, dNE, h(a[0][3], a[1][2]), h(a[1][4], a[2][3])),
                 add(dNE, d(a[1][4], a[3][2]), d(a[0][3], a[2][1]), d13));
    g[5] = blend(add(x2, dSE, h(a[3][4], a[2][3]), h(a[4][3], a[3][2])),
                 add(dSE, d(a[3][4], a[1][2]), d(a[4][3], a[2][1]), d11));
    g[6] = blend(add(x2, dNW, h(a[1][0], a[2][1]), h(a[0][1], a[1][2])),
                 add(dNW, d(a[1][0], a[3][2]), d(a[0][1], a[2][3]), d11));
    g[7] = blend(add(x1, dSW, h(a[4][1], a[3][2]), h(a[3][0], a[2][1])),
                 add(dSW, d(a[3][0], a[1][2]), d(a[4][1], a[2][3]), d13));
    __m256i mn = g[0], mx = g[0];
    for (int i = 1; i < 8; ++i)
        mn = L::Min(mn, g[i]), mx = L::Max(mx, g[i]);
    const __m256i thr = L::Add(mn, L::Shr1(mx));
    auto avg2 = [](__m256i x, __m256i y) { return L::Shr1(L::Add(x, y)); };
    auto avg4 = [](__m256i x, __m256i y, __m256i z, __m256i w) {
        return L::Shr2(L::Add(L::Add(x, y), L::Add(z, w)));
    };
    // Each direction's three estimates are added as soon as they are formed (fewer values live at once).
    __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, n = L::Set(8);
    auto take = [&](int i, __m256i e0, __m256i e1, __m256i e2) {
        const __m256i out = L::Gt(g[i], thr); // all ones where the direction is left out
        s0 = L::Add(s0, _mm256_andnot_si256(out, e0));
        s1 = L::Add(s1, _mm256_andnot_si256(out, e1));
        s2 = L::Add(s2, _mm256_andnot_si256(out, e2));
        n = L::Add(n, out);
    };
    take(0, avg2(P, a[0][2]), blend(a[1][2], avg4(a[2][1], a[2][3], a[0][1], a[0][3])),
         blend(avg2(a[1][1], a[1][3]), a[1][2]));
    take(1, avg2(P, a[2][4]), a[2][3],
         blend(avg2(a[1][3], a[3][3]), avg4(a[1][2], a[3][2], a[1][4], a[3][4])));
    take(2, avg2(P, a[2][0]), a[2][1],
         blend(avg2(a[1][1], a[3][1]), avg4(a[1][2], a[3][2], a[1][0], a[3][0])));
    take(3, avg2(P, a[4][2]), blend(a[3][2], avg4(a[2][1], a[2][3], a[4][1], a[4][3])),
         blend(avg2(a[3][1], a[3][3]), a[3][2]));
    take(4, blend(avg2(P, a[0][4]), a[1][3]),
         blend(avg4(a[0][3], a[1][4], a[1][2], a[2][3]), avg2(a[0][3], a[2][3])),
         blend(a[1][3], avg2(a[1][2], a[1][4])));
    take(5, blend(avg2(P, a[4][4]), a[3][3]),
         blend(avg4(a[4][3], a[3][4], a[3][2], a[2][3]), avg2(a[2][3], a[4][3])),
         blend(a[3][3], avg2(a[3][2], a[3][4])));
    take(6, blend(avg2(P, a[0][0]), a[1][1]),
         blend(avg4(a[0][1], a[1][0], a[1][2], a[2][1]), avg2(a[0][1], a[2][1])),
         blend(a[1][1], avg2(a[1][0], a[1][2])));
    take(7, blend(avg2(P, a[4][0]), a[3][1]),
         blend(avg4(a[4][1], a[3][0], a[3][2], a[2][1]), avg2(a[2][1], a[4][1])),
         blend(a[3][1], avg2(a[3][0], a[3][2])));
    const __m256i zero = _mm256_setzero_si256(), top = L::Set(maxval);
    const __m256i v1 = L::Min(L::Max(L::Add(P, L::Div(L::Sub(s1, s0), n)), zero), top);
    const __m256i v2s = L::Min(L::Max(L::Add(P, L::Div(L::Sub(s2, s0), n)), zero), top);
    Planes o;
    if constexpr (Site == kSiteRedBlue) {
        o.g = v1, o.a = P;
    } else if constexpr (Site == kSiteGreen) {
        o.g = P, o.a = v1;
    } else {
        o.g = _mm256_blendv_epi8(v1, P, green);
        o.a = _mm256_blendv_epi8(P, v1, green);
    }
    o.b = v2s;
    return o;
}

template <class L>
__attribute__((always_inline)) inline void StorePlanes(typename L::T* dst, int spp, int chA,
                                                       const Planes& o) {
    if (chA == 0)
        L::Store(dst, spp, o.a, o.g, o.b);
    else
        L::Store(dst, spp, o.b, o.g, o.a);
}

template <class L>
int VngRowAvx2(const typename L::T* const rows[5], typename L::T* out, int spp, int c0, int c1,
               const VngRowSites& s, int maxval) {
    const __m256i green =
        s.greenEven ? L::EvenLanes() : _mm256_xor_si256(L::EvenLanes(), _mm256_set1_epi32(-1));
    int c = c0;
    for (; c + L::kPixels <= c1; c += L::kPixels) {
        __m256i a[5][5];
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j)
                a[i][j] = L::Load(rows[i] + c + j - 2);
        StorePlanes<L>(out + static_cast<std::ptrdiff_t>(c) * spp, spp, s.chA,
                       VngCompute<L, kSiteMixed>(a, green, maxval));
    }
    return c;
}

// Even and odd columns apart: each half of a row has one kind of site, so only its own variant is computed.
// The five raw rows of a run of columns are split once into even and odd planes of lane-wide samples in a
// small buffer, from which every 5 x 5 neighbourhood is read with plain loads; the halves are interleaved
// again for the store.
template <class L>
int VngRowSplitAvx2(const typename L::T* const rows[5], typename L::T* out, int spp, int c0, int c1,
                    const VngRowSites& s, int maxval) {
    using Lane = typename L::Lane;
    constexpr int K = L::kPixels; // pixels of one half
    constexpr int kRun = 16 * K;  // columns per run
    constexpr int kPlane = kRun / 2 + 2 + K;
    alignas(32) Lane ev[5][kPlane];
    alignas(32) Lane od[5][kPlane];
    const __m256i none = _mm256_setzero_si256();
    int c = c0;
    if (c & 1) return c;
    while (c + 2 * K <= c1) {
        const int cs = c;
        const int ce = cs + std::min(kRun, ((c1 - cs) / (2 * K)) * 2 * K);
        // Columns cs - 2 .. ce + 1: even plane entry k is column cs - 2 + 2k, odd plane entry k column cs - 1
        // + 2k.
        for (int i = 0; i < 5; ++i) {
            const typename L::T* src = rows[i];
            int col = cs - 2, k = 0;
            for (; col + 2 * K - 1 <= ce + 1; col += 2 * K, k += K)
                L::SplitStore(src + col, ev[i] + k, od[i] + k);
            for (; col <= ce + 1; col += 2, ++k) {
                ev[i][k] = static_cast<Lane>(src[col]);
                if (col + 1 <= ce + 1) od[i][k] = static_cast<Lane>(src[col + 1]);
            }
        }
        for (; c < ce; c += 2 * K) {
            const int b = (c - cs) / 2;
            __m256i ae[5][5], ao[5][5];
            for (int i = 0; i < 5; ++i) {
                const __m256i e0 = L::LoadLanes(ev[i] + b), e1 = L::LoadLanes(ev[i] + b + 1),
                              e2 = L::LoadLanes(ev[i] + b + 2);
                const __m256i o0 = L::LoadLanes(od[i] + b), o1 = L::LoadLanes(od[i] + b + 1),
                              o2 = L::LoadLanes(od[i] + b + 2);
                ae[i][0] = e0, ae[i][1] = o0, ae[i][2] = e1, ae[i][3] = o1, ae[i][4] = e2;
                ao[i][0] = o0, ao[i][1] = e1, ao[i][2] = o1, ao[i][3] = e2, ao[i][4] = o2;
            }
            const Planes pe = s.greenEven ? VngCompute<L, kSiteGreen>(ae, none, maxval)
                                          : VngCompute<L, kSiteRedBlue>(ae, none, maxval);
            const Planes po = s.greenEven ? VngCompute<L, kSiteRedBlue>(ao, none, maxval)
                                          : VngCompute<L, kSiteGreen>(ao, none, maxval);
            Planes lo, hi;
            L::Merge(pe.a, po.a, lo.a, hi.a);
            L::Merge(pe.g, po.g, lo.g, hi.g);
            L::Merge(pe.b, po.b, lo.b, hi.b);
            typename L::T* dst = out + static_cast<std::ptrdiff_t>(c) * spp;
            StorePlanes<L>(dst, spp, s.chA, lo);
            StorePlanes<L>(dst + static_cast<std::ptrdiff_t>(K) * spp, spp, s.chA, hi);
        }
    }
    return c;
}

} // namespace

int VngRowAvx2_8(const std::uint8_t* const rows[5], std::uint8_t* out, int spp, int c0, int c1,
                 const VngRowSites& s, int maxval) {
    const int c = VngRowSplitAvx2<Lanes16>(rows, out, spp, c0, c1, s, maxval);
    return VngRowAvx2<Lanes16>(rows, out, spp, c, c1, s, maxval);
}
int VngRowAvx2_16(const std::uint16_t* const rows[5], std::uint16_t* out, int spp, int c0, int c1,
                  const VngRowSites& s, int maxval) {
    const int c = VngRowSplitAvx2<Lanes32>(rows, out, spp, c0, c1, s, maxval);
    return VngRowAvx2<Lanes32>(rows, out, spp, c, c1, s, maxval);
}

} // namespace lvx::demosaic

#include "kernels/simd/avx2_region_end.h"
