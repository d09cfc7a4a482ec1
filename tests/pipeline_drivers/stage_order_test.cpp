// The fixed order of the stages in every frame driver, checked against a frame computed stage by stage with
// settings that do not commute (black level, white balance, the user's linear table, demosaic or grey
// output, colour matrix and HSB or the grey tone curve, level range, unsharp mask, mirror, negative and
// rotation), and the one-shot white balance measured on the frame after its black level is gone.
#include "kernels/demosaic/demosaic.h"
#include "kernels/geometry/flip_rotate.h"
#include "kernels/usm/unsharp_mask.h"
#include "pipeline/bands/band_stages.h"
#include "pipeline/context/pl_context.h"
#include "pipeline/drivers/frame_drivers.h"
#include "pipeline/stages/frame_stages.h"
#include "pipeline/stages/raw_stages.h"
#include "pipeline/util/numeric.h"
#include "tests/pipeline/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using pltest::Owned;

constexpr int kW = 40, kH = 24;

// A user linear table that bends every value (the square root over the depth's range).
template <class S> std::vector<S> sqrtTable(std::uint32_t maxval) {
    std::vector<S> t(maxval + 1);
    for (std::uint32_t i = 0; i <= maxval; ++i)
        t[i] = static_cast<S>(std::lround(std::sqrt(static_cast<double>(i) / maxval) * maxval));
    return t;
}

template <class S> std::vector<S> randomFrame(std::size_t n, std::uint32_t maxval, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<S> v(n);
    for (auto& x : v)
        x = static_cast<S>(rng() % (maxval + 1));
    return v;
}

// Hands a context the linear table of its sample width.
template <class S> void setLinear(PLInitParam& p, const std::vector<S>& table) {
    if constexpr (sizeof(S) == 2)
        p.userLinear16 = table.data();
    else
        p.userLinear8 = table.data();
}

// The colour stage's arguments of a B, G, R frame of the context.
template <class Ctx> PLColorStageArgs colourArgs(const Ctx* ctx) {
    PLColorStageArgs a;
    a.bitDepth = ctx->bitDepth;
    a.bgr = true;
    for (int k = 0; k < 3; ++k)
        a.luma[k] = ctx->luma[k].data();
    return a;
}

// A copy of the raw frame through the driver under test of the context's width into `bytes` of output: the
// still driver (a still of the frame's size into 24-bit output), or the colour or monochrome video driver.
enum class Driver { Colour, Mono, Still };
template <class Ctx>
std::vector<std::uint8_t> runDriver(Ctx* ctx, std::vector<typename Ctx::Sample> raw, std::size_t bytes,
                                    Driver d) {
    std::vector<std::uint8_t> out(bytes);
    if constexpr (sizeof(typename Ctx::Sample) == 2) {
        if (d == Driver::Still)
            EXPECT_TRUE(PL_RenderStill16(ctx, raw.data(), out.data(), 24, kW, kH, kW, kH, 0));
        else if (d == Driver::Mono)
            PL_ProcessMono16(ctx, raw.data(), out.data(), nullptr, nullptr, 1);
        else
            PL_ProcessRaw16(ctx, raw.data(), out.data(), nullptr, nullptr, 1, 0);
    } else {
        if (d == Driver::Still)
            EXPECT_TRUE(PL_RenderStill8(ctx, raw.data(), out.data(), 24, kW, kH, kW, kH, 0));
        else if (d == Driver::Mono)
            PL_ProcessMono8(ctx, raw.data(), out.data(), nullptr, nullptr, 1);
        else
            PL_ProcessRaw8(ctx, raw.data(), out.data(), nullptr, nullptr, 1, 0);
    }
    return out;
}

// Settings after the colour stage every driver shares: a level range, sharpening, mirror, negative and a
// turn by 180 degrees.
void finishingSettings(PLContextBase* ctx) {
    for (int k = 0; k < 4; ++k) {
        ctx->params.levelLow[k] = 10;
        ctx->params.levelHigh[k] = 220;
    }
    ctx->params.mirror = 1;
    ctx->params.flags |= PL_FLAG_NEGATIVE | PL_FLAG_ROTATE180 | (120u << PL_FLAG_USM_SHIFT);
}

// Sharpening, then the finish into 8-bit output samples: 16-bit frames are reduced to 8 bits first.
template <class Ctx>
std::vector<std::uint8_t> sharpenAndFinish(Ctx* ctx, std::vector<typename Ctx::Sample>& img, int spp) {
    using S = typename Ctx::Sample;
    UsmWorkspace ws;
    if constexpr (sizeof(S) == 2)
        UsmStageUshort(ws, img.data(), kW, kH, kW, kH, static_cast<std::uint8_t>(spp), 12, 120, 2, 0, false,
                       ctx->useSimd != 0);
    else
        UsmStageByte(ws, img.data(), kW, kH, kW, kH, static_cast<std::uint8_t>(spp), 120, 2, 0, false,
                     ctx->useSimd != 0);
    std::vector<std::uint8_t> out(RowBytes8(kW, spp) * kH);
    if constexpr (sizeof(S) == 2)
        ShiftToByte(img.data(), out.data(), kW, kH, spp, 12, false);
    else
        std::copy(img.begin(), img.end(), out.begin());
    FlipByte(1, kW, kH, out.data(), static_cast<std::uint8_t>(spp), false);
    NegativeByte(out.data(), kW, kH, spp, false);
    Rotate180Byte(out.data(), kW, kH, static_cast<std::uint8_t>(spp));
    return out;
}

// The raw colour drivers and the still drivers: black level, white-balance tables, linear table, demosaic,
// colour stage, level range, sharpening, finish. The still runs its own demosaic method, which differs here
// from the video one.
template <class Ctx> void colourStageOrder(bool still) {
    using S = typename Ctx::Sample;
    constexpr bool wide = sizeof(S) == 2;
    PLInitParam p = pltest::colourInit(kW, kH);
    p.multithreading = 0;
    p.initialWbGain[0] = 420;
    p.initialWbGain[2] = 330;
    const double mix[9] = {1.2, -0.1, -0.1, -0.2, 1.3, -0.1, 0.0, -0.3, 1.3};
    std::copy(mix, mix + 9, p.colorMatrix);
    const std::uint32_t maxval = wide ? 4095 : 255;
    const std::vector<S> linear = sqrtTable<S>(maxval);
    setLinear(p, linear);
    Owned<Ctx> ctx(p);
    ctx->params.blackBalance[0] = wide ? 200 : 12;
    ctx->params.blackBalance[1] = wide ? 80 : 5;
    ctx->params.blackBalance[2] = wide ? 320 : 20;
    finishingSettings(ctx.c);
    ctx->params.demosaicVideo = still ? 1 : 0;
    ctx->params.demosaicStill = still ? 0 : 1;
    const std::int32_t hsb[3] = {20, 150, 0};
    PL_SetHSB(ctx.c, hsb);
    PL_ApplyParams(ctx.c, false);
    const std::vector<S> raw = randomFrame<S>(static_cast<std::size_t>(kW) * kH, maxval, 21);

    PL_BeginFrame(ctx.c);
    const PLTableSet<S>& t = ctx->frame.tables;
    std::vector<S> e = raw;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            S& v = e[static_cast<std::size_t>(y) * kW + x];
            const int c = BayerSiteColour(1, y, x);
            const auto o = static_cast<S>(ctx->params.blackBalance[c]);
            v = v > o ? static_cast<S>(v - o) : S{0};
            v = t.wb->lut[c][v];
            v = linear[v];
        }
    const int spp = 3;
    std::vector<S> img(RowStrideOf<S>(kW, spp) * kH);
    if constexpr (wide)
        DemosaicBilinearUshort(1, ctx->frameChannelTable.entry, kW, kH, e.data(), img.data(), 12, spp, true);
    else
        DemosaicBilinearByte(1, ctx->frameChannelTable.entry, kW, kH, e.data(), img.data(), 8, spp, true);
    ColorStage<S>(colourArgs(ctx.c), *t.color, *t.tone, kW, kH, img.data());
    ASSERT_FALSE(t.level->identity);
    LevelStage<S>(false, *t.level, kW, kH, img.data(), spp);
    const std::vector<std::uint8_t> expect = sharpenAndFinish(ctx.c, img, spp);

    EXPECT_EQ(runDriver(ctx.c, raw, expect.size(), still ? Driver::Still : Driver::Colour), expect)
        << (still ? "still" : "raw") << (wide ? " 16" : " 8");
}

TEST(StageOrder, RawAndStillDrivers) {
    for (bool still : {false, true}) {
        colourStageOrder<PLContext8>(still);
        colourStageOrder<PLContext16>(still);
    }
}

// The monochrome drivers: black level, linear table, grey output, the grey tone curve, level range (level
// table 0 of the first sample, written to every colour sample), sharpening, finish.
template <class Ctx> void monoStageOrder(bool still) {
    using S = typename Ctx::Sample;
    constexpr bool wide = sizeof(S) == 2;
    PLInitParam p = pltest::colourInit(kW, kH);
    p.colour = 0;
    p.bayerPattern = 4;
    p.multithreading = 0;
    const std::uint32_t maxval = wide ? 4095 : 255;
    const std::vector<S> linear = sqrtTable<S>(maxval);
    setLinear(p, linear);
    Owned<Ctx> ctx(p);
    const int spp = ctx->samplesPerPixel;
    ASSERT_EQ(spp, 3);
    ctx->params.blackBalance[0] = wide ? 200 : 12;
    ctx->params.contrast = 30;
    ctx->params.gamma = 140;
    ctx->params.brightness = 6;
    finishingSettings(ctx.c);
    PL_ApplyParams(ctx.c, false);
    const std::vector<S> raw = randomFrame<S>(static_cast<std::size_t>(kW) * kH, maxval, 33);

    PL_BeginFrame(ctx.c);
    const PLTableSet<S>& t = ctx->frame.tables;
    ASSERT_FALSE(t.tone->identity());
    ASSERT_FALSE(t.level->identity);
    std::vector<S> e = raw;
    const auto o = static_cast<S>(ctx->params.blackBalance[0]);
    for (S& v : e)
        v = linear[v > o ? static_cast<S>(v - o) : S{0}];
    std::vector<S> img(RowStrideOf<S>(kW, spp) * kH);
    if constexpr (wide) {
        MonoToOutputUshort(ctx.c, kW, kH, e.data(), img.data());
        MonoToneStageUshort(t.tone->lut.data(), kW, kH, img.data(), spp);
        LevelStageUshort(true, *t.level, kW, kH, img.data(), spp);
    } else {
        MonoToOutputByte(ctx.c, kW, kH, e.data(), img.data());
        MonoToneStageByte(t.tone->lut.data(), kW, kH, img.data(), spp);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                S* px = &img[RowStrideOf<S>(kW, spp) * y + static_cast<std::size_t>(x) * spp];
                px[0] = px[1] = px[2] = t.level->lut[0][px[0]];
            }
    }
    const std::vector<std::uint8_t> expect = sharpenAndFinish(ctx.c, img, spp);

    EXPECT_EQ(runDriver(ctx.c, raw, expect.size(), still ? Driver::Still : Driver::Mono), expect)
        << (still ? "still" : "mono") << (wide ? " 16" : " 8");
}

TEST(StageOrder, MonochromeDriversAndTheirStills) {
    for (bool still : {false, true}) {
        monoStageOrder<PLContext8>(still);
        monoStageOrder<PLContext16>(still);
    }
}

// The YUV driver on its converted frame: black level and white-balance tables per colour, the linear table on
// every colour sample, colour stage, level range, sharpening, finish.
TEST(StageOrder, YuvDriver) {
    PLInitParam p = pltest::colourInit(kW, kH);
    p.multithreading = 0;
    p.initialWbGain[0] = 420;
    p.initialWbGain[2] = 330;
    const double mix[9] = {1.2, -0.1, -0.1, -0.2, 1.3, -0.1, 0.0, -0.3, 1.3};
    std::copy(mix, mix + 9, p.colorMatrix);
    const std::vector<std::uint8_t> linear = sqrtTable<std::uint8_t>(255);
    p.userLinear8 = linear.data();
    Owned<PLContext8> ctx(p);
    const std::int16_t levels[3] = {12, 5, 20}; // R, G, B
    std::copy(levels, levels + 3, ctx->params.blackBalance);
    finishingSettings(ctx.c);
    const std::int32_t hsb[3] = {20, 150, 0};
    PL_SetHSB(ctx.c, hsb);
    PL_ApplyParams(ctx.c, false);
    const int spp = 3;
    const std::size_t stride = RowBytes8(kW, spp);
    const std::vector<std::uint8_t> frame = randomFrame<std::uint8_t>(stride * kH, 255, 45);

    PL_BeginFrame(ctx.c);
    const PLTableSet<std::uint8_t>& t = ctx->frame.tables;
    std::vector<std::uint8_t> img = frame;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c) { // R, G, B at bytes 2, 1, 0
                std::uint8_t& v = img[stride * y + static_cast<std::size_t>(x) * spp + (2 - c)];
                const auto o = static_cast<std::uint8_t>(levels[c]);
                v = v > o ? static_cast<std::uint8_t>(v - o) : std::uint8_t{0};
                v = linear[t.wb->lut[c][v]];
            }
    ColorStage<std::uint8_t>(colourArgs(ctx.c), *t.color, *t.tone, kW, kH, img.data());
    LevelStage<std::uint8_t>(false, *t.level, kW, kH, img.data(), spp);
    const std::vector<std::uint8_t> expect = sharpenAndFinish(ctx.c, img, spp);

    std::vector<std::uint8_t> out = frame;
    PL_ProcessYuvFrame(ctx.c, out.data(), nullptr, 1, nullptr);
    EXPECT_EQ(out, expect);
}

// One-shot white balance in the raw and YUV drivers measures the frame after its black level is subtracted:
// R 100, G 80, B 60 with a red black level of 20 is measured as 80, 80, 60, so that in RGB-gain mode the
// gains become 96, 96, 128 (measured with the black level still in, red would get 77).
TEST(StageOrder, OneShotWhiteBalanceMeasuresTheFrameWithoutItsBlackLevel) {
    const int rgb[3] = {100, 80, 60};
    enum class Path { Raw8, Raw16, Yuv };
    for (Path d : {Path::Raw8, Path::Raw16, Path::Yuv}) {
        pltest::MemoryStore store;
        store.tempTint = false;
        PLInitParam p = pltest::colourInit(kW, kH, &store);
        p.multithreading = 0;
        const int scale = d == Path::Raw16 ? 16 : 1;
        auto fill = [&](auto* ctx) {
            ctx->params.blackBalance[0] = static_cast<std::int16_t>(20 * scale);
            ctx->wbOncePending = 1;
        };
        std::int32_t gains[3];
        if (d == Path::Raw16) {
            Owned<PLContext16> ctx(p);
            fill(ctx.c);
            std::vector<std::uint16_t> raw(static_cast<std::size_t>(kW) * kH);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    raw[static_cast<std::size_t>(y) * kW + x] =
                        static_cast<std::uint16_t>(rgb[BayerSiteColour(1, y, x)] * scale);
            std::vector<std::uint8_t> out(RowBytes8(kW, 3) * kH);
            PL_ProcessRaw16(ctx.c, raw.data(), out.data(), nullptr, nullptr, 1, 0);
            std::copy(ctx->wbGain, ctx->wbGain + 3, gains);
        } else {
            Owned<PLContext8> ctx(p);
            fill(ctx.c);
            std::vector<std::uint8_t> out(RowBytes8(kW, 3) * kH);
            if (d == Path::Raw8) {
                std::vector<std::uint8_t> raw(static_cast<std::size_t>(kW) * kH);
                for (int y = 0; y < kH; ++y)
                    for (int x = 0; x < kW; ++x)
                        raw[static_cast<std::size_t>(y) * kW + x] =
                            static_cast<std::uint8_t>(rgb[BayerSiteColour(1, y, x)]);
                PL_ProcessRaw8(ctx.c, raw.data(), out.data(), nullptr, nullptr, 1, 0);
            } else {
                for (int y = 0; y < kH; ++y)
                    for (int x = 0; x < kW; ++x)
                        for (int c = 0; c < 3; ++c)
                            out[RowBytes8(kW, 3) * y + static_cast<std::size_t>(x) * 3 + (2 - c)] =
                                static_cast<std::uint8_t>(rgb[c]);
                PL_ProcessYuvFrame(ctx.c, out.data(), nullptr, 1, nullptr);
            }
            std::copy(ctx->wbGain, ctx->wbGain + 3, gains);
        }
        EXPECT_EQ(gains[0], 96) << int(d);
        EXPECT_EQ(gains[1], 96) << int(d);
        EXPECT_EQ(gains[2], 128) << int(d);
    }
}

// A one-shot measurement serves the frame it measures: the black levels measured on a frame are taken off
// that frame, and the white-balance table of the gains measured on it is applied to it (the raw frame, worked
// on in place, shows both).
TEST(StageOrder, OneShotMeasurementsServeTheirOwnFrame) {
    const int tinted[3] = {50, 100, 200};
    for (bool black : {true, false}) {
        pltest::MemoryStore store;
        store.tempTint = false;
        Owned<PLContext8> ctx(pltest::colourInit(kW, kH, &store));
        std::vector<std::uint8_t> raw(static_cast<std::size_t>(kW) * kH, 20);
        if (black) {
            ctx->bbOncePending = 1;
        } else {
            ctx->wbOncePending = 1;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    raw[static_cast<std::size_t>(y) * kW + x] =
                        static_cast<std::uint8_t>(tinted[BayerSiteColour(1, y, x)]);
        }
        std::vector<std::uint8_t> out(RowBytes8(kW, 3) * kH);
        PL_ProcessRaw8(ctx.c, raw.data(), out.data(), nullptr, nullptr, 1, 0);
        const auto [lo, hi] = std::minmax_element(raw.begin(), raw.end());
        if (black) {
            EXPECT_EQ(*hi, 0);
        } else {
            EXPECT_NEAR(*lo, *hi, 1); // the three colours brought level
        }
    }
    // The monochrome driver: its level is taken off the frame it was measured on.
    PLInitParam p = pltest::colourInit(kW, kH);
    p.colour = 0;
    p.bayerPattern = 4;
    Owned<PLContext8> mono(p);
    mono->bbOncePending = 1;
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(kW) * kH, 20), out(RowBytes8(kW, 3) * kH);
    PL_ProcessMono8(mono.c, raw.data(), out.data(), nullptr, nullptr, 1);
    EXPECT_EQ(*std::max_element(raw.begin(), raw.end()), 0);
}

} // namespace
