// The Kelp3, Kelp4 and Dune models against their simulated board: constants, open, start, exposure and gain
// at the range ends and at the worked examples, conversion gain and black level, the window of every
// resolution and a region, region alignment held inside the resolution, line lengths, low noise, trigger,
// cooling, heater and stop, and every model streamed through its frame reader.
#include "core/presets/preset_record.h"
#include "tests/models/dune_fixture.h"
#include "tests/support/watchdog.h"

#include <future>

namespace {

using namespace mtest;
using dune::Group;

constexpr std::uint8_t kRaw16 = 4; // a 16-bit pixel format

// The bulk write of one group of pairs, as the trace shows it.
std::vector<TraceEvent> BulkOf(std::initializer_list<TraceEvent> pairs) {
    std::vector<TraceEvent> t{Bulk(static_cast<std::uint16_t>(pairs.size()))};
    t.insert(t.end(), pairs.begin(), pairs.end());
    return t;
}
// True when `want` occurs in `t` as one unbroken run.
::testing::AssertionResult Contiguous(const std::vector<TraceEvent>& t, const std::vector<TraceEvent>& want) {
    for (std::size_t i = 0; i + want.size() <= t.size(); ++i)
        if (std::equal(want.begin(), want.end(), t.begin() + static_cast<std::ptrdiff_t>(i)))
            return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "run not found; trace:\n" << Describe(t);
}

// An exposure write: the shutter line SHS, the frame length VMAX and the 48-bit frame timer T.
struct Expo {
    std::uint16_t shs;
    std::uint32_t vmax;
    std::uint64_t timer;
};
// The exposure's bulk write of seven pairs, SHS at page 0 `shsAddress` (low byte, then high bits).
Trace ExposureOf(std::uint8_t shsAddress, const Expo& e) {
    return BulkOf(
        {BB(0, shsAddress, static_cast<std::uint8_t>(e.shs & 0xFF)),
         BB(0, static_cast<std::uint8_t>(shsAddress + 1), static_cast<std::uint8_t>((e.shs >> 8) & 0x7F)),
         WB(0x4000, U(e.vmax >> 16)), WB(0x5000, U(e.vmax)), WB(0x4400, U(e.timer >> 32)),
         WB(0x4500, U(e.timer >> 16)), WB(0x4600, U(e.timer))});
}
// The shutter line's sensor address of each model group.
std::uint8_t ShsAddress(Group g) {
    return g == Group::Kelp3 ? 0x18 : g == Group::Dune2C ? 0x05 : 0x16;
}
// The frame geometry: the line's size word and the frame's size in USB blocks.
Trace GeometryOf(std::uint16_t line, std::uint32_t blocks) {
    return {W(0x5A00, line), W(0x5C00, U(blocks)), W(0x5E00, U(blocks >> 16))};
}
// A table of the board data written row by row, or (Dune1) as one bulk write.
Trace RowsOf(const dune::Table& t, bool bulk = false) {
    Trace out;
    if (bulk) out.push_back(Bulk(static_cast<std::uint16_t>(t.count)));
    for (std::size_t i = 0; i < t.count; ++i) {
        const RegPair& e = t.rows[i];
        out.push_back(e.reg == 0xFFFF ? Sl(e.value) : bulk ? WB(e.reg, e.value) : W(e.reg, e.value));
    }
    return out;
}

TEST_F(DuneTest, ConstantsOfEveryModel) {
    struct Want {
        std::uint8_t bayer;
        std::uint32_t frameBytes, width, height;
        std::uint16_t gainMax;
        std::int32_t rates[3];
        std::uint32_t hmax;
    };
    for (const DuneCase& m : kDuneModels) {
        SCOPED_TRACE(m.name);
        DuneRig& r = makeDune(m);
        Want w{};
        switch (m.group) {
        case Group::Kelp3:
            w = {static_cast<std::uint8_t>(m.mono ? 4 : 1), 51896736, 6224, 4168, 10000, {14, 37, 110}, 1200};
            break;
        case Group::Kelp4C:
            w = {1, 18103168, 3008, 3008, 15000, {40, 60, 180}, 1000};
            break;
        case Group::Dune1:
            w = {static_cast<std::uint8_t>(m.mono ? 4 : 1), 122107840, 9568, 6380, 15000, {6, 20, 55}, 1200};
            break;
        case Group::Dune2C:
            w = {1, 49010272, 6064, 4040, 15000, {40, 15, 116}, 1000};
            break;
        }
        const ModelSpec& s = r.dev->spec;
        EXPECT_EQ(s.bayerPattern, w.bayer);
        EXPECT_EQ(s.frameBufferBytes, w.frameBytes);
        EXPECT_EQ(s.frameBufferBytes, w.width * (w.height + 1) * 2 + 1024);
        EXPECT_EQ(r.dev->LineLength(), w.hmax);
        const CSonyModel::Window win = r.dev->StoredWindow(); // the full size until the first window
        EXPECT_EQ(win.width, w.width);
        EXPECT_EQ(win.height, w.height);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(r.dev->GetFrameRate(i), w.rates[i]);
        EXPECT_EQ(r.dev->GetFrameRate(7), w.rates[0]);
        std::uint32_t emin = 0, emax = 0, edef = 0;
        std::uint16_t gmin = 0, gmax = 0, gdef = 0;
        EXPECT_EQ(r.dev->ExpoTimeRange(&emin, &emax, &edef), S_OK);
        EXPECT_EQ(r.dev->ExpoTimeRange(nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(r.dev->ExpoAGainRange(&gmin, &gmax, &gdef), S_OK);
        EXPECT_EQ(emin, 100u);
        EXPECT_EQ(emax, 3600000000u);
        EXPECT_EQ(edef, 10000u);
        EXPECT_EQ(gmin, 100);
        EXPECT_EQ(gmax, w.gainMax);
        EXPECT_EQ(gdef, 100);
        EXPECT_EQ(r.dev->Usb3(), m.usb3);
        EXPECT_EQ(r.dev->FrameTimeoutMs(), 3603000u);
        EXPECT_TRUE(r.dev->HasReload());
        EXPECT_EQ(r.dev->DevGetHeatMax(), 4);
        PresetRecord p{};
        r.dev->DevDefaultPreset(&p);
        EXPECT_EQ(p.triggerModeTime, 5000000u);
        EXPECT_EQ(p.videoModeTime, 10000u);
        EXPECT_EQ(p.speed, 2);
        EXPECT_EQ(p.fan, 1);
        EXPECT_EQ(p.blackLevel, 3);
        EXPECT_EQ(p.heat, 4);
        // What the pipeline helper is built with.
        const HelperDefaults h = dune::HelperDefaultsOf(s, r.info->flags);
        EXPECT_EQ(h.bayerPattern, w.bayer);
        EXPECT_EQ(h.blackLevel, m.group == Group::Kelp3 || m.group == Group::Dune1 ? 768 : 192);
        EXPECT_EQ(h.heaterLevel, 4);
        EXPECT_EQ(h.defectTables, 3u);
        EXPECT_EQ(h.cgDefault, m.group == Group::Kelp3 || m.group == Group::Dune1 ? 1 : 0);
        EXPECT_EQ(h.lowNoiseDefault, 1);
        EXPECT_EQ(h.speed, 2);
        EXPECT_EQ(h.gainMax, w.gainMax);
        // The conversion-gain and low-noise defaults hold while no pipeline context exists.
        EXPECT_EQ(r.dev->ConversionGain(), m.group == Group::Kelp3 || m.group == Group::Dune1 ? 1 : 0);
        EXPECT_TRUE(r.dev->LowNoise());
    }
}

TEST_F(DuneTest, OpenSequence) {
    for (const DuneCase* m : kDuneUsb3) {
        SCOPED_TRACE(m->name);
        DuneRig& r = makeDune(*m);
        // Ready at the third poll (each read goes out twice).
        int reads = 0;
        r.cam->setRequestHook([&](const sim::ControlRecord& q, std::vector<std::uint8_t>& reply,
                                  std::uint32_t&) {
            if (q.bRequest != 0x0A) return false;
            reply = ++reads >= 5 ? std::vector<std::uint8_t>{0x12, 0x91} : std::vector<std::uint8_t>{0, 0};
            return true;
        });
        trace.clear();
        ASSERT_EQ(r.dev->DevOpenUSB(), S_OK);
        const std::vector<TraceEvent> t = trace.take();
        const std::uint16_t open = m->group == Group::Kelp4C ? 2 : 1;
        // The nonce, the board's reset, then three polls (each read goes out twice) and the closing write.
        const Trace poll{Sl(100), R(0xFFFF), Sl(1), R(0xFFFF)};
        const Trace want = Trace{P(0x16, 0, r.cam->nonce()), Sl(10), P(usbproto::kReqSysInit, 0x000F, 1),
                                 P(usbproto::kReqSysInit, 0x000F, 0), P(usbproto::kReqSysInit, 0x000F, 1)} +
                           poll + Trace{Sl(30)} + poll + Trace{Sl(30)} + poll +
                           Trace{W(0x0400, open), Sl(100)};
        EXPECT_EQ(t, want) << Describe(t);
        EXPECT_EQ(t.back(), Sl(100));
        for (const TraceEvent& e : t)
            EXPECT_FALSE(e.kind == TraceEvent::Read && e.reg == 0xFEFF) << "no FPGA version is kept";
        // A second open does nothing.
        EXPECT_EQ(r.dev->DevOpenUSB(), S_OK);
        EXPECT_TRUE(trace.take().empty());
    }
    DuneRig& never = makeDune(DuneModel("CDune2C"));
    never.cam->setReg(0xFFFF, 0);
    EXPECT_EQ(never.dev->DevOpenUSB(), static_cast<HRESULT>(0x8007001F));
    EXPECT_EQ(never.dev->hrusb, static_cast<HRESULT>(0x8007001F));
    // A closing write (register word 0x0400) that fails is the open's result, not S_OK.
    DuneRig& closing = makeDune(DuneModel("CKelp4C"));
    closing.cam->failControl(0x0B, plat::kErrorGenFailure, 1);
    EXPECT_EQ(closing.dev->DevOpenUSB(), HRESULT_FROM_WIN32(plat::kErrorGenFailure));
    EXPECT_EQ(closing.dev->hrusb, HRESULT_FROM_WIN32(plat::kErrorGenFailure));
}

// The start of each model at each resolution, in 8-bit and 16-bit readout and in trigger mode: the whole
// trace, its tables from the board data.
TEST_F(DuneTest, StartSequence) {
    // What follows the readout-mode table: the window of the resolution at (0, 0) and, per readout depth
    // (8-bit, 16-bit), the frame geometry, the line length at speed 2 and the exposure of 10 ms.
    struct Depth {
        std::uint16_t line;
        std::uint32_t blocks;
        std::uint16_t l;
        Expo exposure;
    };
    struct Start {
        Group group;
        int res;
        std::vector<TraceEvent> window; // sensor rows and FPGA words, in order
        Depth depth[2];
    };
    const Start starts[] = {
        {Group::Kelp3,
         0,
         {B(0, 0x08, 0x19), B(0, 0x09, 0x00), B(0, 0x0A, 0x70), B(0, 0x0B, 0x10), W(0xA200, 1556),
          W(0xA400, 4168), W(0xA600, 6), W(0xA800, 45)},
         {{0x0506, 29176, 1200, {1812, 4224, 0xFFFFFF03C100}},
          {0x0A0C, 54184, 2500, {1968, 4224, 0xFFFFFF578B00}}}},
        {Group::Kelp3,
         1,
         {B(0, 0x08, 0x19), B(0, 0x09, 0x00), B(0, 0x0A, 0x4C), B(0, 0x0B, 0x08), W(0xA200, 776),
          W(0xA400, 2084), W(0xA600, 8), W(0xA800, 23)},
         {{0x0203, 8336, 906, {1345, 2140, 0xFFFFFED3FE98}},
          {0x0406, 14588, 1200, {1540, 2140, 0xFFFFFEDD9840}}}},
        {Group::Kelp3,
         2,
         {B(0, 0x08, 0x1B), B(0, 0x09, 0x00), B(0, 0x0A, 0x92), B(0, 0x0B, 0x05), W(0xA200, 516),
          W(0xA400, 1386), W(0xA600, 6), W(0xA800, 23)},
         {{0x0102, 4158, 454, {1, 1588, 0xFFFFFEC16938}}, {0x0204, 6930, 790, {265, 1442, 0xFFFFFEC7CAEC}}}},
        {Group::Kelp4C,
         0,
         {B(0, 0x05, 0x01), B(0, 0xA5, 0x01), B(1, 0x87, 0x04), B(0, 0xA6, 0x00), B(0, 0xA7, 0x00),
          B(1, 0x8C, 0xE8), B(1, 0x8D, 0x0B), B(0, 0x06, 0x0F), B(0, 0x07, 0x00), B(0, 0x08, 0xCB),
          B(0, 0x09, 0x0B), W(0xA200, 752), W(0xA400, 3008), W(0xA600, 1), W(0xA800, 19)},
         {{0x3C02, 9024, 590, {918, 3056, 0xFFFFFED1EC20}},
          {0x3805, 18048, 1180, {1223, 3056, 0xFFFFFEED6F40}}}},
        {Group::Kelp4C,
         1,
         {B(0, 0x05, 0x01), B(0, 0xA5, 0x00), B(1, 0x87, 0x00), B(0, 0x06, 0x0F), B(0, 0x07, 0x00),
          B(0, 0x08, 0xE7), B(0, 0x09, 0x05), W(0xA200, 372), W(0xA400, 1500), W(0xA600, 1), W(0xA800, 11)},
         {{0x1D01, 3000, 750, {588, 1548, 0xFFFFFEC82028}},
          {0x3A02, 4500, 750, {588, 1548, 0xFFFFFEC82028}}}},
        {Group::Kelp4C,
         2,
         {B(0, 0x05, 0x01), B(0, 0xA5, 0x00), B(1, 0x87, 0x00), B(0, 0x06, 0x0F), B(0, 0x07, 0x00),
          B(0, 0x08, 0xFF), B(0, 0x09, 0x03), W(0xA200, 248), W(0xA400, 998), W(0xA600, 1), W(0xA800, 13)},
         {{0x3E00, 998, 370, {3, 1949, 0xFFFFFEC169EA}}, {0x3C01, 1996, 370, {3, 1949, 0xFFFFFEC169EA}}}},
        {Group::Dune1,
         0,
         {B(0, 0xA5, 0x01), B(1, 0x87, 0x04), B(0, 0xA6, 0x00), B(0, 0xA7, 0x00), B(1, 0x8C, 0x88),
          B(1, 0x8D, 0x25), B(0, 0x06, 0x19), B(0, 0x07, 0x00), B(0, 0x08, 0xF6), B(0, 0x09, 0x18),
          W(0xA200, 2392), W(0xA400, 6380), W(0xA600, 6), W(0xA800, 47)},
         {{0x1609, 63800, 1832, {3023, 6440, 0xFFFFFF6A6F40}},
          {0x2C12, 121220, 3632, {3121, 6440, 0x1B5080}}}},
        {Group::Dune1,
         1,
         {B(0, 0xA5, 0x00), B(1, 0x87, 0x00), B(0, 0x06, 0x19), B(0, 0x07, 0x00), B(0, 0x08, 0x80),
          B(0, 0x09, 0x0C), W(0xA200, 1196), W(0xA400, 3190), W(0xA600, 3), W(0xA800, 29)},
         {{0x2B04, 15950, 1180, {2640, 3250, 0xFFFFFEF0ED78}},
          {0x1609, 31900, 2360, {2945, 3250, 0xFFFFFF2B71F0}}}},
        {Group::Dune1,
         2,
         {B(0, 0xA5, 0x00), B(1, 0x87, 0x00), B(0, 0x06, 0x1B), B(0, 0x07, 0x00), B(0, 0x08, 0x56),
          B(0, 0x09, 0x08), W(0xA200, 796), W(0xA400, 2124), W(0xA600, 2), W(0xA800, 25)},
         {{0x0703, 8496, 600, {492, 2184, 0xFFFFFECA67C0}},
          {0x0E06, 14868, 1100, {764, 2184, 0xFFFFFEDB1160}}}},
        {Group::Dune2C,
         0,
         {B(0, 0x22, 0x3B), B(0, 0x23, 0x00), B(0, 0x24, 0xF8), B(0, 0x25, 0x07), W(0xA200, 1516),
          W(0xA400, 4040), W(0xA600, 2), W(0xA800, 51)},
         {{0x3B05, 24240, 950, {1669, 4096, 0xFFFFFEF1C900}},
          {0x360B, 48480, 1900, {1858, 4096, 0xFFFFFF2D2900}}}},
        {Group::Dune2C,
         1,
         {B(0, 0x22, 0x3D), B(0, 0x23, 0x00), B(0, 0x24, 0x02), B(0, 0x25, 0x04), W(0xA200, 756),
          W(0xA400, 2012), W(0xA600, 3), W(0xA800, 47)},
         {{0x3D02, 6036, 900, {634, 2068, 0xFFFFFED2CF50}},
          {0x3A05, 12072, 1800, {834, 2068, 0xFFFFFEEF35A0}}}},
        {Group::Dune2C,
         2,
         {B(0, 0x22, 0x3F), B(0, 0x23, 0x00), B(0, 0x24, 0xB3), B(0, 0x25, 0x02), W(0xA200, 504),
          W(0xA400, 1342), W(0xA600, 2), W(0xA800, 33)},
         {{0x3E01, 2684, 450, {2, 1602, 0xFFFFFEC16904}}, {0x3C03, 5368, 800, {249, 1398, 0xFFFFFEC779C0}}}},
    };
    for (const DuneCase* m : kDuneUsb3)
        for (int res = 0; res < 3; ++res)
            for (bool deep : {false, true}) {
                SCOPED_TRACE(std::string(m->name) + " resolution " + std::to_string(res) +
                             (deep ? " 16-bit" : ""));
                const Start* s = nullptr;
                for (const Start& e : starts)
                    if (e.group == m->group && e.res == res) s = &e;
                ASSERT_NE(s, nullptr);
                const Depth& d = s->depth[deep ? 1 : 0];
                DuneRig& r = openedDune(*m);
                r.link->SetPixelFormat(deep ? kRaw16 : 0);
                r.link->lowNoise = false;
                r.dev->triggerMode = deep ? 1 : 0; // trigger mode with the 16-bit runs
                ASSERT_EQ(r.dev->StartCamera(res), S_OK);
                const std::vector<TraceEvent> t = trace.take();
                const dune::DuneSpec& b = r.dev->board;
                std::vector<TraceEvent> want;
                if (m->group == Group::Dune2C) want.push_back(W(0xDF00, 0));
                want = want + RowsOf(b.startup);
                want.push_back(W(0x0200, deep ? 1 : 0));
                // The readout mode: binning word (or Kelp4C's sensor mode at full resolution) and ADC mode.
                if (m->group == Group::Kelp4C && res == 0)
                    want.push_back(B(0, 0x01, 0x00));
                else
                    want.push_back(W(0x2000, static_cast<std::uint16_t>(res)));
                if (res == 0) {
                    std::uint16_t adc = deep ? 3 : 1;
                    if (m->group == Group::Kelp4C) adc = deep ? 2 : 1;
                    if (m->group == Group::Dune2C) adc = 2;
                    want.push_back(W(0x0300, adc));
                }
                const dune::Table& table = res                         ? b.bin[res - 1]
                                           : m->group == Group::Dune2C ? b.full[0]
                                                                       : b.full[(deep ? 0 : 2) + 0];
                want = want + RowsOf(table, m->group == Group::Dune1);
                // The window (Kelp3 and Kelp4C write the frame geometry first), which ends with the speed
                // (Kelp4C, Dune1 and Dune2C write the geometry first; no readout-depth word on Kelp4C).
                const Trace geometry = GeometryOf(d.line, d.blocks);
                if (m->group == Group::Kelp3 || m->group == Group::Kelp4C) want = want + geometry;
                want = want + s->window;
                if (m->group != Group::Kelp3) want = want + geometry;
                want.push_back(W(0x8000, d.l));
                if (m->group != Group::Kelp4C) {
                    const std::uint16_t depthWord = m->group == Group::Dune1 ? (deep ? 8192 : 1024)
                                                    : deep                   ? 2000
                                                                             : 400;
                    want.push_back(W(0x1D00, depthWord));
                }
                want = want + ExposureOf(ShsAddress(m->group), d.exposure);
                if (m->group == Group::Kelp4C) {
                    want.push_back(B(0, 0x4E, 0));
                    want.push_back(B(0, 0xA4, 0));
                }
                want.push_back(Sl(10));
                want.push_back(W(0x0A00, deep ? 0 : 0xFFFF)); // in trigger mode the counter stays stopped
                want.push_back(W(0xEE00, 1));
                EXPECT_EQ(t, want) << Describe(t);
                EXPECT_EQ(t.back(), W(0xEE00, 1));
                if (deep) {
                    for (const TraceEvent& ev : t)
                        EXPECT_FALSE(ev == W(0x0A00, 0xFFFF)) << "no stream in trigger mode";
                }
                r.dev->CloseUSB();
            }
}

TEST_F(DuneTest, StartStopsAtAFailingStartupWrite) {
    DuneRig& r = openedDune(DuneModel("CKelp3C"));
    r.cam->setStatusByte(3);
    r.dev->revision = 0x0099; // acknowledged writes answer a status byte, which must be 8
    EXPECT_EQ(r.dev->StartCamera(0), E_FAIL);
    const std::vector<TraceEvent> t = trace.take();
    for (const TraceEvent& e : t)
        EXPECT_FALSE(e.reg == 0x0200 && e.kind == TraceEvent::Write) << "nothing after the failing table";
}

// The seven pairs of an exposure write, at a worked example, the range ends and past the frame.
TEST_F(DuneTest, ExposureWrites) {
    DuneRig& r = startedDune(DuneModel("CKelp3C"));
    r.link->lowNoise = false;
    r.dev->DevSetSpeed(2, true); // L = 1200 at full resolution, 8-bit, USB 3.0
    trace.clear();
    r.dev->DevSetExpoTime(10000);
    // 600 lines, VMAX 4224, SHS 1812; T = 1200 x 4224 - 21,600,000 wraps (0xFFFFFFFFFF03C100).
    EXPECT_EQ(trace.take(), BulkOf({BB(0, 0x18, 0x14), BB(0, 0x19, 0x07), WB(0x4000, 0), WB(0x5000, 4224),
                                    WB(0x4400, 0xFFFF), WB(0x4500, 0xFF03), WB(0x4600, 0xC100)}));
    r.dev->DevSetExpoTime(3600000000u); // n = 216,000,000: VMAX = n + 2, SHS 1
    const std::uint64_t t = 1200ull * 216000002u - 21600000u;
    EXPECT_EQ(
        trace.take(),
        BulkOf({BB(0, 0x18, 0x01), BB(0, 0x19, 0x00), WB(0x4000, 216000002u >> 16),
                WB(0x5000, 216000002u & 0xFFFF), WB(0x4400, static_cast<std::uint16_t>(t >> 32)),
                WB(0x4500, static_cast<std::uint16_t>(t >> 16)), WB(0x4600, static_cast<std::uint16_t>(t))}));
    r.dev->DevSetExpoTime(100); // 6 lines: SHS (4224 - 6) >> 1 = 2109 (0x83D)
    const std::vector<TraceEvent> shortest = trace.take();
    ASSERT_EQ(shortest.size(), 8u);
    EXPECT_EQ(shortest[1], BB(0, 0x18, 0x3D));
    EXPECT_EQ(shortest[2], BB(0, 0x19, 0x08));
    EXPECT_EQ(shortest[4], WB(0x5000, 4224));

    // Dune2C in low-noise mode: 36 ticks a microsecond, T offset 10,800,000; the shutter at page 0 0x05.
    DuneRig& d = startedDune(DuneModel("CDune2C"));
    d.link->lowNoise = true;
    d.dev->DevSetSpeed(2, true); // L = 950
    trace.clear();
    d.dev->DevSetExpoTime(10000);
    EXPECT_EQ(trace.take(), BulkOf({BB(0, 0x05, 0x42), BB(0, 0x06, 0x07), WB(0x4000, 0), WB(0x5000, 4096),
                                    WB(0x4400, 0xFFFF), WB(0x4500, 0xFF96), WB(0x4600, 0x9480)}));
}

TEST_F(DuneTest, GainWrites) {
    struct Case {
        const char* model;
        std::uint16_t gain;
        std::vector<TraceEvent> pairs;
    };
    const Case cases[] = {
        {"CKelp3C",
         100,
         {BB(0, 0x30, 0), BB(0, 0x31, 0), BB(0, 0x32, 0), BB(0, 0x33, 0), BB(0, 0x2F, 1), BB(0, 0x4F, 0)}},
        {"CKelp3C",
         200,
         {BB(0, 0x30, 0xFF), BB(0, 0x31, 7), BB(0, 0x32, 0xFF), BB(0, 0x33, 7), BB(0, 0x2F, 1),
          BB(0, 0x4F, 2)}},
        {"CKelp3C",
         796,
         {BB(0, 0x30, 0xFC), BB(0, 0x31, 0x0D), BB(0, 0x32, 0xFC), BB(0, 0x33, 0x0D), BB(0, 0x2F, 0x11),
          BB(0, 0x4F, 4)}},
        {"CKelp3C",
         10000,
         {BB(0, 0x30, 0xD6), BB(0, 0x31, 0x0F), BB(0, 0x32, 0xD6), BB(0, 0x33, 0x0F), BB(0, 0x2F, 0x11),
          BB(0, 0x4F, 4)}},
        {"CKelp4C", 15000, {BB(0, 0x30, 0xE3), BB(0, 0x31, 0x0F)}},
        {"CDune1M",
         795,
         {BB(0, 0x2E, 0xFB), BB(0, 0x2F, 0x0D), BB(0, 0x30, 0xFB), BB(0, 0x31, 0x0D), BB(0, 0x2D, 0),
          BB(0, 0x4D, 2)}},
        {"CDune1M",
         15000,
         {BB(0, 0x2E, 0xE3), BB(0, 0x2F, 0x0F), BB(0, 0x30, 0xE3), BB(0, 0x31, 0x0F), BB(0, 0x2D, 0x10),
          BB(0, 0x4D, 4)}},
        {"CDune2C",
         100,
         {BB(0, 0x3D, 0), BB(0, 0x3E, 0), BB(0, 0x3F, 0), BB(0, 0x40, 0), BB(4, 0x1F, 0), BB(5, 0xE2, 0)}},
        {"CDune2C",
         1000,
         {BB(0, 0x3D, 0x65), BB(0, 0x3E, 0x0E), BB(0, 0x3F, 0x65), BB(0, 0x40, 0x0E), BB(4, 0x1F, 0x0E),
          BB(5, 0xE2, 1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.gain));
        DuneRig& r = openedDune(DuneModel(c.model));
        EXPECT_EQ(r.dev->DevSetExpoAGain(c.gain), S_OK);
        std::vector<TraceEvent> want{Bulk(static_cast<std::uint16_t>(c.pairs.size()))};
        want.insert(want.end(), c.pairs.begin(), c.pairs.end());
        EXPECT_EQ(trace.take(), want);
    }
    // A gain of 0 has no code: nothing is sent.
    DuneRig& r = openedDune(DuneModel("CKelp4C"));
    r.dev->DevSetExpoAGain(0);
    EXPECT_TRUE(trace.take().empty());
}

TEST_F(DuneTest, ConversionGainAndBlackLevel) {
    struct Case {
        const char* model;
        std::uint8_t mode;
        std::vector<TraceEvent> writes;
    };
    const Case cg[] = {
        {"CKelp3C", 0, {B(0, 0x2F, 0x00)}},
        {"CKelp4C", 1, {B(0, 0x2D, 0x01)}},
        {"CDune1C", 0, {B(6, 0x7F, 0x22)}},
        {"CDune1C", 2, {B(6, 0x7F, 0x00)}},
        {"CDune2C", 1, {B(5, 0xE1, 1), B(5, 0xA6, 0x2A), B(5, 0xA8, 0x29)}},
        {"CDune2C", 0, {B(5, 0xE1, 0), B(5, 0xA6, 0x29), B(5, 0xA8, 0x27)}},
    };
    for (const Case& c : cg) {
        SCOPED_TRACE(c.model);
        DuneRig& r = openedDune(DuneModel(c.model));
        EXPECT_EQ(r.dev->DevSetCG(c.mode), S_OK);
        EXPECT_EQ(trace.take(), c.writes);
    }
    // Kelp3 keeps the high-gain bit of the gain in force.
    DuneRig& k = openedDune(DuneModel("CKelp3C"));
    k.link->SetGain(1000);
    trace.clear();
    k.dev->DevSetCG(1);
    EXPECT_EQ(trace.take(), std::vector<TraceEvent>{B(0, 0x2F, 0x11)});

    struct Black {
        const char* model;
        bool deep;
        std::uint16_t v;
        std::vector<TraceEvent> pairs;
    };
    const Black black[] = {
        {"CKelp3C", true, 768, {BB(0, 0x42, 0x00), BB(0, 0x43, 0x03), BB(0, 0x44, 0x00), BB(0, 0x45, 0x03)}},
        {"CKelp3C", false, 3, {BB(0, 0x42, 0x80), BB(0, 0x43, 0x03), BB(0, 0x44, 0x80), BB(0, 0x45, 0x03)}},
        {"CDune1M", false, 31, {BB(0, 0x40, 0x80), BB(0, 0x41, 31), BB(0, 0x42, 0x80), BB(0, 0x43, 31)}},
        {"CKelp4C",
         true,
         0x3FFF,
         {BB(0, 0x40, 0xFF), BB(0, 0x41, 0x3F), BB(0, 0x42, 0xFF), BB(0, 0x43, 0x3F)}},
        {"CKelp4C", false, 3, {BB(0, 0x40, 0xE0), BB(0, 0x41, 0x00), BB(0, 0x42, 0xE0), BB(0, 0x43, 0x00)}},
        {"CDune2C", false, 31, {BB(0, 0x5C, 0xE0), BB(0, 0x5D, 0x07)}},
        {"CDune2C", true, 192, {BB(0, 0x5C, 0xC0), BB(0, 0x5D, 0x00)}},
    };
    for (const Black& c : black) {
        SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.v));
        DuneRig& r = openedDune(DuneModel(c.model));
        r.link->SetPixelFormat(c.deep ? kRaw16 : 0);
        EXPECT_EQ(r.dev->DevSetBlackLevel(c.v), S_OK);
        std::vector<TraceEvent> want{Bulk(static_cast<std::uint16_t>(c.pairs.size()))};
        want.insert(want.end(), c.pairs.begin(), c.pairs.end());
        EXPECT_EQ(trace.take(), want);
    }
}

// Setters on a closed device answer S_FALSE and send nothing.
TEST_F(DuneTest, ClosedDeviceSendsNothing) {
    for (const DuneCase* m : kDuneUsb3) {
        SCOPED_TRACE(m->name);
        DuneRig& r = makeDune(*m);
        trace.clear();
        EXPECT_EQ(r.dev->DevSetBlackLevel(3), S_FALSE);
        EXPECT_EQ(r.dev->DevSetCG(1), S_FALSE);
        EXPECT_EQ(r.dev->DevSetLowNoise(), S_FALSE);
        EXPECT_EQ(r.dev->DevSetFan(1), S_FALSE);
        EXPECT_EQ(r.dev->DevSetTEC(true), S_FALSE);
        EXPECT_EQ(r.dev->DevSetTECTarget(-100), S_FALSE);
        EXPECT_EQ(r.dev->DevSetHeat(2), S_FALSE);
        r.dev->DevSetBitDepth(1);
        EXPECT_TRUE(trace.take().empty());
    }
}

// The window of each resolution at a region: the frame geometry (Kelp3, Kelp4C), sensor rows, FPGA window
// words and timing codes, then the speed (the geometry again on Kelp4C, Dune1 and Dune2C, the line length,
// the readout-depth word but on Kelp4C) and the exposure of 10 ms on the new frame.
TEST_F(DuneTest, WindowOfEachResolution) {
    struct Case {
        const char* model;
        int res;
        RECT roi;
        std::vector<TraceEvent> window; // sensor rows and FPGA words, in order
        std::uint16_t line;             // the frame geometry
        std::uint32_t blocks;
        std::uint16_t l;
        Expo exposure;
    };
    const Case cases[] = {
        {"CKelp3C",
         0,
         {64, 100, 576, 356},
         {B(0, 0x08, 125), B(0, 0x09, 0), B(0, 0x0A, 0x28), B(0, 0x0B, 1), W(0xA200, 128), W(0xA400, 256),
          W(0xA600, 22), W(0xA800, 45)},
         0x2000,
         256,
         1200,
         {1, 602, 0xFFFFFEC16EE0}},
        {"CKelp3C",
         1,
         {64, 100, 576, 356},
         {B(0, 0x08, 225), B(0, 0x09, 0), B(0, 0x0A, 0x28), B(0, 0x0B, 1), W(0xA200, 128), W(0xA400, 256),
          W(0xA600, 24), W(0xA800, 23)},
         0x2000,
         256,
         906,
         {1, 796, 0xFFFFFEC16A18}},
        {"CKelp3M",
         2,
         {64, 100, 576, 356},
         {B(0, 0x08, 0x47), B(0, 0x09, 1), B(0, 0x0A, 0x28), B(0, 0x0B, 1), W(0xA200, 128), W(0xA400, 256),
          W(0xA600, 22), W(0xA800, 23)},
         0x2000,
         256,
         454,
         {1, 1588, 0xFFFFFEC16938}},
        {"CKelp4C",
         0,
         {160, 120, 1120, 600},
         {B(0, 0x05, 1), B(0, 0xA5, 1), B(1, 0x87, 4), B(0, 0xA6, 10), B(0, 0xA7, 0), B(1, 0x8C, 0xE8),
          B(1, 0x8D, 3), B(0, 0x06, 135), B(0, 0x07, 0), B(0, 0x08, 0xEB), B(0, 0x09, 1), W(0xA200, 240),
          W(0xA400, 480), W(0xA600, 1), W(0xA800, 19)},
         0x3C00,
         480,
         590,
         {3, 1223, 0xFFFFFEC16BA2}},
        {"CKelp4C",
         1,
         {160, 120, 1120, 600},
         {B(0, 0x05, 1), B(0, 0xA5, 0), B(1, 0x87, 0), B(0, 0x06, 255), B(0, 0x07, 0), B(0, 0x08, 0xEB),
          B(0, 0x09, 1), W(0xA200, 240), W(0xA400, 480), W(0xA600, 41), W(0xA800, 11)},
         0x3C00,
         480,
         750,
         {3, 963, 0xFFFFFEC16E4A}},
        {"CKelp4C",
         2,
         {160, 120, 640, 600},
         {B(0, 0x05, 1), B(0, 0xA5, 0), B(1, 0x87, 0), B(0, 0x06, 0x77), B(0, 0x07, 1), B(0, 0x08, 0xF9),
          B(0, 0x09, 1), W(0xA200, 120), W(0xA400, 480), W(0xA600, 41), W(0xA800, 13)},
         0x1E00,
         480,
         370,
         {3, 1949, 0xFFFFFEC169EA}},
        {"CDune1C",
         0,
         {4096, 40, 5056, 540},
         {B(0, 0xA5, 1), B(1, 0x87, 4), B(0, 0xA6, 0), B(0, 0xA7, 1), B(1, 0x8C, 0xE8), B(1, 0x8D, 3),
          B(0, 0x06, 65), B(0, 0x07, 0), B(0, 0x08, 0xFE), B(0, 0x09, 1), W(0xA200, 240), W(0xA400, 500),
          W(0xA600, 6), W(0xA800, 47)},
         0x3C00,
         500,
         640,
         {1, 1127, 0xFFFFFEC16A80}},
        {"CDune1C",
         1,
         {64, 40, 1024, 540},
         {B(0, 0xA5, 0), B(1, 0x87, 0), B(0, 0x06, 105), B(0, 0x07, 0), B(0, 0x08, 0xFE), B(0, 0x09, 1),
          W(0xA200, 240), W(0xA400, 500), W(0xA600, 19), W(0xA800, 29)},
         0x3C00,
         500,
         1180,
         {1, 611, 0xFFFFFEC16954}},
        {"CDune1M",
         2,
         {64, 40, 1024, 540},
         {B(0, 0xA5, 0), B(1, 0x87, 0), B(0, 0x06, 147), B(0, 0x07, 0), B(0, 0x08, 0xFE), B(0, 0x09, 1),
          W(0xA200, 240), W(0xA400, 500), W(0xA600, 18), W(0xA800, 25)},
         0x3C00,
         500,
         600,
         {1, 1202, 0xFFFFFEC16A30}},
        {"CDune2C",
         0,
         {64, 40, 1024, 540},
         {B(0, 0x22, 99), B(0, 0x23, 0), B(0, 0x24, 0x0E), B(0, 0x25, 1), W(0xA200, 240), W(0xA400, 500),
          W(0xA600, 18), W(0xA800, 51)},
         0x3C00,
         500,
         950,
         {2, 760, 0xFFFFFEC16D50}},
        {"CDune2C",
         1,
         {64, 40, 1024, 540},
         {B(0, 0x22, 141), B(0, 0x23, 0), B(0, 0x24, 0x0E), B(0, 0x25, 1), W(0xA200, 240), W(0xA400, 500),
          W(0xA600, 19), W(0xA800, 47)},
         0x3C00,
         500,
         900,
         {3, 803, 0xFFFFFEC1700C}},
        {"CDune2C",
         2,
         {64, 40, 1024, 540},
         {B(0, 0x22, 183), B(0, 0x23, 0), B(0, 0x24, 0x0E), B(0, 0x25, 1), W(0xA200, 240), W(0xA400, 500),
          W(0xA600, 18), W(0xA800, 33)},
         0x3C00,
         500,
         450,
         {2, 1602, 0xFFFFFEC16904}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " resolution " + std::to_string(c.res));
        DuneRig& r = openedDune(DuneModel(c.model));
        r.link->lowNoise = false;
        ASSERT_EQ(r.dev->StartCamera(c.res), S_OK);
        trace.clear();
        r.dev->SetPendingRoi(c.roi);
        r.dev->UpdateRoi(0, 0);
        const std::vector<TraceEvent> t = trace.take();
        // Every window change rewrites the line length and then the exposure (8-bit readout here).
        const Group g = DuneModel(c.model).group;
        const Trace geometry = GeometryOf(c.line, c.blocks);
        Trace want = g == Group::Kelp3 || g == Group::Kelp4C ? geometry : Trace{};
        want = want + c.window + (g == Group::Kelp3 ? Trace{} : geometry) + Trace{W(0x8000, c.l)};
        if (g != Group::Kelp4C) want.push_back(W(0x1D00, g == Group::Dune1 ? 1024 : 400));
        want = want + ExposureOf(ShsAddress(g), c.exposure);
        EXPECT_EQ(t, want) << Describe(t);
        EXPECT_EQ(r.dev->StoredWindow().width, c.roi.right - c.roi.left);
    }
    // A 4040-line window writes (4040 >> 1) + 20 = 2040 to the Dune2C height registers (low noise: 379
    // lines).
    DuneRig& d = startedDune(DuneModel("CDune2C"));
    d.dev->SetPendingRoi(RECT{0, 0, 0, 0});
    d.dev->UpdateRoi(0, 0);
    const std::vector<TraceEvent> full = trace.take();
    const Trace want = Trace{B(0, 0x22, 59),  B(0, 0x23, 0),   B(0, 0x24, 0xF8), B(0, 0x25, 0x07),
                             W(0xA200, 1516), W(0xA400, 4040), W(0xA600, 2),     W(0xA800, 51)} +
                       GeometryOf(0x3B05, 24240) + Trace{W(0x8000, 950), W(0x1D00, 400)} +
                       ExposureOf(0x05, {1858, 4096, 0xFFFFFF969480});
    EXPECT_EQ(full, want) << Describe(full);
}

// Alignment rounds to the model's grid and never reaches past the current resolution; the frame reader
// refuses a region its slot cannot hold.
TEST_F(DuneTest, RegionAlignmentStaysInsideTheResolution) {
    struct Case {
        const char* model;
        int res;
        RECT in, out;
    };
    const Case cases[] = {
        {"CKelp4C", 0, {13, 13, 200, 30}, {0, 12, 208, 36}},          // 12-line grid, 24 lines at least
        {"CKelp4C", 0, {0, 8, 3008, 3001}, {0, 0, 3008, 3008}},       // 3012 would pass the sensor's last row
        {"CKelp4C", 2, {0, 980, 992, 997}, {0, 972, 992, 998}},       // bin 3: 1008 past 998
        {"CKelp3C", 2, {0, 1380, 2064, 1385}, {0, 1354, 2064, 1386}}, // 1388 past 1386
        {"CKelp3M", 0, {6200, 0, 6224, 100}, {6128, 0, 6224, 100}},   // narrow at the right edge grows left
        {"CKelp3C", 0, {0, 0, 96, 32}, {0, 0, 96, 32}},               // the minimum is kept as it is
        {"CDune1C", 1, {100, 3180, 4700, 3189}, {96, 3158, 4704, 3190}}, // 3192 past 3190
        {"CDune1M", 0, {0, 0, 0, 0}, {0, 0, 9568, 6380}},
        {"CDune2C", 2, {0, 1330, 2016, 1341}, {0, 1310, 2016, 1342}}, // 1344 past 1342
        {"CDune2C", 1, {0, 0, 0, 0}, {0, 0, 3024, 2012}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        DuneRig& r = startedDune(DuneModel(c.model), c.res);
        RECT out{};
        r.dev->AlignRoi(&out, &c.in);
        EXPECT_EQ(out.left, c.out.left);
        EXPECT_EQ(out.top, c.out.top);
        EXPECT_EQ(out.right, c.out.right);
        EXPECT_EQ(out.bottom, c.out.bottom);
    }
    // A region past the frame buffer in 16-bit readout is never asked for.
    DuneRig& r = startedDune(DuneModel("CKelp4C"));
    r.link->SetPixelFormat(kRaw16);
    OwnedSlot s(r.dev->spec.frameBufferBytes);
    plat::Event stop{true, false};
    const RECT tooTall{0, 0, 3008, 3012};
    trace.clear();
    const std::uint32_t before = r.cam->readsSubmitted();
    EXPECT_EQ(r.dev->DevGrabFrame(s.slot, 3008, 3008, &tooTall, &stop), kGrabFailed);
    EXPECT_EQ(r.cam->readsSubmitted(), before);
    // A window past the resolution is held at its edge.
    r.dev->ApplyRoi(&tooTall);
    EXPECT_EQ(r.dev->StoredWindow().height, 3008);
}

TEST_F(DuneTest, LineLengths) {
    struct Case {
        const char* model;
        int res;
        bool deep, lowNoise;
        std::uint16_t speed;
        RECT roi; // zero: the whole resolution
        std::uint32_t l;
        std::uint16_t depthWord; // 0x1D00, 0 when not written
        std::uint16_t line;      // 0x5A00 of the frame geometry, 0 when none is written
        std::uint32_t blocks;
        Expo exposure; // 10 ms at the new line length
    };
    const Case cases[] = {
        {"CKelp3C", 0, true, false, 2, {}, 2500, 2000, 0, 0, {1968, 4224, 0xFFFFFF578B00}},
        // Low noise doubles L in 16-bit readout ...
        {"CKelp3C", 0, true, true, 2, {}, 5000, 2000, 0, 0, {4080, 4224, 0xFFFFFFF8AD00}},
        // ... and leaves it in 8-bit readout.
        {"CKelp3C", 0, false, true, 2, {}, 1200, 400, 0, 0, {3624, 4224, 0xFFFFFF03C100}},
        {"CKelp3C USB2", 0, false, false, 2, {}, 14400, 400, 0, 0, {2087, 4224, 0x2568900}},
        // Levels above 1 use level 2.
        {"CKelp3C", 1, false, false, 5, {}, 906, 400, 0, 0, {1345, 2140, 0xFFFFFED3FE98}},
        {"CKelp4C USB2", 0, true, false, 2, {}, 14160, 0, 0x3805, 18048, {1502, 3056, 0x14AB400}},
        {"CKelp4C", 0, false, true, 0, {}, 1720, 0, 0x3C02, 9024, {2637, 3056, 0xFFFFFF069D80}},
        {"CKelp4C", 1, true, false, 1, {}, 1004, 0, 0x3A02, 4500, {831, 1548, 0xFFFFFECE2010}},
        // 32 + 3600 at the full width; at 960 pixels 393 is below the floor.
        {"CDune1C", 0, true, false, 2, {}, 3632, 8192, 0x2C12, 121220, {3121, 6440, 0x1B5080}},
        // clang-format off
        {"CDune1C", 0, true, false, 2, {0, 0, 960, 600}, 2820, 8192, 0x3801, 1200, {202, 660, 0xFFFFFED2CF50}},
        // clang-format on
        {"CDune1C", 0, false, false, 0, {0, 0, 1008, 600}, 640, 1024, 0x3F00, 600, {1, 1127, 0xFFFFFEC16A80}},
        // Binned: the width does not count.
        {"CDune1C", 1, false, false, 2, {0, 0, 960, 600}, 1180, 1024, 0x3C00, 600, {50, 660, 0xFFFFFEC24B30}},
        {"CDune2C", 0, true, true, 2, {}, 1900, 2000, 0x360B, 48480, {1953, 4096, 0xFFFFFFD1F480}},
        {"CDune2C USB2", 2, false, false, 1, {}, 2972, 400, 0x3E01, 2684, {578, 1398, 0xFFFFFEF5CEE8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " speed " + std::to_string(c.speed));
        DuneRig& r = openedDune(DuneModel(c.model));
        r.link->SetPixelFormat(c.deep ? kRaw16 : 0);
        r.link->lowNoise = c.lowNoise;
        ASSERT_EQ(r.dev->StartCamera(c.res), S_OK);
        if (c.roi.right) r.dev->ApplyRoi(&c.roi);
        trace.clear();
        r.dev->DevSetSpeed(c.speed, true);
        const std::vector<TraceEvent> t = trace.take();
        EXPECT_EQ(r.dev->LineLength(), c.l);
        // The frame geometry (not Kelp3), the line length, the readout-depth word (not Kelp4C), the exposure.
        Trace want = c.line ? GeometryOf(c.line, c.blocks) : Trace{};
        want.push_back(W(0x8000, static_cast<std::uint16_t>(c.l)));
        if (c.depthWord) want.push_back(W(0x1D00, c.depthWord));
        want = want + ExposureOf(ShsAddress(DuneModel(c.model).group), c.exposure);
        EXPECT_EQ(t, want) << Describe(t);
        // Kelp4C, Dune1 and Dune2C rewrite the frame geometry first; Kelp3 does not; Kelp4C has no 0x1D00.
        bool geometry = false, depth = false;
        for (const TraceEvent& e : t) {
            geometry = geometry || e.reg == 0x5A00;
            depth = depth || e.reg == 0x1D00;
        }
        EXPECT_EQ(geometry, DuneModel(c.model).group != Group::Kelp3);
        EXPECT_EQ(depth, c.depthWord != 0);
    }
}

TEST_F(DuneTest, FrameGeometryAndReadoutDepth) {
    DuneRig& r = openedDune(DuneModel("CKelp3C"));
    r.link->lowNoise = false;
    ASSERT_EQ(r.dev->StartCamera(0), S_OK);
    trace.clear();
    r.link->SetPixelFormat(kRaw16);
    r.dev->DevSetBitDepth(1);
    const std::vector<TraceEvent> t = trace.take();
    // Full resolution: the readout mode again (16-bit ADC mode, the 16-bit table, the whole window, which
    // ends with the speed), then 0x0200, the geometry and the speed.
    const Trace geometry{W(0x5A00, 2572), W(0x5C00, U(4168 * 13)), W(0x5E00, 0)};
    const Trace speed{W(0x8000, 2500),    W(0x1D00, 2000),   Bulk(7),          BB(0, 0x18, 0xB0),
                      BB(0, 0x19, 0x07),  WB(0x4000, 0),     WB(0x5000, 4224), WB(0x4400, 0xFFFF),
                      WB(0x4500, 0xFF57), WB(0x4600, 0x8B00)};
    Trace want{W(0x2000, 0), W(0x0300, 3)};
    const dune::Table& table = r.dev->board.full[0];
    for (std::size_t i = 0; i < table.count; ++i)
        want.push_back(W(table.rows[i].reg, table.rows[i].value));
    want = want + geometry + Trace{B(0, 0x08, 0x19), B(0, 0x09, 0x00), B(0, 0x0A, 0x70), B(0, 0x0B, 0x10),
                                   W(0xA200, 1556),  W(0xA400, 4168),  W(0xA600, 6),     W(0xA800, 45)} +
           speed + Trace{W(0x0200, 1)} + geometry + speed;
    EXPECT_EQ(t, want) << Describe(t);
    EXPECT_EQ(geometry[0], W(0x5A00, dune::GeometryFor(6224, 4168, true).line));
    // At a binned resolution no readout mode is written.
    DuneRig& b = startedDune(DuneModel("CDune2C"), 1);
    b.link->SetPixelFormat(kRaw16);
    b.dev->DevSetBitDepth(1);
    const std::vector<TraceEvent> tb = trace.take();
    EXPECT_EQ(tb.front(), W(0x0200, 1));
}

// A readout-depth change at full resolution while a region is read: the readout table goes out again and
// the window written with it is the region's, so the frames keep the size the reader asks for; the start
// after it programs the whole resolution again.
TEST_F(DuneTest, ReadoutDepthChangeKeepsTheRegion) {
    for (const DuneCase* m : kDuneUsb3) {
        SCOPED_TRACE(m->name);
        DuneRig& r = startedDune(*m);
        const RECT region{1024, 480, 1536, 992};
        r.dev->ApplyRoi(&region);
        trace.clear();
        r.link->SetPixelFormat(kRaw16);
        r.dev->DevSetBitDepth(1);
        const std::vector<TraceEvent> t = trace.take();
        // The readout mode (the 16-bit table of the low-noise setting in force, then the region's window,
        // which ends with the speed), 0x0200, the frame geometry and the speed.
        struct Writes {
            std::vector<TraceEvent> head, crop;
            std::uint16_t line;
            int depthWord; // -1: none
            std::vector<TraceEvent> exposure;
        };
        Writes g{};
        switch (m->group) {
        case Group::Kelp3:
            g = {{W(0x2000, 0), W(0x0300, 3)},
                 {B(0, 0x08, 0xF9), B(0, 0x09, 0x01), B(0, 0x0A, 0x28), B(0, 0x0B, 0x02), W(0xA200, 128),
                  W(0xA400, 512), W(0xA600, 262), W(0xA800, 43)},
                 5000,
                 2000,
                 {BB(0, 0x18, 0xA8), BB(0, 0x19, 0x01), WB(0x4000, 0), WB(0x5000, 568), WB(0x4400, 0xFFFF),
                  WB(0x4500, 0xFEE1), WB(0x4600, 0xBEC0)}};
            break;
        case Group::Kelp4C:
            g = {{B(0, 0x01, 0x00), W(0x0300, 2)},
                 {B(0, 0x05, 0x01), B(0, 0xA5, 0x01), B(1, 0x87, 0x04), B(0, 0xA6, 0x40), B(0, 0xA7, 0x00),
                  B(1, 0x8C, 0x28), B(1, 0x8D, 0x02), B(0, 0x06, 0xEF), B(0, 0x07, 0x01), B(0, 0x08, 0x0B),
                  B(0, 0x09, 0x02), W(0xA200, 128), W(0xA400, 512), W(0xA600, 1), W(0xA800, 17)},
                 1780,
                 -1,
                 {BB(0, 0x16, 0x9C), BB(0, 0x17, 0x00), WB(0x4000, 0), WB(0x5000, 560), WB(0x4400, 0xFFFF),
                  WB(0x4500, 0xFEC5), WB(0x4600, 0x9EC0)}};
            break;
        case Group::Dune1:
            g = {{W(0x2000, 0), W(0x0300, 3)},
                 {B(0, 0xA5, 0x01), B(1, 0x87, 0x04), B(0, 0xA6, 0x40), B(0, 0xA7, 0x00), B(1, 0x8C, 0x28),
                  B(1, 0x8D, 0x02), B(0, 0x06, 0xF9), B(0, 0x07, 0x01), B(0, 0x08, 0x0A), B(0, 0x09, 0x02),
                  W(0xA200, 128), W(0xA400, 512), W(0xA600, 6), W(0xA800, 45)},
                 5630,
                 8192,
                 {BB(0, 0x16, 0xBC), BB(0, 0x17, 0x01), WB(0x4000, 0), WB(0x5000, 572), WB(0x4400, 0xFFFF),
                  WB(0x4500, 0xFEE7), WB(0x4600, 0x8C88)}};
            break;
        case Group::Dune2C:
            g = {{W(0x2000, 0), W(0x0300, 2)},
                 {B(0, 0x22, 0x1B), B(0, 0x23, 0x02), B(0, 0x24, 0x14), B(0, 0x25, 0x01), W(0xA200, 128),
                  W(0xA400, 512), W(0xA600, 258), W(0xA800, 51)},
                 1900,
                 2000,
                 {BB(0, 0x05, 0xBD), BB(0, 0x06, 0x00), WB(0x4000, 0), WB(0x5000, 568), WB(0x4400, 0xFFFF),
                  WB(0x4500, 0xFF6B), WB(0x4600, 0xAC20)}};
            break;
        }
        const Trace geometry{W(0x5A00, 1), W(0x5C00, 512), W(0x5E00, 0)}; // 512 16-bit samples: one block
        Trace speed = m->group == Group::Kelp3 ? Trace{} : geometry;
        speed.push_back(W(0x8000, g.line));
        if (g.depthWord >= 0) speed.push_back(W(0x1D00, static_cast<std::uint16_t>(g.depthWord)));
        speed = speed + Trace{Bulk(7)} + g.exposure;
        const bool geometryFirst = m->group == Group::Kelp3 || m->group == Group::Kelp4C;
        const dune::Table& table =
            m->group == Group::Dune2C ? r.dev->board.full[0] : r.dev->board.full[r.link->lowNoise ? 1 : 0];
        Trace want = g.head;
        if (m->group == Group::Dune1) want.push_back(Bulk(static_cast<std::uint16_t>(table.count)));
        for (std::size_t i = 0; i < table.count; ++i)
            want.push_back(m->group == Group::Dune1 ? WB(table.rows[i].reg, table.rows[i].value)
                                                    : W(table.rows[i].reg, table.rows[i].value));
        want = want + (geometryFirst ? geometry : Trace{}) + g.crop + speed + Trace{W(0x0200, 1)} + geometry +
               speed;
        EXPECT_EQ(t, want) << Describe(t);
        // No whole-resolution window on the way.
        for (std::uint16_t reg : {std::uint16_t{0xA200}, std::uint16_t{0xA400}})
            for (const TraceEvent& e : Only(t, {reg}))
                EXPECT_EQ(e.value, reg == 0xA200 ? 512 / 4 : 512) << Describe(e);
        const CSonyModel::Window w = r.dev->StoredWindow();
        EXPECT_EQ(w.width, 512);
        EXPECT_EQ(w.height, 512);
        EXPECT_EQ(w.x, 1024);
        EXPECT_EQ(w.y, 480);
        OwnedSlot s(2 * 512 * 512 + 68, kRaw16);
        plat::Event stop{true, false};
        const ResolutionEntry& e = r.dev->spec.resolutions[0];
        for (int k = 0; k < 2; ++k)
            ASSERT_EQ(r.dev->DevGrabFrame(s.slot, e.width, e.height, &region, &stop), kGrabFrame);
        // A start programs the resolution's own window.
        ASSERT_EQ(r.dev->StartCamera(0), S_OK);
        EXPECT_EQ(r.dev->StoredWindow().width, e.width);
        EXPECT_EQ(r.dev->StoredWindow().height, e.height);
    }
}

TEST_F(DuneTest, LowNoise) {
    // Kelp3 at a binned resolution: nothing.
    DuneRig& k = startedDune(DuneModel("CKelp3C"), 1);
    EXPECT_EQ(k.dev->DevSetLowNoise(), S_OK);
    EXPECT_TRUE(trace.take().empty());
    // Kelp3 at full resolution in 16-bit readout: the low-noise table, timing code 43, L 2500 -> 5000, the
    // exposure on the single-line rule (144 lines of 4224).
    DuneRig& f = openedDune(DuneModel("CKelp3C"));
    f.link->SetPixelFormat(kRaw16);
    f.link->lowNoise = false;
    ASSERT_EQ(f.dev->StartCamera(0), S_OK);
    EXPECT_EQ(f.dev->LineLength(), 2500u);
    trace.clear();
    f.link->lowNoise = true;
    EXPECT_EQ(f.dev->DevSetLowNoise(), S_OK);
    const std::vector<TraceEvent> t = trace.take();
    EXPECT_EQ(t.front(), B(0, 0x01, 0x01));
    Trace want = RowsOf(f.dev->board.full[1]) + Trace{W(0xA800, 43), W(0x8000, 5000), W(0x1D00, 2000)} +
                 ExposureOf(0x18, {4080, 4224, 0xFFFFFFF8AD00});
    EXPECT_EQ(t, want) << Describe(t);
    // Kelp4C: timing code 17 / 19, the geometry before the line length, no readout-depth word.
    DuneRig& k4 = startedDune(DuneModel("CKelp4C"));
    k4.link->lowNoise = false;
    k4.dev->DevSetLowNoise();
    const std::vector<TraceEvent> t4 = trace.take();
    EXPECT_EQ(t4.front(), B(0, 0x01, 0x80));
    want = RowsOf(k4.dev->board.full[2]) + Trace{W(0xA800, 19)} + GeometryOf(0x3C02, 9024) +
           Trace{W(0x8000, 590)} + ExposureOf(0x16, {918, 3056, 0xFFFFFED1EC20});
    EXPECT_EQ(t4, want) << Describe(t4);
    // Dune1: the table in one bulk write, the stored window again (timing 45, which ends with the speed),
    // then the speed.
    DuneRig& d1 = startedDune(DuneModel("CDune1C"));
    const RECT roi{1024, 100, 2048, 612};
    d1.dev->ApplyRoi(&roi);
    trace.clear();
    d1.dev->DevSetLowNoise();
    const std::vector<TraceEvent> t1 = trace.take();
    ASSERT_FALSE(t1.empty());
    EXPECT_EQ(t1.front(), Bulk(158));
    const Trace speed1 = GeometryOf(0x0001, 512) + Trace{W(0x8000, 1180), W(0x1D00, 1024)} +
                         ExposureOf(0x16, {1, 611, 0xFFFFFEC16954});
    want = RowsOf(d1.dev->board.full[3], true) +
           Trace{B(0, 0xA5, 0x01), B(1, 0x87, 0x04), B(0, 0xA6, 64), B(0, 0xA7, 0),    B(1, 0x8C, 0x28),
                 B(1, 0x8D, 0x04), B(0, 0x06, 125),  B(0, 0x07, 0),  B(0, 0x08, 0x0A), B(0, 0x09, 0x02),
                 W(0xA200, 256),   W(0xA400, 512),   W(0xA600, 6),   W(0xA800, 45)} +
           speed1 + speed1;
    EXPECT_EQ(t1, want) << Describe(t1);
    // Dune2C: a whole restart at bin 2 with the stream resumed, the conversion gain and the gain again.
    DuneRig& d2 = startedDune(DuneModel("CDune2C"), 1);
    d2.link->lowNoise = false;
    d2.link->cg = 1;
    EXPECT_EQ(d2.dev->DevSetLowNoise(), S_OK);
    const dune::DuneSpec& b2 = d2.dev->board;
    ASSERT_GT(b2.startup.count, 0u);
    EXPECT_EQ(b2.startup.rows[0].reg, 0x1000);
    EXPECT_EQ(b2.startup.rows[0].value, 0x5C00); // page 0 0x5C := 0x00 opens the start-up table
    ASSERT_GT(b2.bin[0].count, 0u);
    EXPECT_EQ(b2.bin[0].rows[0].value, 0x0139); // page 0 0x01 := 0x39 opens the bin-2 table
    // Stream off and standby, the flush, the mode word, then the start of bin 2 (the mode word again, the
    // start-up table, the readout depth, the binning word and table, the window, the speed), the stream.
    const Trace head{W(0x0A00, 0), B(0, 0x00, 0x01), W(0xB200, 1), Sl(1),   P(0x2A),     Sl(30), W(0xB200, 0),
                     Sl(1),        Sl(100),          W(0xDF00, 0), Sl(100), W(0xDF00, 0)};
    const Trace cgAndGain = Trace{B(5, 0xE1, 1), B(5, 0xA6, 0x2A), B(5, 0xA8, 0x29)} +
                            BulkOf({BB(0, 0x3D, 0), BB(0, 0x3E, 0), BB(0, 0x3F, 0), BB(0, 0x40, 0),
                                    BB(4, 0x1F, 0), BB(5, 0xE2, 0)});
    const Trace resume{Sl(10), W(0x0A00, 0xFFFF), W(0xEE00, 1)};
    want = head + RowsOf(b2.startup) + Trace{W(0x0200, 0), W(0x2000, 1)} + RowsOf(b2.bin[0]) +
           Trace{B(0, 0x22, 61), B(0, 0x23, 0),   B(0, 0x24, 0x02), B(0, 0x25, 0x04),
                 W(0xA200, 756), W(0xA400, 2012), W(0xA600, 3),     W(0xA800, 47)} +
           GeometryOf(0x3D02, 6036) + Trace{W(0x8000, 900), W(0x1D00, 400)} +
           ExposureOf(0x05, {634, 2068, 0xFFFFFED2CF50}) + resume + cgAndGain;
    const std::vector<TraceEvent> t2 = trace.take();
    EXPECT_EQ(t2, want) << Describe(t2);
    // In trigger mode the restart leaves the stream stopped.
    d2.dev->triggerMode = 1;
    d2.link->lowNoise = true;
    d2.dev->DevSetLowNoise();
    for (const TraceEvent& e : trace.take())
        EXPECT_FALSE(e == W(0x0A00, 0xFFFF));
    // A region being read stays the window through the restart, set before the stream resumes; the exposure
    // counts 36 ticks a microsecond (400 lines, the frame stretched to 403).
    d2.dev->triggerMode = 0;
    const RECT region{512, 256, 768, 320};
    d2.dev->ApplyRoi(&region);
    trace.clear();
    d2.dev->DevSetLowNoise();
    const auto kept = trace.take();
    const Trace lowNoiseHead{W(0x0A00, 0), B(0, 0x00, 0x01), W(0xB200, 1), Sl(1),
                             P(0x2A),      Sl(30),           W(0xB200, 0), Sl(1),
                             Sl(100),      W(0xDF00, 1),     Sl(100),      W(0xDF00, 1)};
    want = lowNoiseHead + RowsOf(b2.startup) + Trace{W(0x0200, 0), W(0x2000, 1)} + RowsOf(b2.bin[0]) +
           Trace{B(0, 0x22, 0x3D), B(0, 0x23, 0x02), B(0, 0x24, 52), B(0, 0x25, 0),
                 W(0xA200, 64),    W(0xA400, 64),    W(0xA600, 131), W(0xA800, 47)} +
           GeometryOf(0x1000, 64) + Trace{W(0x8000, 900), W(0x1D00, 400)} +
           ExposureOf(0x05, {3, 403, 0xFFFFFF60BD4C}) + resume + cgAndGain;
    EXPECT_EQ(kept, want) << Describe(kept);
    EXPECT_TRUE(Only(kept, {0xA400}) == std::vector<TraceEvent>{W(0xA400, 64)});
}

TEST_F(DuneTest, Trigger) {
    // Exactly 5 s takes the ordinary sequence.
    DuneRig& r = startedDune(DuneModel("CKelp3C"));
    r.link->SetExposure(5000000);
    trace.clear();
    EXPECT_EQ(r.dev->Trigger(1), S_OK);
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{W(0xB600, 0), B(0, 0x03, 0x10), B(1, 0xEE, 0x01),
                                                     W(0x0A00, 0), Sl(1), W(0xB200, 1), Sl(1), P(0x2A),
                                                     Sl(30), W(0xB200, 0), Sl(1), Sl(10), W(0x0A00, 1)}));
    // Longer: one long exposure armed on 0xB600; Kelp3 sleeps 100 ms after Q.
    r.link->SetExposure(5000001);
    trace.clear();
    EXPECT_EQ(r.dev->Trigger(1), S_OK);
    EXPECT_EQ(trace.take(),
              (std::vector<TraceEvent>{
                  B(0, 0x03, 0x10), W(0x0A00, 0), W(0x0A00, 1), Sl(10),       W(0x0A00, 0), B(0, 0x03, 0x11),
                  W(0xB600, 1),     Sl(1),        W(0xB200, 1), Sl(1),        P(0x2A),      Sl(30),
                  W(0xB200, 0),     Sl(1),        Sl(10),       W(0x0A00, 1), Sl(5),        B(1, 0xEE, 0x05),
                  Sl(100),          W(0xB600, 1)}));
    // Two frames of a long exposure take the ordinary sequence.
    trace.clear();
    r.dev->Trigger(2);
    EXPECT_EQ(trace.take().back(), W(0x0A00, 2));
    // Kelp4C and Dune1: P page 0 0x02, Q page 1 0x9E, no sleep after Q.
    for (const char* model : {"CKelp4C", "CDune1M"}) {
        DuneRig& d = startedDune(DuneModel(model));
        d.link->SetExposure(6000000);
        trace.clear();
        d.dev->Trigger(1);
        const std::vector<TraceEvent> t = trace.take();
        EXPECT_EQ(t,
                  (Trace{B(0, 0x02, 0x10), W(0x0A00, 0), W(0x0A00, 1), Sl(10), W(0x0A00, 0), B(0, 0x02, 0x11),
                         W(0xB600, 1), Sl(1), W(0xB200, 1), Sl(1), P(0x2A), Sl(30), W(0xB200, 0), Sl(1),
                         Sl(10), W(0x0A00, 1), Sl(5), B(1, 0x9E, 0x05), W(0xB600, 1)}))
            << Describe(t);
    }
    // Dune2C: four sensor registers first; the long path reprograms them.
    DuneRig& d2 = startedDune(DuneModel("CDune2C"));
    d2.link->SetExposure(6000000);
    trace.clear();
    d2.dev->Trigger(1);
    EXPECT_TRUE(Contiguous(
        trace.take(),
        {B(0, 0x00, 0x04), B(0, 0xC5, 0), B(0, 0xC6, 0), B(0, 0xCA, 1), B(0, 0x02, 0), W(0x0A00, 0),
         W(0x0A00, 1),     Sl(10),        W(0x0A00, 0),  B(0, 0x02, 1), W(0xB600, 1),  Sl(1),
         W(0xB200, 1),     Sl(1),         P(0x2A),       Sl(30),        W(0xB200, 0),  Sl(1),
         Sl(10),           W(0x0A00, 1),  Sl(5),         B(0, 0xCA, 0), Sl(1),         B(0, 0xC5, 3),
         B(0, 0xC6, 1),    B(0, 0x00, 6), W(0xB600, 1)}));
    d2.link->SetExposure(1000);
    trace.clear();
    d2.dev->Trigger(0xFFFF);
    EXPECT_TRUE(Contiguous(trace.take(), {B(0, 0xCA, 1), W(0xB600, 0), B(0, 0x02, 0), W(0x0A00, 0), Sl(1)}));
    // A failed write is told.
    r.cam->failControl(0x0B, plat::kErrorGenFailure, 1);
    EXPECT_NE(r.dev->Trigger(0), S_OK);
}

TEST_F(DuneTest, CoolingHeaterTemperatureAndStop) {
    DuneRig& r = openedDune(DuneModel("CDune1C"));
    EXPECT_EQ(r.dev->DevSetFan(1), S_OK);
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{Sl(20), W(0xB100, 0)}));
    EXPECT_EQ(r.dev->DevSetTEC(true), S_OK);
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{Sl(20), W(0x4700, 0), Sl(100), Sl(20), W(0xB100, 0),
                                                     Sl(20), W(0xD000, 0), Sl(20), W(0xA000, 48), Sl(20),
                                                     Sl(20), W(0x4700, 1), Sl(100)}));
    EXPECT_EQ(r.dev->tecPower, 1);
    EXPECT_EQ(r.dev->DevSetTECTarget(-250), S_OK);
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{Sl(20), W(0x4800, 0xFF06)}));
    // With the cooler on the temperature is read at once; off, 0x8800 is written twice first.
    r.board->setTemperature(253);
    std::int16_t t = 0;
    EXPECT_EQ(r.dev->GetTemperature(&t), S_OK);
    EXPECT_EQ(t, 253);
    EXPECT_EQ(trace.take(),
              (std::vector<TraceEvent>{R(0x8800), Sl(1), R(0x8800)})); // each read goes out twice
    EXPECT_EQ(r.dev->DevSetTEC(false), S_OK);
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{Sl(20), W(0x4700, 0), Sl(100), Sl(20), W(0xF000, 0)}));
    r.board->setTemperature(-27300);
    t = 77;
    EXPECT_EQ(r.dev->GetTemperature(&t), E_FAIL);
    EXPECT_EQ(t, 77);
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{W(0x8800, 0), Sl(1), W(0x8800, 0), Sl(1), R(0x8800),
                                                     Sl(1), R(0x8800)}));
    r.board->setTemperature(-27299);
    EXPECT_EQ(r.dev->GetTemperature(&t), S_OK);
    EXPECT_EQ(t, -27299);
    EXPECT_EQ(r.dev->GetTemperature(nullptr), E_POINTER);
    // Fan off also switches the cooler off.
    trace.clear();
    EXPECT_EQ(r.dev->DevSetFan(0), S_OK);
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{Sl(20), Sl(20), W(0x4700, 0), Sl(100), Sl(20),
                                                     W(0xE000, 0), Sl(20), W(0xF000, 0)}));
    // Heater: levels 1 to 4 and others.
    const std::pair<std::uint16_t, std::uint16_t> heat[] = {{1, 350}, {2, 250}, {3, 150}, {4, 0}, {9, 350}};
    for (const auto& [level, code] : heat) {
        EXPECT_EQ(r.dev->DevSetHeat(level), S_OK);
        EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{W(0x2700, code), W(0x2500, 1)}));
    }
    EXPECT_EQ(r.dev->DevSetHeat(0), S_OK);
    EXPECT_EQ(trace.take(), std::vector<TraceEvent>{W(0x2500, 0)});
    // The stop always ends with the cooler and the fan off.
    r.dev->StopCamera();
    EXPECT_EQ(trace.take(),
              (std::vector<TraceEvent>{W(0x0A00, 0), B(0, 0x00, 0x01), Sl(20), Sl(20), W(0x4700, 0), Sl(100),
                                       Sl(20), W(0xE000, 0), Sl(20), W(0xF000, 0)}));
}

// Every model opened, started, streamed through its frame reader (a binned frame and a full-resolution
// region) and closed; the frames are as large as the window and carry the trailer.
TEST_F(DuneTest, OpenStreamAndCloseEveryModel) {
    for (const DuneCase& m : kDuneModels) {
        SCOPED_TRACE(m.name);
        DuneRig& r = openedDune(m);
        plat::Event stop{true, false};
        OwnedSlot s(8 << 20);
        for (int res : {2, 0}) {
            ASSERT_EQ(r.dev->StartCamera(res), S_OK);
            const ResolutionEntry& e = r.dev->spec.resolutions[res];
            RECT roi{0, 0, static_cast<std::int32_t>(e.width), static_cast<std::int32_t>(e.height)};
            if (res == 0) {
                RECT want{512, 256, 1536, 768}, aligned{};
                r.dev->SetPendingRoi(want);
                r.dev->UpdateRoi(0, 0);
                r.dev->AlignRoi(&aligned, &want);
                roi = aligned;
            }
            const std::uint32_t bytes =
                static_cast<std::uint32_t>((roi.right - roi.left) * (roi.bottom - roi.top)) + 68;
            std::uint32_t first = 0;
            for (int k = 0; k < 3; ++k) {
                ASSERT_EQ(r.dev->DevGrabFrame(s.slot, e.width, e.height, res ? nullptr : &roi, &stop),
                          kGrabFrame);
                EXPECT_EQ(s.slot.trailerLength, 68u);
                EXPECT_EQ(s.slot.flags, kFrameFlagSequence | kFrameFlagTime);
                if (k == 0) first = s.slot.sequence;
                EXPECT_EQ(s.slot.sequence, first + static_cast<std::uint32_t>(k));
                vclock.advance(20);
            }
            // The board sent exactly the bytes asked for: the last frame's trailer sits at its end.
            EXPECT_EQ(s.slot.buffer[bytes - 20] | s.slot.buffer[bytes - 19] << 8,
                      static_cast<int>(s.slot.sequence & 0xFFFF));
        }
        r.dev->StopCamera();
        r.dev->CloseUSB();
        EXPECT_FALSE(r.cam->isOpen());
    }
}

// Window sequences and trigger sequences of two threads never interleave.
TEST_F(DuneTest, SequencesDoNotInterleave) {
    DuneRig& r = startedDune(DuneModel("CKelp4C"));
    std::atomic<bool> go{false};
    std::thread triggers([&] {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < 40; ++i)
            r.dev->Trigger(0xFFFF);
    });
    go = true;
    for (int i = 0; i < 20; ++i) {
        r.dev->SetPendingRoi(RECT{16 * i, 12 * i, 1024 + 16 * i, 600});
        r.dev->UpdateRoi(0, 0);
    }
    lvxtest::Join(triggers, "the trigger thread to end");
    const std::vector<TraceEvent> t = trace.take();
    int windows = 0, trig = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == B(0, 0x05, 0x01)) { // a window begins: its sensor rows and FPGA words follow unbroken
            ++windows;
            ASSERT_LT(i + 15, t.size());
            EXPECT_EQ(t[i + 14], W(0xA800, 17)) << "window at " << i;
        }
        if (t[i] == W(0xB600, 0)) { // a trigger: its sensor writes follow
            ++trig;
            ASSERT_LT(i + 3, t.size());
            EXPECT_EQ(t[i + 1], B(0, 0x02, 0x10)) << "trigger at " << i;
            EXPECT_EQ(t[i + 2], B(1, 0x9E, 0x01)) << "trigger at " << i;
        }
    }
    EXPECT_EQ(windows, 20);
    EXPECT_EQ(trig, 40);
}

} // namespace
