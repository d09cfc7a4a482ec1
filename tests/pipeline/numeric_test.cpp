/*
 * Checks the numeric helpers of the pipeline against results worked out by hand or by a plain
 * formula. The image tests share one layout rule: a row is padded to a multiple of 4 bytes, so 15
 * bytes of samples take 16, and a row of 16-bit samples holds an even number of them. Padding is
 * given a known value where a test must show that it is left alone. The last test compares the two
 * settings of the final bool argument on random frames, with g_cpuAVX2 cleared and then as
 * detected.
 */
#include "format/pixel_format.h"
#include "pipeline/util/numeric.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Input edges run from 0 to 10000000 across the frame and output edges are pixels, so 4000000 is
// 400 of 1000 columns and 320 of 800 rows. Results are held between 0 and size - 1, which makes
// 10000000 give 999 and not 1000, and swapped edges come back in order.
TEST(Numeric, NormalizeRectRoundsClampsAndOrders) {
    struct Case {
        RECT in;
        RECT want;
    } cases[] = {
        {{4000000, 4000000, 6000000, 6000000}, {400, 320, 600, 480}},
        {{0, 0, 10000000, 10000000}, {0, 0, 999, 799}},
        {{6000000, 6000000, 4000000, 4000000}, {400, 320, 600, 480}},
        {{-5, -1, 12000000, 2000000}, {0, 0, 999, 160}},
        {{5000, 5000, 5000, 5000}, {1, 0, 1, 0}}, // 0.5 pixel goes up, 0.4 goes down
    };
    for (const Case& c : cases) {
        RECT out{};
        NormalizeRect(1000, 800, &out, c.in);
        EXPECT_EQ(out.left, c.want.left);
        EXPECT_EQ(out.top, c.want.top);
        EXPECT_EQ(out.right, c.want.right);
        EXPECT_EQ(out.bottom, c.want.bottom);
    }
}

TEST(Numeric, RectToSettingEdges) {
    RECT r = RectToSetting(1000, 800, RECT{0, 0, 1000, 800});
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 10000000);
    EXPECT_EQ(r.bottom, 10000000);
    // Edges are converted one at a time and are not put in order, so bottom may end up below top
    // as it does here. The division is in whole numbers: 30000.5 becomes 30000.
    r = RectToSetting(1000, 800, RECT{-1, 400, 3, 1});
    EXPECT_EQ(r.left, 0); // a negative edge gives 0
    EXPECT_EQ(r.top, 5000000);
    EXPECT_EQ(r.right, 30000);  // (3e7 + 500) / 1000
    EXPECT_EQ(r.bottom, 12500); // (1e7 + 400) / 800
    // A width of 0 must not be divided by; the left edge comes back as 0.
    r = RectToSetting(0, 800, RECT{1, 1, 1, 1});
    EXPECT_EQ(r.left, 0);
    // A pixel rectangle survives a round trip through setting units.
    RECT px{};
    // Setting units are much finer than pixels, so rounding brings back the same pixel: 45 of 800
    // rows is 562500, and 562500 x 800 / 10000000 is 45 again.
    NormalizeRect(1000, 800, &px, RectToSetting(1000, 800, RECT{123, 45, 678, 790}));
    EXPECT_EQ(px.left, 123);
    EXPECT_EQ(px.top, 45);
    EXPECT_EQ(px.right, 678);
    EXPECT_EQ(px.bottom, 790);
}

TEST(Numeric, MaxBitDepthAndIdentity) {
    std::uint8_t f[12] = {};
    // With no format set the depth is 8. Otherwise the deepest entry decides, so entry 1, worth 10
    // bits alone, changes nothing next to a 12-bit one.
    EXPECT_EQ(MaxBitDepthOfFormats(f), 8);
    f[0] = f[10] = 1;
    EXPECT_EQ(MaxBitDepthOfFormats(f), 12);
    f[1] = 1;
    EXPECT_EQ(MaxBitDepthOfFormats(f), 12);
    f[3] = 1;
    EXPECT_EQ(MaxBitDepthOfFormats(f), 14);
    f[4] = 1;
    EXPECT_EQ(MaxBitDepthOfFormats(f), 16);
    std::uint8_t g[12] = {0, 1};
    EXPECT_EQ(MaxBitDepthOfFormats(g), 10);

    double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_TRUE(IsIdentityMatrix(m));
    // The comparison has a tolerance somewhere between 1e-8 and 1e-6, and it holds for the
    // diagonal as well as for the zeros.
    m[5] = 1e-8;
    EXPECT_TRUE(IsIdentityMatrix(m));
    m[5] = 1e-6;
    EXPECT_FALSE(IsIdentityMatrix(m));
    m[5] = 0;
    m[8] = 1 - 1e-6;
    EXPECT_FALSE(IsIdentityMatrix(m));
}

TEST(Numeric, NegativeInvertsEveryRowAndKeepsPadding) {
    // 5 x 3 pixels of 3 samples: 15 bytes of a 16-byte row.
    std::vector<std::uint8_t> f(16 * 3, 0xEE);
    for (int y = 0; y < 3; ++y)
        for (int i = 0; i < 15; ++i)
            f[y * 16 + i] = static_cast<std::uint8_t>(y * 40 + i);
    const auto orig = f;
    NegativeByte(f.data(), 5, 3, 3, false);
    for (int y = 0; y < 3; ++y) {
        for (int i = 0; i < 15; ++i)
            EXPECT_EQ(f[y * 16 + i], 255 - orig[y * 16 + i]);
        EXPECT_EQ(f[y * 16 + 15], 0xEE);
    }
    // Inverting twice gives 255 - (255 - v) = v, so the whole buffer, padding included, must be
    // back to its first state.
    NegativeByte(f.data(), 5, 3, 3, false);
    EXPECT_EQ(f, orig);

    // 12-bit, 4 x 2 pixels of 3 samples: 12 samples, row of 12; 3 x 2 of 4: stride 12; 5 x 2 of 1 ->
    // stride 6.
    std::vector<std::uint16_t> u(6 * 2, 7777);
    u[0] = 0;
    u[1] = 4095;
    u[6] = 100;
    // Five 16-bit samples fill 10 bytes and the row grows to 12, so u[6] is the first sample of
    // row 1. Values are taken from the top of the 12-bit range and not from 65535: 4095 - 100 =
    // 3995.
    NegativeUshort(u.data(), 5, 2, 1, 12, false);
    EXPECT_EQ(u[0], 4095);
    EXPECT_EQ(u[1], 0);
    EXPECT_EQ(u[6], 3995);
    EXPECT_EQ(u[5], 7777); // padding sample
    EXPECT_EQ(u[11], 7777);
}

TEST(Numeric, ShiftToByteSeparateAndInPlace) {
    // 3 pixels x 3 samples = 9 samples: 16-bit stride 10 samples, 8-bit stride 12 bytes.
    const int w = 3, h = 4, spp = 3;
    std::vector<std::uint16_t> src(10 * h);
    std::mt19937 rng(1);
    for (auto& v : src)
        v = static_cast<std::uint16_t>(rng() & 0xFFF);
    src[0] = 4095;
    src[1] = 15;
    std::vector<std::uint8_t> dst(12 * h, 0);
    // Going from 12 bits to 8 drops the low 4 bits without rounding, so 15 becomes 0 and 4095
    // becomes 255.
    ShiftToByte(src.data(), dst.data(), w, h, spp, 12, false);
    EXPECT_EQ(dst[0], 255);
    EXPECT_EQ(dst[1], 0);
    for (int y = 0; y < h; ++y)
        for (int j = 0; j < 9; ++j)
            EXPECT_EQ(dst[y * 12 + j], src[y * 10 + j] >> 4);
    std::vector<std::uint16_t> inPlace = src;
    // Source and destination are the same memory here. Output rows are 12 bytes apart and input
    // rows 20, so row 1 is written from byte 12 while its own samples start at byte 20. Working
    // from the top down, output lands only on samples that have been read.
    ShiftToByte(inPlace.data(), reinterpret_cast<std::uint8_t*>(inPlace.data()), w, h, spp, 12, false);
    const auto* b = reinterpret_cast<const std::uint8_t*>(inPlace.data());
    for (int y = 0; y < h; ++y)
        for (int j = 0; j < 9; ++j)
            EXPECT_EQ(b[y * 12 + j], dst[y * 12 + j]);
}

TEST(Numeric, RescaleHalvesWidthAndDoublesHeight) {
    // 4 x 1 -> 2 x 2: pixel j of the final row is the mean of source pixels 2j, 2j + 1.
    std::vector<std::uint8_t> proc(12 * 2, 0), fin(8 * 2, 0);
    const std::uint8_t px[4][3] = {{10, 20, 30}, {20, 40, 61}, {100, 0, 255}, {0, 0, 0}};
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c)
            proc[i * 3 + c] = px[i][c];
    // The final size comes first, then the processed size. Means are cut and not rounded: (30 +
    // 61) / 2 gives 45 and (255 + 0) / 2 gives 127. Final rows are 8 bytes apart, 6 of samples and
    // 2 of padding.
    RescaleOutput(2, 2, 4, 1, fin.data(), proc.data(), 3);
    const std::uint8_t want0[6] = {15, 30, 45, 50, 0, 127};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(fin[i], want0[i]) << i;
        EXPECT_EQ(fin[8 + i], want0[i]) << i; // last source row doubles itself
    }
    // 1 row -> 2 rows at equal width, 2 rows -> 4 rows: odd final rows average with the next source row.
    std::vector<std::uint8_t> p2 = {10, 20, 30, 0, 50, 60, 70, 0}, f2(16, 0);
    // Final row 1 is the mean of both source rows, (10 + 50) / 2 = 30. Row 3 has no source row
    // after it and repeats row 2.
    RescaleOutput(1, 4, 1, 2, f2.data(), p2.data(), 3);
    const std::uint8_t want[4][3] = {{10, 20, 30}, {30, 40, 50}, {50, 60, 70}, {50, 60, 70}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(f2[r * 4 + c], want[r][c]);
    // Equal sizes and unsupported relations leave the final frame alone.
    std::vector<std::uint8_t> untouched(16, 9);
    // Doubling the width while halving the height is not supported, so nothing is written.
    RescaleOutput(2, 1, 1, 2, untouched.data(), p2.data(), 3);
    EXPECT_EQ(untouched, std::vector<std::uint8_t>(16, 9));
}

TEST(Numeric, RescaleOfSixteenBitSamples) {
    // The same relations on 16-bit samples: rows padded to an even number of samples, sums beyond 16 bits.
    std::vector<std::uint16_t> proc = {1000, 2000, 3000, 2000, 4000, 6100, 60000, 0, 65535, 0, 0, 0},
                               fin(12, 0);
    RescaleOutputUshort(2, 2, 4, 1, fin.data(), proc.data(), 3);
    const std::uint16_t want0[6] = {1500, 3000, 4550, 30000, 0, 32767};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(fin[i], want0[i]) << i;
        EXPECT_EQ(fin[6 + i], want0[i]) << i;
    }
    std::vector<std::uint16_t> p2 = {1000, 2000, 3000, 0, 5000, 6000, 7000, 0}, f2(16, 0);
    RescaleOutputUshort(1, 4, 1, 2, f2.data(), p2.data(), 3);
    const std::uint16_t want[4][3] = {
        {1000, 2000, 3000}, {3000, 4000, 5000}, {5000, 6000, 7000}, {5000, 6000, 7000}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(f2[r * 4 + c], want[r][c]);
}

TEST(Numeric, CameraHistogramNeedsItsValidBit) {
    std::vector<std::uint8_t> block(kCameraStatsBlockBytes, 0);
    block[100 * 8] = 50;  // bin 100: 50 of 100 pixels
    block[3 * 8 + 1] = 1; // bin 3: 256
    float d[4][256];
    for (auto& a : d)
        for (float& v : a)
            v = 7.0f;
    // The valid byte is still 0, so the call returns with the 7.0 fill in place.
    CameraHistogramToDisplay(block.data(), 10, 10, d);
    EXPECT_EQ(d[2][100], 7.0f);
    block[kCameraStatsValidOffset] = 1;
    // Each bin takes 8 bytes with the low byte first, so a 1 in the second byte counts 256. Counts
    // are divided by the 10 x 10 pixels and not capped at 1, hence 2.56, and the four output rows
    // get the same values.
    CameraHistogramToDisplay(block.data(), 10, 10, d);
    for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(d[k][100], 0.5f);
        EXPECT_FLOAT_EQ(d[k][3], 2.56f);
        EXPECT_EQ(d[k][0], 0.0f);
    }
}

} // namespace

#include "core/runtime/cpu_features.h"

namespace {

// The vector paths give the plain loop's result, on every path the processor has.
TEST(Numeric, VectorPathsMatchThePlainLoops) {
    DetectCpuFeatures();
    const std::uint8_t hasAvx2 = g_cpuAVX2;
    std::mt19937 rng(21);
    for (std::uint8_t avx2 : {std::uint8_t{0}, hasAvx2}) {
        g_cpuAVX2 = avx2;
        // The widths give rows shorter than a 32-byte AVX2 register as well as rows that leave a
        // remainder after whole registers, such as 33 samples of one byte.
        for (int w : {1, 5, 33, 67})
            for (int spp : {1, 3, 4}) {
                const int h = 7;
                std::vector<std::uint8_t> a(RowBytes8(w, spp) * h);
                for (auto& v : a)
                    v = static_cast<std::uint8_t>(rng());
                auto b = a;
                NegativeByte(a.data(), w, h, spp, false);
                NegativeByte(b.data(), w, h, spp, true);
                ASSERT_EQ(a, b) << w << " " << spp;
                std::vector<std::uint16_t> u(RowSamples16(w, spp) * h);
                for (auto& v : u)
                    v = static_cast<std::uint16_t>(rng() & 0xFFF);
                auto v2 = u;
                NegativeUshort(u.data(), w, h, spp, 12, false);
                NegativeUshort(v2.data(), w, h, spp, 12, true);
                ASSERT_EQ(u, v2) << w << " " << spp;
                std::vector<std::uint8_t> s1(RowBytes8(w, spp) * h, 0), s2 = s1;
                // The inverted samples are still within 12 bits, so they serve as input here. Both
                // outputs start as zeros, which lets the comparison take in the padding too.
                ShiftToByte(u.data(), s1.data(), w, h, spp, 12, false);
                ShiftToByte(u.data(), s2.data(), w, h, spp, 12, true);
                ASSERT_EQ(s1, s2) << w << " " << spp;
            }
    }
    g_cpuAVX2 = hasAvx2;
}

} // namespace
