// Kelp cameras opened through the enumeration and OpenInternal and streamed through the whole pipeline to a
// data callback (every catalog row does so in catalog_walk_test.cpp): the simulated test pattern checked
// after the pipeline; the helper's model slots reaching the device.
#include "tests/models/camera_fixture.h"
#include "tests/models/model_fixture.h"
#include "tests/support/held_context.h"

#include "core/config/implcfg.h"
#include "tests/core/config_fixtures.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <thread>

namespace {

using namespace camtest;

// True when `run` occurs in `trace` as consecutive events.
bool Unbroken(const mtest::Trace& trace, const mtest::Trace& run) {
    return std::search(trace.begin(), trace.end(), run.begin(), run.end()) != trace.end();
}

TEST_F(CameraTest, PatternComesOutWithItsColoursAndGeometry) {
    struct Case {
        std::uint16_t pid;
        std::uint32_t resolution;
        bool mono;
    } cases[] = {{0x11ea, 0, false}, {0x11ea, 1, false}, {0x11ea, 2, false},
                 {0x106b, 2, false}, {0x1249, 0, false}, {0x124d, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pid) + " resolution " + std::to_string(c.resolution));
        BaseImpl* cam = Open(c.pid);
        ASSERT_NE(cam, nullptr);
        cam->previewIndex = c.resolution;
        Delivered d;
        ASSERT_TRUE(Stream(cam, d, 1));
        EXPECT_EQ(d.Info().width, cam->model->res[c.resolution].width);
        EXPECT_EQ(d.Info().height, cam->model->res[c.resolution].height);
        ExpectBars(d, c.mono);
        cam->close();
    }
}

// A region of interest comes out at its own size, cut from the window the model reads out, and carries the
// part of the pattern the simulated board draws across that window which the region covers, also when the
// requested region is off the model's grid: Kelp1 aligns to 24 columns; Sorrel1 to 80 with a minimum width
// of 400 (2900..3000 grows to 2640..3040 at the right edge); Sorrel5 rows to fours. A second start keeps
// the region.
TEST_F(CameraTest, RegionOfInterestComesOutWithItsSizeAndPattern) {
    struct Case {
        std::uint16_t pid;
        std::uint32_t x, y, w, h;
        RECT read; // the window the sensor reads, in sensor rows (these cameras stand upside down)
    } cases[] = {{0x11ea, 1152, 400, 1176, 800, {1152, 2306, 2328, 3106}},
                 {0x11ea, 1160, 400, 1160, 800, {1152, 2306, 2328, 3106}},
                 {0x115A, 2900, 600, 100, 400, {2640, 1048, 3040, 1448}},
                 {0x1176, 100, 102, 400, 96, {100, 340, 500, 440}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pid) + " " + std::to_string(c.x) + "," + std::to_string(c.w));
        BaseImpl* cam = Open(c.pid);
        ASSERT_NE(cam, nullptr);
        ASSERT_EQ(cam->put_Roi(c.x, c.y, c.w, c.h), S_OK);
        EXPECT_EQ(cam->put_ExpoTime(10000), S_OK); // the simulated sensors light the pattern fully at 10 ms
        // The first case starts twice: a second start reads the region kept from the first run.
        for (int run = 0; run < (&c == &cases[0] ? 2 : 1); ++run) {
            Delivered d;
            ASSERT_TRUE(Stream(cam, d, 1));
            EXPECT_EQ(d.Info().width, c.w);
            EXPECT_EQ(d.Info().height, c.h);
            const Geometry g = RegionGeometry(cam, 1);
            EXPECT_EQ(g.read.left, c.read.left);
            EXPECT_EQ(g.read.top, c.read.top);
            EXPECT_EQ(g.read.right, c.read.right);
            EXPECT_EQ(g.read.bottom, c.read.bottom);
            ExpectRegionBars(d, g);
            // The window is the region on the grid: every bar shows.
            if (c.read.left == static_cast<std::int32_t>(c.x) &&
                c.read.right == static_cast<std::int32_t>(c.x + c.w))
                ExpectBars(d, false);
        }
        cam->close();
    }
}

// Gain and exposure set on the camera's pipeline helper reach the sensor registers, and an exposure
// notification raised inside a device sequence reaches the application only after the sequence lock is
// released.
TEST_F(CameraTest, ExposureAndGainReachTheDevice) {
    mtest::Recorder trace;
    BaseImpl* cam = OpenTraced(0x11ea, [&](const sim::TraceEvent& e) { trace.add(e); });
    ASSERT_NE(cam, nullptr);
    struct Seen {
        BaseImpl* cam;
        std::atomic<int> calls{0}, underLock{0};
    } seen{cam};
    cam->setExpoCallback(
        [](void* ctx) {
            auto* s = static_cast<Seen*>(ctx);
            s->calls.fetch_add(1);
            // Another thread gets the sequence lock only when this thread does not hold it (the grabber holds
            // it for moments around its register work, so the other thread tries for a while).
            auto other = std::async(std::launch::async, [s] {
                for (int i = 0; i < 200; ++i) {
                    if (s->cam->device->sequenceMutex.try_lock()) {
                        s->cam->device->sequenceMutex.unlock();
                        return true;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                return false;
            });
            if (!other.get()) s->underLock.fetch_add(1);
        },
        &seen);
    cam->previewIndex = 2;
    Delivered d;
    ASSERT_EQ(Start(cam, d), S_OK);
    EXPECT_TRUE(d.WaitFor(1));
    EXPECT_GT(seen.calls.load(), 0);
    trace.take();

    // Automatic exposure keeps writing gain and exposure from the grabber while the camera streams, so each
    // setting's writes are found as one unbroken run (the device's sequence lock keeps a run whole): the gain
    // write (2000 % at resolution 2: 26 dB - 9 dB in steps of 0.09375 dB, + 256), then the exposure write:
    // 20 ms at line length 600 (speed 3, USB 3) is 1800 lines, past the frame of 1540 lines, so the shutter
    // sits at 10 and the frame grows to 1810 lines.
    EXPECT_EQ(lvxtest::Held(cam->helper, &PLHlperBase::PL_SetExpoAGain, 2000), S_OK);
    const auto g = trace.take();
    EXPECT_TRUE(Unbroken(g, {mtest::S(0x0052, 437), mtest::S(0x0054, 256)})) << mtest::Describe(g);
    EXPECT_EQ(lvxtest::Held(cam->helper, &PLHlperBase::PL_SetExpoTime, 20000), S_OK);
    const auto t = trace.take();
    EXPECT_TRUE(
        Unbroken(t, {mtest::S(0x0056, 0), mtest::S(0x0057, 10), mtest::W(0x4000, 0), mtest::W(0x4100, 1810)}))
        << mtest::Describe(t);
    cam->stop();
    EXPECT_EQ(seen.underLock.load(), 0);
    cam->close();
}

// Closing stops the camera once, streaming or not: the model's destructor finds nothing left to stop.
TEST_F(CameraTest, CloseStopsOnce) {
    for (const bool streaming : {false, true}) {
        SCOPED_TRACE(streaming ? "streaming" : "never started");
        cfgtest::LogCapture capture; // before any thread of the camera runs, until the last one has ended
        BaseImpl* cam = Open(0x11ea);
        ASSERT_NE(cam, nullptr);
        Delivered d;
        if (streaming) {
            ASSERT_EQ(Start(cam, d), S_OK);
            ASSERT_TRUE(d.WaitFor(1));
        }
        EXPECT_EQ(cam->close(), S_OK);
        const std::string log = capture.text();
        int stops = 0;
        for (std::size_t at = log.find("stop: <--"); at != std::string::npos;
             at = log.find("stop: <--", at + 1))
            ++stops;
        EXPECT_EQ(stops, 1) << log;
    }
}

} // namespace

namespace {

using namespace camtest;

// The template's fixed answers on a camera whose device did not open (no simulated camera behind the id).
TEST_F(CameraTest, HelperAnswersOnADeviceThatDidNotOpen) {
    const ModelTableEntry* row = FindModelByProductId(0x11ea);
    ASSERT_NE(row, nullptr);
    auto* store = new Implcfg(row->info->name, LVX_W(""));
    BaseImpl* cam = CallModelFactory(*row, LVX_W("0-11ea"), store);
    ASSERT_NE(cam, nullptr); // answered also when the device did not open
    const HRESULT failed = cam->device->hrusb;
    EXPECT_TRUE(FAILED(failed));
    PLHlperBase& h = *cam->helper;
    EXPECT_EQ(h.PLHlperOpenUSB(), failed); // a second open keeps the first result
    EXPECT_EQ(cam->device->hrusb, failed);
    EXPECT_EQ(h.PLHlperSetFan(1), S_FALSE);
    EXPECT_EQ(h.PLHlperSetTEC(1), S_FALSE);
    EXPECT_EQ(lvxtest::Held(h, &PLHlperBase::PLHlperSetTECTarget, -100), S_FALSE);
    EXPECT_EQ(h.PLHlperSetBlackLevel(3), S_FALSE);
    EXPECT_EQ(h.PLHlperSetDenoise(3), S_FALSE);
    EXPECT_EQ(h.PLHlperIspSetWB(nullptr), S_OK);
    EXPECT_EQ(h.PLHlperGetCoolingPowerMax(), 61);
    h.PLHlperGetModelValues(nullptr, nullptr, nullptr);
    int a = 0, b = 0, c = 0;
    h.PLHlperGetModelValues(&a, &b, &c);
    EXPECT_EQ((std::vector<int>{a, b, c}), (std::vector<int>{102, 4000, 8000}));
    h.PLHlperSetBandwidth(0, 0);
    EXPECT_EQ(h.bandwidth, 1);
    h.PLHlperSetBandwidth(250, 0);
    EXPECT_EQ(h.bandwidth, 100);
    EXPECT_EQ(h.PLHlperGetPreciseMax(), 2u); // the device reports 0 for both bounds: min 1, max 0
    EXPECT_EQ(h.PLHlperGetPreciseMin(), 1u);
    PresetRecord p{};
    std::memset(p.params + 116, 0xFF, 4);
    h.PLHlperDefaultPreset(&p);
    std::uint32_t flags;
    std::memcpy(&flags, p.params + 116, 4);
    EXPECT_EQ((flags & PL_FLAG_PRESET_FORMAT_MASK) >> PL_FLAG_PRESET_FORMAT_SHIFT, h.DefaultPixelFormat());
    EXPECT_EQ(flags | PL_FLAG_PRESET_FORMAT_MASK, 0xFFFFFFFFu); // the other bits kept
    EXPECT_EQ(p.speed, 3);
    EXPECT_EQ(p.fan, 1);
    EXPECT_EQ(p.videoModeTime, 10000u);
    // The helper starts from the model's defaults.
    EXPECT_EQ(h.speedLevel, 3);
    EXPECT_EQ(h.videoModeTime, 10000u);
    EXPECT_EQ(h.triggerModeTime, 5000000u);
    EXPECT_EQ(h.frameWidth, 4640u);
    EXPECT_EQ(cam->close(), S_OK); // the store goes with the camera
}

} // namespace
