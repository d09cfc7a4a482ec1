// Trigger mode on every model line, driven through the camera library as an application drives it: trigger
// mode set before the start, then triggers at chosen moments. On virtual time: no frame reaches the
// application before a trigger, trigger(1) brings one frame and then no more, trigger(n) brings n on the
// models that take a count. On real time, where the point is the time: a triggered frame comes no sooner than
// one exposure after its trigger, also when the camera has waited longer than an exposure for it (a camera
// without a trigger of its own keeps exposing meanwhile), and a trigger while the frame of the one before is
// exposed starts the exposure again.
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

// One camera of each model line and board (and of each way of triggering within a line), at a small
// resolution.
struct Line {
    const char* name;
    std::uint16_t pid;
    std::uint32_t resolution;
};
constexpr Line kLines[] = {
    {"Kelp1 V3", 0x11ea, 2},
    {"Kelp1", 0x106b, 2},
    {"Kelp2C", 0x1249, 0},
    {"Kelp3C", 0x12b7, 2},
    {"Kelp4C", 0x12bb, 2},
    {"Dune1C", 0x12e0, 2},
    {"Dune2C", 0x12e4, 2},
    {"Sorrel1C", 0x115a, 1},
    {"Sorrel2C", 0x1162, 1},
    {"Sorrel3C", 0x117a, 0},
    {"Sorrel4M", 0x1160, 0},
    {"Sorrel5C", 0x1176, 0},
    {"Ulmo1MV3", 0xb134, 1},
    {"Ulmo1CV3", 0xb133, 1},
    {"Ulmo1M (host trigger)", 0xb124, 1},
    {"Ulmo1C (host trigger)", 0xb122, 1},
    {"Yarrow1M", 0x1004, 1},
    {"Yarrow1C", 0x1003, 1},
    {"Yarrow2M", 0x10ff, 0},
    {"Yarrow2C", 0x10fe, 0},
    {"Yarrow2C rev 0x300", 0x1367, 0},
    {"Yarrow1CX", 0x1005, 1},
};

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// A camera of `line` on its own simulated host (the enumeration has room for a few cameras only), opened,
// in trigger mode with raw output and manual exposure of `us`, started with `a` as its data callback.
class TriggeredCamera {
  public:
    // `leftRunning`: the board streams from the start, as one a program left running when it ended without a
    // stop.
    TriggeredCamera(const Line& line, std::uint32_t us, FrameArrivals& a, bool leftRunning = false) {
        board_ = sim::AddModelCamera(host_, line.pid);
        if (!board_) {
            ADD_FAILURE() << "no board";
            return;
        }
        if (leftRunning) board_->setStreaming(true);
        DeviceEntry entry{};
        if (!sim::FindEnumerated(*board_, &entry) || !(cam_ = OpenInternal(entry.id))) {
            ADD_FAILURE() << "the camera did not open";
            return;
        }
        cam_->previewIndex = line.resolution;
        EXPECT_EQ(cam_->put_Option(VELKOR_OPTION_RAW, 1), S_OK);
        EXPECT_EQ(cam_->put_AutoExpoEnable(0), S_OK);
        EXPECT_EQ(cam_->put_Option(VELKOR_OPTION_TRIGGER, 1), S_OK);
        EXPECT_EQ(cam_->put_ExpoTime(us), S_OK);
        started_ = cam_->start(nullptr, &FrameArrivals::Callback, nullptr, nullptr, &a, nullptr, nullptr,
                               nullptr, 0, 0) == S_OK;
        EXPECT_TRUE(started_);
    }
    ~TriggeredCamera() {
        if (!cam_) return;
        if (started_) {
            EXPECT_EQ(cam_->stop(), S_OK);
        }
        EXPECT_EQ(cam_->close(), S_OK);
    }
    TriggeredCamera(const TriggeredCamera&) = delete;
    TriggeredCamera& operator=(const TriggeredCamera&) = delete;

    bool ok() const { return started_; }
    BaseImpl* cam() { return cam_; }
    sim::SimCamera& board() { return *board_; }
    // The model triggers in the library: the board streams on.
    bool hostTrigger() const { return (cam_->model->flags & kTriggerFlags) == 0; }
    bool takesCount() const { return (cam_->model->flags & ModelFlag::SingleTrigger) == 0; }

  private:
    sim::SimHost host_;
    sim::ScopedHost useHost_{host_};
    sim::SimCamera* board_ = nullptr;
    BaseImpl* cam_ = nullptr;
    bool started_ = false;
};

// Long enough for a board that streams to have sent a frame on virtual time, where frames come as fast as
// the host reads them.
constexpr milliseconds kQuiet{150};

// No frame before a trigger, also from a board left running; trigger(1) brings one frame and no more;
// trigger(3) brings three on the models that take a count and is refused on the others.
TEST(TriggerMode, EachLineSendsTheFramesTriggeredAndNoOthers) {
    plat::VirtualClock clock{1000};
    plat::ScopedClock useClock{clock};
    constexpr std::uint32_t kUs = 20000;
    for (const Line& line : kLines) {
        SCOPED_TRACE(line.name);
        FrameArrivals a;
        TriggeredCamera t(line, kUs, a, true);
        ASSERT_TRUE(t.ok());
        if (!t.hostTrigger()) {
            EXPECT_FALSE(t.board().streaming()) << "the board streams before a trigger";
        }
        std::this_thread::sleep_for(kQuiet);
        EXPECT_EQ(a.Count(), 0u) << "frames before a trigger";

        ASSERT_EQ(t.cam()->trigger(1), S_OK);
        clock.advance(kUs / 1000); // the host trigger waits out an exposure on the camera's clock
        ASSERT_TRUE(a.WaitFor(1, milliseconds(20000)));
        std::this_thread::sleep_for(kQuiet);
        EXPECT_EQ(a.Count(), 1u) << "frames after trigger(1)";

        if (!t.takesCount()) {
            EXPECT_EQ(t.cam()->trigger(3), E_INVALIDARG);
            continue;
        }
        ASSERT_EQ(t.cam()->trigger(3), S_OK);
        clock.advance(kUs / 1000);
        ASSERT_TRUE(a.WaitFor(4, milliseconds(20000)));
        std::this_thread::sleep_for(kQuiet);
        EXPECT_EQ(a.Count(), 4u) << "frames after trigger(3)";
    }
}

// On real time: nothing before the first trigger though the camera waits longer than an exposure; the
// frame of trigger(1) no sooner than the exposure after it; a second trigger in the middle of that exposure
// starts it again and the two bring one frame.
TEST(TriggerMode, EachLineExposesItsFrameAfterTheTrigger) {
    constexpr std::uint32_t kUs = 300000;
    constexpr double kExposureMs = 0.95 * kUs / 1000; // the board's exposure is a whole number of lines
    for (const Line& line : kLines) {
        SCOPED_TRACE(line.name);
        FrameArrivals a;
        TriggeredCamera t(line, kUs, a);
        ASSERT_TRUE(t.ok());
        std::this_thread::sleep_for(milliseconds(kUs / 1000 + 200));
        EXPECT_EQ(a.Count(), 0u) << "frames before a trigger";

        const Clock::time_point first = Clock::now();
        ASSERT_EQ(t.cam()->trigger(1), S_OK);
        ASSERT_TRUE(a.WaitFor(1, milliseconds(20000)));
        EXPECT_GE(Ms(a.At(0) - first), kExposureMs) << "delay of the frame after its trigger";

        ASSERT_EQ(t.cam()->trigger(1), S_OK);
        std::this_thread::sleep_for(milliseconds(kUs / 2000));
        const Clock::time_point again = Clock::now();
        ASSERT_EQ(t.cam()->trigger(1), S_OK);
        ASSERT_TRUE(a.WaitFor(2, milliseconds(20000)));
        EXPECT_GE(Ms(a.At(1) - again), kExposureMs) << "delay of the frame after a second trigger";
        std::this_thread::sleep_for(milliseconds(kUs / 1000 + 100));
        EXPECT_EQ(a.Count(), 2u) << "frames of two triggers in one exposure";
    }
}

} // namespace
