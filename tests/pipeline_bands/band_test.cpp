/*
 * Checks that a frame cut into bands and shared among worker threads comes out bit for bit as on
 * one thread, then checks single stages on small hand-made buffers. Whole-frame tests hold a
 * context in Owned, set its parameters, and let runFrame begin the frame, process the pixels in
 * place and copy the histogram. Because processing overwrites its buffer, a run gets its own copy
 * of the input. Stage tests call the stage functions directly with tables built on the spot, so
 * the expected values can be worked out by hand.
 */
#include "pipeline/bands/band_stages.h"
#include "pipeline/bands/band_workers.h"
#include "pipeline/context/pl_context.h"
#include "pipeline/stats/histogram.h"
#include "pipeline/tables/builders.h"
#include "pipeline/tables/context_tables.h"
#include "pipeline/util/numeric.h"
#include "tests/pipeline/test_support.h"
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

// Ties a context to a scope: the destructor calls PL_Fini even when a failed ASSERT leaves the
// test early. Keep one Owned per context, since the destructor finishes whatever pointer it holds.
template <class Ctx> struct Owned {
    Ctx* c;
    explicit Owned(PLInitParam p) : c(PL_Init<Ctx>(&p)) {}
    ~Owned() { PL_Fini(c); }
    Ctx* operator->() { return c; }
};

template <class S>
std::vector<S> randomFrame(int w, int h, int spp, std::uint32_t maxval, std::uint32_t seed) {
    // The stride counts elements of S, not bytes, so it sizes the vector directly. Row padding is
    // filled with random values too, which lets whole-buffer comparisons notice a write to it.
    std::size_t stride = sizeof(S) == 1 ? RowBytes8(w, spp) : RowSamples16(w, spp);
    std::vector<S> f(stride * static_cast<std::size_t>(h));
    std::mt19937 rng(seed);
    for (auto& v : f)
        v = static_cast<S>(rng() % (maxval + 1));
    return f;
}

// Settings that make every band stage do work.
template <class Ctx> void busySettings(Ctx* ctx) {
    ctx->params.vignetOn = 1;
    ctx->params.vignetAmount = 0.8;
    ctx->params.vignetStart = 0.1;
    ctx->params.levelLow[0] = 10;
    ctx->params.levelHigh[2] = 200;
    ctx->params.contrast = 20;
    ctx->params.gamma = 80;
    const std::int32_t hsb[3] = {25, 160, 5};
    PL_SetHSB(ctx, hsb);
    // Comes last so that it sees the fields stored directly above as well as the HSB values.
    PL_ApplyParams(ctx, false);
}

template <class Ctx>
void runFrame(Ctx* ctx, std::vector<typename Ctx::Sample>& frame, int w, int h, float hist[4][256]) {
    PL_BeginFrame(ctx);
    // Set again for every frame because a test may have cleared it, as the rerun in the table swap
    // test does.
    ctx->histogramWanted = 1;
    PL_ProcessBands(ctx, frame.data(), w, h);
    PL_CopyDisplayHistogram(ctx, hist);
}

// The caller names the sample count it expects from the output mode. The buffers are sized from
// that count, so the ASSERT on samplesPerPixel has to pass before any frame is processed.
template <class Ctx> void bandSplitEquivalence(int spp, std::uint32_t outputMode) {
    using S = typename Ctx::Sample;
    // Three workers and the driver make four bands, so heights 1 and 2 leave some without a row,
    // and 601 = 4 x 150 + 1 does not divide evenly.
    for (int h : {1, 2, 601}) {
        const int w = 37;
        PLInitParam p = pltest::colourInit(w, h);
        p.outputMode = outputMode;
        p.toneMappingAvailable = 1;
        Owned<Ctx> ctx(p);
        busySettings(ctx.c);
        ASSERT_EQ(ctx->samplesPerPixel, spp);
        const std::uint32_t maxval = MaxSampleValue(ctx->bitDepth);
        const auto input = randomFrame<S>(w, h, spp, maxval, 99u + static_cast<std::uint32_t>(h));
        auto a = input, b = input, c = input;
        float ha[4][256], hb[4][256], hc[4][256];
        runFrame(ctx.c, a, w, h, ha); // one band on this thread
        ASSERT_EQ(PL_StartWorkers(ctx.c, 3), 3u);
        runFrame(ctx.c, b, w, h, hb); // three workers and the driver's band
        PL_StopWorkers(ctx.c);
        ASSERT_EQ(PL_StartWorkers(ctx.c, 1), 1u);
        runFrame(ctx.c, c, w, h, hc);
        // Guards the comparisons below: if no stage changed anything, the three runs would agree
        // without proving anything.
        EXPECT_NE(a, input) << h;
        EXPECT_EQ(a, b) << h;
        EXPECT_EQ(a, c) << h;
        // A bitwise comparison with no tolerance: the number of bands may not show even in the
        // last bit of a histogram value.
        EXPECT_EQ(std::memcmp(ha, hb, sizeof ha), 0) << h;
        EXPECT_EQ(std::memcmp(ha, hc, sizeof ha), 0) << h;
        // Every pixel counted exactly once.
        double sum = 0;
        for (float v : hb[1])
            sum += v;
        EXPECT_NEAR(sum, 1.0, 1e-4);
        if (spp == 4) {
            const std::size_t stride = sizeof(S) == 1 ? RowBytes8(w, spp) : RowSamples16(w, spp);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // For 8-bit samples a row takes 37 x 4 = 148 bytes, so the fourth sample of
                    // pixel x = 2 in row 1 is at 148 + 8 + 3 = 159.
                    const std::size_t i = stride * y + static_cast<std::size_t>(x) * 4 + 3;
                    ASSERT_EQ(b[i], input[i]); // the fourth sample is left alone
                }
        }
    }
}

TEST(Bands, OneBandAgainstThreeEightBit) {
    bandSplitEquivalence<PLContext8>(3, 0);
}
TEST(Bands, OneBandAgainstThreeEightBitFourSamples) {
    bandSplitEquivalence<PLContext8>(4, 2);
}
TEST(Bands, OneBandAgainstThreeSixteenBit) {
    bandSplitEquivalence<PLContext16>(3, 1);
}
TEST(Bands, OneBandAgainstThreeSixteenBitFourSamples) {
    bandSplitEquivalence<PLContext16>(4, 5);
}

// The rows pin both sides of each threshold: 3 CPUs give no worker, 4 and 7 give one, 8 gives
// three. The last three rows have CPUs to spare but change one condition each (colour, isp,
// multi), and each alone is enough to get none.
TEST(Bands, StartPolicy) {
    struct Case {
        std::uint32_t cpus;
        bool colour, isp, multi;
        std::uint32_t want;
    } cases[] = {{3, true, false, true, 0},  {4, true, false, true, 1},   {7, true, false, true, 1},
                 {8, true, false, true, 3},  {16, false, false, true, 0}, {16, true, true, true, 0},
                 {16, true, false, false, 0}};
    for (const Case& c : cases) {
        PLInitParam p = pltest::colourInit(16, 16);
        p.colour = c.colour;
        p.cameraIsp = c.isp;
        Owned<PLContext8> ctx(p);
        // Overwritten before PL_Start so that the result does not depend on the machine running
        // the test.
        ctx->switches.cpuCount = c.cpus;
        PL_Start(ctx.c, c.multi);
        EXPECT_EQ(ctx->workerCount, c.want) << c.cpus;
        PL_Start(ctx.c, c.multi); // a second start adds nothing
        EXPECT_EQ(ctx->workerCount, c.want) << c.cpus;
    }
}

TEST(Bands, TablesRebuiltWhileFramesRunAreSwappedBetweenFrames) {
    const int w = 64, h = 48;
    PLInitParam p = pltest::colourInit(w, h);
    Owned<PLContext8> ctx(p);
    busySettings(ctx.c);
    ASSERT_EQ(PL_StartWorkers(ctx.c, 3), 3u);
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        for (int i = 0; !stop.load(); ++i) {
            // The values change on every pass and stay within 0..179, 100..149 and 0..63; pass 200
            // gives 20, 100 and 8.
            const std::int32_t hsb[3] = {i % 180, 100 + i % 50, i % 64};
            PL_SetHSB(ctx.c, hsb);
            PL_UpdateLevelLut(ctx.c);
        }
    });
    const auto input = randomFrame<std::uint8_t>(w, h, 3, 255, 5);
    for (int frame = 0; frame < 40; ++frame) {
        auto a = input;
        float hist[4][256];
        runFrame(ctx.c, a, w, h, hist);
        // Every band of one frame used the same tables: rerunning with the frame's snapshot on one band gives
        // the same picture.
        auto b = input;
        // The rerun must not call PL_BeginFrame, which could pick up tables the setter has
        // finished meanwhile. A worker count of 0 keeps the whole frame on this thread; the real
        // count is put back before the next frame.
        const std::uint32_t workers = ctx->workerCount;
        ctx->workerCount = 0;
        ctx->histogramWanted = 0;
        PL_ProcessBands(ctx.c, b.data(), w, h);
        ctx->workerCount = workers;
        ASSERT_EQ(a, b) << frame;
    }
    // Has to precede the join, because the setter loops until it reads true.
    stop = true;
    lvxtest::Join(setter, "the worker count setter to end");
}

TEST(Vignetting, TablesCoverEveryDistance) {
    for (auto [w, h] : {std::pair{1280, 960}, std::pair{640, 480}, std::pair{1920, 1080}, std::pair{1, 1}}) {
        auto t = PL_CalcVignetTable(w, h, 1.0, 0.125);
        ASSERT_TRUE(t);
        const std::int32_t largest = *std::max_element(t->map.begin(), t->map.end());
        // Map entries are indices into gain, so the largest one must lie below its size or a
        // lookup would run past the end.
        EXPECT_GT(t->gain.size(), static_cast<std::size_t>(largest)) << w;
        // Half the frame's diagonal, rounded: 1280 x 960 gives sqrt(409600 + 230400) = 800, and 1
        // x 1 gives 1.
        const double R = std::trunc(std::sqrt(0.25 * w * w + 0.25 * h * h) + 0.5);
        EXPECT_GE(t->gain.size(), static_cast<std::size_t>(R)) << w;
    }
    auto zero = PL_CalcVignetTable(200, 100, 0.0, 0.125);
    for (double g : zero->gain)
        EXPECT_DOUBLE_EQ(g, 1.0);
    auto quarter = PL_CalcVignetTable(200, 100, 2.0, 0.25);
    const double R = std::trunc(std::sqrt(100.0 * 100 + 50.0 * 50) + 0.5);
    // R is 112 here (sqrt(12500) = 111.8), so a start of 0.25 keeps radii 0 to 28 at exactly 1.
    for (std::size_t r = 0; r <= static_cast<std::size_t>(R * 0.25); ++r)
        EXPECT_DOUBLE_EQ(quarter->gain[r], 1.0);
    EXPECT_GT(quarter->gain.back(), 1.0);
    auto darker = PL_CalcVignetTable(200, 100, -2.0, 0.0);
    EXPECT_LT(darker->gain.back(), 1.0);
    EXPECT_FALSE(PL_CalcVignetTable(0, 10, 1.0, 0.1));
    // Amounts near a quarter turn keep finite gains.
    auto steep = PL_CalcVignetTable(200, 100, 1.5707963267948966, 0.0);
    for (double g : steep->gain)
        EXPECT_TRUE(std::isfinite(g));
}

// Unit gain keeps grey, black and white as they are; a gain of 2 doubles a grey and leaves black at 0.
TEST(Vignetting, UnitGainKeepsEveryLevel) {
    auto t = PL_CalcVignetTable(4, 1, 0.0, 0.125);
    const std::vector<std::uint8_t> in = {100, 100, 100, 0, 0, 0, 255, 255, 255, 7, 7, 7};
    auto px = in;
    VignetByte(*t, px.data(), 4, 1, PLVignetPlace{}, 8, 3, true);
    EXPECT_EQ(px, in);
    PLVignetTables twice = *t;
    std::fill(twice.gain.begin(), twice.gain.end(), 2.0);
    // Doubling 3000 gives about 6000, above the 12-bit maximum, so those samples must stop at
    // 4095.
    const std::vector<std::uint16_t> deep = {1000, 1000, 1000, 0, 0, 0, 0, 0, 0, 3000, 3000, 3000};
    auto d = deep;
    VignetUshort(twice, d.data(), 4, 1, PLVignetPlace{}, 12, 3, false);
    // 1000 + (2 - 1) x 0.99998672 x 1000 = 1999.98..., truncated.
    EXPECT_EQ(d, (std::vector<std::uint16_t>{1999, 1999, 1999, 0, 0, 0, 0, 0, 0, 4095, 4095, 4095}));
}

TEST(ColorStage, DispatchTable) {
    PLInitParam p = pltest::colourInit(2, 1);
    Owned<PLContext8> ctx(p);
    const std::vector<std::uint8_t> input = {10, 100, 200, 30, 60, 90, 0, 0};
    PLColorStageArgs a;
    a.bgr = true;
    // The arguments only point into the context's luma tables, so ctx must outlive them.
    for (int k = 0; k < 3; ++k)
        a.luma[k] = ctx->luma[k].data();
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const PLColorTables neutral = *BuildColorTables(0, 128, I, 255, 256);
    const PLColorTables hueTables = *BuildColorTables(60, 128, I, 255, 256);
    PLToneLut<std::uint8_t> id, dark;
    id.lut.resize(256);
    dark.lut.resize(256);
    dark.contrast = 100;
    // The second table halves and rounds down, so byte 2 goes from 200 to 100.
    for (int i = 0; i < 256; ++i) {
        id.lut[i] = static_cast<std::uint8_t>(i);
        dark.lut[i] = static_cast<std::uint8_t>(i / 2);
    }
    auto run = [&](const PLColorStageArgs& args, const PLColorTables& c, const PLToneLut<std::uint8_t>& t) {
        auto f = input;
        ColorStageByte(args, c, t, 2, 1, f.data());
        return f;
    };
    EXPECT_EQ(run(a, neutral, id), input); // nothing to do
    EXPECT_NE(run(a, hueTables, id), input);
    auto toneOnly = run(a, neutral, dark);
    EXPECT_EQ(toneOnly[2], 100);
    EXPECT_EQ(toneOnly[6], 0); // padding untouched
    PLColorStageArgs off = a;
    off.pipelineMatrix = false;
    EXPECT_EQ(run(off, hueTables, dark), input); // the switch turns the whole stage off
    PLColorStageArgs mono = a;
    mono.mono = true;
    auto grey = run(mono, neutral, id);
    EXPECT_EQ(grey[0], grey[1]);
    EXPECT_EQ(grey[1], grey[2]);
    // Byte 0 is blue here, so the first pixel is red 200, green 100, blue 10: 59.8 + 58.7 + 1.14 =
    // 119.64, truncated to 119.
    EXPECT_EQ(grey[0], static_cast<int>(200 * 0.299 + 100 * 0.587 + 10 * 0.114));
}

TEST(LevelStage, PairZeroActsOnTheFirstByte) {
    // Pairs 0 and 3 are one level wide, which makes them hard thresholds: 150 lies above 101 and
    // becomes 255. Pairs 1 and 2 span the full range and change nothing.
    const std::uint8_t lo[4] = {100, 0, 0, 50}, hi[4] = {101, 255, 255, 51};
    auto l = BuildLevelLuts<std::uint8_t>(lo, hi, 8);
    std::vector<std::uint8_t> px = {150, 150, 150, 7}; // one 4-sample pixel
    LevelStageByte(false, *l, 1, 1, px.data(), 4);
    EXPECT_EQ(px[0], 255); // with ColorBGR set byte 0 is blue: pair 0 levels blue
    EXPECT_EQ(px[1], 150);
    EXPECT_EQ(px[3], 7);
    std::vector<std::uint8_t> m = {40, 200, 200, 7};
    // With the flag set, byte 0 decides for the whole pixel: 40 is below the low level and gives
    // 0, which also replaces the 200 in byte 2. Levelled on its own, 200 would not have become 0
    // under any of these pairs.
    LevelStageByte(true, *l, 1, 1, m.data(), 4);
    EXPECT_EQ(m[0], 0);
    EXPECT_EQ(m[2], 0);
    EXPECT_EQ(m[3], 7);
}

TEST(ToneCurveStage, SamplesBeyondTheCurveReadItsLastEntry) {
    std::vector<std::uint16_t> curve(4096);
    for (int i = 0; i < 4096; ++i)
        curve[i] = static_cast<std::uint16_t>(4095 - i);
    // Entry i holds 4095 - i. Sample 65535 is far past the 4096 entries and must read the last
    // one, 0; the fourth value is row padding.
    std::vector<std::uint16_t> px = {0, 4095, 65535, 0};
    ToneCurveStageUshort(curve.data(), curve.size(), 1, 1, px.data(), 3);
    EXPECT_EQ(px[0], 4095);
    EXPECT_EQ(px[1], 0);
    EXPECT_EQ(px[2], 0);
}

} // namespace

namespace {

TEST(Bands, VignettingSkipsFramesWithARegionOfInterest) {
    const int w = 40, h = 30;
    PLInitParam p = pltest::colourInit(w, h);
    Owned<PLContext8> on(p), off(p);
    on->params.vignetOn = 1;
    on->params.vignetAmount = 1.0;
    PL_ApplyParams(on.c, false);
    // Without a table the frames below would match for the wrong reason.
    ASSERT_TRUE(on->tables.vignet);
    const auto input = randomFrame<std::uint8_t>(w, h, 3, 255, 11);
    auto a = input, b = input, c = input;
    float hist[4][256];
    // Covers the whole frame, so what switches vignetting off is that a region is set, not its
    // size.
    RECT roi{0, 0, w, h};
    on->frameRoi = &roi;
    runFrame(on.c, a, w, h, hist);
    runFrame(off.c, b, w, h, hist);
    EXPECT_EQ(a, b);
    on->frameRoi = nullptr;
    runFrame(on.c, c, w, h, hist);
    EXPECT_NE(c, b);
}

} // namespace
