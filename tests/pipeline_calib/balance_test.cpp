/*
 * Checks how white-balance gains and black levels are measured from raw samples, bitmaps or sums
 * supplied by the camera, and how temperature and tint convert to gains and back. The context
 * tests set a measuring rectangle, call a measuring function, and read the result from wbGain or
 * params and, for white balance, from the in-memory store. Reporting is a separate step: the
 * report calls hand the current values to hooks, which write them into the fixture's Reports. RGB
 * gains are kept relative to 128 for the largest channel and stored as the difference from 128.
 */
#include "pipeline/balance/balance.h"
#include "pipeline/balance/temp_tint.h"
#include "pipeline/context/pl_context.h"
#include "tests/pipeline_calib/ctx_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using caltest::bayerFrame;
using caltest::cellColour;
using caltest::Owned;

// Tints 3000 and 2500 give the same green gain, so the upper limit is no higher than 2500.
TEST(TempTint, TintIsClampedAndDividedInFloatingPoint) {
    int a[3], b[3];
    TempTint2Gain(5000, 3000, a);
    TempTint2Gain(5000, 2500, b);
    EXPECT_EQ(a[1], b[1]);
    // Tints below 1000 divide in floating point: a green gain, not a division by zero.
    TempTint2Gain(5000, 500, a);
    // Half of the 308 that goes with roughly 5000 K and a tint near 1000 in the next test, as 500
    // is half of 1000.
    EXPECT_EQ(a[1], 154);
}

TEST(TempTint, GainsBackToTemperatureAndTint) {
    int t = 0, n = 0;
    const int g1[3] = {256, 308, 417};
    EXPECT_TRUE(Gain2TempTint(g1, &t, &n));
    EXPECT_EQ(t, 5005);
    EXPECT_EQ(n, 999);
    const int g2[3] = {300, 300, 300};
    EXPECT_TRUE(Gain2TempTint(g2, &t, &n));
    EXPECT_EQ(t, 6503);
    EXPECT_EQ(n, 1000);
    // A zero gain is refused, and the outputs keep what the previous call wrote, hence 6503 again
    // below.
    const int bad[3] = {0, 256, 256};
    EXPECT_FALSE(Gain2TempTint(bad, &t, &n));
    EXPECT_EQ(t, 6503);
    // Round trips across the range stay within the bisection's step.
    for (int temp : {2500, 3500, 4500, 6000, 8000, 11000, 14000})
        for (int tint : {700, 1000, 1600}) {
            int g[3];
            TempTint2Gain(temp, tint, g);
            ASSERT_TRUE(Gain2TempTint(g, &t, &n)) << temp << "/" << tint;
            // The tolerance grows with the value: 35 at 2500 and 150 at 14000.
            EXPECT_NEAR(t, temp, temp / 100 + 10) << temp << "/" << tint;
            EXPECT_NEAR(n, tint, tint / 50 + 2) << temp << "/" << tint;
        }
}

// Records the reports of the one-shot hooks.
struct Reports {
    int awbOnce = 0, awbInit = 0, abbOnce = 0, ispBB = 0;
    std::intptr_t temperature = 0;
    std::uint32_t tint = 0;
    std::int32_t gains[3] = {};
    std::uint16_t levels[3] = {};
};

// The lambdas capture nothing so that they convert to plain function pointers. Their only way to
// the test's state is the owner argument, which must therefore point to a Reports.
PLHooks recordingHooks() {
    PLHooks h;
    // The temperature travels in the pointer value itself; result is not an address and must not
    // be dereferenced.
    h.awbOnceProc = [](const void* result, std::uint32_t value, void* owner) {
        auto* r = static_cast<Reports*>(owner);
        ++r->awbOnce;
        r->temperature = reinterpret_cast<std::intptr_t>(result);
        r->tint = value;
    };
    h.awbInitProc = [](const void* gains, void* owner) {
        auto* r = static_cast<Reports*>(owner);
        ++r->awbInit;
        // Copied during the call, so the record does not depend on how long the caller's array
        // lives.
        std::memcpy(r->gains, gains, sizeof r->gains);
    };
    h.abbOnceProc = [](const void* levels, void* owner) {
        auto* r = static_cast<Reports*>(owner);
        ++r->abbOnce;
        std::memcpy(r->levels, levels, sizeof r->levels);
    };
    h.ispBBProc = [](const std::int32_t*, void* owner) { ++static_cast<Reports*>(owner)->ispBB; };
    return h;
}

// The store and the reports are fixture members, so they outlive the contexts created inside a
// test body, which keep using them until PL_Fini.
struct BalanceFixture : testing::Test {
    pltest::MemoryStore store;
    Reports reports;
    PLInitParam init(int w, int h, bool tempTint, int pattern, bool bgr) {
        store.tempTint = tempTint;
        PLInitParam p = pltest::colourInit(w, h, &store);
        p.hooks = recordingHooks();
        p.owner = &reports;
        p.bayerPattern = static_cast<std::uint32_t>(pattern);
        p.colorBGR = bgr ? 1 : 0;
        return p;
    }
};

// A raw frame whose R, G and B samples hold the given values (memory rows, the context's pattern).

TEST_F(BalanceFixture, WhiteBalanceOfEveryPatternAndByteOrder) {
    for (int pattern = 0; pattern < 4; ++pattern)
        for (bool bgr : {false, true}) {
            SCOPED_TRACE(testing::Message() << "pattern " << pattern << " bgr " << bgr);
            Owned<PLContext8> ctx(init(16, 12, false, pattern, bgr));
            PL_BeginFrame(ctx.get());
            ctx->wbRectPx = RECT{2, 2, 14, 10};
            // A grey frame comes first, so the tinted frame that follows has to move the gains
            // away from a known neutral state.
            const int grey[3] = {90, 90, 90};
            auto f = bayerFrame<std::uint8_t>(16, 12, pattern, grey);
            WhiteBalanceInit(ctx.get(), f.data(), nullptr, 1);
            EXPECT_EQ(ctx->wbGain[0], 128);
            EXPECT_EQ(ctx->wbGain[2], 128);
            // Gains are measured against green: 256 x 100 / 50 = 512 for red, 256 for green, 256 x
            // 100 / 200 = 128 for blue. Scaling 512 down to 128 divides them by 4, whatever the
            // pattern or byte order.
            const int tinted[3] = {50, 100, 200};
            f = bayerFrame<std::uint8_t>(16, 12, pattern, tinted);
            WhiteBalanceInit(ctx.get(), f.data(), nullptr, 1);
            // Measured (512, 256, 128), the largest scaled to 128.
            EXPECT_EQ(ctx->wbGain[0], 128);
            EXPECT_EQ(ctx->wbGain[1], 64);
            EXPECT_EQ(ctx->wbGain[2], 32);
            // The store holds differences from 128: 64 - 128 = -64 for green and 32 - 128 = -96
            // for blue.
            EXPECT_EQ(store.values["WBGainG"], -64);
            EXPECT_EQ(store.values["WBGainB"], -96);
            // The measuring frame's table stage already has the new table.
            EXPECT_EQ(ctx->frame.tables.wb, ctx->tables.wb);
        }
}

// Initial gains other than 256 take their share: initial gain x gain x mean is the same for the three
// channels. Initial gains 2.0, 1.0, 0.5 on a grey frame measure 128, 256, 512 (stored 32, 64, 128); on a
// frame whose red is half and blue twice the green they measure no change at all.
TEST_F(BalanceFixture, InitialGainsTakeTheirShareOfTheBalance) {
    PLInitParam p = init(16, 12, false, 1, true);
    p.initialWbGain[0] = 512;
    p.initialWbGain[1] = 256;
    p.initialWbGain[2] = 128;
    Owned<PLContext8> ctx(p);
    PL_BeginFrame(ctx.get());
    ctx->wbRectPx = RECT{0, 0, 16, 12};
    struct Case {
        int rgb[3];
        std::int32_t gains[3];
    };
    // In the second case initial gain x mean is 25600 for each channel (512 x 50, 256 x 100, 128 x
    // 200), so the gains come out equal. Both cases run on one context, which also shows that the
    // gains left by the first do not enter the second measurement.
    for (const Case& c : {Case{{100, 100, 100}, {32, 64, 128}}, Case{{50, 100, 200}, {128, 128, 128}}}) {
        const auto f = bayerFrame<std::uint8_t>(16, 12, 1, c.rgb);
        WhiteBalanceInit(ctx.get(), f.data(), nullptr, 1);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(ctx->wbGain[k], c.gains[k]) << c.rgb[0] << " channel " << k;
    }
}

TEST_F(BalanceFixture, TemperatureModeStoresTheMeasuredGains) {
    Owned<PLContext16> ctx(init(16, 12, true, 1, true));
    PL_BeginFrame(ctx.get());
    ctx->wbRectPx = RECT{0, 0, 16, 12};
    // Equal means give equal gains, which Gain2TempTint turns into 6503 and 1000. In this mode the
    // report goes through awbOnceProc, with the temperature and tint instead of gains.
    const int grey[3] = {1000, 1000, 1000};
    auto f = bayerFrame<std::uint16_t>(16, 12, 1, grey);
    WhiteBalanceInit(ctx.get(), f.data(), nullptr, 1);
    EXPECT_EQ(ctx->params.temperature, 6503);
    EXPECT_EQ(ctx->params.tint, 1000);
    PL_ReportWhiteBalanceResult(ctx.get());
    EXPECT_EQ(reports.awbOnce, 1);
    EXPECT_EQ(reports.temperature, 6503);
    EXPECT_EQ(reports.tint, 1000u);
    // A 5000 K light: the gains the table is built from are the measured ones.
    const int warm[3] = {1000 * 256 / 256, 1000 * 256 / 308, 1000 * 256 / 417};
    f = bayerFrame<std::uint16_t>(16, 12, 1, warm);
    WhiteBalanceInit(ctx.get(), f.data(), nullptr, 1);
    // The means are the inverse of gains 256, 308 and 417, cut to whole samples (1000, 831, 613).
    // That rounding shifts the measured gains slightly, hence a tolerance around 5005.
    EXPECT_NEAR(ctx->params.temperature, 5005, 15);
    EXPECT_EQ(store.values["WhiteBalanceTemp"], ctx->params.temperature);
}

TEST_F(BalanceFixture, RgbGainsScaleToTheLargest) {
    Owned<PLContext8> ctx(init(8, 8, false, 1, true));
    const int g[3] = {300, 256, 400};
    ApplyWhiteBalanceGain(ctx.get(), g);
    // 300 x 128 / 400 = 96, and 256 x 128 / 400 = 81.92 rounds to 82; the largest gain becomes
    // 128.
    EXPECT_EQ(ctx->wbGain[0], 96);
    EXPECT_EQ(ctx->wbGain[1], 82);
    EXPECT_EQ(ctx->wbGain[2], 128);
    EXPECT_EQ(store.values["WBGainR"], -32);
    EXPECT_EQ(store.values["WBGainG"], -46);
    EXPECT_EQ(store.values["WBGainB"], 0);
    PL_ReportWhiteBalanceResult(ctx.get());
    EXPECT_EQ(reports.awbInit, 1);
    EXPECT_EQ(reports.gains[0], -32);
}

TEST_F(BalanceFixture, NothingToCountKeepsTheValuesAndStillReports) {
    Owned<PLContext8> ctx(init(16, 12, false, 1, true));
    PL_BeginFrame(ctx.get());
    const int g[3] = {300, 256, 400};
    ApplyWhiteBalanceGain(ctx.get(), g);
    const int tinted[3] = {50, 100, 200};
    auto f = bayerFrame<std::uint8_t>(16, 12, 1, tinted);
    const RECT roi{4, 4, 12, 12};
    struct Case {
        RECT rc;
        std::int16_t levels[3]; // black levels afterwards (each 7 before)
    };
    // The third rectangle overlaps the region {4, 4, 12, 12} but starts outside it, and that is
    // enough for nothing to be measured. In the last case white balance keeps its gains because
    // red and blue have no samples, while black balance still writes its levels.
    const Case cases[] = {
        {{20, 20, 30, 30}, {7, 7, 7}}, // outside the frame: nothing measured
        {{5, 5, 5, 9}, {7, 7, 7}},     // no width
        {{3, 3, 9, 9}, {7, 7, 7}},     // outside the region of interest
        {{6, 6, 7, 7}, {0, 100, 0}},   // one pixel, a green one: the colours not counted get level 0
    };
    for (const Case& c : cases) {
        ctx->wbRectPx = c.rc;
        ctx->bbRectPx = c.rc;
        for (std::int16_t& l : ctx->params.blackBalance)
            l = 7;
        // Only the third case, recognised by its left edge, is run with a region of interest.
        const RECT* r = c.rc.left == 3 ? &roi : nullptr;
        WhiteBalanceInit(ctx.get(), f.data(), r, 1);
        BlackBalanceInit(ctx.get(), f.data(), r, 1);
        EXPECT_EQ(ctx->wbGain[0], 96);
        EXPECT_EQ(ctx->wbGain[1], 82);
        EXPECT_EQ(ctx->wbGain[2], 128);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(ctx->params.blackBalance[k], c.levels[k]) << c.rc.left << " channel " << k;
        PL_ReportWhiteBalanceResult(ctx.get());
        PL_CallAbbOnceProc(ctx.get());
        EXPECT_EQ(reports.levels[0], c.levels[0]);
    }
    // One report per case, measured or not; applying the gains at the start of the test did not
    // send one.
    EXPECT_EQ(reports.awbInit, 4);
    EXPECT_EQ(reports.abbOnce, 4);
    EXPECT_EQ(reports.gains[1], -46);
    // Straight from sums: a count of 0 is a level of 0.
    BlackBalanceFromSums(ctx.get(), 40, 50, 60, 0, 5, 6);
    // The sums come first and the counts after them, so 50 / 5 and 60 / 6 both give 10.
    EXPECT_EQ(ctx->params.blackBalance[0], 0);
    EXPECT_EQ(ctx->params.blackBalance[1], 10);
    EXPECT_EQ(ctx->params.blackBalance[2], 10);
    // Zero sums with counts: neutral gains, never a division by nothing.
    WhiteBalanceFromSums(ctx.get(), 0, 0, 0, 4, 4, 4);
    EXPECT_EQ(ctx->wbGain[0], 128);
}

TEST_F(BalanceFixture, RegionShiftAndBinning) {
    Owned<PLContext8> ctx(init(32, 24, false, 1, true));
    PL_BeginFrame(ctx.get());
    // The frame handed in is the region (16 x 12) binned by 2 (8 x 6); the rectangle covers it all.
    const RECT roi{8, 4, 24, 16};
    // The rectangle is in full-frame coordinates. Subtracting the region's corner gives {0, 0, 16,
    // 12}, and dividing by the binning of 2 gives the 8 x 6 samples in the buffer.
    ctx->wbRectPx = RECT{8, 4, 24, 16};
    ctx->bbRectPx = ctx->wbRectPx;
    const int rgb[3] = {40, 80, 20};
    auto f = bayerFrame<std::uint8_t>(8, 6, 1, rgb);
    BlackBalanceInit(ctx.get(), f.data(), &roi, 2);
    EXPECT_EQ(ctx->params.blackBalance[0], 40);
    EXPECT_EQ(ctx->params.blackBalance[1], 80);
    EXPECT_EQ(ctx->params.blackBalance[2], 20);
    WhiteBalanceInit(ctx.get(), f.data(), &roi, 2);
    // Means 40, 80 and 20 measure 256 x 80 / 40 = 512, 256 and 256 x 80 / 20 = 1024; with 1024
    // scaled to 128 they become 64, 32 and 128. The black levels just set equal these means, so
    // they are evidently not subtracted before measuring.
    EXPECT_EQ(ctx->wbGain[0], 64);  // 160
    EXPECT_EQ(ctx->wbGain[1], 32);  // 256
    EXPECT_EQ(ctx->wbGain[2], 128); // 1024
}

TEST_F(BalanceFixture, BlackLevelsStayInTheSampleRange) {
    Owned<PLContext8> ctx8(init(8, 8, false, 1, true));
    // The means are 300, 20 and -2, which covers both ends of the 8-bit range and a value left as
    // it is.
    BlackBalanceFromSums(ctx8.get(), 300.0 * 4, 20.0 * 4, -8.0, 4, 4, 4);
    EXPECT_EQ(ctx8->params.blackBalance[0], 255);
    EXPECT_EQ(ctx8->params.blackBalance[1], 20);
    EXPECT_EQ(ctx8->params.blackBalance[2], 0);
    EXPECT_EQ(BlackLevelByte(300), 255);
    EXPECT_EQ(BlackLevelByte(-3), 0);
    EXPECT_EQ(BlackLevelUshort(5000, 12), 4095);
    EXPECT_EQ(BlackLevelUshort(40000, 16), 40000);

    Owned<PLContext16> ctx16(init(8, 8, false, 1, true)); // 12 bits
    PL_BeginFrame(ctx16.get());
    ctx16->bbRectPx = RECT{0, 0, 8, 8};
    // Samples of 5000 exceed the 12-bit maximum, so the level stops at 4095. A mono frame has one
    // mean, and it is written to all three channels.
    std::vector<std::uint16_t> mono(64, 5000);
    BlackBalanceInitMono(ctx16.get(), mono.data(), nullptr, 1);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(ctx16->params.blackBalance[k], 4095);
    std::fill(mono.begin(), mono.end(), 33);
    BlackBalanceInitMono(ctx16.get(), mono.data(), nullptr, 1);
    EXPECT_EQ(ctx16->params.blackBalance[2], 33);

    // A block from a deeper context (a preset, a saved block) keeps its levels within 8 bits.
    PLParamBlock deep = ctx16->params;
    deep.blackBalance[0] = 300;
    deep.blackBalance[1] = -5;
    deep.blackBalance[2] = 255;
    PL_InstallBlock(ctx8.get(), deep);
    EXPECT_EQ(ctx8->params.blackBalance[0], 255);
    EXPECT_EQ(ctx8->params.blackBalance[1], 0);
    EXPECT_EQ(ctx8->params.blackBalance[2], 255);
}

TEST_F(BalanceFixture, CameraSumsReplaceThePixels) {
    PLInitParam p = init(8, 4, false, 1, true);
    p.cameraIsp = 1;
    p.ispMeasuresBB = 1;
    Owned<PLContext8> ctx(p);
    PL_BeginFrame(ctx.get());
    ctx->wbRectPx = RECT{0, 0, 8, 4};
    ctx->bbRectPx = RECT{0, 0, 4, 4};
    std::vector<std::uint8_t> f(32 + 9 * 8, 0);
    // The sums follow the 32 pixels: entries 3 to 5 are the white sums over the 8 x 4 rectangle,
    // entries 6 to 8 the black sums over 4 x 4. The pixels themselves are 0, so means of 50, 100,
    // 200 and levels of 3, 4, 5 can only come from the sums.
    const std::int64_t sums[9] = {0, 0, 0, 32 * 50, 32 * 100, 32 * 200, 16 * 3, 16 * 4, 16 * 5};
    std::memcpy(f.data() + 32, sums, sizeof sums);
    WhiteBalanceInit(ctx.get(), f.data(), nullptr, 1);
    EXPECT_EQ(ctx->wbGain[0], 128);
    EXPECT_EQ(ctx->wbGain[2], 32);
    BlackBalanceInit(ctx.get(), f.data(), nullptr, 1);
    EXPECT_EQ(ctx->params.blackBalance[0], 3);
    EXPECT_EQ(ctx->params.blackBalance[2], 5);
    EXPECT_EQ(reports.ispBB, 1);
    // The colour-bitmap path: without camera sums its levels are 0.
    PLInitParam q = init(8, 4, false, 1, true);
    Owned<PLContext8> yuv(q);
    yuv->bbRectPx = RECT{0, 0, 8, 4};
    // A nonzero level beforehand shows that the call really writes 0 rather than leaving the field
    // alone.
    yuv->params.blackBalance[1] = 9;
    BlackBalanceInitBmp(yuv.get(), nullptr, 1, f.data());
    EXPECT_EQ(yuv->params.blackBalance[1], 0);
}

TEST_F(BalanceFixture, BitmapWhiteBalanceReadsTheByteOrder) {
    for (bool bgr : {false, true}) {
        Owned<PLContext8> ctx(init(5, 3, false, 1, bgr));
        PL_BeginFrame(ctx.get());
        ctx->wbRectPx = RECT{0, 0, 5, 3};
        // The 15 pixel bytes of a row are followed by one padding byte. It keeps the fill value
        // 0xEE, so a walk that ignored the stride would mix it into the means and shift the
        // colours of later rows.
        const std::size_t stride = 16; // 5 x 3 bytes padded to 4
        std::vector<std::uint8_t> bmp(stride * 3, 0xEE);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                std::uint8_t* px = &bmp[y * stride + x * 3];
                px[bgr ? 2 : 0] = 50; // red
                px[1] = 100;
                px[bgr ? 0 : 2] = 200; // blue
            }
        WhiteBalanceInitBmp(ctx.get(), bmp.data(), nullptr, 1, nullptr);
        EXPECT_EQ(ctx->wbGain[0], 128) << bgr;
        EXPECT_EQ(ctx->wbGain[2], 32) << bgr;
    }
}

} // namespace
