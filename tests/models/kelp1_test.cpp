// The Kelp1 line against its simulated boards: start sequences, exposure and gain at the ends of their
// ranges, black level, the window of each resolution and region, region alignment, triggers, long
// exposures with their footers, bit depth, cooling and temperature.
#include "tests/models/model_fixture.h"

#include <algorithm>

namespace {

using namespace mtest;

constexpr std::uint8_t kRaw12 = 2; // a 16-bit pixel format

// ---- whole traces, in the order the board's sequences write them ----

// Exposure of t us at line length `hmax` in a frame of `vmax` lines: sensor 0x0056, 0x0057 (shutter) and
// the frame length (high word 0x4000, low word 0x4100 on V3, 0x5000 on the older board).
Trace Exposure(bool v3, std::uint32_t t, std::uint32_t hmax, std::uint32_t vmax) {
    std::uint64_t n =
        v3 ? (std::uint64_t{t} * 54 + hmax / 2) / hmax : static_cast<std::uint64_t>(t * 53.539 / hmax + 0.5);
    n = std::max<std::uint64_t>(n, 1);
    std::uint32_t shs = 10;
    if (n < vmax - 10)
        shs = static_cast<std::uint32_t>(vmax - n);
    else
        vmax = static_cast<std::uint32_t>(n + 10);
    return {S(0x0056, 0), S(0x0057, U(shs & 0x1FFF)), W(0x4000, U(vmax >> 16)),
            W(v3 ? 0x4100 : 0x5000, U(vmax & 0xFFFF))};
}

// The window w x h at (x, y) at resolution 0 in 8-bit mode, then the speed (line length `hmax`) and the
// exposure t; V3 ends with the frame geometry and the stream started again.
Trace Window0(bool v3, std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y, std::uint32_t hmax,
              std::uint32_t t) {
    Trace out;
    if (v3) out = {W(0x0A00, 0), Sl(1), P(0x2A), Sl(1)};
    out = out + Trace{W(0x0200, 0),
                      S(0x0218, U(h + 28)),
                      S(0x021C, U(h + 29)),
                      S(0x021E, U(h + 28)),
                      S(0x02DC, U(y + (v3 ? 35 : 34))),
                      S(0x02DD, U(h + y + (v3 ? 50 : 49)))};
    if (v3) out.push_back(S(0x0209, U(h + 80)));
    out = out +
          Trace{Sl(10),
                W(0xA200, U(v3 ? w >> 2 : w >> 3)),
                W(0xA400, U(h + 20)),
                W(0xA600, U(v3 ? x / 4 + 13 : x / 8 + 10)),
                W(0xA800, v3 ? 20 : 26),
                W(v3 ? 0x4200 : 0x8000, U(hmax))} +
          Exposure(v3, t, hmax, h + (v3 ? 303 : 101));
    if (!v3) return out;
    const std::uint32_t blocks = (w >> 9) + ((w & 0x1F8) ? 1 : 0), total = (h + 20) * blocks;
    return out + Trace{W(0x5200, 0),
                       W(0x5A00, U(((w >> 3) & 0x3F) << 8 | ((w >> 9) & 0x7F))),
                       W(0x5C00, U(total & 0xFFFF)),
                       W(0x5E00, U(total >> 16)),
                       W(0x5200, 1),
                       W(0x0A00, 0xFFFF)};
}

// Trigger 0 or 0xFFFF at resolution 0 in 8-bit mode with the full window: the restore steps (gain 100 %,
// black level 3 as 12), the window again, and for 0xFFFF the stream; the older board then arms n frames.
Trace StopOrRun(bool v3, std::uint16_t n, std::uint32_t hmax, std::uint32_t t) {
    Trace out = Trace{W(0x0A00, 0),   W(0xB600, 0),   W(0xE600, 1),  W(0x1200, 5), Sl(3),
                      S(0x0052, 160), S(0x0054, 256), S(0x01CC, 12), S(0x02CC, 12)} +
                Window0(v3, 4640, 3506, 0, 0, hmax, t);
    if (n == 0xFFFF) out.push_back(W(0x0A00, 0xFFFF));
    if (!v3) out = out + Trace{S(0x000A, 1), W(0x0A00, 0), W(0x0A00, n)};
    return out;
}

// The set-up that ends a long exposure's arming: the stream word around the sensor's long-exposure
// registers, a millisecond between each.
Trace LongExposureSetUp() {
    return Trace{S(0x000A, 1), W(0x0A00, 0),      S(0x0060, 17), W(0x0A00, 1),
                 Sl(1),        S(0x0006, 0x73FF), Sl(1),         S(0x0011, 0x3C42),
                 Sl(1),        S(0x001C, 0),      Sl(1),         S(0x0000, 0),
                 Sl(1),        S(0xD600, 0x0010), Sl(1),         S(0x0005, 0x1000)};
}

TEST_F(ModelTest, Kelp1V3StartSequence) {
    struct Case {
        const char* model;
        std::uint16_t hmax; // speed 3, resolution 0, 8-bit
    } cases[] = {{"CKelp1CV3", 660}, {"CKelp1MV3 USB2", 7920}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Rig& r = opened(Model(c.model));
        ASSERT_EQ(r.dev->StartCamera(0), S_OK);
        const Trace speed = Trace{W(0x4200, c.hmax)} + Exposure(true, 10000, c.hmax, 3809);
        const Trace want = Trace{W(0x0A00, 0), Sl(50), W(0x5200, 0), W(0x2000, 0), W(0x1200, 1), Sl(100)} +
                           Window0(true, 4640, 3506, 0, 0, c.hmax, 10000) +
                           Trace{S(0x002D, 0x1041), S(0x01CC, 0), S(0x02CC, 0), W(0x0200, 0)} + speed +
                           Trace{W(0xB400, 0), W(0xB600, 0), W(0xE800, 20), Sl(20)} +
                           Exposure(true, 1000, c.hmax, 3809) + StopOrRun(true, 0xFFFF, c.hmax, 10000) +
                           Trace{Sl(600)} + StopOrRun(true, 0, c.hmax, 10000) + Trace{W(0x5200, 1)} +
                           StopOrRun(true, 0xFFFF, c.hmax, 10000) + Trace{W(0xEE00, 1)};
        const Trace t = trace.take();
        EXPECT_EQ(t, want) << Describe(t);
    }
}

TEST_F(ModelTest, Kelp1V3StartStopsWhenTheFirstWriteFails) {
    Rig& r = opened(Model("CKelp1CV3"));
    r.cam->failControl(0x0B, plat::kErrorGenFailure, 1);
    EXPECT_EQ(r.dev->StartCamera(0), HRESULT_FROM_WIN32(plat::kErrorGenFailure));
    EXPECT_TRUE(Only(trace.take(), {0x5200, 0x2000, 0xEE00}).empty());
}

TEST_F(ModelTest, Kelp1OldStartSequence) {
    for (const char* model : {"CKelp1C", "CKelp1M"}) {
        SCOPED_TRACE(model);
        Rig& r = opened(Model(model));
        ASSERT_EQ(r.dev->StartCamera(0), S_OK);
        const Trace speed = Trace{W(0x8000, 660)} + Exposure(false, 10000, 660, 3607);
        const Trace want =
            Trace{Sl(100), W(0x2000, 0), W(0x1200, 1), Sl(100)} +
            Window0(false, 4640, 3506, 0, 0, 660, 10000) +
            Trace{Sl(100), S(0x002D, 0x1041), S(0x01CC, 0), S(0x02CC, 0), W(0x0200, 0), Sl(20)} + speed +
            Trace{W(0xB400, 1), W(0xB600, 0), TraceEvent{TraceEvent::Write, 0x0D, 0xE800, 20}, Sl(20)} +
            Exposure(false, 1000, 660, 3607) + StopOrRun(false, 0xFFFF, 660, 10000) + Trace{Sl(600)} +
            StopOrRun(false, 0, 660, 10000) + StopOrRun(false, 0xFFFF, 660, 10000);
        const Trace t = trace.take();
        EXPECT_EQ(t, want) << Describe(t);
    }
}

TEST_F(ModelTest, Kelp1OldStartStopsAtAFailingSensorWrite) {
    Rig& r = opened(Model("CKelp1C"));
    // Fail the first write of the sensor address 0x002D: the bridge word 0x102D.
    int seen = 0;
    const std::uint16_t key = usbproto::ScrambleKey(r.cam->nonce());
    r.cam->setRequestHook(
        [&seen, key](const sim::ControlRecord& q, std::vector<std::uint8_t>&, std::uint32_t& err) {
            if (q.bRequest == 0x0B && static_cast<std::uint16_t>(q.wIndex ^ key) == 0x102D && seen++ == 0) {
                err = plat::kErrorGenFailure;
                return true;
            }
            return false;
        });
    EXPECT_EQ(r.dev->StartCamera(0), HRESULT_FROM_WIN32(plat::kErrorGenFailure));
    EXPECT_TRUE(Only(trace.take(), {0xB400, 0x0A00}).empty());
}

// Exposure to sensor lines at both ends of the range, on both boards: shutter (sensor 0x0057) and frame
// length (register words 0x4000 and the board's low word).
TEST_F(ModelTest, Kelp1ExposureAtTheRangeEnds) {
    struct Case {
        const char* model;
        bool started; // false: the line length of construction (6440), window 4640 x 3506
        std::uint32_t us;
        std::uint16_t shs;
        std::uint32_t vmax;
    } cases[] = {
        {"CKelp1CV3", false, 150, 3808, 3809},            // (150 x 54 + 3220) / 6440 = 1 line
        {"CKelp1CV3", true, 3600000000u, 10, 294545465u}, // 294,545,455 lines at HMAX 660, frame + 10
        {"CKelp1CV3", true, 10000, 2991, 3809},           // 818 lines
        {"CKelp1C", true, 150, 3595, 3607},               // 150 x 53.539 / 660 + 0.5 = 12 lines
        {"CKelp1C", true, 3600000000u, 10, 292030919u},   // 292,030,909 lines, frame + 10
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.us));
        Rig& r = c.started ? started(Model(c.model)) : opened(Model(c.model));
        r.dev->DevSetExpoTime(c.us);
        const std::uint16_t low = r.model.line == Line::Kelp1V3 ? 0x4100 : 0x5000;
        EXPECT_EQ(trace.take(),
                  (std::vector<TraceEvent>{S(0x0056, 0), S(0x0057, c.shs),
                                           W(0x4000, static_cast<std::uint16_t>(c.vmax >> 16)),
                                           W(low, static_cast<std::uint16_t>(c.vmax & 0xFFFF))}));
    }
}

TEST_F(ModelTest, Kelp1GainAtTheRangeEnds) {
    struct Case {
        const char* model;
        bool deep;
        std::uint16_t gain;
        std::uint16_t code;
    } cases[] = {
        {"CKelp1CV3", false, 100, 160}, {"CKelp1C", false, 100, 160}, {"CKelp1CV3", false, 2000, 437},
        {"CKelp1CV3", true, 2000, 533}, {"CKelp1M", true, 2000, 565}, {"CKelp1MV3", true, 100, 256},
        {"CKelp1C", true, 100, 288},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.gain));
        Rig& r = opened(Model(c.model));
        r.link->SetPixelFormat(c.deep ? kRaw12 : 0);
        r.dev->DevSetExpoAGain(c.gain);
        EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{S(0x0052, c.code), S(0x0054, 256)}));
    }
}

TEST_F(ModelTest, Kelp1BlackLevelByMode) {
    Rig& r = opened(Model("CKelp1CV3"));
    EXPECT_EQ(r.dev->DevSetBlackLevel(40), S_OK);
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{S(0x01CC, 160), S(0x02CC, 160)}));
    r.link->SetPixelFormat(kRaw12);
    r.dev->DevSetBlackLevel(40);
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{S(0x01CC, 40), S(0x02CC, 40)}));
    *r.link->ResolutionIndexByte() = 1;
    r.dev->DevSetBlackLevel(40);
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{S(0x01CC, 10), S(0x02CC, 10)}));
    r.dev->CloseUSB();
    trace.clear();
    EXPECT_EQ(r.dev->DevSetBlackLevel(40), S_FALSE);
    EXPECT_TRUE(trace.take().empty());
}

// The readout window and frame geometry each resolution programs.
TEST_F(ModelTest, Kelp1WindowOfEachResolution) {
    struct Case {
        const char* model;
        int resolution;
        bool deep;
        std::vector<TraceEvent> writes; // A200, A400, A600, A800, 5A00, 5C00, 5E00 in order
    } cases[] = {
        {"CKelp1CV3",
         0,
         false,
         {W(0xA200, 1160), W(0xA400, 3526), W(0xA600, 13), W(0xA800, 20), W(0x5A00, 0x0409), W(0x5C00, 35260),
          W(0x5E00, 0)}},
        {"CKelp1CV3",
         0,
         true,
         {W(0xA200, 1160), W(0xA400, 3526), W(0xA600, 13), W(0xA800, 22), W(0x5A00, 0x0812),
          W(0x5C00, 0x05B2), W(0x5E00, 1)}},
        {"CKelp1CV3",
         1,
         false,
         {W(0xA200, 576), W(0xA400, 1770), W(0xA600, 15), W(0xA800, 14), W(0x5A00, 0x2004), W(0x5C00, 8850),
          W(0x5E00, 0)}},
        {"CKelp1MV3",
         2,
         false,
         {W(0xA200, 384), W(0xA400, 1180), W(0xA600, 15), W(0xA800, 14), W(0x5A00, 0x0003), W(0x5C00, 3540),
          W(0x5E00, 0)}},
        {"CKelp1C", 0, false, {W(0xA200, 580), W(0xA400, 3526), W(0xA600, 10), W(0xA800, 26)}},
        {"CKelp1C", 0, true, {W(0xA200, 580), W(0xA400, 3526), W(0xA600, 10), W(0xA800, 26)}},
        {"CKelp1M", 1, false, {W(0xA200, 384), W(0xA400, 1770), W(0xA600, 17), W(0xA800, 16)}},
        {"CKelp1M", 2, false, {W(0xA200, 256), W(0xA400, 1180), W(0xA600, 17), W(0xA800, 16)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " res " + std::to_string(c.resolution) + (c.deep ? " deep" : ""));
        Rig& r = opened(Model(c.model));
        r.link->SetPixelFormat(c.deep ? kRaw12 : 0);
        ASSERT_EQ(r.dev->StartCamera(c.resolution), S_OK);
        trace.clear();
        const RECT none{0, 0, 0, 0};
        r.dev->ApplyRoi(&none);
        EXPECT_EQ(Only(trace.take(), {0xA200, 0xA400, 0xA600, 0xA800, 0x5A00, 0x5C00, 0x5E00}), c.writes);
    }
}

// A region at resolution 0 in 8-bit mode: the window follows the aligned region, and the frame the board
// then sends has the size the reader asks for.
TEST_F(ModelTest, Kelp1RegionWindowAndFrame) {
    Rig& r = started(Model("CKelp1CV3"));
    r.dev->SetPendingRoi(RECT{100, 50, 1000, 800});
    r.dev->UpdateRoi(4640, 3506);
    const std::vector<TraceEvent> t = trace.take();
    // Aligned to columns 96..1008: 912 x 750 at (96, 50); sensor 0x0218 = 778, 0x02DD = 850, A = 228,
    // B = 770, C = 37, 0x5A00 = 0x3201, 0x5C00 = 770 x 2 blocks.
    EXPECT_EQ(t, Window0(true, 912, 750, 96, 50, 660, 10000)) << Describe(t);
    EXPECT_TRUE(InOrder(t, {S(0x0218, 778), S(0x02DD, 850), W(0xA200, 228), W(0xA400, 770), W(0xA600, 37),
                            W(0x5A00, 0x3201), W(0x5C00, 1540)}));
    EXPECT_EQ(r.dev->appliedRoi.left, 96);
    EXPECT_EQ(r.dev->appliedRoi.right, 1008);
    OwnedSlot s(4 << 20);
    plat::Event stop{true, false};
    const RECT roi = r.dev->appliedRoi;
    ASSERT_EQ(r.dev->DevGrabFrame(s.slot, 4640, 3506, &roi, &stop), kGrabFrame);
    EXPECT_EQ(s.slot.trailerLength, 68u);
    EXPECT_EQ(s.slot.flags, 3u);
}

struct AlignCase {
    RECT in, out;
};
void expectAligned(CUsb& dev, const AlignCase& c) {
    RECT out{};
    dev.AlignRoi(&out, &c.in);
    EXPECT_EQ(out.left, c.out.left) << c.in.left << "," << c.in.top << "," << c.in.right << ","
                                    << c.in.bottom;
    EXPECT_EQ(out.top, c.out.top);
    EXPECT_EQ(out.right, c.out.right);
    EXPECT_EQ(out.bottom, c.out.bottom);
}

TEST_F(ModelTest, Kelp1RegionAlignment) {
    Rig& r = opened(Model("CKelp1CV3"));
    const AlignCase res0[] = {
        {{0, 0, 0, 0}, {0, 0, 4640, 3506}},
        {{100, 0, 200, 300}, {96, 0, 336, 300}},      // 100 wide grows to 240 to the right
        {{10, 11, 500, 601}, {0, 10, 504, 602}},      // odd top down, odd bottom up, 24-pixel columns
        {{4600, 0, 4640, 300}, {4400, 0, 4640, 300}}, // the right edge stays inside the sensor
        {{4630, 3400, 4640, 3506}, {4400, 3266, 4640, 3506}},
    };
    for (const AlignCase& c : res0)
        expectAligned(*r.dev, c);
    // 16-bit mode and the binned resolutions take the whole frame whatever is asked.
    r.link->SetPixelFormat(kRaw12);
    expectAligned(*r.dev, {{100, 0, 400, 300}, {0, 0, 4640, 3506}});
    r.link->SetPixelFormat(0);
    *r.link->ResolutionIndexByte() = 1;
    expectAligned(*r.dev, {{100, 0, 400, 300}, {0, 0, 2304, 1750}});
}

TEST_F(ModelTest, Kelp1TriggerCounts) {
    // V3: a count other than 0, 1 and continuous does nothing.
    Rig& v3 = started(Model("CKelp1CV3"));
    EXPECT_EQ(v3.dev->Trigger(5), S_OK);
    EXPECT_TRUE(trace.take().empty());
    // Older board: five frames at an exposure of at most 5 s.
    Rig& old = started(Model("CKelp1C"));
    EXPECT_EQ(old.dev->Trigger(5), S_OK);
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{S(0x000A, 1), W(0x0A00, 0), W(0x0A00, 5)}));
}

// A trigger whose register writes fail says so, on both boards, instead of answering success.
TEST_F(ModelTest, Kelp1TriggerReportsAFailedWrite) {
    for (const char* model : {"CKelp1CV3", "CKelp1C"}) {
        SCOPED_TRACE(model);
        Rig& r = started(Model(model));
        r.cam->failControl(0x0B, plat::kErrorGenFailure, 1);
        EXPECT_EQ(r.dev->Trigger(0), HRESULT_FROM_WIN32(plat::kErrorGenFailure));
        EXPECT_EQ(r.dev->Trigger(0xFFFF), S_OK);
    }
}

// The transport operations the boards replace, traced whole: the V3 flush (register word 0x5200 = 0 and
// = 1 around the default's stream restart and sleeps, no 0xB200 write), real-time switch and reload, the
// Kelp2 real-time switch, and the trigger-mode switch every CSonyCmos model shares.
TEST_F(ModelTest, BoardOperationsTracedWhole) {
    Rig& v3 = started(Model("CKelp1CV3"));
    EXPECT_EQ(v3.dev->Flush(), S_OK);
    EXPECT_EQ(trace.take(),
              (std::vector<TraceEvent>{W(0x5200, 0), Sl(1), P(0x2A), Sl(30), W(0x5200, 1), Sl(1)}));
    EXPECT_EQ(v3.dev->DdrRealtime(true), S_OK);
    EXPECT_EQ(trace.take(), std::vector<TraceEvent>{W(0x5100, 1)});
    EXPECT_EQ(v3.dev->DdrRealtime(false), S_OK);
    EXPECT_EQ(trace.take(), std::vector<TraceEvent>{W(0x5100, 0)});
    ASSERT_TRUE(v3.dev->HasReload());
    EXPECT_EQ(v3.dev->Reload(), S_OK);
    EXPECT_EQ(trace.take(), std::vector<TraceEvent>{W(0x5F00, 0)});
    v3.dev->triggerMode = 1;
    EXPECT_EQ(v3.dev->Reload(), S_OK);
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{W(0x5F00, 0), W(0x5F00, 1)}));

    Rig& k2 = started(Model("CKelp2C"));
    EXPECT_EQ(k2.dev->DdrRealtime(true), S_OK);
    EXPECT_EQ(trace.take(), std::vector<TraceEvent>{W(0xB600, 1)});
    k2.dev->SetTriggerMode();
    EXPECT_EQ(trace.take(),
              (std::vector<TraceEvent>{W(0x0A00, 0), W(0x0A00, 0xFFFF), Sl(20), P(0x2A), Sl(30)}));
    k2.dev->triggerMode = 1;
    k2.dev->SetTriggerMode();
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{W(0x0A00, 0), W(0x0A00, 0), Sl(20), P(0x2A), Sl(30)}));
}

TEST_F(ModelTest, Kelp1V3SingleFrameTrigger) {
    Rig& r = started(Model("CKelp1CV3"));
    r.dev->triggerMode = 1;
    EXPECT_EQ(r.dev->Trigger(1), S_OK);
    EXPECT_EQ(trace.take(), (Trace{W(0x0A00, 0), S(0x000A, 1), S(0x001C, 8), S(0x0000, 0x53), S(0x000A, 0),
                                   S(0x000A, 0), S(0x000A, 0), Sl(30), S(0x0005, 0x1000), S(0x005F, 7),
                                   S(0x0061, 0x0877), S(0x001C, 8), S(0x0011, 0x3C43), S(0x0006, 0x7400),
                                   S(0x0000, 0x0173), S(0x0000, 0x0173), W(0x0A00, 1)}));
    EXPECT_FALSE(static_cast<CKelp1&>(*r.dev).LongExposure());
}

// An exposure above 5 s on one trigger: the long set-up, then a frame whose footer says how many leading
// rows to skip (V3: footer register; older board: first byte of the 4-byte footer).
TEST_F(ModelTest, Kelp1LongExposureFooter) {
    struct Case {
        const char* model;
        int resolution;
        std::uint8_t footer;
        std::uint32_t rowsSkipped;
        std::uint16_t dLong; // readout register D of the long-exposure window
    } cases[] = {
        {"CKelp1CV3", 1, 10, 7, 1}, {"CKelp1CV3", 1, 13, 0, 1}, {"CKelp1MV3", 2, 0, 15, 1},
        {"CKelp1C", 1, 10, 8, 3},   {"CKelp1M", 2, 17, 0, 3},   {"CKelp1C", 1, 18, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " footer " + std::to_string(c.footer));
        Rig& r = started(Model(c.model), c.resolution);
        auto& dev = static_cast<CKelp1&>(*r.dev);
        r.dev->Trigger(0);
        r.dev->triggerMode = 1;
        r.kelp1Board->setFooter(c.footer);
        r.link->SetExposure(6000000);
        trace.clear();
        ASSERT_EQ(r.dev->Trigger(1), S_OK);
        EXPECT_TRUE(dev.LongExposure());
        // The long window of the binned resolution (line length 600 at speed 3, 8-bit, USB 3), the restore
        // steps, then the long set-up around one frame pulse, the exposure and the long-exposure table.
        const bool v3 = r.model.line == Line::Kelp1V3, bin2 = c.resolution == 1;
        const std::uint16_t width = bin2 ? 2304 : 1536, rows = bin2 ? 1770 : 1180;
        const std::uint32_t vmax = bin2 ? 2051 : 1540;
        const Trace speed = Trace{W(v3 ? 0x4200 : 0x8000, 600)} + Exposure(v3, 6000000, 600, vmax);
        Trace want = Trace{W(0x0200, 0), W(0xA200, U(v3 ? width >> 2 : width / 6)), W(0xA400, rows),
                           W(0xA600, v3 ? 15 : 17), W(0xA800, c.dLong)} +
                     speed;
        if (v3) {
            const std::uint32_t blocks = bin2 ? 5 : 3;
            want = want + Trace{W(0x5200, 0), W(0x5A00, bin2 ? 0x2004 : 0x0003), W(0x5C00, U(rows * blocks)),
                                W(0x5E00, 0), W(0x5200, 1)};
        }
        want = want +
               Trace{W(0x1200, 5), Sl(3), S(0x0052, 160), S(0x0054, 256), S(0x01CC, 12), S(0x02CC, 12)} +
               Exposure(v3, 1000, 600, vmax) +
               Trace{W(v3 ? 0x4200 : 0x8000, 600),
                     W(0xB600, 0),
                     W(0xE600, 0),
                     S(0x000A, 1),
                     W(0x0A00, 0),
                     W(0x0A00, 1),
                     Sl(150),
                     W(0x0A00, 0)} +
               Exposure(v3, 6000000, 600, vmax) + speed +
               Trace{W(0xE600, 1), W(0xB600, 1), S(0x01DC, 32), S(0x01DD, 3556)};
        if (!v3) want.push_back(S(0x01CC, 0));
        want = want + LongExposureSetUp();
        const Trace armed = trace.take();
        EXPECT_EQ(armed, want) << Describe(armed);
        OwnedSlot s(5 << 20);
        plat::Event stop{true, false};
        vclock.advance(6000); // the long exposure's frame comes after it (a sooner one is the set-up's)
        ASSERT_EQ(r.dev->DevGrabFrame(s.slot, width, bin2 ? 1750 : 1160, nullptr, &stop), kGrabFrame);
        EXPECT_EQ(s.slot.image - s.slot.buffer, static_cast<std::ptrdiff_t>(c.rowsSkipped * width));
        // The stop of the long exposure follows the frame (V3: after the footer register's read, sent twice).
        Trace stopLong;
        if (v3) stopLong = {R(0xE200), Sl(1), R(0xE200)};
        stopLong = stopLong + Trace{W(0x0A00, 0), Sl(1), S(0x0006, 0x73FF), Sl(1), S(0x0011, 0x3C42), Sl(1),
                                    S(0x001C, 0), Sl(1), S(0x0000, 0)};
        EXPECT_EQ(trace.take(), stopLong);
    }
}

// The older board's footer at resolution 0: 20 - f rows of two-byte samples skipped in 16-bit mode, 18 - f
// rows in 8-bit mode; a footer above 17 moves nothing.
TEST_F(ModelTest, Kelp1OldFooterAtFullResolution) {
    struct Case {
        bool deep;
        std::uint8_t footer;
        std::uint32_t rowsSkipped;
    } cases[] = {{true, 5, 15}, {true, 18, 0}, {false, 5, 13}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.deep ? "16-bit" : "8-bit") + " footer " + std::to_string(c.footer));
        Rig& r = opened(Model("CKelp1C"));
        r.link->SetPixelFormat(c.deep ? kRaw12 : 0);
        ASSERT_EQ(r.dev->StartCamera(0), S_OK);
        r.dev->Trigger(0);
        r.dev->triggerMode = 1;
        r.kelp1Board->setFooter(c.footer);
        r.link->SetExposure(6000000);
        ASSERT_EQ(r.dev->Trigger(1), S_OK);
        // 16-bit mode reads the whole 4640 x 3526 readout, 8-bit mode the window with its 20 extra rows.
        const std::uint32_t bytes = 4640u * 3526 * (c.deep ? 2 : 1) + 4;
        OwnedSlot s(bytes, c.deep ? kRaw12 : 0);
        plat::Event stop{true, false};
        vclock.advance(6000);
        ASSERT_EQ(r.dev->DevGrabFrame(s.slot, 4640, 3506, nullptr, &stop), kGrabFrame);
        EXPECT_EQ(s.slot.image - s.slot.buffer,
                  static_cast<std::ptrdiff_t>(c.rowsSkipped * 4640u * (c.deep ? 2 : 1)));
    }
}

// The footer register cannot be read: the image stays where it starts instead of moving by a value
// never received.
TEST_F(ModelTest, Kelp1V3FailedFooterReadMovesNothing) {
    Rig& r = started(Model("CKelp1CV3"), 1);
    r.dev->Trigger(0);
    r.dev->triggerMode = 1;
    r.kelp1Board->setFooter(0);
    r.link->SetExposure(6000000);
    ASSERT_EQ(r.dev->Trigger(1), S_OK);
    r.cam->failControl(0x0A, plat::kErrorGenFailure, 0xFFFFFFFFu);
    OwnedSlot s(5 << 20);
    plat::Event stop{true, false};
    vclock.advance(6000);
    ASSERT_EQ(r.dev->DevGrabFrame(s.slot, 2304, 1750, nullptr, &stop), kGrabFrame);
    EXPECT_EQ(s.slot.image, s.slot.buffer);
}

TEST_F(ModelTest, Kelp1V3BitDepthAtFullResolution) {
    Rig& r = started(Model("CKelp1CV3"));
    r.link->SetPixelFormat(kRaw12);
    r.dev->DevSetBitDepth(1);
    // The whole window in 16-bit mode: fixed readout registers, line length 1328 (speed 3, USB 3), frame
    // length 3710, 19 blocks of 1024 bytes a line.
    const Trace window16 =
        Trace{W(0x0A00, 0),    Sl(1),           P(0x2A),       Sl(1),         W(0x0200, 1),
              W(0xA200, 1160), W(0xA400, 3526), W(0xA600, 13), W(0xA800, 22), W(0x4200, 1328)} +
        Exposure(true, 10000, 1328, 3710) +
        Trace{
            W(0x5200, 0), W(0x5A00, 0x0812), W(0x5C00, U(3526 * 19 & 0xFFFF)), W(0x5E00, U(3526 * 19 >> 16)),
            W(0x5200, 1), W(0x0A00, 0xFFFF)};
    const Trace want = Trace{W(0x0A00, 0),      Sl(1),        P(0x2A),      Sl(1),        W(0x5200, 0),
                             W(0x0200, 1),      W(0xB600, 0), W(0xE600, 1), W(0x1200, 4), Sl(100),
                             S(0x002D, 0x1041), S(0x01CC, 0), S(0x02CC, 0)} +
                       window16 +
                       Trace{S(0x0052, 256), S(0x0054, 256), P(0x2A), W(0x5200, 1), W(0x0A00, 0xFFFF)};
    const Trace t = trace.take();
    EXPECT_EQ(t, want) << Describe(t);
}

void setTemperature(Rig& r, std::int16_t tenths) {
    if (r.kelp1Board) r.kelp1Board->setTemperature(tenths);
    if (r.kelp2Board) r.kelp2Board->setTemperature(tenths);
}

TEST_F(ModelTest, KelpCoolingAndTemperature) {
    for (const char* model : {"CKelp1CV3", "CKelp1C", "CKelp2C"}) {
        SCOPED_TRACE(model);
        Rig& r = opened(Model(model));
        EXPECT_EQ(r.dev->DevSetTEC(true), 0);
        EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{Sl(20), W(0x2700, 0), Sl(100), Sl(20), W(0xB000, 0),
                                                         Sl(20), W(0xD000, 0), Sl(20), W(0xA000, 48), Sl(20),
                                                         Sl(20), W(0x2700, 1), Sl(100)}));
        EXPECT_EQ(r.dev->DevSetTECTarget(-50), S_OK);
        EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{Sl(20), W(0x2600, 0xFFCE)}));
        // Cooler on: no wake-up writes before the read.
        setTemperature(r, 253);
        std::int16_t t = 0;
        EXPECT_EQ(r.dev->DevGetTemperature(&t), S_OK);
        EXPECT_EQ(t, 253);
        EXPECT_TRUE(Only(trace.take(), {0x6000}).empty());
        EXPECT_EQ(r.dev->DevSetTEC(false), 0);
        EXPECT_EQ(trace.take(),
                  (std::vector<TraceEvent>{Sl(20), W(0x2700, 0), Sl(100), Sl(20), W(0xF000, 0)}));
        setTemperature(r, -300);
        EXPECT_EQ(r.dev->DevGetTemperature(&t), S_OK);
        EXPECT_EQ(t, -300);
        EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{W(0x6000, 0), Sl(1), W(0x6000, 0), Sl(1), R(0x6000),
                                                         Sl(1), R(0x6000)})); // the read goes out twice
        setTemperature(r, -27300);
        EXPECT_EQ(r.dev->DevGetTemperature(&t), E_FAIL);
        setTemperature(r, 100);
        r.cam->failControl(0x0A, plat::kErrorGenFailure, 0xFFFFFFFFu);
        t = 7;
        EXPECT_EQ(r.dev->DevGetTemperature(&t), E_FAIL);
        EXPECT_EQ(t, 7);
    }
}

} // namespace

namespace {

using namespace mtest;

// Speed: the stored speed without force writes nothing; a new speed (or force) writes the line length and
// the exposure again. Line lengths per board, resolution, depth and connection.
TEST_F(ModelTest, SpeedWritesLineLengthThenExposure) {
    Rig& r = started(Model("CKelp1CV3"));
    r.dev->DevSetSpeed(3, false);
    EXPECT_TRUE(trace.take().empty());
    r.dev->DevSetSpeed(3, true);
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{W(0x4200, 660), S(0x0056, 0), S(0x0057, 2991),
                                                     W(0x4000, 0), W(0x4100, 3809)}));
    struct Case {
        const char* model;
        int resolution;
        bool deep;
        std::uint16_t speed;
        std::uint16_t reg, hmax;
    } cases[] = {
        {"CKelp1CV3", 0, false, 0, 0x4200, 1980},      {"CKelp1CV3 USB2", 0, true, 0, 0x4200, 47808},
        {"CKelp1CV3 USB2", 1, true, 2, 0x4200, 10800}, // 5400 doubled: 16-bit, binned, USB 2
        {"CKelp1CV3", 1, true, 3, 0x4200, 720},        {"CKelp1C USB2", 2, false, 1, 0x8000, 3600},
        {"CKelp1C", 0, true, 2, 0x8000, 1980},         {"CKelp1M", 0, false, 9, 0x8000, 6440},
        {"CKelp2C", 0, false, 0, 0x8000, 360},         {"CKelp2M USB2", 0, true, 1, 0x8000, 2400},
        {"CKelp2C", 0, false, 7, 0x8000, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " speed " + std::to_string(c.speed));
        Rig& m = opened(Model(c.model));
        m.link->SetPixelFormat(c.deep ? 2 : 0);
        ASSERT_EQ(m.dev->StartCamera(c.resolution), S_OK);
        trace.clear();
        m.dev->DevSetSpeed(c.speed, true);
        const std::vector<TraceEvent> t = trace.take();
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(t.front(), W(c.reg, c.hmax));
        EXPECT_EQ(m.dev->LineLength(), c.hmax);
    }
}

} // namespace

namespace {

using namespace mtest;

// A trigger of one frame at 6 s at resolution 0 (speed 3, USB 3), traced whole on both boards in both
// modes: the long-exposure window with its own row offsets and readout register D, the speed it applies,
// the restore steps, then the long set-up around one frame pulse, the exposure and the long-exposure table.
TEST_F(ModelTest, Kelp1LongExposureWindowAtFullResolution) {
    struct Case {
        const char* model;
        bool deep;
        std::uint16_t hmax;     // line length of speed 3
        std::uint16_t longHmax; // line length the long set-up writes
        std::uint16_t gain;     // gain code of 100 %
        std::uint16_t black;    // black level 3 as written
        Trace geometry;         // V3 frame geometry of the whole readout (3526 lines)
    } cases[] = {
        {"CKelp1CV3", false, 660, 660, 160, 12, {W(0x5A00, 0x0409), W(0x5C00, 35260), W(0x5E00, 0)}},
        {"CKelp1CV3", true, 1328, 1320, 256, 48, {W(0x5A00, 0x0812), W(0x5C00, U(66994)), W(0x5E00, 1)}},
        {"CKelp1C", false, 660, 660, 160, 12, {}},
        {"CKelp1M", true, 1320, 1320, 288, 48, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + (c.deep ? " deep" : ""));
        Rig& r = opened(Model(c.model));
        r.link->SetPixelFormat(c.deep ? 2 : 0);
        ASSERT_EQ(r.dev->StartCamera(0), S_OK);
        r.dev->triggerMode = 1;
        r.link->SetExposure(6000000);
        trace.clear();
        ASSERT_EQ(r.dev->Trigger(1), S_OK);
        const bool v3 = r.model.line == Line::Kelp1V3;
        const std::uint16_t lineReg = v3 ? 0x4200 : 0x8000;
        const std::uint32_t vmax = c.deep ? 3710 : (v3 ? 3809 : 3607);
        const Trace speed = Trace{W(lineReg, c.hmax)} + Exposure(v3, 6000000, c.hmax, vmax);
        Trace want;
        if (c.deep) {
            want = {W(0x0200, 1)};
        } else {
            want = {W(0x0200, 0),    S(0x0218, 3534), S(0x021C, 3535),
                    S(0x021E, 3534), S(0x02DC, 34),   S(0x02DD, 3555)};
            if (v3) want.push_back(S(0x0209, 3586));
            want.push_back(Sl(10));
        }
        want = want +
               Trace{W(0xA200, v3 ? 1160 : 580), W(0xA400, 3526), W(0xA600, v3 ? 13 : 10),
                     W(0xA800, v3 ? 8 : 12)} +
               speed;
        if (v3) want = want + Trace{W(0x5200, 0)} + c.geometry + Trace{W(0x5200, 1)};
        want = want + Trace{W(0x1200, 5),      Sl(3), S(0x0052, c.gain), S(0x0054, 256), S(0x01CC, c.black),
                            S(0x02CC, c.black)} +
               Exposure(v3, 1000, c.hmax, vmax) +
               Trace{W(lineReg, c.longHmax), W(0xB600, 0), W(0xE600, 0), S(0x000A, 1),
                     W(0x0A00, 0),           W(0x0A00, 1), Sl(150),      W(0x0A00, 0)} +
               Exposure(v3, 6000000, c.hmax, vmax) + speed +
               Trace{W(0xE600, 1), W(0xB600, 1), S(0x01DC, 32), S(0x01DD, 3556)};
        if (!v3) want.push_back(S(0x01CC, 0));
        want = want + LongExposureSetUp();
        const Trace t = trace.take();
        EXPECT_EQ(t, want) << Describe(t);
    }
}

} // namespace
