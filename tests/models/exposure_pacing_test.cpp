// Long exposures through the camera library. On real time (real seconds, so few cases): a simulated camera
// sends a frame no sooner than the exposure its registers program, and the library follows: frames come an
// exposure apart, a change to a short exposure while streaming brings frames at the short rate within the
// long exposure under way, Stop in the middle of a long exposure returns at once, and a triggered frame
// waits its exposure out. On virtual time: every board reads the exposure its model's driver programmed.
#include "camera/velkor_options.h"
#include "platform/clock.h"
#include "tests/models/camera_fixture.h"
#include "tests/models/stream_helpers.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace camtest;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint16_t kKelp = 0x11ea;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

class ExposurePacing : public CameraTest {
  protected:
    // The camera of `pid` at resolution `index` with raw output (the frames cost the host little) and manual
    // exposure.
    BaseImpl* OpenRaw(std::uint16_t pid, std::uint32_t index, sim::SimCamera** sc = nullptr) {
        BaseImpl* cam = OpenModel(pid, sc);
        if (!cam) return nullptr;
        cam->previewIndex = index;
        EXPECT_EQ(cam->put_Option(VELKOR_OPTION_RAW, 1), S_OK);
        EXPECT_EQ(cam->put_AutoExpoEnable(0), S_OK);
        return cam;
    }
    static HRESULT Start(BaseImpl* cam, FrameArrivals& a) {
        return cam->start(nullptr, &FrameArrivals::Callback, nullptr, nullptr, &a, nullptr, nullptr, nullptr,
                          0, 0);
    }
    // Waits for `frames` more frames and checks that each started at least 0.9 x `us` after the one before.
    static void ExpectGaps(FrameArrivals& a, int frames, std::uint32_t us) {
        const std::size_t first = a.Count();
        ASSERT_TRUE(a.WaitFor(first + frames, milliseconds(us / 1000 * (frames + 2) + 5000)))
            << "frames of " << us << " us";
        for (std::size_t i = first; i < first + frames; ++i)
            EXPECT_GE(a.GapUs(i), 0.9 * us) << "frame " << i << " at " << us << " us";
    }
};

// At 1 s and at 3 s frames come an exposure apart (by the camera's own time stamps); a change from 3 s to
// 100 ms while streaming brings frames at the short rate before the long exposure is over.
TEST_F(ExposurePacing, StreamFollowsTheExposure) {
    sim::SimCamera* sc = nullptr;
    BaseImpl* cam = OpenRaw(kKelp, 2, &sc);
    ASSERT_NE(cam, nullptr);
    ASSERT_EQ(cam->put_ExpoTime(1000000), S_OK);
    FrameArrivals a;
    ASSERT_EQ(Start(cam, a), S_OK);
    ASSERT_TRUE(a.WaitFor(1, milliseconds(10000)));
    ExpectGaps(a, 2, 1000000);
    ASSERT_EQ(cam->put_ExpoTime(3000000), S_OK);
    ExpectGaps(a, 2, 3000000);

    // The change comes in the middle of a 3 s exposure, half a second into it by the camera's clock: within
    // it, frames come 100 ms apart.
    ASSERT_TRUE(WaitUntil(
        [&] { return plat::clock().tickCount() - static_cast<std::uint32_t>(sc->lastFrame().sent) >= 500; }));
    const std::size_t before = a.Count();
    ASSERT_EQ(cam->put_ExpoTime(100000), S_OK);
    ASSERT_TRUE(a.WaitFor(before + 3, milliseconds(10000)));
    // By the camera's time stamps: the first frame after the change came before the 3 s exposure would have
    // ended, and the next ones at the short rate.
    for (std::size_t i = before; i < before + 3; ++i)
        EXPECT_LT(a.GapUs(i), 3000000.0) << "frame " << i << " after a change from 3 s to 100 ms";
    EXPECT_EQ(cam->stop(), S_OK);
    cam->close();
}

// Stop in the middle of a 5 s exposure returns at once: before the camera has sent the frame it exposes. An
// uncooled Sorrel5C: the Kelp1's own stop sequence, with its cooler and fan, takes most of half a second by
// itself.
TEST_F(ExposurePacing, StopInTheMiddleOfALongExposureReturnsAtOnce) {
    sim::SimCamera* sc = nullptr;
    BaseImpl* cam = OpenRaw(0x1176, 0, &sc);
    ASSERT_NE(cam, nullptr);
    ASSERT_EQ(cam->put_ExpoTime(5000000), S_OK);
    FrameArrivals a;
    ASSERT_EQ(Start(cam, a), S_OK);
    // The camera streams and the grabber's reads wait at it for the frame it exposes.
    ASSERT_TRUE(WaitUntil([&] { return sc->streaming() && sc->readsPending() > 0; }));
    const std::uint32_t sent = sc->framesSent();
    EXPECT_EQ(cam->stop(), S_OK);
    EXPECT_EQ(sc->framesSent(), sent) << "Stop during a 5 s exposure waited for its frame";
    EXPECT_EQ(a.Count(), 0u);
    cam->close();
}

// In trigger mode a software trigger with a 2 s exposure brings its frame once the exposure is over.
TEST_F(ExposurePacing, TriggeredFrameComesAfterItsExposure) {
    BaseImpl* cam = OpenRaw(kKelp, 2);
    ASSERT_NE(cam, nullptr);
    ASSERT_EQ(cam->put_Option(VELKOR_OPTION_TRIGGER, 1), S_OK);
    ASSERT_EQ(cam->put_ExpoTime(2000000), S_OK);
    FrameArrivals a;
    ASSERT_EQ(Start(cam, a), S_OK);
    const Clock::time_point triggered = Clock::now();
    ASSERT_EQ(cam->trigger(1), S_OK);
    ASSERT_TRUE(a.WaitFor(1, milliseconds(10000)));
    EXPECT_GE(Ms(a.At(0) - triggered), 1800.0);
    EXPECT_EQ(cam->stop(), S_OK);
    EXPECT_EQ(a.Count(), 1u);
    cam->close();
}

// Every board reads, from the timing registers the model's driver wrote, the exposure the driver was asked
// for, as the sensor would: one camera of each board and exposure formula, at 100 ms, 1 s and 3 s, with the
// drivers' sleeps on virtual time.
TEST(BoardExposure, EachBoardReadsTheExposureItsDriverProgrammed) {
    plat::VirtualClock clock{1000};
    plat::ScopedClock useClock{clock};
    struct Case {
        std::uint16_t pid;
        std::uint32_t resolution;
    } cases[] = {{0x11ea, 2}, {0x106b, 2}, {0x1249, 0}, {0x12b7, 2}, {0x12e0, 2}, {0x115a, 1},
                 {0x1162, 1}, {0x117a, 0}, {0x1160, 0}, {0x1176, 0}, {0xb124, 1}, {0x1003, 1},
                 {0x10ff, 0}, {0x10fe, 0}, {0x1367, 0}, {0x1005, 0}, {0x1005, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.pid << " resolution " << c.resolution);
        sim::SimHost host; // one camera at a time: the enumeration has room for a few only
        sim::ScopedHost useHost(host);
        sim::SimCamera* board = sim::AddModelCamera(host, c.pid);
        ASSERT_NE(board, nullptr);
        DeviceEntry entry{};
        ASSERT_TRUE(sim::FindEnumerated(*board, &entry));
        BaseImpl* cam = OpenInternal(entry.id);
        ASSERT_NE(cam, nullptr);
        cam->previewIndex = c.resolution;
        ASSERT_EQ(cam->put_Option(VELKOR_OPTION_RAW, 1), S_OK);
        ASSERT_EQ(cam->put_AutoExpoEnable(0), S_OK);
        sim::FrameCounter d;
        ASSERT_EQ(cam->start(nullptr, &sim::FrameCounter::OnFrame, nullptr, nullptr, &d, nullptr, nullptr,
                             nullptr, 0, 0),
                  S_OK);
        for (std::uint32_t us : {100000u, 1000000u, 3000000u}) {
            ASSERT_EQ(cam->put_ExpoTime(us), S_OK);
            EXPECT_TRUE(d.WaitForMore(2, std::chrono::seconds(20))); // the new exposure is in force
            EXPECT_NEAR(board->exposureUs(), us, us * 0.03) << us << " us";
        }
        EXPECT_EQ(cam->stop(), S_OK);
        EXPECT_EQ(cam->close(), S_OK);
    }
}

} // namespace
