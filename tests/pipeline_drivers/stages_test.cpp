// The raw-frame and whole-frame stages: defect repair, black-balance subtraction, the raw white-balance
// tables, the demosaic dispatch, grey frames into the output layout, the monochrome tone LUT, the unsharp
// mask and the finish of 16-bit contexts.
#include "kernels/demosaic/demosaic.h"
#include "kernels/geometry/flip_rotate.h"
#include "kernels/ipp/ipp_bayer.h"
#include "pipeline/context/pl_context.h"
#include "pipeline/defect/defect_repair.h"
#include "pipeline/stages/frame_stages.h"
#include "pipeline/stages/raw_stages.h"
#include "pipeline/util/numeric.h"
#include "tests/pipeline/test_support.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

namespace {

template <class Ctx> struct Owned {
    Ctx* c;
    explicit Owned(PLInitParam p) : c(PL_Init<Ctx>(&p)) {}
    ~Owned() { PL_Fini(c); }
    Ctx* operator->() const { return c; }
};

std::vector<std::uint8_t> ramp(int w, int h) {
    std::vector<std::uint8_t> f(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(10 * y + x);
    return f;
}

TEST(DefectRepairStage, BayerAndMonoRulesAtEveryBorder) {
    const int w = 8, h = 6;
    struct Case {
        DefectEntry e;
        bool colour;
        int fromX, fromY; // -1: the mean of the four neighbours at distance d
    };
    const Case cases[] = {
        {{0, 0, 0}, true, 2, 0},    // left border: two columns to the right
        {{7, 3, 0}, true, 5, 3},    // last column: two to the left
        {{3, 0, 0}, true, 3, 2},    // top row: two rows below
        {{3, 5, 0}, true, 3, 3},    // last row: two rows above
        {{3, 3, 1}, true, -1, -1},  // inside: the mean
        {{3, 3, 0}, true, -1, -1},  // inside without the flag: the mean by the border rules
        {{1, 1, 1}, true, 3, 1},    // flagged interior for a larger frame: one-sided here
        {{0, 2, 0}, false, 1, 2},   // mono: distance 1
        {{2, 2, 1}, false, -1, -1}, // mono inside
    };
    for (const Case& c : cases) {
        auto f = ramp(w, h);
        const auto orig = f;
        if (c.colour)
            RepairDefectsColorByte(1, &c.e, w, h, f.data(), nullptr);
        else
            RepairDefectsMonoByte(1, &c.e, w, h, f.data(), nullptr);
        const int d = c.colour ? 2 : 1;
        auto at = [&](int x, int y) { return static_cast<int>(orig[static_cast<std::size_t>(y) * w + x]); };
        const int expect = c.fromX >= 0 ? at(c.fromX, c.fromY)
                                        : (at(c.e.x, c.e.y - d) + at(c.e.x, c.e.y + d) +
                                           at(c.e.x - d, c.e.y) + at(c.e.x + d, c.e.y)) >>
                                              2;
        EXPECT_EQ(f[static_cast<std::size_t>(c.e.y) * w + c.e.x], expect) << c.e.x << "," << c.e.y;
        int changed = 0;
        for (std::size_t i = 0; i < f.size(); ++i)
            changed += f[i] != orig[i];
        EXPECT_LE(changed, 1);
    }
}

TEST(DefectRepairStage, RegionOfInterestAndTinyFrames) {
    // The frame holds the ROI {10, 20, 16, 24}: 6 x 4 samples.
    const RECT roi{10, 20, 16, 24};
    auto f = ramp(6, 4);
    const auto orig = f;
    const DefectEntry e[] = {{11, 21, 1}, {16, 21, 1}, {12, 24, 1}, {9, 21, 1}};
    RepairDefectsMonoUshort(0, nullptr, 6, 4, nullptr, &roi); // nothing to do, nothing touched
    RepairDefectsMonoByte(4, e, 6, 4, f.data(), &roi);
    const int mean = (orig[0 * 6 + 1] + orig[2 * 6 + 1] + orig[1 * 6 + 0] + orig[1 * 6 + 2]) >> 2;
    EXPECT_EQ(f[1 * 6 + 1], mean);
    f[1 * 6 + 1] = orig[1 * 6 + 1];
    EXPECT_EQ(f, orig); // x = right, y = bottom and x < left are outside the ROI

    // Frames narrower than two neighbours: every entry stays inside the exact-sized frame (ASan checks).
    for (int w : {1, 2, 3}) {
        std::vector<std::uint16_t> g(static_cast<std::size_t>(w) * 2, 7);
        const DefectEntry all[] = {{0, 0, 1}, {static_cast<std::int16_t>(w - 1), 1, 1}, {0, 1, 0}};
        RepairDefectsColorUshort(3, all, w, 2, g.data(), nullptr);
        RepairDefectsMonoUshort(3, all, w, 2, g.data(), nullptr);
    }
}

TEST(DefectRepairStage, YuvStaysInsideItsFrame) {
    const int w = 6, h = 4;
    std::vector<std::uint8_t> f(static_cast<std::size_t>(w) * 2 * h);
    std::mt19937 rng(11);
    for (auto& v : f)
        v = static_cast<std::uint8_t>(rng());
    const auto orig = f;
    auto at = [&](int x, int y) {
        return static_cast<int>(orig[static_cast<std::size_t>(y) * w * 2 + 2 * x]);
    };
    const DefectEntry e[] = {{3, 1, 1}, {2, 2, 1}, {5, 1, 1}, {0, 1, 1}, {2, 3, 1}, {2, 1, 0}};
    RepairDefectsYuv(6, e, w, h, f.data(), nullptr);
    EXPECT_EQ(f[1 * 12 + 6], (at(3, 0) + at(3, 2)) >> 1);
    EXPECT_EQ(f[2 * 12 + 4], (orig[2 * 12 + 2] + orig[2 * 12 + 6] + at(2, 1) + at(2, 3)) >> 2);
    int changed = 0;
    for (std::size_t i = 0; i < f.size(); ++i)
        changed += f[i] != orig[i];
    EXPECT_EQ(changed, 2); // edge entries (last column, first column, last row) and non-interior ones skipped

    // With a ROI the frame holds only the region; sensor coordinates far outside it are never used.
    const RECT roi{100, 200, 106, 204};
    auto g = orig;
    const DefectEntry r[] = {{103, 201, 1}, {3, 1, 1}, {900, 900, 1}};
    RepairDefectsYuv(3, r, 1000, 1000, g.data(), &roi);
    EXPECT_EQ(g[1 * 12 + 6], (at(3, 0) + at(3, 2)) >> 1);
}

TEST(DefectRepairStage, DispatcherRepairsWithTheStageBodies) {
    PLInitParam p = pltest::colourInit(8, 8);
    Owned<PLContext8> ctx(p);
    Owned<PLContext16> mono([] {
        PLInitParam q = pltest::colourInit(8, 8);
        q.colour = 0;
        q.bayerPattern = 4;
        q.pixelFormat = 2;
        return q;
    }());
    std::vector<std::uint8_t> f(64, 50);
    f[3 * 8 + 3] = 255;
    const DefectEntry e[] = {{3, 3, 1}};
    PL_RepairDefects(ctx.c, 1, e, 8, 8, f.data(), nullptr);
    EXPECT_EQ(f[3 * 8 + 3], 50);
    std::vector<std::uint16_t> m(64, 400);
    m[3 * 8 + 3] = 4095;
    m[3 * 8 + 4] = 0;
    PL_RepairDefects(mono.c, 1, e, 8, 8, m.data(), nullptr);
    EXPECT_EQ(m[3 * 8 + 3], (400 + 400 + 400 + 0) >> 2); // mono: the direct neighbours
    // With a region of interest the frame holds the region; the entry at sensor (6, 6) is its pixel (2, 2),
    // which lies on the region's last two columns: the sample two columns to its left.
    const RECT roi{4, 4, 8, 8};
    std::vector<std::uint8_t> r(16);
    std::iota(r.begin(), r.end(), 1);
    const DefectEntry inRoi[] = {{6, 6, 1}, {2, 2, 1}};
    PL_RepairDefects(ctx.c, 2, inRoi, 4, 4, r.data(), &roi);
    EXPECT_EQ(r[2 * 4 + 2], r[2 * 4 + 0]);
    EXPECT_EQ(r[0], 1); // (2, 2) lies outside the region: untouched
}

TEST(RawStages, BlackBalanceBySiteWithFloorAndClampedOffsets) {
    const std::uint8_t o[3] = {10, 20, 30};
    for (std::uint32_t pattern = 0; pattern < 5; ++pattern) {
        std::vector<std::uint8_t> f(16, 25);
        SubtractBlackBalanceByte(pattern, o, 4, 4, f.data());
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const int expect = pattern > 3 ? 25 : std::max(25 - o[BayerSiteColour(pattern, y, x)], 0);
                EXPECT_EQ(f[y * 4 + x], expect) << pattern << " " << x << "," << y;
            }
    }
    // Pattern 1 (RGGB): red at (0, 0), blue at (1, 1).
    EXPECT_EQ(BayerSiteColour(1, 0, 0), 0);
    EXPECT_EQ(BayerSiteColour(1, 1, 1), 2);
    EXPECT_EQ(BayerSiteColour(0, 0, 1), 0);
    EXPECT_EQ(BayerSiteColour(3, 0, 1), 2);
}

TEST(RawStages, WhiteBalanceTablesBySite) {
    std::vector<std::uint16_t> r(65536), g(65536), b(65536);
    for (std::size_t i = 0; i < 65536; ++i) {
        r[i] = 1;
        g[i] = 2;
        b[i] = 3;
    }
    std::vector<std::uint16_t> f(4 * 2, 4095);
    ApplyRawWBLutUshort(2, r.data(), g.data(), b.data(), 4, 2, f.data()); // BGGR
    EXPECT_EQ(f, (std::vector<std::uint16_t>{3, 2, 3, 2, 2, 1, 2, 1}));
}

// Records what a demosaic callback was handed.
struct CallbackLog {
    int calls = 0;
    std::uint32_t fourcc = 0;
    int w = 0, h = 0;
    std::uint8_t bits = 0;
};
CallbackLog g_cb;
int recordCallback(std::uint32_t fourcc, int w, int h, const void*, void* out, std::uint8_t bits, void*) {
    ++g_cb.calls;
    g_cb.fourcc = fourcc;
    g_cb.w = w;
    g_cb.h = h;
    g_cb.bits = bits;
    static_cast<std::uint8_t*>(out)[0] = 0xAB;
    return 0;
}

TEST(DemosaicDispatch, MethodsCallbackAndIpp) {
    const int w = 16, h = 12;
    PLInitParam p = pltest::colourInit(w, h);
    Owned<PLContext8> ctx(p);
    std::mt19937 rng(3);
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(w) * h);
    for (auto& v : raw)
        v = static_cast<std::uint8_t>(rng());
    const std::size_t bytes = RowBytes8(w, 3) * h;
    PL_BeginFrame(ctx.c);
    const BayerChannelTable& t = ctx->frameChannelTable;
    auto own = [&](auto kernel) {
        std::vector<std::uint8_t> out(bytes);
        kernel(1, t.entry, w, h, raw.data(), out.data(), 8, 3, true);
        return out;
    };
    const auto bilinear = own(DemosaicBilinearByte);
    const auto vng = own(DemosaicVngByte);
    const auto ppg = own(DemosaicPpgByte);
    struct Case {
        std::uint8_t method;
        bool ipp;
        const std::vector<std::uint8_t>* expect;
    };
    const Case cases[] = {{0, false, &bilinear}, {1, false, &vng},      {2, false, &ppg},    {2, true, &ppg},
                          {4, false, &bilinear}, {7, false, &bilinear}, {9, true, &bilinear}};
    for (const Case& c : cases) {
        ctx->useIpp = c.ipp;
        std::vector<std::uint8_t> out(bytes);
        DemosaicFrameByte(ctx.c, 1, t, c.method, w, h, raw.data(), out.data());
        EXPECT_EQ(out, *c.expect) << int(c.method);
    }
    // Method 4 with IPP: the IPP layer's bilinear conversion, with the grid code that writes BGR (RGGB read
    // as BGGR) and the top-down step.
    ctx->useIpp = 1;
    std::vector<std::uint8_t> ipp(bytes), direct(bytes);
    DemosaicFrameByte(ctx.c, 1, t, 4, w, h, raw.data(), ipp.data());
    ASSERT_EQ(lvx::ipp::IppBayerToRgbBilinear8u(raw.data(), {0, 0, w, h}, {w, h}, w, direct.data(),
                                                static_cast<int>(RowBytes8(w, 3)), lvx::ipp::kGridBlueGreen,
                                                0),
              lvx::ipp::IppStatus::Ok);
    EXPECT_EQ(ipp, direct);
    ctx->useIpp = 0;

    // A registered callback replaces every method, also for grey frames.
    PL_SetDemosaicCallback(ctx.c, &recordCallback, nullptr);
    PL_BeginFrame(ctx.c);
    for (std::uint32_t pattern = 0; pattern < 4; ++pattern) {
        std::vector<std::uint8_t> out(bytes);
        g_cb = {};
        DemosaicFrameByte(ctx.c, pattern, t, 3, w, h, raw.data(), out.data());
        EXPECT_EQ(g_cb.calls, 1);
        EXPECT_EQ(g_cb.fourcc, BayerPatternFourCC(static_cast<int>(pattern)));
        EXPECT_EQ(out[0], 0xAB);
    }
    EXPECT_EQ(g_cb.fourcc, MakeFourCC('G', 'B', 'R', 'G'));
    std::vector<std::uint8_t> out(bytes);
    MonoToOutputByte(ctx.c, w, h, raw.data(), out.data());
    EXPECT_EQ(g_cb.fourcc, MakeFourCC('Y', 'Y', 'Y', 'Y'));
    EXPECT_EQ(g_cb.w, w);
    EXPECT_EQ(g_cb.bits, 8);
}

TEST(DemosaicDispatch, IppBilinearByteOrderAndFourSamples) {
    // A flat red-only mosaic comes out red in the byte order of the context, either row order, 3 or 4
    // samples.
    const int w = 8, h = 6;
    for (int mode : {0, 2})
        for (int bgr : {0, 1})
            for (int topDown : {0, 1}) {
                PLInitParam p = pltest::colourInit(w, h);
                p.outputMode = static_cast<std::uint32_t>(mode);
                p.colorBGR = static_cast<std::uint8_t>(bgr);
                p.topDown = static_cast<std::uint8_t>(topDown);
                Owned<PLContext16> ctx(p);
                ctx->useIpp = 1;
                PL_BeginFrame(ctx.c);
                std::vector<std::uint16_t> raw(w * h);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        raw[y * w + x] = BayerSiteColour(1, y, x) == 0 ? 4000 : 0;
                const int spp = ctx->samplesPerPixel;
                std::vector<std::uint16_t> out(RowSamples16(w, spp) * h, 7);
                DemosaicFrameUshort(ctx.c, 1, ctx->frameChannelTable, 4, w, h, raw.data(), out.data());
                const int red = bgr ? 2 : 0, blue = bgr ? 0 : 2;
                const std::size_t px = RowSamples16(w, spp) * 3 + 4 * spp; // an interior pixel
                EXPECT_EQ(out[px + red], 4000) << mode << bgr << topDown;
                EXPECT_EQ(out[px + 1], 0);
                EXPECT_EQ(out[px + blue], 0);
            }
}

TEST(WholeFrameStages, GreyIntoOutputLayoutAndToneLut) {
    const int w = 3, h = 2;
    const std::uint8_t gray[] = {1, 2, 3, 4, 5, 6};
    for (int mode : {3, 0, 2})
        for (int topDown : {0, 1}) {
            PLInitParam p = pltest::colourInit(w, h);
            p.colour = 0;
            p.bayerPattern = 4;
            p.outputMode = static_cast<std::uint32_t>(mode);
            p.topDown = static_cast<std::uint8_t>(topDown);
            Owned<PLContext8> ctx(p);
            PL_BeginFrame(ctx.c);
            const int spp = ctx->samplesPerPixel;
            std::vector<std::uint8_t> out(RowBytes8(w, spp) * h, 0xEE);
            MonoToOutputByte(ctx.c, w, h, gray, out.data());
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const std::uint8_t* px = &out[RowBytes8(w, spp) * (topDown ? y : h - 1 - y) + x * spp];
                    for (int k = 0; k < std::min(spp, 3); ++k)
                        EXPECT_EQ(px[k], gray[y * w + x]);
                    if (spp == 4) {
                        EXPECT_EQ(px[3], 0);
                    }
                }
            std::uint8_t lut[256];
            for (int i = 0; i < 256; ++i)
                lut[i] = static_cast<std::uint8_t>(255 - i);
            MonoToneStageByte(lut, w, h, out.data(), spp);
            const std::uint8_t* first = &out[RowBytes8(w, spp) * (topDown ? 0 : h - 1)];
            for (int k = 0; k < std::min(spp, 3); ++k)
                EXPECT_EQ(first[k], 254);
        }
}

TEST(WholeFrameStages, UnsharpMaskAmountsAndKeptBuffers) {
    const int w = 32, h = 16;
    PLInitParam p = pltest::colourInit(w, h);
    Owned<PLContext8> ctx(p);
    std::vector<std::uint8_t> frame(RowBytes8(w, 3) * h);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<std::uint8_t>((i / 3) % 7 == 0 ? 200 : 60);
    auto run = [&](std::uint32_t amount) {
        ctx->params.flags = (ctx->params.flags & ~PL_FLAG_USM_MASK) | (amount << PL_FLAG_USM_SHIFT);
        PL_BeginFrame(ctx.c);
        auto f = frame;
        UsmStageByte(ctx.c, f.data(), w, h);
        return f;
    };
    EXPECT_EQ(run(0), frame);
    EXPECT_EQ(ctx->usm.blur.data(), nullptr); // nothing allocated for a frame without sharpening
    EXPECT_EQ(UsmFactor(1), 1);
    EXPECT_EQ(UsmFactor(500), 640);
    const auto a = run(150);
    EXPECT_NE(a, frame);
    const std::uint8_t* buffer = ctx->usm.blur.data();
    EXPECT_EQ(run(150), a);
    EXPECT_EQ(ctx->usm.blur.data(), buffer); // kept between frames
}

TEST(WholeFrameStages, FinishOfSixteenBitContexts) {
    const int w = 4, h = 2;
    PLInitParam p = pltest::colourInit(w, h);
    p.outputMode = 1; // RGB48
    Owned<PLContext16> ctx(p);
    ASSERT_EQ(ctx->bitDepth, 12);
    std::vector<std::uint16_t> f(RowSamples16(w, 3) * h);
    std::iota(f.begin(), f.end(), 100);
    const auto orig = f;
    ctx->params.flags |= PL_FLAG_NEGATIVE | PL_FLAG_ROTATE180 | PL_FLAG_ROTATE270;
    ctx->params.mirror = 1;
    PL_BeginFrame(ctx.c);
    FinishOutputUshort(ctx.c, f.data(), nullptr, w, h);
    // Mirror left-right, negative by 4095, then only the first rotation flag (180).
    auto expect = orig;
    FlipUshort(1, w, h, expect.data(), 3, false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x)
            expect[y * RowSamples16(w, 3) + x] =
                static_cast<std::uint16_t>(4095 - expect[y * RowSamples16(w, 3) + x]);
    Rotate180Ushort(expect.data(), w, h, 3);
    EXPECT_EQ(f, expect);

    // 8-bit output mode: the first output gets the 8-bit members, the second the 16-bit ones; a rotation by
    // 90 degrees turns both.
    PLInitParam q = pltest::colourInit(w, h);
    Owned<PLContext16> c8(q);
    c8->params.flags |= PL_FLAG_ROTATE90;
    PL_BeginFrame(c8.c);
    std::vector<std::uint8_t> out8(RowBytes8(h, 3) * w);
    std::vector<std::uint16_t> out16(RowSamples16(h, 3) * w);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x) {
            out8[y * RowBytes8(w, 3) + x] = static_cast<std::uint8_t>(y * 16 + x);
            out16[y * RowSamples16(w, 3) + x] = static_cast<std::uint16_t>(y * 16 + x);
        }
    FinishOutputUshort(c8.c, out8.data(), out16.data(), w, h);
    // 90: input (row y, column x) goes to output row w - 1 - x, column y.
    EXPECT_EQ(out8[RowBytes8(h, 3) * (w - 1) + 0], 0);
    EXPECT_EQ(out16[RowSamples16(h, 3) * (w - 1) + 3], 16);
    EXPECT_EQ(out8[RowBytes8(h, 3) * (w - 1) + 3], 16);
    FinishOutputUshort(c8.c, nullptr, nullptr, w, h); // no outputs: nothing to do
}

} // namespace
