#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <vector>

#include "core/runtime/cpu_features.h"
#include "kernels/simd/pixel_kernels.h"
#include "kernels/simd/unsharp_rule.h"
#include "kernels/usm/gauss_blur.h"
#include "kernels/usm/gaussian_kernel.h"
#include "kernels/usm/separable_filter.h"
#include "kernels/usm/unsharp_mask.h"
#include "tests/kernels/kernel_test_util.h"

namespace {

TEST(GaussianKernel, FixedRowsAndTheGaussian) {
    double w[21];
    GaussianKernel(w, 3);
    EXPECT_EQ(w[0], 0.25);
    EXPECT_EQ(w[1], 0.5);
    EXPECT_EQ(w[2], 0.25);
    GaussianKernel(w, 7);
    const double row7[7] = {2, 7, 14, 18, 14, 7, 2};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(w[i], row7[i] / 64);
    GaussianKernel(w, 1);
    EXPECT_EQ(w[0], 1.0);
    GaussianKernel(w, 9); // sigma = (4 - 1) * 0.3 + 0.8 = 1.7
    double sum = 0, g[9], gs = 0;
    for (int i = 0; i < 9; ++i) {
        g[i] = std::exp(-(i - 4) * (i - 4) / (2 * 1.7 * 1.7));
        gs += g[i];
    }
    for (int i = 0; i < 9; ++i) {
        sum += w[i];
        EXPECT_NEAR(w[i], g[i] / gs, 1e-12);
        EXPECT_EQ(w[i], w[8 - i]);
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
    w[0] = 42;
    GaussianKernel(w, 0);
    EXPECT_EQ(w[0], 42);
}

TEST(UnsharpCombine, ExamplesOfTheRule) {
    DetectCpuFeatures();
    struct Case {
        int v, b, k, t, maxval, want;
    } cases[] = {
        {120, 100, 128, 0, 255, 140},     {100, 120, 128, 0, 255, 80},   // amount 100
        {50, 51, 1, 0, 255, 49},          {51, 50, 1, 0, 255, 51},       // (-1) >> 7 = -1, 1 >> 7 = 0
        {120, 100, 128, 20, 255, 120},    {121, 100, 128, 20, 255, 142}, // only |d| > t sharpens
        {250, 100, 640, 0, 255, 255},     {10, 200, 640, 0, 255, 0},     // clamps at 8 bits
        {4000, 3000, 640, 0, 4095, 4095}, {7, 7, 640, 0, 4095, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UnsharpSample<std::uint16_t>(c.v, c.b, c.k, c.t, c.maxval), c.want) << c.v << " " << c.b;
        if (g_cpuSSE41 && c.maxval == 255) {
            std::uint8_t s[32], b[32], d[32] = {};
            std::fill(s, s + 32, static_cast<std::uint8_t>(c.v));
            std::fill(b, b + 32, static_cast<std::uint8_t>(c.b));
            ASSERT_TRUE(SimdUnsharpByte(s, b, d, 32, 1, 1, 1, c.k, c.t));
            EXPECT_EQ(d[0], c.want);
            EXPECT_EQ(d[31], c.want);
        }
    }
}

// Direct two-pass blur in double, taps outside the frame dropped and the weights renormalised.
template <class T>
std::vector<T> ReferenceBlur(const std::vector<T>& src, int w, int h, int spp, int nch, int n,
                             std::size_t stride, std::vector<T> dst) {
    std::vector<double> wt(n);
    GaussianKernel(wt.data(), n);
    const int r = (n - 1) / 2;
    std::vector<T> mid(src.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < nch; ++c) {
                double num = 0, den = 0;
                for (int i = 0; i < n; ++i) {
                    const int xx = x + i - r;
                    if (xx < 0 || xx >= w) continue;
                    num += wt[i] * src[y * stride + xx * spp + c];
                    den += wt[i];
                }
                mid[y * stride + x * spp + c] = static_cast<T>(std::floor(num / den + 0.5));
            }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < nch; ++c) {
                double num = 0, den = 0;
                for (int i = 0; i < n; ++i) {
                    const int yy = y + i - r;
                    if (yy < 0 || yy >= h) continue;
                    num += wt[i] * mid[yy * stride + x * spp + c];
                    den += wt[i];
                }
                dst[y * stride + x * spp + c] = static_cast<T>(std::floor(num / den + 0.5));
            }
    return dst;
}

template <class T> void OwnBlurAgainstReference() {
    std::mt19937 rng(51);
    const std::uint32_t maxv = sizeof(T) == 1 ? 255 : 65535;
    for (const auto& cfg : kt::CpuConfigs()) {
        kt::CpuScope scope(cfg);
        for (auto [w, h] : {std::pair{1, 1}, {2, 5}, {7, 3}, {19, 11}, {45, 9}, {120, 30}, {130, 73}})
            for (int spp : {1, 3, 4})
                for (int n : {1, 3, 5, 7, 9, 11, 13, 21, 33, 65}) {
                    SCOPED_TRACE(cfg.name + " " + std::to_string(w) + "x" + std::to_string(h) + " spp " +
                                 std::to_string(spp) + " n " + std::to_string(n));
                    const std::size_t stride = sizeof(T) == 1 ? kt::Stride8(std::size_t(w) * spp)
                                                              : kt::Stride16(std::size_t(w) * spp);
                    std::vector<T> src(stride * h), dst(stride * h), work(stride * h);
                    for (auto& v : src)
                        v = static_cast<T>(rng() % (maxv + 1));
                    for (auto& v : dst)
                        v = static_cast<T>(rng());
                    const int nch = spp == 1 ? 1 : 3;
                    const auto want = ReferenceBlur(src, w, h, spp, nch, n, stride, dst);
                    {
                        // Cut into bands of 1 to 4 rows, each with a ring of its own (band workers).
                        auto banded = dst;
                        for (int r0 = 0, rows = 1; r0 < h; r0 += rows, rows = rows % 4 + 1) {
                            std::vector<T> ring(stride * std::min(n, h), 0x5A);
                            const auto s = static_cast<std::uint8_t>(spp);
                            const auto c = static_cast<std::uint8_t>(nch);
                            const int r1 = std::min(h, r0 + rows);
                            if constexpr (sizeof(T) == 1)
                                GaussBlurRowsByte(src.data(), banded.data(), ring.data(), s, c, w, h, n, r0,
                                                  r1);
                            else
                                GaussBlurRowsUshort(src.data(), banded.data(), ring.data(), s, c, w, h, n, r0,
                                                    r1);
                        }
                        ASSERT_EQ(banded, want) << "bands";
                    }
                    const auto s = static_cast<std::uint8_t>(spp);
                    if constexpr (sizeof(T) == 1) {
                        (nch == 1 ? GaussBlurGrayByte : GaussBlurColorByte)(src.data(), dst.data(),
                                                                            work.data(), s, w, h, n);
                    } else {
                        (nch == 1 ? GaussBlurGrayUshort : GaussBlurColorUshort)(src.data(), dst.data(),
                                                                                work.data(), s, w, h, n);
                    }
                    ASSERT_EQ(dst, want);
                }
    }
}

TEST(OwnGaussBlur, MatchesTheDoubleFormulaExactly) {
    OwnBlurAgainstReference<std::uint8_t>();
    OwnBlurAgainstReference<std::uint16_t>();
}

// n samples (60 +- 60) whose weighted sum by GaussianKernel(n) lies within 1e-7 of k + 0.5, so that the blur
// of a window holding them sits on a rounding step: the fixed-point bodies cannot decide it and must redo it
// in double. Four central samples are moved from a random start; their moves are matched in two halves (meet
// in the middle over the fractional parts).
std::vector<int> HalfwayBlock(int n, std::mt19937& rng) {
    std::vector<double> w(n);
    GaussianKernel(w.data(), n);
    const int r = n / 2;
    std::vector<int> b(n);
    for (auto& v : b)
        v = 60 + static_cast<int>(rng() % 8);
    const auto frac = [](double x) { return x - std::floor(x); };
    double base = 0;
    for (int i = 0; i < n; ++i)
        base += w[i] * b[i];
    struct Move {
        double f;
        int d0, d1;
    };
    const auto moves = [&](int i0, int i1) {
        std::vector<Move> m;
        for (int d0 = -60; d0 <= 60; ++d0)
            for (int d1 = -60; d1 <= 60; ++d1)
                m.push_back({frac(d0 * w[i0] + d1 * w[i1]), d0, d1});
        std::sort(m.begin(), m.end(), [](const Move& x, const Move& y) { return x.f < y.f; });
        return m;
    };
    const auto lo = moves(r, r - 1), hi = moves(r - 2, r - 3);
    double best = 2;
    Move bl{}, bh{};
    for (const Move& a : lo) {
        const double want = frac(0.5 - base - a.f);
        auto it =
            std::lower_bound(hi.begin(), hi.end(), want, [](const Move& x, double v) { return x.f < v; });
        for (const Move* c :
             {it == hi.end() ? &hi.front() : &*it, it == hi.begin() ? &hi.back() : &*(it - 1)}) {
            const double off = std::fabs(frac(base + a.f + c->f) - 0.5);
            if (off < best) best = off, bl = a, bh = *c;
        }
    }
    b[r] += bl.d0, b[r - 1] += bl.d1, b[r - 2] += bh.d0, b[r - 3] += bh.d1;
    return b;
}

TEST(OwnGaussBlur, SumsOnARoundingStepMatchTheDoubleFormula) {
    // Rows p[x % n] + q[y % n]: the horizontal sum of every pixel x = r mod n and the vertical sum of every
    // row y = r mod n lie on a rounding step (the horizontal pass keeps q[y] exactly: it adds to a sum of
    // weights 1). The fourth sample is random and must stay as it was.
    std::mt19937 rng(67);
    const auto configs = kt::CpuConfigs();
    for (int n : {9, 11, 17, 33, 65}) {
        const auto p = HalfwayBlock(n, rng), q = HalfwayBlock(n, rng);
        std::vector<double> wt(n);
        GaussianKernel(wt.data(), n);
        for (const auto* b : {&p, &q}) {
            double num = 0, den = 0;
            for (int i = 0; i < n; ++i)
                num += wt[i] * (*b)[i], den += wt[i];
            ASSERT_LT(std::fabs(num / den - std::floor(num / den) - 0.5), 1e-7) << "n " << n;
        }
        for (int w : {1, 2, 9, 12, 31, 33, 64, 65, 97, 130})
            for (int spp : {1, 3, 4}) {
                if (n == 65 && w % 2 == 0)
                    continue; // the widest kernel on fewer widths, to keep the run short
                const int h = 3 * n;
                const std::size_t stride = kt::Stride8(std::size_t(w) * spp);
                std::vector<std::uint8_t> src(stride * h), init(stride * h);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        for (int c = 0; c < spp; ++c)
                            src[y * stride + x * spp + c] =
                                static_cast<std::uint8_t>(c < 3 ? p[x % n] + q[y % n] : rng());
                for (auto& v : init)
                    v = static_cast<std::uint8_t>(rng());
                const int nch = spp == 1 ? 1 : 3;
                const auto want = ReferenceBlur(src, w, h, spp, nch, n, stride, init);
                for (const auto& cfg : configs) {
                    kt::CpuScope scope(cfg);
                    SCOPED_TRACE(cfg.name + " " + std::to_string(w) + "x" + std::to_string(h) + " spp " +
                                 std::to_string(spp) + " n " + std::to_string(n));
                    auto dst = init;
                    std::vector<std::uint8_t> work(stride * h);
                    (nch == 1 ? GaussBlurGrayByte : GaussBlurColorByte)(
                        src.data(), dst.data(), work.data(), static_cast<std::uint8_t>(spp), w, h, n);
                    ASSERT_EQ(dst, want);
                }
            }
    }
}

TEST(OwnGaussBlur, RadiusOneAtTheRowStart) {
    // One row: first pixel = floor((2p + q) / 3 + 0.5) with weights 1/4, 1/2, 1/4 renormalised.
    std::uint8_t src[4] = {10, 21, 0, 0}, dst[4], work[4];
    GaussBlurGrayByte(src, dst, work, 1, 3, 1, 3);
    EXPECT_EQ(dst[0], 14); // (20 + 21) / 3 = 13.67
}

// One tap gives the frame back. Frames too large for the caches take another copy where vector code is
// allowed (the same at every level): rows whose ends and output addresses fall anywhere within a vector, at
// both depths; in place, the frame stays as it is.
TEST(OwnGaussBlur, OneTapGivesLargeFramesBack) {
    struct Case {
        std::size_t w, step, srcStride, dstStride, h, dstOffsetBytes;
        bool sixteen;
    };
    const Case cases[] = {
        {1001, 3, 3011, 3017, 2900, 5, false}, // 8.7 MB
        {2049, 1, 2053, 2049, 2100, 2, true},  // 8.6 MB of 16-bit samples
        {40, 3, 120, 123, 3, 7, false},        // a small frame
    };
    std::mt19937 rng(11);
    blur_detail::BlurSpec spec;
    ASSERT_TRUE(blur_detail::MakeOwnSpec(spec, 1));
    const blur_detail::RowSource mid{nullptr, 0, 0};
    kt::CpuScope scope(kt::CpuConfigs().front());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        const auto run = [&](auto zero) {
            using T = decltype(zero);
            kt::Buf<T> src(c.srcStride * c.h, 0, rng, c.sixteen ? 0xFFFF : 0xFF);
            kt::Buf<T> dst(c.dstStride * c.h, c.dstOffsetBytes, rng, 0);
            blur_detail::SeparableFilter<T>(src.data(), c.srcStride, dst.data(), c.dstStride, c.w, c.h,
                                            c.step, c.step, spec, mid);
            const std::size_t n = c.w * c.step;
            for (std::size_t y = 0; y < c.h; ++y) {
                const T* in = src.data() + y * c.srcStride;
                const T* out = dst.data() + y * c.dstStride;
                ASSERT_TRUE(std::equal(in, in + n, out)) << "row " << y;
                ASSERT_TRUE(std::all_of(out + n, out + c.dstStride, [](T v) { return v == 0; }))
                    << "past the end of row " << y;
            }
            const std::vector<T> frame = src.copy();
            blur_detail::SeparableFilter<T>(src.data(), c.srcStride, src.data(), c.srcStride, c.w, c.h,
                                            c.step, c.step, spec, mid);
            EXPECT_TRUE(src.copy() == frame);
        };
        if (c.sixteen)
            run(std::uint16_t{});
        else
            run(std::uint8_t{});
    }
}

// An even kernel size has no centre tap: the own blur refuses it (and sizes outside 1..65) and writes
// nothing, on the whole frame and on bands of rows.
TEST(OwnGaussBlur, EvenAndOutOfRangeSizesAreRefused) {
    blur_detail::BlurSpec spec;
    for (int n : {1, 3, 21, 65})
        EXPECT_TRUE(blur_detail::MakeOwnSpec(spec, n)) << n;
    std::mt19937 rng(57);
    for (int n : {0, 2, 4, 6, 20, 64, 66, 67}) {
        SCOPED_TRACE("n " + std::to_string(n));
        EXPECT_FALSE(blur_detail::MakeOwnSpec(spec, n));
        const int w = 9, h = 7;
        for (int spp : {1, 3, 4}) {
            const auto s = static_cast<std::uint8_t>(spp), c = static_cast<std::uint8_t>(spp == 1 ? 1 : 3);
            const std::size_t stride8 = kt::Stride8(std::size_t(w) * spp),
                              stride16 = kt::Stride16(std::size_t(w) * spp);
            std::vector<std::uint8_t> src(stride8 * h), work(stride8 * h), dst(stride8 * h);
            std::vector<std::uint16_t> src16(stride16 * h), work16(stride16 * h), dst16(stride16 * h);
            for (auto& v : src)
                v = static_cast<std::uint8_t>(rng());
            for (auto& v : src16)
                v = static_cast<std::uint16_t>(rng());
            std::fill(dst.begin(), dst.end(), std::uint8_t{0xA5});
            std::fill(dst16.begin(), dst16.end(), std::uint16_t{0xA5A5});
            const auto dstBefore = dst;
            const auto dst16Before = dst16;
            (c == 1 ? GaussBlurGrayByte : GaussBlurColorByte)(src.data(), dst.data(), work.data(), s, w, h,
                                                              n);
            (c == 1 ? GaussBlurGrayUshort : GaussBlurColorUshort)(src16.data(), dst16.data(), work16.data(),
                                                                  s, w, h, n);
            GaussBlurRowsByte(src.data(), dst.data(), work.data(), s, c, w, h, n, 0, h);
            GaussBlurRowsUshort(src16.data(), dst16.data(), work16.data(), s, c, w, h, n, 0, h);
            EXPECT_EQ(dst, dstBefore) << "spp " << spp;
            EXPECT_EQ(dst16, dst16Before) << "spp " << spp;
        }
    }
}

// Samples drawn from {0, 1, max - 1, max}: the sums reach both ends of the range with every parity, where the
// {1, 2, 1} kernel's averaging form and the integer estimates of the 16-bit samples (their top bit flipped)
// must neither overflow nor lose the rounding; every level, both depths.
template <class T> void SamplesAtTheEndsOfTheRange(int n) {
    std::mt19937 rng(71);
    const T top = static_cast<T>(sizeof(T) == 1 ? 255 : 65535);
    const T values[] = {0, 1, static_cast<T>(top - 1), top};
    for (int spp : {1, 3}) {
        const int w = 67, h = n + 5;
        const std::size_t stride =
            sizeof(T) == 1 ? kt::Stride8(std::size_t(w) * spp) : kt::Stride16(std::size_t(w) * spp);
        std::vector<T> src(stride * h), init(stride * h);
        for (auto& v : src)
            v = values[rng() % 4];
        const auto want = ReferenceBlur(src, w, h, spp, spp, n, stride, init);
        for (const auto& cfg : kt::CpuConfigs()) {
            kt::CpuScope scope(cfg);
            SCOPED_TRACE(cfg.name + " spp " + std::to_string(spp) + " n " + std::to_string(n));
            auto dst = init;
            std::vector<T> work(stride * h);
            const auto s = static_cast<std::uint8_t>(spp);
            if constexpr (sizeof(T) == 1)
                (spp == 1 ? GaussBlurGrayByte : GaussBlurColorByte)(src.data(), dst.data(), work.data(), s, w,
                                                                    h, n);
            else
                (spp == 1 ? GaussBlurGrayUshort : GaussBlurColorUshort)(src.data(), dst.data(), work.data(),
                                                                        s, w, h, n);
            ASSERT_EQ(dst, want);
        }
    }
}

TEST(OwnGaussBlur, SamplesAtTheEndsOfTheRange) {
    for (int n : {3, 5, 9, 11, 33, 65}) {
        SamplesAtTheEndsOfTheRange<std::uint8_t>(n);
        SamplesAtTheEndsOfTheRange<std::uint16_t>(n);
    }
}

// The vector bodies estimate each sum and work the lanes near a rounding step more closely (the 8-bit ones
// in 64-bit integers, then by the rule when still near one; the 16-bit ones by the rule). Random frames
// seldom have such lanes, so the band is widened here until about half the lanes of every step take that
// path, mixed with estimated ones: which lanes are redone and where they are written (the fourth sample
// kept), in both passes, at every level, on the whole frame and on bands of rows.
template <class T> void LanesNearAStepAgainstReference(std::initializer_list<int> sizes) {
    std::mt19937 rng(53);
    for (const auto& cfg : kt::CpuConfigs()) {
        kt::CpuScope scope(cfg);
        for (int spp : {1, 3, 4})
            for (int w = 1; w <= 130; ++w)
                for (int n : sizes) {
                    // Every width on one sample a pixel, fewer on the others and with the large kernels.
                    const int every = (spp == 1 ? 1 : 7) * (n > 21 ? 5 : 1);
                    if ((w - 1) % every != 0 && w != 130) continue;
                    const int h = 2 * (w % 5) + 1 + (n > 9 ? n - 1 : 0);
                    SCOPED_TRACE(cfg.name + " " + std::to_string(w) + "x" + std::to_string(h) + " spp " +
                                 std::to_string(spp) + " n " + std::to_string(n));
                    const std::size_t stride = sizeof(T) == 1 ? kt::Stride8(std::size_t(w) * spp)
                                                              : kt::Stride16(std::size_t(w) * spp);
                    std::vector<T> src(stride * h), dst(stride * h), work(stride * h);
                    for (auto& v : src)
                        v = static_cast<T>(rng());
                    for (auto& v : dst)
                        v = static_cast<T>(rng());
                    const int nch = spp == 1 ? 1 : 3;
                    const auto want = ReferenceBlur(src, w, h, spp, nch, n, stride, dst);
                    blur_detail::BlurSpec spec;
                    ASSERT_TRUE(blur_detail::MakeOwnSpec(spec, n));
                    spec.band = 0.25;
                    auto banded = dst;
                    blur_detail::SeparableFilter<T>(src.data(), stride, dst.data(), stride, std::size_t(w),
                                                    std::size_t(h), std::size_t(spp), std::size_t(nch), spec,
                                                    {reinterpret_cast<std::uint8_t*>(work.data()),
                                                     stride * sizeof(T), std::size_t(std::min(n, h))});
                    ASSERT_EQ(dst, want);
                    for (int r0 = 0, rows = 3; r0 < h; r0 += rows, rows = rows % 5 + 1)
                        blur_detail::SeparableFilterRows<T>(
                            src.data(), stride, banded.data(), stride, std::size_t(w), std::size_t(h),
                            std::size_t(spp), std::size_t(nch), spec,
                            {reinterpret_cast<std::uint8_t*>(work.data()), stride * sizeof(T),
                             std::size_t(std::min(n, h))},
                            std::size_t(r0), std::size_t(std::min(h, r0 + rows)));
                    ASSERT_EQ(banded, want) << "bands";
                }
    }
}

TEST(OwnGaussBlur, LanesNearARoundingStepWorkedByTheRule) {
    LanesNearAStepAgainstReference<std::uint16_t>({9, 21});
    LanesNearAStepAgainstReference<std::uint8_t>({5, 9, 11, 17, 33, 49, 65});
}

// Replicate-border Gaussian of sigma in double, for the IPP layer (which works in fixed point).
template <class T>
std::vector<double> ReplicateGauss(const std::vector<T>& src, int w, int h, int spp, std::size_t stride,
                                   int r) {
    const double sigma = 0.3 * (r - 1) + 0.8;
    std::vector<double> wt(2 * r + 1);
    double s = 0;
    for (int i = -r; i <= r; ++i)
        s += wt[i + r] = std::exp(-i * i / (2 * sigma * sigma));
    for (auto& v : wt)
        v /= s;
    std::vector<double> mid(src.size()), out(src.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < spp; ++c) {
                double a = 0;
                for (int i = -r; i <= r; ++i)
                    a += wt[i + r] * src[y * stride + std::clamp(x + i, 0, w - 1) * spp + c];
                mid[y * stride + x * spp + c] = a;
            }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < spp; ++c) {
                double a = 0;
                for (int i = -r; i <= r; ++i)
                    a += wt[i + r] * mid[std::clamp(y + i, 0, h - 1) * stride + x * spp + c];
                out[y * stride + x * spp + c] = a;
            }
    return out;
}

template <class T> void IppBlurAgainstReplicateGaussian() {
    std::mt19937 rng(61);
    const bool bytes = sizeof(T) == 1;
    const auto blurIpp = [](const T* src, T* dst, UsmWorkspace& ws, int spp, int w, int h) {
        const auto s = static_cast<std::uint8_t>(spp);
        if constexpr (sizeof(T) == 1)
            return GaussBlurIppByte(src, dst, ws.ippWork.data(), ws.ippSpec.data(), ws.scratchA.data(),
                                    ws.scratchB.data(), s, w, h);
        else
            return GaussBlurIppUshort(src, dst, ws.ippWork.data(), ws.ippSpec.data(), ws.scratchA.as<T>(),
                                      ws.scratchB.as<T>(), s, w, h);
    };
    for (auto [w, h] : {std::pair{5, 4}, {40, 17}, {130, 9}})
        for (int spp : {1, 3, 4})
            for (int r : {1, 2, 5}) {
                SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " spp " + std::to_string(spp) +
                             " r " + std::to_string(r));
                UsmWorkspace ws;
                if constexpr (sizeof(T) == 1)
                    UsmInitGaussByte(ws, static_cast<std::uint8_t>(spp), r, w, h, w, h);
                else
                    UsmInitGaussUshort(ws, static_cast<std::uint8_t>(spp), r, w, h, w, h);
                ASSERT_TRUE(ws.ippSpec);
                const std::size_t stride =
                    bytes ? kt::Stride8(std::size_t(w) * spp) : kt::Stride16(std::size_t(w) * spp);
                const T kept = static_cast<T>(0xABAB);
                std::vector<T> src(stride * h), dst(stride * h, kept);
                for (auto& v : src)
                    v = static_cast<T>(rng());
                ASSERT_TRUE(blurIpp(src.data(), dst.data(), ws, spp, w, h));
                const auto want = ReplicateGauss(src, w, h, spp, stride, r);
                // Weights in units of 2^-8 (8-bit) or 2^-14 (16-bit) of the sum, each pass rounded.
                const double tolerance = bytes ? 1.5 : 1.5 + (2 * r + 1) * 65535.0 / 16384;
                const int nch = spp == 1 ? 1 : 3;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        for (int c = 0; c < spp; ++c) {
                            const std::size_t i = y * stride + x * spp + c;
                            if (c < nch)
                                ASSERT_NEAR(dst[i], want[i], tolerance) << x << "," << y << "," << c;
                            else
                                ASSERT_EQ(dst[i], kept);
                        }
                // The integer rule gives the same samples at every vector level.
                for (const auto& cfg : kt::CpuConfigs()) {
                    kt::CpuScope scope(cfg);
                    std::vector<T> again(stride * h, kept);
                    ASSERT_TRUE(blurIpp(src.data(), again.data(), ws, spp, w, h));
                    ASSERT_EQ(again, dst) << cfg.name;
                }
            }
}

TEST(IppGaussBlur, CloseToTheReplicateGaussianAndFourthSampleKept) {
    IppBlurAgainstReplicateGaussian<std::uint8_t>();
    IppBlurAgainstReplicateGaussian<std::uint16_t>();
}

TEST(IppGaussBlur, StateKeptForTheSameRadiusAndSizeAndDroppedOnFailure) {
    UsmWorkspace ws;
    UsmInitGaussUshort(ws, 3, 2, 64, 32, 128, 64);
    ASSERT_TRUE(ws.ippSpec);
    const auto* first = ws.ippSpec.data();
    UsmInitGaussUshort(ws, 3, 2, 64, 32, 128, 64);
    EXPECT_EQ(ws.ippSpec.data(), first);
    UsmInitGaussUshort(ws, 3, 3, 64, 32, 128, 64);
    EXPECT_EQ(ws.ippRadius, 3);
    UsmInitGaussUshort(ws, 3, 3, 60, 32, 128, 64);
    EXPECT_EQ(ws.ippWidth, 60);
    // A radius the filter cannot serve: no state left behind for another radius.
    UsmInitGaussUshort(ws, 3, 40, 60, 32, 128, 64);
    EXPECT_FALSE(ws.ippSpec);
    EXPECT_FALSE(ws.ippWork);
    // A state for another frame size is refused by the filter.
    UsmInitGaussByte(ws, 1, 2, 16, 16, 16, 16);
    std::vector<std::uint8_t> a(20 * 20), b(20 * 20);
    EXPECT_FALSE(GaussBlurIppByte(a.data(), b.data(), ws.ippWork.data(), ws.ippSpec.data(), nullptr, nullptr,
                                  1, 20, 20));
}

template <class T> void StageAgainstFormula(bool useIpp) {
    std::mt19937 rng(71);
    const int bits = sizeof(T) == 1 ? 8 : 12;
    const std::int32_t maxval = (1 << bits) - 1;
    for (const auto& cfg : kt::CpuConfigs()) {
        kt::CpuScope scope(cfg);
        for (bool simd : {false, true})
            for (int spp : {1, 3, 4})
                for (auto [amount, r, t] : {std::tuple{100u, 2, 0}, {250u, 1, 5}, {37u, 4, 0}}) {
                    SCOPED_TRACE(cfg.name + " simd " + std::to_string(simd) + " spp " + std::to_string(spp) +
                                 " amount " + std::to_string(amount));
                    const int w = 23, h = 9, fw = 30, fh = 12;
                    const std::size_t stride = sizeof(T) == 1 ? kt::Stride8(std::size_t(w) * spp)
                                                              : kt::Stride16(std::size_t(w) * spp);
                    std::vector<T> frame(stride * h);
                    for (auto& v : frame)
                        v = static_cast<T>(rng() % (maxval + 1));
                    const auto orig = frame;
                    const int nch = spp == 1 ? 1 : 3;
                    std::vector<T> blur(frame.size());
                    if (!useIpp) blur = ReferenceBlur(orig, w, h, spp, nch, 2 * r + 1, stride, blur);
                    UsmWorkspace ws;
                    bool ok;
                    if constexpr (sizeof(T) == 1)
                        ok = UsmStageByte(ws, frame.data(), w, h, fw, fh, static_cast<std::uint8_t>(spp),
                                          amount, r, t, useIpp, simd);
                    else
                        ok = UsmStageUshort(ws, frame.data(), w, h, fw, fh, static_cast<std::uint8_t>(spp),
                                            static_cast<std::uint8_t>(bits), amount, r, t, useIpp, simd);
                    ASSERT_TRUE(ok);
                    if (useIpp) {
                        ASSERT_TRUE(ws.ippSpec);
                        // The blur the stage used is left in the workspace.
                        std::copy(ws.blur.as<T>(), ws.blur.as<T>() + blur.size(), blur.begin());
                    }
                    const std::int32_t k = static_cast<std::int32_t>(amount * 128 / 100);
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                            for (int c = 0; c < spp; ++c) {
                                const std::size_t i = y * stride + x * spp + c;
                                if (c >= nch) {
                                    ASSERT_EQ(frame[i], orig[i]);
                                    continue;
                                }
                                const std::int64_t d = std::int64_t(orig[i]) - blur[i];
                                std::int64_t out = orig[i];
                                if (std::llabs(d) > t * (maxval / 255)) // t in 8-bit steps
                                    out += static_cast<std::int64_t>(std::floor(double(k * d) / 128.0));
                                out = std::clamp<std::int64_t>(out, 0, maxval);
                                ASSERT_EQ(frame[i], out) << x << "," << y << "," << c;
                            }
                }
    }
}

TEST(UnsharpMask, StageMatchesTheDirectFormula) {
    StageAgainstFormula<std::uint8_t>(false);
    StageAgainstFormula<std::uint16_t>(false);
    StageAgainstFormula<std::uint8_t>(true);
    StageAgainstFormula<std::uint16_t>(true);
}

// The threshold counts steps of an 8-bit sample at every depth: a step is maxval / 255 samples in integers.
// Against a blur set by hand, a difference of threshold x step leaves the sample and one more sharpens it,
// both ways, at every depth and level.
TEST(UnsharpMask, ThresholdCountsEightBitStepsAtEveryDepth) {
    struct Depth {
        int bits;
        std::int32_t step;
    } depths[] = {{8, 1}, {9, 2}, {10, 4}, {11, 8}, {12, 16}, {13, 32}, {14, 64}, {15, 128}, {16, 257}};
    const std::int32_t t = 100;
    const int w = 40; // 4 x 10 samples: every vector body and the plain tail
    for (const auto& cfg : kt::CpuConfigs()) {
        kt::CpuScope scope(cfg);
        for (bool simd : {false, true})
            for (const Depth& dp : depths) {
                SCOPED_TRACE(cfg.name + " simd " + std::to_string(simd) + " bits " + std::to_string(dp.bits));
                const std::int32_t v = ((1 << dp.bits) - 1) / 2, edge = t * dp.step;
                // d = v - b for four blurs in turn: +edge, +(edge + 1), -edge, -(edge + 1).
                const std::int32_t d[4] = {edge, edge + 1, -edge, -edge - 1};
                std::vector<std::int32_t> frame(w), blur(w), want(w);
                for (int x = 0; x < w; ++x) {
                    frame[x] = v;
                    blur[x] = v - d[x % 4];
                    want[x] = x % 2 ? v + d[x % 4] : v; // amount 100: out = v + d where it sharpens
                }
                UsmWorkspace ws;
                ASSERT_TRUE(ws.blur.allocate(w * sizeof(std::uint16_t)));
                if (dp.bits == 8) {
                    std::vector<std::uint8_t> f(frame.begin(), frame.end());
                    std::copy(blur.begin(), blur.end(), ws.blur.as<std::uint8_t>());
                    UsmCombineRowsByte(ws, f.data(), w, 1, 100, t, simd, 0, 1);
                    EXPECT_EQ(std::vector<std::int32_t>(f.begin(), f.end()), want);
                } else {
                    std::vector<std::uint16_t> f(frame.begin(), frame.end());
                    std::copy(blur.begin(), blur.end(), ws.blur.as<std::uint16_t>());
                    UsmCombineRowsUshort(ws, f.data(), w, 1, static_cast<std::uint8_t>(dp.bits), 100, t, simd,
                                         0, 1);
                    EXPECT_EQ(std::vector<std::int32_t>(f.begin(), f.end()), want);
                }
            }
    }
}

// A yellow|cyan bar edge (red and blue step by 189 8-bit levels, green flat) through the whole stage at 8
// bits and with the same picture in 12-bit samples: threshold 200 leaves the edge alone at both depths, and a
// threshold below its differences sharpens it at both, the 12-bit frame within two 8-bit levels of the
// 8-bit one.
TEST(UnsharpMask, OneThresholdTreatsAnEdgeAlikeAtEightAndTwelveBits) {
    const int w = 41, h = 4, spp = 3; // rows of 123 samples and one of padding
    const std::size_t stride8 = kt::Stride8(w * spp), stride16 = kt::Stride16(w * spp);
    std::vector<std::uint8_t> bars8(stride8 * h, 0x5A);
    std::vector<std::uint16_t> bars12(stride16 * h, 0x5A5A);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool yellow = x < w / 2;
            const int rgb[3] = {yellow ? 189 : 0, 189, yellow ? 0 : 189};
            for (int c = 0; c < spp; ++c) {
                bars8[y * stride8 + x * spp + c] = static_cast<std::uint8_t>(rgb[c]);
                bars12[y * stride16 + x * spp + c] = static_cast<std::uint16_t>(rgb[c] * 16);
            }
        }
    for (const auto& cfg : kt::CpuConfigs()) {
        kt::CpuScope scope(cfg);
        for (bool simd : {false, true})
            for (std::int32_t t : {200, 20}) {
                SCOPED_TRACE(cfg.name + " simd " + std::to_string(simd) + " threshold " + std::to_string(t));
                auto f8 = bars8;
                auto f12 = bars12;
                UsmWorkspace ws8, ws12;
                ASSERT_TRUE(UsmStageByte(ws8, f8.data(), w, h, w, h, spp, 300, 2, t, false, simd));
                ASSERT_TRUE(UsmStageUshort(ws12, f12.data(), w, h, w, h, spp, 12, 300, 2, t, false, simd));
                if (t == 200) {
                    EXPECT_EQ(f8, bars8);
                    EXPECT_EQ(f12, bars12);
                    continue;
                }
                EXPECT_NE(f8, bars8);
                for (std::size_t y = 0; y < h; ++y)
                    for (std::size_t i = 0; i < stride8; ++i) {
                        const std::size_t at8 = y * stride8 + i, at12 = y * stride16 + i;
                        if (i >= std::size_t(w) * spp) {
                            EXPECT_EQ(f8[at8], bars8[at8]); // the row padding is not written
                            continue;
                        }
                        EXPECT_EQ(f8[at8] != bars8[at8], f12[at12] != bars12[at12]) << y << "," << i;
                        EXPECT_LE(std::abs(f12[at12] / 16 - f8[at8]), 2) << y << "," << i;
                    }
            }
    }
}

TEST(UnsharpMask, AmountZeroTouchesNothingAndOversizeFramesAreRefused) {
    UsmWorkspace ws;
    std::vector<std::uint8_t> f(12 * 4, 9);
    EXPECT_TRUE(UsmStageByte(ws, f.data(), 4, 4, 4, 4, 3, 0, 2, 0, true, true));
    EXPECT_FALSE(ws.blur);
    EXPECT_FALSE(ws.work);
    EXPECT_FALSE(ws.ippSpec);
    EXPECT_EQ(f, std::vector<std::uint8_t>(12 * 4, 9));
    EXPECT_FALSE(UsmStageByte(ws, f.data(), 5, 4, 4, 4, 3, 100, 2, 0, false, false));
}

} // namespace
