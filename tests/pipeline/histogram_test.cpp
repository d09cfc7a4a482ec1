/*
 * Runs small frames with known samples through the histogram and blink functions and checks the
 * bins, the request flags and the changed pixels. Display and per-channel counts use index 0 for
 * luma, then R, G and B, while the raw colour histogram has no luma and starts at R. Colour
 * samples lie in memory as B, G, R, and rows are padded, so the expected values depend on both.
 * Callbacks leave their results in globals, which the tests read after the call.
 */
#include "pipeline/context/pl_context.h"
#include "pipeline/stats/histogram.h"
#include "pipeline/util/numeric.h"
#include "tests/pipeline/test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Owns the context: PL_Fini runs when a test ends, even if an ASSERT leaves it early.
struct Ctx8 {
    PLContext8* c;
    explicit Ctx8(PLInitParam p) : c(PL_Init<PLContext8>(&p)) {}
    ~Ctx8() { PL_Fini(c); }
    PLContext8* operator->() { return c; }
};

// Padding keeps 0xCD while samples get v, so code that strays into the padding shows up in the
// results.
std::vector<std::uint8_t> greyFrame(int w, int h, int spp, std::uint8_t v) {
    std::vector<std::uint8_t> f(RowBytes8(w, spp) * static_cast<std::size_t>(h), 0xCD);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * spp; ++x)
            f[RowBytes8(w, spp) * y + x] = v;
    return f;
}

TEST(Histogram, UniformGreyFillsOneBin) {
    Ctx8 ctx(pltest::colourInit(5, 3));
    PLHistCounts counts;
    auto f = greyFrame(5, 3, 3, 100);
    PL_HistogramAccumulate(ctx.c, false, f.data(), 5, 3, true, &counts);
    // All 15 pixels land in one bin, which reads 1.0 and not 15, because display values are
    // scaled.
    for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(ctx->displayHist[k][100], 1.0f);
        EXPECT_EQ(ctx->displayHist[k][99], 0.0f);
    }
    auto g = greyFrame(5, 3, 3, 64);
    PL_HistogramAccumulate(ctx.c, false, g.data(), 5, 3, true, &counts);
    EXPECT_FLOAT_EQ(ctx->displayHist[0][63], 1.0f); // the weighted sum falls just below 64
    EXPECT_FLOAT_EQ(ctx->displayHist[1][64], 1.0f);
}

TEST(Histogram, ChannelsFollowTheByteOrderAndMonoCopiesLuma) {
    Ctx8 ctx(pltest::colourInit(2, 1));
    std::vector<std::uint8_t> f = {10, 20, 30, 10, 20, 30, 0, 0}; // B, G, R with ColorBGR set
    PL_BeginFrame(ctx.c);
    PLHistCounts counts;
    PL_HistogramAccumulate(ctx.c, false, f.data(), 2, 1, true, &counts);
    EXPECT_FLOAT_EQ(ctx->displayHist[1][30], 1.0f); // R
    EXPECT_FLOAT_EQ(ctx->displayHist[3][10], 1.0f); // B
    // With the second argument true, all four arrays must come out the same.
    PL_HistogramAccumulate(ctx.c, true, f.data(), 2, 1, true, &counts);
    for (int k = 0; k < 4; ++k)
        EXPECT_FLOAT_EQ(ctx->displayHist[k][10], 1.0f);
}

TEST(Histogram, SixteenBitSamplesAboveTheDepthStayInTheTopBin) {
    PLInitParam p = pltest::colourInit(2, 1);
    PLContext16* ctx = PL_Init<PLContext16>(&p); // 12 bits
    // Twelve bits go into 256 bins by a shift of 4: 4095 gives 255 and 3000 gives 187. 65535 would
    // give 4095, so it has to be held at 255.
    std::vector<std::uint16_t> f = {4095, 65535, 16, 1000, 2000, 3000};
    PL_BeginFrame(ctx);
    PLHistCounts counts;
    PL_HistogramAccumulate(ctx, false, f.data(), 2, 1, true, &counts);
    EXPECT_EQ(counts.c[3][255], 1u); // B 4095 (BGR order) -> 255
    EXPECT_EQ(counts.c[2][255], 1u); // G 65535 -> top bin, not bin 4095
    EXPECT_EQ(counts.c[1][1], 1u);   // R 16 >> 4
    EXPECT_EQ(counts.c[1][187], 1u); // R 3000 >> 4
    PL_Fini(ctx);
}

int g_calls = 0;

// Taking a request uses up the ONCE bit, so three frames give one call. With both bits set the
// first frame still makes a single call, and CONTINUOUS survives: 1 + 3 = 4.
TEST(Histogram, OnceAndContinuousRequests) {
    Ctx8 ctx(pltest::colourInit(4, 4));
    PL_SetHistogramCallback(
        ctx.c, [](const float*, const float*, const float*, const float*, void*) { ++g_calls; }, nullptr,
        PL_HIST_ONCE);
    g_calls = 0;
    for (int frame = 0; frame < 3; ++frame) {
        PL_BeginFrame(ctx.c);
        if (PL_TakeHistogramRequest(ctx.c)) PL_CallHistogramCallback(ctx.c);
    }
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(ctx->histogramRequest.load(), 0u);
    ctx->histogramRequest = PL_HIST_ONCE | PL_HIST_CONTINUOUS;
    for (int frame = 0; frame < 3; ++frame) {
        PL_BeginFrame(ctx.c);
        if (PL_TakeHistogramRequest(ctx.c)) PL_CallHistogramCallback(ctx.c);
    }
    EXPECT_EQ(g_calls, 4);
    EXPECT_EQ(ctx->histogramRequest.load(), PL_HIST_CONTINUOUS);
}

// The callbacks copy the bins here so that they can be checked after PL_RawHistogram returns.
std::vector<std::uint32_t> g_raw;
unsigned g_rawBits = 0;

TEST(Histogram, RawHistogramOfAMonoTwelveBitFrame) {
    PLInitParam p = pltest::colourInit(3, 2);
    p.colour = 0;
    p.outputMode = 4; // grey 16-bit
    PLContext16* ctx = PL_Init<PLContext16>(&p);
    ASSERT_EQ(ctx->samplesPerPixel, 1);
    // The samples 7 and 5 are padding. 40000 exceeds the 12-bit maximum of 4095 and joins the top
    // bin.
    std::vector<std::uint16_t> f = {0, 4095, 4095, 7, 1, 2, 40000, 5}; // rows of 3 samples padded to 4
    PL_RawHistogram(
        ctx, f.data(), 3, 2, true,
        [](const std::uint32_t* c, unsigned bits, void*) {
            g_rawBits = bits;
            // The depth is in the low byte: 0x800C & 0xFF is 12, hence 4096 bins. Shifting by the
            // unmasked value would be undefined.
            g_raw.assign(c, c + (1u << (bits & 0xFF)));
        },
        nullptr);
    EXPECT_EQ(g_rawBits, 0x800Cu);
    ASSERT_EQ(g_raw.size(), 4096u);
    EXPECT_EQ(g_raw[0], 1u);
    EXPECT_EQ(g_raw[4095], 3u); // two of 4095 and one sample above the depth in the top bin
    EXPECT_EQ(g_raw[7], 0u);    // row padding is not counted
    EXPECT_EQ(g_raw[1], 1u);
    PL_Fini(ctx);
}

TEST(Histogram, RawHistogramColourArraysInRgbOrder) {
    Ctx8 ctx(pltest::colourInit(1, 1));
    std::vector<std::uint8_t> f = {10, 20, 30, 0}; // B, G, R
    PL_BeginFrame(ctx.c);
    PL_RawHistogram(
        ctx.c, f.data(), 1, 1, false,
        [](const std::uint32_t* c, unsigned bits, void*) {
            g_rawBits = bits;
            // Three arrays of 256 bins follow each other: R from 0, G from 256, B from 512.
            g_raw.assign(c, c + 3 * 256);
        },
        nullptr);
    EXPECT_EQ(g_rawBits, 8u);
    EXPECT_EQ(g_raw[30], 1u);
    EXPECT_EQ(g_raw[256 + 20], 1u);
    EXPECT_EQ(g_raw[512 + 10], 1u);
}

TEST(Histogram, BlinkInvertsThreeFramesInFourInsideTheFrame) {
    Ctx8 ctx(pltest::colourInit(10, 10));
    // Right and bottom are exclusive, which is why column 4 must stay unchanged.
    ctx->aeRectPx = RECT{2, 1, 4, 3}; // columns 2..3, rows 1..2
    PL_BeginFrame(ctx.c);
    for (int frame = 0; frame < 8; ++frame) {
        // The blink inverts in place, so each turn needs a fresh frame; 10 turns into 255 - 10 =
        // 245. Frames 0 and 4 stay plain.
        auto f = greyFrame(10, 10, 3, 10);
        PL_AeRectBlink(ctx.c, f.data(), 10, 10);
        const std::size_t stride = RowBytes8(10, 3);
        const bool on = frame % 4 != 0;
        // Rectangle row y is memory row h - 1 - y.
        EXPECT_EQ(f[stride * 8 + 2 * 3], on ? 245 : 10) << frame;
        EXPECT_EQ(f[stride * 7 + 3 * 3 + 2], on ? 245 : 10) << frame;
        EXPECT_EQ(f[stride * 8 + 4 * 3], 10);
        EXPECT_EQ(f[stride * 1 + 2 * 3], 10);
    }
    // Under a region of interest and binning the rectangle moves and shrinks, and never leaves the frame.
    RECT roi{2, 1, 8, 9};
    ctx->frameRoi = &roi;
    ctx->frameBinning = 2;
    ctx->frameAeRectPx = RECT{0, 0, 1000, 1000};
    // A counter of 1 selects a turn that inverts, so the check does not depend on the eight frames
    // before.
    ctx->blinkCounter = 1;
    auto f = greyFrame(3, 4, 3, 0);
    PL_AeRectBlink(ctx.c, f.data(), 3, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(f[RowBytes8(3, 3) * y + x], 255);
    EXPECT_EQ(f[9], 0xCD); // padding untouched
    // roi is destroyed before ctx, so the context must let go of its address first.
    ctx->frameRoi = nullptr;
}

} // namespace
