// The Sorrel cameras opened through their catalog factories and the enumeration, streamed through the whole
// pipeline to a data callback and closed; the settings that only show on the composed camera (the skip
// choice of the 640 x 480 readout with its defect table, a bit-depth restart while streaming, the software
// trigger, conversion gain and temperature by model).
#include "tests/models/camera_fixture.h"
#include "tests/models/model_fixture.h"
#include "tests/models/sorrel_fixture.h"
#include "tests/support/held_context.h"

#include "camera/velkor_options.h"
#include "core/usb/vendor_request.h"
#include "models/shared_tables/sensor_tables.h"
#include "pipeline/defect/defect_tables.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace {

using namespace camtest;
using mtest::Only;
using mtest::Trace;
using mtest::U;
using mtest::W;
using mtest::operator+;
using sim::TraceEvent;
using stest::S;

// The rows of a start-up table as the camera's trace shows them: the camera runs on the real clock, whose
// sleeps leave no event.
template <std::size_t N> Trace Rows(const RegPair (&table)[N]) {
    Trace t;
    for (const RegPair& e : table)
        if (e.reg != 0xFFFF) t.push_back(S(e.reg, e.value));
    return t;
}

// The exposure group: the hold register, the three shutter registers from `shutterReg` with shutter line
// `shutter`, the frame length's two words, the hold released.
Trace Exposure(std::uint16_t hold, std::uint16_t shutterReg, std::uint32_t shutter, std::uint32_t frame) {
    return Trace{S(hold, 1),
                 S(shutterReg, U(shutter & 0xFF)),
                 S(U(shutterReg + 1u), U((shutter >> 8) & 0xFF)),
                 S(U(shutterReg + 2u), U(shutter >> 16)),
                 W(0x4000, U(frame >> 16)),
                 W(0x5000, U(frame & 0xFFFF)),
                 S(hold, 0)};
}

// Sorrel2C's start of the 640 x 480 readout with the camera's 10 ms (line length `lineLength`, shutter line
// `shutter` in a frame of `frame` lines): standby, table A, the binned-mode group of the skip setting, the
// FPGA window and line length, the exposure, table B, the exposure of 1000 us (`shutter1000` of 550 lines),
// the counter run, stopped, run again.
Trace Sorrel2CBinnedStart(bool skip, std::uint16_t lineLength, std::uint32_t shutter, std::uint32_t frame,
                          std::uint32_t shutter1000) {
    return Trace{S(0x3003, 1)} + Rows(shared_tables::kSensor1280Init) +
           Trace{S(0x3005, 0),
                 S(0x3006, skip ? 0x33 : 0x22),
                 S(0x3007, 0),
                 S(0x3009, 0x10),
                 S(0x3044, skip ? 0xE0 : 0xE1),
                 W(0x0200, skip ? 4 : 2),
                 W(0xA200, 160),
                 W(0xA400, 480),
                 W(0xA600, 2),
                 W(0xA800, 13),
                 W(0x8000, lineLength)} +
           Exposure(0x3001, 0x3020, shutter, frame) + Rows(sorrel::kSorrel2CStart) +
           Exposure(0x3001, 0x3020, shutter1000, 550) +
           Trace{W(0x0A00, 0), W(0x0A00, 0xFFFF), W(0x0A00, 0),
                 W(0x0A00, 0), W(0x0A00, 0),      W(0x0A00, 0xFFFF)};
}

// True when `want` lies in `trace` as one unbroken run: the model's whole operation inside what the camera
// object does around it.
::testing::AssertionResult Contains(const Trace& trace, const Trace& want) {
    for (std::size_t i = 0; want.size() <= trace.size() && i <= trace.size() - want.size(); ++i)
        if (std::equal(want.begin(), want.end(), trace.begin() + static_cast<std::ptrdiff_t>(i)))
            return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not found as one run:\n"
                                         << mtest::Describe(want) << "in the trace:\n"
                                         << mtest::Describe(trace);
}

// A camera opened with the register trace of its simulated board recorded.
class SorrelCameraTest : public CameraTest {
  protected:
    BaseImpl* OpenTraced(std::uint16_t pid, sim::SimCamera** out = nullptr) {
        sim::SimCamera* sc = nullptr;
        BaseImpl* cam = Open(pid, &sc);
        if (out) *out = sc;
        if (sc) sc->setTraceSink([this](const TraceEvent& e) { trace.add(e); });
        trace.clear();
        return cam;
    }
    // Started and one frame delivered.
    static ::testing::AssertionResult Streaming(BaseImpl* cam, Delivered& d) {
        if (Start(cam, d) != S_OK) return ::testing::AssertionFailure() << "start failed";
        if (!d.WaitFor(1)) return ::testing::AssertionFailure() << "no frame";
        return ::testing::AssertionSuccess();
    }

    mtest::Recorder trace;
};

struct CameraCase {
    std::uint16_t pid;
    const char* factory;
    bool mono;
    std::uint32_t expoMin, expoDefault;
    std::uint32_t resolution; // streamed
};
const CameraCase kCameras[] = {
    {0x11CA, "ImplSorrel1CV2::Create", false, 244, 10000, 1},
    {0x11CD, "ImplSorrel1MV2::Create", true, 244, 10000, 1},
    {0x115C, "ImplSorrel1M::Create", true, 244, 10000, 1},
    {0x115A, "ImplSorrel1C::Create", false, 244, 10000, 1},
    {0x1162, "ImplSorrel2C::Create", false, 105, 10000, 0},
    {0x1163, "ImplSorrel2C::Create", false, 105, 10000, 1},
    {0x117A, "ImplSorrel3C::Create", false, 244, 10000, 0},
    {0x1161, "ImplSorrel4M::Create", true, 244, 10000, 0},
    {0x115E, "ImplSorrel4C::Create", false, 244, 10000, 0},
    {0x1178, "ImplSorrel5M::Create", true, 100, 1000, 0},
    {0x1177, "ImplSorrel5C::Create", false, 100, 1000, 0},
};

TEST_F(SorrelCameraTest, EverySorrelOpensStreamsThePatternAndCloses) {
    for (const CameraCase& c : kCameras) {
        SCOPED_TRACE(std::string(c.factory) + " " + std::to_string(c.pid));
        const ModelTableEntry* row = FindModelByProductId(c.pid);
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(ModelFactoryName(ModelRowIndex(row)), c.factory);
        sim::SimCamera* sc = nullptr;
        BaseImpl* cam = OpenModel(c.pid, &sc);
        ASSERT_NE(cam, nullptr);
        EXPECT_EQ(cam->helper->colourCode == 4, c.mono);
        std::uint32_t emin = 0, emax = 0, edef = 0;
        EXPECT_EQ(cam->get_ExpoTimeRange(&emin, &emax, &edef), S_OK);
        EXPECT_EQ((std::vector<std::uint32_t>{emin, emax, edef}),
                  (std::vector<std::uint32_t>{c.expoMin, 1000000000u, c.expoDefault}));
        std::uint16_t gmin = 0, gmax = 0, gdef = 0;
        EXPECT_EQ(cam->get_ExpoAGainRange(&gmin, &gmax, &gdef), S_OK);
        EXPECT_EQ((std::vector<std::uint16_t>{gmin, gmax, gdef}),
                  (std::vector<std::uint16_t>{100, 5000, 100}));
        cam->previewIndex = c.resolution;
        EXPECT_EQ(cam->put_ExpoTime(10000), S_OK); // the simulated sensors light the pattern fully at 10 ms
        Delivered d;
        ASSERT_TRUE(Stream(cam, d, 1));
        EXPECT_EQ(d.Info().width, row->info->res[c.resolution].width);
        EXPECT_EQ(d.Info().height, row->info->res[c.resolution].height);
        ExpectBars(d, c.mono);
        EXPECT_EQ(cam->close(), S_OK);
        EXPECT_FALSE(sc->isOpen());
    }
}

// Sorrel2C's skip choice through the camera: during the 640 x 480 readout at speed 1 a switch from binning
// to skipping restarts the readout (line length 540 -> 270, readout group 0x33/0xE0, word 0x0200 = 4) and
// activates defect table 2, and the stream goes on; 1 -> 2 changes nothing. On a stopped camera, and during
// the full readout, the setting is only stored (the firmware's stream is not started with no reader) and
// the next start of the 640 x 480 readout uses it.
TEST_F(SorrelCameraTest, Sorrel2CSkipChoiceRestartsTheBinnedReadout) {
    sim::SimCamera* sc = nullptr;
    BaseImpl* cam = OpenTraced(0x1162, &sc);
    ASSERT_NE(cam, nullptr);
    ASSERT_EQ(cam->put_AutoExpoEnable(0), S_OK); // the exposure stays at 10 ms
    ASSERT_EQ(cam->put_Speed(1), S_OK);
    ASSERT_EQ(cam->put_Skip(0), S_OK);
    cam->previewIndex = 1;
    Delivered d;
    ASSERT_TRUE(Streaming(cam, d));
    // The model's whole start of the binning readout at speed 1 (line length 540).
    EXPECT_TRUE(Contains(trace.take(), Sorrel2CBinnedStart(false, 540, 50, 550, 500)));

    ASSERT_EQ(cam->put_Skip(1), S_OK);
    // The whole restart in place: the stream held, standby, the skipping readout, out of standby, the line
    // length and the camera's exposure (10 ms: 1008 lines), the stream resumed.
    const auto restart = trace.take();
    EXPECT_EQ(restart,
              (std::vector<TraceEvent>{mtest::P(usbproto::kReqSysInit, 0x000F, 0), S(0x3000, 1), S(0x3005, 0),
                                       S(0x3006, 0x33), S(0x3007, 0), S(0x3009, 0x10), S(0x3044, 0xE0),
                                       W(0x0200, 4), S(0x3000, 0), W(0x8000, 270), S(0x3001, 1), S(0x3020, 8),
                                       S(0x3021, 0), S(0x3022, 0), W(0x4000, 0), W(0x5000, 1008),
                                       S(0x3001, 0), mtest::P(usbproto::kReqSysInit, 0x000F, 3)}))
        << mtest::Describe(restart);
    std::int32_t skip = -1;
    EXPECT_EQ(cam->get_Skip(&skip), S_OK);
    EXPECT_EQ(skip, 1);
    ASSERT_EQ(cam->put_Skip(2), S_OK);
    EXPECT_TRUE(Only(trace.take(), {0x0200, 0x3006, 0x8000}).empty());
    EXPECT_TRUE(d.WaitFor(d.Frames() + 1));
    EXPECT_EQ(cam->stop(), S_OK);
    EXPECT_EQ(cam->helper->defects->table(2).used, 1);

    // Stopped in the 640 x 480 readout: stored only.
    trace.clear();
    ASSERT_EQ(cam->put_Skip(0), S_OK);
    for (const TraceEvent& e : trace.take())
        EXPECT_NE(e, mtest::P(usbproto::kReqSysInit, 0x000F, 3));
    EXPECT_FALSE(sc->streaming());

    // Full readout: stored only; the next 640 x 480 start skips.
    cam->previewIndex = 0;
    ASSERT_TRUE(Streaming(cam, d));
    trace.clear();
    ASSERT_EQ(cam->put_Skip(1), S_OK);
    EXPECT_TRUE(Only(trace.take(), {0x0200, 0x3006, 0x8000}).empty());
    EXPECT_EQ(cam->stop(), S_OK);
    cam->previewIndex = 1;
    ASSERT_TRUE(Stream(cam, d, d.Frames() + 1));
    EXPECT_TRUE(Contains(trace.take(), Sorrel2CBinnedStart(true, 270, 8, 1008, 450)));
    EXPECT_EQ(d.Info().width, 640u);
    cam->close();
}

// A change of bit depth while streaming restarts the readout in place (Sorrel3C rewrites 0x305C and the
// readout registers) and the stream goes on; Sorrel5 changes depth without its start-up tables.
TEST_F(SorrelCameraTest, SorrelBitDepthChangeWhileStreamingKeepsTheStream) {
    const Trace held{mtest::P(usbproto::kReqSysInit, 0x000F, 0)};
    const Trace resumed{mtest::P(usbproto::kReqCommit), mtest::P(usbproto::kReqSysInit, 0x000F, 3)};
    const Trace exposure3C = Exposure(0x3001, 0x3020, 436, 1120); // 10 ms at line length 540
    struct Case {
        std::uint16_t pid;
        Trace restart;        // the model's whole restart, from the stream held to the stream resumed
        std::uint16_t absent; // a start-up table register the change must not write (0: none)
    } cases[] = {
        // Sorrel3C: the whole start at 12 bits, the gain (100 %), the exposure.
        {0x117A,
         held + Trace{S(0x3003, 1), S(0x305C, 0x18)} + Rows(sorrel::kSorrel3CInit) +
             Trace{S(0x3007, 0x40), S(0x3005, 1), S(0x3044, 0xF1), S(0x3009, 0x11), W(0x0200, 1),
                   S(0x3038, 8), S(0x3039, 0), S(0x303A, 0x40), S(0x303B, 4), S(0x303C, 0), S(0x303D, 0),
                   S(0x303E, 0xA0), S(0x303F, 7), W(0xA200, 240), W(0xA400, 1080), W(0xA600, 2),
                   W(0xA800, 17), W(0x8000, 540)} +
             exposure3C + Rows(sorrel::kSorrel34Closing) + Trace{W(0x0A00, 0), W(0x0A00, 0xFFFF)} +
             Trace{S(0x3001, 1), S(0x3014, 0), S(0x3015, 0), S(0x3001, 0)} + exposure3C + resumed,
         0},
        // Sorrel5M: the depth registers in their hold, the line length of speed 2 and the camera's 1 ms.
        {0x1178,
         held +
             Trace{S(0x3008, 1), W(0x0200, 1), S(0x3182, 4), S(0x300C, 1), S(0x3016, 1), S(0x3008, 0),
                   W(0x8000, 384)} +
             Exposure(0x3008, 0x308D, 398, 586) + resumed,
         0x3089},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pid));
        BaseImpl* cam = OpenTraced(c.pid);
        ASSERT_NE(cam, nullptr);
        ASSERT_EQ(cam->put_AutoExpoEnable(0), S_OK); // the exposure stays where the start put it
        Delivered d;
        ASSERT_TRUE(Streaming(cam, d));
        trace.clear();
        ASSERT_EQ(cam->put_Option(VELKOR_OPTION_BITDEPTH, 1), S_OK);
        const auto t = trace.take();
        EXPECT_TRUE(Contains(t, c.restart));
        if (c.absent) {
            EXPECT_TRUE(Only(t, {c.absent}).empty());
        }
        EXPECT_TRUE(d.WaitFor(d.Frames() + 2));
        EXPECT_EQ(cam->stop(), S_OK);
        cam->close();
    }
}

// In trigger mode the start leaves the trigger counter stopped, and a software trigger of n asks the board
// for n frames (counter 0, then n), which come through the pipeline.
TEST_F(SorrelCameraTest, SorrelSoftwareTriggerDeliversTheFramesAskedFor) {
    BaseImpl* cam = OpenTraced(0x1176);
    ASSERT_NE(cam, nullptr);
    ASSERT_EQ(cam->put_Option(VELKOR_OPTION_TRIGGER, 1), S_OK);
    Delivered d;
    ASSERT_EQ(Start(cam, d), S_OK);
    for (const TraceEvent& e : Only(trace.take(), {0x0A00}))
        EXPECT_NE(e, W(0x0A00, 0xFFFF));
    EXPECT_EQ(cam->trigger(2), S_OK);
    EXPECT_EQ(Only(trace.take(), {0x0A00}), (std::vector<TraceEvent>{W(0x0A00, 0), W(0x0A00, 2)}));
    EXPECT_TRUE(d.WaitFor(2));
    EXPECT_EQ(cam->stop(), S_OK);
    EXPECT_EQ(d.Frames(), 2);
    cam->close();
}

// Conversion gain and temperature where the model has them: CG writes 0x3009 on Sorrel2C/3C/4 and is not
// offered elsewhere; Sorrel1M and Sorrel1C have no thermometer.
TEST_F(SorrelCameraTest, SorrelConversionGainAndTemperatureByModel) {
    struct Case {
        std::uint16_t pid;
        bool cg, temperature;
    } cases[] = {{0x11CA, false, true}, {0x115C, false, false}, {0x1162, true, true},
                 {0x117A, true, true},  {0x1160, true, true},   {0x1176, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pid));
        BaseImpl* cam = OpenTraced(c.pid);
        ASSERT_NE(cam, nullptr);
        const std::int32_t other = lvxtest::Held(cam->helper, &PLHlperBase::PL_GetCG) ? 0 : 1;
        const HRESULT cg = cam->put_Option(VELKOR_OPTION_CG, other);
        if (c.cg) {
            EXPECT_EQ(cg, S_OK);
            EXPECT_EQ(trace.take(), std::vector<TraceEvent>{S(0x3009, other ? 0x10 : 0x00)});
        } else {
            EXPECT_EQ(cg, E_NOTIMPL);
            EXPECT_EQ(cam->helper->PLHlperSetCG(1), E_NOTIMPL);
        }
        std::int16_t t = 0;
        const HRESULT hr = cam->get_Temperature(&t);
        if (c.temperature) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(t, 250); // the simulated boards' reading
        } else {
            EXPECT_EQ(hr, E_NOTIMPL);
        }
        cam->close();
    }
}

} // namespace
