// AHD against a reference written from the rules, its step kernels on hand-made values, and the work images
// carrying nothing from one frame to the next.
#include "core/runtime/cpu_features.h"
#include "core/runtime/log.h"
#include "format/pixel_format.h"
#include "kernels/demosaic/demosaic.h"
#include "kernels/demosaic/demosaic_ahd.h"
#include "kernels/demosaic/demosaic_ahd_rows.h"
#include "kernels/demosaic/demosaic_ipp.h"
#include "tests/kernels/demosaic_reference.h"
#include "tests/kernels/kernel_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using demosaic_ref::G;
using demosaic_ref::Image;
using demosaic_ref::Raw;

int YccStore(double v, int maxval) {
    return v > maxval ? maxval : (v < 0 ? 0 : static_cast<int>(v));
}

// The nearest integer to num / den (2 or 4) with halves to even, in doubles.
int NearestEven(int num, int den = 2) {
    return static_cast<int>(std::nearbyint(static_cast<double>(num) / den));
}

// Reference AHD in R, G, B naming. The one-pixel frame around the interior of both candidates holds the
// border pass's values.
Image AhdReference(const Raw& p, int maxval) {
    Image out(p.w, p.h);
    demosaic_ref::Border(p, out, maxval, true);
    if (p.w < 5 || p.h < 5) return out;
    auto interior = [&](int r, int c) { return r >= 2 && r <= p.h - 3 && c >= 2 && c <= p.w - 3; };
    auto frame = [&](int r, int c) {
        return r >= 1 && r <= p.h - 2 && c >= 1 && c <= p.w - 2 && !interior(r, c);
    };
    Image cand[2] = {Image(p.w, p.h), Image(p.w, p.h)};
    for (auto& im : cand)
        for (int r = 0; r < p.h; ++r)
            for (int c = 0; c < p.w; ++c)
                if (frame(r, c))
                    for (int k = 0; k < 3; ++k)
                        im.at(r, c)[k] = out.at(r, c)[k];
    auto clampv = [&](int v) { return std::clamp(v, 0, maxval); };
    for (int r = 2; r <= p.h - 3; ++r)
        for (int c = 2; c <= p.w - 3; ++c) {
            const int P = p(r, c);
            if (p.colour(r, c) == G) {
                cand[0].at(r, c)[G] = cand[1].at(r, c)[G] = P;
            } else {
                cand[0].at(r, c)[G] = clampv(
                    NearestEven(2 * p(r, c - 1) + 2 * p(r, c + 1) + 2 * P - p(r, c + 2) - p(r, c - 2), 4));
                cand[1].at(r, c)[G] = clampv(
                    NearestEven(2 * p(r - 1, c) + 2 * p(r + 1, c) + 2 * P - p(r - 2, c) - p(r + 2, c), 4));
            }
        }
    for (auto& im : cand)
        for (int r = 2; r <= p.h - 3; ++r)
            for (int c = 2; c <= p.w - 3; ++c) {
                const int P = p(r, c);
                auto d = [&](int dr, int dc) { return p(r + dr, c + dc) - im.at(r + dr, c + dc)[G]; };
                int* o = im.at(r, c);
                if (p.colour(r, c) != G) {
                    o[p.colour(r, c)] = P;
                    o[p.colour(r + 1, c + 1)] =
                        clampv(o[G] + NearestEven(d(-1, -1) + d(-1, 1) + d(1, -1) + d(1, 1), 4));
                } else {
                    o[p.colour(r, c + 1)] = clampv(P + NearestEven(d(0, 1) + d(0, -1), 2));
                    o[p.colour(r + 1, c)] = clampv(P + NearestEven(d(-1, 0) + d(1, 0), 2));
                }
            }
    const int k = maxval / 255;
    Image ycc[2] = {Image(p.w, p.h), Image(p.w, p.h)};
    for (int i = 0; i < 2; ++i)
        for (int r = 1; r <= p.h - 2; ++r)
            for (int c = 1; c <= p.w - 2; ++c) {
                const double R = cand[i].at(r, c)[0], Gr = cand[i].at(r, c)[1], B = cand[i].at(r, c)[2];
                const double s = 0.00392156862745098;
                ycc[i].at(r, c)[0] =
                    YccStore(R * (65.481 * s) + Gr * (128.553 * s) + B * (24.966 * s) + 16.0 * k, maxval);
                ycc[i].at(r, c)[1] =
                    YccStore(R * (-37.797 * s) + Gr * (-74.203 * s) + B * (112 * s) + 128.0 * k, maxval);
                ycc[i].at(r, c)[2] =
                    YccStore(R * (112 * s) + Gr * (-93.786 * s) + B * (-18.214 * s) + 128.0 * k, maxval);
            }
    auto dist = [&](int i, int r1, int c1, int r2, int c2) {
        const long long a = ycc[i].at(r1, c1)[1] - ycc[i].at(r2, c2)[1];
        const long long b = ycc[i].at(r1, c1)[2] - ycc[i].at(r2, c2)[2];
        return a * a + b * b;
    };
    std::vector<int> homo[2] = {std::vector<int>(p.w * p.h, 0), std::vector<int>(p.w * p.h, 0)};
    for (int r = 2; r <= p.h - 3; ++r)
        for (int c = 2; c <= p.w - 3; ++c) {
            auto Y = [&](int i, int rr, int cc) { return ycc[i].at(rr, cc)[0]; };
            const int L = std::min(
                std::max(std::abs(Y(0, r, c - 1) - Y(0, r, c)), std::abs(Y(0, r, c + 1) - Y(0, r, c))),
                std::max(std::abs(Y(1, r - 1, c) - Y(1, r, c)), std::abs(Y(1, r + 1, c) - Y(1, r, c))));
            const long long m = std::min(std::max(dist(0, r, c - 1, r, c), dist(0, r, c + 1, r, c)),
                                         std::max(dist(1, r - 1, c, r, c), dist(1, r + 1, c, r, c)));
            long long T = 0;
            while ((T + 1) * (T + 1) <= m)
                ++T;
            for (int i = 0; i < 2; ++i) {
                int n = 1;
                const int nb[4][2] = {{1, 0}, {0, 1}, {0, -1}, {-1, 0}};
                for (const auto& o : nb)
                    if (std::abs(Y(i, r + o[0], c + o[1]) - Y(i, r, c)) <= L &&
                        dist(i, r + o[0], c + o[1], r, c) <= T * T)
                        ++n;
                homo[i][r * p.w + c] = n;
            }
        }
    for (int r = 2; r <= p.h - 3; ++r)
        for (int c = 2; c <= p.w - 3; ++c) {
            int s[2] = {0, 0};
            for (int i = 0; i < 2; ++i)
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc)
                        s[i] += homo[i][(r + dr) * p.w + c + dc];
            const Image& src = s[0] > s[1] ? cand[0] : cand[1];
            for (int kk = 0; kk < 3; ++kk)
                out.at(r, c)[kk] = src.at(r, c)[kk];
        }
    for (int r = 2; r <= p.h - 3; ++r)
        for (int c = 2; c <= p.w - 3; ++c) {
            int* o = out.at(r, c);
            std::vector<int> d0, d2;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    if (!dr && !dc) continue;
                    d0.push_back(out.at(r + dr, c + dc)[0] - out.at(r + dr, c + dc)[1]);
                    d2.push_back(out.at(r + dr, c + dc)[2] - out.at(r + dr, c + dc)[1]);
                }
            std::sort(d0.begin(), d0.end());
            std::sort(d2.begin(), d2.end());
            // Halves and the green's quarter, rounded once, whose ties go up where the top bit of
            // 0x9E3779B9 r + 0x7F4A7C15 c (modulo 2^32) is set.
            const int tie = static_cast<int>(((0x9E3779B9ull * r + 0x7F4A7C15ull * c) >> 31) & 1);
            const int n2 = clampv(o[1] + static_cast<int>(std::floor((d2[3] + d2[4] + tie) / 2.0)));
            const int n0 = clampv(o[1] + static_cast<int>(std::floor((d0[3] + d0[4] + tie) / 2.0)));
            std::vector<int> u2, u0;
            for (const auto& q : {std::pair{-1, 0}, std::pair{0, -1}, std::pair{0, 1}, std::pair{1, 0}}) {
                u2.push_back(out.at(r + q.first, c + q.second)[1] - out.at(r + q.first, c + q.second)[2]);
                u0.push_back(out.at(r + q.first, c + q.second)[1] - out.at(r + q.first, c + q.second)[0]);
            }
            std::sort(u2.begin(), u2.end());
            std::sort(u0.begin(), u0.end());
            o[2] = n2;
            o[0] = n0;
            o[1] = clampv(static_cast<int>(
                std::floor((u2[1] + u2[2] + 2 * n0 + u0[1] + u0[2] + 2 * n2 + 1 + tie) / 4.0)));
        }
    return out;
}

// Runs the kernel on the mosaic `samples` and compares every sample of the buffer with the reference; returns
// the failures.
template <typename T>
std::string CheckAhdOn(AhdWorkspace<T>& ws, const std::vector<int>& samples, int w, int h, int pattern,
                       bool bgr, bool topDown, int spp, int bits) {
    const int maxval = (1 << bits) - 1;
    std::vector<T> raw(samples.begin(), samples.end());
    const std::size_t stride = demosaic_ref::OutStride<T>(w, spp);
    const T sentinel = static_cast<T>(sizeof(T) == 1 ? 0x5A : 0x5A5A);
    std::vector<T> out(stride * h + 4, sentinel);
    const BayerChannelTable table = MakeBayerChannelTable(bgr);
    if constexpr (sizeof(T) == 1)
        DemosaicAhdByte(ws, pattern, table.entry, w, h, raw.data(), out.data(),
                        static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(spp), topDown);
    else
        DemosaicAhdUshort(ws, pattern, table.entry, w, h, raw.data(), out.data(),
                          static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(spp), topDown);
    const Image ref = AhdReference(Raw{w, h, pattern, samples}, maxval);
    return demosaic_ref::CompareWithReference(out, ref, spp, bgr, topDown, sentinel);
}

template <typename T>
std::string CheckAhd(AhdWorkspace<T>& ws, int w, int h, int pattern, bool bgr, bool topDown, int spp,
                     int bits, std::mt19937& rng, int smooth) {
    const int maxval = (1 << bits) - 1;
    std::vector<int> samples(static_cast<std::size_t>(w) * h);
    // Smooth content with noise gives both candidates something to choose between.
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            samples[r * w + c] =
                std::clamp(static_cast<int>((r * 37 + c * 11 + (r * c) % 7) * (maxval / 300.0)) +
                               static_cast<int>(rng() % (maxval / smooth + 1)),
                           0, maxval);
    return CheckAhdOn<T>(ws, samples, w, h, pattern, bgr, topDown, spp, bits);
}

template <typename T> void RunAhd(std::initializer_list<int> depths) {
    std::mt19937 rng(7);
    // One workspace for every frame, the sizes going up and down, so stale contents would show.
    AhdWorkspace<T> ws;
    const std::pair<int, int> sizes[] = {{1, 1}, {3, 3},   {7, 3}, {4, 4},  {5, 5},
                                         {6, 7}, {24, 18}, {7, 5}, {13, 9}, {9, 16}};
    for (int bits : depths)
        for (const auto& [w, h] : sizes)
            for (int pattern = 0; pattern < 4; ++pattern)
                for (bool bgr : {true, false})
                    for (bool topDown : {true, false})
                        for (int spp : {3, 4})
                            for (int smooth : {2, 20}) {
                                const std::string err =
                                    CheckAhd<T>(ws, w, h, pattern, bgr, topDown, spp, bits, rng, smooth);
                                ASSERT_TRUE(err.empty())
                                    << err << " | " << w << "x" << h << " pattern " << pattern << " bgr "
                                    << bgr << " topDown " << topDown << " spp " << spp << " bits " << bits;
                            }
}

TEST(DemosaicAhd, MatchesReference8) {
    RunAhd<std::uint8_t>({8});
}
TEST(DemosaicAhd, MatchesReference16) {
    RunAhd<std::uint16_t>({12, 16});
}

// The row pipeline and its rings at every width from 1 to 130 (odd heights), one workspace throughout, with
// the vector bodies off and at every processor configuration (the vector bodies' full blocks and tails).
TEST(DemosaicAhd, EveryWidth) {
    std::mt19937 rng(11);
    AhdWorkspace<std::uint8_t> ws8;
    AhdWorkspace<std::uint16_t> ws16;
    std::vector<kt::CpuConfig> configs = kt::CpuConfigs();
    configs.insert(configs.begin(), kt::CpuConfig{"plain", 0, 0, 0});
    for (const kt::CpuConfig& config : configs) {
        kt::CpuScope scope(config);
        if (config.name == "plain") g_optionFlags &= ~FLAG_SIMD;
        for (int w = 1; w <= 130; ++w) {
            const int h = 5 + 2 * (w % 3);
            const int pattern = w % 4;
            const bool bgr = (w & 1) != 0;
            const int spp = 3 + (w / 4) % 2;
            std::string err =
                CheckAhd<std::uint8_t>(ws8, w, h, pattern, bgr, w % 3 != 0, spp, 8, rng, 2 + w % 19);
            ASSERT_TRUE(err.empty()) << err << " | " << config.name << " 8-bit width " << w;
            err = CheckAhd<std::uint16_t>(ws16, w, h, pattern, bgr, true, spp, w % 2 ? 16 : 12, rng,
                                          2 + w % 19);
            ASSERT_TRUE(err.empty()) << err << " | " << config.name << " 16-bit width " << w;
        }
    }
}

// Full-range 16-bit mosaics at every processor configuration: noise over the whole range, and stripes of two
// columns (or rows) whose greens are the largest sample and the other colours zero beside stripes the other
// way round, some with their greens at random. Beside the stripes' edges the candidates hold neighbours of
// one luma more than 2^31 apart in squared chroma distance, which only the chroma threshold tells apart.
TEST(DemosaicAhd, FullRangeSixteenBitsAtEveryLevel) {
    std::mt19937 rng(29);
    AhdWorkspace<std::uint16_t> ws;
    for (const kt::CpuConfig& config : kt::CpuConfigs()) {
        kt::CpuScope scope(config);
        for (int w : {21, 40, 67})
            for (int content = 0; content < 4; ++content) {
                const int h = 11 + w % 3, pattern = w % 4;
                std::vector<int> samples(static_cast<std::size_t>(w) * h);
                for (int r = 0; r < h; ++r)
                    for (int c = 0; c < w; ++c) {
                        const bool green = demosaic_ref::ColourAt(pattern, r, c) == demosaic_ref::G;
                        const bool stripe = (content == 2 ? r : c) % 4 < 2;
                        int& s = samples[static_cast<std::size_t>(r) * w + c];
                        if (content == 0)
                            s = static_cast<int>(rng() % 65536);
                        else if (content == 3 && green && !stripe)
                            s = static_cast<int>(rng() & 1) * 65535;
                        else
                            s = stripe == green ? 65535 : 0;
                    }
                const std::string err = CheckAhdOn<std::uint16_t>(ws, samples, w, h, pattern, (w & 1) != 0,
                                                                  true, 3 + (w & 1), 16);
                ASSERT_TRUE(err.empty())
                    << err << " | " << config.name << " width " << w << " content " << content;
            }
    }
}

// Colour differences at the edge of 16-bit lanes: bands of eight rows (one median batch of the 128-bit
// level each, which sweeps them in 16-bit lanes while they lie within +-32767 and in 32-bit lanes
// otherwise), each with red and blue at their own distance from a green near mid-range, from well within
// that range to just beyond it, with a little noise. Every level against the reference.
TEST(DemosaicAhd, ColourDifferencesAtTheEdgeOfSixteenBitLanes) {
    std::mt19937 rng(43);
    AhdWorkspace<std::uint16_t> ws;
    constexpr int kSpread[] = {32700, 32760, 32768, 32764, 32771, 33500, 32767, 32740};
    for (const kt::CpuConfig& config : kt::CpuConfigs()) {
        kt::CpuScope scope(config);
        for (int w : {45, 70}) {
            const int h = 2 + 8 * 8 + w % 3, pattern = w % 4;
            std::vector<int> samples(static_cast<std::size_t>(w) * h);
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w; ++c) {
                    const int spread = kSpread[(r + 6) / 8 % 8] - static_cast<int>(rng() % 4);
                    const int green =
                        32768 - (spread > 32767 ? spread - 32767 : 0) + static_cast<int>(rng() % 3);
                    const int colour = demosaic_ref::ColourAt(pattern, r, c);
                    samples[static_cast<std::size_t>(r) * w + c] =
                        std::clamp(colour == demosaic_ref::G ? green
                                   : colour == 0             ? green + spread
                                                             : green - spread,
                                   0, 65535);
                }
            const std::string err =
                CheckAhdOn<std::uint16_t>(ws, samples, w, h, pattern, (w & 1) != 0, true, 3 + (w & 1), 16);
            ASSERT_TRUE(err.empty()) << err << " | " << config.name << " width " << w;
        }
    }
}

// The median pass alone at every level against the plain one, on selected images whose colour differences
// all lie within +-32767 but whose refined ones need not: greens mostly at mid-range, some at the top, the
// other samples 32767 above or below them (within the range).
TEST(DemosaicAhd, MedianPassWhereRefinedDifferencesLeaveSixteenBitLanes) {
    std::mt19937 rng(47);
    AhdWorkspace<std::uint16_t> ws;
    constexpr int kGreens[] = {32767, 32768, 32768, 65535};
    for (const kt::CpuConfig& config : kt::CpuConfigs()) {
        kt::CpuScope scope(config);
        for (int w : {40, 77}) {
            const int h = 43;
            const std::size_t stride = demosaic_ref::OutStride<std::uint16_t>(w, 3);
            std::vector<std::uint16_t> image(stride * h);
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w; ++c) {
                    std::uint16_t* px = &image[r * stride + 3 * static_cast<std::size_t>(c)];
                    const int green = kGreens[rng() % 4];
                    px[1] = static_cast<std::uint16_t>(green);
                    px[2] = static_cast<std::uint16_t>(
                        std::clamp(green + (rng() % 4 ? 32767 : -32767), 0, 65535));
                    px[0] = static_cast<std::uint16_t>(
                        std::clamp(green + (rng() % 2 ? 32767 : -32767), 0, 65535));
                }
            std::vector<std::uint16_t> want = image;
            AhdMedianRefineUshort(want.data(), w, h, 16, 3, true);
            DemosaicAhdMedianUshort(ws, w, h, image.data(), 16, 3, true);
            ASSERT_TRUE(image == want) << config.name << " width " << w;
        }
    }
}

// The vector bodies of the thresholds and homogeneity counts at every level against the step kernels, on
// luma and chroma of random colours of the whole 16-bit cube (mostly its corners): squared chroma distances
// beyond 2^31, whose order only unsigned lanes keep.
TEST(DemosaicAhd, CountBodiesMatchTheStepKernels) {
    std::mt19937 rng(31);
    const int w = 67, h = 5, r = 2;
    const std::size_t stride = demosaic_ref::OutStride<std::uint16_t>(w, 3);
    for (const kt::CpuConfig& config : kt::CpuConfigs()) {
        if (!config.sse41) continue;
        lvx::demosaic::AhdVectorBodies<std::uint16_t> bodies;
        lvx::demosaic::AhdBodiesSse41(bodies);
        if (config.avx2) lvx::demosaic::AhdBodiesAvx2(bodies);
        if (config.avx512) lvx::demosaic::AhdBodiesAvx512(bodies);
        for (int round = 0; round < 20; ++round) {
            // Both candidates' luma and chroma, interleaved for the step kernels and planar for the bodies.
            std::vector<std::uint16_t> yc[2], planar[2];
            for (int k = 0; k < 2; ++k) {
                yc[k].assign(stride * h, 0);
                planar[k].assign(3 * static_cast<std::size_t>(w) * h, 0);
                for (int row = 0; row < h; ++row)
                    for (int c = 0; c < w; ++c) {
                        int rgb[3];
                        for (int& v : rgb)
                            v = rng() % 4 ? static_cast<int>(rng() & 1) * 65535
                                          : static_cast<int>(rng() % 65536);
                        std::uint16_t* px = &yc[k][row * stride + 3 * c];
                        AhdRgbToYCbCrUshort(rgb[0], rgb[1], rgb[2], &px[0], &px[1], &px[2], 16);
                        for (int i = 0; i < 3; ++i)
                            planar[k][(3 * static_cast<std::size_t>(row) + i) * w + c] = px[i];
                    }
            }
            std::vector<std::uint16_t> luma(w * h), chroma(w * h),
                want[2] = {std::vector<std::uint16_t>(w * h), std::vector<std::uint16_t>(w * h)};
            AhdThresholdsUshort(yc[0].data(), yc[1].data(), w, h, luma.data(), chroma.data(), 3);
            AhdHomogeneityUshort(yc[0].data(), yc[1].data(), luma.data(), chroma.data(), w, h, want[0].data(),
                                 want[1].data(), 3);
            const std::uint16_t* rows[2][3];
            for (int k = 0; k < 2; ++k)
                for (int i = 0; i < 3; ++i)
                    rows[k][i] = planar[k].data() + 3 * static_cast<std::size_t>(r - 1 + i) * w;
            std::vector<std::uint16_t> got[2] = {std::vector<std::uint16_t>(w),
                                                 std::vector<std::uint16_t>(w)};
            const int done = bodies.counts(rows, w, got[0].data(), got[1].data());
            ASSERT_GT(done, w / 2) << config.name;
            for (int k = 0; k < 2; ++k)
                for (int c = 2; c < done; ++c)
                    ASSERT_EQ(got[k][c], want[k][r * w + c])
                        << config.name << " candidate " << k << " column " << c;
        }
    }
}

// The three ways the kernel runs: the whole frame, bands of rows with the median pass after them, and the
// IPP path (which runs the same kernel in the context's buffers).
template <typename T> struct AhdWays;
template <> struct AhdWays<std::uint8_t> {
    static constexpr auto whole = DemosaicAhdByte;
    static constexpr auto rows = DemosaicAhdRowsByte;
    static constexpr auto median = DemosaicAhdMedianByte;
    static constexpr auto ipp = DemosaicAhdIppByte;
};
template <> struct AhdWays<std::uint16_t> {
    static constexpr auto whole = DemosaicAhdUshort;
    static constexpr auto rows = DemosaicAhdRowsUshort;
    static constexpr auto median = DemosaicAhdMedianUshort;
    static constexpr auto ipp = DemosaicAhdIppUshort;
};
enum class AhdWay { kWhole, kBands, kIpp };

template <typename T>
std::vector<T> RunAhdWay(AhdWay way, int pattern, int w, int h, const std::vector<T>& raw, int bits) {
    using Ways = AhdWays<T>;
    const auto b = static_cast<std::uint8_t>(bits);
    const BayerChannelTable bgr = MakeBayerChannelTable(true);
    const std::uint8_t* table = bgr.entry;
    std::vector<T> out(demosaic_ref::OutStride<T>(w, 3) * h, 0);
    AhdWorkspace<T> ws;
    if (way == AhdWay::kWhole) {
        Ways::whole(ws, pattern, table, w, h, raw.data(), out.data(), b, 3, true);
    } else if (way == AhdWay::kBands) {
        for (int r = 0; r < h; r += 5)
            Ways::rows(pattern, table, w, h, raw.data(), out.data(), b, 3, true, r, std::min(h, r + 5));
        Ways::median(ws, w, h, out.data(), b, 3, true);
    } else {
        DemosaicIppBuffers buffers;
        Ways::ipp(buffers, {3, true, true, b}, pattern, w, h, raw.data(), out.data());
    }
    return out;
}

// Scenes of grey lines, one level a row or a column, the levels multiples of 4 at random. In the interior the
// candidate interpolated along the lines is exact (its green quotients drop no remainder and every colour
// difference is 0) and the one across them is not: the larger count sum is the candidate along the lines,
// and AHD gives the scene (the median pass keeps a grey image). The border pass's values around the frame
// reach a few pixels in through the median pass, and from the left edge further, its chain halving them
// from column to column: the scene is checked inside those. Every way the kernel runs, at every level, at
// widths that end in a full vector and in a tail.
template <typename T> void LinesComeOutExact(int bits) {
    std::mt19937 rng(41);
    const int maxval = (1 << bits) - 1;
    constexpr int kMargin = 4, kLeft = 17;
    std::vector<kt::CpuConfig> configs = kt::CpuConfigs();
    configs.insert(configs.begin(), kt::CpuConfig{"plain", 0, 0, 0});
    for (const kt::CpuConfig& config : configs) {
        kt::CpuScope scope(config);
        if (config.name == "plain") g_optionFlags &= ~FLAG_SIMD;
        for (int w : {37, 70})
            for (bool rows : {true, false})
                for (AhdWay way : {AhdWay::kWhole, AhdWay::kBands, AhdWay::kIpp}) {
                    const int h = 21, pattern = (w + rows) % 4;
                    std::vector<int> level(rows ? h : w);
                    for (int& v : level)
                        v = static_cast<int>(rng() % (maxval / 4 + 1)) * 4;
                    std::vector<T> raw(static_cast<std::size_t>(w) * h);
                    for (int r = 0; r < h; ++r)
                        for (int c = 0; c < w; ++c)
                            raw[static_cast<std::size_t>(r) * w + c] = static_cast<T>(level[rows ? r : c]);
                    const std::vector<T> out = RunAhdWay<T>(way, pattern, w, h, raw, bits);
                    const std::size_t stride = demosaic_ref::OutStride<T>(w, 3);
                    for (int r = kMargin; r < h - kMargin; ++r)
                        for (int c = kLeft; c < w - kMargin; ++c)
                            for (int k = 0; k < 3; ++k)
                                ASSERT_EQ(out[r * stride + 3 * c + k], level[rows ? r : c])
                                    << config.name << " " << (rows ? "horizontal" : "vertical")
                                    << " lines, way " << static_cast<int>(way) << ", " << bits
                                    << " bits, width " << w << ", row " << r << " column " << c << " sample "
                                    << k;
                }
    }
}

TEST(DemosaicAhd, LinesTakeTheCandidateAlongThem) {
    LinesComeOutExact<std::uint8_t>(8);
    LinesComeOutExact<std::uint16_t>(12);
    LinesComeOutExact<std::uint16_t>(16);
}

TEST(DemosaicAhd, StudioRangeLumaChroma) {
    std::uint8_t y, cb, cr;
    AhdRgbToYCbCrByte(255, 255, 255, &y, &cb, &cr, 8);
    EXPECT_EQ(y, 235);
    EXPECT_EQ(cb, 128);
    EXPECT_EQ(cr, 128);
    AhdRgbToYCbCrByte(0, 0, 0, &y, &cb, &cr, 8);
    EXPECT_EQ(y, 16);
    EXPECT_EQ(cb, 128);
    EXPECT_EQ(cr, 128);
}

TEST(DemosaicAhd, GreenSumsAreDividedOnceAndRounded) {
    const int w = 8, h = 8;
    std::vector<std::uint8_t> raw(w * h, 102), ch(w * 3 * h), cv(w * 3 * h);
    AhdInterpolateByte(1, MakeBayerChannelTable(true).entry, w, h, raw.data(), ch.data(), cv.data(), 8, 3);
    // (2, 2) is a red site of pattern 1: 2 (102 + 102 + 102) - 102 - 102 = 408, divided by 4 once.
    EXPECT_EQ(ch[2 * 24 + 2 * 3 + 1], 102);
    EXPECT_EQ(cv[2 * 24 + 2 * 3 + 1], 102);
}

// Flat colour fields over the four patterns at 8 and 16 bits, every way the kernel runs and every level: each
// pixel a few inside the frame comes back as the colour, none tinted. Each channel from a small grid of
// levels, with the colours (1, 16, 2) and (20, 25, 30), which a division of each term on its own tints by up
// to 3 levels in a 2 x 2 pattern.
template <typename T> void FlatFieldsComeOutExact(int bits) {
    const int maxval = (1 << bits) - 1, scale = bits == 16 ? 257 : 1;
    // Wide enough for a block of the 512-bit bodies and a tail.
    constexpr int kW = 44, kH = 14, kMargin = 6;
    std::vector<std::array<int, 3>> colours = {{1, 16, 2}, {20, 25, 30}};
    for (int r : {0, 1, 2, 255})
        for (int g : {1, 16, 254})
            for (int b : {0, 2, 255})
                colours.push_back({r, g, b});
    std::vector<kt::CpuConfig> configs = kt::CpuConfigs();
    configs.insert(configs.begin(), kt::CpuConfig{"plain", 0, 0, 0});
    for (const kt::CpuConfig& config : configs) {
        kt::CpuScope scope(config);
        if (config.name == "plain") g_optionFlags &= ~FLAG_SIMD;
        for (AhdWay way : {AhdWay::kWhole, AhdWay::kBands, AhdWay::kIpp})
            for (int pattern = 0; pattern < 4; ++pattern)
                for (const auto& colour : colours) {
                    std::vector<T> raw(kW * kH);
                    for (int r = 0; r < kH; ++r)
                        for (int c = 0; c < kW; ++c)
                            raw[r * kW + c] =
                                static_cast<T>(colour[demosaic_ref::ColourAt(pattern, r, c)] * scale);
                    const std::vector<T> out = RunAhdWay<T>(way, pattern, kW, kH, raw, bits);
                    const std::size_t stride = demosaic_ref::OutStride<T>(kW, 3);
                    for (int r = kMargin; r < kH - kMargin; ++r)
                        for (int c = kMargin; c < kW - kMargin; ++c)
                            for (int k = 0; k < 3; ++k)
                                // The output is blue, green, red.
                                ASSERT_EQ(out[r * stride + 3 * c + k], colour[2 - k] * scale)
                                    << config.name << ", way " << static_cast<int>(way) << ", " << bits
                                    << " bits, pattern " << pattern << ", colour (" << colour[0] << ", "
                                    << colour[1] << ", " << colour[2] << "), row " << r << " column " << c
                                    << " sample " << k << " of " << maxval;
                }
    }
}

TEST(DemosaicAhd, FlatFieldsComeOutExact) {
    FlatFieldsComeOutExact<std::uint8_t>(8);
    FlatFieldsComeOutExact<std::uint16_t>(16);
}

TEST(DemosaicAhd, FlatMosaicGivesFlatImage) {
    AhdWorkspaceByte ws;
    const int w = 12, h = 10;
    std::vector<std::uint8_t> raw(w * h, 100), out(w * 3 * h, 0);
    DemosaicAhdByte(ws, 2, MakeBayerChannelTable(true).entry, w, h, raw.data(), out.data(), 8, 3, true);
    for (int r = 4; r <= h - 5; ++r)
        for (int i = 4 * 3; i < (w - 4) * 3; ++i)
            EXPECT_EQ(out[r * w * 3 + i], 100);
}

TEST(DemosaicAhd, SquaredChromaDistanceDoesNotWrap) {
    // Saturated red beside saturated blue at 16 bits: the squared chroma distance exceeds 2^31.
    std::uint16_t red[3], blue[3];
    AhdRgbToYCbCrUshort(65535, 0, 0, &red[0], &red[1], &red[2], 16);
    AhdRgbToYCbCrUshort(0, 0, 65535, &blue[0], &blue[1], &blue[2], 16);
    const long long db = red[1] - blue[1], dr = red[2] - blue[2];
    const long long d2 = db * db + dr * dr;
    ASSERT_GT(d2, (1LL << 31));
    // A 5 x 5 image: centre red, every neighbour blue, in both candidates.
    const int w = 5, h = 5;
    const int stride = 16; // 15 samples padded to an even number
    std::vector<std::uint16_t> yc(stride * h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            for (int k = 0; k < 3; ++k)
                yc[r * stride + c * 3 + k] = blue[k];
    for (int k = 0; k < 3; ++k)
        yc[2 * stride + 2 * 3 + k] = red[k];
    std::vector<std::uint16_t> L(w * h), T(w * h);
    AhdThresholdsUshort(yc.data(), yc.data(), w, h, L.data(), T.data(), 3);
    EXPECT_EQ(T[2 * w + 2], static_cast<std::uint16_t>(std::floor(std::sqrt(static_cast<double>(d2)))));
    EXPECT_EQ(L[2 * w + 2], std::abs(red[0] - blue[0]));
}

TEST(DemosaicAhd, WorkImagesCarryNothingBetweenFrames) {
    // A frame after a larger one, and after garbage in the work images, equals the frame in a new workspace.
    std::mt19937 rng(3);
    auto frame = [&](int w, int h) {
        std::vector<std::uint8_t> v(w * h);
        for (auto& s : v)
            s = static_cast<std::uint8_t>(rng());
        return v;
    };
    const auto big = frame(40, 30), small = frame(17, 11);
    const BayerChannelTable t = MakeBayerChannelTable(true);
    std::vector<std::uint8_t> outBig(40 * 3 * 30), want(52 * 11), got(52 * 11);
    AhdWorkspaceByte fresh, used;
    DemosaicAhdByte(fresh, 1, t.entry, 17, 11, small.data(), want.data(), 8, 3, false);
    DemosaicAhdByte(used, 1, t.entry, 40, 30, big.data(), outBig.data(), 8, 3, false);
    for (auto* v : {&used.candH, &used.candV, &used.ycH, &used.ycV, &used.lumaThr, &used.chromaThr,
                    &used.homoH, &used.homoV})
        for (auto& s : *v)
            s = static_cast<std::uint8_t>(rng());
    DemosaicAhdByte(used, 1, t.entry, 17, 11, small.data(), got.data(), 8, 3, false);
    EXPECT_EQ(got, want);
    // And a larger frame after a smaller one grows the work images (no write outside under the sanitizer).
    DemosaicAhdByte(fresh, 1, t.entry, 40, 30, big.data(), outBig.data(), 8, 3, false);
}

} // namespace
