/*
 * Checks how the pipeline builds its lookup tables and colour matrices, and how the kernels, tone
 * curves, white balance gains and camera hooks use or supply them. Most tests call a builder
 * directly and compare single entries with the rule worked out by hand; others create a context
 * with PL_Init, read its tables or let it call hooks, and end it with PL_Fini. Tables on 16-bit
 * samples can be indexed beyond the depth in use, so several checks read entry 65535 at 12 bits.
 * The logging tests change the global option flags and the debug sink, and put both back.
 */
#include "pipeline/balance/temp_tint.h"
#include "pipeline/context/pl_context.h"
#include "pipeline/tables/builders.h"
#include "pipeline/tables/color_kernels.h"
#include "pipeline/tables/context_tables.h"
#include "tests/pipeline/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// The table length depends on the sample type and not on the depth, so a 12-bit table in 16-bit
// samples has entries beyond 4095. The null last argument means that no curve is applied on top.
template <class S> std::vector<S> tone(int bits, int con, int bri, int gmm) {
    std::vector<S> lut(kPLTableEntries<S>);
    CalcToneCurveLut(lut.data(), static_cast<std::uint8_t>(bits), con, bri, gmm, nullptr);
    return lut;
}

// The brightness rows agree with a shift of 2 x bri on a scale of 255: 127 + 128 = 255 at 8 bits,
// and 65535 - 128 x 257 = 32639 at 16. A gamma of 20 is the power 0.2, which takes 128 to 255 x
// (128 / 255)^0.2 = 222.2. Results beyond either end are held there, as with contrast 100 at 0,
// where -50.2 becomes 0.
TEST(ToneLut, PointsAndRangeEnds) {
    struct Case {
        int bits, con, bri, gmm;
        std::uint32_t index, want;
    } cases[] = {
        // 8 bits: the points of the contrast, brightness and gamma rules. Contrast turns the levels about
        // mid-grey 128 to the nearest level: 189 + (189 - 128) x 100 / 255 = 212.9; 0 + (0 - 128) x -100 /
        // 255
        // = 50.2.
        {8, 100, 0, 100, 0, 0},
        {8, 100, 0, 100, 189, 213},
        {8, 100, 0, 100, 255, 255},
        {8, -100, 0, 100, 0, 50},
        {8, -100, 0, 100, 255, 205},
        {8, 0, 64, 100, 127, 255},
        {8, 0, -64, 100, 255, 127},
        {8, 0, 0, 20, 128, 222},
        {8, 0, 0, 100, 77, 77},
        // 12 and 16 bits: 3000 + (3000 - 2048) x 100 / 255 = 3373.3; 65535 + 32767 x -100 / 255 = 52685.0.
        {12, 100, 0, 100, 3000, 3373},
        {12, 100, 0, 100, 4095, 4095},
        {16, -100, 0, 100, 65535, 52685},
        {12, 0, -64, 100, 4095, 2040},
        {16, 0, -64, 100, 65535, 32639},
        {16, 0, 0, 100, 65535, 65535},
        {12, -100, 0, 100, 0, 803},
    };
    for (const Case& c : cases) {
        if (c.bits == 8)
            EXPECT_EQ(tone<std::uint8_t>(8, c.con, c.bri, c.gmm)[c.index], c.want) << c.con << " " << c.bri;
        else
            EXPECT_EQ(tone<std::uint16_t>(c.bits, c.con, c.bri, c.gmm)[c.index], c.want)
                << c.bits << " " << c.con;
    }
    // Gamma at 16 bits follows pow(i / tmax, g) x tmax within the rounding of the maths library.
    const auto g = tone<std::uint16_t>(16, 0, 0, 20);
    for (std::uint32_t i : {1u, 32768u, 60000u}) {
        const double want = std::pow(i / 65535.0, 0.2) * 65535.0;
        // One level is allowed either way for the interior points, while the two ends below must
        // be exact.
        EXPECT_NEAR(g[i], want, 1.0) << i;
    }
    EXPECT_EQ(g[0], 0);
    EXPECT_EQ(g[65535], 65535);
}

// The contrast table of `bits` bits, its tmax + 1 entries.
std::vector<std::uint32_t> contrastTable(int bits, int con) {
    std::vector<std::uint32_t> lut(std::size_t{1} << bits);
    if (bits == 8) {
        const auto t = tone<std::uint8_t>(8, con, 0, 100);
        std::copy(t.begin(), t.begin() + 256, lut.begin());
    } else {
        // Only the first tmax + 1 entries are kept, so that lut.size() - 1 is the tmax the callers
        // work with: 4095 at 12 bits.
        const auto t = tone<std::uint16_t>(bits, con, 0, 100);
        std::copy(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(lut.size()), lut.begin());
    }
    return lut;
}

// Contrast keeps mid-grey, (tmax + 1) / 2, where it is and spreads (or draws in) the levels about it with
// slope 1 + con / 255 at every depth: each step of the input moves the output by that much, within the one
// level the rounding takes.
TEST(ToneLut, ContrastTurnsTheLevelsAboutMidGrey) {
    for (int bits : {8, 12, 16})
        for (int con : {100, 50, -50, -100}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, contrast " + std::to_string(con));
            const std::vector<std::uint32_t> lut = contrastTable(bits, con);
            const std::uint32_t tmax = static_cast<std::uint32_t>(lut.size() - 1), mid = (tmax + 1) / 2;
            EXPECT_EQ(lut[mid], mid);
            const double slope = 1.0 + con / 255.0;
            // A span of levels about mid-grey that stays inside the range at this slope.
            const std::uint32_t half = static_cast<std::uint32_t>(mid / 4);
            // At 8 bits the span runs from 96 to 160. Contrast 100 has a slope of 1.392, so its 64
            // levels must spread to about 89. A quarter of mid-grey on each side keeps both ends
            // clear of 0 and tmax, where clipping would shorten the span.
            const double spread = static_cast<double>(lut[mid + half]) - static_cast<double>(lut[mid - half]);
            EXPECT_NEAR(spread, slope * 2 * half, 1.0);
            for (std::uint32_t i = 1; i <= tmax; ++i)
                ASSERT_GE(lut[i], lut[i - 1]) << i;
            // Raising the contrast pushes both ends past the range, where they are held: at 8 bits
            // and contrast 50, black would be -25.1.
            if (con > 0) {
                EXPECT_EQ(lut[0], 0u);
                EXPECT_EQ(lut[tmax], tmax);
            } else {
                // Drawn in: black rises and white falls by the same amount.
                EXPECT_GT(lut[0], 0u);
                // Black lies one level further from mid-grey than white does, so the two amounts
                // can differ slightly; the tolerance of one level covers that.
                EXPECT_NEAR(static_cast<double>(lut[0]), static_cast<double>(tmax - lut[tmax]), 1.0);
            }
        }
}

// Contrast takes each level to the nearest one: a level as far above mid-grey as another is below it moves as
// far, the one up and the other down (or both towards mid-grey), at every contrast and depth, wherever
// neither meets the end of the range. At 8 bits a step of one, less than half a level at either end, keeps
// mid-grey and white, and +1 every level; -1 lifts black alone, to 1, as black lies 128 levels below mid-grey
// and white 127 above it (0 + 128 / 255 = 0.502).
TEST(ToneLut, ContrastMovesTheLevelsOnBothSidesOfMidGreyAlike) {
    for (int bits : {8, 12, 16})
        for (int con : {1, -1, 50, -50, 100, -100}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, contrast " + std::to_string(con));
            const std::vector<std::uint32_t> lut = contrastTable(bits, con);
            const std::uint32_t tmax = static_cast<std::uint32_t>(lut.size() - 1), mid = (tmax + 1) / 2;
            EXPECT_EQ(lut[mid], mid);
            // The loop ends at white, so black is left out: it has no partner at the same distance
            // above mid-grey.
            for (std::uint32_t k = 1; mid + k <= tmax; ++k) {
                const std::uint32_t above = lut[mid + k], below = lut[mid - k];
                // A level held at an end of the range has moved less than its partner, so such
                // pairs prove nothing and are skipped.
                if (above == tmax || below == 0) continue;
                ASSERT_EQ(above - mid, mid - below) << "levels " << mid - k << " and " << mid + k;
            }
            if (bits == 8 && (con == 1 || con == -1)) {
                for (std::uint32_t i = 1; i <= tmax; ++i)
                    ASSERT_EQ(lut[i], i) << i;
                EXPECT_EQ(lut[0], con == 1 ? 0u : 1u);
            }
        }
}

TEST(ToneLut, CurveAppliesAfterGamma) {
    std::vector<std::uint8_t> curve(256), out(256);
    for (int i = 0; i < 256; ++i)
        curve[i] = static_cast<std::uint8_t>(255 - i);
    // Contrast and brightness 0 with gamma 100 give each level back, so the output is the curve
    // itself: level 200 becomes 255 - 200 = 55.
    CalcToneCurveLut(out.data(), 8, 0, 0, 100, curve.data());
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[200], 55);
}

// The two gains of a channel are multiplied and divided by the smallest product: 65536, 65536 and
// 131072 give factors 1, 1 and 2. The third table therefore doubles its input until it reaches the
// top, with 127 giving 254 and 128 held at 255. The isp values carry the same factors with 256
// standing for 1.
TEST(WbLuts, ProductsNormalisedByTheSmallest) {
    const std::int32_t a[3] = {256, 256, 512}, b[3] = {256, 256, 256};
    std::int32_t isp[3];
    auto w8 = BuildWbLuts<std::uint8_t>(a, b, 255, isp);
    EXPECT_TRUE(w8->active);
    EXPECT_EQ(w8->lut[0][200], 200);
    EXPECT_EQ(w8->lut[1][77], 77);
    EXPECT_EQ(w8->lut[2][100], 200);
    EXPECT_EQ(w8->lut[2][127], 254);
    EXPECT_EQ(w8->lut[2][128], 255);
    EXPECT_EQ(isp[0], 256);
    EXPECT_EQ(isp[2], 512);
    auto w12 = BuildWbLuts<std::uint16_t>(a, b, 4095, isp);
    EXPECT_EQ(w12->lut[2][2047], 4094);
    EXPECT_EQ(w12->lut[2][2048], 4095);
    EXPECT_EQ(w12->lut[2][65535], 4095); // a sample above the depth stays in range
    EXPECT_EQ(w12->lut[0][65535], 4095);
    auto w16 = BuildWbLuts<std::uint16_t>(a, b, 65535, isp);
    EXPECT_EQ(w16->lut[2][30000], 60000);
    EXPECT_EQ(w16->lut[2][40000], 65535);

    const std::int32_t same[3] = {300, 300, 300};
    // Equal gains cancel whatever their size, so 300 in each channel leaves the tables inactive
    // and the isp factors at 256.
    auto off = BuildWbLuts<std::uint8_t>(same, b, 255, isp);
    EXPECT_FALSE(off->active);
    EXPECT_EQ(isp[1], 256);
    const std::int32_t zero[3] = {0, 256, 256};
    // A product of 0 must not become the divisor. The other two channels keep their levels, and
    // the tables still count as active.
    auto z = BuildWbLuts<std::uint8_t>(zero, b, 255, isp);
    EXPECT_TRUE(z->active);
    EXPECT_EQ(z->lut[1][99], 99);
    EXPECT_EQ(isp[2], 256);
    const std::int32_t big[3] = {1, 1, 300};
    BuildWbLuts<std::uint8_t>(big, b, 255, isp);
    EXPECT_EQ(isp[2], 256); // 76800 does not fit 16 bits: all three fall back to 256
}

// The limits are given on the 8-bit scale and moved up to the depth in use: 16 becomes 256 at 12
// bits, and 100 becomes 1600 at 12 bits and 25600 at 16. Results between the limits are cut to a
// whole number, so 97.8 gives 97. The tables count as identity when all four pairs are 0 and 255;
// one full-range pair, as in channel 3, passes its own levels through but does not set the flag.
TEST(LevelLuts, PairsAtEveryDepth) {
    const std::uint8_t lo[4] = {16, 100, 200, 0}, hi[4] = {235, 100, 100, 255};
    auto l8 = BuildLevelLuts<std::uint8_t>(lo, hi, 8);
    EXPECT_FALSE(l8->identity);
    EXPECT_EQ(l8->lut[0][16], 0);
    EXPECT_EQ(l8->lut[0][100], 97); // 84 x 255 / 219 = 97.8
    EXPECT_EQ(l8->lut[0][235], 255);
    EXPECT_EQ(l8->lut[1][100], 0); // equal pair: a step at the level
    EXPECT_EQ(l8->lut[1][101], 255);
    EXPECT_EQ(l8->lut[2][255], 0); // high below low: all 0
    EXPECT_EQ(l8->lut[3][123], 123);
    auto l12 = BuildLevelLuts<std::uint16_t>(lo, hi, 12);
    EXPECT_EQ(l12->lut[0][256], 0);
    EXPECT_EQ(l12->lut[0][1000], 866); // 744 x 255 / 219 = 866.3
    EXPECT_EQ(l12->lut[0][4095], 4095);
    EXPECT_EQ(l12->lut[1][1600], 0);
    EXPECT_EQ(l12->lut[1][1601], 4095);
    EXPECT_EQ(l12->lut[3][65535], 4095);
    auto l16 = BuildLevelLuts<std::uint16_t>(lo, hi, 16);
    EXPECT_EQ(l16->lut[1][25600], 0);
    EXPECT_EQ(l16->lut[1][25601], 65535);
    EXPECT_EQ(l16->lut[3][54321], 54321);
    const std::uint8_t idLo[4] = {0, 0, 0, 0}, idHi[4] = {255, 255, 255, 255};
    EXPECT_TRUE((BuildLevelLuts<std::uint8_t>(idLo, idHi, 8)->identity));
}

// The fixed seed makes runs repeatable. No row padding is added, so n x spp must be a multiple of
// 4 when the result serves as a single image row.
std::vector<std::uint8_t> randomPixels(int n, int spp, std::uint32_t seed) {
    std::vector<std::uint8_t> v(static_cast<std::size_t>(n) * spp);
    std::mt19937 rng(seed);
    for (auto& x : v)
        x = static_cast<std::uint8_t>(rng());
    return v;
}

TEST(ColorTables, NeutralSettingsPassSamplesThrough) {
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    auto t8 = BuildColorTables(0, 128, I, 255, 256);
    // Coefficients are fixed point with 14 fraction bits, so 16384 stands for 1.0 and a product is
    // brought back with >> 14.
    EXPECT_EQ(t8->C[0][0], 16384);
    EXPECT_EQ(t8->C[1][0], 0);
    EXPECT_FALSE(t8->matrixActive);
    auto px = randomPixels(4, 3, 7); // 4 pixels x 3 = 12 bytes, one row
    auto before = px;
    ColorMatrixByte(*t8, 4, 1, px.data(), 8, 3, true);
    EXPECT_EQ(px, before);
    auto t16 = BuildColorTables(0, 128, I, 65535, 65536);
    std::vector<std::uint16_t> p16 = {65535, 0, 12345, 1, 2, 3};
    auto b16 = p16;
    ColorMatrixUshort(*t16, 2, 1, p16.data(), 16, 3, false);
    EXPECT_EQ(p16, b16);
}

TEST(ColorTables, SaturationZeroGivesLuma) {
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    auto t = BuildColorTables(0, 0, I, 255, 256);
    const std::int64_t c0 = static_cast<std::int64_t>(16384 * 0.299),
                       c1 = static_cast<std::int64_t>(16384 * 0.587),
                       c2 = static_cast<std::int64_t>(16384 * 0.114);
    std::vector<std::uint8_t> px = {10,  200, 90, 255, 255,
                                    255, 0,   0,  0,   0}; // B, G, R order, 3 pixels, padded
    ColorMatrixByte(*t, 3, 1, px.data(), 8, 3, true);
    // At saturation 0 every output channel gets the same weighted sum. The weights are cut to
    // 4898, 9617 and 1867, so the first pixel gives 2382890 >> 14 = 145.
    const std::int64_t want = std::min<std::int64_t>((c0 * 90 + c1 * 200 + c2 * 10) >> 14, 255);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(px[c], want);
    // The three cut weights add up to 16382 and not 16384, so white comes out as 254.
    const std::int64_t white = std::min<std::int64_t>(((c0 + c1 + c2) * 255) >> 14, 255);
    EXPECT_EQ(px[3], white);
    EXPECT_EQ(px[6], 0);
}

TEST(ColorTables, StrongSettingsAtSixteenBitsDoNotOverflow) {
    // Hue 90 with saturation 255 and a user matrix that quadruples red: a coefficient near 2.5 x 16384, so
    // 65535 x C passes 32 bits. Expected values come from the rows of the hue/saturation matrix directly.
    const double U[9] = {4, -1.5, -1.5, 0, 1, 0, 0, 0, 1};
    auto t = BuildColorTables(90, 255, U, 65535, 65536);
    const double s = 255.0 / 128.0;
    const double Hrow0[3] = {0.299 + 0.16774 * s, 0.587 + 0.329309 * s, 0.114 - 0.497049 * s}; // cos 90 = 0
    long long C0[3];
    // Multiplying the hue and saturation row by the columns of U means that the user matrix acts
    // on the pixel first. Its factor 4 on red gives 0.633 x 4 = 2.53 for the first coefficient.
    for (int j = 0; j < 3; ++j)
        C0[j] =
            static_cast<long long>(16384.0 * (Hrow0[0] * U[j] + Hrow0[1] * U[3 + j] + Hrow0[2] * U[6 + j]));
    std::vector<std::uint16_t> px = {65535, 65535, 0, 0}; // R, G, B, pad
    ColorMatrixUshort(*t, 1, 1, px.data(), 16, 3, false);
    const long long acc = C0[0] * 65535 + C0[1] * 65535;
    // The sum is about 3.03e9 and the result is held at 65535. In a signed 32-bit sum it would
    // turn negative and come out as 0 instead.
    const long long want = acc < 0 ? 0 : std::min<long long>(acc >> 14, 65535);
    EXPECT_EQ(px[0], want);
    // Guards the test's own settings: with a smaller coefficient the product would fit in 32 bits
    // and the case would prove nothing about overflow.
    EXPECT_GT(std::llabs(C0[0]) * 65535, 0x7FFFFFFFll);
}

TEST(ColorKernels, GrayOutputAndToneLut) {
    PLInitParam p = pltest::colourInit(4, 1);
    PLContext8* ctx = PL_Init<PLContext8>(&p);
    // These pointers lead into tables held by the context, so PL_Fini has to wait until the kernel
    // has run.
    const double* luma[3] = {ctx->luma[0].data(), ctx->luma[1].data(), ctx->luma[2].data()};
    std::vector<std::uint8_t> id(256);
    for (int i = 0; i < 256; ++i)
        id[i] = static_cast<std::uint8_t>(i);
    double H[3][3];
    BuildHsbMatrix(0, 128, H);
    std::vector<std::uint8_t> px = {64, 64, 64, 100, 100, 100, 0, 0, 255, 255, 255, 9};
    // The grey value is cut and not rounded, so 255 x 0.299 = 76.2 gives 76. The identity table
    // keeps the tone step from changing it. Each pixel is three bytes, and the checks read the
    // first of them.
    GrayOutputByte(0, 128, 4, 1, px.data(), luma, H[0], id.data(), 8, 3, true);
    EXPECT_EQ(px[0], 63); // the weighted sum of 64 falls just below 64
    EXPECT_EQ(px[3], 100);
    EXPECT_EQ(px[6], static_cast<int>(255 * 0.299)); // red only (BGR order)
    EXPECT_EQ(px[9], 181);                           // 0.299 x 9 + 0.587 x 255 + 0.114 x 255 = 181.4
    PL_Fini(ctx);
}

TEST(ToneMapping, CurveChoice) {
    PLInitParam p = pltest::colourInit(8, 8);
    p.toneMappingAvailable = 1;
    PLContext16* ctx = PL_Init<PLContext16>(&p);
    // The deep generated curve has 4096 entries because the formats set by colourInit go up to 12
    // bits, even though the frame's own depth is chosen per call below.
    ASSERT_EQ(ctx->generatedCurveDeep.size(), 4096u);
    std::uint8_t user8[256] = {};
    std::uint16_t user16[4096] = {};
    struct Case {
        std::uint32_t flags;
        bool user;
        int bits;
        const void* want;
    } cases[] = {
        {0, false, 8, nullptr},
        {0, true, 12, nullptr},
        {PL_FLAG_TONEMAP1, false, 8, FixedToneCurve8()},
        {PL_FLAG_TONEMAP2, false, 8, ctx->generatedCurve8.data()},
        {PL_FLAG_TONEMAP1 | PL_FLAG_TONEMAP2, false, 12, FixedToneCurve16(12)},
        {PL_FLAG_TONEMAP2, false, 12, ctx->generatedCurveDeep.data()},
        {PL_FLAG_TONEMAP1, false, 11, FixedToneCurve16(16)},
        {PL_FLAG_TONEMAP2, true, 8, user8},
        {PL_FLAG_TONEMAP1, true, 12, user16},
    };
    // With neither flag there is no curve, even if a user curve is set. With a flag, a user curve
    // comes before the built-in ones. With both flags the fixed curve is taken ahead of the
    // generated one, and a depth without a fixed table of its own, such as 11, gets the 16-bit
    // table.
    for (const Case& c : cases) {
        ctx->params.flags = c.flags;
        ctx->userCurve8 = c.user ? user8 : nullptr;
        ctx->userCurve16 = c.user ? user16 : nullptr;
        const PLToneCurve got = ToneMappingCurve(ctx, c.bits);
        // The result fills curve8 or curve16 according to depth; when both are null this yields
        // null, which the first two cases expect.
        const void* ptr =
            got.curve8 ? static_cast<const void*>(got.curve8) : static_cast<const void*>(got.curve16);
        EXPECT_EQ(ptr, c.want) << c.flags << " " << c.user << " " << c.bits;
    }
    // The user curves are arrays local to this test, so the context is ended without pointers to
    // them.
    ctx->userCurve8 = nullptr;
    ctx->userCurve16 = nullptr;
    PL_Fini(ctx);
}

TEST(ToneMapping, FixedCurvesFollowTheirPoints) {
    const std::uint8_t* c8 = FixedToneCurve8();
    const std::uint8_t head[12] = {0, 0, 1, 1, 3, 4, 6, 8, 10, 12, 14, 16};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(c8[i], head[i]) << i;
    for (int i = 249; i < 256; ++i)
        EXPECT_EQ(c8[i], 255) << i;
    EXPECT_LT(c8[248], 255);
    const double pts[17] = {0,      0.1054, 0.2343, 0.3476, 0.4499, 0.5398, 0.6219, 0.6963, 0.7588,
                            0.8135, 0.8627, 0.9020, 0.9339, 0.9608, 0.9804, 0.9922, 1.0};
    for (int bits : {10, 12, 14, 16}) {
        const std::uint16_t* c = FixedToneCurve16(bits);
        const std::uint32_t n = (1u << bits) - 1;
        for (std::uint32_t i = 1; i <= n; ++i)
            ASSERT_GE(c[i], c[i - 1]) << bits;
        EXPECT_EQ(c[0], 0);
        EXPECT_EQ(c[n], n);
        // The points are sixteenths of the range and mostly fall between two entries. At 12 bits k
        // = 8 gives x = 2047.5, so 0.7588 x 4095 = 3107.3 must lie between entries 2047 and 2048,
        // give or take one.
        for (int k = 1; k < 16; ++k) {
            // c(k/16) x N lies between the entries either side of k/16, within one unit.
            const double x = k / 16.0 * n;
            const std::uint32_t i0 = static_cast<std::uint32_t>(x);
            const double want = pts[k] * n;
            EXPECT_GE(want, c[i0] - 1.0) << bits << " " << k;
            EXPECT_LE(want, c[i0 + 1] + 1.0) << bits << " " << k;
        }
    }
    // The 8-bit curve is the high byte of the 16-bit one, read at steps of 257 so that 255 lands
    // on the last entry, 65535.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(c8[i], FixedToneCurve16(16)[i * 257] >> 8);
}

// The form without a depth fills 256 bytes and the one with a depth fills 16-bit entries, 4096 of
// them at 12 bits. For each third parameter both must rise or stay level from entry to entry and
// end exactly at the top, while 8-bit black may be 0 or 1.
TEST(ToneMapping, GeneratedCurveIsMonotoneAndNeverNaN) {
    for (const double p3 : {1.0, 30.0, 255.0}) {
        std::vector<std::uint8_t> c8(256);
        GenerateACESCurve(0.5, 1.0, p3, c8.data());
        std::vector<std::uint16_t> c12(4096);
        GenerateACESCurve(0.5, 1.0, p3, 12, c12.data());
        for (int i = 1; i < 256; ++i)
            EXPECT_GE(c8[i], c8[i - 1]) << p3;
        for (int i = 1; i < 4096; ++i)
            ASSERT_GE(c12[i], c12[i - 1]) << p3;
        EXPECT_EQ(c8[255], 255);
        EXPECT_EQ(c12[4095], 4095);
        EXPECT_LE(c8[0], 1);
    }
}

// Gains use 256 for 1.0, and in each case the smallest of the three is 256, so no channel is
// turned down. A temperature of 5000 raises blue most and 15000 raises red most. A temperature of
// 1000 gives the same gains as 2000, so the lower end is held there.
TEST(WhiteBalance, TempTintGains) {
    struct Case {
        int t, tint, r, g, b;
    } cases[] = {{6503, 1000, 256, 256, 256},
                 {5000, 1000, 256, 308, 417},
                 {2000, 1000, 256, 1014, 11267},
                 {15000, 1000, 587, 426, 256},
                 {1000, 1000, 256, 1014, 11267}};
    for (const Case& c : cases) {
        int g[3];
        TempTint2Gain(c.t, c.tint, g);
        EXPECT_EQ(g[0], c.r) << c.t;
        EXPECT_EQ(g[1], c.g) << c.t;
        EXPECT_EQ(g[2], c.b) << c.t;
    }
}

struct IspRecord {
    std::vector<std::uint16_t> gamma;
    double matrix[9] = {};
    std::int32_t wb[3] = {};
    int calls = 0;
};
// The hook lambdas below capture nothing and reach the record through this pointer, so it must be
// set before PL_Init, which already calls them.
IspRecord* g_isp = nullptr;

TEST(IspHooks, EightBitContextOnTwelveBitModelSendsADeepTable) {
    IspRecord rec;
    g_isp = &rec;
    PLInitParam p = pltest::colourInit(8, 8);
    p.cameraIsp = 1;
    p.owner = &rec;
    // The hook gets a pointer without a length, and this copy reads 4096 entries. The table
    // therefore has to match the camera's 12 bits even though the context works on 8-bit samples.
    p.hooks.ispGammaProc = [](const std::uint16_t* t, void*) { g_isp->gamma.assign(t, t + 4096); };
    p.hooks.ispMatrixProc = [](const double m[9], void*) {
        std::copy(m, m + 9, g_isp->matrix);
        ++g_isp->calls;
    };
    p.hooks.ispWBProc = [](const std::int32_t g[3], void*) { std::copy(g, g + 3, g_isp->wb); };
    PLContext8* ctx = PL_Init<PLContext8>(&p);
    ASSERT_EQ(rec.gamma.size(), 4096u);
    EXPECT_EQ(rec.gamma[4095], 4095);
    EXPECT_EQ(rec.gamma[1234], 1234);
    // The matrix hook may run more than once during PL_Init, so only a lower bound is checked, and
    // the record keeps the last matrix sent.
    EXPECT_GE(rec.calls, 1);
    EXPECT_DOUBLE_EQ(rec.matrix[0], 1.0);
    EXPECT_DOUBLE_EQ(rec.matrix[1], 0.0);
    EXPECT_EQ(rec.wb[0], 256);
    PL_Fini(ctx);
    // Cleared only after PL_Fini, so a hook called while the context ends would still find the
    // record.
    g_isp = nullptr;
}

} // namespace

#include "core/runtime/log.h"
#include "platform/host.h"

namespace {

TEST(ToneLut, LogLinesOfTheBuilderAndItsDumps) {
    std::vector<std::string> lines;
    // The sink holds a reference to lines and so must be removed before the function ends. That
    // happens ahead of the ASSERT, which can return early.
    plat::setDebugOutputSink([&](const char* t) { lines.emplace_back(t); });
    const std::uint32_t saved = g_optionFlags;
    g_optionFlags = FLAG_LOG_LUT | FLAG_LOG_VERBOSE | FLAG_LOG_EXTRA;
    std::vector<std::uint8_t> lut(256);
    CalcToneCurveLut(lut.data(), 8, 0, 0, 100, nullptr);
    g_optionFlags = saved;
    plat::setDebugOutputSink({});
    // A dump line holds 8 entries, so a table of 256 takes 32 lines and the last one starts at
    // 248. FLAG_LOG_EXTRA accounts for the header: the next test leaves it out and counts 128
    // lines.
    ASSERT_EQ(lines.size(), 1u + 4u * 32u); // the header, then four tables of 32 lines
    EXPECT_NE(
        lines[0].find("CalcToneCurveLut: bitdepth = 8, con = 0, bri = 0, gmm = 100, curve = 0, tmax = 255"),
        std::string::npos);
    EXPECT_NE(
        lines[1].find("LutContrast: [0] = 0, [1] = 1, [2] = 2, [3] = 3, [4] = 4, [5] = 5, [6] = 6, [7] = 7"),
        std::string::npos);
    EXPECT_NE(lines.back().find("FinalLut: [248] = 248,"), std::string::npos);
}

// Table dumps need the table switch and verbose logging together; neither alone, nor the switch with
// information logging, writes a line.
TEST(ToneLut, DumpsNeedTheTableSwitchAndVerboseLogging) {
    struct Case {
        std::uint32_t flags;
        bool dumps;
    } cases[] = {{FLAG_LOG_LUT, false},
                 {FLAG_LOG_LUT | FLAG_LOG_INFO, false},
                 {FLAG_LOG_VERBOSE, false},
                 {FLAG_LOG_LUT | FLAG_LOG_VERBOSE, true}};
    const std::uint32_t saved = g_optionFlags;
    for (const Case& c : cases) {
        std::size_t lines = 0;
        // Each case gets a fresh sink because the counter lives for one pass of the loop; the sink
        // is taken away again before the counter goes out of scope.
        plat::setDebugOutputSink([&](const char*) { ++lines; });
        g_optionFlags = c.flags;
        EXPECT_EQ(LogLut(), c.dumps) << c.flags;
        std::vector<std::uint8_t> lut(256);
        CalcToneCurveLut(lut.data(), 8, 0, 0, 100, nullptr);
        plat::setDebugOutputSink({});
        EXPECT_EQ(lines, c.dumps ? 4u * 32u : 0u) << c.flags;
    }
    g_optionFlags = saved;
}

} // namespace
