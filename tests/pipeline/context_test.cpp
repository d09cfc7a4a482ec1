/*
 * Checks how PL_Init turns an init record into a context, and how PL_SaveSettings writes a
 * context's settings back. The starting values come from built-in defaults, from a key store
 * (MemoryStore or Implcfg) or from a saved parameter block, and each source has its own treatment
 * of values out of range. Stores, option flags and module globals are therefore set before
 * PL_Init, and the parameter block, pixel rectangles and tables are read afterwards. The round
 * trips let the first context go and open a second one on the same store. Contexts are held by
 * smart pointers that end in PL_Fini.
 */
#include "pipeline/context/pl_context.h"
#include "pipeline/context/preset_block.h"
#include "pipeline/context/settings_store.h"
#include "tests/pipeline/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using pltest::MemoryStore;

// A context has to be released through PL_Fini, not delete. unique_ptr does not call its deleter
// on a null pointer, so a refused PL_Init needs no special care.
struct Ctx8Deleter {
    void operator()(PLContext8* c) const { PL_Fini(c); }
};
struct Ctx16Deleter {
    void operator()(PLContext16* c) const { PL_Fini(c); }
};
using Ctx8 = std::unique_ptr<PLContext8, Ctx8Deleter>;
using Ctx16 = std::unique_ptr<PLContext16, Ctx16Deleter>;

TEST(Context, NonPositiveOutputSizeGivesNoContext) {
    PLInitParam p = pltest::colourInit(64, 48);
    p.outputWidth = 0;
    EXPECT_EQ(PL_Init<PLContext8>(&p), nullptr);
    // The width is made valid again, so that the height alone is the reason for the second
    // refusal.
    p.outputWidth = 64;
    p.outputHeight = -1;
    EXPECT_EQ(PL_Init<PLContext16>(&p), nullptr);
    EXPECT_EQ(PL_Init<PLContext8>(nullptr), nullptr);
    // A null context has to be accepted; the cast tells the compiler which context type is meant.
    PL_Fini(static_cast<PLContext8*>(nullptr));
}

TEST(Context, DefaultsWithoutStoredSettings) {
    // The expected flags build on 0x1100. A conversion gain default of 1 adds 0x40 (0x1140), a
    // default of 2 adds 0x200 (0x1300), and low noise on by default adds 0x4000 (0x5100). Being
    // available is not enough: the sixth case has low noise available but off, and stays at
    // 0x1100.
    struct Case {
        bool colour, cg, lowNoise, lowNoiseDefault;
        std::uint8_t cgDefault;
        std::uint32_t flags;
    } cases[] = {
        {true, false, false, false, 0, 0x1100}, {false, false, false, false, 0, 0x1100},
        {true, true, false, false, 1, 0x1140},  {true, true, false, false, 2, 0x1300},
        {true, false, true, true, 0, 0x5100},   {true, false, true, false, 0, 0x1100},
        {false, true, true, true, 1, 0x5140},
    };
    for (const Case& c : cases) {
        // Each case gets an empty store of its own, so nothing carries over from the case before.
        MemoryStore store;
        PLInitParam p = pltest::colourInit(100, 50, &store);
        p.colour = c.colour;
        p.conversionGainAvailable = c.cg;
        p.conversionGainDefault = c.cgDefault;
        p.lowNoiseAvailable = c.lowNoise;
        p.lowNoiseDefault = c.lowNoiseDefault;
        Ctx8 ctx(PL_Init<PLContext8>(&p));
        ASSERT_TRUE(ctx);
        const PLParamBlock& b = ctx->params;
        EXPECT_EQ(b.processFlags, 0xFF);
        EXPECT_EQ(b.aeTarget, 120);
        EXPECT_EQ(b.gamma, 100);
        EXPECT_EQ(b.saturation, 128);
        EXPECT_EQ(b.hz, 2u);
        EXPECT_EQ(b.aeThreshold, 5);
        EXPECT_EQ(b.aePolicy, 1);
        EXPECT_EQ(b.flags, c.flags) << c.colour << c.cg << c.lowNoise;
        EXPECT_EQ(b.chrome, c.colour ? 0 : 1);
        // Rectangles in the block are parts of the frame in ten-millionths, independent of its
        // size. 4000000 means 40 percent, which is column 40 of 100 and row 20 of 50 in the pixel
        // rectangle checked below.
        EXPECT_EQ(b.aeRect.left, 4000000);
        EXPECT_EQ(b.wbRect.bottom, 6000000);
        EXPECT_EQ(b.bbRect.right, 6000000);
        EXPECT_EQ(b.temperature, 6503);
        EXPECT_EQ(b.tint, 1000);
        EXPECT_EQ(b.expoTime, 10000u);
        EXPECT_EQ(b.gain, 100);
        EXPECT_EQ(b.aeMode, 1u);
        EXPECT_DOUBLE_EQ(b.vignetStart, 0.125);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(b.levelHigh[k], 255);
        // The centre fifth in pixels.
        EXPECT_EQ(ctx->aeRectPx.left, 40);
        EXPECT_EQ(ctx->aeRectPx.right, 60);
        EXPECT_EQ(ctx->aeRectPx.top, 20);
        EXPECT_EQ(ctx->aeRectPx.bottom, 30);
    }
}

TEST(Context, RgbGainModeAndAeDefaultFromTheStore) {
    MemoryStore store;
    store.tempTint = false;
    store.ae = false;
    PLInitParam p = pltest::colourInit(64, 48, &store);
    Ctx8 ctx(PL_Init<PLContext8>(&p));
    // In gain mode the temperature field holds two gains, green in the upper 16 bits and red in
    // the lower, and tint holds blue. 0x00800080 with tint 128 is therefore 128 for each, the
    // neutral setting.
    EXPECT_EQ(ctx->params.temperature, 0x00800080);
    EXPECT_EQ(ctx->params.tint, 128);
    EXPECT_EQ(ctx->params.aeMode, 0u);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(ctx->wbGain[c], 128);
}

TEST(Context, ContextTypesAndDepths) {
    PLInitParam p = pltest::colourInit(64, 48);
    Ctx16 c16(PL_Init<PLContext16>(&p));
    ASSERT_TRUE(c16);
    EXPECT_EQ(c16->bitDepth, 12);
    EXPECT_EQ(c16->modelBitDepth, 12);
    // The table covers every 16-bit value although the depth is 12, so a stray high sample cannot
    // index past its end. The entry below is the green weight times the sample: 0.587 x 1000.
    EXPECT_EQ(c16->luma[0].size(), 65536u);
    EXPECT_DOUBLE_EQ(c16->luma[1][1000], 587.0);
    // 16-bit context with an 8-bit output mode keeps a working frame of 16-bit samples.
    EXPECT_GE(c16->resampleBytes, static_cast<std::size_t>(64 * 3 * 2 * 48));
    Ctx8 c8(PL_Init<PLContext8>(&p));
    // The 8-bit context works at 8 bits while still recording the model's 12.
    EXPECT_EQ(c8->bitDepth, 8);
    EXPECT_EQ(c8->modelBitDepth, 12);
    EXPECT_EQ(c8->resampleBytes, 0u);
    EXPECT_EQ(c8->studioLuma[16], 0);
    EXPECT_EQ(c8->studioLuma[0], -18);   // trunc(-16 x 1.164) = trunc(-18.624)
    EXPECT_EQ(c8->studioLuma[255], 278); // trunc(239 x 1.164) = trunc(278.196)
}

TEST(Context, SetHsbClampsAndSkipsMonochrome) {
    PLInitParam p = pltest::colourInit(64, 48);
    Ctx8 ctx(PL_Init<PLContext8>(&p));
    // Hue, saturation and brightness in this order, each beyond its upper or lower limit.
    const std::int32_t v[3] = {-200, 300, 100};
    EXPECT_TRUE(PL_SetHSB(ctx.get(), v));
    EXPECT_EQ(ctx->params.hue, -180);
    EXPECT_EQ(ctx->params.saturation, 255);
    EXPECT_EQ(ctx->params.brightness, 64);
    // The tables have to follow within the same call, and they carry the limited values, not the
    // ones passed in.
    EXPECT_EQ(ctx->tables.color->hue, -180);
    EXPECT_EQ(ctx->tables.tone->brightness, 64);
    EXPECT_FALSE(PL_SetHSB(static_cast<PLContext8*>(nullptr), v));

    p.colour = 0;
    Ctx8 mono(PL_Init<PLContext8>(&p));
    // On a monochrome context the call still succeeds, but hue and saturation keep their neutral 0
    // and 128.
    EXPECT_TRUE(PL_SetHSB(mono.get(), v));
    EXPECT_EQ(mono->params.hue, 0);
    EXPECT_EQ(mono->params.saturation, 128);
}

TEST(Context, ByteOrderChannelTables) {
    PLInitParam p = pltest::colourInit(8, 8);
    Ctx8 ctx(PL_Init<PLContext8>(&p));
    // Order 1 is set first and then 0, so the second call has to rewrite the table; a function
    // that filled it just once would fail.
    PL_SetByteOrder(ctx.get(), 1);
    const std::uint8_t bgr[16] = {1, 0, 2, 1, 2, 1, 1, 0, 0, 1, 1, 2, 1, 2, 0, 1};
    EXPECT_EQ(std::memcmp(ctx->channelTable.entry, bgr, 16), 0);
    PL_SetByteOrder(ctx.get(), 0);
    const std::uint8_t rgb[16] = {1, 2, 0, 1, 0, 1, 1, 2, 2, 1, 1, 0, 1, 0, 2, 1};
    EXPECT_EQ(std::memcmp(ctx->channelTable.entry, rgb, 16), 0);
    EXPECT_EQ(ctx->colorBGR, 0);
}

TEST(Context, RectToSettingUsesTheFrameSize) {
    PLInitParam p = pltest::colourInit(1000, 800);
    Ctx8 ctx(PL_Init<PLContext8>(&p));
    RECT out{};
    // The inverse of the pixel rectangles: with a width of 1000 each column counts 10000, so the
    // right edge 1000 becomes 10000000. The function also returns the pointer it was given.
    EXPECT_EQ(PL_RectToSetting(&out, ctx.get(), RECT{0, 0, 1000, 800}), &out);
    EXPECT_EQ(out.left, 0);
    EXPECT_EQ(out.right, 10000000);
}

TEST(Context, SavedBlockIsClampedFieldByField) {
    PLInitParam p = pltest::colourInit(100, 100);
    Ctx8 ref(PL_Init<PLContext8>(&p));
    // Starting from a valid block keeps the untouched fields good, so each result below comes from
    // the one field that was spoilt.
    PLParamBlock b = ref->params;
    b.aeTarget = 250;
    b.hue = 500;
    b.saturation = -4;
    b.brightness = -90;
    b.contrast = 300;
    b.gamma = 5;
    b.temperature = 100;
    b.tint = 9000;
    b.vignetAmount = 1000.0;
    b.vignetStart = -1.0;
    // Left equals right, so no area is left and the default centre rectangle replaces it. The next
    // one has its edges swapped and is kept; just its pixel form is put in order.
    b.bbRect = RECT{5000000, 1000, 5000000, 2000};       // empty
    b.aeRect = RECT{7000000, 7000000, 1000000, 1000000}; // taken as it is
    b.expoTime = 5555;
    b.gain = 333;
    b.demosaicVideo = 9;
    b.mirror = 7;
    b.hz = 40;
    b.aePolicy = 9;
    b.aeThreshold = 99;
    b.flags = (b.flags & ~PL_FLAG_USM_MASK) | (511u << PL_FLAG_USM_SHIFT);
    // The record holds a pointer to b, so b has to live at least until PL_Init returns.
    p.savedBlock = &b;
    Ctx8 ctx(PL_Init<PLContext8>(&p));
    // Two rules are at work. Amounts go to the nearest limit: target 250 to 220, gamma 5 to 20.
    // Choices out of range fall back to their default instead: video demosaic 9 to 0, hz 40 to 2,
    // policy 9 to 1, and the threshold 99 to 5 in the same way.
    const PLParamBlock& c = ctx->params;
    EXPECT_EQ(c.aeTarget, 220);
    EXPECT_EQ(c.hue, 180);
    EXPECT_EQ(c.saturation, 0);
    EXPECT_EQ(c.brightness, -64);
    EXPECT_EQ(c.contrast, 100);
    EXPECT_EQ(c.gamma, 20);
    EXPECT_EQ(c.temperature, 2000);
    EXPECT_EQ(c.tint, 2500);
    EXPECT_DOUBLE_EQ(c.vignetAmount, 100.0);
    EXPECT_DOUBLE_EQ(c.vignetStart, 0.0);
    EXPECT_EQ(c.bbRect.left, 4000000);
    EXPECT_EQ(c.bbRect.bottom, 6000000);
    EXPECT_EQ(c.aeRect.left, 7000000);
    EXPECT_EQ(c.demosaicVideo, 0);
    EXPECT_EQ(c.mirror, 3u);
    EXPECT_EQ(c.hz, 2u);
    EXPECT_EQ(c.aePolicy, 1);
    EXPECT_EQ(c.aeThreshold, 5);
    EXPECT_EQ(PL_UsmAmount(c), 500u);
    // Exposure and gain from the block also become the current values, so a new context carries on
    // where the old one was.
    EXPECT_EQ(ctx->expoCurrent, 5555u);
    EXPECT_EQ(ctx->gainCurrent, 333);
    // Pixel rectangles are derived (ordered) from the installed block.
    EXPECT_EQ(ctx->aeRectPx.left, 10);
    EXPECT_EQ(ctx->aeRectPx.right, 70);

    p.colour = 0;
    // The same block in a monochrome context: its colour values are replaced by neutral ones, not
    // limited. Hue 500 gives 0 here, not 180.
    Ctx8 mono(PL_Init<PLContext8>(&p));
    EXPECT_EQ(mono->params.hue, 0);
    EXPECT_EQ(mono->params.saturation, 128);
    EXPECT_EQ(mono->params.chrome, 1);
    EXPECT_EQ(mono->params.temperature, 6503);
    EXPECT_EQ(mono->params.tint, 1000);
}

TEST(Context, SavedBlockInRgbModeTakesPackedGains) {
    MemoryStore store;
    store.tempTint = false;
    PLInitParam p = pltest::colourInit(64, 48, &store);
    PLParamBlock b{};
    {
        Ctx8 ref(PL_Init<PLContext8>(&p));
        b = ref->params;
    }
    b.temperature = static_cast<std::int32_t>((300u << 16) | 0xFFFFu); // G 300, R -1 as a 16-bit number
    b.tint = 77;
    p.savedBlock = &b;
    Ctx8 ctx(PL_Init<PLContext8>(&p));
    // The packed gains are limited to 1..255: red -1 becomes 1 and green 300 becomes 255, while
    // blue 77 from the tint field is kept.
    EXPECT_EQ(ctx->wbGain[0], 1);
    EXPECT_EQ(ctx->wbGain[1], 255);
    EXPECT_EQ(ctx->wbGain[2], 77);
}

TEST(Context, SettingsRoundTripThroughTheStore) {
    MemoryStore store;
    PLInitParam p = pltest::colourInit(1000, 800, &store);
    p.conversionGainAvailable = 1;
    p.lowNoiseAvailable = 1;
    {
        Ctx8 ctx(PL_Init<PLContext8>(&p));
        PLParamBlock& b = ctx->params;
        b.demosaicVideo = 3;
        b.demosaicStill = 2;
        b.aeTarget = 90;
        b.aeMode = 0;
        b.expoTime = 123456;
        b.gain = 450;
        b.temperature = 4500;
        b.tint = 900;
        b.hue = -30;
        b.saturation = 200;
        b.brightness = 12;
        b.contrast = -40;
        b.gamma = 140;
        b.chrome = 1;
        b.mirror = 3;
        b.aePolicy = 2;
        b.aeThreshold = 9;
        b.hz = 1;
        b.flags = PL_FLAG_NEGATIVE | PL_FLAG_ROTATE270 | PL_FLAG_CG2 | PL_FLAG_LOWNOISE | PL_FLAG_TONEMAP1 |
                  PL_FLAG_TONEMAP2 | PL_FLAG_DEFECT | (321u << PL_FLAG_USM_SHIFT);
        // Edges are set in pixels because saving derives the stored values from the pixel
        // rectangles. The last one covers a single pixel, which rounding could easily make empty.
        ctx->aeRectPx = RECT{100, 80, 300, 240};
        ctx->wbRectPx = RECT{0, 0, 999, 799};
        ctx->bbRectPx = RECT{500, 400, 501, 401};
        PL_SaveSettings(ctx.get());
    }
    // Both tone mapping flags together are stored as the one value 1. Rotation is stored in
    // degrees, and the right edge 300 of 1000 as 3000000.
    EXPECT_EQ(store.values["ToneMapping"], 1);
    EXPECT_EQ(store.values["Rotate"], 270);
    EXPECT_EQ(store.values["CG"], 2);
    EXPECT_EQ(store.values["AERectRight"], 3000000);
    // Keys in the store's order.
    const std::vector<std::string> head = {
        "VideoDemosaic",      "StillDemosaic", "AutoExposureTarget", "AutoExposureEnable",
        "AutoExposureTarget", "ExposureTime",  "ExposureAGain",      "WhiteBalanceTemp",
        "WhiteBalanceTint",   "Hue",           "Saturation",         "Brightness",
        "Contrast",           "Gamma",         "MonochromeEnable",   "MirrorDirection",
        "AePolicy",           "AeThreshold",   "AERectLeft"};
    // Without enough writes the iterators below would run past the end, so the test stops here.
    ASSERT_GE(store.writes.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(store.writes.begin(), store.writes.begin() + head.size()), head);
    const std::vector<std::string> tail = {"HZ50",        "Negative", "LowNoise", "Rotate",
                                           "ToneMapping", "CG",       "USM"};
    EXPECT_EQ(std::vector<std::string>(store.writes.end() - tail.size(), store.writes.end()), tail);

    Ctx8 back(PL_Init<PLContext8>(&p));
    const PLParamBlock& b = back->params;
    EXPECT_EQ(b.demosaicVideo, 3);
    EXPECT_EQ(b.demosaicStill, 2);
    EXPECT_EQ(b.aeTarget, 90);
    EXPECT_EQ(b.aeMode, 0u);
    EXPECT_EQ(b.expoTime, 123456u);
    EXPECT_EQ(back->expoCurrent, 123456u);
    EXPECT_EQ(b.gain, 450);
    EXPECT_EQ(b.temperature, 4500);
    EXPECT_EQ(b.tint, 900);
    EXPECT_EQ(b.hue, -30);
    EXPECT_EQ(b.saturation, 200);
    EXPECT_EQ(b.brightness, 12);
    EXPECT_EQ(b.contrast, -40);
    EXPECT_EQ(b.gamma, 140);
    EXPECT_EQ(b.chrome, 1);
    EXPECT_EQ(b.mirror, 3u);
    EXPECT_EQ(b.aePolicy, 2);
    EXPECT_EQ(b.aeThreshold, 9);
    EXPECT_EQ(b.hz, 1u);
    // ToneMapping 1 sets 0x80 on top of the default 0x100.
    EXPECT_EQ(b.flags, PL_FLAG_NEGATIVE | PL_FLAG_ROTATE270 | PL_FLAG_CG2 | PL_FLAG_LOWNOISE |
                           PL_FLAG_TONEMAP1 | PL_FLAG_TONEMAP2 | PL_FLAG_DEFECT |
                           (321u << PL_FLAG_USM_SHIFT));
    // At 1000 by 800 a column is exactly 10000 units and a row 12500, so these edges come back
    // without rounding loss.
    EXPECT_EQ(back->aeRectPx.left, 100);
    EXPECT_EQ(back->aeRectPx.bottom, 240);
    EXPECT_EQ(back->wbRectPx.right, 999);
    EXPECT_EQ(back->bbRectPx.left, 500);
}

TEST(Context, LoadClampsAndMapsStoredValues) {
    MemoryStore store;
    // Values from the store mostly go to the nearest limit, such as gamma 999 to 180 and exposure
    // time 10 to 150. Where the number selects something, an unknown one turns it off or back to
    // the default: rotation 45 gives none, and video demosaic 7 gives 0.
    store.values = {{"Rotate", 45},
                    {"VideoDemosaic", 7},
                    {"StillDemosaic", 4},
                    {"AutoExposureTarget", 250},
                    {"ExposureTime", 10},
                    {"Gamma", 999},
                    {"MirrorDirection", 9},
                    {"HZ50", -1},
                    {"ToneMapping", 0},
                    {"USM", 9999},
                    {"CG", 3},
                    {"AeThreshold", 1}};
    PLInitParam p = pltest::colourInit(64, 48, &store);
    p.conversionGainAvailable = 1;
    Ctx8 ctx(PL_Init<PLContext8>(&p));
    const PLParamBlock& b = ctx->params;
    EXPECT_EQ(b.flags & PL_FLAG_ROTATE_MASK, 0u);
    EXPECT_EQ(b.demosaicVideo, 0);
    EXPECT_EQ(b.demosaicStill, 4);
    EXPECT_EQ(b.aeTarget, 220);
    EXPECT_EQ(b.expoTime, 150u);
    EXPECT_EQ(b.gamma, 180);
    EXPECT_EQ(b.mirror, 3u);
    EXPECT_EQ(b.hz, 2u); // unsigned range: -1 is above 2
    // A stored 0 has to clear the tone mapping flag that is on by default, not merely leave the
    // other one unset.
    EXPECT_EQ(b.flags & (PL_FLAG_TONEMAP1 | PL_FLAG_TONEMAP2), 0u);
    EXPECT_EQ(PL_UsmAmount(b), 500u);
    EXPECT_EQ(b.flags & (PL_FLAG_CG1 | PL_FLAG_CG2), PL_FLAG_CG2); // 3 is limited to 2
    // Raised to the lower limit 2, whereas a saved block with a threshold out of range gets the
    // default 5.
    EXPECT_EQ(b.aeThreshold, 2);
}

TEST(Context, PerResolutionExposureAndMonochromeBlackBalance) {
    MemoryStore store;
    // Both exposure keys are present, so the result shows that the one with the resolution index 2
    // at its end wins over the plain one.
    store.values = {{"ExposureTime2", 4242}, {"ExposureTime", 1111}, {"BBG2", 5000}, {"Hue", 90}};
    PLInitParam p = pltest::colourInit(64, 48, &store);
    p.perResolutionExposure = 1;
    p.resolutionIndex = 2;
    p.colour = 0;
    p.pixelFormat = 2;
    Ctx16 ctx(PL_Init<PLContext16>(&p));
    EXPECT_EQ(ctx->params.expoTime, 4242u);
    // The one stored black balance, 5000, reaches entries 0 and 2 as well in a monochrome context.
    EXPECT_EQ(ctx->params.blackBalance[0], 4095); // limited to the 12-bit range
    EXPECT_EQ(ctx->params.blackBalance[2], 4095);
    EXPECT_EQ(ctx->params.hue, 0);
    EXPECT_EQ(ctx->params.chrome, 1);
}

TEST(Context, RgbGainsLoadAndSaveAroundTheirOffset) {
    MemoryStore store;
    store.tempTint = false;
    // Stored gains are centred on 0 and working ones on 128: -127 gives 1 and 0 gives 128, while
    // 200 would be 328 and is limited to 255.
    store.values = {{"WBGainR", -127}, {"WBGainG", 0}, {"WBGainB", 200}};
    PLInitParam p = pltest::colourInit(64, 48, &store);
    Ctx8 ctx(PL_Init<PLContext8>(&p));
    EXPECT_EQ(ctx->wbGain[0], 1);
    EXPECT_EQ(ctx->wbGain[1], 128);
    EXPECT_EQ(ctx->wbGain[2], 255);
    PL_SaveSettings(ctx.get());
    EXPECT_EQ(store.values["WBGainR"], -127);
    // The limited gain is what gets saved, 255 - 128 = 127, so the out-of-range 200 is not written
    // back. No temperature key appears, because this mode saves gains in its place.
    EXPECT_EQ(store.values["WBGainB"], 127);
    EXPECT_EQ(store.values.count("WhiteBalanceTemp"), 0u);
}

TEST(Context, PresetRecordViewOfTheBlock) {
    std::uint8_t record[480] = {};
    PLParamBlock b{};
    b.hue = -17;
    b.vignetStart = 0.2;
    PL_BlockToPresetBytes(record, b);
    std::int32_t hue;
    // Fields are checked at fixed byte positions, hue at 268 and the vignetting start at 360,
    // because the record's layout must not move with the block's. memcpy reads them without
    // needing the buffer to be aligned.
    std::memcpy(&hue, record + 268, 4);
    EXPECT_EQ(hue, -17);
    double start;
    std::memcpy(&start, record + 360, 8);
    EXPECT_DOUBLE_EQ(start, 0.2);
    EXPECT_EQ(PL_BlockFromPresetBytes(record).hue, -17);

    PresetRecord rec{};
    b.aeThreshold = 11;
    b.aePolicy = 3;
    PL_BlockToPreset(rec, b);
    EXPECT_EQ(rec.aeThreshold(), 11);
    EXPECT_EQ(rec.aePolicy(), 3);
    EXPECT_EQ(PL_BlockFromPreset(rec).hue, -17);
}

} // namespace

namespace {

TEST(Context, SavedBlockWithVignettingBuildsTablesAtTheNewSize) {
    PLInitParam p = pltest::colourInit(320, 240);
    PLParamBlock b{};
    {
        Ctx8 old(PL_Init<PLContext8>(&p));
        b = old->params;
    }
    b.vignetOn = 1;
    b.vignetAmount = 0.5;
    p = pltest::colourInit(640, 480); // a resolution change hands the old block to a new context
    // Set after the record was made anew, as the assignment above replaces the whole record
    // including this pointer.
    p.savedBlock = &b;
    Ctx8 ctx(PL_Init<PLContext8>(&p));
    ASSERT_TRUE(ctx->tables.vignet);
    EXPECT_EQ(ctx->tables.vignet->width, 640);
    EXPECT_EQ(ctx->tables.vignet->height, 480);
    EXPECT_EQ(ctx->tables.vignet->map.size(), 640u * 480u);
    // Half of 640 and half of 480 give a corner distance of sqrt(320 x 320 + 240 x 240) = 400, and
    // index 400 needs at least 401 entries.
    EXPECT_GT(ctx->tables.vignet->gain.size(), 400u); // corner distance 400 has its entry
}

TEST(Context, TablesExistBeforeTheFirstFrame) {
    PLInitParam p = pltest::colourInit(16, 16);
    Ctx16 ctx(PL_Init<PLContext16>(&p));
    // PL_BeginFrame puts the tables in place for the frame, so they are looked at through
    // ctx->frame and not through ctx->tables.
    PL_BeginFrame(ctx.get());
    const auto& t = ctx->frame.tables;
    ASSERT_TRUE(t.color && t.tone && t.wb && t.level);
    EXPECT_EQ(t.tone->lut.size(), 65536u);
    EXPECT_EQ(t.tone->lut[65535], 4095); // a sample above 12 bits reads the top entry
    EXPECT_EQ(t.color->T[0].size(), 65536u);
    EXPECT_EQ(t.wb->lut[0][5000], 4095);
    // Vignetting is off by default, and then no table is built for it.
    EXPECT_FALSE(t.vignet);
}

} // namespace

#include "core/config/implcfg.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"

#include <filesystem>

namespace {

// A store with an (empty) property tree: an INI back end whose file does not exist yet.
std::unique_ptr<Implcfg> treeStore(const std::string& extra = "") {
    const auto path = lvxtest::TempPath("lvx-pipeline", "never-written.ini");
    // The path goes through UTF-8 so that letters outside the system code page survive on the way
    // to the wide string. It comes last in the text, after any extra settings, each of which
    // brings its own semicolon.
    const std::u8string u8 = path.u8string();
    const std::string text = extra + "ini=" + std::string(u8.begin(), u8.end());
    return std::make_unique<Implcfg>(plat::toWide("Lvx Test").c_str(), plat::toWide(text).c_str());
}

TEST(ContextStore, RoundTripThroughTheConfigurationStore) {
    auto cfg = treeStore();
    ASSERT_TRUE(cfg->exists());
    PLInitParam p = pltest::colourInit(1000, 800);
    // The test interface is cleared and the store pointer set, so the settings go through the real
    // configuration store. The record does not own it; cfg is declared before the contexts and so
    // outlives them.
    p.settings = nullptr;
    p.store = cfg.get();
    {
        Ctx16 ctx(PL_Init<PLContext16>(&p));
        ctx->params.hue = 45;
        ctx->params.gamma = 60;
        ctx->params.expoTime = 77777;
        ctx->params.flags |= PL_FLAG_ROTATE90;
        ctx->aeRectPx = RECT{10, 20, 30, 40};
        PL_SaveSettings(ctx.get());
    }
    EXPECT_EQ(cfg->get("Hue", 0, -180, 180), 45);
    EXPECT_EQ(cfg->get("Rotate", std::uint32_t{0}, 0u, 0xFFFFFFFFu), 90u);
    // Column 10 of 1000 is 100000 ten-millionths. Reading the store directly shows what was saved
    // before the second context interprets it.
    EXPECT_EQ(cfg->getRectEdge("AERectLeft", 0), 100000);
    cfg->put("Saturation", std::int32_t{999}); // out of range: clamped on the way in
    Ctx16 back(PL_Init<PLContext16>(&p));
    EXPECT_EQ(back->params.hue, 45);
    EXPECT_EQ(back->params.gamma, 60);
    EXPECT_EQ(back->params.saturation, 255);
    EXPECT_EQ(back->params.expoTime, 77777u);
    EXPECT_EQ(back->params.flags & PL_FLAG_ROTATE_MASK, PL_FLAG_ROTATE90);
    EXPECT_EQ(back->aeRectPx.left, 10);
    EXPECT_EQ(back->aeRectPx.bottom, 40);
}

TEST(ContextStore, StoreFlagsChooseTheWhiteBalanceModeAndAutoExposure) {
    // The flags in the store's own text take the place of MemoryStore's tempTint and ae switches
    // and must have the same effect.
    auto cfg = treeStore("wb=rgb;ae=false;");
    PLInitParam p = pltest::colourInit(64, 48);
    p.settings = nullptr;
    p.store = cfg.get();
    Ctx8 ctx(PL_Init<PLContext8>(&p));
    EXPECT_EQ(ctx->params.aeMode, 0u);
    EXPECT_EQ(ctx->params.temperature, 0x00800080);
    ctx->wbGain[0] = 200;
    PL_SaveSettings(ctx.get());
    // The gain is stored around 128: 200 - 128 = 72.
    EXPECT_EQ(cfg->get("WBGainR", 0, -127, 127), 72);
}

} // namespace

#include "core/runtime/log.h"
#include "core/runtime/module_globals.h"

namespace {

TEST(Context, SwitchesAreTakenAtCreation) {
    g_pipelineMatrix = 0;
    g_defectFix = 0;
    g_cpuCount = 6;
    PLInitParam p = pltest::colourInit(8, 8);
    Ctx8 ctx(PL_Init<PLContext8>(&p));
    // The globals are reset before the checks, so the context passes if it took copies at
    // creation. The reset also keeps the changed values from later tests.
    ResetModuleGlobals();
    EXPECT_EQ(ctx->switches.pipelineMatrix, 0);
    EXPECT_EQ(ctx->switches.pipelineWB, 1);
    EXPECT_EQ(ctx->switches.defectFix, 0);
    EXPECT_EQ(ctx->switches.cpuCount, 6u);
}

} // namespace

namespace {

TEST(Context, IppDemosaicBuffersWhenIppIsInUse) {
    const std::uint32_t saved = g_optionFlags;
    // The flags are replaced, not added to, so just these two are on. Both contexts are made
    // before the old value returns.
    g_optionFlags = FLAG_IPP | FLAG_SIMD;
    PLInitParam p = pltest::colourInit(64, 48);
    Ctx8 colour(PL_Init<PLContext8>(&p));
    p.colour = 0;
    Ctx8 mono(PL_Init<PLContext8>(&p));
    g_optionFlags = saved;
    EXPECT_EQ(colour->useIpp, 1);
    EXPECT_EQ(colour->useSimd, 1);
    // At least the 64 columns plus 4, times 48 rows, at 4 bytes each: 13056 bytes. The monochrome
    // context has no mosaic to resolve and reserves nothing.
    EXPECT_GE(colour->demosaicIpp.ScratchBytes(), 68u * 48u * 4u);
    EXPECT_EQ(mono->demosaicIpp.ScratchBytes(), 0u);
}

} // namespace
