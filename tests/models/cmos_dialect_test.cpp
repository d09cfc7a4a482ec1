// The Ulmo and Yarrow1 models on the 1280 x 960 sensor dialect: start-up, clock and line length, exposure
// with the long-exposure mode, gain, window, trigger restarts and frames from the simulated board.
#include "tests/models/cmos_fixture.h"

#include "core/usb/vendor_request.h"
#include "sim/boards/sensor_response.h"
#include "tests/support/settled_wait.h"
#include "tests/support/watchdog.h"

#include <atomic>
#include <memory>
#include <thread>

namespace {

using namespace ctest;
using cmosdialect::kLongLine;

CCmosDialect& D(CmosRig& r) {
    return r.as<CCmosDialect>();
}

using mtest::Trace;
using mtest::operator+;

// The start-up table's rows as they go out (common to all seven models).
const Trace kStartupRows = {W(0x3082, 0x29),   W(0x301E, 0),      W(0x3044, 0), W(0x3064, 0x1802),
                            W(0x301A, 0x10D8), W(0x30D4, 0xC007), W(0x30BA, 8), W(0x301A, 0x10DE),
                            Sl(300),           W(0x301A, 0x10D8)};

// The whole window at resolution 0 at speed 4 in 8-bit mode, as a window write sends it: streaming off,
// clock (M 40, variant U, or 42, variant Y; S 2, P 6) and line length (2200 or 1450), the window
// (CYarrow1C's columns one higher), stream-on between the model's pauses (0: none), and the exposure in
// lines: 85,000 us at 40 pixels/us and line 2200 (rounded) or at 42 pixels/us and line 1450 (truncated).
// The line length is already programmed, so the exposure writes no 0x300C.
Trace FullWindow(CmosRig& r, std::uint16_t beforeOn, std::uint16_t afterOn) {
    const bool yarrow = D(r).variant.yarrow, shifted = D(r).variant.shiftColumns;
    Trace t = {W(0x301A, 0x10D8),
               W(0x3030, yarrow ? 42 : 40),
               W(0x302E, 2),
               W(0x302C, 2),
               W(0x302A, 6),
               W(0x300C, yarrow ? 1450 : 2200),
               W(0x3004, shifted ? 1 : 0),
               W(0x3008, shifted ? 1280 : 1279),
               W(0x3002, 0),
               W(0x3006, 959),
               W(0x300A, 1000),
               W(0x3032, 0),
               Sl(beforeOn),
               W(0x301A, 0x10DE)};
    if (afterOn) t.push_back(Sl(afterOn));
    t.push_back(W(0x3012, yarrow ? 2462 : 1545));
    return t;
}

// Count and CRC-32 of each table, taken from its rows as listed for the sensor (0xFFFF: sleep).
TEST(CmosDialectTables, StartupTablesByCountAndChecksum) {
    EXPECT_EQ(mdl::TableChecksum(cmosdialect::kStartup, 10), 0x9A062616u);
    EXPECT_EQ(mdl::TableChecksum(cmosdialect::kStartupStreaming, 2), 0x50DB79ACu);
}

TEST_F(CmosTest, StartRunsChipCheckResetAndTablePerModel) {
    struct Row {
        const char* model;
        std::uint16_t idPause, resetPause;
        bool streamingRows;
        std::uint16_t beforeOn, afterOn; // pauses around the window's stream-on (0: none)
    };
    const Row rows[] = {{"CUlmo1M", 30, 100, false, 10, 20}, {"CUlmo1MV3", 20, 20, false, 20, 0},
                        {"CUlmo1C", 30, 100, true, 10, 20},  {"CUlmo1CV2", 30, 100, false, 20, 0},
                        {"CUlmo1CV3", 20, 20, false, 20, 0}, {"CYarrow1M", 20, 20, false, 20, 0},
                        {"CYarrow1C", 20, 20, false, 20, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.model);
        CmosRig& r = open(Case(row.model));
        r.cam->setSensorReg(0x3000, 0x1111); // never the chip id: five reads, then on regardless
        ASSERT_EQ(r.dev->StartCamera(0), S_OK);
        const auto t = trace.take();
        std::vector<TraceEvent> expect;
        for (int i = 0; i < 5; ++i) {
            expect.push_back(R(0x3000));
            if (i < 4) expect.push_back(Sl(row.idPause));
        }
        expect.insert(expect.end(), {W(0x301A, 1), Sl(row.resetPause)});
        expect.insert(expect.end(), kStartupRows.begin(), kStartupRows.end());
        if (row.streamingRows) expect.insert(expect.end(), {Sl(20), W(0x301A, 0x10DE)});
        // Then the whole window at the default speed 4, and the exposure.
        const Trace window = FullWindow(r, row.beforeOn, row.afterOn);
        expect.insert(expect.end(), window.begin(), window.end());
        EXPECT_EQ(t, expect) << mtest::Describe(t);
    }
}

TEST_F(CmosTest, AFailingStartupWriteIsReturnedBeforeTheWindow) {
    CmosRig& r = open(Case("CUlmo1M"));
    r.cam->failControl(0x0B, 0x1F, 3); // the soft reset ignores its result; the table's first row fails
    EXPECT_TRUE(FAILED(r.dev->StartCamera(0)));
    EXPECT_EQ(Last(trace.take(), 0x3004), -1);
}

// Only the start-up table stops a start: chip-identification reads that fail, a soft reset and a window
// write that fail are passed.
TEST_F(CmosTest, OnlyTheStartupTableStopsAStart) {
    for (const char* model : {"CUlmo1M", "CYarrow1C"}) {
        SCOPED_TRACE(model);
        CmosRig& chip = open(Case(model));
        chip.cam->failControl(0x0A, plat::kErrorGenFailure, 5); // every chip-identification read
        EXPECT_EQ(chip.dev->StartCamera(0), S_OK);
        for (std::uint16_t reg : {std::uint16_t{0x301A}, std::uint16_t{0x3004}}) { // soft reset, window
            CmosRig& r = open(Case(model));
            const std::uint16_t key = usbproto::ScrambleKey(r.cam->nonce());
            auto seen = std::make_shared<bool>(false);
            r.cam->setRequestHook([key, reg, seen](const sim::ControlRecord& q, std::vector<std::uint8_t>&,
                                                   std::uint32_t& error) {
                if (*seen || q.bRequest != 0x0B || (q.wIndex ^ key) != reg) return false;
                *seen = true;
                error = plat::kErrorGenFailure;
                return true;
            });
            EXPECT_EQ(r.dev->StartCamera(0), S_OK) << reg;
            EXPECT_NE(Last(trace.take(), 0x300A), -1) << reg; // the window was written
        }
    }
}

TEST_F(CmosTest, ClockAndLineLengthPerSpeedWidthAndDepth) {
    using cmosdialect::ClockFor;
    const auto& U = cmosdialect::kUlmo1M;
    const auto& Y = cmosdialect::kYarrow1M;
    struct Row {
        const cmosdialect::CmosVariant* v;
        std::uint16_t speed;
        std::uint8_t res;
        std::uint32_t width;
        bool deep;
        std::uint32_t m, p, l;
    };
    const Row rows[] = {
        {&U, 0, 0, 1100, false, 40, 8, 2000}, {&U, 0, 0, 1101, false, 40, 8, 2100},
        {&U, 0, 0, 1280, true, 40, 16, 2700}, {&U, 3, 0, 1280, true, 40, 16, 2600},
        {&U, 4, 0, 1024, false, 40, 6, 1830}, {&U, 3, 1, 640, false, 40, 5, 2400},
        {&U, 1, 1, 640, true, 40, 16, 2600},  {&Y, 4, 0, 600, false, 42, 6, 1450},
        {&Y, 4, 0, 1280, true, 42, 12, 1500}, {&Y, 0, 0, 1201, false, 42, 6, 2200},
        {&Y, 2, 1, 640, true, 42, 12, 1800},
    };
    for (const Row& row : rows) {
        const auto c = ClockFor(*row.v, false, row.speed, row.res, row.width, row.deep);
        EXPECT_EQ(c.m, row.m);
        EXPECT_EQ(c.s, 2u);
        EXPECT_EQ(c.p, row.p);
        EXPECT_EQ(c.l, row.l) << row.speed << " " << row.width;
    }
    const auto longClock = ClockFor(U, true, 0, 0, 1280, false);
    EXPECT_EQ(longClock.m, 32u);
    EXPECT_EQ(longClock.s, 6u);
    EXPECT_EQ(longClock.p, 12u);
    EXPECT_EQ(longClock.l, kLongLine);
    // 65,535 lines of the longest line at the slow clock need more than 32 bits on the way.
    EXPECT_EQ(cmosdialect::LongestExposure(longClock), (65535ull * 144 * 65534 + 384) / 768);
}

// The long-exposure threshold of each variant, and the clock rewritten with streaming paused on entry and
// exit; trigger-capable models leave streaming off in trigger mode.
// The clock tables, every cell: line length and pixel divider at each speed, resolution, width band and
// depth (bands: up to 1024, 1100, 1150, 1200 and above 1200 pixels; widths at both sides of each edge).
TEST(CmosDialectTables, ClockOfEveryCell) {
    using cmosdialect::ClockFor;
    const std::uint32_t widths[] = {1024, 1025, 1100, 1101, 1150, 1151, 1200, 1201};
    const int band[] = {0, 1, 1, 2, 2, 3, 3, 4};
    // Variant U: resolution 0 at 8 bits by band; 400 more at 12 bits at speeds 0 to 2; resolution 1 at 8 and
    // 12 bits; the pixel dividers at 8 bits (12 bits: 16 everywhere).
    struct USpeed {
        std::uint32_t l[5], binned8, binned12, p0, p1;
    };
    const USpeed u[5] = {{{1830, 2000, 2100, 2200, 2300}, 2500, 2700, 8, 8},
                         {{1630, 1800, 1900, 2000, 2100}, 2400, 2600, 8, 8},
                         {{1430, 1600, 1700, 1800, 1900}, 2300, 2500, 8, 8},
                         {{2230, 2400, 2500, 2550, 2600}, 2400, 2400, 6, 5},
                         {{1830, 2000, 2100, 2150, 2200}, 2300, 2300, 6, 5}};
    // Variant Y: resolution 0 by band (both depths; speed 4 is 1450, or 1500 at 12 bits, at any width) and
    // resolution 1; dividers 6, 12 at 12 bits.
    const std::uint32_t y[5][5] = {{2000, 2050, 2100, 2150, 2200},
                                   {1800, 1850, 1900, 1950, 2000},
                                   {1600, 1650, 1700, 1750, 1800},
                                   {1400, 1450, 1500, 1550, 1600},
                                   {1450, 1450, 1450, 1450, 1450}};
    const std::uint32_t yBinned[5] = {2200, 2000, 1800, 1600, 1450};
    for (std::uint16_t speed = 0; speed < 5; ++speed)
        for (bool deep : {false, true}) {
            SCOPED_TRACE("speed " + std::to_string(speed) + (deep ? " 12-bit" : " 8-bit"));
            for (std::size_t i = 0; i < std::size(widths); ++i) {
                const auto cu = ClockFor(cmosdialect::kUlmo1M, false, speed, 0, widths[i], deep);
                EXPECT_EQ(cu.l, u[speed].l[band[i]] + (deep && speed < 3 ? 400 : 0)) << widths[i];
                EXPECT_EQ(cu.p, deep ? 16u : u[speed].p0);
                EXPECT_EQ(cu.m, 40u);
                EXPECT_EQ(cu.s, 2u);
                const auto cy = ClockFor(cmosdialect::kYarrow1M, false, speed, 0, widths[i], deep);
                EXPECT_EQ(cy.l, speed == 4 && deep ? 1500u : y[speed][band[i]]) << widths[i];
                EXPECT_EQ(cy.p, deep ? 12u : 6u);
                EXPECT_EQ(cy.m, 42u);
            }
            const auto bu = ClockFor(cmosdialect::kUlmo1M, false, speed, 1, 640, deep);
            EXPECT_EQ(bu.l, deep ? u[speed].binned12 : u[speed].binned8);
            EXPECT_EQ(bu.p, deep ? 16u : u[speed].p1);
            const auto by = ClockFor(cmosdialect::kYarrow1M, false, speed, 1, 640, deep);
            EXPECT_EQ(by.l, yBinned[speed]);
            EXPECT_EQ(by.p, deep ? 12u : 6u);
        }
}

TEST_F(CmosTest, LongExposureEntryAndExit) {
    struct Row {
        const char* model;
        std::uint32_t stays, enters;
        bool triggered;
        bool streamOn;
    };
    const Row rows[] = {{"CUlmo1M", 89000000, 89000001, false, true},
                        {"CUlmo1C", 89000000, 89000001, false, true},
                        {"CYarrow1M", 100000000, 100000001, false, true},
                        {"CUlmo1MV3", 89000000, 89000001, true, false},
                        {"CYarrow1C", 95000000, 100000001, true, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.model);
        CmosRig& r = start(Case(row.model));
        r.dev->triggerMode = row.triggered ? 1 : 0;
        r.link->SetExposure(row.stays);
        auto t = trace.take();
        EXPECT_EQ(Last(t, 0x3030), -1);
        EXPECT_FALSE(D(r).LongMode());
        r.link->SetExposure(row.enters);
        t = trace.take();
        std::vector<TraceEvent> entry{W(0x301A, 0x10D8), Sl(15),        W(0x3030, 32),     W(0x302E, 2),
                                      W(0x302C, 6),      W(0x302A, 12), W(0x300C, 0xFFFE), Sl(20)};
        if (row.streamOn) entry.push_back(W(0x301A, 0x10DE));
        const std::uint64_t lines = (16ull * row.enters + 3 * 0xFFFEull / 2) / (3 * 0xFFFEull);
        entry.push_back(W(0x3012, static_cast<std::uint16_t>(lines)));
        EXPECT_EQ(t, entry) << mtest::Describe(t);
        EXPECT_TRUE(D(r).LongMode());
        // Back: the normal clock of speed 4 and the full width.
        r.link->SetExposure(85000);
        t = trace.take();
        const bool yarrow = D(r).variant.yarrow;
        Trace exit{W(0x301A, 0x10D8), Sl(15),       W(0x3030, yarrow ? 42 : 40),     W(0x302E, 2),
                   W(0x302C, 2),      W(0x302A, 6), W(0x300C, yarrow ? 1450 : 2200), Sl(20)};
        if (row.streamOn) exit.push_back(W(0x301A, 0x10DE));
        exit.push_back(W(0x3012, yarrow ? 2462 : 1545));
        EXPECT_EQ(t, exit) << mtest::Describe(t);
        EXPECT_EQ(Last(t, 0x301A), row.streamOn ? 0x10DE : 0x10D8);
        EXPECT_FALSE(D(r).LongMode());
    }
}

// Exposure arithmetic: rounding (variant U) or truncation (variant Y), the switch to the longest line past
// 65,535 lines, and times whose pixel count or 16/3 product no longer fits 32 bits.
TEST_F(CmosTest, ExposureLinesAtRangeEndsAndWorkedExamples) {
    struct Row {
        const char* model;
        std::uint16_t speed;
        int res;
        std::uint32_t us;
        std::uint16_t lines;
        long lineReg; // 0x300C written by the exposure (-1: not written)
    };
    const Row rows[] = {
        {"CUlmo1M", 4, 0, 180, 3, -1},                 // (180 x 40 + 1100) / 2200 = 3.77
        {"CUlmo1M", 0, 0, 5000000, 65217, -1},         // (150,000,000 + 1150) / 2300, below 0xFFFF
        {"CUlmo1M", 0, 0, 10000000, 4578, 0xFFFE},     // past 65,535 lines: the longest line
        {"CUlmo1M", 3, 1, 88000000, 64455, 0xFFFE},    // 88 s x 48 = 4,224,000,000 pixels
        {"CUlmo1M", 4, 0, 800000000, 65106, -1},       // long mode: 16 x 800 s needs 34 bits
        {"CYarrow1M", 1, 0, 1030, 21, -1},             // 1030 x 42 / 2000 = 21.63, truncated
        {"CYarrow1M", 4, 0, 115, 3, -1},               // 115 x 42 / 1450 = 3.33
        {"CYarrow1M", 0, 0, 100000000, 64088, 0xFFFE}, // 4,200,000,000 / 65534
        // Rounding to whole lines: variant U rounds half up, variant Y truncates, the long mode rounds.
        {"CUlmo1M", 0, 0, 804, 10, -1},           // 804 x 30 / 2300 = 10.49
        {"CUlmo1M", 0, 0, 805, 11, -1},           // 805 x 30 / 2300 = 10.5
        {"CYarrow1M", 4, 0, 1035, 29, -1},        // 1035 x 42 / 1450 = 29.98
        {"CYarrow1M", 4, 0, 1036, 30, -1},        // 1036 x 42 / 1450 = 30.01
        {"CUlmo1M", 0, 0, 89005411, 7243, -1},    // 16 x t / (3 x 65534) = 7242.99995 + 0.5
        {"CUlmo1M", 0, 0, 89005412, 7244, -1},    // 7243.50003
        {"CYarrow1M", 0, 0, 100005390, 8139, -1}, // the long mode of variant Y rounds too
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.model) + " " + std::to_string(row.us));
        CmosRig& r = open(Case(row.model));
        r.link->SetSpeedLevel(row.speed);
        r.link->SetExposure(1000); // the window's line length comes from a short exposure
        ASSERT_EQ(r.dev->StartCamera(row.res), S_OK);
        trace.clear();
        r.link->SetExposure(row.us);
        const auto t = trace.take();
        EXPECT_EQ(Last(t, 0x3012), row.lines) << mtest::Describe(t);
        if (row.lineReg >= 0) {
            EXPECT_EQ(Last(t, 0x300C), row.lineReg);
        }
    }
}

TEST_F(CmosTest, GainStepsAndDigitalGain) {
    struct Row {
        std::uint16_t gain;
        std::uint16_t coarse, fine, digital;
    };
    // Every band edge (125, 200, 250, 400, 500, 800, 1000) and the gain just below it.
    const Row rows[] = {{100, 0, 0, 32}, {124, 0, 0, 39}, {125, 0, 1, 32}, {150, 0, 1, 38}, {199, 0, 1, 50},
                        {200, 1, 0, 32}, {249, 1, 0, 39}, {250, 1, 1, 32}, {399, 1, 1, 51}, {400, 2, 0, 32},
                        {499, 2, 0, 39}, {500, 2, 1, 32}, {600, 2, 1, 38}, {799, 2, 1, 51}, {800, 3, 0, 32},
                        {999, 3, 0, 39}, {1000, 3, 1, 32}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.gain);
        CmosRig& r = start(Case("CUlmo1CV2"));
        r.cam->setSensorReg(0x30B0, 0xFFFF); // the other bits are kept
        r.cam->setSensorReg(0x3EE4, 0x0000);
        r.link->ExpoProcAGain(row.gain, true);
        const auto t = trace.take();
        EXPECT_EQ(t, (std::vector<TraceEvent>{R(0x30B0), R(0x3EE4),
                                              W(0x30B0, static_cast<std::uint16_t>(0xFFCF + row.coarse * 16)),
                                              W(0x3EE4, static_cast<std::uint16_t>(row.fine * 256)),
                                              W(0x305E, row.digital)}))
            << mtest::Describe(t);
    }
}

// A read of 0x30B0 or 0x3EE4 that fails leaves that register as it is (writing back from nothing would clear
// its other bits); the other writes go out, and the gain slot reports the failure so that the pipeline
// tries the gain again.
TEST_F(CmosTest, GainKeepsASensorRegisterItCouldNotRead) {
    struct Row {
        const char* name;
        std::uint32_t failedReads; // the next reads that fail: 2 both, 1 only 0x30B0
        std::vector<TraceEvent> writes;
    };
    const Row rows[] = {
        {"both reads fail", 2, {W(0x305E, 38)}},
        {"0x30B0 fails", 1, {W(0x3EE4, 0xD123), W(0x305E, 38)}},
        {"both read", 0, {W(0x30B0, 0x1204), W(0x3EE4, 0xD123), W(0x305E, 38)}},
    };
    for (const char* model : {"CUlmo1CV2", "CYarrow1M"}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(model) + ": " + row.name);
            CmosRig& r = start(Case(model));
            r.cam->setSensorReg(0x30B0, 0x1234);
            r.cam->setSensorReg(0x3EE4, 0xD123);
            if (row.failedReads) r.cam->failControl(0x0A, plat::kErrorGenFailure, row.failedReads);
            const HRESULT hr = r.dev->DevSetExpoAGain(150); // code 1: coarse 0, fine 1, digital 38
            EXPECT_EQ(hr, row.failedReads ? HRESULT_FROM_WIN32(plat::kErrorGenFailure) : S_OK);
            EXPECT_EQ(mtest::Only(trace.take(), {0x30B0, 0x3EE4, 0x305E}), row.writes);
            EXPECT_EQ(r.cam->sensorReg(0x30B0), row.failedReads ? 0x1234 : 0x1204);
        }
    }
}

TEST_F(CmosTest, WindowPerResolutionRegionAndColumnShift) {
    struct Row {
        const char* model;
        int res;
        RECT roi; // zero: the whole resolution
        std::uint16_t c0, c1, r0, r1, frame, binning;
    };
    const Row rows[] = {
        {"CUlmo1M", 0, {0, 0, 0, 0}, 0, 1279, 0, 959, 1000, 0},
        {"CUlmo1M", 1, {0, 0, 0, 0}, 0, 1281, 0, 961, 520, 2},
        {"CYarrow1C", 0, {0, 0, 0, 0}, 1, 1280, 0, 959, 1000, 0},
        {"CYarrow1C", 1, {0, 0, 0, 0}, 1, 1282, 0, 961, 520, 2},
        {"CUlmo1CV3", 0, {101, 51, 611, 401}, 100, 611, 50, 401, 392, 0}, // odd edges widened to even
        {"CYarrow1M", 1, {10, 20, 110, 220}, 20, 221, 40, 441, 240, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.model);
        CmosRig& r = open(Case(row.model));
        r.dev->SetPendingRoi(row.roi);
        ASSERT_EQ(r.dev->StartCamera(row.res), S_OK);
        const auto t = trace.take();
        EXPECT_EQ(Last(t, 0x3004), row.c0);
        EXPECT_EQ(Last(t, 0x3008), row.c1);
        EXPECT_EQ(Last(t, 0x3002), row.r0);
        EXPECT_EQ(Last(t, 0x3006), row.r1);
        EXPECT_EQ(Last(t, 0x300A), row.frame);
        EXPECT_EQ(Last(t, 0x3032), row.binning);
    }
    // Pauses around stream-on: 10 before and 20 after on CUlmo1M, 20 before and none after on CYarrow1M.
    CmosRig& a = start(Case("CUlmo1M"));
    a.dev->UpdateRoi(0, 0);
    const auto ta = trace.take();
    EXPECT_EQ(ta, FullWindow(a, 10, 20)) << mtest::Describe(ta);
    CmosRig& b = start(Case("CYarrow1M"));
    b.dev->UpdateRoi(0, 0);
    const auto t = trace.take();
    EXPECT_EQ(t, FullWindow(b, 20, 0)) << mtest::Describe(t);
}

// A speed change writes nothing; the next region update rewrites clock, window and exposure.
TEST_F(CmosTest, SpeedChangeWaitsForTheNextWindow) {
    CmosRig& r = start(Case("CUlmo1CV2"));
    r.dev->DevSetSpeed(3, false);
    EXPECT_TRUE(trace.take().empty());
    EXPECT_EQ(r.dev->roiPending, 1);
    r.dev->UpdateRoi(0, 0);
    const auto t = trace.take();
    EXPECT_EQ(Last(t, 0x302A), 6);
    EXPECT_EQ(Last(t, 0x300C), 2600);
}

TEST_F(CmosTest, BitDepthRequestsAndBlackLevel) {
    struct Row {
        const char* model;
        bool triggered;
        long wValue; // -1: nothing sent
    };
    const Row rows[] = {{"CUlmo1M", false, 0},  {"CUlmo1MV3", false, 1}, {"CUlmo1MV3", true, 0},
                        {"CUlmo1C", false, -1}, {"CUlmo1CV2", false, 0}, {"CYarrow1C", false, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.model);
        CmosRig& r = start(Case(row.model));
        r.dev->triggerMode = row.triggered;
        r.link->pixelFormat = 2;
        r.dev->DevSetBitDepth(1);
        const auto t = trace.take();
        if (row.wValue < 0) {
            EXPECT_TRUE(t.empty()) << mtest::Describe(t);
            continue;
        }
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(t.front(), Out(static_cast<std::uint16_t>(row.wValue), 1));
        EXPECT_EQ(r.dev->roiPending, 1);
        EXPECT_EQ(r.dev->DevSetBlackLevel(48), S_OK);
        EXPECT_EQ(Last(trace.take(), 0x301E), 48);
    }
    CmosRig& r = start(Case("CUlmo1M"));
    EXPECT_EQ(r.dev->DevSetBlackLevel(3), S_OK);
    EXPECT_EQ(Last(trace.take(), 0x301E), 48);
    r.dev->CloseUSB();
    EXPECT_EQ(r.dev->DevSetBlackLevel(3), S_FALSE);
}

TEST_F(CmosTest, PrepareStreamForms) {
    struct Row {
        const char* model;
        bool triggered;
        std::vector<TraceEvent> expect;
    };
    const Row rows[] = {
        {"CUlmo1M", false, {Sl(300), Out(0, 0)}},
        {"CUlmo1MV3", false, {Sl(300), Out(1, 0)}},
        {"CUlmo1MV3", true, {Sl(300), Out(0, 0)}},
        {"CUlmo1C", false, {}},
        {"CUlmo1CV2", false, {W(0x301A, 0x10DE), Sl(300), Out(0, 0)}},
        {"CYarrow1M", false, {Sl(300), Out(1, 0)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.model);
        CmosRig& r = start(Case(row.model));
        r.dev->triggerMode = row.triggered;
        r.dev->PrepareStream();
        EXPECT_EQ(trace.take(), row.expect);
    }
}

TEST_F(CmosTest, TriggerFlowsAndFrameRates) {
    CmosRig& m = start(Case("CUlmo1M"));
    EXPECT_EQ(m.dev->Trigger(1), E_NOTIMPL);
    EXPECT_EQ(m.dev->GetFrameRate(0), 18);
    EXPECT_EQ(m.dev->GetFrameRate(1), 30);
    EXPECT_EQ(m.dev->GetFrameRate(7), 18);

    CmosRig& u = start(Case("CUlmo1CV3"));
    EXPECT_EQ(u.dev->Trigger(5), S_OK);
    // A trigger for frames stops the output first (a trigger during an exposure starts it again), then the
    // whole start-up (the chip answers at once), the window with the exposure, the gain of 100 % again
    // (coarse and fine stages read and cleared, digital 32), stream-on, 300 ms, and the output started.
    const Trace gain100 = {R(0x30B0), R(0x3EE4), W(0x30B0, 0), W(0x3EE4, 0), W(0x305E, 32)};
    auto t = trace.take();
    EXPECT_EQ(t, (Trace{Out(0, 0), R(0x3000), W(0x301A, 1), Sl(20)} + kStartupRows + FullWindow(u, 20, 0) +
                  gain100 + Trace{W(0x301A, 0x10DE), Sl(300), Out(1, 0)}))
        << mtest::Describe(t);
    EXPECT_EQ(u.dev->Trigger(0xFFFF), S_OK);
    t = trace.take();
    EXPECT_NE(t.front(), Out(0, 0)) << "the Ulmo flow's continuous start stops no output first";
    EXPECT_EQ(u.dev->Trigger(0), S_OK);
    EXPECT_EQ(trace.take(), std::vector<TraceEvent>{Out(0, 0)});

    CmosRig& y = start(Case("CYarrow1M"));
    EXPECT_EQ(y.dev->Trigger(0xFFFF), S_OK);
    // The Yarrow flow stops the output first, then restarts as the Ulmo flow does with a 10 ms pause.
    t = trace.take();
    EXPECT_EQ(t, (Trace{Out(0, 0), R(0x3000), W(0x301A, 1), Sl(20)} + kStartupRows + FullWindow(y, 20, 0) +
                  gain100 + Trace{W(0x301A, 0x10DE), Sl(10), Out(1, 0)}))
        << mtest::Describe(t);
    EXPECT_EQ(y.dev->GetFrameRate(0), 30);
    EXPECT_EQ(y.dev->GetFrameRate(1), 30);

    y.dev->triggerMode = 1;
    y.dev->SetTriggerMode();
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{Out(0, 0), Sl(20), P(0x2A)}));
    std::uint32_t lo = 0, hi = 0, def = 0;
    EXPECT_EQ(y.dev->ExpoTimeRange(&lo, &hi, &def), S_OK);
    EXPECT_EQ(lo, 115u);
    EXPECT_EQ(hi, 800000000u);
    EXPECT_EQ(def, 85000u);
    std::uint16_t glo = 0, ghi = 0;
    EXPECT_EQ(start(Case("CUlmo1C")).dev->ExpoAGainRange(&glo, &ghi, nullptr), S_OK);
    EXPECT_EQ(ghi, 600);
}

// A trigger restart holds the device's sequence lock: it waits for a sequence another thread is in.
TEST_F(CmosTest, TriggerRestartWaitsForTheSequenceLock) {
    CmosRig& r = start(Case("CYarrow1C"));
    std::atomic<bool> done{false};
    std::thread other;
    {
        std::lock_guard<plat::CountedRecursiveMutex> held(r.dev->sequenceMutex);
        other = std::thread([&] {
            r.dev->Trigger(5);
            done = true;
        });
        EXPECT_TRUE(lvxtest::WaitUntil([&r] { return r.dev->sequenceMutex.waiting() == 1; }));
        EXPECT_FALSE(done.load());
        EXPECT_TRUE(trace.take().empty()); // not even the output stop went out
    }
    lvxtest::Join(other, "the trigger thread to end");
    EXPECT_TRUE(done.load());
}

TEST_F(CmosTest, StopResetsTheSensor) {
    CmosRig& a = start(Case("CUlmo1C"));
    a.dev->StopCamera();
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{W(0x301A, 1), Sl(100)}));
    CmosRig& b = start(Case("CYarrow1M"));
    b.dev->StopCamera();
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{W(0x301A, 1), Sl(20)}));
}

// Every model opened, started, streamed and closed; 12-bit frames arrive high bits first and are unpacked
// to the pattern's values; in trigger mode each frame ends with an output stop.
TEST_F(CmosTest, OpenStreamAndCloseEveryModel) {
    for (const CmosCase& m : kDialectModels) {
        for (int res = 0; res < 2; ++res) {
            const bool deep = m.kind != Kind::Ulmo1C;
            for (std::uint8_t format : {std::uint8_t{0}, static_cast<std::uint8_t>(deep ? 2 : 0)}) {
                SCOPED_TRACE(std::string(m.name) + " res " + std::to_string(res) + " format " +
                             std::to_string(format));
                CmosRig& r = start(m, res, format);
                const std::uint32_t w = res ? 640 : 1280, h = res ? 480 : 960;
                r.dev->PrepareStream();
                r.dev->bSysInit(3);
                mtest::OwnedSlot s(r.dev->spec.frameBufferBytes, format);
                plat::Event stop{true, false};
                ASSERT_EQ(r.dev->DevGrabFrame(s.slot, w, h, nullptr, &stop), kGrabFrame);
                EXPECT_TRUE(FirstRowIsPattern(s.slot, w, h, format, r.dev->spec.bayerPattern));
                const RECT roi{0, 0, 64, 32};
                r.dev->SetPendingRoi(roi);
                r.dev->UpdateRoi(0, 0);
                ASSERT_EQ(r.dev->DevGrabFrame(s.slot, w, h, &roi, &stop), kGrabFrame);
                r.dev->StopCamera();
                r.dev->CloseUSB();
                EXPECT_FALSE(r.cam->isOpen());
            }
        }
    }
    CmosRig& t = start(Case("CUlmo1MV3"));
    t.dev->triggerMode = 1;
    EXPECT_EQ(t.dev->Trigger(1), S_OK);
    mtest::OwnedSlot s(t.dev->spec.frameBufferBytes);
    plat::Event stop{true, false};
    trace.clear();
    ASSERT_EQ(t.dev->DevGrabFrame(s.slot, 1280, 960, nullptr, &stop), kGrabFrame);
    EXPECT_EQ(trace.take(), std::vector<TraceEvent>{Out(0, 0)});
}

} // namespace
