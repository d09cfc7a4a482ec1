// The Kelp2 line against its simulated board: the start sequence and its tables, exposure (with the
// 32-bit exposure word held at its largest value), gain, conversion gain, black level, window, region
// alignment, trigger, bit depth and stop.
#include "core/presets/preset_record.h"
#include "tests/models/model_fixture.h"

namespace {

using namespace mtest;

constexpr std::uint8_t kRaw12 = 2;

// A hook that fails the `nth` (0-based) register write of word `reg` (any value when `value` < 0).
sim::RequestHook failWrite(std::uint16_t key, std::uint16_t reg, int value, int nth = 0) {
    auto seen = std::make_shared<int>(0);
    return [=](const sim::ControlRecord& q, std::vector<std::uint8_t>&, std::uint32_t& err) {
        if (q.bRequest != 0x0B || static_cast<std::uint16_t>(q.wIndex ^ key) != reg) return false;
        if (value >= 0 && static_cast<std::uint16_t>(q.wValue ^ key) != value) return false;
        if ((*seen)++ != nth) return false;
        err = plat::kErrorGenFailure;
        return true;
    };
}

std::vector<TraceEvent> exposureWrites(std::uint32_t shs, std::uint32_t vmax, std::uint32_t e) {
    return {W(0x1002, 0x3401),
            W(0x1004, static_cast<std::uint16_t>(0x4000 | (shs & 0xFF))),
            W(0x1004, static_cast<std::uint16_t>(0x4100 | ((shs >> 8) & 0xFF))),
            W(0x1004, static_cast<std::uint16_t>(0x4200 | ((shs >> 16) & 0xFF))),
            W(0x1002, 0x3400),
            W(0x4000, static_cast<std::uint16_t>(vmax >> 16)),
            W(0x5000, static_cast<std::uint16_t>(vmax & 0xFFFF)),
            W(0xEC05, static_cast<std::uint16_t>(e >> 16)),
            W(0xEC06, static_cast<std::uint16_t>(e & 0xFFFF))};
}

// ---- whole traces, in the order the board's sequences write them ----

// The exposure writes of t us at line length `hmax` in a window `height` rows high.
Trace Exposure(std::uint32_t t, std::uint32_t hmax, std::uint32_t height) {
    std::uint64_t n = (std::uint64_t{t - 5} * 20 + hmax / 2) / hmax;
    if (n == 0) n = 1;
    std::uint32_t vmax = height + 76, shs = 12;
    if (n < vmax - 12)
        shs = static_cast<std::uint32_t>(vmax - n);
    else
        vmax = static_cast<std::uint32_t>(n + 12);
    return exposureWrites(shs, vmax, (t - 5) * 20);
}
// The speed pattern: the line length, the exposure it writes, and the exposure written again.
Trace Speed(std::uint32_t hmax, std::uint32_t t, std::uint32_t height) {
    return Trace{W(0x8000, U(hmax))} + Exposure(t, hmax, height) + Exposure(t, hmax, height);
}
// The window w x h at (x, y): the sensor's page-3 crop, the readout registers, the speed and the frame
// geometry.
Trace Window(std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y, bool deep,
             std::uint32_t hmax, std::uint32_t t) {
    const std::uint32_t line = deep ? ((w >> 2) & 0x3F) * 256 + (w >> 8) : ((w >> 3) & 0x3F) * 256 + (w >> 9);
    const std::uint32_t blocks =
        deep ? (w >> 8) + (((w >> 2) & 0x3F) ? 1 : 0) : (w >> 9) + (((w >> 3) & 0x3F) ? 1 : 0);
    return Trace{W(0x1003, 0x0403),
                 W(0x1003, U(0x2000 | (x & 0xFF))),
                 W(0x1003, U(0x2100 | ((x >> 8) & 0x1F))),
                 W(0x1003, U(0x2200 | (y & 0xFF))),
                 W(0x1003, U(0x2300 | ((y >> 8) & 0x0F))),
                 W(0x1003, U(0x2400 | ((w + 16) & 0xFF))),
                 W(0x1003, U(0x2500 | (((w + 16) >> 8) & 0x1F))),
                 W(0x1003, U(0x2600 | ((h + 8) & 0xFF))),
                 W(0x1003, U(0x2700 | (((h + 8) >> 8) & 0x0F))),
                 W(0xA200, U(w >> 2)),
                 W(0xA400, U(h)),
                 W(0xA600, 2),
                 W(0xA800, 35)} +
           Speed(hmax, t, h) +
           Trace{W(0xB200, 1), W(0x5C00, U(line)), W(0x5E00, U(h * blocks)), W(0xB200, 0)};
}

// The start at resolution 0 (CKelp2C at FPGA version 0x102, USB 3.0), with the writes of its tolerant
// table as they went out.
Trace StartTrace(const Trace& tolerant) {
    Trace want;
    for (const RegPair& e : kelp2::kSensorInit)
        want.push_back(e.reg == 0xFFFF ? Sl(e.value) : W(e.reg, e.value));
    return want +
           Trace{
               W(0x1004, 0x2050), W(0x1004, 0x2116), W(0x1004, 0x2450), W(0x1004, 0x2516), Sl(10),
               W(0x0200, 0),      W(0x1002, 0xDC00), W(0x1007, 0x0209), W(0x1006, 0x3CF0), W(0x1004, 0x0400),
               W(0x1006, 0x4402), W(0x1006, 0x4503), W(0x1006, 0x0000), W(0x1004, 0x2693), W(0x1007, 0xC000),
               W(0x1007, 0xC100), W(0x1007, 0x1001)} +
           tolerant + Window(1600, 1100, 0, 0, false, 180, 10000) + Speed(180, 10000, 1100) +
           Trace{W(0x1007, 0x201F), W(0x1007, 0x4000), W(0x1007, 0x983F), W(0x1002, 0x0000), Sl(10),
                 W(0x2000, 0)} +
           Exposure(1000, 180, 1100) + Trace{W(0x0A00, 0), W(0x0A00, 0xFFFF), Sl(10), W(0xEE00, 1)};
}

TEST_F(ModelTest, Kelp2StartSequence) {
    Rig& r = opened(Model("CKelp2C"));
    ASSERT_EQ(r.dev->StartCamera(0), S_OK);
    const Trace want = StartTrace(
        {W(0x1002, 0x3401), W(0x1002, 0x3C00), W(0x1002, 0xE20C), W(0x1002, 0xE30C), W(0x1002, 0x3400)});
    const Trace t = trace.take();
    EXPECT_EQ(t, want) << Describe(t);
}

TEST_F(ModelTest, Kelp2StartStopsAtAFailingTableEntry) {
    Rig& r = opened(Model("CKelp2M"));
    // The tenth entry of the initialisation table (register word 0x1006 = 0x0C98).
    r.cam->setRequestHook(failWrite(usbproto::ScrambleKey(r.cam->nonce()), 0x1006, 0x0C98));
    EXPECT_EQ(r.dev->StartCamera(0), HRESULT_FROM_WIN32(plat::kErrorGenFailure));
    const std::vector<TraceEvent> t = trace.take();
    EXPECT_EQ(t.size(), 8u); // the eight entries before it
    EXPECT_TRUE(Only(t, {0xEE00, 0x0A00}).empty());
}

TEST_F(ModelTest, Kelp2StartGoesOnPastTheTolerantTable) {
    Rig& r = opened(Model("CKelp2C"));
    r.cam->setRequestHook(failWrite(usbproto::ScrambleKey(r.cam->nonce()), 0x1002, 0x3C00));
    EXPECT_EQ(r.dev->StartCamera(0), S_OK);
    // The table stops walking at the failed write; the start goes on with the window.
    const Trace t = trace.take();
    EXPECT_EQ(t, StartTrace({W(0x1002, 0x3401)})) << Describe(t);
}

// Exposure at the ends of the range (line length 180 after a start at speed 2 on USB 3), and the exposure
// word around the point where (t - 5) x 20 leaves 32 bits: it holds at 0xFFFFFFFF instead of wrapping.
TEST_F(ModelTest, Kelp2ExposureAtTheRangeEnds) {
    struct Case {
        std::uint32_t us;
        std::uint32_t shs, vmax, word;
    } cases[] = {
        {100, 1165, 1176, 1900},                      // (95 x 20 + 90) / 180 = 11 lines
        {10000, 1176 - 1111, 1176, 199900},           // 1111 lines
        {214748369u, 12, 23860929 + 12, 0xFFFFFFF0u}, // the last time whose word fits
        {214748370u, 12, 23860929 + 12, 0xFFFFFFFFu}, // (would wrap to 4)
        {3600000000u, 12, 400000011u, 0xFFFFFFFFu},   // 399,999,999 lines, frame + 12
    };
    Rig& r = started(Model("CKelp2C"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.us);
        r.dev->DevSetExpoTime(c.us);
        EXPECT_EQ(trace.take(), exposureWrites(c.shs, c.vmax, c.word));
    }
    EXPECT_EQ(CKelp2::ExposureWord(4), 0u);
    EXPECT_EQ(CKelp2::ExposureLines(3600000000u, 180), 399999999u);
}

TEST_F(ModelTest, Kelp2GainConversionGainAndBlackLevel) {
    Rig& r = opened(Model("CKelp2C"));
    r.dev->DevSetExpoAGain(100);
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{W(0x1002, 0x3401), W(0x1007, 0x1400), W(0x1007, 0x1500),
                                                     W(0x1002, 0x3400)}));
    r.dev->DevSetExpoAGain(25000); // 479 tenths of a decibel
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{W(0x1002, 0x3401), W(0x1007, 0x14DF), W(0x1007, 0x1501),
                                                     W(0x1002, 0x3400)}));
    EXPECT_EQ(r.dev->DevSetBlackLevel(3), S_OK);
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{W(0x1007, 0xC030), W(0x1007, 0xC100)}));
    r.link->SetPixelFormat(kRaw12);
    r.dev->DevSetBlackLevel(300);
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{W(0x1007, 0xC02C), W(0x1007, 0xC101)}));
    // Conversion gain: the mode word, then the gain again (a context exists once started).
    ASSERT_EQ(r.dev->StartCamera(0), S_OK);
    trace.clear();
    EXPECT_EQ(r.dev->DevSetCG(0), 0);
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{W(0x1007, 0x1000), W(0x1002, 0x3401), W(0x1007, 0x1400),
                                                     W(0x1007, 0x1500), W(0x1002, 0x3400)}));
    EXPECT_EQ(r.dev->DevSetCG(1), 0);
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{W(0x1007, 0x1001), W(0x1002, 0x3401), W(0x1007, 0x1400),
                                                     W(0x1007, 0x1500), W(0x1002, 0x3400)}));
    r.dev->CloseUSB();
    EXPECT_EQ(r.dev->DevSetCG(1), S_FALSE);
}

TEST_F(ModelTest, Kelp2RegionWindowAndFrame) {
    Rig& r = started(Model("CKelp2M"));
    r.dev->SetPendingRoi(RECT{10, 3, 20, 5});
    r.dev->UpdateRoi(1600, 1100);
    // Aligned to 64 x 64 at (8, 0): page 3 0x20 = 8, 0x24 = 80, 0x26 = 72; 0xA200 = 16; one block a line.
    const Trace t = trace.take();
    EXPECT_EQ(t, Window(64, 64, 8, 0, false, 180, 10000)) << Describe(t);
    EXPECT_TRUE(InOrder(t, {W(0x1003, 0x2008), W(0x1003, 0x2450), W(0x1003, 0x2648), W(0xA200, 16),
                            W(0x5C00, 0x0800), W(0x5E00, 64)}));
    OwnedSlot s(64 * 64 + 68);
    plat::Event stop{true, false};
    const RECT roi = r.dev->appliedRoi;
    ASSERT_EQ(r.dev->DevGrabFrame(s.slot, 1600, 1100, &roi, &stop), kGrabFrame);
    EXPECT_EQ(s.slot.trailerLength, 68u);
}

TEST_F(ModelTest, Kelp2RegionAlignment) {
    Rig& r = opened(Model("CKelp2C"));
    struct Case {
        RECT in, out;
    } cases[] = {
        {{10, 3, 20, 5}, {8, 0, 72, 64}},
        {{1590, 0, 1600, 100}, {1536, 0, 1600, 100}},
        {{0, 0, 0, 0}, {0, 0, 1600, 1100}},
        {{0, 10, 0, 20}, {0, 8, 64, 72}},
        {{100, 1090, 300, 1100}, {96, 1036, 304, 1100}},
        {{-50, -5, 2000, 1200}, {0, 0, 1600, 1100}},
    };
    for (const Case& c : cases) {
        RECT out{};
        r.dev->AlignRoi(&out, &c.in);
        EXPECT_EQ(out.left, c.out.left) << c.in.left << "," << c.in.top;
        EXPECT_EQ(out.top, c.out.top) << c.in.left << "," << c.in.top;
        EXPECT_EQ(out.right, c.out.right) << c.in.left << "," << c.in.top;
        EXPECT_EQ(out.bottom, c.out.bottom) << c.in.left << "," << c.in.top;
    }
}

TEST_F(ModelTest, Kelp2TriggerBitDepthAndStop) {
    Rig& r = started(Model("CKelp2C USB2"));
    EXPECT_EQ(r.dev->Trigger(3), S_OK);
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{W(0x0A00, 0), W(0x0A00, 3)}));
    r.link->SetPixelFormat(kRaw12);
    r.dev->DevSetBitDepth(1);
    // On USB 2 the deep line length doubles: speed 2 gives 900 x 2; the 16-bit frame geometry 0x1006 with 7
    // blocks a line.
    const Trace t = trace.take();
    const Trace want = Trace{W(0x0A00, 0), W(0xB200, 1), Sl(1), P(0x2A), Sl(1), W(0x0200, 1)} +
                       Window(1600, 1100, 0, 0, true, 1800, 10000) +
                       Trace{W(0xB200, 0), Sl(1), W(0x0A00, 0xFFFF)};
    EXPECT_EQ(t, want) << Describe(t);
    EXPECT_TRUE(InOrder(t, {W(0x8000, 1800), W(0x5C00, 0x1006), W(0x5E00, 7700)}));
    r.dev->StopCamera();
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{W(0x0A00, 0), Sl(20), Sl(20), W(0x2700, 0), Sl(100),
                                                     Sl(20), W(0xE000, 0), Sl(20), W(0xF000, 0)}));
}

} // namespace

namespace {

using namespace mtest;

// The device part of a factory preset, and the fixed answers of the cooled models.
TEST_F(ModelTest, DefaultPresetAndFixedValues) {
    struct Case {
        const char* model;
        std::uint8_t speed;
    } cases[] = {{"CKelp1CV3", 3}, {"CKelp1M", 3}, {"CKelp2C", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Rig& r = make(Model(c.model));
        PresetRecord p{};
        r.dev->DevDefaultPreset(&p);
        EXPECT_EQ(p.speed, c.speed);
        EXPECT_EQ(p.fan, 1);
        EXPECT_EQ(p.tecTarget, 0);
        EXPECT_EQ(p.triggerModeTime, 5000000u);
        EXPECT_EQ(p.videoModeTime, 10000u);
        EXPECT_EQ(p.blackLevel, 3);
        EXPECT_EQ(r.dev->DevCoolingPowerMax(), 61);
        int a = 0, b = 0;
        r.dev->DevModelValues(&a, &b, nullptr);
        EXPECT_EQ(a, 102);
        EXPECT_EQ(b, 4000);
        std::uint32_t lo = 0, def = 0;
        EXPECT_EQ(r.dev->ExpoTimeRange(&lo, nullptr, &def), S_OK);
        EXPECT_EQ(def, 10000u);
        EXPECT_EQ(r.dev->ExpoAGainRange(nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(r.dev->GetFrameRate(0), r.model.line == Line::Kelp2 ? 94 : 19);
    }
}

// Nominal frame rates of every resolution, and of an index past the list: the first resolution's rate
// ("94 for every resolution index" on Kelp2).
TEST_F(ModelTest, FrameRatesOfEveryIndex) {
    struct Case {
        const char* model;
        std::vector<std::int32_t> rates; // indices 0, 1, 2, 3, 7, -1
    } cases[] = {{"CKelp1CV3", {19, 30, 40, 19, 19, 19}},
                 {"CKelp1M USB2", {19, 30, 40, 19, 19, 19}},
                 {"CKelp2C", {94, 94, 94, 94, 94, 94}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Rig& r = make(Model(c.model));
        std::vector<std::int32_t> got;
        for (std::int32_t i : {0, 1, 2, 3, 7, -1})
            got.push_back(r.dev->GetFrameRate(i));
        EXPECT_EQ(got, c.rates);
    }
}

} // namespace
