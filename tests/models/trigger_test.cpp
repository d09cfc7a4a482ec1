// Trigger mode on every model line, driven through the camera library as an application drives it: trigger
// mode set before the start, then triggers at chosen moments. On virtual time, with the boards' exposures
// paced on it: no frame reaches the application before a trigger, trigger(1) brings one frame and then no
// more, trigger(n) brings n on the models that take a count; over every catalogued id that offers a trigger,
// its own or the library's, each frame's delay from the return of the trigger call, at a short exposure and
// at one above 5 s, for one trigger and for two half an exposure apart; a long exposure shortened or
// lengthened while it runs keeps its frame. On real time, where the point is the time: a triggered frame is
// exposed from no sooner than its trigger and for the exposure set, also when the camera has waited longer
// than an exposure for it (a camera without a trigger of its own keeps exposing meanwhile), and a trigger
// while the frame of the one before is exposed starts the exposure again.
//
// Nothing here waits a fixed moment of real time for something to happen. The tests wait until the camera has
// settled: every frame the board sent has reached the data callback or been given up (the engine's count),
// the grabber waits for a frame with its reads queued or for none, and, on virtual time, the board has looked
// at the clock as it stands and has nothing to send before it moves. Times are the board's own (when it began
// a frame's exposure, when it sent it) or the virtual clock's, which stands still meanwhile.
#include "camera/velkor_options.h"
#include "platform/clock.h"
#include "sim/boards/kelp1_board.h"
#include "tests/models/camera_fixture.h"
#include "tests/models/stream_helpers.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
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

// A camera of `line` on its own simulated host (the enumeration has room for a few cameras only), opened,
// in trigger mode with raw output and manual exposure of `us`, started with `a` as its data callback.
class TriggeredCamera {
  public:
    // `leftRunning`: the board streams from the start, as one a program left running when it ended without a
    // stop.
    TriggeredCamera(const Line& line, std::uint32_t us, FrameArrivals& a, bool leftRunning = false)
        : TriggeredCamera(line, us, &FrameArrivals::Callback, &a, leftRunning) {}
    // `make`: the simulated camera (null: the catalog's board of the line's id); `trigger`: false for video
    // mode.
    TriggeredCamera(const Line& line, std::uint32_t us, VelkorDataCallbackV2 callback, void* ctx,
                    bool leftRunning = false, bool pacedVirtual = false,
                    const std::function<sim::SimCamera*(sim::SimHost&)>& make = nullptr, bool trigger = true,
                    bool raw = true) {
        board_ = make ? make(host_) : sim::AddModelCamera(host_, line.pid);
        if (!board_) {
            ADD_FAILURE() << "no board";
            return;
        }
        if (pacedVirtual) board_->setExposurePacedOnVirtualClock(true);
        if (leftRunning) board_->setStreaming(true);
        DeviceEntry entry{};
        if (!sim::FindEnumerated(*board_, &entry) || !(cam_ = OpenInternal(entry.id))) {
            ADD_FAILURE() << "the camera did not open";
            return;
        }
        cam_->previewIndex = line.resolution;
        if (raw) {
            EXPECT_EQ(cam_->put_Option(VELKOR_OPTION_RAW, 1), S_OK);
        }
        EXPECT_EQ(cam_->put_AutoExpoEnable(0), S_OK);
        if (trigger) {
            EXPECT_EQ(cam_->put_Option(VELKOR_OPTION_TRIGGER, 1), S_OK);
        }
        EXPECT_EQ(cam_->put_ExpoTime(us), S_OK);
        started_ =
            cam_->start(nullptr, callback, nullptr, nullptr, ctx, nullptr, nullptr, nullptr, 0, 0) == S_OK;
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

// ---- on virtual time, every id that offers a trigger ----

// When each frame reached the data callback, in virtual milliseconds.
class VirtualArrivals {
  public:
    explicit VirtualArrivals(plat::VirtualClock& clock) : clock_(clock) {}
    static void Callback(const void* data, const VelkorFrameInfo* info, std::int32_t, void* ctx) {
        if (!data || !info) return; // the end-of-stream report
        auto* a = static_cast<VirtualArrivals*>(ctx);
        std::lock_guard<std::mutex> g(a->m_);
        a->at_.push_back(a->clock_.now());
        a->cv_.notify_all();
    }
    bool WaitFor(std::size_t n, milliseconds timeout) {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, timeout, [&] { return at_.size() >= n; });
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> g(m_);
        return at_.size();
    }
    // Frames that reached the application otherwise (a still), counted by the test.
    void AddElsewhere() { ++elsewhere_; }
    std::size_t Elsewhere() const { return elsewhere_.load(); }
    std::uint64_t At(std::size_t i) {
        std::lock_guard<std::mutex> g(m_);
        return at_.at(i);
    }

  private:
    plat::VirtualClock& clock_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::uint64_t> at_;
    std::atomic<std::size_t> elsewhere_{0};
};

// Every product id of a catalogued model that offers trigger mode 1: its device's trigger or, without one,
// the library's.
std::vector<Line> TriggerIds() {
    std::vector<Line> ids;
    for (const ModelTableEntry& e : RegisteredModelRows()) {
        if (!e.factory) continue;
        const std::uint64_t flags = e.info->flags;
        if ((flags & kTriggerFlags) != 0 && (flags & ModelFlag::SoftTrigger) == 0) continue;
        for (std::uint16_t pid : e.pid)
            if (pid) ids.push_back({"", pid, sim::SmallestResolution(*e.info)});
    }
    return ids;
}

std::string Hex(std::uint16_t pid) {
    char t[8];
    std::snprintf(t, sizeof t, "0x%04x", static_cast<unsigned>(pid));
    return t;
}

// Virtual time whose long sleeps (the drivers' pauses of 100 ms and more) also give the other threads a
// moment of real time, as a real pause does. A test that needs something done within a pause holds that pause
// until it is done.
class PausingClock final : public plat::Clock {
  public:
    explicit PausingClock(plat::VirtualClock& v) : v_(v) {}
    std::uint32_t tickCount() override { return v_.tickCount(); }
    std::int64_t perfCounter() override { return v_.perfCounter(); }
    std::int64_t perfFrequency() override { return v_.perfFrequency(); }
    void sleep(std::uint32_t ms) override {
        v_.advance(ms);
        if (ms < 100) return;
        std::function<void()> hold;
        {
            std::lock_guard<std::mutex> g(m_);
            if (holder_ == std::this_thread::get_id()) hold.swap(hold_);
        }
        if (hold)
            hold();
        else
            std::this_thread::sleep_for(milliseconds(20));
    }
    bool isVirtual() const override { return true; }
    // The next long sleep of the calling thread, once virtual time has moved on, runs `until` (a wait for
    // what the pause lets happen) in place of its moment of real time.
    void holdNextLongSleep(std::function<void()> until) {
        std::lock_guard<std::mutex> g(m_);
        holder_ = std::this_thread::get_id();
        hold_ = std::move(until);
    }

  private:
    plat::VirtualClock& v_;
    std::mutex m_;
    std::thread::id holder_;
    std::function<void()> hold_;
};

// No frame is on its way: every frame the board sent has reached the data callback (`arrived` of them) or
// been given up, and the grabber either waits for a frame with its reads queued or waits for none.
bool NoFrameOnItsWay(BaseImpl* cam, sim::SimCamera& board, std::size_t arrived) {
    const std::uint32_t givenUp = cam->FramesGivenUp();
    const bool waiting = board.readsPending() > 0 || cam->FramesAwaited() == 0;
    return waiting && arrived + givenUp == board.framesSent();
}

// Waits until the camera has settled on a virtual clock that stands still: the board has looked at the clock
// as it stands and has nothing to send before it moves, and no frame is on its way. False (after a failure
// naming `what`) when it did not settle.
bool Settle(plat::VirtualClock& clock, BaseImpl* cam, sim::SimCamera& board, VirtualArrivals& a,
            const char* what) {
    const bool settled = WaitUntil([&] {
        return board.idleBefore(clock.now() + 1) && NoFrameOnItsWay(cam, board, a.Count() + a.Elsewhere()) &&
               board.idleBefore(clock.now() + 1);
    });
    if (!settled)
        ADD_FAILURE() << "not settled " << what << ": " << a.Count() << " frames delivered, "
                      << cam->FramesGivenUp() << " given up, " << board.framesSent() << " sent, "
                      << board.readsPending() << " reads queued";
    return settled;
}

// A grabber that waits for a device-triggered frame has its reads queued (the engine's own trigger queues
// them after it).
void AwaitReads(BaseImpl* cam, sim::SimCamera& board) {
    if ((cam->model->flags & kTriggerFlags) == 0) return;
    EXPECT_TRUE(WaitUntil([&] { return board.readsPending() > 0; })) << "the grabber waits for no frame";
}

// Moves the virtual clock on in steps of `step` ms, letting the camera settle after each, until `n` frames
// in all have come; false when they had not come by `limitMs` past `from`. Time stands still while a frame
// the board sent goes through the library, so that its arrival is stamped at the step it was sent in.
bool StepUntil(plat::VirtualClock& clock, BaseImpl* cam, sim::SimCamera& board, VirtualArrivals& a,
               std::size_t n, std::uint64_t from, std::uint32_t step, std::uint64_t limitMs) {
    for (;;) {
        if (!Settle(clock, cam, board, a, "while the clock moves on")) return false;
        if (a.Count() >= n) return true;
        if (clock.now() >= from + limitMs) return false;
        clock.advance(step);
    }
}

// No frame is on its way and none can come without a trigger, on real time: every frame sent has been
// delivered or given up, and the board's own count has run out (it streams no more) or, where the engine
// triggers, the engine awaits no frame.
bool Quiet(TriggeredCamera& t, FrameArrivals& a) {
    return WaitUntil([&] {
        const bool done = t.hostTrigger() ? t.cam()->FramesAwaited() == 0 : !t.board().streaming();
        return done && NoFrameOnItsWay(t.cam(), t.board(), a.Count());
    });
}

// The tick of plat::clock() that `sim` counts on from: true when `tick` is at or after `from`.
bool AtOrAfter(std::uint64_t tick, std::uint32_t from) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(tick) - from) >= 0;
}

// No frame before a trigger, also from a board left running; trigger(1) brings one frame and no more;
// trigger(3) brings three on the models that take a count and is refused on the others. The boards expose on
// virtual time, so a frame more would need the clock moved on by an exposure; the frames are counted once the
// camera has settled after such a move.
TEST(TriggerMode, EachLineSendsTheFramesTriggeredAndNoOthers) {
    plat::VirtualClock clock{1000};
    plat::ScopedClock useClock{clock};
    constexpr std::uint32_t kUs = 20000;
    constexpr std::uint32_t kMs = kUs / 1000;
    for (const Line& line : kLines) {
        SCOPED_TRACE(line.name);
        VirtualArrivals a(clock);
        TriggeredCamera t(line, kUs, &VirtualArrivals::Callback, &a, true, true);
        ASSERT_TRUE(t.ok());
        BaseImpl* cam = t.cam();
        sim::SimCamera& board = t.board();
        if (!t.hostTrigger()) {
            EXPECT_FALSE(board.streaming()) << "the board streams before a trigger";
        }
        AwaitReads(cam, board);
        clock.advance(5 * kMs);
        ASSERT_TRUE(Settle(clock, cam, board, a, "before a trigger"));
        EXPECT_EQ(a.Count(), 0u) << "frames before a trigger";

        ASSERT_EQ(cam->trigger(1), S_OK);
        ASSERT_TRUE(StepUntil(clock, cam, board, a, 1, clock.now(), kMs, 20 * kMs)) << "no frame";
        clock.advance(5 * kMs);
        ASSERT_TRUE(Settle(clock, cam, board, a, "after trigger(1)"));
        EXPECT_EQ(a.Count(), 1u) << "frames after trigger(1)";

        if (!t.takesCount()) {
            EXPECT_EQ(cam->trigger(3), E_INVALIDARG);
            continue;
        }
        AwaitReads(cam, board);
        ASSERT_EQ(cam->trigger(3), S_OK);
        ASSERT_TRUE(StepUntil(clock, cam, board, a, 4, clock.now(), kMs, 40 * kMs)) << "no third frame";
        clock.advance(5 * kMs);
        ASSERT_TRUE(Settle(clock, cam, board, a, "after trigger(3)"));
        EXPECT_EQ(a.Count(), 4u) << "frames after trigger(3)";
    }
}

// On real time: nothing before the first trigger though the camera waits longer than an exposure; the frame
// of trigger(1) exposed from no sooner than the call and for the exposure set; a second trigger in the middle
// of that exposure starts it again and the two bring one frame. Measured on the board's side (when it began
// the frame's exposure and when it sent the frame), which the host's load does not move.
TEST(TriggerMode, EachLineExposesItsFrameAfterTheTrigger) {
    constexpr std::uint32_t kUs = 300000;
    constexpr double kExposureMs = 0.95 * kUs / 1000; // the board's exposure is a whole number of lines
    for (const Line& line : kLines) {
        SCOPED_TRACE(line.name);
        FrameArrivals a;
        TriggeredCamera t(line, kUs, a);
        const std::uint32_t started = plat::clock().tickCount();
        ASSERT_TRUE(t.ok());
        BaseImpl* cam = t.cam();
        sim::SimCamera& board = t.board();
        // The camera waits longer than an exposure by the board's clock, and the board has sent whatever was
        // due meanwhile.
        ASSERT_TRUE(WaitUntil([&] {
            const std::uint32_t now = plat::clock().tickCount();
            return now - started > kUs / 1000 && board.idleBefore(std::uint64_t{now} + 1);
        })) << "the board's clock never passed an exposure";
        ASSERT_TRUE(Quiet(t, a)) << "frames on their way before a trigger";
        EXPECT_EQ(a.Count(), 0u) << "frames before a trigger";

        const std::uint32_t first = plat::clock().tickCount();
        ASSERT_EQ(cam->trigger(1), S_OK);
        ASSERT_TRUE(a.WaitFor(1, kSettleLimit));
        ASSERT_TRUE(Quiet(t, a)) << "frames on their way after trigger(1)";
        EXPECT_EQ(a.Count(), 1u) << "frames of trigger(1)";
        sim::FrameTimes f = board.lastFrame();
        EXPECT_TRUE(AtOrAfter(f.exposureStart, first)) << "exposed from before the trigger";
        EXPECT_GE(static_cast<double>(f.sent - f.exposureStart), kExposureMs) << "exposure of the frame";

        // The second trigger must come while the first one's frame is exposed: a round whose frame came, or
        // was on its way, before the second trigger returned is done again.
        for (int round = 0;; ++round) {
            ASSERT_LT(round, 20) << "the second trigger never came within the first one's exposure";
            ASSERT_TRUE(Quiet(t, a)) << "frames on their way before two triggers";
            const std::size_t before = a.Count();
            const std::uint32_t sent = board.framesSent(), givenUp = cam->FramesGivenUp();
            ASSERT_EQ(cam->trigger(1), S_OK);
            std::this_thread::sleep_for(milliseconds(kUs / 2000));
            const std::uint32_t again = plat::clock().tickCount();
            ASSERT_EQ(cam->trigger(1), S_OK);
            if (a.Count() != before || board.framesSent() - sent != cam->FramesGivenUp() - givenUp) continue;
            ASSERT_TRUE(a.WaitFor(before + 1, kSettleLimit));
            ASSERT_TRUE(Quiet(t, a)) << "frames on their way after two triggers";
            EXPECT_EQ(a.Count(), before + 1) << "frames of two triggers in one exposure";
            f = board.lastFrame();
            EXPECT_TRUE(AtOrAfter(f.exposureStart, again)) << "exposed from before the second trigger";
            EXPECT_GE(static_cast<double>(f.sent - f.exposureStart), kExposureMs) << "exposure of the frame";
            break;
        }
    }
}

// One round: trigger(1) (twice, half an exposure apart, when `twice`); nothing may come sooner than the
// exposure after the last call returned, then exactly one frame. Answers the frame's delay from that return
// in virtual milliseconds, or -1 when no frame came.
double TriggerRound(plat::VirtualClock& clock, BaseImpl* cam, sim::SimCamera& board, VirtualArrivals& a,
                    std::uint32_t us, bool twice) {
    AwaitReads(cam, board);
    if (!Settle(clock, cam, board, a, "before the trigger")) return -1;
    const std::size_t before = a.Count();
    EXPECT_EQ(cam->trigger(1), S_OK);
    if (twice) {
        clock.advance(us / 2000);
        EXPECT_EQ(cam->trigger(1), S_OK);
    }
    const std::uint64_t returned = clock.now();
    // What the trigger's own pauses let the board send (a Kelp1's set-up frame) is dealt with before the
    // clock moves: the driver tells such a frame by when it came.
    if (!Settle(clock, cam, board, a, "after the trigger")) return -1;
    // The board's exposure is a whole number of lines; the long exposure's arm comes a few milliseconds
    // before the end of its call.
    const auto earliest = static_cast<std::uint32_t>(std::floor(0.95 * us / 1000));
    clock.advance(earliest - 1);
    if (!Settle(clock, cam, board, a, "sooner than the exposure")) return -1;
    EXPECT_EQ(a.Count(), before) << "frames sooner than the exposure after the trigger returned";
    const std::size_t early = a.Count() - before;
    if (!StepUntil(clock, cam, board, a, before + early + 1, returned, std::max<std::uint32_t>(1, us / 20000),
                   4ull * us / 1000 + 500)) {
        ADD_FAILURE() << "no frame";
        return -1;
    }
    const double delay = static_cast<double>(a.At(before + early)) - static_cast<double>(returned);
    // Half an exposure more: a second frame would have come by then.
    clock.advance(us / 2000 + 1);
    if (!Settle(clock, cam, board, a, "after the frame")) return -1;
    EXPECT_EQ(a.Count(), before + 1) << "frames of one round";
    EXPECT_GE(a.At(before), returned + earliest) << "delay of the first frame after the trigger returned";
    return delay;
}

// Each id: a short exposure and one above 5 s (the Kelp1 line's long single exposure), one trigger and two
// half an exposure apart; each round brings exactly one frame, no sooner than the exposure after the last
// trigger call returned.
TEST(TriggerMode, EveryTriggerIdDelaysEachFrameByTheExposureFromTheTriggersReturn) {
    plat::VirtualClock clock{1000};
    PausingClock pausing{clock};
    plat::ScopedClock useClock{pausing};
    FewestSlots slots;
    const std::vector<Line> ids = TriggerIds();
    EXPECT_GE(ids.size(), 40u);
    for (const Line& id : ids) {
        SCOPED_TRACE(Hex(id.pid));
        VirtualArrivals a(clock);
        TriggeredCamera t(id, 200000, &VirtualArrivals::Callback, &a, false, true);
        ASSERT_TRUE(t.ok());
        std::string line = Hex(id.pid) + " " + plat::toUtf8(t.cam()->model->name) + ":";
        for (const std::uint32_t us : {200000u, 6000000u}) {
            SCOPED_TRACE(std::to_string(us) + " us");
            ASSERT_EQ(t.cam()->put_ExpoTime(us), S_OK);
            const double once = TriggerRound(clock, t.cam(), t.board(), a, us, false);
            const double twice = TriggerRound(clock, t.cam(), t.board(), a, us, true);
            char text[96];
            std::snprintf(text, sizeof text,
                          " %u us: %.0f ms after one trigger, %.0f after the second of two;", us, once,
                          twice);
            line += text;
        }
        std::printf("%s\n", line.c_str());
    }
}

// A Kelp1 board that still sends the long exposure's set-up frame (its output switch held nothing back): the
// library gives that frame up and hands out the long exposure's only.
TEST(TriggerMode, Kelp1GivesUpTheLongExposuresSetUpFrame) {
    plat::VirtualClock clock{1000};
    PausingClock pausing{clock};
    plat::ScopedClock useClock{pausing};
    FewestSlots slots;
    constexpr std::uint32_t kUs = 6000000;
    for (const bool v3 : {true, false}) {
        SCOPED_TRACE(v3 ? "V3" : "older");
        const Line line{"", static_cast<std::uint16_t>(v3 ? 0x11ea : 0x106b), 2};
        VirtualArrivals a(clock);
        TriggeredCamera t(line, kUs, &VirtualArrivals::Callback, &a, false, true, [&](sim::SimHost& host) {
            std::shared_ptr<sim::Kelp1Board> board;
            sim::SimCamera& cam = sim::AddKelp1Camera(host, line.pid, v3, false, v3 ? 0x300 : 0, &board);
            board->setOutputSwitchIgnored(true);
            return &cam;
        });
        ASSERT_TRUE(t.ok());
        const std::uint32_t sentBefore = t.board().framesSent(), givenUpBefore = t.cam()->FramesGivenUp();
        // The set-up exposes for 1 ms within its pause of 150 ms: the pause lasts until the board has sent
        // the whole frame.
        const std::uint32_t endedBefore = t.board().framesEnded();
        pausing.holdNextLongSleep([&] {
            EXPECT_TRUE(WaitUntil([&] { return t.board().framesEnded() > endedBefore; }))
                << "the board sent no set-up frame";
        });
        const double delay = TriggerRound(clock, t.cam(), t.board(), a, kUs, false);
        EXPECT_GE(t.board().framesSent() - sentBefore, 2u) << "the board sent its set-up frame";
        EXPECT_EQ(t.cam()->FramesGivenUp() - givenUpBefore, 1u) << "frames given up";
        std::printf("Kelp1 %s, set-up frame sent: delay %.0f ms\n", v3 ? "V3" : "older", delay);
    }
}

// Kelp1 in video mode above 5 s: the first frame no sooner than the exposure after the start was asked for,
// and each next one an exposure after the one before.
TEST(TriggerMode, Kelp1VideoAboveFiveSecondsExposesEveryFrameForTheExposureSet) {
    plat::VirtualClock clock{1000};
    PausingClock pausing{clock};
    plat::ScopedClock useClock{pausing};
    FewestSlots slots;
    constexpr std::uint32_t kUs = 6000000;
    constexpr std::uint64_t kEarliest = 5700;
    for (const std::uint16_t pid : {0x11ea, 0x11eb, 0x106b, 0x1075, 0x106d, 0x1076, 0x11f6, 0x11f7}) {
        SCOPED_TRACE(Hex(pid));
        VirtualArrivals a(clock);
        const Line line{"", pid, 2};
        const std::uint64_t asked = clock.now();
        TriggeredCamera t(line, kUs, &VirtualArrivals::Callback, &a, false, true, nullptr, false);
        ASSERT_TRUE(t.ok());
        const std::uint64_t started = clock.now();
        for (std::size_t n = 1; n <= 3; ++n) {
            // No frame sooner than an exposure after the one before (or after the start was asked for).
            const std::uint64_t from = n == 1 ? asked : a.At(n - 2);
            if (clock.now() < from + kEarliest - 1)
                clock.advance(static_cast<std::uint32_t>(from + kEarliest - 1 - clock.now()));
            ASSERT_TRUE(Settle(clock, t.cam(), t.board(), a, "sooner than the exposure"));
            EXPECT_EQ(a.Count(), n - 1) << "frame " << n << " sooner than the exposure";
            ASSERT_TRUE(StepUntil(clock, t.cam(), t.board(), a, n, clock.now(), kUs / 50000, 3 * kUs / 1000))
                << "frame " << n;
        }
        EXPECT_GE(a.At(0), asked + kEarliest);
        for (std::size_t i = 1; i < 3; ++i)
            EXPECT_GE(a.At(i) - a.At(i - 1), kEarliest) << "frame " << i;
        std::printf("%s video at %u us: first frame %.0f ms after the start "
                    "returned (%.0f after it was asked), "
                    "then %.0f and %.0f ms apart\n",
                    Hex(pid).c_str(), kUs, static_cast<double>(a.At(0) - started),
                    static_cast<double>(a.At(0) - asked), static_cast<double>(a.At(1) - a.At(0)),
                    static_cast<double>(a.At(2) - a.At(1)));
    }
}

// ---- an exposure changed while it runs ----

// Every Kelp1 id, and one of every other line.
std::vector<Line> ChangeIds() {
    std::vector<Line> ids;
    for (const std::uint16_t pid : {0x11ea, 0x11eb, 0x106b, 0x1075, 0x106d, 0x1076, 0x11f6, 0x11f7})
        ids.push_back({"", pid, 2});
    for (const Line& line : kLines)
        if (line.pid != 0x11ea && line.pid != 0x106b) ids.push_back(line);
    return ids;
}

// An exposure triggered, then changed `atMs` into it.
struct ExposureChange {
    std::uint32_t fromUs, toUs, atMs;
};
constexpr ExposureChange kChanges[] = {
    {6000000, 1000000, 1500}, // shortened below the time it has run: starts again at the short length
    {6000000, 200000, 3000},  {8000000, 2000000, 2500},
    {6000000, 5500000, 1500}, // shortened above it: ends at the short length
    {6000000, 8000000, 1500}, // lengthened
};

constexpr std::uint32_t kStepMs = 100; // the clock's steps while a frame is awaited

// A long exposure shortened or lengthened while it runs keeps its frame: exactly one comes, no frame the
// device sent is given up (the engine's own trigger too starts the sensor's exposure afresh), the frame was
// exposed for one of the two lengths, from no sooner than the trigger call, and an exposure shortened below
// the time it has run brings its frame one short exposure after the change.
TEST(TriggerMode, AnExposureChangedWhileItRunsKeepsItsFrame) {
    plat::VirtualClock clock{1000};
    PausingClock pausing{clock};
    plat::ScopedClock useClock{pausing};
    FewestSlots slots;
    for (const Line& id : ChangeIds()) {
        SCOPED_TRACE(Hex(id.pid));
        VirtualArrivals a(clock);
        TriggeredCamera t(id, kChanges[0].fromUs, &VirtualArrivals::Callback, &a, false, true);
        ASSERT_TRUE(t.ok());
        BaseImpl* cam = t.cam();
        sim::SimCamera& board = t.board();
        for (const ExposureChange& c : kChanges) {
            SCOPED_TRACE(std::to_string(c.fromUs) + " us to " + std::to_string(c.toUs) + " us at " +
                         std::to_string(c.atMs) + " ms");
            ASSERT_EQ(cam->put_ExpoTime(c.fromUs), S_OK);
            AwaitReads(cam, board);
            ASSERT_TRUE(Settle(clock, cam, board, a, "before the trigger"));
            const std::size_t before = a.Count();
            const std::uint32_t sent = board.framesSent(), givenUp = cam->FramesGivenUp();
            const std::uint64_t called = clock.now();
            ASSERT_EQ(cam->trigger(1), S_OK);
            clock.advance(c.atMs);
            ASSERT_TRUE(Settle(clock, cam, board, a, "before the change"));
            EXPECT_EQ(a.Count(), before) << "a frame before the exposure was changed";
            const std::uint64_t changing = clock.now();
            ASSERT_EQ(cam->put_ExpoTime(c.toUs), S_OK);
            const std::uint64_t changed = clock.now(); // the drivers' pauses move the clock
            const std::uint32_t longer = std::max(c.fromUs, c.toUs) / 1000;
            ASSERT_TRUE(StepUntil(clock, cam, board, a, before + 1, called, kStepMs, 3ull * longer + 1000))
                << "no frame";
            // Shortened below the time it has run: the frame comes one short exposure after the change.
            if (c.toUs / 1000 <= c.atMs) {
                EXPECT_LE(a.At(before) - changing, 1.05 * c.toUs / 1000 + (changed - changing) + kStepMs)
                    << "delay after the change";
            }
            clock.advance(longer + 1); // another whole exposure: a second frame would have come by then
            ASSERT_TRUE(Settle(clock, cam, board, a, "after the frame"));
            EXPECT_EQ(a.Count(), before + 1) << "frames of one trigger";
            EXPECT_EQ(board.framesSent() - sent, 1u) << "frames the board sent";
            EXPECT_EQ(cam->FramesGivenUp() - givenUp, 0u) << "frames given up";
            // No frame on its way: the last one the board sent is the one delivered. Its exposure, as the
            // registers programmed it and from its start to its sending (a whole number of lines; sent at the
            // step it became due in), is one of the two.
            const sim::FrameTimes f = board.lastFrame();
            const double ms = static_cast<double>(f.sent - f.exposureStart);
            auto isExposure = [&](double programmedUs, double us) {
                return std::abs(programmedUs - us) <= 0.05 * us;
            };
            auto tookExposure = [&](double us) {
                return ms >= 0.95 * us / 1000 && ms <= 1.05 * us / 1000 + kStepMs;
            };
            EXPECT_TRUE(isExposure(f.exposureUs, c.fromUs) || isExposure(f.exposureUs, c.toUs))
                << "programmed for " << f.exposureUs << " us";
            EXPECT_TRUE(tookExposure(c.fromUs) || tookExposure(c.toUs)) << "exposed for " << ms << " ms";
            EXPECT_GE(f.exposureStart, called) << "exposed from before the trigger";
        }
    }
}

// ---- a triggered frame on its way ----

// One line of each way of triggering: the boards' own counters and output switches, and the engine's trigger.
constexpr std::uint16_t kTransitIds[] = {0x11ea, 0x1249, 0x12b7, 0x12e0, 0x12e4,
                                         0x115a, 0x10fe, 0x1004, 0xb133, 0xb122};
constexpr std::uint32_t kTransitUs = 20000;

// The line of `pid` in the table of lines (with its small resolution).
Line LineOf(std::uint16_t pid) {
    for (const Line& line : kLines)
        if (line.pid == pid) return line;
    ADD_FAILURE() << "no line of " << pid;
    return {"", pid, 0};
}

// A triggered frame whose first packet reached the host, its other reads held by the board: the frame is on
// its way. False (after a failure) when it never got there.
bool HoldFrameInTransit(plat::VirtualClock& clock, TriggeredCamera& t, VirtualArrivals& a) {
    sim::SimCamera& board = t.board();
    const std::uint32_t sent = board.framesSent();
    board.stallAfter(1);
    if (t.cam()->trigger(1) != S_OK) {
        ADD_FAILURE() << "trigger(1)";
        return false;
    }
    clock.advance(kTransitUs / 1000 + 1);
    const bool inTransit =
        WaitUntil([&] { return board.framesSent() > sent && t.cam()->device->frameInTransit.load(); });
    if (!inTransit)
        ADD_FAILURE() << "the frame never came on its way: " << board.framesSent() - sent << " sent, "
                      << a.Count() << " delivered";
    return inTransit;
}

// A still of pullaxstill on its own thread, at the preview's resolution in 24 bits.
class StillPull {
  public:
    explicit StillPull(BaseImpl* cam) : cam_(cam) {
        const Resolution& r = cam->model->res[cam->previewIndex.load()];
        const std::size_t a = std::size_t{(r.width * 3 + 3) & ~3u} * r.height;
        const std::size_t b = std::size_t{(r.height * 3 + 3) & ~3u} * r.width;
        sample_.resize(std::max(a, b));
        thread_ = std::thread([this] {
            result_ = cam_->pullaxstill(sample_.data(), static_cast<std::int32_t>(sample_.size()), &abort_);
            done_ = true;
        });
    }
    ~StillPull() { End(); }
    bool Done() const { return done_.load(); }
    // Withdraws a still that waits on, and answers its result.
    HRESULT End() {
        abort_.set();
        if (thread_.joinable()) thread_.join();
        return result_;
    }

  private:
    BaseImpl* cam_;
    std::vector<std::uint8_t> sample_;
    plat::Event abort_{true, false};
    std::atomic<bool> done_{false};
    HRESULT result_ = E_PENDING;
    std::thread thread_;
};

// Waits until the still waits for its frame: it has asked the grabber to pause, or awaits its next frame.
bool StillWaits(BaseImpl* cam, StillPull& still) {
    return WaitUntil([&] {
        const std::int32_t s = cam->session.GrabberState();
        return still.Done() || s == kGrabberPauseRequested || s == kGrabberPaused ||
               cam->session.StillAwaitsFrame();
    });
}

enum class StillStep { BeforeTheTrigger, WhileTheFrameIsOnItsWay };

// A still begun at each step of a triggered frame's read takes that frame, and the frame the board sent is
// the still's: nothing goes to the preview, nothing is given up. Before the trigger the still waits for one.
TEST(TriggerMode, AStillBegunAtEachStepOfATriggeredFramesReadTakesThatFrame) {
    plat::VirtualClock clock{1000};
    plat::ScopedClock useClock{clock};
    for (const std::uint16_t pid : kTransitIds)
        for (const StillStep step : {StillStep::BeforeTheTrigger, StillStep::WhileTheFrameIsOnItsWay}) {
            SCOPED_TRACE(Hex(pid) + (step == StillStep::BeforeTheTrigger ? " before the trigger"
                                                                         : " while the frame is on its way"));
            const Line line = LineOf(pid);
            VirtualArrivals a(clock);
            TriggeredCamera t(line, kTransitUs, &VirtualArrivals::Callback, &a, false, true, nullptr, true,
                              false);
            ASSERT_TRUE(t.ok());
            BaseImpl* cam = t.cam();
            sim::SimCamera& board = t.board();
            AwaitReads(cam, board);
            ASSERT_TRUE(Settle(clock, cam, board, a, "before the still"));
            const std::uint32_t sent = board.framesSent(), givenUp = cam->FramesGivenUp();
            std::optional<StillPull> still;
            if (step == StillStep::BeforeTheTrigger) {
                still.emplace(cam);
                ASSERT_TRUE(StillWaits(cam, *still));
                // An exposure and more without a trigger: the still waits on.
                clock.advance(2 * kTransitUs / 1000);
                ASSERT_TRUE(Settle(clock, cam, board, a, "before the trigger"));
                EXPECT_FALSE(still->Done()) << "a still without a trigger";
                ASSERT_EQ(cam->trigger(1), S_OK);
                clock.advance(kTransitUs / 1000 + 1);
            } else {
                ASSERT_TRUE(HoldFrameInTransit(clock, t, a));
                still.emplace(cam);
                ASSERT_TRUE(StillWaits(cam, *still));
                board.stall(false);
            }
            // The still has its frame, or the frame the board sent has gone somewhere else.
            EXPECT_TRUE(WaitUntil([&] {
                const std::uint32_t sentSince = board.framesSent() - sent;
                return still->Done() || (sentSince > 0 && board.idleBefore(clock.now() + 1) &&
                                         a.Count() + cam->FramesGivenUp() - givenUp == sentSince);
            }));
            const HRESULT hr = still->End();
            EXPECT_EQ(hr, S_OK) << "the still";
            if (hr == S_OK) a.AddElsewhere();
            ASSERT_TRUE(Settle(clock, cam, board, a, "after the still"));
            EXPECT_EQ(board.framesSent() - sent, 1u) << "frames the board sent";
            EXPECT_EQ(a.Count(), 0u) << "frames to the preview";
            EXPECT_EQ(cam->FramesGivenUp() - givenUp, 0u) << "frames given up";
        }
}

// A second trigger while the first one's frame is on its way waits until the frame is in, then brings its
// own: both frames reach the application (where the engine triggers, the first one may be flushed by the
// second trigger, and is then counted as given up), and every frame the board sent is delivered or given
// up.
TEST(TriggerMode, ATriggerWhileTheFrameIsOnItsWayQueuesBehindIt) {
    plat::VirtualClock clock{1000};
    plat::ScopedClock useClock{clock};
    for (const std::uint16_t pid : kTransitIds) {
        SCOPED_TRACE(Hex(pid));
        const Line line = LineOf(pid);
        VirtualArrivals a(clock);
        TriggeredCamera t(line, kTransitUs, &VirtualArrivals::Callback, &a, false, true);
        ASSERT_TRUE(t.ok());
        BaseImpl* cam = t.cam();
        sim::SimCamera& board = t.board();
        AwaitReads(cam, board);
        ASSERT_TRUE(Settle(clock, cam, board, a, "before the triggers"));
        const std::uint32_t givenUp = cam->FramesGivenUp();
        ASSERT_TRUE(HoldFrameInTransit(clock, t, a));
        std::atomic<bool> returned{false};
        HRESULT second = E_PENDING;
        std::thread again([&] {
            second = cam->trigger(1);
            returned = true;
        });
        board.stall(false);
        // The rest of the first frame comes as the board's time passes: the clock moves on until the trigger
        // that waits for it returns.
        for (const std::uint64_t from = clock.now();
             !returned.load() && clock.now() < from + 10 * kTransitUs / 1000;) {
            clock.advance(1);
            std::this_thread::yield();
        }
        EXPECT_TRUE(WaitUntil([&] { return returned.load(); })) << "the second trigger never returned";
        again.join();
        EXPECT_EQ(second, S_OK);
        // Where the engine triggers, its flush may have given the first frame up: one frame fewer to come.
        const std::size_t expected = t.hostTrigger() ? 2 - (cam->FramesGivenUp() - givenUp) : 2;
        ASSERT_TRUE(StepUntil(clock, cam, board, a, expected, clock.now(), 1, 10 * kTransitUs / 1000))
            << "frames of two triggers: " << a.Count();
        clock.advance(2 * kTransitUs / 1000);
        ASSERT_TRUE(Settle(clock, cam, board, a, "after the frames"));
        EXPECT_EQ(a.Count(), expected) << "frames of two triggers";
        EXPECT_GE(a.Count(), 1u);
    }
}

// A frame whose packets stop coming in the middle (the board's count stopped there, as the end of a triggered
// stream sent just as the frame began stops it) is no longer on its way: a trigger and a restart after it go
// out once the board has sent nothing for a while, and never wait for the rest of that frame.
TEST(TriggerMode, AFrameWhosePacketsStoppedHoldsNoCall) {
    plat::VirtualClock clock{1000};
    plat::ScopedClock useClock{clock};
    for (const std::uint16_t pid : kTransitIds)
        for (const bool restart : {false, true}) {
            SCOPED_TRACE(Hex(pid) + (restart ? " a restart" : " a trigger"));
            VirtualArrivals a(clock);
            TriggeredCamera t(LineOf(pid), kTransitUs, &VirtualArrivals::Callback, &a, false, true);
            ASSERT_TRUE(t.ok());
            BaseImpl* cam = t.cam();
            sim::SimCamera& board = t.board();
            AwaitReads(cam, board);
            ASSERT_TRUE(Settle(clock, cam, board, a, "before the trigger"));
            ASSERT_TRUE(HoldFrameInTransit(clock, t, a));
            board.setStreaming(false);
            board.stall(false);
            std::atomic<bool> returned{false};
            HRESULT hr = E_PENDING;
            std::thread next([&] {
                hr = restart ? cam->put_Option(VELKOR_OPTION_ROTATE, 90) : cam->trigger(1);
                returned = true;
            });
            // The board's time passes while the call waits: the frame's gap grows until the call gives it up.
            const auto movedOnUntilReturned = [&] {
                return WaitUntil([&] {
                    if (returned.load()) return true;
                    clock.advance(10);
                    return false;
                });
            };
            const bool done = movedOnUntilReturned();
            EXPECT_TRUE(done) << "the call waited on for a frame whose packets stopped";
            if (!done) {
                // The board sends the rest of the frame: a call that waited for it returns.
                board.setStreaming(true);
                movedOnUntilReturned();
            }
            next.join();
            EXPECT_EQ(hr, S_OK);
        }
}

// ---- a restart during a triggered exposure ----

enum class Restart { BitDepth, Region, Rotation };

// Changes that restart the stream, each made halfway through a triggered exposure: the trigger is kept on
// every line (its frame comes, at the new setting), nothing the board sent is lost, and one more trigger
// brings exactly one more frame.
TEST(TriggerMode, ARestartDuringATriggeredExposureKeepsTheTrigger) {
    plat::VirtualClock clock{1000};
    PausingClock pausing{clock};
    plat::ScopedClock useClock{pausing};
    FewestSlots slots;
    constexpr std::uint32_t kUs = 200000;
    for (const std::uint16_t pid : kTransitIds)
        for (const Restart change : {Restart::BitDepth, Restart::Region, Restart::Rotation}) {
            SCOPED_TRACE(Hex(pid) + (change == Restart::BitDepth ? " bit depth"
                                     : change == Restart::Region ? " region"
                                                                 : " rotation"));
            VirtualArrivals a(clock);
            TriggeredCamera t(LineOf(pid), kUs, &VirtualArrivals::Callback, &a, false, true);
            ASSERT_TRUE(t.ok());
            BaseImpl* cam = t.cam();
            sim::SimCamera& board = t.board();
            AwaitReads(cam, board);
            ASSERT_TRUE(Settle(clock, cam, board, a, "before the trigger"));
            ASSERT_EQ(cam->trigger(1), S_OK);
            clock.advance(kUs / 2000);
            ASSERT_TRUE(Settle(clock, cam, board, a, "before the change"));
            ASSERT_EQ(a.Count(), 0u) << "a frame before the change";
            HRESULT hr = S_OK;
            if (change == Restart::BitDepth) {
                std::int32_t depth = 0;
                if (cam->get_Option(VELKOR_OPTION_BITDEPTH, &depth) == E_NOTIMPL) continue; // one depth only
                hr = cam->put_Option(VELKOR_OPTION_BITDEPTH, depth ? 0 : 1);
            } else if (change == Restart::Region) {
                std::int32_t w = 0, h = 0;
                ASSERT_EQ(cam->get_Resolution(cam->previewIndex, &w, &h), S_OK);
                hr = cam->put_Roi(0, 0, static_cast<std::uint32_t>(w / 2) & ~15u,
                                  static_cast<std::uint32_t>(h / 2) & ~15u);
            } else {
                hr = cam->put_Option(VELKOR_OPTION_ROTATE, 90);
            }
            ASSERT_EQ(hr, S_OK);
            if (!StepUntil(clock, cam, board, a, 1, clock.now(), 10, 4 * kUs / 1000)) {
                ADD_FAILURE() << "the trigger's frame never came";
                continue;
            }
            clock.advance(2 * kUs / 1000);
            ASSERT_TRUE(Settle(clock, cam, board, a, "after the frame"));
            EXPECT_EQ(a.Count(), 1u) << "frames of the trigger";
            AwaitReads(cam, board);
            ASSERT_EQ(cam->trigger(1), S_OK);
            ASSERT_TRUE(StepUntil(clock, cam, board, a, 2, clock.now(), 10, 4 * kUs / 1000))
                << "no frame for the next trigger";
            clock.advance(2 * kUs / 1000);
            ASSERT_TRUE(Settle(clock, cam, board, a, "after the next frame"));
            EXPECT_EQ(a.Count(), 2u) << "frames of two triggers";
        }
}

} // namespace
