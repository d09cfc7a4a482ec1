#include "pipeline/ae/auto_exposure.h"
#include "pipeline/context/pl_context.h"
#include "tests/pipeline_calib/ctx_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using caltest::Owned;

TEST(RoundExpoTimeToHZ, RoundsToWholeFlickerPeriods) {
    Owned<PLContext8> ctx(pltest::colourInit(8, 8));
    struct Case {
        std::uint32_t mode, modelMax, t, want;
    } cases[] = {
        {0, 3600000000u, 1, 8333},
        {0, 3600000000u, 12499, 8333},
        {0, 3600000000u, 12500, 16666},
        {1, 3600000000u, 14999, 10000},
        {1, 3600000000u, 15000, 20000},
        {2, 3600000000u, 12345, 12345},
        {7, 3600000000u, 12345, 12345},
        {1, 20000, 25000, 20000},                   // the nearest multiple is above the model's maximum
        {1, 5000, 4000, 10000},                     // below one period: one period
        {1, 5000, 12000, 10000},                    // never below one period
        {0, 3600000000u, 3600000000u, 3600000000u}, // an hour at 60 Hz: 3 t does not fit 32 bits
        {0, 3600000000u, 2000004000u, 2000000000u},
        {0, 4294967295u, 4294967295u, 4294966666u},
        {1, 4294967295u, 4294967295u, 4294960000u},
    };
    for (const Case& c : cases) {
        ctx->params.hz = c.mode;
        ctx->expoMax = c.modelMax;
        EXPECT_EQ(PL_RoundExpoTimeToHZ(ctx.get(), c.t), c.want) << "mode " << c.mode << " t " << c.t;
        EXPECT_EQ(PL_RoundExpoTime(c.mode, c.modelMax, c.t), c.want);
    }
    EXPECT_EQ(PL_RoundExpoTimeToHZ(nullptr, 12345u), 12345u);
}

TEST(BrightnessMeasures, ClipFlipAndScale) {
    const int w = 8, h = 4;
    // Memory rows 0..1 hold 10, rows 2..3 hold 200: rectangle rows 0..1 are the last memory rows.
    std::vector<std::uint8_t> f8(w * h);
    for (int y = 0; y < h; ++y)
        std::fill(f8.begin() + y * w, f8.begin() + (y + 1) * w, y < 2 ? 10 : 200);
    EXPECT_EQ(GetAverageIntensityByte(w, h, RECT{0, 0, w, 2}, 8, false, f8.data()), 200);
    EXPECT_EQ(GetAverageIntensityByte(w, h, RECT{0, 2, w, 4}, 8, false, f8.data()), 10);
    EXPECT_EQ(GetAverageIntensityByte(w, h, RECT{-5, -5, 100, 100}, 8, false, f8.data()), 105);
    EXPECT_EQ(GetAverageIntensityByte(w, h, RECT{8, 0, 12, 4}, 8, false, f8.data()), -1);
    EXPECT_EQ(GetAverageIntensityByte(w, h, RECT{3, 2, 3, 4}, 8, false, f8.data()), -1);

    std::vector<std::uint16_t> f16(w * h, 4095); // 12-bit data: 4095 >> 4 = 255
    EXPECT_EQ(GetAverageIntensityUshort(w, h, RECT{0, 0, w, h}, 12, false, f16.data()), 255);
    std::fill(f16.begin(), f16.end(), 1600);
    EXPECT_EQ(GetAverageIntensityUshort(w, h, RECT{0, 0, w, h}, 12, false, f16.data()), 100);
    EXPECT_EQ(GetAverageIntensityUshort(w, h, RECT{9, 0, 10, 1}, 12, false, f16.data()), -1);

    // A bright frame of a large sensor: the sum passes 32 bits.
    const int big = 4200;
    std::vector<std::uint8_t> large(static_cast<std::size_t>(big) * big, 250);
    EXPECT_EQ(GetAverageIntensityByte(big, big, RECT{0, 0, big, big}, 8, false, large.data()), 250);

    // Formats 9 and 10: 1.5 times the byte mean.
    std::vector<std::uint8_t> nb(w * h, 100);
    EXPECT_EQ(GetAverageIntensityNonBayer(w, h, RECT{0, 0, w, h}, nb.data()), 150);
    std::fill(nb.begin(), nb.end(), 250);
    EXPECT_EQ(GetAverageIntensityNonBayer(w, h, RECT{0, 0, w, h}, nb.data()), 255);
}

TEST(BrightnessMeasures, CameraSumsFollowThePixels) {
    const int w = 4, h = 2;
    std::vector<std::uint8_t> f(w * h + 24, 0);
    const std::int64_t sums[3] = {1000 * 16, 1000 * 16, 1000 * 16}; // 12-bit sums of 8 pixels
    std::memcpy(f.data() + w * h, sums, sizeof sums);
    // Luma of 1000 per channel over an area of 8: 125.
    EXPECT_EQ(GetAverageIntensityByte(w, h, RECT{0, 0, w, h}, 12, true, f.data()), 125);
    std::vector<std::uint8_t> f16(2 * w * h + 24, 0);
    std::memcpy(f16.data() + 2 * w * h, sums, sizeof sums);
    EXPECT_EQ(GetAverageIntensityUshort(w, h, RECT{0, 0, w, h}, 12, true,
                                        reinterpret_cast<const std::uint16_t*>(f16.data())),
              125);
}

TEST(BrightnessMeasures, YuvLumaThroughTheStudioTable) {
    Owned<PLContext8> ctx(pltest::colourInit(8, 8));
    const int w = 4, h = 2;
    // Format 6 groups: V, U, Y0, Y1. Format 11: U, Y, V, Y.
    std::vector<std::uint8_t> vuyy(2 * w * h), uyvy(2 * w * h);
    for (int i = 0; i < w * h / 2; ++i) {
        const std::uint8_t g6[4] = {128, 128, 116, 116}, g11[4] = {128, 116, 128, 116};
        std::memcpy(&vuyy[4 * i], g6, 4);
        std::memcpy(&uyvy[4 * i], g11, 4);
    }
    const int want = static_cast<int>((116 - 16) * 1.164); // 116
    EXPECT_EQ(GetAverageIntensityYuv(w, h, RECT{0, 0, w, h}, vuyy.data(), ctx->studioLuma, false, 6, 8),
              want);
    EXPECT_EQ(GetAverageIntensityYuv(w, h, RECT{0, 0, w, h}, uyvy.data(), ctx->studioLuma, false, 11, 8),
              want);
    // From an odd column the walk starts on a chroma pair (byte 2 x0 + 2) and would run two bytes past the
    // row at the right edge: it stops at the row's end (the last memory row is the frame's end).
    const int chroma = static_cast<int>((128 - 16) * 1.164);
    EXPECT_EQ(GetAverageIntensityYuv(w, h, RECT{1, 0, w, h}, vuyy.data(), ctx->studioLuma, false, 6, 8),
              2 * chroma / 3);
    std::fill(vuyy.begin(), vuyy.end(), std::uint8_t{5}); // luma below 16 measures 0
    EXPECT_EQ(GetAverageIntensityYuv(w, h, RECT{0, 0, w, h}, vuyy.data(), ctx->studioLuma, false, 6, 8), 0);
}

// A sensor whose brightness answers exposure time and gain linearly, and the caller's rule of applying a
// result: a changed time or gain is written and restarts the frame counter.
struct SimSensor {
    PLContext8* ctx;
    double scale; // brightness per (microsecond x percent)
    std::uint32_t appliedE = 0;
    std::uint16_t appliedG = 0;
    std::vector<std::uint8_t> frame;
    int w, h;

    SimSensor(PLContext8* c, double s) : ctx(c), scale(s), w(c->frameWidth), h(c->frameHeight) {
        frame.resize(static_cast<std::size_t>(w) * h);
        appliedE = ctx->params.expoTime;
        appliedG = ctx->params.gain;
    }
    int brightness() const {
        return static_cast<int>(std::min(255.0, std::floor(scale * appliedE * appliedG)));
    }
    // One frame: returns AutoExposure's answer.
    bool step() {
        std::fill(frame.begin(), frame.end(), static_cast<std::uint8_t>(brightness()));
        const std::uint32_t before = ctx->ae.status;
        const bool r = AutoExposure(ctx, frame.data(), nullptr, frame.size());
        if (ctx->params.expoTime != appliedE || ctx->params.gain != appliedG) {
            appliedE = ctx->params.expoTime;
            appliedG = ctx->params.gain;
            ctx->ae.counter = 0;
        } else if (ctx->ae.status == 0 && before != 0) {
            ctx->ae.counter = 2;
        }
        return r;
    }
};

void startAe(PLContext8* ctx, int policy, std::uint32_t hz, std::uint32_t e, std::uint16_t g) {
    ctx->params.aePolicy = static_cast<std::uint8_t>(policy);
    ctx->params.hz = hz;
    ctx->params.aeMode = 1;
    ctx->params.aeTarget = 120;
    ctx->params.aeThreshold = 5;
    ctx->params.expoTime = e;
    ctx->params.gain = g;
    PL_AeRestartSearch(ctx);
}

bool onGrid(std::uint32_t hz, std::uint32_t e) {
    return PL_RoundExpoTime(hz, 0xFFFFFFFFu, e) == e;
}

TEST(AutoExposure, ConvergesUnderEveryPolicyAndLightFrequency) {
    for (int policy = 0; policy < 4; ++policy)
        for (std::uint32_t hz : {0u, 1u, 2u}) {
            SCOPED_TRACE(testing::Message() << "policy " << policy << " hz " << hz);
            Owned<PLContext8> ctx(pltest::colourInit(64, 48));
            ctx->aeExpoMin = 150;
            ctx->aeExpoMax = 1000000;
            ctx->aeGainMin = 100;
            ctx->aeGainMax = 2000;
            // 120 at 50000 us and 100 %, a time on both flicker grids.
            startAe(ctx.get(), policy, hz, policy == 2 ? 10000 : 10000, 100);
            SimSensor s(ctx.get(), 120.0 / (50000.0 * 100.0));
            int stableFrames = 0, frames = 0;
            for (; frames < 400 && stableFrames < 12; ++frames) {
                s.step();
                stableFrames = std::abs(s.brightness() - 120) < 5 ? stableFrames + 1 : 0;
            }
            EXPECT_GE(stableFrames, 12)
                << "brightness " << s.brightness() << " E " << s.appliedE << " G " << s.appliedG;
            EXPECT_LT(frames, 400);
            if (policy != 2) {
                EXPECT_GE(s.appliedE, PL_RoundExpoTime(hz, ctx->expoMax, 150));
                EXPECT_LE(s.appliedE, 1000000u);
                if (hz != 2) {
                    EXPECT_TRUE(onGrid(hz, s.appliedE)) << s.appliedE;
                }
            } else {
                EXPECT_EQ(s.appliedE, 10000u);
            }
            if (policy == 0) {
                EXPECT_EQ(s.appliedG, 100);
            }
            EXPECT_GE(s.appliedG, 100);
            EXPECT_LE(s.appliedG, 2000);
        }
}

TEST(AutoExposure, OneShotAnswersOnceAndSwitchesItselfOff) {
    Owned<PLContext8> ctx(pltest::colourInit(64, 48));
    ctx->aeExpoMin = 150;
    ctx->aeExpoMax = 1000000;
    startAe(ctx.get(), 1, 1, 10000, 100);
    ctx->params.aeMode = 2;
    SimSensor s(ctx.get(), 120.0 / (50000.0 * 100.0));
    int answers = 0;
    for (int i = 0; i < 200; ++i)
        if (ctx->params.aeMode != 0 && s.step()) ++answers;
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(ctx->params.aeMode, 0u);
    EXPECT_LT(std::abs(s.brightness() - 120), 5);
}

TEST(AutoExposure, LongExposuresStayValidTimes) {
    // A dark scene that needs 50 minutes at 60 Hz: products and rounding go past 32 bits.
    Owned<PLContext8> ctx(pltest::colourInit(64, 48));
    ctx->aeExpoMin = 150;
    ctx->aeExpoMax = 3600000000u;
    for (int policy : {0, 1}) {
        startAe(ctx.get(), policy, 0, 1000000, 100);
        SimSensor s(ctx.get(), 120.0 / (3000000000.0 * 100.0));
        int stable = 0;
        for (int i = 0; i < 600 && stable < 12; ++i) {
            s.step();
            EXPECT_LE(s.appliedE, 3600000000u);
            EXPECT_TRUE(onGrid(0, s.appliedE)) << s.appliedE;
            stable = std::abs(s.brightness() - 120) < 5 ? stable + 1 : 0;
        }
        EXPECT_GE(stable, 12) << "policy " << policy << " E " << s.appliedE << " B " << s.brightness();
    }
}

// A 16 x 16 frame of one brightness, with AE limits 150..1000000 us.
struct Fixed {
    Owned<PLContext8> ctx{pltest::colourInit(16, 16)};
    std::vector<std::uint8_t> frame = std::vector<std::uint8_t>(16 * 16);
    Fixed() {
        ctx->aeExpoMin = 150;
        ctx->aeExpoMax = 1000000;
    }
    bool run(int b) {
        std::fill(frame.begin(), frame.end(), static_cast<std::uint8_t>(b));
        return AutoExposure(ctx.get(), frame.data(), nullptr, frame.size());
    }
};

TEST(AutoExposure, OverExposureJumpsToTheDarkestSettingOnAnyFrame) {
    for (int policy : {1, 3}) {
        Fixed f;
        startAe(f.ctx.get(), policy, 1, 40000, 400);
        f.ctx->ae.counter = 0; // not a decision frame
        f.run(235);
        EXPECT_EQ(f.ctx->params.expoTime, 10000u); // the AE minimum rounded to one period
        EXPECT_EQ(f.ctx->params.gain, f.ctx->aeGainMin);
    }
}

TEST(AutoExposure, ThresholdBandIsStrict) {
    Fixed f;
    startAe(f.ctx.get(), 0, 2, 20000, 100);
    f.ctx->ae.counter = 2;
    f.run(125); // |B - T| = threshold: not stable, a reference is recorded and the time moves
    EXPECT_EQ(f.ctx->ae.status, 1u);
    EXPECT_NE(f.ctx->params.expoTime, 20000u);
    f.ctx->params.expoTime = 20000;
    f.ctx->ae.counter = 2;
    f.ctx->ae.status = 0;
    f.run(124);
    EXPECT_EQ(f.ctx->ae.status, 0u);
    EXPECT_EQ(f.ctx->params.expoTime, 20000u);
}

TEST(AutoExposure, OffGridTimeSnapsAndResets) {
    Fixed f;
    startAe(f.ctx.get(), 0, 1, 20015, 100);
    f.ctx->ae.status = 2;
    f.run(60);
    EXPECT_EQ(f.ctx->params.expoTime, 20000u);
    EXPECT_EQ(f.ctx->ae.status, 0u);
}

TEST(AutoExposure, TimeFirstFoldsGainIntoTime) {
    Fixed f;
    f.ctx->aeExpoMax = 100000;
    startAe(f.ctx.get(), 1, 1, 20000, 200);
    f.run(60);
    EXPECT_EQ(f.ctx->params.gain, 100);
    EXPECT_EQ(f.ctx->params.expoTime, 40000u);
}

TEST(AutoExposure, GainFirstFoldWithZeroMinimumTime) {
    Fixed f;
    f.ctx->aeExpoMin = 0;
    f.ctx->aeExpoMax = 100000;
    startAe(f.ctx.get(), 3, 2, 20000, 200);
    f.run(60); // folds the time into the gain: no division by the zero minimum
    EXPECT_EQ(f.ctx->params.expoTime, 0u);
    f.run(60); // the gain is brought back into its range
    EXPECT_EQ(f.ctx->params.gain, f.ctx->aeGainMax);
}

TEST(AutoExposure, OnePeriodBracketHandsOverToTheGain) {
    Fixed f;
    startAe(f.ctx.get(), 1, 1, 30000, 100);
    auto& st = f.ctx->ae;
    st.status = 2;
    st.refBri[0] = 110;
    st.refExpTime[0] = 30000;
    st.refGain[0] = 100;
    st.refBri[1] = 130;
    st.refExpTime[1] = 40000;
    st.refGain[1] = 100;
    st.lastBri = 100;
    f.run(112);
    EXPECT_EQ(st.status, 3u);
    EXPECT_EQ(f.ctx->params.expoTime, 30000u);
    EXPECT_GT(f.ctx->params.gain, 100);
}

// Worked traces of a bracket (state 2: lower end 100, upper end 140, target 120), each decided on one frame.
struct Bracket {
    std::int32_t lowBri, lowTime, lowGain;
    std::int32_t highBri, highTime, highGain;
};
void setBracket(PLContext8* ctx, const Bracket& b, std::int32_t lastBri) {
    auto& st = ctx->ae;
    st.status = 2;
    st.refBri[0] = b.lowBri;
    st.refExpTime[0] = b.lowTime;
    st.refGain[0] = b.lowGain;
    st.refBri[1] = b.highBri;
    st.refExpTime[1] = b.highTime;
    st.refGain[1] = b.highGain;
    st.lastBri = lastBri;
}

// The margin by which the scene must leave the bracket before the search starts again is 4 in mains light
// and 2 without flicker: a frame 3 below the lower end keeps the bracket at 50 Hz and restarts it in DC.
TEST(AutoExposure, ConditionMarginIsFourInMainsLightAndTwoWithout) {
    struct Case {
        std::uint32_t hz;
        int below; // how far the frame falls below the bracket's lower end
        bool restarts;
    };
    for (const Case c : {Case{1, 4, false}, Case{1, 5, true}, Case{0, 4, false}, Case{0, 5, true},
                         Case{2, 2, false}, Case{2, 3, true}}) {
        Fixed f;
        startAe(f.ctx.get(), 0, c.hz, c.hz == 0 ? 16666 : 20000, 100);
        setBracket(f.ctx.get(), Bracket{100, 10000, 100, 140, 30000, 100}, 120);
        f.run(100 - c.below);
        // A restart records the frame as the one reference (state 1); a kept bracket takes it as its lower
        // end.
        EXPECT_EQ(f.ctx->ae.status, c.restarts ? 1u : 2u) << "hz " << c.hz << " below " << c.below;
        EXPECT_EQ(f.ctx->ae.refBri[0], 100 - c.below);
    }
}

// With a saturated upper end (above 230) the bracket is not interpolated: the time moves a quarter of the way
// from the lower end and the gain to the middle. Lower end (100, 10000 us, 100 %) from the frame, target 120.
TEST(AutoExposure, SaturatedUpperEndStepsInsteadOfInterpolating) {
    struct Case {
        int policy;
        std::int32_t highBri;
        std::uint32_t time;
        std::uint16_t gain;
    };
    for (const Case c : {Case{0, 240, 20000, 100}, Case{0, 231, 20000, 100},
                         Case{0, 230, 16154, 100}, // 50000 + (120 - 230) x 40000 / 130, toward zero
                         Case{0, 200, 18000, 100}, // 50000 + (120 - 200) x 40000 / 100
                         Case{2, 240, 10000, 250}, Case{2, 200, 10000, 160}}) {
        Fixed f;
        f.ctx->aeGainMin = 100;
        f.ctx->aeGainMax = 2000;
        startAe(f.ctx.get(), c.policy, 2, 10000, 100);
        setBracket(f.ctx.get(), Bracket{80, 8000, 90, c.highBri, 50000, 400}, 140);
        f.run(100);
        EXPECT_EQ(f.ctx->ae.status, 2u);
        EXPECT_EQ(f.ctx->params.expoTime, c.time) << "policy " << c.policy << " upper " << c.highBri;
        EXPECT_EQ(f.ctx->params.gain, c.gain) << "policy " << c.policy << " upper " << c.highBri;
    }
}

TEST(AutoExposure, RectangleOutsideTheRoiChangesNothing) {
    Fixed f;
    startAe(f.ctx.get(), 0, 2, 20000, 100);
    f.ctx->aeRectPx = RECT{2, 2, 10, 10};
    const RECT roi{4, 4, 12, 12};
    std::vector<std::uint8_t> frame(64, 10);
    EXPECT_FALSE(AutoExposure(f.ctx.get(), frame.data(), &roi, frame.size()));
    EXPECT_EQ(f.ctx->params.expoTime, 20000u);
    EXPECT_EQ(f.ctx->ae.counter, 2u);
    // Inside the ROI the frame is the ROI's size; a frame shorter than that is not read.
    f.ctx->aeRectPx = RECT{5, 5, 9, 9};
    EXPECT_FALSE(AutoExposure(f.ctx.get(), frame.data(), &roi, frame.size() - 1));
    EXPECT_EQ(f.ctx->ae.counter, 2u);
    EXPECT_FALSE(AutoExposure(f.ctx.get(), frame.data(), &roi, frame.size()));
    EXPECT_EQ(f.ctx->ae.counter, 3u);
}

} // namespace
