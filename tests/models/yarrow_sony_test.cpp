// The Yarrow2 models (both Yarrow2C generations) and Yarrow1CX: open, start-up, line length, exposure as
// shutter line and frame length, gain, window and region, skip readout, trigger counter, flush, guide port
// and frames from the simulated boards.
#include "tests/models/cmos_fixture.h"

#include "core/usb/vendor_request.h"
#include "models/shared_tables/sensor_tables.h"

#include <memory>

#include <random>

namespace {

using namespace ctest;

// The revision a Yarrow2C read at open (0 on the other models, which read none).
std::uint16_t Revision(CmosRig& r) {
    return r.model->kind == Kind::Yarrow2C ? r.as<CYarrow2C>().HardwareRevision() : 0;
}
// Whether a camera runs on the newer Yarrow2C board.
bool Newer(CmosRig& r) {
    return r.model->kind == Kind::Yarrow2C && r.as<CYarrow2C>().OnNewerBoard();
}

const CmosCase& k2M = Case("CYarrow2M");
const CmosCase& k2COld = Case("CYarrow2C");
const CmosCase& k2CRev2 = Case("CYarrow2C 0x1367 rev 0x200");
const CmosCase& k2CNew = Case("CYarrow2C 0x1367 rev 0x300");
const CmosCase& k1CX = Case("CYarrow1CX");

// A sensor write through the newer board's sensor port.
TraceEvent Port(std::uint16_t address, std::uint8_t value) {
    return B(static_cast<std::uint16_t>(0x1002 + ((address >> 8) - 0x30)),
             static_cast<std::uint16_t>(((address & 0xFF) << 8) | value));
}

using mtest::operator+;
using mtest::Trace;

// A table's rows as they go out: sensor writes, or port writes on the newer board; register 0xFFFF sleeps.
template <std::size_t N> Trace Rows(const RegPair (&table)[N], bool port = false) {
    Trace t;
    for (const RegPair& e : table) {
        if (e.reg == 0xFFFF)
            t.push_back(Sl(e.value));
        else
            t.push_back(port ? Port(e.reg, static_cast<std::uint8_t>(e.value)) : W(e.reg, e.value));
    }
    return t;
}
// The exposure's writes: the hold, shutter line s in three parts, frame length f in two board words, the hold
// released (the sensor writes through the port on the newer board).
Trace Shutter(std::uint32_t s, std::uint32_t f, bool port = false) {
    auto sensor = [port](std::uint16_t a, std::uint32_t v) {
        return port ? Port(a, static_cast<std::uint8_t>(v)) : W(a, static_cast<std::uint16_t>(v));
    };
    return {sensor(0x3001, 1),
            sensor(0x3020, s & 0xFF),
            sensor(0x3021, (s >> 8) & 0xFF),
            sensor(0x3022, (s >> 16) & 1),
            B(0x4000, static_cast<std::uint16_t>(f >> 16)),
            B(0x5000, static_cast<std::uint16_t>(f & 0xFFFF)),
            sensor(0x3001, 0)};
}
// The sensor window of 1920 x 1080 at (0, 0): rows from 8, columns from 12.
Trace SensorWindow1920(bool port = false) {
    const std::pair<std::uint16_t, std::uint8_t> rows[] = {{0x303C, 8},    {0x303D, 0},  {0x303E, 0x38},
                                                           {0x303F, 4},    {0x3040, 12}, {0x3041, 0},
                                                           {0x3042, 0x80}, {0x3043, 7}};
    Trace t;
    for (const auto& [a, v] : rows)
        t.push_back(port ? Port(a, v) : W(a, v));
    return t;
}
// The newer board's flush: stream flush around the firmware's stream restart.
const Trace kFlush = {B(0xB200, 1), Sl(1), P(0x2A), Sl(30), B(0xB200, 0), Sl(1)};
// The end of every start-up on the older boards: a run of 600 ms between two stops, then the stream.
const Trace kRunStopRun = {B(0x0A00, 0), B(0x0A00, 0xFFFF), Sl(600),          B(0x0A00, 0),
                           B(0x0A00, 0), B(0x0A00, 0),      B(0x0A00, 0xFFFF)};

// Count and CRC-32 of each table, taken from its rows as listed for the sensor (0xFFFF: sleep).
TEST(YarrowTables, TablesByCountAndChecksum) {
    struct Row {
        const RegPair* table;
        std::size_t count, expected;
        std::uint32_t crc;
    };
    using namespace yarrowsony;
    const Row rows[] = {
        {shared_tables::kSensor1920Clock, std::size(shared_tables::kSensor1920Clock), 8, 0x790611BCu},
        {shared_tables::kSensor1920Init, std::size(shared_tables::kSensor1920Init), 41, 0x1B864C4Du},
        {shared_tables::kSensor1280Init, std::size(shared_tables::kSensor1280Init), 41, 0x3BAAF228u},
        {kYarrow2Mode, std::size(kYarrow2Mode), 3, 0xE1D6BEECu},
        {kYarrow2MLevel, std::size(kYarrow2MLevel), 8, 0x7BC67619u},
        {kYarrow2CLevel, std::size(kYarrow2CLevel), 8, 0x12DA2ABEu},
        {kYarrow2CPortMode, std::size(kYarrow2CPortMode), 9, 0xE1A4132Fu},
        {kYarrow1CXFullMode, std::size(kYarrow1CXFullMode), 3, 0x0317AFA4u},
        {kYarrow1CXLevel, std::size(kYarrow1CXLevel), 7, 0xC3715AB4u},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.count, row.expected);
        EXPECT_EQ(mdl::TableChecksum(row.table, row.count), row.crc) << row.expected;
    }
}

// The revision is read only on product id 0x1367 and selects the paths; 0x10FE never reads it.
TEST_F(CmosTest, YarrowOpenReadsRevisionAndWaitsForReady) {
    struct Row {
        const CmosCase* model;
        std::uint16_t revision;
        bool newer;
        bool readsRevision;
    };
    const Row rows[] = {{&k2M, 0, false, false},
                        {&k2COld, 0, false, false},
                        {&k2CRev2, 0x200, false, true},
                        {&k2CNew, 0x300, true, true},
                        {&k1CX, 0, false, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.model->name);
        CmosRig& r = make(*row.model);
        ASSERT_EQ(r.dev->DevOpenUSB(), S_OK);
        const auto t = trace.take();
        EXPECT_EQ(Revision(r), row.revision);
        EXPECT_EQ(Newer(r), row.newer);
        const bool read =
            std::find(t.begin(), t.end(), TraceEvent{TraceEvent::Request, 0x0C, 0xFEFF, 0}) != t.end();
        EXPECT_EQ(read, row.readsRevision) << mtest::Describe(t);
        std::uint16_t v = 0;
        EXPECT_EQ(r.dev->GetFpgaVersion(&v), row.newer ? S_OK : E_NOTIMPL);
        if (row.newer) {
            EXPECT_EQ(v, 0x300);
            EXPECT_EQ(r.dev->GetFpgaVersion(nullptr), S_OK);
        }
    }
    // A camera that never reports ready: 30 polls 50 ms apart, then the general failure.
    CmosRig& r = make(k2COld);
    r.cam->setSensorReg(0x301E, 0x1234);
    EXPECT_EQ(r.dev->DevOpenUSB(), static_cast<HRESULT>(0x8007001F));
    EXPECT_EQ(r.dev->DevOpenUSB(), static_cast<HRESULT>(0x8007001F)); // kept, not run again
    CmosRig& n = make(k2CNew);
    n.cam->setReg(0xFFFF, 0x1111);
    EXPECT_EQ(n.dev->DevOpenUSB(), static_cast<HRESULT>(0x8007001F));
}

TEST_F(CmosTest, YarrowStartSequences) {
    // CYarrow2M: chip poll, reset, tables, mode, conversion gain, levels, depth, window, run, exposure, the
    // trigger counter's start-up pulse.
    CmosRig& m = open(k2M);
    ASSERT_EQ(m.dev->StartCamera(3), S_OK);
    // The chip answers at once; the mode table, conversion gain high (the default 1), the level table, 8-bit
    // readout; the window 1920 x 1080 with the line length of speed 2 (3400) and the exposure of 10 ms
    // (196 lines: shutter 1125 - 1 - 196 = 928); run, the exposure again, the counter's start-up pulse.
    auto t = trace.take();
    const Trace window2 =
        SensorWindow1920() +
        Trace{B(0x8200, 1920), B(0x8400, 1080), B(0x8600, 0), B(0x8800, 0x0D), B(0x8000, 3400)} +
        Shutter(928, 1125);
    using namespace yarrowsony;
    using namespace shared_tables;
    EXPECT_EQ(t, (Trace{R(0x301E), W(0x3003, 1), Sl(10)} + Rows(kSensor1920Clock) + Rows(kSensor1920Init) +
                  Rows(kYarrow2Mode) + Trace{W(0x3009, 0x12)} + Rows(kYarrow2MLevel) + Trace{B(0x0200, 0)} +
                  window2 + Trace{W(0x3000, 0), Sl(30)} + Shutter(928, 1125) + kRunStopRun))
        << mtest::Describe(t);
    EXPECT_EQ(m.dev->Resolution(), 0); // any index starts the one resolution

    // The older Yarrow2C: no chip poll, the level table with 0x300E = 0xF0, no flush.
    CmosRig& c = open(k2CRev2);
    ASSERT_EQ(c.dev->StartCamera(0), S_OK);
    t = trace.take();
    EXPECT_EQ(t, (Trace{W(0x3003, 1), Sl(10)} + Rows(kSensor1920Clock) + Rows(kSensor1920Init) +
                  Rows(kYarrow2Mode) + Trace{W(0x3009, 0x12)} + Rows(kYarrow2CLevel) + Trace{B(0x0200, 0)} +
                  window2 + Trace{W(0x3000, 0), Sl(30)} + Shutter(928, 1125) + kRunStopRun))
        << mtest::Describe(t);

    // The newer Yarrow2C: depth request, everything through the sensor port, its own output window, the frame
    // size and line length 1340 doubled for 12 bits (101 lines: shutter 1023), a flush after the window and
    // one before the exposure, and its own trigger forms (the stop: system state 0, counter, flush, state 3).
    CmosRig& n = open(k2CNew);
    n.link->pixelFormat = 2;
    ASSERT_EQ(n.dev->StartCamera(0), S_OK);
    t = trace.take();
    EXPECT_EQ(t, (Trace{Out(1, 1), Port(0x3003, 1), Sl(10)} + Rows(kSensor1920Clock, true) +
                  Rows(kSensor1920Init, true) + Trace{Port(0x3000, 1)} + Rows(kYarrow2CPortMode, true) +
                  Trace{Port(0x3009, 0x12)} + SensorWindow1920(true) +
                  Trace{B(0xA200, 480), B(0xA400, 1080), B(0xA600, 1), B(0xA800, 0x0D), B(0xB600, 1),
                        B(0x5A00, 0), B(0x5C00, 480 * 1080 >> 5), B(0x5E00, 0), B(0x8000, 2680)} +
                  Shutter(1023, 1125, true) + kFlush + Trace{Port(0x3000, 0), Sl(30)} + kFlush +
                  Shutter(1023, 1125, true) +
                  Trace{B(0x0A00, 0xFFFF), Sl(600), P(0x01, 0x000F, 0), Sl(10), B(0x0A00, 0)} + kFlush +
                  Trace{P(0x01, 0x000F, 3), Sl(10), B(0x0A00, 0xFFFF)}))
        << mtest::Describe(t);
    EXPECT_EQ(Last(t, 0x0200, 0x0D), -1);

    // CYarrow1CX: its chip poll (answered at once), the shared sensor table, the skipped readout of
    // resolution 1 chosen by the skip flag, the board's window of 640 x 480 with line length 950 at speed 2
    // (10 ms at 28.475 per us: 300 lines, shutter 550 - 300), conversion gain high, the level table.
    CmosRig& x = open(k1CX);
    x.link->SetSkipFlag(1);
    ASSERT_EQ(x.dev->StartCamera(1), S_OK);
    t = trace.take();
    EXPECT_EQ(t, (Trace{R(0x3382), W(0x3003, 1), Sl(10)} + Rows(kSensor1280Init) +
                  Trace{B(0x0200, 0), W(0x3005, 1), W(0x3006, 0x33), W(0x3007, 0), B(0x8200, 640),
                        B(0x8400, 480), B(0x8600, 9), B(0x8800, 14), B(0x8000, 950)} +
                  Shutter(250, 550) + Trace{W(0x3009, 0x11)} + Rows(kYarrow1CXLevel) + Shutter(250, 550) +
                  kRunStopRun))
        << mtest::Describe(t);
}

TEST_F(CmosTest, YarrowLineLengthPerSpeedDepthAndGeneration) {
    struct Row {
        const CmosCase* model;
        std::uint16_t speed;
        std::uint8_t format;
        std::uint16_t line;
    };
    const Row rows[] = {{&k2M, 0, 2, 13600},   {&k2M, 1, 0, 5100},    {&k2M, 2, 0, 3400},
                        {&k2COld, 0, 0, 6800}, {&k2CNew, 0, 0, 2600}, {&k2CNew, 1, 0, 1950},
                        {&k2CNew, 2, 2, 2680}, {&k1CX, 0, 0, 3600},   {&k1CX, 1, 2, 4800},
                        {&k1CX, 2, 0, 1900}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.model->name) + " speed " + std::to_string(row.speed));
        CmosRig& r = start(*row.model, 0, row.format);
        r.dev->DevSetSpeed(row.speed, true);
        const auto t = trace.take();
        EXPECT_EQ(Last(t, 0x8000, 0x0D), row.line);
        if (Newer(r)) {
            // The delivery mode, the frame size in units of 4 pixels, the line length, then the exposure of
            // 10 ms through the port: (10,000 x 27 + line / 2) / line lines before the frame end.
            const std::uint32_t n = 480 * 1080;
            const std::uint32_t lines = (10000u * 27 + row.line / 2) / row.line;
            EXPECT_EQ(t, (Trace{B(0xB600, 1), B(0x5A00, n & 0x1F), B(0x5C00, (n >> 5) & 0xFFFF),
                                B(0x5E00, n >> 21), B(0x8000, row.line)} +
                          Shutter(1124 - lines, 1125, true)))
                << mtest::Describe(t);
        }
    }
    // CYarrow1CX: a 640-pixel-wide window at resolution 0 shortens the line by the width offset.
    CmosRig& x = start(k1CX);
    x.dev->DevSetSpeed(0, true);
    x.dev->SetPendingRoi(RECT{0, 0, 640, 960});
    x.dev->UpdateRoi(0, 0);
    EXPECT_EQ(Last(trace.take(), 0x8000, 0x0D), 2960);
}

TEST_F(CmosTest, YarrowExposureShutterAndFrameLength) {
    struct Row {
        const CmosCase* model;
        int res;
        int skip;
        std::uint16_t speed;
        std::uint32_t us;
        std::uint32_t shutter, frame;
    };
    const Row rows[] = {
        {&k2M, 0, 0, 2, 51128, 124, 1125},           // 1,000 lines at line 3400: shutter 1125 - 1 - 1000
        {&k2M, 0, 0, 2, 61353, 7, 1208},             // 1,200 lines stretch the frame to lines + 8
        {&k2M, 0, 0, 2, 105, 1122, 1125},            // the shortest: 2 lines
        {&k2COld, 0, 0, 2, 1000000000, 7, 19558832}, // 1,000 s at 66.5 / 3400 in double precision
        {&k2CNew, 0, 0, 2, 1000000000, 7, 20149262}, // 27,000,000,000 / 1340 needs 64 bits
        {&k1CX, 0, 0, 0, 10000, 942, 1100},          // 10,000 x 56.95 / 3600 = 158.2: 1100 - 158
        {&k1CX, 1, 0, 0, 10000, 475, 550},           // binned: 14.2375 per us, line 1900: 75 lines
        {&k1CX, 1, 1, 0, 10000, 400, 550},           // skipped: 28.475 per us: 150 lines
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.model->name) + " " + std::to_string(row.us));
        CmosRig& r = open(*row.model);
        r.link->SetSkipFlag(row.skip);
        r.link->SetSpeedLevel(row.speed);
        ASSERT_EQ(r.dev->StartCamera(row.res), S_OK);
        trace.clear();
        r.link->SetExposure(row.us);
        const auto t = trace.take();
        const bool port = Newer(r);
        const std::vector<TraceEvent> expect{
            port ? Port(0x3001, 1) : W(0x3001, 1),
            port ? Port(0x3020, row.shutter & 0xFF) : W(0x3020, row.shutter & 0xFF),
            port ? Port(0x3021, (row.shutter >> 8) & 0xFF) : W(0x3021, (row.shutter >> 8) & 0xFF),
            port ? Port(0x3022, (row.shutter >> 16) & 1) : W(0x3022, (row.shutter >> 16) & 1),
            B(0x4000, static_cast<std::uint16_t>(row.frame >> 16)),
            B(0x5000, static_cast<std::uint16_t>(row.frame & 0xFFFF)),
            port ? Port(0x3001, 0) : W(0x3001, 0)};
        EXPECT_EQ(t, expect) << mtest::Describe(t);
    }
    EXPECT_EQ(yarrowsony::Yarrow2Timing(0xFFFFFFFFu, 1080).frame, 0xFFFFFFFFu); // held, never wrapped
}

// A Yarrow1CX window at resolution 0: the sensor crop (top + 8, height, left + 12, width), the board's output
// window, then the line length less the width offset and an exposure in a frame of the window's height
// + 140 lines (the base frame length less the height offset).
TEST_F(CmosTest, Yarrow1CXWindowAndOffsetsAtFullResolution) {
    CmosRig& r = open(k1CX);
    r.link->SetSpeedLevel(0);
    ASSERT_EQ(r.dev->StartCamera(0), S_OK);
    trace.clear();
    const RECT region{100, 50, 740, 610}; // 640 x 560 at (100, 50)
    r.dev->ApplyRoi(&region);
    // Line 3600 - 640 = 2960; 10,000 us x 56.95 / 2960 + 0.5 = 192 lines; frame 560 + 140 = 700.
    const std::vector<TraceEvent> want{W(0x3038, 58),
                                       W(0x3039, 0),
                                       W(0x303A, 560 & 0xFF),
                                       W(0x303B, 560 >> 8),
                                       W(0x303C, 112),
                                       W(0x303D, 0),
                                       W(0x303E, 640 & 0xFF),
                                       W(0x303F, 640 >> 8),
                                       B(0x8200, 640),
                                       B(0x8400, 560),
                                       B(0x8600, 5),
                                       B(0x8800, 0x12),
                                       B(0x8000, 2960),
                                       W(0x3001, 1),
                                       W(0x3020, (700 - 192) & 0xFF),
                                       W(0x3021, (700 - 192) >> 8),
                                       W(0x3022, 0),
                                       B(0x4000, 0),
                                       B(0x5000, 700),
                                       W(0x3001, 0)};
    const auto t = trace.take();
    EXPECT_EQ(t, want) << mtest::Describe(t);
    // The whole resolution again: no offsets, line 3600 and frame 1100.
    r.dev->ApplyRoi(nullptr);
    const auto full = trace.take();
    EXPECT_EQ(Last(full, 0x8000, 0x0D), 3600);
    EXPECT_EQ(Last(full, 0x5000, 0x0D), 1100);
}

// Which start-up tables end a start when one of their writes fails, and which the start goes past: the
// sensor, clock and level tables stop it; Yarrow2M's and Yarrow1CX's mode tables and Yarrow1CX's readout
// word are passed (the table stops walking), while the older Yarrow2C's mode table stops the start.
TEST_F(CmosTest, YarrowStartTableFailurePolicies) {
    struct Case {
        const CmosCase* model;
        std::uint8_t request;
        std::uint16_t reg;
        bool stops;
        std::uint16_t notWritten; // a later row of the same table (0: none)
    } cases[] = {
        {&k2M, 0x0B, 0x305C, true, 0},        // clock table
        {&k2M, 0x0B, 0x3010, true, 0},        // sensor table
        {&k2M, 0x0B, 0x3005, false, 0x3046},  // mode table: passed
        {&k2M, 0x0B, 0x300A, true, 0},        // level table
        {&k2COld, 0x0B, 0x3005, true, 0},     // the older Yarrow2C's mode table stops the start
        {&k1CX, 0x0B, 0x3012, true, 0},       // sensor table
        {&k1CX, 0x0D, 0x0200, false, 0},      // readout word: passed
        {&k1CX, 0x0B, 0x3005, false, 0x3006}, // mode table at resolution 0: passed
        {&k1CX, 0x0B, 0x3054, true, 0},       // level table
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model->name) + " " + std::to_string(c.reg));
        CmosRig& r = open(*c.model);
        const std::uint16_t key = usbproto::ScrambleKey(r.cam->nonce());
        auto seen = std::make_shared<bool>(false);
        r.cam->setRequestHook(
            [key, c, seen](const sim::ControlRecord& q, std::vector<std::uint8_t>&, std::uint32_t& error) {
                if (*seen || q.bRequest != c.request || (q.wIndex ^ key) != c.reg) return false;
                *seen = true;
                error = plat::kErrorGenFailure;
                return true;
            });
        const HRESULT hr = r.dev->StartCamera(0);
        const auto t = trace.take();
        if (c.stops) {
            EXPECT_EQ(hr, HRESULT_FROM_WIN32(plat::kErrorGenFailure));
            EXPECT_EQ(Last(t, 0x0A00, 0x0D), -1); // the trigger counter never started
        } else {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(Last(t, 0x0A00, 0x0D), 0xFFFF);
        }
        if (c.notWritten) {
            EXPECT_EQ(Last(t, c.notWritten), -1);
        }
    }
}

TEST_F(CmosTest, YarrowGainBlackLevelAndConversionGain) {
    CmosRig& m = start(k2M);
    m.link->ExpoProcAGain(5000, true);
    EXPECT_EQ(trace.take(), std::vector<TraceEvent>{W(0x3014, 113)});
    m.link->ExpoProcAGain(100, true);
    EXPECT_EQ(trace.take(), std::vector<TraceEvent>{W(0x3014, 0)});
    EXPECT_EQ(m.dev->DevSetBlackLevel(20), S_OK); // 8-bit: scaled by 16 to 320
    EXPECT_EQ(trace.take(),
              (std::vector<TraceEvent>{W(0x3001, 1), W(0x300A, 0x40), W(0x300B, 1), W(0x3001, 0)}));
    EXPECT_EQ(m.dev->DevSetCG(0), S_OK);
    EXPECT_EQ(trace.take(), std::vector<TraceEvent>{W(0x3009, 0x02)});

    CmosRig& n = start(k2CNew);
    n.link->ExpoProcAGain(5000, true);
    EXPECT_EQ(trace.take(), std::vector<TraceEvent>{B(0x1002, 0x1400 + 113)});
    EXPECT_EQ(n.dev->DevSetCG(2), S_OK);
    EXPECT_EQ(trace.take(), std::vector<TraceEvent>{Port(0x3009, 0x12)});

    CmosRig& x = start(k1CX);
    x.link->ExpoProcAGain(5000, true);
    EXPECT_EQ(trace.take(),
              (std::vector<TraceEvent>{W(0x3001, 1), W(0x3014, 0x53), W(0x3015, 1), W(0x3001, 0)}));
    EXPECT_EQ(x.dev->DevSetCG(1), S_OK);
    EXPECT_EQ(trace.take(), std::vector<TraceEvent>{W(0x3009, 0x11)});
    x.dev->CloseUSB();
    EXPECT_EQ(x.dev->DevSetCG(1), S_FALSE);
    EXPECT_EQ(x.dev->DevSetBlackLevel(1), S_FALSE);
}

TEST_F(CmosTest, YarrowRegionAlignment) {
    struct Row {
        const CmosCase* model;
        int res;
        RECT in, out;
    };
    const Row rows[] = {
        {&k2M, 0, {1800, 0, 1900, 1080}, {1532, 0, 1900, 1080}}, // no room on the right: widened leftwards
        {&k2M, 0, {0, 0, 0, 0}, {0, 0, 1920, 1080}},
        {&k2M, 0, {5, 7, 1001, 1079}, {4, 4, 1004, 1080}},
        {&k2COld, 0, {5, 7, 1001, 1079}, {4, 4, 1004, 1080}},
        {&k2CNew, 0, {5, 7, 1001, 1079}, {0, 0, 1008, 1080}}, // 16-pixel grid, held inside 1080 rows
        {&k1CX, 0, {1, 3, 101, 51}, {0, 2, 368, 306}},
        {&k1CX, 1, {1, 1, 11, 11}, {0, 0, 12, 12}}, // binned: only made even
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.model->name);
        CmosRig& r = start(*row.model, row.res);
        RECT out{};
        r.dev->AlignRoi(&out, &row.in);
        EXPECT_EQ(out.left, row.out.left);
        EXPECT_EQ(out.top, row.out.top);
        EXPECT_EQ(out.right, row.out.right);
        EXPECT_EQ(out.bottom, row.out.bottom);
    }
    // Whatever region is asked, the aligned frame fits the frame buffer in 16-bit samples.
    CmosRig& n = start(k2CNew);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> any(-100, 2100);
    for (int i = 0; i < 2000; ++i) {
        const RECT in{any(rng), any(rng), any(rng), any(rng)};
        RECT out{};
        n.dev->AlignRoi(&out, &in);
        ASSERT_GE(out.left, 0);
        ASSERT_GE(out.top, 0);
        ASSERT_LE(out.right, 1920);
        ASSERT_LE(out.bottom, 1080);
        ASSERT_LE(static_cast<std::uint64_t>(out.right - out.left) * (out.bottom - out.top) * 2,
                  n.dev->spec.frameBufferBytes);
    }
}

TEST_F(CmosTest, YarrowTriggerFlushRealtimeAndDepth) {
    CmosRig& m = start(k2M);
    EXPECT_EQ(m.dev->Trigger(3), S_OK);
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{B(0x0A00, 0), B(0x0A00, 3)}));
    m.dev->triggerMode = 1;
    m.dev->SetTriggerMode();
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{B(0x0A00, 0), B(0x0A00, 0), Sl(20), P(0x2A), Sl(30)}));

    CmosRig& o = start(k2CRev2);
    EXPECT_EQ(o.dev->Flush(), S_OK);
    EXPECT_EQ(o.dev->DdrRealtime(true), S_OK);
    EXPECT_TRUE(trace.take().empty());

    CmosRig& n = start(k2CNew);
    EXPECT_EQ(n.dev->Trigger(0xFFFF), S_OK);
    EXPECT_EQ(trace.take(), std::vector<TraceEvent>{B(0x0A00, 0xFFFF)});
    EXPECT_EQ(n.dev->Trigger(0), S_OK);
    const std::vector<TraceEvent> flush{B(0xB200, 1), Sl(1), P(0x2A), Sl(30), B(0xB200, 0), Sl(1)};
    std::vector<TraceEvent> stop{P(0x01, 0x000F, 0), Sl(10), B(0x0A00, 0)};
    stop.insert(stop.end(), flush.begin(), flush.end());
    stop.insert(stop.end(), {P(0x01, 0x000F, 3), Sl(10)});
    EXPECT_EQ(trace.take(), stop);
    EXPECT_EQ(n.dev->Trigger(4), S_OK);
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{B(0x0A00, 0), B(0x0A00, 4)}));
    EXPECT_EQ(n.dev->DdrRealtime(true), S_OK);
    EXPECT_EQ(trace.take(), std::vector<TraceEvent>{B(0xB600, 0)});
    n.link->pixelFormat = 2;
    n.dev->DevSetBitDepth(1);
    const auto t = trace.take();
    // The depth requests, then the speed again: delivery mode real-time, frame size, line length 1340
    // doubled, the exposure of 10 ms (101 lines: shutter 1023).
    EXPECT_EQ(t, (Trace{Out(0, 0), Sl(10), Out(1, 1), B(0xB600, 0), B(0x5A00, 0), B(0x5C00, 480 * 1080 >> 5),
                        B(0x5E00, 0), B(0x8000, 2680)} +
                  Shutter(1023, 1125, true)))
        << mtest::Describe(t);
}

// Directions 0..3 pulse and 4 stops; any other direction is refused before a request goes out.
TEST_F(CmosTest, YarrowGuidePulse) {
    CmosRig& r = start(k1CX);
    EXPECT_EQ(r.dev->ST4PlusGuide(2, 40), S_OK);
    EXPECT_EQ(trace.take(), std::vector<TraceEvent>{P(0x84, 20, 2)});
    EXPECT_EQ(r.dev->ST4PlusGuide(4, 15), S_OK);
    EXPECT_EQ(trace.take(), std::vector<TraceEvent>{P(0x86, 0, 1)});
    for (std::uint8_t bad : {std::uint8_t{5}, std::uint8_t{0x7D}, std::uint8_t{0xFF}}) {
        EXPECT_EQ(r.dev->ST4PlusGuide(bad, 40), E_INVALIDARG);
        EXPECT_TRUE(trace.take().empty());
    }
}

// Skip changes at resolution 0 only store the flag; at resolution 1 they reprogram the readout.
TEST_F(CmosTest, Yarrow1CXSkipReadout) {
    CmosRig& x = start(k1CX, 0);
    x.as<CYarrow1CX>().DevSetSkip(1);
    EXPECT_TRUE(trace.take().empty());
    EXPECT_EQ(x.link->SkipFlag(), 1);
    x.as<CYarrow1CX>().DevSetSkip(2); // still skipping: nothing
    EXPECT_TRUE(trace.take().empty());

    CmosRig& b = start(k1CX, 1);
    b.as<CYarrow1CX>().DevSetSkip(1);
    const auto t = trace.take();
    // The skipped readout, then the exposure again at the skipped rate (10 ms at line 950: 300 lines).
    EXPECT_EQ(t, (Trace{W(0x3005, 1), W(0x3006, 0x33), W(0x3007, 0)} + Shutter(250, 550)))
        << mtest::Describe(t);
    EXPECT_EQ(b.link->defectTable, 2u);
    EXPECT_EQ(b.dev->GetFrameRate(1), 54);
    EXPECT_EQ(b.dev->GetFrameRate(0), 27);
}

TEST_F(CmosTest, YarrowStopCamera) {
    CmosRig& m = start(k2M);
    m.dev->StopCamera();
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{B(0x0A00, 0), B(0x0A00, 0), W(0x3003, 1), Sl(10)}));
    CmosRig& n = start(k2CNew);
    n.dev->StopCamera();
    const auto t = trace.take();
    EXPECT_EQ(t[t.size() - 2], Port(0x3003, 1));
    EXPECT_EQ(t.back(), Sl(10));
}

// Every model and generation opened, started, streamed and closed; frames sized by the programmed window;
// 12-bit samples of the newer Yarrow2C arrive high bits first and are unpacked.
TEST_F(CmosTest, YarrowOpenStreamAndClose) {
    for (const CmosCase& m : kSonyModels) {
        const int resolutions = m.kind == Kind::Yarrow1CX ? 2 : 1;
        for (int res = 0; res < resolutions; ++res) {
            for (std::uint8_t format : {std::uint8_t{0}, std::uint8_t{2}}) {
                SCOPED_TRACE(std::string(m.name) + " res " + std::to_string(res) + " format " +
                             std::to_string(format));
                CmosRig& r = start(m, res, format);
                std::uint32_t w = r.dev->spec.resolutions[res].width, h = r.dev->spec.resolutions[res].height;
                mtest::OwnedSlot s(r.dev->spec.frameBufferBytes, format);
                plat::Event stop{true, false};
                ASSERT_EQ(r.dev->DevGrabFrame(s.slot, w, h, nullptr, &stop), kGrabFrame);
                EXPECT_TRUE(FirstRowIsPattern(s.slot, w, h, format, r.dev->spec.bayerPattern));
                const RECT ask{100, 100, 500, 420};
                r.dev->SetPendingRoi(ask);
                r.dev->UpdateRoi(0, 0);
                const RECT roi = r.dev->appliedRoi;
                ASSERT_EQ(r.dev->DevGrabFrame(s.slot, w, h, &roi, &stop), kGrabFrame);
                r.dev->StopCamera();
                r.dev->CloseUSB();
                EXPECT_FALSE(r.cam->isOpen());
            }
        }
    }
}

} // namespace
