// The frame drivers end to end: a synthetic scene of known colour patches, seen through a camera with a
// colour mix and a coloured illuminant, rendered into a mosaic (or a colour or grey frame) by the test, comes
// out of every driver as the scene after white balance and the colour matrix; one band against the band
// workers; the per-frame rules. (The order of the stages: stage_order_test.cpp.)
#include "format/pixel_format.h"
#include "kernels/demosaic/demosaic.h"
#include "kernels/geometry/flip_rotate.h"
#include "kernels/usm/unsharp_mask.h"
#include "pipeline/bands/band_stages.h"
#include "pipeline/bands/band_workers.h"
#include "pipeline/context/pl_context.h"
#include "pipeline/defect/defect_repair.h"
#include "pipeline/drivers/frame_drivers.h"
#include "pipeline/stages/raw_stages.h"
#include "pipeline/stats/histogram.h"
#include "pipeline/util/numeric.h"
#include "tests/pipeline/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <random>
#include <vector>

// Array allocations that do not throw can be made to fail here (the still drivers' working frame); otherwise
// they are the library's own.
namespace {
std::atomic<bool> g_failNothrowArrays{false};
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    if (g_failNothrowArrays.load()) return nullptr;
    try {
        return ::operator new[](n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

namespace {

using pltest::Owned;

constexpr int kW = 48, kH = 32;

// Scene: four 24 x 16 patches (R, G, B in 8-bit units, linear).
const double kPatch[4][3] = {{180, 60, 40}, {50, 150, 70}, {40, 70, 170}, {120, 120, 120}};
int patchAt(int x, int y) {
    return (y >= kH / 2 ? 2 : 0) + (x >= kW / 2 ? 1 : 0);
}
// The camera: a colour mix A (rows: what each camera channel sees of R, G, B) under an illuminant that
// weakens red and blue. The red and blue rows are no mirror images of each other, so a colour stage that
// exchanges red and blue, or reads the wrong byte order, does not give the scene back.
const double kMix[3][3] = {{0.75, 0.20, 0.05}, {0.10, 0.80, 0.10}, {0.12, 0.28, 0.60}};
const double kIlluminant[3] = {0.5, 1.0, 0.7};

void inverse3(const double m[3][3], double out[9]) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            out[r * 3 + c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
}

// What the camera records of patch p in channel c, in units of `scale` per 8-bit step.
double cameraValue(int p, int c, double scale) {
    double v = 0;
    for (int k = 0; k < 3; ++k)
        v += kMix[c][k] * kPatch[p][k];
    return std::round(v * kIlluminant[c] * scale);
}

template <class S> std::vector<S> sceneMosaic(std::uint32_t pattern, double scale) {
    std::vector<S> raw(static_cast<std::size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            raw[static_cast<std::size_t>(y) * kW + x] =
                static_cast<S>(cameraValue(patchAt(x, y), BayerSiteColour(pattern, y, x), scale));
    return raw;
}

// A colour camera whose white balance (initial gains) undoes the illuminant and whose colour matrix undoes
// the mix.
PLInitParam sceneCamera(std::uint32_t outputMode = 0) {
    PLInitParam p = pltest::colourInit(kW, kH);
    p.outputMode = outputMode;
    p.multithreading = 0;
    for (int c = 0; c < 3; ++c)
        p.initialWbGain[c] = static_cast<std::int32_t>(std::lround(256.0 / kIlluminant[c]));
    inverse3(kMix, p.colorMatrix);
    return p;
}

// Every patch, away from its edges, within `tol` 8-bit steps of the scene (BGR output, top-down rows).
template <class S>
void expectPatches(const S* out, int spp, double scale, double tol, const char* what, bool grey = false) {
    const std::size_t stride = RowStrideOf<S>(kW, spp);
    for (int p = 0; p < 4; ++p) {
        const int x0 = (p & 1) * (kW / 2) + 4, y0 = (p >> 1) * (kH / 2) + 4;
        for (int y = y0; y < y0 + kH / 2 - 8; ++y)
            for (int x = x0; x < x0 + kW / 2 - 8; ++x) {
                const S* px = out + stride * static_cast<std::size_t>(y) + static_cast<std::size_t>(x) * spp;
                for (int c = 0; c < (grey ? 1 : 3); ++c) {
                    const double expect = kPatch[p][grey ? 0 : 2 - c] * scale;
                    ASSERT_NEAR(px[c], expect, tol * scale)
                        << what << " patch " << p << " at " << x << "," << y;
                }
            }
    }
}

TEST(FrameDrivers, ScenePatchesThroughEveryColourDriver) {
    const double tol = 4; // 8-bit steps: the table quantisation through a matrix with gains near 1.3
    {
        Owned<PLContext8> ctx(sceneCamera());
        auto raw = sceneMosaic<std::uint8_t>(1, 1.0);
        std::vector<std::uint8_t> out(RowBytes8(kW, 3) * kH);
        PL_ProcessRaw8(ctx.c, raw.data(), out.data(), nullptr, nullptr, 1, 0);
        expectPatches(out.data(), 3, 1.0, tol, "raw8");
        raw = sceneMosaic<std::uint8_t>(1, 1.0);
        std::fill(out.begin(), out.end(), 0);
        EXPECT_TRUE(PL_RenderStill8(ctx.c, raw.data(), out.data(), 24, kW, kH, kW, kH, 0));
        expectPatches(out.data(), 3, 1.0, tol, "still8");
    }
    for (std::uint32_t mode : {0u, 1u}) {
        Owned<PLContext16> ctx(sceneCamera(mode));
        ASSERT_EQ(ctx->bitDepth, 12);
        auto raw = sceneMosaic<std::uint16_t>(1, 16.0);
        if (mode == 0) {
            std::vector<std::uint8_t> out(RowBytes8(kW, 3) * kH);
            std::vector<std::uint16_t> frame16(RowSamples16(kW, 3) * kH);
            PL_ProcessRaw16(ctx.c, raw.data(), out.data(), frame16.data(), nullptr, 1, 0);
            expectPatches(out.data(), 3, 1.0, tol, "raw16 to RGB24");
            expectPatches(frame16.data(), 3, 16.0, tol, "raw16, its 16-bit frame");
            raw = sceneMosaic<std::uint16_t>(1, 16.0);
            std::fill(out.begin(), out.end(), 0);
            EXPECT_TRUE(PL_RenderStill16(ctx.c, raw.data(), out.data(), 24, kW, kH, kW, kH, 0));
            expectPatches(out.data(), 3, 1.0, tol, "still16 to RGB24");
        } else {
            std::vector<std::uint16_t> out(RowSamples16(kW, 3) * kH);
            PL_ProcessRaw16(ctx.c, raw.data(), reinterpret_cast<std::uint8_t*>(out.data()), nullptr, nullptr,
                            1, 0);
            expectPatches(out.data(), 3, 16.0, tol, "raw16 to RGB48");
        }
    }
    {
        // The YUV path: the converted colour frame in the output buffer.
        Owned<PLContext8> ctx(sceneCamera());
        std::vector<std::uint8_t> out(RowBytes8(kW, 3) * kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                for (int c = 0; c < 3; ++c)
                    out[RowBytes8(kW, 3) * y + x * 3 + (2 - c)] =
                        static_cast<std::uint8_t>(cameraValue(patchAt(x, y), c, 1.0));
        PL_ProcessYuvFrame(ctx.c, out.data(), nullptr, 1, nullptr);
        expectPatches(out.data(), 3, 1.0, tol, "yuv");
    }
}

TEST(FrameDrivers, RawWhiteBalanceFollowsItsTablesAndTheSwitch) {
    // The stage works in place on the raw frame: whether it ran shows in the frame.
    struct Case {
        bool unequalGains;
        std::uint8_t pipelineWB;
        bool applied;
    };
    for (const Case c : {Case{true, 1, true}, Case{false, 1, false}, Case{true, 0, false}}) {
        PLInitParam p = sceneCamera();
        if (!c.unequalGains) p.initialWbGain[0] = p.initialWbGain[1] = p.initialWbGain[2] = 256;
        Owned<PLContext8> ctx(p);
        ctx->switches.pipelineWB = c.pipelineWB;
        const auto orig = sceneMosaic<std::uint8_t>(1, 1.0);
        auto raw = orig;
        std::vector<std::uint8_t> out(RowBytes8(kW, 3) * kH);
        PL_ProcessRaw8(ctx.c, raw.data(), out.data(), nullptr, nullptr, 1, 0);
        EXPECT_EQ(raw != orig, c.applied) << c.unequalGains << int(c.pipelineWB);
    }
}

TEST(FrameDrivers, BlackLevelsHeldToTheSampleRange) {
    // 8-bit stages: a level of 300 takes everything (its low byte, 44, would leave 56 of 100).
    PLInitParam p = pltest::colourInit(16, 8);
    Owned<PLContext8> ctx(p);
    std::vector<std::uint8_t> raw(16 * 8, 100), out(RowBytes8(16, 3) * 8);
    for (std::int16_t& l : ctx->params.blackBalance)
        l = 300;
    PL_ProcessRaw8(ctx.c, raw.data(), out.data(), nullptr, nullptr, 1, 0);
    EXPECT_EQ(raw, std::vector<std::uint8_t>(16 * 8, 0));
    p.colour = 0;
    p.bayerPattern = 4;
    Owned<PLContext8> mono(p);
    mono->params.blackBalance[0] = 300;
    std::fill(raw.begin(), raw.end(), 100);
    PL_ProcessMono8(mono.c, raw.data(), out.data(), nullptr, nullptr, 1);
    EXPECT_EQ(raw, std::vector<std::uint8_t>(16 * 8, 0));
}

TEST(FrameDrivers, GreyPatchesThroughTheMonochromeDrivers) {
    for (std::uint32_t mode : {3u, 0u}) {
        PLInitParam p = pltest::colourInit(kW, kH);
        p.colour = 0;
        p.bayerPattern = 4;
        p.outputMode = mode;
        Owned<PLContext8> c8(p);
        c8->params.blackBalance[0] = 8; // the raw frame carries a black level of 8
        std::vector<std::uint8_t> raw(static_cast<std::size_t>(kW) * kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                raw[static_cast<std::size_t>(y) * kW + x] =
                    static_cast<std::uint8_t>(kPatch[patchAt(x, y)][0] + 8);
        const int spp = c8->samplesPerPixel;
        std::vector<std::uint8_t> out(RowBytes8(kW, spp) * kH);
        auto r8 = raw;
        PL_ProcessMono8(c8.c, r8.data(), out.data(), nullptr, nullptr, 1);
        expectPatches(out.data(), spp, 1.0, 0, "mono8", true);
        r8 = raw;
        std::fill(out.begin(), out.end(), 0);
        EXPECT_TRUE(PL_RenderStill8(c8.c, r8.data(), out.data(), 24, kW, kH, kW, kH, 0));
        expectPatches(out.data(), spp, 1.0, 0, "still8 mono", true);

        if (mode != 3) continue;
        p.outputMode = 4; // grey 16-bit
        Owned<PLContext16> c16(p);
        c16->params.blackBalance[0] = 128;
        std::vector<std::uint16_t> r16(raw.size());
        for (std::size_t i = 0; i < raw.size(); ++i)
            r16[i] = static_cast<std::uint16_t>((raw[i] - 8) * 16 + 128);
        std::vector<std::uint16_t> o16(RowSamples16(kW, 1) * kH);
        PL_ProcessMono16(c16.c, r16.data(), reinterpret_cast<std::uint8_t*>(o16.data()), nullptr, nullptr, 1);
        expectPatches(o16.data(), 1, 16.0, 0, "mono16", true);
    }
}

// Histogram callback: counts calls.
int g_histCalls = 0;
void countHistogram(const float*, const float*, const float*, const float*, void*) {
    ++g_histCalls;
}

// One band on the driver's thread against one and three band workers: the same output and display histograms.
// One band against three and one band workers: the demosaic, the band stages and the finish (copy or shift
// into the output) cut into bands give the single band's bytes, with and without a ROI (which keeps the
// demosaic on one thread), for every output mode of the context.
template <class Ctx> void driverBandEquivalence(std::uint32_t mode, bool withRoi, std::uint8_t method) {
    using S = typename Ctx::Sample;
    const int w = 37 * 2, h = 61 * 2;
    PLInitParam p = pltest::colourInit(w, h);
    p.toneMappingAvailable = 1;
    p.outputMode = mode;
    Owned<Ctx> ctx(p);
    ctx->params.vignetOn = 1;
    ctx->params.vignetAmount = 0.8;
    ctx->params.vignetStart = 0.1;
    ctx->params.levelLow[0] = 10;
    ctx->params.contrast = 20;
    ctx->params.flags |= 60u << PL_FLAG_USM_SHIFT;
    ctx->usmRadius = withRoi ? 2 : 5; // binary weights and the fixed-point blur, both across the bands
    ctx->params.demosaicVideo = method;
    const std::int32_t hsb[3] = {25, 160, 5};
    PL_SetHSB(ctx.c, hsb);
    PL_ApplyParams(ctx.c, false);
    PL_SetHistogramCallback(ctx.c, &countHistogram, nullptr, PL_HIST_ONCE | PL_HIST_CONTINUOUS);
    std::mt19937 rng(5 + mode);
    std::vector<S> input(static_cast<std::size_t>(w) * h);
    for (auto& v : input)
        v = static_cast<S>(rng() % (MaxSampleValue(ctx->bitDepth) + 1));
    const RECT roi{3, 5, 3 + 64, 5 + 100};
    auto run = [&](std::vector<std::uint8_t>* out, float hist[4][256]) {
        auto raw = input;
        out->assign(RowSamples16(w, 4) * 2 * h, 0);
        if constexpr (sizeof(S) == 2)
            PL_ProcessRaw16(ctx.c, raw.data(), out->data(), nullptr, withRoi ? &roi : nullptr, 1, 0);
        else
            PL_ProcessRaw8(ctx.c, raw.data(), out->data(), nullptr, withRoi ? &roi : nullptr, 1, 0);
        PL_CopyDisplayHistogram(ctx.c, hist);
    };
    std::vector<std::uint8_t> a, b, c;
    float ha[4][256], hb[4][256], hc[4][256];
    g_histCalls = 0;
    run(&a, ha);
    ASSERT_EQ(PL_StartWorkers(ctx.c, 3), 3u);
    run(&b, hb);
    PL_StopWorkers(ctx.c);
    ASSERT_EQ(PL_StartWorkers(ctx.c, 1), 1u);
    run(&c, hc);
    PL_StopWorkers(ctx.c);
    EXPECT_EQ(g_histCalls, 3);
    EXPECT_EQ(a, b) << "mode " << mode << " roi " << withRoi << " method " << int{method};
    EXPECT_EQ(a, c) << "mode " << mode << " roi " << withRoi << " method " << int{method};
    EXPECT_EQ(std::memcmp(ha, hb, sizeof ha), 0);
    EXPECT_EQ(std::memcmp(ha, hc, sizeof ha), 0);
}

TEST(FrameDrivers, BandWorkersGiveTheSingleBandResult) {
    // Every own kernel is cut into bands (AHD's median pass after them, shared by the same threads), with a
    // ROI (at its own Bayer phase) as without; the output modes differ after the demosaic only, so PPG and
    // AHD are run in one mode a depth.
    for (std::uint8_t method : {std::uint8_t{0}, std::uint8_t{4}, std::uint8_t{1}})
        for (bool withRoi : {false, true}) {
            for (std::uint32_t mode : {0u, 2u})
                driverBandEquivalence<PLContext8>(mode, withRoi, method);
            for (std::uint32_t mode : {0u, 1u, 2u, 5u})
                driverBandEquivalence<PLContext16>(mode, withRoi, method);
        }
    for (std::uint8_t method : {std::uint8_t{2}, std::uint8_t{3}})
        for (bool withRoi : {false, true}) {
            driverBandEquivalence<PLContext8>(0, withRoi, method);
            driverBandEquivalence<PLContext16>(1, withRoi, method);
        }
}

// A 16-bit output at another size than the processed frame: the rescale keeps the samples 16-bit. A grey
// ramp of 12-bit values across the columns (1000 + 16 x) comes out of every 16-bit finish that rescales at
// the ramp's values, halved in width (the mean of two columns) or doubled in height; within half a step,
// since the bilinear demosaic takes half of a green from the upper-left neighbour.
TEST(FrameDrivers, SixteenBitOutputRescaledAtItsDepth) {
    const int w = 32, h = 16;
    auto ramp = [](double x) { return 1000.0 + 16.0 * x; };
    std::vector<std::uint16_t> grey(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            grey[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint16_t>(ramp(x));
    struct Case {
        std::uint32_t mode;
        int outW, outH;
        bool still;
    };
    for (const Case c : {Case{1, 16, 16, false}, Case{1, 32, 32, false}, Case{5, 32, 32, false},
                         Case{1, 16, 16, true}, Case{1, 32, 32, true}}) {
        PLInitParam p = pltest::colourInit(w, h);
        p.outputMode = c.mode;
        p.multithreading = 0;
        if (!c.still) {
            p.outputWidth = c.outW;
            p.outputHeight = c.outH;
        }
        Owned<PLContext16> ctx(p);
        const int spp = ctx->samplesPerPixel;
        std::vector<std::uint16_t> out(RowSamples16(std::max(w, c.outW), spp) * std::max(h, c.outH) * 2, 0);
        auto raw = grey;
        if (c.still)
            ASSERT_TRUE(PL_RenderStill16(ctx.c, raw.data(), reinterpret_cast<std::uint8_t*>(out.data()), 48,
                                         c.outW, c.outH, w, h, 0));
        else
            PL_ProcessRaw16(ctx.c, raw.data(), reinterpret_cast<std::uint8_t*>(out.data()), nullptr, nullptr,
                            1, 0);
        const std::size_t stride = RowSamples16(c.outW, spp);
        const int k = w / c.outW; // columns averaged into one
        for (int y = 1; y < c.outH - 1; ++y)
            for (int x = 1; x < c.outW - 1; ++x)
                for (int s = 0; s < 3; ++s)
                    ASSERT_NEAR(out[stride * y + static_cast<std::size_t>(x) * spp + s],
                                ramp(k * x + (k - 1) / 2.0), 9)
                        << "mode " << c.mode << " " << c.outW << "x" << c.outH << (c.still ? " still" : "")
                        << " at " << x << "," << y;
    }
}

// A still whose working frame cannot be had is not rendered, and the drivers say so.
TEST(FrameDrivers, StillWithoutItsWorkingFrameIsReportedUnrendered) {
    const int w = 16, h = 8;
    Owned<PLContext8> c8(pltest::colourInit(w, h));
    Owned<PLContext16> c16(pltest::colourInit(w, h));
    std::vector<std::uint8_t> r8(w * h, 100), out(RowBytes8(w, 3) * h * 2, 7);
    std::vector<std::uint16_t> r16(w * h, 1600);
    g_failNothrowArrays = true;
    const bool still8 = PL_RenderStill8(c8.c, r8.data(), out.data(), 24, w, h * 2, w, h, 0);
    const bool still16 = PL_RenderStill16(c16.c, r16.data(), out.data(), 24, w, h, w, h, 0);
    g_failNothrowArrays = false;
    EXPECT_FALSE(still8);
    EXPECT_FALSE(still16);
    EXPECT_EQ(out, std::vector<std::uint8_t>(out.size(), 7));
    EXPECT_TRUE(PL_RenderStill16(c16.c, r16.data(), out.data(), 24, w, h, w, h, 0));
}

TEST(FrameDrivers, FrameSizesAfterRoiAndBinning) {
    PLInitParam p = pltest::colourInit(1000, 600);
    Owned<PLContext8> ctx(p);
    PLFrameSizes s;
    ASSERT_TRUE(PL_FrameSizes(ctx.c, nullptr, 3, &s));
    EXPECT_EQ(s.outW, 332);
    EXPECT_EQ(s.outH, 200);
    EXPECT_EQ(s.procW, 332);
    const RECT roi{10, 20, 110, 70};
    ASSERT_TRUE(PL_FrameSizes(ctx.c, &roi, 1, &s));
    EXPECT_EQ(s.procW, 100);
    EXPECT_EQ(s.outH, 50);
    const RECT empty{10, 20, 10, 70};
    EXPECT_FALSE(PL_FrameSizes(ctx.c, &empty, 1, &s));
    std::vector<std::uint8_t> raw(4), out(4);
    PL_ProcessRaw8(ctx.c, raw.data(), out.data(), nullptr, &empty, 1, 0); // refused, nothing read
    PL_ProcessRaw8(nullptr, raw.data(), out.data(), nullptr, nullptr, 1, 0);
    EXPECT_FALSE(PL_RenderStill8(nullptr, raw.data(), out.data(), 24, 2, 2, 2, 2, 0));
}

TEST(FrameDrivers, DeviceSamplesAboveTheDepthAndMissingOutputs) {
    // A 12-bit camera whose device sends 16-bit values: the user's linear table (4096 entries) is never read
    // beyond its end.
    PLInitParam p = pltest::colourInit(16, 8);
    std::vector<std::uint16_t> linear(4096);
    for (std::size_t i = 0; i < linear.size(); ++i)
        linear[i] = static_cast<std::uint16_t>(i / 2);
    p.userLinear16 = linear.data();
    p.outputMode = 1;
    Owned<PLContext16> ctx(p);
    std::vector<std::uint16_t> raw(16 * 8, 0xFFFF), out(RowSamples16(16, 3) * 8);
    PL_ProcessRaw16(ctx.c, raw.data(), reinterpret_cast<std::uint8_t*>(out.data()), nullptr, nullptr, 1, 0);
    EXPECT_EQ(raw[0], 2047);
    // No output buffer and no frame of the context's own to work in: the frame is not processed.
    PL_ProcessRaw16(ctx.c, raw.data(), nullptr, nullptr, nullptr, 1, 0);
    PLInitParam q = pltest::colourInit(16, 8);
    Owned<PLContext8> c8(q);
    std::vector<std::uint8_t> r8(16 * 8, 10);
    PL_ProcessRaw8(c8.c, r8.data(), nullptr, nullptr, nullptr, 1, 0);
    PL_ProcessMono8(c8.c, r8.data(), nullptr, nullptr, nullptr, 1);
    PL_ProcessYuvFrame(c8.c, nullptr, nullptr, 1, nullptr);
    EXPECT_TRUE(PL_RenderStill8(c8.c, r8.data(), nullptr, 24, 16, 8, 16, 8, 0));
}

TEST(FrameDrivers, OutputFilledWhenTheWorkingFrameIsTheContexts) {
    // A camera whose output size differs from its frame size works in the context's resample frame; a region
    // of interest makes both sizes equal, and the frame must still reach the output.
    PLInitParam p = pltest::colourInit(32, 16);
    p.outputWidth = 16;
    Owned<PLContext8> ctx(p);
    ASSERT_TRUE(ctx->resampleFrame);
    const RECT roi{0, 0, 16, 8};
    std::vector<std::uint8_t> raw(16 * 8, 120), out(RowBytes8(16, 3) * 8, 0);
    PL_ProcessRaw8(ctx.c, raw.data(), out.data(), nullptr, &roi, 1, 0);
    EXPECT_EQ(out[RowBytes8(16, 3) * 4 + 3 * 8], 120);
}

TEST(FrameDrivers, YuvUserLinearTableOnEveryColourSample) {
    PLInitParam p = pltest::colourInit(8, 4);
    std::uint8_t invert[256];
    for (int i = 0; i < 256; ++i)
        invert[i] = static_cast<std::uint8_t>(255 - i);
    p.userLinear8 = invert;
    Owned<PLContext8> ctx(p);
    std::vector<std::uint8_t> out(RowBytes8(8, 3) * 4, 40);
    PL_ProcessYuvFrame(ctx.c, out.data(), nullptr, 1, nullptr);
    EXPECT_EQ(out, std::vector<std::uint8_t>(out.size(), 215));
}

struct SeenByCallback {
    std::uint32_t fourcc = 0;
    int firstSample = -1;
};
SeenByCallback g_seen;
int seeRaw(std::uint32_t fourcc, int, int, const void* raw, void*, std::uint8_t, void*) {
    g_seen.fourcc = fourcc;
    g_seen.firstSample = static_cast<const std::uint8_t*>(raw)[0];
    return 0;
}

TEST(FrameDrivers, RoiPatternForDemosaicContextPatternForBlackLevel) {
    PLInitParam p = pltest::colourInit(64, 32); // pattern 1
    Owned<PLContext8> ctx(p);
    ctx->params.blackBalance[0] = 30; // red only
    PL_SetDemosaicCallback(ctx.c, &seeRaw, nullptr);
    const RECT roi{1, 0, 17, 8};
    std::vector<std::uint8_t> raw(16 * 8, 100), out(RowBytes8(64, 3) * 32);
    PL_ProcessRaw8(ctx.c, raw.data(), out.data(), nullptr, &roi, 1, 0);
    EXPECT_EQ(g_seen.fourcc, MakeFourCC('G', 'R', 'B', 'G')); // pattern 1 seen from column 1
    EXPECT_EQ(g_seen.firstSample, 70); // yet sample (0, 0) lost the red level: the context's pattern
}

TEST(FrameDrivers, HistogramRequestOnceAndEveryFrame) {
    PLInitParam p = pltest::colourInit(16, 8);
    Owned<PLContext8> ctx(p);
    std::vector<std::uint8_t> raw(16 * 8, 90), out(RowBytes8(16, 3) * 8);
    g_histCalls = 0;
    PL_SetHistogramCallback(ctx.c, &countHistogram, nullptr, PL_HIST_ONCE);
    for (int i = 0; i < 3; ++i)
        PL_ProcessRaw8(ctx.c, raw.data(), out.data(), nullptr, nullptr, 1, 0);
    EXPECT_EQ(g_histCalls, 1);
    EXPECT_EQ(ctx->histogramRequest.load(), 0u);
    PL_SetHistogramCallback(ctx.c, &countHistogram, nullptr, PL_HIST_ONCE | PL_HIST_CONTINUOUS);
    for (int i = 0; i < 3; ++i)
        PL_ProcessRaw8(ctx.c, raw.data(), out.data(), nullptr, nullptr, 1, 0);
    EXPECT_EQ(g_histCalls, 4);
}

TEST(FrameDrivers, StillFinishByOutputBits) {
    PLInitParam p = pltest::colourInit(8, 4);
    Owned<PLContext8> ctx(p);
    ctx->params.mirror = 1;
    std::vector<std::uint8_t> raw(32);
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<std::uint8_t> a(RowBytes8(8, 3) * 4), b(a.size());
    auto r = raw;
    EXPECT_TRUE(PL_RenderStill8(ctx.c, r.data(), a.data(), 24, 8, 4, 8, 4, 0));
    r = raw;
    EXPECT_TRUE(PL_RenderStill8(ctx.c, r.data(), b.data(), 32, 8, 4, 8, 4, 0));
    EXPECT_EQ(a, b); // whatever the output bits, finished as the video frames of the context's mode: mirrored
    // 48 output bits from the 8-bit context: its 8-bit frame is mirrored as 8-bit pixels, and nothing beyond
    // it is touched (the buffer holds exactly the frame).
    r = raw;
    std::vector<std::uint8_t> c(a.size());
    EXPECT_TRUE(PL_RenderStill8(ctx.c, r.data(), c.data(), 48, 8, 4, 8, 4, 0));
    EXPECT_EQ(c, a);
    // A still larger than the video frame turned by 90 degrees after a video frame made the scratch.
    ctx->params.mirror = 0;
    ctx->params.flags |= PL_FLAG_ROTATE90;
    std::vector<std::uint8_t> video(RowBytes8(8, 3) * 4);
    r = raw;
    PL_ProcessRaw8(ctx.c, r.data(), video.data(), nullptr, nullptr, 1, 0);
    const std::size_t scratch = ctx->rotateBuffer.buffer.size();
    std::vector<std::uint8_t> big(32 * 16, 50), still(RowBytes8(32, 3) * 16), turned(RowBytes8(16, 3) * 32);
    ASSERT_GT(still.size(), scratch);
    EXPECT_TRUE(PL_RenderStill8(ctx.c, big.data(), turned.data(), 24, 32, 16, 32, 16, 0));
    EXPECT_GE(ctx->rotateBuffer.buffer.size(), still.size());
}

// A frame turned by a quarter is rendered aside and turned into the output, which holds only the turned
// frame: nothing is written past it (the unturned frame, with its rows padded, can be larger), and its pixels
// are the unturned frame's (mirrored, negated, and widened where a 16-bit mode holds 8-bit samples) turned by
// the kernel's rule. Sizes where the unturned frame is the larger.
TEST(FrameDrivers, QuarterTurnWritesOnlyTheTurnedFrame) {
    struct Case {
        const char* name;
        bool colour, wide, wideOut;
        std::uint32_t mode;
        int w, h;
    };
    const Case cases[] = {{"colour 8-bit RGB24", true, false, false, 0, 6, 4},
                          {"mono 8-bit grey", false, false, false, 3, 5, 4},
                          {"colour 8-bit RGB48", true, false, true, 1, 6, 4},
                          {"colour 8-bit RGB64", true, false, true, 5, 6, 4},
                          {"mono 8-bit grey 16", false, false, true, 4, 5, 4},
                          {"colour 16-bit RGB24", true, true, false, 0, 6, 4},
                          {"mono 16-bit grey", false, true, true, 4, 5, 4},
                          {"colour 16-bit RGB48", true, true, true, 1, 6, 4}};
    std::mt19937 rng(17);
    for (const Case& c : cases)
        for (std::uint32_t rot : {PL_FLAG_ROTATE90, PL_FLAG_ROTATE270}) {
            SCOPED_TRACE(std::string(c.name) + (rot == PL_FLAG_ROTATE90 ? " 90" : " 270"));
            PLInitParam p = pltest::colourInit(c.w, c.h);
            p.colour = c.colour ? 1 : 0;
            p.bayerPattern = c.colour ? 1 : 4;
            p.outputMode = c.mode;
            const std::size_t sample = c.wideOut ? 2 : 1;
            std::vector<std::uint16_t> raw(static_cast<std::size_t>(c.w) * c.h);
            for (auto& v : raw)
                v = static_cast<std::uint16_t>(rng() & (c.wide ? 0xFFF : 0xFF));
            // Renders the frame with the flags `flags` into `out`.
            const auto render = [&](std::uint32_t flags, std::vector<std::uint8_t>& out) {
                const auto setUp = [&](PLContextBase* ctx) {
                    ctx->params.mirror = 1;
                    ctx->params.flags |= PL_FLAG_NEGATIVE | flags;
                };
                if (c.wide) {
                    Owned<PLContext16> ctx(p);
                    setUp(ctx.c);
                    auto r = raw;
                    if (c.colour)
                        PL_ProcessRaw16(ctx.c, r.data(), out.data(), nullptr, nullptr, 1, 0);
                    else
                        PL_ProcessMono16(ctx.c, r.data(), out.data(), nullptr, nullptr, 1);
                    return ctx->samplesPerPixel;
                }
                Owned<PLContext8> ctx(p);
                setUp(ctx.c);
                std::vector<std::uint8_t> r(raw.begin(), raw.end());
                if (c.colour)
                    PL_ProcessRaw8(ctx.c, r.data(), out.data(), nullptr, nullptr, 1, 0);
                else
                    PL_ProcessMono8(ctx.c, r.data(), out.data(), nullptr, nullptr, 1);
                return ctx->samplesPerPixel;
            };
            const auto spp = static_cast<std::uint8_t>(OutputModeSamples(c.mode));
            const std::size_t turnedBytes = (c.wideOut ? RowSamples16(c.h, spp) * 2 : RowBytes8(c.h, spp)) *
                                            static_cast<std::size_t>(c.w);
            const std::size_t plainBytes = (c.wideOut ? RowSamples16(c.w, spp) * 2 : RowBytes8(c.w, spp)) *
                                           static_cast<std::size_t>(c.h);
            // The unturned render, turned in place by the kernel (its buffer holds either orientation).
            std::vector<std::uint8_t> want(std::max(plainBytes, turnedBytes), 0);
            ASSERT_EQ(render(0, want), spp);
            RotateScratch scratch;
            const bool cw = rot == PL_FLAG_ROTATE90;
            if (c.wideOut) {
                ASSERT_TRUE(AllocRotateBufferUshort(scratch, c.w, c.h, c.w, c.h, spp));
                auto* f = reinterpret_cast<std::uint16_t*>(want.data());
                ASSERT_TRUE(cw ? Rotate90Ushort(f, scratch, c.w, c.h, spp, want.size())
                               : Rotate270Ushort(f, scratch, c.w, c.h, spp, want.size()));
            } else {
                ASSERT_TRUE(AllocRotateBufferByte(scratch, c.w, c.h, c.w, c.h, spp));
                ASSERT_TRUE(cw ? Rotate90Byte(want.data(), scratch, c.w, c.h, spp, want.size())
                               : Rotate270Byte(want.data(), scratch, c.w, c.h, spp, want.size()));
            }
            // The turned render into a buffer of the turned frame's size, guard bytes after it.
            constexpr std::size_t kGuard = 64;
            std::vector<std::uint8_t> got(turnedBytes + kGuard, 0xA5);
            render(rot, got);
            for (std::size_t i = turnedBytes; i < got.size(); ++i)
                ASSERT_EQ(got[i], 0xA5) << "written " << i - turnedBytes << " bytes past the turned frame";
            const std::size_t stride = turnedBytes / static_cast<std::size_t>(c.w), used = c.h * spp * sample;
            // The fourth sample of a four-sample pixel is never written by the render, so it is not compared.
            for (int y = 0; y < c.w; ++y)
                for (std::size_t b = 0; b < used; ++b)
                    if (spp != 4 || b / sample % 4 != 3) {
                        ASSERT_EQ(got[y * stride + b], want[y * stride + b]) << "row " << y << " byte " << b;
                    }
        }
}

// The turns run on the band workers (a quarter turn by each band's rows as they are rendered, or by output
// rows after a stage of the whole frame, here the unsharp mask; the half turn by row pairs): a frame large
// enough for every band to take part comes out as the driver's thread alone makes it, at 8 and 16 bits.
TEST(FrameDrivers, TurnsOnTheBandWorkersGiveTheFrameOfOneThread) {
    std::mt19937 rng(23);
    for (bool wide : {false, true})
        for (std::uint32_t usm : {0u, 60u})
            for (std::uint32_t rot : {PL_FLAG_ROTATE90, PL_FLAG_ROTATE180, PL_FLAG_ROTATE270}) {
                SCOPED_TRACE(std::string(wide ? "16-bit RGB48" : "8-bit RGB24") + " rotation flag " +
                             std::to_string(rot) + " unsharp mask " + std::to_string(usm));
                constexpr int kW = 70, kH = 131;
                PLInitParam p = pltest::colourInit(kW, kH);
                p.outputMode = wide ? 1 : 0;
                std::vector<std::uint16_t> raw(std::size_t{kW} * kH);
                for (auto& v : raw)
                    v = static_cast<std::uint16_t>(rng() & (wide ? 0xFFF : 0xFF));
                const std::size_t bytes = RotateScratchBytes(kW, kH, 3, wide ? 2 : 1);
                const auto render = [&](std::uint32_t workers) {
                    std::vector<std::uint8_t> out(bytes, 0xA5);
                    const auto run = [&](auto* ctx) {
                        EXPECT_EQ(PL_StartWorkers(ctx, workers), workers);
                        ctx->params.flags |= rot | usm << PL_FLAG_USM_SHIFT;
                    };
                    if (wide) {
                        Owned<PLContext16> ctx(p);
                        run(ctx.c);
                        auto r = raw;
                        PL_ProcessRaw16(ctx.c, r.data(), out.data(), nullptr, nullptr, 1, 0);
                    } else {
                        Owned<PLContext8> ctx(p);
                        run(ctx.c);
                        std::vector<std::uint8_t> r(raw.begin(), raw.end());
                        PL_ProcessRaw8(ctx.c, r.data(), out.data(), nullptr, nullptr, 1, 0);
                    }
                    return out;
                };
                const auto alone = render(0);
                EXPECT_NE(alone, std::vector<std::uint8_t>(bytes, 0xA5));
                EXPECT_EQ(render(3), alone);
            }
}

// A frame turned in its bands (each band's rows rendered, mirrored, inverted and turned into the output a few
// rows at a time) gives the bytes of the upright render finished by the whole-frame kernels: every turn, each
// mirror, with and without the negative, 8- and 16-bit outputs of 8- and 16-bit contexts, frames stored top
// down and bottom up, bands of uneven heights (no workers, one, three) and sizes that are no multiple of the
// turn's blocks nor of the rows a band works on at a time.
TEST(FrameDrivers, FramesTurnedInTheirBandsGiveTheWholeFrameTurned) {
    struct Size {
        int w, h;
    };
    std::mt19937 rng(41);
    for (bool wide : {false, true})
        for (std::uint32_t mode : {0u, 1u, 2u, 5u})
            for (const Size sz : {Size{70, 131}, Size{46, 301}})
                for (std::uint8_t topDown : {0, 1}) {
                    const auto spp = static_cast<std::uint8_t>(OutputModeSamples(mode));
                    const bool out16 = OutputModeIs16Bit(mode);
                    const int w = sz.w, h = sz.h;
                    PLInitParam p = pltest::colourInit(w, h);
                    p.outputMode = mode;
                    p.topDown = topDown;
                    std::vector<std::uint16_t> raw(static_cast<std::size_t>(w) * h);
                    for (auto& v : raw)
                        v = static_cast<std::uint16_t>(rng() & (wide ? 0xFFF : 0xFF));
                    const auto bytesOf = [&](int bw, int bh) {
                        return (out16 ? RowSamples16(bw, spp) * 2 : RowBytes8(bw, spp)) *
                               static_cast<std::size_t>(bh);
                    };
                    const std::size_t bytes = std::max(bytesOf(w, h), bytesOf(h, w));
                    Owned<PLContext8> ctx8(p);
                    Owned<PLContext16> ctx16(p);
                    PLContextBase* base = wide ? static_cast<PLContextBase*>(ctx16.c) : ctx8.c;
                    const int bitDepth = wide ? ctx16->bitDepth : 8;
                    const auto render = [&](std::uint32_t flags, std::uint8_t mirror) {
                        std::vector<std::uint8_t> out(bytes, 0xA5);
                        base->params.flags =
                            (base->params.flags & ~(PL_FLAG_ROTATE_MASK | PL_FLAG_NEGATIVE)) | flags;
                        base->params.mirror = mirror;
                        if (wide) {
                            auto r = raw;
                            PL_ProcessRaw16(ctx16.c, r.data(), out.data(), nullptr, nullptr, 1, 0);
                        } else {
                            std::vector<std::uint8_t> r(raw.begin(), raw.end());
                            PL_ProcessRaw8(ctx8.c, r.data(), out.data(), nullptr, nullptr, 1, 0);
                        }
                        return out;
                    };
                    const std::vector<std::uint8_t> upright = render(0, 0);
                    const std::size_t sample = out16 ? 2 : 1;
                    for (std::uint32_t workers : {0u, 1u, 3u}) {
                        PL_StopWorkers(base);
                        ASSERT_EQ(PL_StartWorkers(base, workers), workers);
                        for (std::uint32_t rot : {PL_FLAG_ROTATE90, PL_FLAG_ROTATE180, PL_FLAG_ROTATE270})
                            for (std::uint8_t mirror = 0; mirror < 4; ++mirror) {
                                const bool negative = (mirror + rot / PL_FLAG_ROTATE90 + workers) % 2 != 0;
                                SCOPED_TRACE(std::string(wide ? "16-bit" : "8-bit") + " context, mode " +
                                             std::to_string(mode) + ", " + std::to_string(w) + " x " +
                                             std::to_string(h) + (topDown ? " top down" : " bottom up") +
                                             ", " + std::to_string(workers) + " workers, rotation flag " +
                                             std::to_string(rot) + ", mirror " + std::to_string(mirror) +
                                             (negative ? ", negative" : ""));
                                // The upright frame finished by the whole-frame kernels: mirror, negative,
                                // then the turn (a quarter turn into a buffer of the turned frame).
                                std::vector<std::uint8_t> want = upright;
                                const bool quarter = rot != PL_FLAG_ROTATE180;
                                std::vector<std::uint8_t> turned(bytes, 0xA5);
                                if (out16) {
                                    auto* f = reinterpret_cast<std::uint16_t*>(want.data());
                                    FlipUshort(mirror, w, h, f, spp, false);
                                    if (negative) NegativeUshort(f, w, h, spp, bitDepth, false);
                                    if (quarter)
                                        ASSERT_TRUE(TurnQuarterUshort(
                                            f, reinterpret_cast<std::uint16_t*>(turned.data()), w, h, spp,
                                            rot == PL_FLAG_ROTATE90));
                                    else
                                        Rotate180Ushort(f, w, h, spp);
                                } else {
                                    FlipByte(mirror, w, h, want.data(), spp, false);
                                    if (negative) NegativeByte(want.data(), w, h, spp, false);
                                    if (quarter)
                                        ASSERT_TRUE(TurnQuarterByte(want.data(), turned.data(), w, h, spp,
                                                                    rot == PL_FLAG_ROTATE90));
                                    else
                                        Rotate180Byte(want.data(), w, h, spp);
                                }
                                if (quarter) want = turned;
                                const int rows = quarter ? w : h;
                                const std::size_t stride = bytesOf(quarter ? h : w, rows) / rows;
                                const std::size_t used =
                                    static_cast<std::size_t>(quarter ? h : w) * spp * sample;
                                const std::vector<std::uint8_t> got =
                                    render(rot | (negative ? PL_FLAG_NEGATIVE : 0u), mirror);
                                // The fourth sample of a four-sample pixel is never rendered; the widening of
                                // an 8-bit context's frame to a 16-bit mode fills the rows' padding (the
                                // kernels leave it).
                                for (std::size_t i = 0; i < got.size(); ++i) {
                                    const bool pixel = i < stride * rows && i % stride < used;
                                    if (pixel && spp == 4 && i % stride / sample % 4 == 3) continue;
                                    if (!pixel && !wide && out16 && i < stride * rows) continue;
                                    ASSERT_EQ(got[i], want[i])
                                        << "row " << i / stride << " byte " << i % stride;
                                }
                            }
                    }
                }
}

// An output limit (a sample sized for the frame as delivered only): a frame turned by a quarter straight from
// the pipeline's own frame is rendered into it and nothing past it is written; a frame that would be written
// there at its unturned size first (not turned, turned by 180 degrees, or resampled from another size) and
// that needs more than the limit leaves the output untouched and is reported refused. Sizes where the
// unturned frame is the larger.
TEST(FrameDrivers, OutputLimitTakesOnlyTheFramesThatFitIt) {
    struct Case {
        const char* name;
        bool colour, wide;
        std::uint32_t mode;
        int frameW, frameH; // the frame before the resample to 6 x 4
    };
    const Case cases[] = {{"colour 8-bit RGB24", true, false, 0, 6, 4},
                          {"mono 8-bit grey", false, false, 3, 5, 4},
                          {"colour 16-bit RGB24", true, true, 0, 6, 4},
                          {"mono 16-bit grey 16", false, true, 4, 5, 4},
                          {"colour 8-bit RGB24 resampled", true, false, 0, 12, 8}};
    for (const Case& c : cases)
        for (std::uint32_t rot : {0u, PL_FLAG_ROTATE90, PL_FLAG_ROTATE180, PL_FLAG_ROTATE270}) {
            SCOPED_TRACE(std::string(c.name) + " rotation flag " + std::to_string(rot));
            const int w = c.frameW == 12 ? 6 : c.frameW, h = 4;
            PLInitParam p = pltest::colourInit(c.frameW, c.frameH);
            p.outputWidth = w;
            p.outputHeight = h;
            p.colour = c.colour ? 1 : 0;
            p.bayerPattern = c.colour ? 1 : 4;
            p.outputMode = c.mode;
            const auto spp = OutputModeSamples(c.mode);
            const bool out16 = OutputModeIs16Bit(c.mode);
            const auto bytes = [&](int bw, int bh) {
                return (out16 ? RowSamples16(bw, spp) * 2 : RowBytes8(bw, spp)) *
                       static_cast<std::size_t>(bh);
            };
            const std::size_t limit = bytes(h, w);
            ASSERT_LT(limit, bytes(w, h));
            const bool fits = (rot == PL_FLAG_ROTATE90 || rot == PL_FLAG_ROTATE270) && c.frameW == w;
            std::vector<std::uint8_t> out(limit + 64, 0xA5);
            std::vector<std::uint16_t> raw(static_cast<std::size_t>(c.frameW) * c.frameH, 40);
            bool refused;
            const auto render = [&](PLContextBase* ctx, auto process) {
                ctx->params.flags |= rot;
                ctx->outputLimit = limit;
                process();
                refused = ctx->outputRefused;
            };
            if (c.wide) {
                Owned<PLContext16> ctx(p);
                render(ctx.c, [&] {
                    if (c.colour)
                        PL_ProcessRaw16(ctx.c, raw.data(), out.data(), nullptr, nullptr, 1, 0);
                    else
                        PL_ProcessMono16(ctx.c, raw.data(), out.data(), nullptr, nullptr, 1);
                });
            } else {
                Owned<PLContext8> ctx(p);
                std::vector<std::uint8_t> r(raw.begin(), raw.end());
                render(ctx.c, [&] {
                    if (c.colour)
                        PL_ProcessRaw8(ctx.c, r.data(), out.data(), nullptr, nullptr, 1, 0);
                    else
                        PL_ProcessMono8(ctx.c, r.data(), out.data(), nullptr, nullptr, 1);
                });
            }
            EXPECT_EQ(refused, !fits);
            std::size_t written = 0;
            for (std::size_t i = 0; i < out.size(); ++i)
                if (out[i] != 0xA5) written = i + 1;
            if (fits) {
                EXPECT_GT(written, limit / 2);
            }
            EXPECT_LE(written, fits ? limit : 0);
        }
}

struct Reported {
    std::intptr_t temperature = 0;
    std::uint32_t tint = 0;
    std::int32_t gains[3] = {};
    int once = 0, init = 0;
};
Reported g_rep;

TEST(FrameDrivers, WhiteBalanceOnceIsServedAndReportedByMode) {
    for (bool tempTint : {true, false}) {
        pltest::MemoryStore store;
        store.tempTint = tempTint;
        PLInitParam p = pltest::colourInit(16, 8, &store);
        p.hooks.awbOnceProc = [](const void* r, std::uint32_t v, void*) {
            ++g_rep.once;
            g_rep.temperature = reinterpret_cast<std::intptr_t>(r);
            g_rep.tint = v;
        };
        p.hooks.awbInitProc = [](const void* g, void*) {
            ++g_rep.init;
            std::memcpy(g_rep.gains, g, sizeof g_rep.gains);
        };
        Owned<PLContext8> ctx(p);
        g_rep = {};
        ctx->wbOncePending = 1;
        std::vector<std::uint8_t> raw(16 * 8, 90), out(RowBytes8(16, 3) * 8);
        PL_ProcessRaw8(ctx.c, raw.data(), out.data(), nullptr, nullptr, 1, 0);
        PL_ProcessRaw8(ctx.c, raw.data(), out.data(), nullptr, nullptr, 1, 0);
        EXPECT_EQ(ctx->wbOncePending.load(), 0);
        if (tempTint) {
            EXPECT_EQ(g_rep.once, 1);
            EXPECT_EQ(g_rep.init, 0);
            EXPECT_EQ(g_rep.temperature, ctx->params.temperature);
            EXPECT_EQ(g_rep.tint, static_cast<std::uint32_t>(ctx->params.tint));
        } else {
            EXPECT_EQ(g_rep.once, 0);
            EXPECT_EQ(g_rep.init, 1);
            EXPECT_EQ(g_rep.gains[1], ctx->wbGain[1] - 128);
        }
    }
}

TEST(FrameDrivers, DefectsRepairedBeforeTheDriverSeeThemGone) {
    // A defect table applied by the dispatcher (as the grabber does) and then the driver: the output shows no
    // hot pixel.
    PLInitParam p = pltest::colourInit(16, 16);
    Owned<PLContext8> ctx(p);
    std::vector<std::uint8_t> raw(256, 60), clean(256, 60), out(RowBytes8(16, 3) * 16), ref(out.size());
    raw[6 * 16 + 6] = 255;
    const DefectEntry e[] = {{6, 6, 1}};
    PL_RepairDefects(ctx.c, 1, e, 16, 16, raw.data(), nullptr);
    PL_ProcessRaw8(ctx.c, raw.data(), out.data(), nullptr, nullptr, 1, 0);
    PL_ProcessRaw8(ctx.c, clean.data(), ref.data(), nullptr, nullptr, 1, 0);
    EXPECT_EQ(out, ref);
}

} // namespace
