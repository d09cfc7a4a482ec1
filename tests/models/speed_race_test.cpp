// The speed level while the grabber restarts the stream: an application's thread reads and sets it as the
// grabber writes the window of a new region, with nothing between the two threads that orders their accesses,
// on models of each family (the Kelp1 boards, the Sorrel boards, the CMOS dialect). The window write sets the
// level on the boards whose window programs the speed and reads it on the others; under ThreadSanitizer an
// access on either side that is not guarded shows as a race.
#include "camera/velkor_options.h"
#include "platform/clock.h"
#include "sim/catalog_walk.h"
#include "tests/models/camera_fixture.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace camtest;

// Holds the grabber at its first register write once armed (the window write of a restart, made before the
// speed level is set or read there), until the application's thread lets it go. Both sides signal through
// flags without ordering, so that nothing orders the application's accesses with the grabber's.
class WindowWriteGate {
  public:
    // The simulated camera's trace sink (called on the thread that makes the request).
    void OnRequest(const sim::TraceEvent& e) {
        if (std::this_thread::get_id() == app_ ||
            (e.kind != sim::TraceEvent::Write && e.kind != sim::TraceEvent::Sensor))
            return;
        if (!armed_.load(std::memory_order_relaxed) || !armed_.exchange(false, std::memory_order_relaxed))
            return;
        held_.store(true, std::memory_order_relaxed);
        Await(released_);
    }
    // The next window write is held. Called before the change that makes one, which orders the two.
    void Arm() { armed_.store(true, std::memory_order_seq_cst); }
    // Waits until the grabber is held; false when it never was.
    bool WaitHeld() const { return Await(held_); }
    void Release() { released_.store(true, std::memory_order_relaxed); }

  private:
    // Bounded, so that a test that fails still ends.
    static bool Await(const std::atomic<bool>& flag) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!flag.load(std::memory_order_relaxed)) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::yield();
        }
        return true;
    }

    std::thread::id app_ = std::this_thread::get_id();
    std::atomic<bool> armed_{false}, held_{false}, released_{false};
};

class SpeedRace : public OnVirtualTime, public CameraTest, public ::testing::WithParamInterface<const char*> {};

const ModelTableEntry* RowOfFactory(const char* factory) {
    const auto rows = RegisteredModelRows();
    for (std::size_t row = 0; row < rows.size(); ++row)
        if (rows[row].factory && std::strcmp(ModelFactoryName(row), factory) == 0) return &rows[row];
    return nullptr;
}

TEST_P(SpeedRace, GettersAndSettersBesideTheGrabbersWindowWrite) {
    const ModelTableEntry* row = RowOfFactory(GetParam());
    ASSERT_NE(row, nullptr);
    WindowWriteGate gate;
    sim::SimCamera* simCam = nullptr;
    BaseImpl* cam = OpenModel(row->pid[0], &simCam);
    ASSERT_NE(cam, nullptr);
    simCam->setTraceSink([&gate](const sim::TraceEvent& e) { gate.OnRequest(e); });
    cam->previewIndex = sim::SmallestResolution(*row->info);
    ASSERT_EQ(cam->put_Option(VELKOR_OPTION_RAW, 1), S_OK);
    sim::FrameCounter c;
    ASSERT_EQ(cam->start(nullptr, &sim::FrameCounter::OnFrame, nullptr, nullptr, &c, nullptr, nullptr,
                         nullptr, 0, 0),
              S_OK);
    ASSERT_TRUE(c.WaitForMore(1, std::chrono::seconds(30)));

    // A new region: the grabber is held at the start of its window write, and let go as the application's
    // thread reads and sets the speed.
    gate.Arm();
    ASSERT_EQ(cam->put_Roi(0, 0, 240, 240), S_OK);
    const bool held = gate.WaitHeld();
    gate.Release();
    ASSERT_TRUE(held) << "the grabber wrote no window";
    std::uint16_t speed = 0;
    EXPECT_EQ(cam->get_Speed(&speed), S_OK);
    EXPECT_EQ(cam->put_Speed(speed ? 0 : 1), S_OK);

    EXPECT_TRUE(c.WaitForMore(2, std::chrono::seconds(30)));
    EXPECT_EQ(cam->stop(), S_OK);
    EXPECT_EQ(cam->close(), S_OK);
    simCam->setTraceSink(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Families, SpeedRace,
                         ::testing::Values("ImplKelp1CV3::Create", "ImplKelp1C::Create",
                                           "ImplSorrel5C::Create", "ImplUlmo1C::Create"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             std::string n = p.param;
                             return n.substr(4, n.find(':') - 4);
                         });

} // namespace
