// The Sorrel models on their simulated boards: open, start, exposure and gain arithmetic, readout modes,
// windows and regions, temperature, restarts and frames.
#include "tests/models/sorrel_fixture.h"

#include "core/presets/preset_record.h"
#include "core/usb/vendor_request.h"
#include "models/common/helper_defaults.h"
#include "models/shared_tables/sensor_tables.h"
#include "platform/types.h"
#include "tests/support/settled_wait.h"
#include "tests/support/watchdog.h"

#include <thread>

namespace stest {
namespace {

using mtest::Trace;
using mtest::operator+;
using mtest::U;

// The rows of a start-up table as the trace shows them: sensor writes, a sleep row as the clock's sleep.
template <std::size_t N> Trace Rows(const RegPair (&table)[N], std::size_t count = N) {
    // A row whose register is 0xFFFF is a pause, not a write, and its value goes into the expected
    // trace as a sleep. These tests run on virtual time, so the pauses belong to the sequence and
    // a missing or misplaced one fails the comparison.
    Trace t;
    for (std::size_t i = 0; i < count; ++i)
        t.push_back(table[i].reg == 0xFFFF ? Sl(table[i].value) : S(table[i].reg, table[i].value));
    return t;
}

// The exposure group: the hold register, the three shutter registers from `shutterReg` with shutter line
// `shutter`, the frame length's two words, the hold released (the Sorrel1 models, hold 0x3007, release it
// before the two words).
Trace Exposure(std::uint16_t hold, std::uint16_t shutterReg, std::uint32_t shutter, std::uint32_t frame) {
    // The shutter line goes out low byte first over three consecutive registers. 886 is 0x376, so
    // from 0x3034 the rows are 0x3034 = 0x76, 0x3035 = 0x03 and 0x3036 = 0.
    const Trace group{S(hold, 1), S(shutterReg, U(shutter & 0xFF)),
                      S(U(shutterReg + 1u), U((shutter >> 8) & 0xFF)),
                      S(U(shutterReg + 2u), U(shutter >> 16))};
    // Long exposures need more than 65535 lines, so the frame length is split with its high word
    // first: 142011546 lines give 2166 for 0x4000 and 60570 for 0x5000.
    const Trace words{W(0x4000, U(frame >> 16)), W(0x5000, U(frame & 0xFFFF))};
    // The hold address alone selects the order. With 0x3007 the release is the fifth write and the
    // frame words come last; with another hold register the release is the seventh and last write.
    if (hold == 0x3007) return group + Trace{S(hold, 0)} + words;
    return group + words + Trace{S(hold, 0)};
}

// The gain group of Sorrel2C and Sorrel3C at 200 % (code 60).
const Trace kGain200{S(0x3001, 1), S(0x3014, 60), S(0x3015, 0), S(0x3001, 0)};

// The continuous start: the trigger counter stopped, then run.
const Trace kRun{W(0x0A00, 0), W(0x0A00, 0xFFFF)};

// The full windows: Sorrel2C 1280 x 960, Sorrel3C and Sorrel4 1920 x 1080 (sensor crop, then FPGA window).
const Trace kSorrel2CFullWindow{
    S(0x3036, 0x10), S(0x3038, 8), S(0x3039, 0),   S(0x303A, 0xC8), S(0x303B, 3), S(0x303C, 0), S(0x303D, 0),
    S(0x303E, 0x20), S(0x303F, 5), W(0xA200, 320), W(0xA400, 960),  W(0xA600, 2), W(0xA800, 17)};
// The crop holds top + 8, height + 8, left and width + 32, each as a low and a high byte: 0x0008,
// 0x0440 = 1088, 0 and 0x07A0 = 1952 for 1920 x 1080. The FPGA window then takes the width in
// units of eight pixels (1920 / 8 = 240) and the height in lines.
const Trace kSorrel3CFullWindow{S(0x3038, 8),   S(0x3039, 0),    S(0x303A, 0x40), S(0x303B, 4),
                                S(0x303C, 0),   S(0x303D, 0),    S(0x303E, 0xA0), S(0x303F, 7),
                                W(0xA200, 240), W(0xA400, 1080), W(0xA600, 2),    W(0xA800, 17)};
// The same crop values as Sorrel3C's, written four addresses higher (0x303C to 0x3043). The FPGA
// window differs in 0xA800 alone, 13 instead of 17.
const Trace kSorrel4FullWindow{S(0x303C, 8),   S(0x303D, 0),    S(0x303E, 0x40), S(0x303F, 4),
                               S(0x3040, 0),   S(0x3041, 0),    S(0x3042, 0xA0), S(0x3043, 7),
                               W(0xA200, 240), W(0xA400, 1080), W(0xA600, 2),    W(0xA800, 13)};

// Sorrel2C's start: standby, table A, `readout` (the readout mode with its window, line length and
// exposure), table B, the exposure of 1000 us (shutter line `shutter` in a frame of `frame` lines), the
// counter run for 100 ms and stopped, then the continuous start.
Trace Sorrel2CStart(const Trace& readout, std::uint32_t shutter, std::uint32_t frame) {
    // 0xFFFF reaches 0x0A00 twice in this start: once for the warm-up and once for the continuous
    // start. Between them the trigger (0) writes the stop and then a count of 0, hence two zero
    // writes in a row. Tests that count or fail trigger writes depend on this order.
    return Trace{Sl(50), S(0x3003, 1), Sl(10)} + Rows(shared_tables::kSensor1280Init) + readout +
           Rows(sorrel::kSorrel2CStart) + Exposure(0x3001, 0x3020, shutter, frame) + kRun +
           Trace{Sl(100), W(0x0A00, 0), W(0x0A00, 0)} + kRun;
}

// The start of Sorrel3C and Sorrel4: standby, the start-up writes `init`, `readout` (the readout mode with
// its window, line length and exposure), the closing table, the continuous start.
Trace Sorrel34Start(const Trace& init, const Trace& readout) {
    // There is no warm-up here, so 0xFFFF reaches 0x0A00 once. `init` is where the two families
    // differ: Sorrel3C puts 0x305C (0x28 at 8 bits, 0x18 at 12) before its table, while Sorrel4
    // sends a clock table and then the start-up table.
    return Trace{Sl(100), S(0x3003, 1), Sl(10)} + init + readout + Rows(sorrel::kSorrel34Closing) + kRun;
}
const Trace kSorrel4Init = Rows(shared_tables::kSensor1920Clock) + Rows(shared_tables::kSensor1920Init);
// Sorrel4's 8-bit readout at speed 2 and 10 ms: `table` the rows of the readout-mode table it wrote.
Trace Sorrel4Readout8(const Trace& table) {
    // `table` is a parameter so that a test can pass a readout table cut short by a refused write
    // and still expect the rest of the start unchanged. The exposure is 1420 lines at line length
    // 260, and adding the margin of 8 gives the frame of 1428.
    return Trace{S(0x3007, 0x40)} + table + Trace{S(0x3009, 0x10), W(0x0200, 0)} + kSorrel4FullWindow +
           Trace{W(0x8000, 260)} + Exposure(0x3001, 0x3020, 8, 1428);
}

// ---- open ----

TEST_F(SorrelTest, OpenPollsTheModelsReadyCodeWithoutAVersionRead) {
    // Both connection rows of each model are opened, because the ready code comes from the case
    // while the expected sequence is the same for them all. The trace is cleared after the rig is
    // built so that the comparison begins with the open itself.
    for (const SorrelCase& m : kSorrels) {
        SCOPED_TRACE(m.name);
        SorrelRig& r = rig(m);
        trace.clear();
        ASSERT_EQ(r.dev->DevOpenUSB(), S_OK);
        const auto t = trace.take();
        // The nonce, the board's reset, and one poll that reads the ready code (each read goes out twice).
        EXPECT_EQ(t, (std::vector<TraceEvent>{
                         P(0x16, 0, r.cam->nonce()), Sl(10), P(usbproto::kReqSysInit, 0x000F, 1),
                         P(usbproto::kReqSysInit, 0x000F, 0), P(usbproto::kReqSysInit, 0x000F, 1), Sl(100),
                         R(0xFFFF), Sl(1), R(0xFFFF)}))
            << mtest::Describe(t);
        // 0xFEFF is the register that `GetFpgaVersion` reads. The loop names the two things an
        // open must leave out, a version read and a 30 ms sleep, so that a failure points at them
        // directly.
        for (const TraceEvent& e : t) {
            EXPECT_FALSE(e.kind == TraceEvent::Read && e.reg == 0xFEFF);
            EXPECT_FALSE(e.kind == TraceEvent::Sleep && e.value == 30);
        }
    }
}

TEST_F(SorrelTest, OpenFailsWhenTheReadyCodeNeverComes) {
    SorrelRig& r = rig(Sorrel("CSorrel3C"));
    // 0x1234 is not Sorrel3C's ready code 0x385A, so the poll reads a valid but wrong answer until
    // its time runs out. The result 0x8007001F is the Win32 general failure as an HRESULT.
    r.cam->setReg(0xFFFF, 0x1234);
    trace.clear();
    EXPECT_EQ(r.dev->DevOpenUSB(), static_cast<HRESULT>(0x8007001F));
    // A poll sleeps 100 ms, then reads (a little over 100 ms each); after the twentieth more than 2000 ms
    // have passed.
    int polls = 0;
    // Just the 100 ms sleeps are counted, which separates the polls from the 10 ms sleep after the
    // nonce. At about 101 ms a poll, nineteen take some 1919 ms and do not reach the limit; the
    // twentieth passes it at about 2020 ms.
    for (const TraceEvent& e : trace.take())
        polls += e == Sl(100);
    EXPECT_EQ(polls, 20);
    EXPECT_EQ(r.dev->DevOpenUSB(), static_cast<HRESULT>(0x8007001F)); // the stored result stays
    SorrelRig& u = rig(Sorrel("CSorrel5C"));
    u.cam->setReg(0xFFFF, 0);
    // With `updateFw` set on the link the open succeeds although the ready register reads 0. The
    // flag has to be set before the open.
    u.link->updateFw = true;
    EXPECT_EQ(u.dev->DevOpenUSB(), S_OK);
}

// ---- start ----

// The whole start of each family at resolution 0, 8 bits, speed 2 and the exposure default (10 ms; 1 ms on
// Sorrel5).
TEST_F(SorrelTest, StartSequencesOfEachFamily) {
    struct Case {
        const char* model;
        Trace want;
    };
    // The shutter lines follow from line length and exposure. CSorrel1CV2 has 10000 x 27 / 214 =
    // 1262 lines, which fit its shortest frame of 2148, so the shutter line is 2148 - 1262 = 886.
    // CSorrel5C has 1000 x 72 / 234 = 308 lines in 586, giving 278. Where the exposure is longer
    // than the shortest frame, the frame grows instead: 1500 lines on CSorrel2C make 1508.
    const Case cases[] = {
        {"CSorrel1CV2",
         Trace{P(sorrel::kReqSensorReset), Sl(100), S(0x3009, 1), Sl(100)} + Rows(sorrel::kSorrel1InitA) +
             Rows(sorrel::kSorrel1InitB) + Trace{W(0x0200, 0), S(0x300D, 0), S(0x3059, 0)} +
             Rows(sorrel::kSorrel1FullReadout) +
             Trace{S(0x31A5, 1), S(0x31A4, 1), S(0x319C, 10), S(0x319D, 0), S(0x31A0, 0), S(0x31A1, 0),
                   S(0x319E, 0x00), S(0x319F, 0x0C), S(0x31A2, 0x10), S(0x31A3, 0x08), W(0xA200, 304),
                   W(0xA400, 2048), W(0xA600, 2), W(0xA800, 21), W(0x8000, 214)} +
             Exposure(0x3007, 0x3034, 886, 2148) + Trace{S(0x3007, 0), S(0x3000, 0), Sl(25)} + kRun},
        {"CSorrel2C",
         Sorrel2CStart(Trace{S(0x3006, 0), S(0x3007, 0x40), W(0x0200, 0), S(0x3005, 0), S(0x3044, 0xE0),
                             S(0x3009, 0x10)} +
                           kSorrel2CFullWindow + Trace{W(0x8000, 180)} + Exposure(0x3001, 0x3020, 8, 1508),
                       850, 1000)},
        {"CSorrel3C",
         Sorrel34Start(Trace{S(0x305C, 0x28)} + Rows(sorrel::kSorrel3CInit),
                       Trace{S(0x3007, 0x40), S(0x3005, 0), S(0x3044, 0xF0), S(0x3009, 0x10), W(0x0200, 0)} +
                           kSorrel3CFullWindow + Trace{W(0x8000, 260)} + Exposure(0x3001, 0x3020, 8, 1428))},
        {"CSorrel4M", Sorrel34Start(kSorrel4Init, Sorrel4Readout8(Rows(sorrel::kSorrel4Readout8)))},
        {"CSorrel5C",
         Trace{Sl(100), W(0x0200, 0)} + Rows(sorrel::kSorrel5InitA) +
             Trace{S(0x300C, 2), S(0x300D, 0x28), S(0x3010, 0x4A), S(0x3011, 2), S(0x3016, 2),
                   S(0x30AF, 0x0D), S(0x3182, 1), S(0x321A, 0), S(0x3005, 0x21), S(0x300C, 2), S(0x3016, 2)} +
             Rows(sorrel::kSorrel5InitB) +
             Trace{S(0x3310, 0), S(0x3311, 0), S(0x3312, 0), S(0x3313, 0), S(0x3314, 0xE0), S(0x3315, 2),
                   S(0x3316, 0x24), S(0x3317, 2), W(0xA200, 180), W(0xA400, 540), W(0xA600, 2), W(0xA800, 11),
                   W(0x8000, 234)} +
             Exposure(0x3008, 0x308D, 278, 586) + Trace{S(0x3000, 0), Sl(25)} + kRun},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        // A fresh rig per case keeps state from one model out of the next, and `openRig` drops the
        // open's own traffic, so the whole remaining trace can be compared with `want`.
        SorrelRig& r = openRig(Sorrel(c.model));
        ASSERT_EQ(r.dev->StartCamera(0), S_OK);
        const auto t = trace.take();
        EXPECT_EQ(t, c.want) << mtest::Describe(t);
        EXPECT_TRUE(r.dev->Started());
        EXPECT_TRUE(r.cam->streaming());
    }
}

// The last write to 0x0A00 is checked rather than the absence of 0xFFFF, because Sorrel2C runs the
// counter for its warm-up even in trigger mode and stops it afterwards.
TEST_F(SorrelTest, StartInTriggerModeLeavesTheCounterStopped) {
    for (const char* name : {"CSorrel1C", "CSorrel2C", "CSorrel3C", "CSorrel4C", "CSorrel5M"}) {
        SCOPED_TRACE(name);
        SorrelRig& r = openRig(Sorrel(name));
        r.dev->triggerMode = 1;
        ASSERT_EQ(r.dev->StartCamera(0), S_OK);
        EXPECT_EQ(LastWrite(trace.take(), TraceEvent::Write, 0x0A00), 0);
        EXPECT_FALSE(r.cam->streaming());
    }
}

// A continuous start that fails fails the start on every Sorrel1 class (not only on CSorrel1M): the
// camera is not streaming.
TEST_F(SorrelTest, EverySorrel1ReportsAFailedContinuousStart) {
    for (const char* name : {"CSorrel1CV2", "CSorrel1MV2", "CSorrel1M", "CSorrel1C"}) {
        SCOPED_TRACE(name);
        SorrelRig& r = openRig(Sorrel(name));
        // Index and value travel XORed with a key derived from the nonce of this connection. The
        // hook sees the raw request, so it has to undo the XOR before comparing, and the key can
        // be taken only after the open has sent the nonce.
        const std::uint16_t key = usbproto::ScrambleKey(r.cam->nonce());
        r.cam->setRequestHook(
            [key](const sim::ControlRecord& rq, std::vector<std::uint8_t>&, std::uint32_t& error) {
                // The hook refuses the value 0xFFFF alone. The stop before it, which writes 0 to
                // the same register, passes, so the failure comes from the run itself.
                if (rq.bRequest == usbproto::kReqWriteReg && (rq.wIndex ^ key) == 0x0A00 &&
                    (rq.wValue ^ key) == 0xFFFF) {
                    error = plat::kErrorGenFailure;
                    return true;
                }
                return false;
            });
        EXPECT_EQ(r.dev->StartCamera(0), HRESULT_FROM_WIN32(plat::kErrorGenFailure));
        EXPECT_FALSE(r.dev->Started());
    }
}

// The single writes a start acknowledges like a table entry end it when they fail: Sorrel5's readout word
// 0x0200 and Sorrel3C's sensor register 0x305C. The camera is then not streaming.
TEST_F(SorrelTest, AFailingAcknowledgedStartWriteEndsTheStart) {
    // The two registers sit behind different requests, a board write and a sensor write through
    // the bridge, so the request is part of the case. The same address under the other request is
    // let through.
    struct Case {
        const char* model;
        std::uint8_t request;
        std::uint16_t reg;
    } cases[] = {{"CSorrel5M", usbproto::kReqWriteReg, 0x0200},
                 {"CSorrel3C", sorrel::kReqSensorWrite, 0x305C}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        SorrelRig& r = openRig(Sorrel(c.model));
        const std::uint16_t key = usbproto::ScrambleKey(r.cam->nonce());
        r.cam->setRequestHook(
            [key, c](const sim::ControlRecord& rq, std::vector<std::uint8_t>&, std::uint32_t& error) {
                if (rq.bRequest != c.request || (rq.wIndex ^ key) != c.reg) return false;
                error = plat::kErrorGenFailure;
                return true;
            });
        EXPECT_EQ(r.dev->StartCamera(0), HRESULT_FROM_WIN32(plat::kErrorGenFailure));
        EXPECT_FALSE(r.dev->Started());
        // -1 means that 0x0A00 was not written at all: the start ends before even the stop that
        // opens the continuous start.
        EXPECT_EQ(LastWrite(trace.take(), TraceEvent::Write, 0x0A00), -1); // no stream started
        EXPECT_FALSE(r.cam->streaming());
    }
}

TEST_F(SorrelTest, AFailingStartTableEndsTheStartButAFailingReadoutTableDoesNot) {
    // The first half refuses sensor writes from the beginning of the start. The failure of the
    // single write to 0x3009 is passed over, but a failing row of the start-up table ends the
    // start, and the device does not count as started.
    SorrelRig& r = openRig(Sorrel("CSorrel1C"));
    r.cam->failControl(sorrel::kReqSensorWrite, plat::kErrorGenFailure, 3); // 0x3009 ignored, then table A
    EXPECT_TRUE(FAILED(r.dev->StartCamera(0)));
    EXPECT_FALSE(r.dev->Started());

    SorrelRig& q = openRig(Sorrel("CSorrel4M"));
    const std::uint16_t key = usbproto::ScrambleKey(q.cam->nonce());
    // The hook refuses one register, 0x3129, which lies in Sorrel4's readout-mode table. The
    // start-up tables before it and the window after it go through, which isolates the effect of
    // that table failing.
    q.cam->setRequestHook(
        [key](const sim::ControlRecord& rq, std::vector<std::uint8_t>&, std::uint32_t& error) {
            if (rq.bRequest == sorrel::kReqSensorWrite && (rq.wIndex ^ key) == 0x3129) {
                error = plat::kErrorGenFailure;
                return true;
            }
            return false;
        });
    // The start still answers S_OK. The expected trace therefore holds the single readout row sent
    // before the refused one, followed by the complete window, exposure, closing table and
    // continuous start.
    EXPECT_EQ(q.dev->StartCamera(0), S_OK);
    const auto t = trace.take();
    // The readout-mode table stops at the refused row (which the board never took); the start goes on.
    EXPECT_EQ(t, Sorrel34Start(kSorrel4Init, Sorrel4Readout8({S(0x3005, 0)}))) << mtest::Describe(t);
    EXPECT_EQ(LastWrite(t, TraceEvent::Sensor, 0x317C), -1); // the table stopped at the failure
}

// ---- exposure ----

struct ExposureCase {
    const char* model;
    int resolution;
    std::uint16_t speed;
    std::uint32_t us;
    // `lines` is the exposure divided by the line time, rounded to nearest. `frame` is the larger
    // of the readout's shortest frame and `lines` plus a margin (8, or 15 on Sorrel5), and
    // `shutter` is `frame` - `lines`. The shutter line thus counts from the frame's start and does
    // not go below the margin.
    std::uint32_t lineLength, lines, shutter, frame;
};

TEST_F(SorrelTest, ExposureLinesShutterAndFrameLength) {
    // The first two rows show both sides of the choice at line length 520. 10 ms is 710 lines, and
    // 718 with the margin is under 1120, so the frame stays 1120 and the shutter is 410. 100 ms is
    // 7101 lines, so the frame grows to 7109 and the shutter stays at 8. The USB2 row rounds up:
    // 88.76 lines become 89.
    const ExposureCase cases[] = {
        {"CSorrel3C", 0, 0, 10000, 520, 710, 410, 1120},
        {"CSorrel3C", 0, 0, 100000, 520, 7101, 8, 7109},
        {"CSorrel3C USB2", 0, 0, 10000, 4160, 89, 1031, 1120},
        {"CSorrel3C", 0, 2, 1000000000, 260, 142011538, 8, 142011546},
        {"CSorrel1C", 0, 0, 10000, 490, 551, 1597, 2148},
        {"CSorrel1C", 1, 0, 10000, 420, 643, 1557, 2200},
        // The longest exposure: t x 27 does not fit 32 bits.
        {"CSorrel1C", 0, 2, 1000000000, 214, 126168224, 8, 126168232},
        {"CSorrel2C", 1, 2, 10000, 400, 675, 8, 683},
        {"CSorrel5M USB2", 0, 2, 10000, 1472, 489, 97, 586},
        {"CSorrel5C", 0, 2, 1000000000, 234, 307692308, 15, 307692323},
    };
    for (const ExposureCase& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.us));
        SorrelRig& r = startRig(Sorrel(c.model), c.resolution);
        // The speed is forced because a speed equal to the current one would otherwise be skipped.
        // It has to be set before `Timing`, which works from the line length that the speed
        // selects.
        r.dev->DevSetSpeed(c.speed, true);
        ASSERT_EQ(r.dev->LineLength(), c.lineLength);
        const mdl::DialectTiming tm = r.dev->Timing(c.us);
        EXPECT_EQ(tm.lines, c.lines);
        EXPECT_EQ(tm.shutter, c.shutter);
        EXPECT_EQ(tm.frame, c.frame);
        trace.clear();
        r.dev->DevSetExpoTime(c.us);
        const auto t = trace.take();
        // The register base comes from the device's own description, so one check serves the
        // families at 0x3034, 0x3020 and 0x308D. For the shutter 1597 = 0x63D the three bytes are
        // 0x3D, 0x06 and 0.
        const std::uint16_t s0 = r.dev->line.exposure.shutterReg[0];
        EXPECT_EQ(LastWrite(t, TraceEvent::Sensor, s0), c.shutter & 0xFF);
        EXPECT_EQ(LastWrite(t, TraceEvent::Sensor, s0 + 1), (c.shutter >> 8) & 0xFF);
        // The top byte is masked with the bits its register holds on this model, so the
        // expectation has to apply the same mask.
        EXPECT_EQ(LastWrite(t, TraceEvent::Sensor, s0 + 2), (c.shutter >> 16) & r.dev->line.exposure.topMask);
        // The one-second-scale cases reach the high word: 126168232 lines split into 1925 for
        // 0x4000 and 11432 for 0x5000.
        EXPECT_EQ(LastWrite(t, TraceEvent::Write, 0x4000), c.frame >> 16);
        EXPECT_EQ(LastWrite(t, TraceEvent::Write, 0x5000), c.frame & 0xFFFF);
    }
}

TEST_F(SorrelTest, Sorrel5ExposureAtTheConstructedLineLength) {
    // The rig is neither opened nor started, so the line length is the constructor's 246 and not
    // the 234 that a start at speed 2 programs. 10000 x 72 / 246 rounds to 2927 lines, and the
    // margin of 15 makes the frame 2942.
    SorrelRig& r = rig(Sorrel("CSorrel5C"));
    EXPECT_EQ(r.dev->LineLength(), 246u);
    const mdl::DialectTiming t = r.dev->Timing(10000);
    EXPECT_EQ(t.lines, 2927u);
    EXPECT_EQ(t.frame, 2942u);
    EXPECT_EQ(t.shutter, 15u);
}

TEST_F(SorrelTest, ExposureGroupIsHeldAndSorrel1ReleasesBeforeTheFrameLength) {
    SorrelRig& a = startRig(Sorrel("CSorrel1C"));
    a.dev->DevSetExpoTime(10000);
    EXPECT_EQ(Writes(trace.take()),
              (std::vector<TraceEvent>{S(0x3007, 1), S(0x3034, 0x76), S(0x3035, 0x03), S(0x3036, 0),
                                       S(0x3007, 0), W(0x4000, 0), W(0x5000, 2148)}));
    SorrelRig& b = startRig(Sorrel("CSorrel5C"));
    b.dev->DevSetExpoTime(10000);
    const auto t = Writes(trace.take());
    // Seven writes with the hold register first and last leave five between them: three shutter
    // bytes and two frame words. This puts Sorrel5's frame length inside the hold, unlike the
    // Sorrel1 group above.
    ASSERT_EQ(t.size(), 7u);
    EXPECT_EQ(t.front(), S(0x3008, 1));
    EXPECT_EQ(t.back(), S(0x3008, 0));
    (void)a;
}

// ---- gain ----

TEST_F(SorrelTest, GainCodesAtTheRangeEndsAndWorkedValues) {
    struct Case {
        const char* model;
        std::uint16_t percent;
        int code;
    };
    // The codes follow 200 x log10(percent / 100), tenths of a decibel. 141 % gives 29.8 and 5000
    // % gives 339.8: Sorrel1 rounds these to 30 and 340, while Sorrel2C cuts them to 29 and 339.
    // Sorrel4 counts in steps three times as large, so 200 % is 60.2 / 3 = 20 and 5000 % is 113.
    const Case cases[] = {
        {"CSorrel1C", 100, 0},    {"CSorrel1C", 141, 30},   {"CSorrel1C", 200, 60},
        {"CSorrel1C", 5000, 340}, {"CSorrel2C", 100, 0},    {"CSorrel2C", 141, 29},
        {"CSorrel2C", 200, 60},   {"CSorrel2C", 5000, 339}, {"CSorrel3C", 100, 0},
        {"CSorrel3C", 200, 60},   {"CSorrel3C", 5000, 339}, {"CSorrel4M", 100, 0},
        {"CSorrel4M", 200, 20},   {"CSorrel4C", 5000, 113}, {"CSorrel5M", 100, 0},
        {"CSorrel5C", 200, 60},   {"CSorrel5C", 5000, 339},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.percent));
        // The code is plain arithmetic on the model's description, so an unopened rig is enough.
        SorrelRig& r = rig(Sorrel(c.model));
        EXPECT_EQ(r.dev->GainCode(c.percent), c.code);
    }
}

TEST_F(SorrelTest, GainRegisterGroups) {
    struct Case {
        const char* model;
        std::uint16_t percent;
        std::vector<TraceEvent> writes;
    };
    // The codes above 255 show the split into bytes: 340 is 0x154, sent as 0x54 then 1, and 339 is
    // 0x153. The high byte is written even when it is 0, which clears what a higher gain left
    // there. Sorrel4's code fits one register, and its group has no hold around it.
    const Case cases[] = {
        {"CSorrel1MV2", 5000, {S(0x3007, 1), S(0x301F, 0x54), S(0x3020, 1), S(0x3007, 0)}},
        {"CSorrel1MV2", 100, {S(0x3007, 1), S(0x301F, 0), S(0x3020, 0), S(0x3007, 0)}},
        {"CSorrel2C", 5000, {S(0x3001, 1), S(0x3014, 0x53), S(0x3015, 1), S(0x3001, 0)}},
        {"CSorrel3C", 200, {S(0x3001, 1), S(0x3014, 60), S(0x3015, 0), S(0x3001, 0)}},
        {"CSorrel4C", 5000, {S(0x3014, 113)}},
        {"CSorrel5M", 5000, {S(0x3008, 1), S(0x3204, 0x53), S(0x3205, 1), S(0x3008, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        // The camera is started before the gain is set, and `Writes` drops events that are neither
        // board nor sensor writes, so the comparison covers the group alone.
        SorrelRig& r = startRig(Sorrel(c.model));
        EXPECT_EQ(r.dev->DevSetExpoAGain(c.percent), 0);
        EXPECT_EQ(Writes(trace.take()), c.writes);
    }
}

// ---- black level ----

TEST_F(SorrelTest, BlackLevelScalingAndRegisters) {
    struct Case {
        const char* model;
        int resolution;
        std::uint8_t format;
        std::uint16_t level;
        std::vector<TraceEvent> writes;
    };
    // The level is scaled from the output's depth to that of the readout. On CSorrel1C's second
    // resolution 3 becomes 3 x 16 = 48 at 8 bits, and 200 in the deep format becomes 200 / 4 = 50.
    // CSorrel1M's 100 becomes 400 = 0x190 and CSorrel4M's 3 becomes 12, both times 4. CSorrel2C in
    // the deep format and CSorrel5C pass the level unchanged.
    const Case cases[] = {
        {"CSorrel1C", 1, 0, 3, {S(0x3007, 1), S(0x3015, 48), S(0x3016, 0), S(0x3007, 0)}},
        {"CSorrel1C", 1, 1, 200, {S(0x3007, 1), S(0x3015, 50), S(0x3016, 0), S(0x3007, 0)}},
        {"CSorrel1M", 0, 0, 100, {S(0x3007, 1), S(0x3015, 0x90), S(0x3016, 1), S(0x3007, 0)}},
        {"CSorrel2C", 0, 1, 300, {S(0x3001, 1), S(0x300A, 0x2C), S(0x300B, 1), S(0x3001, 0)}},
        {"CSorrel4M", 0, 0, 3, {S(0x3001, 1), S(0x300A, 12), S(0x300B, 0), S(0x3001, 0)}},
        {"CSorrel5C", 0, 0, 0x123, {S(0x3008, 1), S(0x3254, 0x23), S(0x3255, 1), S(0x3008, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        SorrelRig& r = startRig(Sorrel(c.model), c.resolution, c.format);
        EXPECT_EQ(r.dev->DevSetBlackLevel(c.level), S_OK);
        EXPECT_EQ(Writes(trace.take()), c.writes);
    }
    // A device that was not opened answers S_FALSE, a success code, and sends nothing. Callers
    // that test with SUCCEEDED do not see a difference.
    SorrelRig& closed = rig(Sorrel("CSorrel3C"));
    trace.clear();
    EXPECT_EQ(closed.dev->DevSetBlackLevel(3), S_FALSE);
    EXPECT_TRUE(trace.take().empty());
}

// ---- line lengths ----

TEST_F(SorrelTest, LineLengthsBySpeedConnectionAndDepth) {
    struct Case {
        const char* model;
        int resolution;
        std::uint8_t format;
        std::uint16_t speed;
        std::uint32_t lineLength;
    };
    // Speeds above 2 are not clamped to 2: CSorrel1C answers 3750 at speed 7 instead of 214, and
    // CSorrel2C 220 at speed 5 instead of 180. CSorrel5C happens to keep 234 at speed 3. Depth
    // doubles the value on CSorrel1C (214 to 428, 3750 to 7500), but that is no general rule:
    // CSorrel2C goes from 180 to 430 at speed 2.
    const Case cases[] = {
        {"CSorrel1C", 0, 0, 2, 214},        {"CSorrel1C", 0, 1, 2, 428},
        {"CSorrel1C USB2", 0, 1, 0, 10024}, {"CSorrel1C USB2", 1, 0, 1, 770},
        {"CSorrel1C", 0, 0, 7, 3750},       {"CSorrel1C USB2", 0, 1, 7, 7500},
        {"CSorrel2C", 0, 1, 0, 860},        {"CSorrel2C", 1, 0, 1, 540},
        {"CSorrel2C USB2", 1, 1, 2, 1000},  {"CSorrel2C", 0, 0, 5, 220},
        {"CSorrel3C USB2", 0, 0, 0, 4160},  {"CSorrel4M", 0, 1, 1, 730},
        {"CSorrel4C", 0, 0, 9, 1080},       {"CSorrel5M", 0, 1, 0, 1536},
        {"CSorrel5C USB2", 0, 0, 2, 1472},  {"CSorrel5C", 0, 0, 3, 234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " speed " + std::to_string(c.speed));
        // Resolution and format are fixed by the start, since both take part in choosing the line
        // length. The connection comes from the model's row, not from a setting.
        SorrelRig& r = startRig(Sorrel(c.model), c.resolution, c.format);
        r.dev->DevSetSpeed(c.speed, true);
        EXPECT_EQ(r.dev->LineLength(), c.lineLength);
        // The stored value and the register are compared separately, so a speed change that
        // updates one without the other is caught.
        EXPECT_EQ(LastWrite(trace.take(), TraceEvent::Write, 0x8000), c.lineLength);
    }
}

TEST_F(SorrelTest, SpeedUnchangedWithoutForceWritesNothing) {
    SorrelRig& r = startRig(Sorrel("CSorrel3C"));
    // Asking for the speed already in force, without the force flag, ends before the line length
    // and the exposure are written. The other tests pass true for this reason.
    r.dev->DevSetSpeed(r.link->SpeedLevel(), false);
    EXPECT_TRUE(Writes(trace.take()).empty());
}

// ---- windows and regions ----

TEST_F(SorrelTest, FullWindowOfEachResolution) {
    struct Case {
        const char* model;
        int resolution;
        std::uint16_t a200, a400, a600, a800;
    };
    // 0xA200 holds the width in units that depend on the family: ten pixels on Sorrel1 (3040 / 10
    // = 304), four on Sorrel2C and Sorrel5 (1280 / 4 = 320, 720 / 4 = 180), eight on Sorrel3C and
    // Sorrel4 (1920 / 8 = 240). 0xA400 is the height in lines, and 0xA600 and 0xA800 are the
    // window's offsets.
    const Case cases[] = {
        {"CSorrel1C", 0, 304, 2048, 2, 21}, {"CSorrel1C", 1, 152, 1024, 2, 15},
        {"CSorrel2C", 0, 320, 960, 2, 17},  {"CSorrel2C", 1, 160, 480, 2, 13},
        {"CSorrel3C", 0, 240, 1080, 2, 17}, {"CSorrel4M", 0, 240, 1080, 2, 13},
        {"CSorrel5M", 0, 180, 540, 2, 12},  {"CSorrel5C", 0, 180, 540, 2, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.resolution));
        SorrelRig& r = openRig(Sorrel(c.model));
        ASSERT_EQ(r.dev->StartCamera(c.resolution), S_OK);
        const auto t = trace.take();
        EXPECT_EQ(LastWrite(t, TraceEvent::Write, 0xA200), c.a200);
        EXPECT_EQ(LastWrite(t, TraceEvent::Write, 0xA400), c.a400);
        EXPECT_EQ(LastWrite(t, TraceEvent::Write, 0xA600), c.a600);
        EXPECT_EQ(LastWrite(t, TraceEvent::Write, 0xA800), c.a800);
        if (c.resolution == 1) { // the binned readouts are cut by the FPGA alone
            // The register is one of the sensor's crop group, 0x319C on Sorrel1 and 0x3038 on
            // Sorrel2C. -1 shows that the start of the binned readout left it unwritten. Comparing
            // with a std::string matches the name's text and not its pointer.
            EXPECT_EQ(LastWrite(t, TraceEvent::Sensor, c.model == std::string("CSorrel1C") ? 0x319C : 0x3038),
                      -1);
        }
    }
}

TEST_F(SorrelTest, RegionWindowsThenLineLengthAndExposure) {
    struct Case {
        const char* model;
        int resolution;
        // The region is in pixels of the chosen resolution, with right and bottom exclusive: 160
        // to 960 is 800 pixels wide.
        RECT roi;
        std::vector<TraceEvent> writes; // the whole trace
    };
    // In a full readout the sensor crops and the FPGA offsets stay fixed. CSorrel1C's region at
    // (160, 100) of 800 x 400 writes left + 10 = 0xAA, top 0x64, width + 32 = 0x340 and height +
    // 16 = 0x1A0. In a binned readout the FPGA offsets move instead: CSorrel2C's region at (100,
    // 20) gives 0xA600 = 2 + 100 / 4 = 27 and 0xA800 = 13 + 20 = 33.
    const Case cases[] = {
        {"CSorrel1C",
         0,
         {160, 100, 960, 500},
         {S(0x31A5, 0x1),  S(0x31A4, 0x1), S(0x319C, 0xAA), S(0x319D, 0x0), S(0x31A0, 0x64), S(0x31A1, 0x0),
          S(0x319E, 0x40), S(0x319F, 0x3), S(0x31A2, 0xA0), S(0x31A3, 0x1), W(0xA200, 80),   W(0xA400, 400),
          W(0xA600, 2),    W(0xA800, 21),  W(0x8000, 214),  S(0x3007, 0x1), S(0x3034, 0x8),  S(0x3035, 0x0),
          S(0x3036, 0x0),  S(0x3007, 0x0), W(0x4000, 0),    W(0x5000, 1270)}},
        {"CSorrel1C",
         1,
         {80, 10, 400, 330},
         {W(0xA200, 32), W(0xA400, 320), W(0xA600, 10), W(0xA800, 25), W(0x8000, 210), S(0x3007, 0x1),
          S(0x3034, 0x92), S(0x3035, 0x3), S(0x3036, 0x0), S(0x3007, 0x0), W(0x4000, 0), W(0x5000, 2200)}},
        {"CSorrel2C",
         0,
         {256, 300, 768, 600},
         {S(0x3036, 0x10), S(0x3038, 0x34), S(0x3039, 0x1), S(0x303A, 0x34), S(0x303B, 0x1), S(0x303C, 0x0),
          S(0x303D, 0x1),  S(0x303E, 0x20), S(0x303F, 0x2), W(0xA200, 128),  W(0xA400, 300), W(0xA600, 2),
          W(0xA800, 17),   W(0x8000, 180),  S(0x3001, 0x1), S(0x3020, 0x8),  S(0x3021, 0x0), S(0x3022, 0x0),
          W(0x4000, 0),    W(0x5000, 1508), S(0x3001, 0x0)}},
        {"CSorrel2C",
         1,
         {100, 20, 420, 260},
         {W(0xA200, 80), W(0xA400, 240), W(0xA600, 27), W(0xA800, 33), W(0x8000, 400), S(0x3001, 0x1),
          S(0x3020, 0x8), S(0x3021, 0x0), S(0x3022, 0x0), W(0x4000, 0), W(0x5000, 683), S(0x3001, 0x0)}},
        {"CSorrel3C",
         0,
         {400, 304, 1600, 800},
         {S(0x3038, 0x38), S(0x3039, 0x1),  S(0x303A, 0xF8), S(0x303B, 0x1),  S(0x303C, 0x90),
          S(0x303D, 0x1),  S(0x303E, 0xD0), S(0x303F, 0x4),  W(0xA200, 150),  W(0xA400, 496),
          W(0xA600, 2),    W(0xA800, 17),   W(0x8000, 260),  S(0x3001, 0x1),  S(0x3020, 0x8),
          S(0x3021, 0x0),  S(0x3022, 0x0),  W(0x4000, 0),    W(0x5000, 1428), S(0x3001, 0x0)}},
        {"CSorrel4C",
         0,
         {400, 304, 1600, 800},
         {S(0x303C, 0x38), S(0x303D, 0x1),  S(0x303E, 0xF8), S(0x303F, 0x1),  S(0x3040, 0x90),
          S(0x3041, 0x1),  S(0x3042, 0xD0), S(0x3043, 0x4),  W(0xA200, 150),  W(0xA400, 496),
          W(0xA600, 2),    W(0xA800, 13),   W(0x8000, 260),  S(0x3001, 0x1),  S(0x3020, 0x8),
          S(0x3021, 0x0),  S(0x3022, 0x0),  W(0x4000, 0),    W(0x5000, 1428), S(0x3001, 0x0)}},
        {"CSorrel5M",
         0,
         {300, 260, 700, 500},
         {S(0x3310, 0x2C), S(0x3311, 0x1),  S(0x3312, 0x4), S(0x3313, 0x1), S(0x3314, 0xA0),
          S(0x3315, 0x1),  S(0x3316, 0xF8), S(0x3317, 0x0), W(0xA200, 100), W(0xA400, 240),
          W(0xA600, 2),    W(0xA800, 12),   W(0x8000, 234), S(0x3008, 0x1), S(0x308D, 0xF),
          S(0x308E, 0x0),  S(0x308F, 0x0),  W(0x4000, 0),   W(0x5000, 323), S(0x3008, 0x0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        SorrelRig& r = startRig(Sorrel(c.model), c.resolution);
        // Applying a region writes the line length and the exposure after the window, because a
        // lower window can allow a shorter frame. CSorrel5M's 240 lines bring the frame from 586
        // down to 323, which is the 308 lines of 1 ms plus 15.
        r.dev->ApplyRoi(&c.roi);
        const auto t = trace.take();
        EXPECT_EQ(t, c.writes) << mtest::Describe(t);
        // The stored window has to follow the region, since a later bit-depth restart writes the
        // window again from it.
        EXPECT_EQ(r.dev->StoredWindow().height, c.roi.bottom - c.roi.top);
    }
    // The zero rectangle stands for the whole resolution.
    SorrelRig& z = startRig(Sorrel("CSorrel2C"), 1);
    const RECT zero{};
    // The result is the same FPGA window that a start at this resolution programs (640 / 4 = 160
    // wide, 480 high), with the binned readout's crop registers left alone as before.
    z.dev->ApplyRoi(&zero);
    EXPECT_EQ(trace.take(),
              (std::vector<TraceEvent>{W(0xA200, 160), W(0xA400, 480), W(0xA600, 2), W(0xA800, 13),
                                       W(0x8000, 400), S(0x3001, 0x1), S(0x3020, 0x8), S(0x3021, 0x0),
                                       S(0x3022, 0x0), W(0x4000, 0), W(0x5000, 683), S(0x3001, 0x0)}));
}

TEST_F(SorrelTest, RegionAlignment) {
    struct Case {
        const char* model;
        int resolution;
        RECT in, out;
    };
    // Edges move outwards to the model's grid, and a region that is still too small is enlarged.
    // CSorrel1C's 100 to 500 becomes 80 to 560. CSorrel2C's 98 x 98 grows to 320 x 120 from its
    // top left corner. Near the far edge there is no room that way, so CSorrel3C keeps the aligned
    // right and bottom, 1912 and 1070, and moves left to 1512 and top to 766. The second
    // resolution of CSorrel1C accepts 80 x 2 unchanged.
    const Case cases[] = {
        {"CSorrel1C", 0, {2900, 0, 3000, 2048}, {2640, 0, 3040, 2048}},
        {"CSorrel1C", 0, {0, 100, 0, 501}, {0, 100, 400, 502}},
        {"CSorrel1C", 0, {0, 0, 0, 0}, {0, 0, 3040, 2048}},
        {"CSorrel1C", 0, {100, 3, 500, 99}, {80, 2, 560, 322}},
        {"CSorrel1C", 1, {0, 0, 80, 2}, {0, 0, 80, 2}},
        {"CSorrel2C", 0, {1, 1, 99, 99}, {0, 0, 320, 120}},
        {"CSorrel2C", 1, {2, 3, 30, 9}, {0, 2, 32, 10}},
        {"CSorrel3C", 0, {1800, 1000, 1910, 1070}, {1512, 766, 1912, 1070}},
        {"CSorrel4M", 0, {100, 0, 200, 1080}, {96, 0, 416, 1080}},
        {"CSorrel5C", 0, {0, 5, 720, 39}, {0, 4, 720, 40}},
        {"CSorrel5C", 0, {3, 0, 100, 10}, {0, 0, 260, 32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        SorrelRig& r = startRig(Sorrel(c.model), c.resolution);
        RECT out{};
        // The input is passed apart from the output and the aligned rectangle is only computed
        // here; programming it is the work of `ApplyRoi`.
        r.dev->AlignRoi(&out, &c.in);
        EXPECT_EQ(out.left, c.out.left);
        EXPECT_EQ(out.top, c.out.top);
        EXPECT_EQ(out.right, c.out.right);
        EXPECT_EQ(out.bottom, c.out.bottom);
    }
}

// ---- Sorrel2C readout choice and conversion gain ----

TEST_F(SorrelTest, SkipSwitchRestartsTheBinnedReadout) {
    SorrelRig& r = openRig(Sorrel("CSorrel2C"));
    // The speed level is set on the link before the start, which reads it from there. Speed 1
    // gives the pair 540 and 270, so the effect of skipping on the line length is easy to see.
    r.link->SetSpeedLevel(1);
    ASSERT_EQ(r.dev->StartCamera(1), S_OK);
    EXPECT_EQ(r.dev->LineLength(), 540u);
    trace.clear();
    // `DevSetSkip` belongs to the CSorrel2C class and not to the base the rig holds. The cast is
    // valid because the rig was built from the CSorrel2C row.
    auto& dev = static_cast<CSorrel2C&>(*r.dev);
    dev.DevSetSkip(1);
    const auto t = trace.take();
    // The request with 0 holds the stream and the one with 3 resumes it, and everything between is
    // rewritten in standby or just after it. Halving the line length doubles the lines of 10 ms
    // from 500 to 1000, so the frame grows from its shortest, 550, to 1008. The 50 ms sleep
    // follows the release from standby and precedes the line length.
    EXPECT_EQ(t, (std::vector<TraceEvent>{
                     P(usbproto::kReqSysInit, 0x000F, 0), S(0x3000, 0x1), S(0x3005, 0x0), S(0x3006, 0x33),
                     S(0x3007, 0x0), S(0x3009, 0x10), S(0x3044, 0xE0), W(0x0200, 4), S(0x3000, 0x0), Sl(50),
                     W(0x8000, 270), S(0x3001, 0x1), S(0x3020, 0x8), S(0x3021, 0x0), S(0x3022, 0x0),
                     W(0x4000, 0), W(0x5000, 1008), S(0x3001, 0x0), P(usbproto::kReqSysInit, 0x000F, 3)}))
        << mtest::Describe(t);
    EXPECT_EQ(r.dev->LineLength(), 270u);
    // Skipping reads different photosites from binning, so the skip setting has a table of its
    // own, index 2, next to those of the two resolutions. It has to change together with the
    // readout.
    EXPECT_EQ(r.skip->ActiveDefectTable(), 2u);
    EXPECT_TRUE(r.cam->streaming());
    dev.DevSetSkip(2); // both mean skipping
    EXPECT_TRUE(trace.take().empty());
}

TEST_F(SorrelTest, SkipSwitchDuringTheFullReadoutOnlyStoresIt) {
    SorrelRig& r = startRig(Sorrel("CSorrel2C"), 0);
    static_cast<CSorrel2C&>(*r.dev).DevSetSkip(1);
    EXPECT_TRUE(trace.take().empty());
    EXPECT_EQ(r.skip->SkipFlag(), 1);
    // The trace is not cleared after the stop, so the expected sequence below begins with the
    // stop's writes: the two of the trigger (0), then standby.
    r.dev->StopCamera();
    ASSERT_EQ(r.dev->StartCamera(1), S_OK);
    // The stop, then the start of the 640 x 480 readout with the skipping group and its line length (speed 2:
    // 200).
    const auto t = trace.take();
    // The skipping group appears although the choice was made during another readout, which proves
    // that the stored flag is read at the start. 10 ms at line length 200 is 1350 lines, hence the
    // frame of 1358. The closing exposure of 1 ms is 135 lines in the shortest frame of 550, so
    // its shutter is 415.
    const Trace want = Trace{W(0x0A00, 0), W(0x0A00, 0), S(0x3003, 1), Sl(10)} +
                       Sorrel2CStart(Trace{S(0x3005, 0), S(0x3006, 0x33), S(0x3007, 0), S(0x3009, 0x10),
                                           S(0x3044, 0xE0), W(0x0200, 4), W(0xA200, 160), W(0xA400, 480),
                                           W(0xA600, 2), W(0xA800, 13), W(0x8000, 200)} +
                                         Exposure(0x3001, 0x3020, 8, 1358),
                                     415, 550);
    EXPECT_EQ(t, want) << mtest::Describe(t);
}

TEST_F(SorrelTest, ConversionGainRegister) {
    struct Case {
        const char* model;
        int resolution;
        std::uint8_t format, mode;
        std::uint16_t value;
    };
    // Bit 4 of 0x3009 is the gain mode and bit 0 is set for the deep readout, so both settings
    // share one register and a write has to carry both: mode 1 in the deep format is 0x11.
    // Sorrel2C's 640 x 480 readout leaves bit 0 clear in the deep format too, giving 0x10 and
    // 0x00.
    const Case cases[] = {
        {"CSorrel2C", 1, 1, 1, 0x10}, {"CSorrel2C", 1, 1, 0, 0x00}, {"CSorrel2C", 0, 1, 1, 0x11},
        {"CSorrel3C", 0, 0, 1, 0x10}, {"CSorrel3C", 0, 1, 0, 0x01}, {"CSorrel4M", 0, 1, 1, 0x11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        SorrelRig& r = startRig(Sorrel(c.model), c.resolution, c.format);
        EXPECT_EQ(r.dev->DevSetCG(c.mode), S_OK);
        EXPECT_EQ(Writes(trace.take()), std::vector<TraceEvent>{S(0x3009, c.value)});
    }
    // Two refusals are told apart. A model with the feature answers S_FALSE while closed; a model
    // without it answers E_NOTIMPL even when open and started.
    EXPECT_EQ(rig(Sorrel("CSorrel3C")).dev->DevSetCG(1), S_FALSE);
    EXPECT_EQ(startRig(Sorrel("CSorrel5C")).dev->DevSetCG(1), E_NOTIMPL);
    EXPECT_EQ(startRig(Sorrel("CSorrel1C")).dev->DevSetCG(1), E_NOTIMPL);
}

// ---- restarts on a stopped camera ----

TEST_F(SorrelTest, ChangesOnAStoppedCameraNeverStartStreaming) {
    for (const char* name : {"CSorrel1C", "CSorrel2C", "CSorrel3C", "CSorrel4M", "CSorrel5C"}) {
        SCOPED_TRACE(name);
        // Sorrel2C is started in its binned readout because the skip choice restarts just that
        // one. In the full readout the later `DevSetSkip` would have nothing to suppress and the
        // check would prove nothing.
        SorrelRig& r = startRig(Sorrel(name), name == std::string("CSorrel2C") ? 1 : 0);
        r.dev->StopCamera();
        EXPECT_FALSE(r.dev->Started());
        EXPECT_FALSE(r.cam->streaming());
        trace.clear();
        r.link->SetPixelFormat(1);
        // The new format is put on the link first and the device told afterwards, the order used
        // by the other bit-depth tests here as well.
        r.dev->DevSetBitDepth(1);
        if (auto* two = dynamic_cast<CSorrel2C*>(r.dev.get())) two->DevSetSkip(1);
        // Mode 0 is continuous running, so on a started camera `SetTriggerMode` could be expected
        // to run the counter. The stopped camera must not do so.
        r.dev->triggerMode = 0;
        r.dev->SetTriggerMode();
        // Two events can set frames flowing: the system request with value 3, which resumes the
        // stream, and a count other than 0 in 0x0A00. Other writes are allowed, since the settings
        // may still be programmed on a stopped camera.
        for (const TraceEvent& e : trace.take()) {
            EXPECT_FALSE(e.kind == TraceEvent::Request && e.request == usbproto::kReqSysInit && e.value == 3);
            EXPECT_FALSE(e.kind == TraceEvent::Write && e.reg == 0x0A00 && e.value != 0);
        }
        EXPECT_FALSE(r.cam->streaming());
        // The next start takes the new depth.
        ASSERT_EQ(r.dev->StartCamera(0), S_OK);
        // At resolution 0 the word 0x0200 is 0 for 8 bits and 1 for the deep readout, so the last
        // value shows that the stored format reached the new start.
        EXPECT_EQ(LastWrite(trace.take(), TraceEvent::Write, 0x0200), 1);
    }
}

TEST_F(SorrelTest, BitDepthRestartWhileStreaming) {
    SorrelRig& r = startRig(Sorrel("CSorrel3C"));
    // The gain is placed on the link without a write by this test; the restart has to fetch it
    // from there. 200 % is code 60, which differs from the default of 0 and so makes the restored
    // gain visible.
    r.link->SetGain(200);
    trace.clear();
    r.link->SetPixelFormat(1);
    r.dev->DevSetBitDepth(1);
    // The stream held, the whole start at 12 bits (line length 540), the gain, the exposure, the commit and
    // the stream resumed.
    const Trace deep3C = Exposure(0x3001, 0x3020, 436, 1120);
    const auto three = trace.take();
    const Trace want3C =
        Trace{P(usbproto::kReqSysInit, 0x000F, 0)} +
        Sorrel34Start(Trace{S(0x305C, 0x18)} + Rows(sorrel::kSorrel3CInit),
                      Trace{S(0x3007, 0x40), S(0x3005, 1), S(0x3044, 0xF1), S(0x3009, 0x11), W(0x0200, 1)} +
                          kSorrel3CFullWindow + Trace{W(0x8000, 540)} + deep3C) +
        kGain200 + deep3C + Trace{P(usbproto::kReqCommit), P(usbproto::kReqSysInit, 0x000F, 3)};
    EXPECT_EQ(three, want3C) << mtest::Describe(three);
    EXPECT_TRUE(r.cam->streaming());

    // Sorrel2C re-applies the exposure before the gain.
    SorrelRig& two = startRig(Sorrel("CSorrel2C"));
    two.link->SetGain(200);
    trace.clear();
    two.link->SetPixelFormat(1);
    two.dev->DevSetBitDepth(1);
    const auto t = trace.take();
    const Trace deep2C = Exposure(0x3001, 0x3020, 372, 1000); // 10 ms at line length 430
    // At line length 430 the 1 ms exposure of the start's end is 63 lines, so its shutter is 1000
    // - 63 = 937. The start leaves that short exposure in the sensor, and without the `deep2C`
    // group after it the stream would resume at 1 ms instead of 10.
    const Trace want = Trace{P(usbproto::kReqSysInit, 0x000F, 0)} +
                       Sorrel2CStart(Trace{S(0x3006, 0), S(0x3007, 0x40), W(0x0200, 1), S(0x3005, 1),
                                           S(0x3044, 0xE1), S(0x3009, 0x11)} +
                                         kSorrel2CFullWindow + Trace{W(0x8000, 430)} + deep2C,
                                     937, 1000) +
                       deep2C + kGain200 +
                       Trace{P(usbproto::kReqCommit), P(usbproto::kReqSysInit, 0x000F, 3)};
    EXPECT_EQ(t, want) << mtest::Describe(t);
}

// The restart for a new bit depth while a region is read writes the region's window again, not the whole
// resolution's, so the frames keep the size the reader asks for; a start programs the resolution again.
TEST_F(SorrelTest, BitDepthRestartKeepsTheRegion) {
    // The region is 480 x 480 in every case, so the width word shows the family's unit: 480 / 10 =
    // 48, 480 / 4 = 120 and 480 / 8 = 60. The regions already lie on each model's grid.
    struct Case {
        const char* model;
        int resolution;
        RECT region;
        std::uint16_t widthWord; // register word 0xA200 of the region
    } cases[] = {{"CSorrel1CV2", 0, {240, 240, 720, 720}, 48}, {"CSorrel1M", 1, {240, 240, 720, 720}, 48},
                 {"CSorrel2C", 0, {240, 240, 720, 720}, 120},  {"CSorrel2C", 1, {160, 0, 640, 480}, 120},
                 {"CSorrel3C", 0, {240, 240, 720, 720}, 60},   {"CSorrel4M", 0, {240, 240, 720, 720}, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " resolution " + std::to_string(c.resolution));
        SorrelRig& r = startRig(Sorrel(c.model), c.resolution);
        r.dev->ApplyRoi(&c.region);
        trace.clear();
        r.link->SetPixelFormat(1);
        r.dev->DevSetBitDepth(1);
        const std::uint16_t w = static_cast<std::uint16_t>(c.region.right - c.region.left);
        const std::uint16_t h = static_cast<std::uint16_t>(c.region.bottom - c.region.top);
        const auto t = trace.take();
        // The filter keeps all writes of the register, and the list holds one. A restart that
        // first wrote the full window and then corrected it would fail here, even though its last
        // value was right.
        EXPECT_EQ(mtest::Only(t, {0xA200}), std::vector<TraceEvent>{W(0xA200, c.widthWord)});
        EXPECT_EQ(mtest::Only(t, {0xA400}), std::vector<TraceEvent>{W(0xA400, h)});
        const CSonyModel::Window kept = r.dev->StoredWindow();
        EXPECT_EQ(kept.width, w);
        EXPECT_EQ(kept.height, h);
        const ResolutionEntry& e = r.dev->spec.resolutions[c.resolution];
        // The buffer is sized for the region in the deep format, with 0x80000 spare bytes, the
        // largest packet size seen in these tests.
        mtest::OwnedSlot s(r.dev->FrameBytes(e.width, e.height, &c.region, 1) + 0x80000, 1);
        // Two grabbed frames show that the board sends the size the reader asks for. With the full
        // window programmed, the two would disagree after the restart.
        for (int k = 0; k < 2; ++k)
            ASSERT_EQ(r.dev->DevGrabFrame(s.slot, e.width, e.height, &c.region, nullptr), kGrabFrame);
        // An ordinary start does not keep the region: it goes back to the whole resolution, and
        // the stored window follows.
        ASSERT_EQ(r.dev->StartCamera(c.resolution), S_OK);
        EXPECT_EQ(r.dev->StoredWindow().width, e.width);
    }
}

TEST_F(SorrelTest, Sorrel5BitDepthChangeKeepsTheSetUp) {
    SorrelRig& r = startRig(Sorrel("CSorrel5M"));
    // Speed 0 is set so that the line length after the change, 1536, cannot come from the default
    // speed 2. 1 ms is then 47 lines, and 586 - 47 = 539.
    r.dev->DevSetSpeed(0, true);
    trace.clear();
    r.link->SetPixelFormat(1);
    r.dev->DevSetBitDepth(1);
    const auto t = trace.take();
    EXPECT_EQ(Writes(t).front(), S(0x3008, 1));
    // The whole change: the stream held, the depth registers in their hold, the line length of speed 0 and
    // the exposure (1 ms: shutter 539 of 586 lines), the commit, the stream resumed.
    const Trace want = Trace{P(usbproto::kReqSysInit, 0x000F, 0),
                             S(0x3008, 1),
                             W(0x0200, 1),
                             S(0x3182, 4),
                             S(0x300C, 1),
                             S(0x3016, 1),
                             S(0x3008, 0),
                             W(0x8000, 1536)} +
                       Exposure(0x3008, 0x308D, 539, 586) +
                       Trace{P(usbproto::kReqCommit), P(usbproto::kReqSysInit, 0x000F, 3)};
    EXPECT_EQ(t, want) << mtest::Describe(t);
    // 0x3089 belongs to a start-up table and 0x3310 to the window group. Their absence shows that
    // Sorrel5 changes depth in place, where Sorrel3C and Sorrel2C go through their whole start.
    EXPECT_EQ(LastWrite(t, TraceEvent::Sensor, 0x3089), -1); // no start-up table
    EXPECT_EQ(LastWrite(t, TraceEvent::Sensor, 0x3310), -1); // no window
}

// ---- sequence lock ----

TEST_F(SorrelTest, RegisterGroupsWaitForTheSequenceLock) {
    SorrelRig& r = startRig(Sorrel("CSorrel2C"));
    // The test thread takes the lock before the writers exist, so neither can get in first.
    std::unique_lock<plat::CountedRecursiveMutex> held(r.dev->sequenceMutex);
    std::thread gain([&r] { r.dev->DevSetExpoAGain(5000); });
    std::thread black([&r] { r.dev->DevSetBlackLevel(3); });
    // Both writers wait for the lock, and have written nothing.
    EXPECT_TRUE(lvxtest::WaitUntil([&r] { return r.dev->sequenceMutex.waiting() == 2; }));
    EXPECT_TRUE(Writes(trace.take()).empty());
    held.unlock();
    // Both threads are joined before the first ASSERT that follows, because a failed ASSERT
    // returns from the test, and destroying a std::thread that is still joinable ends the program.
    lvxtest::Join(gain, "the gain writer to end");
    lvxtest::Join(black, "the black level writer to end");
    // Each group stays whole: the hold brackets do not interleave.
    const auto t = Writes(trace.take());
    // Two groups of four writes are expected. Which thread gets the lock first is not fixed, so
    // the hold brackets are checked at places 0, 3, 4 and 7 but not the registers between them.
    ASSERT_EQ(t.size(), 8u);
    EXPECT_EQ(t[0], S(0x3001, 1));
    EXPECT_EQ(t[3], S(0x3001, 0));
    EXPECT_EQ(t[4], S(0x3001, 1));
    EXPECT_EQ(t[7], S(0x3001, 0));
}

// ---- temperature ----

TEST_F(SorrelTest, Sorrel5Thermometer) {
    // The conversion is linear in tenths of a degree and falls by about 3.04 per count: 2463 at 0
    // reaches 0 at 810, and 190 counts more give -576. The sensor's count runs against the
    // temperature.
    EXPECT_EQ(CSorrel5::TemperatureOf(0), 2463);
    EXPECT_EQ(CSorrel5::TemperatureOf(810), 0);
    EXPECT_EQ(CSorrel5::TemperatureOf(1000), -576);
    SorrelRig& r = openRig(Sorrel("CSorrel5C"));
    // The count 1000 is 0x3E8, placed as 0xE8 in the low register and 3 in the high one.
    r.cam->setSensorReg(0x301E, 1000 & 0xFF);
    r.cam->setSensorReg(0x301F, 1000 >> 8);
    std::int16_t t = 0;
    ASSERT_EQ(r.dev->GetTemperature(&t), S_OK);
    EXPECT_EQ(t, -576);
    // 0x301D is set and cleared before the bytes are read, low byte first. The pulse has to come
    // before both reads.
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{S(0x301D, 1), S(0x301D, 0),
                                                     TraceEvent{TraceEvent::Read, 0x27, 0x301E, 0},
                                                     TraceEvent{TraceEvent::Read, 0x27, 0x301F, 0}}));
    r.board->setSensorReadFault(0x301E, 0x11,
                                false); // a bad status on the low byte: the byte received counts
    t = 0;
    ASSERT_EQ(r.dev->GetTemperature(&t), S_OK);
    EXPECT_EQ(t, -576);
    r.board->setSensorReadFault(0x301E, 8, true); // the low byte is lost: counted as 0
    ASSERT_EQ(r.dev->GetTemperature(&t), S_OK);
    EXPECT_EQ(t, CSorrel5::TemperatureOf(0x300));
    // The bytes are not treated alike. A bad status on the high byte fails the reading, where the
    // same status on the low byte was tolerated: a wrong low byte shifts the result by at most 255
    // counts, a wrong high byte by multiples of 256.
    r.board->setSensorReadFault(0x301F, 0x11, false);
    EXPECT_EQ(r.dev->GetTemperature(&t), E_FAIL);
    r.board->setSensorReadFault(0x301F, 8, true);
    EXPECT_TRUE(FAILED(r.dev->GetTemperature(&t)));
}

TEST_F(SorrelTest, BoardThermometer) {
    SorrelRig& r = openRig(Sorrel("CSorrel4M"));
    r.cam->setTemperatureBytes(0x19, 0x00); // 0x1900 >> 5 = 200 eighths: 25.0 degrees
    std::int16_t t = 0;
    ASSERT_EQ(r.dev->DevGetTemperature(&t), S_OK);
    EXPECT_EQ(t, 250);
    // One failed request turns into E_FAIL; the transport's own error code is not passed on.
    r.cam->failControl(usbproto::kReqTemperature, plat::kErrorGenFailure, 1);
    EXPECT_EQ(r.dev->DevGetTemperature(&t), E_FAIL);
    // CSorrel1M and CSorrel1CV2 are in the same sensor family, yet one has no thermometer and the
    // other has, so support depends on the model and not on the family.
    EXPECT_EQ(openRig(Sorrel("CSorrel1M")).dev->DevGetTemperature(&t), E_NOTIMPL);
    EXPECT_EQ(openRig(Sorrel("CSorrel1CV2")).dev->DevGetTemperature(&t), S_OK);
}

// ---- other operations ----

TEST_F(SorrelTest, St4GuideRefusesDirectionsAbove4) {
    SorrelRig& r = openRig(Sorrel("CSorrel3C"));
    // The direction is checked before a request is built, so the trace stays empty. 4 is the
    // highest direction accepted, and a duration of 0 is valid with it.
    EXPECT_EQ(r.dev->ST4PlusGuide(5, 100), E_INVALIDARG);
    EXPECT_EQ(r.dev->ST4PlusGuide(0xFF, 100), E_INVALIDARG);
    EXPECT_TRUE(trace.take().empty());
    EXPECT_EQ(r.dev->ST4PlusGuide(4, 0), S_OK);
}

TEST_F(SorrelTest, DefectTablesOnePerResolutionAndOneForTheSkippingReadout) {
    for (const SorrelCase& m : kSorrels) {
        SCOPED_TRACE(m.name);
        SorrelRig& r = rig(m);
        // Sorrel1 has two resolutions and so two tables. Sorrel2C also has two, plus the skipping
        // one at index 2, making three; the remaining families have one resolution and one table.
        const std::uint32_t expected = m.family == SorrelFamily::Sorrel1    ? 2
                                       : m.family == SorrelFamily::Sorrel2C ? 3
                                                                            : 1;
        EXPECT_EQ(HelperDefaultsOf(r.dev->spec, r.info->flags).defectTables, expected);
    }
}

// No Sorrel model has a cooler: fan, cooler and its target answer E_NOTIMPL (S_FALSE while closed) and send
// nothing; the cooling power's full scale is 0.
TEST_F(SorrelTest, NoModelHasACooler) {
    for (const SorrelCase& m : kSorrels) {
        SCOPED_TRACE(m.name);
        SorrelRig& r = openRig(m);
        EXPECT_EQ(r.dev->DevSetFan(1), E_NOTIMPL);
        EXPECT_EQ(r.dev->DevSetTEC(true), E_NOTIMPL);
        EXPECT_EQ(r.dev->DevSetTECTarget(-50), E_NOTIMPL);
        EXPECT_EQ(r.dev->DevCoolingPowerMax(), 0);
        EXPECT_TRUE(trace.take().empty());
        // Closing produces traffic of its own, which is cleared so that the next check covers the
        // refused calls alone. The closed state is tested before the missing feature, hence
        // S_FALSE here for the calls that gave E_NOTIMPL above.
        r.dev->CloseUSB();
        trace.clear();
        EXPECT_EQ(r.dev->DevSetFan(0), S_FALSE);
        EXPECT_EQ(r.dev->DevSetTEC(false), S_FALSE);
        EXPECT_EQ(r.dev->DevSetTECTarget(0), S_FALSE);
        EXPECT_TRUE(trace.take().empty());
    }
}

// Nominal frame rates of every resolution and of an index past the list (the first resolution's).
TEST_F(SorrelTest, FrameRatesOfEveryIndex) {
    struct Case {
        const char* model;
        // Only Sorrel2C has a rate of its own at index 1 here, 240; its indices 2, 5 and -1 fall
        // back to 150. The negative index has to be caught before the list is read.
        std::vector<std::int32_t> rates; // indices 0, 1, 2, 5, -1
    } cases[] = {{"CSorrel1CV2", {59, 59, 59, 59, 59}},         {"CSorrel1M USB2", {59, 59, 59, 59, 59}},
                 {"CSorrel2C", {150, 240, 150, 150, 150}},      {"CSorrel3C", {126, 126, 126, 126, 126}},
                 {"CSorrel4M USB2", {126, 126, 126, 126, 126}}, {"CSorrel5C", {520, 520, 520, 520, 520}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        SorrelRig& r = rig(Sorrel(c.model));
        std::vector<std::int32_t> got;
        for (std::int32_t i : {0, 1, 2, 5, -1})
            got.push_back(r.dev->GetFrameRate(i));
        EXPECT_EQ(got, c.rates);
    }
}

TEST_F(SorrelTest, RangesRatesStopAndPreset) {
    SorrelRig& five = startRig(Sorrel("CSorrel5C"));
    std::uint32_t lo = 0, hi = 0, def = 0;
    five.dev->ExpoTimeRange(&lo, &hi, &def);
    EXPECT_EQ(lo, 100u);
    EXPECT_EQ(hi, 1000000000u);
    EXPECT_EQ(def, 1000u);
    EXPECT_EQ(five.dev->GetFrameRate(0), 520);
    PresetRecord p{};
    // The record starts zeroed, so the values other than 0 come from the device: 1000 us, the same
    // as Sorrel5's default exposure, speed 2 and black level 3. A fan value of 0 fits a model
    // without one.
    five.dev->DevDefaultPreset(&p);
    EXPECT_EQ(p.videoModeTime, 1000u);
    EXPECT_EQ(p.speed, 2);
    EXPECT_EQ(p.fan, 0);
    EXPECT_EQ(p.blackLevel, 3);
    five.dev->StopCamera();
    // The families enter standby through different registers: 0x3000 on Sorrel5, 0x3003 with a 10
    // ms sleep on Sorrel2C, 0x3009 with a 100 ms sleep on Sorrel1. On each of them the counter is
    // stopped before standby.
    EXPECT_EQ(Writes(trace.take()), (std::vector<TraceEvent>{W(0x0A00, 0), W(0x0A00, 0), S(0x3000, 1)}));

    SorrelRig& two = startRig(Sorrel("CSorrel2C"));
    EXPECT_EQ(two.dev->GetFrameRate(1), 240);
    two.dev->StopCamera();
    // The trigger (0) (its two writes), then standby.
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{W(0x0A00, 0), W(0x0A00, 0), S(0x3003, 1), Sl(10)}));
    SorrelRig& one = startRig(Sorrel("CSorrel1MV2"));
    one.dev->StopCamera();
    EXPECT_EQ(trace.take(), (std::vector<TraceEvent>{W(0x0A00, 0), W(0x0A00, 0), S(0x3009, 1), Sl(100)}));
    std::uint16_t version = 0;
    // The version register is read after the stop, since a stopped camera is still open and
    // answers register reads.
    one.cam->setReg(0xFEFF, 0x0123);
    EXPECT_EQ(one.dev->GetFpgaVersion(&version), S_OK);
    EXPECT_EQ(version, 0x0123);
}

// ---- frames ----

TEST_F(SorrelTest, FrameSizesAndPackets) {
    SorrelRig& two = rig(Sorrel("CSorrel2C"));
    // A frame is its pixels plus a trailer of 4 bytes: 640 x 480 + 4 = 307204 at one byte a pixel,
    // 1280 x 960 x 2 + 4 = 2457604 in the deep format, 320 x 120 + 4 = 38404 for the region. The
    // packet size depends on the width.
    EXPECT_EQ(two.dev->FrameBytes(640, 480, nullptr, 0), 307204u);
    EXPECT_EQ(two.dev->PacketSizeFor(640), 0x20000u);
    EXPECT_EQ(two.dev->FrameBytes(1280, 960, nullptr, 1), 2457604u);
    EXPECT_EQ(two.dev->PacketSizeFor(1280), 0x40000u);
    const RECT roi{0, 0, 320, 120};
    EXPECT_EQ(two.dev->FrameBytes(1280, 960, &roi, 0), 38404u);
    const RECT inverted{320, 0, 0, 120};
    // A rectangle whose right lies left of its left edge gives 0 bytes, and the grab reports
    // failure, so the small 64-byte slot is not written beyond its end.
    EXPECT_EQ(two.dev->FrameBytes(1280, 960, &inverted, 0), 0u);
    mtest::OwnedSlot s(64);
    EXPECT_EQ(two.dev->DevGrabFrame(s.slot, 1280, 960, &inverted, nullptr), kGrabFailed);
    SorrelRig& one = rig(Sorrel("CSorrel1C"));
    EXPECT_EQ(one.dev->PacketSizeFor(3040), 0x80000u);
}

TEST_F(SorrelTest, EveryModelStreamsRawFramesFromItsBoard) {
    for (const SorrelCase& m : kSorrels) {
        const std::string name = m.name;
        if (name.find("USB2") != std::string::npos) continue;
        for (int res = 0; res < 2; ++res) {
            SorrelRig& r = openRig(m);
            // The index falls back to 0 for a model with one resolution, because the reference is
            // formed before the check that leaves the loop; without the fallback it would read
            // past the list.
            const ResolutionEntry& e =
                r.dev->spec.resolutions[res < static_cast<int>(r.dev->spec.resolutionCount) ? res : 0];
            if (res >= static_cast<int>(r.dev->spec.resolutionCount)) break;
            SCOPED_TRACE(name + " " + std::to_string(res));
            // Sorrel2C's full readout is streamed in the deep format, so two-byte pixels pass
            // through the grab as well. The same value goes to the link, to `FrameBytes` and to
            // the slot, which have to agree.
            const std::uint8_t format = name == "CSorrel2C" && res == 0 ? 1 : 0;
            r.link->SetPixelFormat(format);
            ASSERT_EQ(r.dev->StartCamera(res), S_OK);
            const std::uint32_t bytes = r.dev->FrameBytes(e.width, e.height, nullptr, format);
            // The buffer is sized from the packet size as well as the frame size, so a transfer
            // made in whole packets has room for its last one.
            mtest::OwnedSlot s(r.dev->FrameBufferBytes(r.dev->PacketSizeFor(e.width), bytes), format);
            for (int i = 0; i < 2; ++i)
                ASSERT_EQ(r.dev->DevGrabFrame(s.slot, e.width, e.height, nullptr, nullptr), kGrabFrame);
            EXPECT_EQ(s.slot.flags, 0u);
            EXPECT_EQ(s.slot.trailerLength, 4u);
            // The pattern's full-level corner square shows through (clipped or bright).
            EXPECT_GT(s.storage[0] | s.storage[1], 0);
            r.dev->StopCamera();
            EXPECT_FALSE(r.cam->streaming());
            r.dev->CloseUSB();
        }
    }
}

// ---- the continuous start alone ----

// Each case fails one write of the trigger word 0x0A00 alone: the `nth` write of `value` in the start. Only
// the continuous start outside trigger mode (the last write of 0xFFFF) decides the start's result, on every
// family; Sorrel2C's warm-up run and the trigger (0) after it are ignored. In trigger mode there is no
// continuous start, and the start succeeds with the counter stopped whichever write fails.
TEST_F(SorrelTest, OnlyTheContinuousStartDecidesTheStartsResult) {
    struct Case {
        const char* model;
        bool triggerMode;
        std::uint16_t value;
        // Counted from 0 among the writes of `value`: on Sorrel2C, 0 with 0xFFFF is the warm-up
        // run and 1 is the continuous start.
        std::uint32_t nth;
        int traced; // writes of `value` to 0x0A00 the board took
        bool fails; // the start answers the write's failure and nothing streams
    };
    // A refused write does not reach the board and so is missing from `traced`. Sorrel2C writes 0
    // four times in a start: before the warm-up, twice for the trigger (0) and once more after it.
    // Failing the one at index 2 leaves three. In trigger mode 0xFFFF is written for the warm-up
    // alone, so failing it leaves none.
    const Case cases[] = {
        {"CSorrel1CV2", false, 0xFFFF, 0, 0, true},
        {"CSorrel1MV2", false, 0xFFFF, 0, 0, true},
        {"CSorrel1M", false, 0xFFFF, 0, 0, true},
        {"CSorrel1C", false, 0xFFFF, 0, 0, true},
        {"CSorrel2C", false, 0xFFFF, 1, 1, true}, // the continuous start after the warm-up
        {"CSorrel2C USB2", false, 0xFFFF, 1, 1, true},
        {"CSorrel3C", false, 0xFFFF, 0, 0, true},
        {"CSorrel4M", false, 0xFFFF, 0, 0, true},
        {"CSorrel4C", false, 0xFFFF, 0, 0, true},
        {"CSorrel5M", false, 0xFFFF, 0, 0, true},
        {"CSorrel5C", false, 0xFFFF, 0, 0, true},
        {"CSorrel5C USB2", false, 0xFFFF, 0, 0, true},
        {"CSorrel2C", false, 0xFFFF, 0, 1, false}, // the warm-up run
        {"CSorrel2C", false, 0, 2, 3, false},      // the trigger (0) after it
        {"CSorrel2C", true, 0xFFFF, 0, 0, false},  // the warm-up run in trigger mode
        {"CSorrel2C", true, 0, 2, 3, false},       // the trigger (0) in trigger mode; the stop after it
        {"CSorrel1M", true, 0xFFFF, 0, 0, false},  // nothing to fail: no continuous start
        {"CSorrel3C", true, 0xFFFF, 0, 0, false},
        {"CSorrel5M", true, 0xFFFF, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + (c.triggerMode ? " in trigger mode, " : ", ") + "write " +
                     std::to_string(c.nth) + " of " + std::to_string(c.value));
        SorrelRig& r = openRig(Sorrel(c.model));
        // The mode has to be set before the start, which decides from it whether the continuous
        // start is made.
        r.dev->triggerMode = c.triggerMode ? 1 : 0;
        r.cam->failWrite(usbproto::kReqWriteReg, 0x0A00, c.value, c.nth, plat::kErrorGenFailure);
        EXPECT_EQ(r.dev->StartCamera(0), c.fails ? HRESULT_FROM_WIN32(plat::kErrorGenFailure) : S_OK);
        EXPECT_EQ(r.dev->Started(), !c.fails);
        // `Started` and `streaming` are separate: in trigger mode the device counts as started
        // while its board sends nothing until a trigger arrives.
        EXPECT_EQ(r.cam->streaming(), !c.fails && !c.triggerMode);
        int traced = 0;
        // Counting the traced writes confirms that the intended one was refused. A wrong `nth`
        // could otherwise leave the failure unused and still satisfy the cases that expect S_OK.
        for (const TraceEvent& e : trace.take())
            traced += e == W(0x0A00, c.value);
        EXPECT_EQ(traced, c.traced);
    }
}

} // namespace
} // namespace stest
