// The capture engine over the fake model: start, stop and restart under each delivery mode with frame
// counts, sequence numbers and timestamps; pull queues with a slow consumer; the DirectShow pull; end-of-
// stream events for every frame-read code; restarts refused from the camera's own threads; a failed thread
// creation; concurrent starts; and a soak of start, stop and region changes.
#include "camera/base_impl.h"
#include "camera/host_trigger.h"
#include "camera/velkor_options.h"
#include "core/config/implcfg.h"
#include "core/usb/usb_device.h"
#include "kernels/color/color_tables.h"
#include "platform/clock.h"
#include "platform/usb.h"
#include "tests/camera/engine_camera.h"
#include "tests/core/config_fixtures.h"
#include "tests/fakes/fake_model.h"
#include "tests/support/held_context.h"
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace enginetest;

class EngineTest : public ::testing::Test {
  protected:
    std::unique_ptr<EngineCamera> make(bool god = false) {
        return std::make_unique<EngineCamera>(fakes::MemoryStore(fakes::Plain8BitModel(), false, god));
    }
    Seen seen;
};

void ExpectConsecutive(Seen& s) {
    std::lock_guard<std::mutex> g(s.m);
    for (std::size_t i = 0; i < s.sequences.size(); ++i) {
        EXPECT_EQ(s.sequences[i], s.sequences[0] + i);
        EXPECT_EQ(s.timestamps[i], std::uint64_t{s.sequences[i]} * 1000);
    }
}

TEST_F(EngineTest, CallbackModeDeliversEveryFrameInOrder) {
    auto cam = make();
    ASSERT_EQ(cam->start(nullptr, OnFrameV2, nullptr, nullptr, &seen, nullptr, nullptr, nullptr, 0, 0), S_OK);
    EXPECT_EQ(cam->start(nullptr, OnFrameV2, nullptr, nullptr, &seen, nullptr, nullptr, nullptr, 0, 0),
              E_UNEXPECTED);
    ASSERT_TRUE(seen.waitFor([&] { return seen.sequences.size() >= 40; }));
    EXPECT_EQ(cam->stop(), S_OK);
    ExpectConsecutive(seen);
    EXPECT_EQ(seen.sequences.front(), 1u);
    EXPECT_EQ(seen.lastInfo.width, 64u);
    EXPECT_EQ(seen.lastInfo.height, 48u);
    EXPECT_EQ(seen.lastInfo.flags, 3u);
    VelkorFrameStatistics st{};
    cam->get_FrameStatistics(&st);
    EXPECT_GE(st.framesOk, seen.frames());
    EXPECT_EQ(st.sequenceGap, 0u);
    // Restart: a new stream, counted from the start again, the sink of the first start gone.
    const std::size_t before = seen.frames();
    ASSERT_EQ(cam->start(nullptr, OnFrameV2, nullptr, nullptr, &seen, nullptr, nullptr, nullptr, 0, 0), S_OK);
    ASSERT_TRUE(seen.waitFor([&] { return seen.sequences.size() >= before + 20; }));
    cam->stop();
    EXPECT_EQ(seen.events.size(), 0u);
}

TEST_F(EngineTest, PullModeWithASlowConsumer) {
    auto cam = make();
    cam->backEndCount = 3;
    ASSERT_EQ(cam->start(nullptr, nullptr, nullptr, nullptr, nullptr, OnEvent, &seen, nullptr, 0, 0), S_OK);
    // The record is queued before its event is raised, and auto exposure raises events of its own: the wait
    // is for the third image event itself.
    ASSERT_TRUE(seen.waitFor([&] {
        return std::count(seen.events.begin(), seen.events.end(), std::uint32_t{EVENT_IMAGE}) >= 3 &&
               cam->QueuedImages() == 3;
    }));
    // Nobody pulls: the queue holds at most the pool, the delivery thread waits for a record.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(cam->QueuedImages(), 3u);
    EXPECT_EQ(seen.count(EVENT_IMAGE), 3);
    VelkorImageRecord r{};
    std::uint32_t last = 0;
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(seen.waitFor([&] { return cam->QueuedImages() > 0; })) << i;
        ASSERT_EQ(cam->popimage(&r), S_OK);
        ASSERT_NE(r.data, nullptr);
        EXPECT_GT(r.info.sequence, last);
        last = r.info.sequence;
        EXPECT_EQ(r.info.timestamp, std::uint64_t{r.info.sequence} * 1000);
        VelkorImageRecord copy = r;
        ASSERT_EQ(cam->returnbuffer(&r), S_OK);
        EXPECT_EQ(r.data, nullptr);
        EXPECT_EQ(cam->returnbuffer(&copy), E_INVALIDARG); // once only
    }
    // A record kept over a restart is not taken back into the new pool; the application frees it.
    ASSERT_TRUE(seen.waitFor([&] { return cam->QueuedImages() > 0; }));
    ASSERT_EQ(cam->popimage(&r), S_OK);
    cam->stop();
    ASSERT_EQ(cam->start(nullptr, nullptr, nullptr, nullptr, nullptr, OnEvent, &seen, nullptr, 0, 0), S_OK);
    VelkorImageRecord old = r;
    EXPECT_EQ(cam->returnbuffer(&old), E_INVALIDARG);
    EXPECT_EQ(cam->freebuffer(&r), S_OK);
    EXPECT_EQ(cam->popimage(nullptr), E_POINTER);
    cam->stop();
    VelkorImageRecord empty{};
    EXPECT_EQ(cam->popimage(&empty), S_OK);
    EXPECT_EQ(empty.data, nullptr);
}

TEST_F(EngineTest, DirectShowPull) {
    auto cam = make();
    ASSERT_EQ(cam->start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), S_OK);
    std::vector<std::uint8_t> sample(64 * 48 * 3);
    std::int64_t ts = -1;
    plat::Event abort(true, false);
    HRESULT hr = S_FALSE;
    for (int i = 0; i < 1000 && hr == S_FALSE; ++i)
        hr = cam->pullaximage(sample.data(), static_cast<std::int32_t>(sample.size()), &abort, &ts);
    ASSERT_EQ(hr, S_OK);
    EXPECT_GT(ts, 0);
    EXPECT_EQ(ts % 1000, 0);
    // A sample one byte short is refused before anything is written; the next call gets a later frame.
    std::int64_t ts2 = -1;
    hr = S_FALSE;
    for (int i = 0; i < 1000 && hr == S_FALSE; ++i)
        hr = cam->pullaximage(sample.data(), static_cast<std::int32_t>(sample.size() - 1), &abort, &ts2);
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_EQ(ts2, -1);
    hr = S_FALSE;
    for (int i = 0; i < 1000 && hr == S_FALSE; ++i)
        hr = cam->pullaximage(sample.data(), static_cast<std::int32_t>(sample.size()), &abort, &ts2);
    EXPECT_EQ(hr, S_OK);
    EXPECT_GT(ts2, ts);
    cam->stop();
    EXPECT_EQ(cam->pullaximage(sample.data(), static_cast<std::int32_t>(sample.size()), &abort, &ts),
              S_FALSE);
}

std::vector<std::pair<std::uint32_t, std::uintptr_t>> g_posted;
std::mutex g_postedMutex;
bool RecordPost(plat::WindowHandle, std::uint32_t message, std::uintptr_t wParam, std::intptr_t) {
    std::lock_guard<std::mutex> g(g_postedMutex);
    g_posted.emplace_back(message, wParam);
    return true;
}

TEST_F(EngineTest, WindowMessageMode) {
    plat::setWindowPoster(&RecordPost);
    auto cam = make();
    int window = 0;
    ASSERT_EQ(cam->start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         reinterpret_cast<plat::WindowHandle>(&window), 0x8123, 0),
              S_OK);
    for (int i = 0; i < 2000 && cam->QueuedImages() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cam->stop();
    plat::setWindowPoster(nullptr);
    std::lock_guard<std::mutex> g(g_postedMutex);
    ASSERT_FALSE(g_posted.empty());
    bool image = false;
    for (const auto& p : g_posted) {
        EXPECT_EQ(p.first, 0x8123u);
        image = image || p.second == EVENT_IMAGE;
    }
    EXPECT_TRUE(image);
}

// Each frame-read code: the stream ends once with one null frame to each data callback and the matching
// event, or goes on.
TEST_F(EngineTest, FrameReadCodes) {
    struct Case {
        int code;
        std::uint32_t event; // 0: the stream goes on
    } cases[] = {
        {-3, EVENT_DEVICEGONE}, {-1, EVENT_ERROR}, {-7, EVENT_ERROR}, {-4, 0}, {-6, 0}, {-2, 0}, {0, 0}};
    for (const Case& c : cases) {
        Seen s;
        auto cam = make();
        cam->fake.ScriptReads({1, 1, c.code});
        ASSERT_EQ(cam->start(nullptr, OnFrameV2, nullptr, nullptr, &s, OnEvent, &s, nullptr, 0, 0), S_OK);
        if (c.event) {
            ASSERT_TRUE(s.waitFor([&] { return !s.events.empty() && s.events.back() == c.event; })) << c.code;
            // The stream's workers have all ended by themselves: nothing more comes.
            ASSERT_TRUE(cam->WaitWorkersEnded()) << c.code;
            EXPECT_EQ(s.nullFrames, 1) << c.code;
            EXPECT_EQ(s.count(c.event), 1) << c.code;
            EXPECT_EQ(s.frames(), 2u) << c.code;
            EXPECT_EQ(cam->get_GrabStatus(), c.code == -3 ? 3 : c.code == -1 ? 2 : 0);
        } else {
            ASSERT_TRUE(s.waitFor([&] { return s.sequences.size() >= 10; })) << c.code;
            EXPECT_EQ(s.nullFrames, 0);
            EXPECT_EQ(s.count(EVENT_NOPACKET_TIMEOUT), c.code == -6 ? 1 : 0);
        }
        cam->stop();
        EXPECT_EQ(s.count(EVENT_ERROR) + s.count(EVENT_DEVICEGONE), c.event ? 1 : 0);
    }
}

TEST_F(EngineTest, NoFrameTimeoutOnVirtualTime) {
    plat::VirtualClock clock(1000);
    plat::ScopedClock use(clock);
    auto cam = make();
    cam->noFrameTimeout = 1;
    cam->fake.expoRange[1] = 4000000; // 4 s maximum exposure: 10 s timeout
    cam->fake.ScriptReads(std::vector<int>(200000, 0));
    std::atomic<bool> run{true};
    std::thread time([&] {
        while (run) {
            clock.advance(50);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    ASSERT_EQ(cam->start(nullptr, OnFrameV2, nullptr, nullptr, &seen, OnEvent, &seen, nullptr, 0, 0), S_OK);
    EXPECT_TRUE(seen.waitFor(
        [&] {
            return std::find(seen.events.begin(), seen.events.end(), EVENT_NOFRAME_TIMEOUT) !=
                   seen.events.end();
        },
        60));
    run = false;
    lvxtest::Join(time, "the clock thread to end");
    cam->stop();
    EXPECT_EQ(seen.count(EVENT_NOFRAME_TIMEOUT), 1);
    EXPECT_EQ(cam->get_GrabStatus(), 1);
}

// From inside a callback, every operation that stops the stream answers RPC_E_WRONG_THREAD instead of
// joining its own thread; from the application's thread a ROI change restarts the stream.
struct Reentry {
    EngineCamera* cam = nullptr;
    std::atomic<int> done{0};
    HRESULT roi = S_OK, stop = S_OK, close = S_OK, start = S_OK;
};
void ReenterFromCallback(const void*, const VelkorFrameInfo*, std::int32_t, void* ctx) {
    auto* r = static_cast<Reentry*>(ctx);
    if (r->done.load()) return;
    r->roi = r->cam->put_Roi(0, 0, 32, 32);
    r->stop = r->cam->stop();
    r->close = r->cam->close();
    r->start = r->cam->start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0);
    r->done = 1;
}

TEST_F(EngineTest, RestartsFromTheCamerasOwnThreadsAreRefused) {
    auto cam = make();
    Reentry r;
    r.cam = cam.get();
    ASSERT_EQ(cam->start(nullptr, ReenterFromCallback, nullptr, nullptr, &r, nullptr, nullptr, nullptr, 0, 0),
              S_OK);
    for (int i = 0; i < 5000 && !r.done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(r.done.load());
    EXPECT_EQ(r.roi, RPC_E_WRONG_THREAD);
    EXPECT_EQ(r.stop, RPC_E_WRONG_THREAD);
    EXPECT_EQ(r.close, RPC_E_WRONG_THREAD);
    EXPECT_EQ(r.start, RPC_E_WRONG_THREAD);
    cam->stop();
}

TEST_F(EngineTest, RoiWhileStreaming) {
    auto cam = make();
    ASSERT_EQ(cam->start(nullptr, OnFrameV2, nullptr, nullptr, &seen, nullptr, nullptr, nullptr, 0, 0), S_OK);
    ASSERT_TRUE(seen.waitFor([&] { return seen.sequences.size() >= 5; }));
    struct Case {
        std::uint32_t x, y, w, h;
        HRESULT hr;
    } cases[] = {{0, 0, 0, 16, E_INVALIDARG},
                 {2, 2, 14, 16, E_INVALIDARG},
                 {1, 0, 16, 16, E_INVALIDARG},
                 {0, 0, 66, 16, E_INVALIDARG},
                 {0xFFFFFFF0u, 0, 32, 16, E_INVALIDARG},
                 {8, 8, 32, 16, S_OK},
                 {8, 8, 32, 16, S_OK},
                 {0, 0, 64, 48, S_OK},
                 {0, 0, 0, 0, S_OK}};
    for (const Case& c : cases)
        EXPECT_EQ(cam->put_Roi(c.x, c.y, c.w, c.h), c.hr) << c.x << " " << c.w;
    ASSERT_EQ(cam->put_Roi(8, 8, 32, 16), S_OK);
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
    EXPECT_EQ(cam->get_Roi(&x, &y, &w, &h), S_OK);
    EXPECT_EQ(w, 32u);
    EXPECT_EQ(h, 16u);
    EXPECT_EQ(x, 8u);
    EXPECT_EQ(y, 8u);
    const std::size_t before = seen.frames();
    ASSERT_TRUE(seen.waitFor([&] { return seen.sequences.size() >= before + 5; }));
    cam->stop();
}

// The store's "god" switch makes no region change of its own: put_Roi restarts the stream as without it, in
// free run and in trigger mode, under the control mutex and the contexts' lock, and never leaves the stop
// event set (a still that waits goes on to wait for its frame).
TEST_F(EngineTest, RegionUnderGodRestartsAsAnyOther) {
    auto cam = make(true);
    for (const std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{1}}) {
        SCOPED_TRACE(mode ? "trigger mode" : "free run");
        cam->dev.triggerMode = mode;
        ASSERT_EQ(cam->start(nullptr, OnFrameV2, nullptr, nullptr, &seen, nullptr, nullptr, nullptr, 0, 0),
                  S_OK);
        if (!mode) {
            ASSERT_TRUE(seen.waitFor([&] { return seen.sequences.size() >= 3; }));
        }
        const std::uint32_t fill = cam->session.fillThreadId.load();
        ASSERT_NE(fill, 0u);
        const std::uint32_t x = mode ? 16 : 8;
        ASSERT_EQ(cam->put_Roi(x, 8, 32, 16), S_OK);
        EXPECT_NE(cam->session.fillThreadId.load(), fill) << "the region change did not restart the stream";
        EXPECT_NE(cam->session.fillThreadId.load(), 0u);
        EXPECT_TRUE(cam->session.Started());
        EXPECT_FALSE(cam->session.StopSignalled());
        std::uint32_t got = 0;
        EXPECT_EQ(cam->get_Roi(&got, nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(got, x);
        if (!mode) {
            const std::size_t before = seen.frames();
            EXPECT_TRUE(seen.waitFor([&] { return seen.sequences.size() >= before + 3; }));
        }
        cam->stop();
    }
    cam->dev.triggerMode = 0;
}

// A region change is announced to the device once, and only when the region changes.
TEST_F(EngineTest, ARegionChangeIsAnnouncedToTheDeviceOnce) {
    auto cam = make();
    ASSERT_EQ(cam->put_Roi(8, 8, 32, 16), S_OK);
    EXPECT_EQ(cam->dev.roiChanges.load(), 1);
    ASSERT_EQ(cam->put_Roi(8, 8, 32, 16), S_OK);
    EXPECT_EQ(cam->dev.roiChanges.load(), 1);
    ASSERT_EQ(cam->start(nullptr, OnFrameV2, nullptr, nullptr, &seen, nullptr, nullptr, nullptr, 0, 0), S_OK);
    ASSERT_EQ(cam->put_Roi(0, 0, 0, 0), S_OK);
    EXPECT_EQ(cam->dev.roiChanges.load(), 2);
    cam->stop();
}

// A start, or a restart for an option, has the next frame read write the region in force again and drops the
// calibration data taken before; without a region both stay as they are. A restart for a new region tells
// the camera's own image processor the rectangles.
TEST_F(EngineTest, RestartsRewriteTheRegionInForce) {
    auto cam = make();
    auto pending = [&] {
        std::lock_guard<std::mutex> g(cam->dev.deviceMutex);
        return cam->dev.roiPending != 0;
    };
    auto written = [&] { // what the device's frame read does with it
        std::lock_guard<std::mutex> g(cam->dev.deviceMutex);
        cam->dev.roiPending = 0;
    };
    auto status = [&](std::uint32_t option) {
        std::int32_t v = -1;
        EXPECT_EQ(cam->get_Option(option, &v), S_OK);
        return v;
    };
    // Valid calibration data (not applied) and the region written, then a restart for an option.
    auto calibratedRestart = [&] {
        written();
        PLContextBase* ctx = lvxtest::HeldActiveContext(&cam->fake);
        ASSERT_NE(ctx, nullptr);
        ctx->dfcValid = 1;
        ctx->ffcValid = 1;
        ASSERT_EQ(cam->put_Option(VELKOR_OPTION_ROTATE, 90), S_OK);
        ASSERT_EQ(cam->put_Option(VELKOR_OPTION_ROTATE, 0), S_OK);
    };
    ASSERT_EQ(cam->put_Roi(8, 8, 32, 16), S_OK);
    written();
    ASSERT_EQ(cam->start(nullptr, OnFrameV2, nullptr, nullptr, &seen, nullptr, nullptr, nullptr, 0, 0), S_OK);
    EXPECT_TRUE(pending());
    calibratedRestart();
    EXPECT_TRUE(pending());
    EXPECT_EQ(status(VELKOR_OPTION_DFC), 0);
    EXPECT_EQ(status(VELKOR_OPTION_FFC), 0);
    // No region: nothing to write, and the calibration stays (2: valid, not applied).
    ASSERT_EQ(cam->put_Roi(0, 0, 0, 0), S_OK);
    calibratedRestart();
    EXPECT_FALSE(pending());
    EXPECT_EQ(status(VELKOR_OPTION_DFC), 2);
    EXPECT_EQ(status(VELKOR_OPTION_FFC), 2);
    cam->stop();

    EngineCamera isp(fakes::MemoryStore(fakes::IspModel()), fakes::IspModel());
    ASSERT_EQ(isp.start(nullptr, OnFrameV2, nullptr, nullptr, &seen, nullptr, nullptr, nullptr, 0, 0), S_OK);
    const std::size_t awb = isp.fake.Count("IspSetAWBRect"), ae = isp.fake.Count("IspSetAERect");
    ASSERT_EQ(isp.put_Roi(8, 8, 32, 16), S_OK);
    EXPECT_EQ(isp.fake.Count("IspSetAWBRect"), awb + 1);
    EXPECT_EQ(isp.fake.Count("IspSetAERect"), ae + 1);
    isp.stop();
}

// The lines the front buffers and each frame read write: the slot pool as it is made and freed, every read
// going in and its result with the counter it moved (the retried reads, the errors, the frames).
TEST_F(EngineTest, FrontBufferAndFrameReadLogLines) {
    cfgtest::LogCapture log(FLAG_LOG_VERBOSE);
    auto cam = make();
    cam->fake.ScriptReads({0, -4, 1});
    ASSERT_EQ(cam->start(nullptr, OnFrameV2, nullptr, nullptr, &seen, nullptr, nullptr, nullptr, 0, 0), S_OK);
    ASSERT_TRUE(seen.waitFor([&] { return seen.sequences.size() >= 2; }));
    cam->stop();
    const std::string slots = "frontend = " + std::to_string(cam->slotCount);
    for (const std::string& line :
         {"init_frontbuffer: " + slots + ", size = 6144", "fini_frontbuffer: " + slots,
          std::string("ImplPreviewFrame: <--"), std::string("ImplPreviewFrame: -->, 0, 1"),
          std::string("ImplPreviewFrame: -->, -4, 1"), std::string("ImplPreviewFrame: -->, 1, 1"),
          std::string("ImplPreviewFrame: -->, 1, 2")})
        EXPECT_TRUE(log.contains(line)) << line;
}

TEST_F(EngineTest, AThreadThatCannotBeMadeFailsTheStart) {
    for (int at : {1, 2}) {
        auto cam = make();
        cam->failCreateAt = at;
        EXPECT_EQ(cam->start(nullptr, OnFrameV2, nullptr, nullptr, &seen, nullptr, nullptr, nullptr, 0, 0),
                  E_OUTOFMEMORY)
            << at;
        EXPECT_FALSE(cam->session.Started());
        EXPECT_EQ(cam->session.GrabberState(), 0);
        // Nothing runs: every worker made has ended, no frame was read or arrives, and the next start works.
        const std::size_t n = seen.frames();
        EXPECT_TRUE(cam->WaitWorkersEnded()) << at;
        EXPECT_EQ(cam->fake.Count("GrabFrame"), 0u) << at;
        EXPECT_EQ(seen.frames(), n);
        EXPECT_EQ(cam->start(nullptr, OnFrameV2, nullptr, nullptr, &seen, nullptr, nullptr, nullptr, 0, 0),
                  S_OK);
        cam->stop();
    }
}

TEST_F(EngineTest, TwoStartsAtOnce) {
    auto cam = make();
    std::atomic<int> ok{0}, busy{0};
    std::vector<std::thread> t;
    for (int i = 0; i < 2; ++i)
        t.emplace_back([&] {
            const HRESULT hr =
                cam->start(nullptr, OnFrameV2, nullptr, nullptr, &seen, nullptr, nullptr, nullptr, 0, 0);
            (hr == S_OK ? ok : busy)++;
        });
    for (auto& th : t)
        lvxtest::Join(th, "a starting thread to end");
    EXPECT_EQ(ok.load(), 1);
    EXPECT_EQ(busy.load(), 1);
    cam->stop();
}

TEST_F(EngineTest, SoakOfStartStopAndRoi) {
    auto cam = make();
    const std::uint32_t rois[][4] = {{0, 0, 0, 0}, {8, 8, 32, 16}, {16, 0, 48, 48}, {0, 16, 64, 32}};
    for (int i = 0; i < 500; ++i) {
        Seen s;
        ASSERT_EQ(cam->start(nullptr, OnFrameV2, nullptr, nullptr, &s, nullptr, nullptr, nullptr, 0, 0), S_OK)
            << i;
        const auto& r = rois[i % 4];
        ASSERT_EQ(cam->put_Roi(r[0], r[1], r[2], r[3]), S_OK) << i;
        if (i % 50 == 0) {
            ASSERT_TRUE(s.waitFor([&] { return !s.sequences.empty(); })) << i;
        }
        ASSERT_EQ(cam->stop(), S_OK);
    }
}

// ---- stills ----
struct StillSeen {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::uint64_t> stillUsers;
    std::vector<std::uint32_t> stillWidths;
    std::size_t video = 0;
    int nullFrames = 0;
    std::vector<std::uint32_t> events;
    template <class P> bool waitFor(P pred) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(20), pred);
    }
};
void OnFrameV3(const void* data, const BITMAPINFOHEADER* header, std::int32_t still, void*, void*,
               const VelkorFrameInfo*, std::uint32_t, std::uint32_t, std::uint64_t user, void* ctx) {
    auto* s = static_cast<StillSeen*>(ctx);
    std::lock_guard<std::mutex> g(s->m);
    if (!data) {
        ++s->nullFrames;
    } else if (still) {
        s->stillUsers.push_back(user);
        s->stillWidths.push_back(static_cast<std::uint32_t>(header->biWidth));
    } else {
        ++s->video;
    }
    s->cv.notify_all();
}
void OnStillEvent(std::uint32_t code, void* ctx) {
    auto* s = static_cast<StillSeen*>(ctx);
    std::lock_guard<std::mutex> g(s->m);
    s->events.push_back(code);
    s->cv.notify_all();
}

const ModelInfo& StillModel() {
    static const ModelInfo m = WithStills(fakes::Plain8BitModel(), 32, 24);
    return m;
}

TEST_F(EngineTest, SnapRequests) {
    auto cam = make();
    EXPECT_EQ(cam->snap(-1, 1, 0), E_UNEXPECTED); // not started
    StillSeen s;
    ASSERT_EQ(cam->start(nullptr, nullptr, OnFrameV3, nullptr, &s, nullptr, nullptr, nullptr, 0, 0), S_OK);
    EXPECT_EQ(cam->snap(-1, 0, 0), E_INVALIDARG);
    EXPECT_EQ(cam->snap(1, 1, 0), E_NOTIMPL); // no still resolutions: only the preview index
    // Three frames at the preview resolution are marked as stills and carry the snap's value.
    ASSERT_EQ(cam->snap(-1, 3, 77), S_OK);
    ASSERT_TRUE(s.waitFor([&] { return s.stillUsers.size() >= 3 && s.video >= 3; }));
    cam->stop();
    EXPECT_EQ(s.stillUsers, (std::vector<std::uint64_t>{77, 77, 77}));
}

TEST_F(EngineTest, StillsAtAnotherResolution) {
    auto cam = std::make_unique<EngineCamera>(fakes::MemoryStore(StillModel()), StillModel());
    StillSeen s;
    ASSERT_EQ(cam->start(nullptr, nullptr, OnFrameV3, nullptr, &s, nullptr, nullptr, nullptr, 0, 0), S_OK);
    EXPECT_EQ(cam->snap(2, 1, 0), E_INVALIDARG);
    ASSERT_EQ(cam->snap(1, 2, 5), S_OK);
    ASSERT_TRUE(s.waitFor([&] { return s.stillUsers.size() >= 2; }));
    const std::size_t video = s.video;
    ASSERT_TRUE(s.waitFor([&] { return s.video >= video + 3; })); // video goes on afterwards
    cam->stop();
    EXPECT_EQ(s.stillUsers, (std::vector<std::uint64_t>{5, 5}));
    EXPECT_EQ(s.stillWidths, (std::vector<std::uint32_t>{32, 32}));
}

// A still grab that fails ends the stream like any failed stream: one null frame, one end event.
TEST_F(EngineTest, StillGrabFailureEndsTheStreamWithItsEvent) {
    auto cam = std::make_unique<EngineCamera>(fakes::MemoryStore(StillModel()), StillModel());
    StillSeen s;
    ASSERT_EQ(cam->start(nullptr, nullptr, OnFrameV3, nullptr, &s, OnStillEvent, &s, nullptr, 0, 1), S_OK);
    ASSERT_TRUE(cam->WaitWorkersBegun()); // the grabber runs, paused: it reads nothing
    cam->fake.ScriptReads({-3});
    ASSERT_EQ(cam->snap(1, 1, 0), S_OK);
    ASSERT_TRUE(s.waitFor(
        [&] { return std::find(s.events.begin(), s.events.end(), EVENT_DEVICEGONE) != s.events.end(); }));
    // The stream's workers have all ended by themselves: nothing more comes.
    ASSERT_TRUE(cam->WaitWorkersEnded());
    cam->stop();
    EXPECT_EQ(s.nullFrames, 1);
    EXPECT_EQ(std::count(s.events.begin(), s.events.end(), EVENT_DEVICEGONE), 1);
    // The one frame read was the still's, which failed.
    EXPECT_EQ(cam->fake.CallsNamed("GrabFrame"), (std::vector<std::string>{"GrabFrame 32 24 0 0"}));
}

TEST_F(EngineTest, DirectShowStill) {
    auto cam = std::make_unique<EngineCamera>(fakes::MemoryStore(StillModel()), StillModel());
    ASSERT_EQ(cam->put_eStillSize(1), S_OK);
    EXPECT_EQ(cam->put_eStillSize(2), E_INVALIDARG);
    std::vector<std::uint8_t> sample(32 * 24 * 3);
    plat::Event abort(true, false);
    EXPECT_EQ(cam->pullaxstill(sample.data(), static_cast<std::int32_t>(sample.size()), &abort),
              E_FAIL); // stopped
    ASSERT_EQ(cam->start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), S_OK);
    EXPECT_EQ(cam->pullaxstill(sample.data(), static_cast<std::int32_t>(sample.size() - 1), &abort), E_FAIL);
    EXPECT_EQ(cam->pullaxstill(sample.data(), static_cast<std::int32_t>(sample.size()), &abort), S_OK);
    EXPECT_EQ(cam->session.GrabberState(), kGrabberRunning);
    cam->stop();
}

TEST_F(EngineTest, SizesAndFinalSize) {
    auto cam = std::make_unique<EngineCamera>(fakes::MemoryStore(StillModel()), StillModel());
    EXPECT_EQ(cam->put_Size(0, 0), E_INVALIDARG);
    EXPECT_EQ(cam->put_StillSize(32, 0), S_OK);
    std::int32_t w = 0, h = 0;
    EXPECT_EQ(cam->get_StillSize(&w, &h), S_OK);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 24);
    EXPECT_EQ(cam->get_FinalSize(&w, nullptr), E_POINTER);
    EXPECT_EQ(cam->get_FinalSize(&w, &h), S_OK);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    cam->dev.binning = 4;
    ASSERT_EQ(cam->put_Roi(0, 0, 40, 22), S_OK);
    EXPECT_EQ(cam->get_FinalSize(&w, &h), S_OK);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 4); // 22 / 4 = 5, made even
    std::int32_t num = 0, den = 0;
    EXPECT_EQ(cam->get_ResolutionRatio(1, &num, &den), S_OK);
    EXPECT_EQ(cam->get_ResolutionRatio(2, &num, &den), E_INVALIDARG);
}

// A start without an event sink keeps none of an earlier start's: DirectShow mode after pull mode starts no
// delivery thread, so frames wait for the pull and the old callback hears nothing.
TEST_F(EngineTest, AStartClearsTheSinksOfTheLastOne) {
    auto cam = make();
    ASSERT_EQ(cam->start(nullptr, nullptr, nullptr, nullptr, nullptr, OnEvent, &seen, nullptr, 0, 0), S_OK);
    ASSERT_TRUE(seen.waitFor([&] { return !seen.events.empty(); }));
    cam->stop();
    const std::size_t events = seen.events.size();
    ASSERT_EQ(cam->start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), S_OK);
    std::vector<std::uint8_t> sample(64 * 48 * 3);
    std::int64_t ts = 0;
    HRESULT hr = S_FALSE;
    for (int i = 0; i < 1000 && hr == S_FALSE; ++i)
        hr = cam->pullaximage(sample.data(), static_cast<std::int32_t>(sample.size()), nullptr, &ts);
    EXPECT_EQ(hr, S_OK);
    cam->stop();
    EXPECT_EQ(seen.events.size(), events);
    EXPECT_EQ(cam->QueuedImages(), 0u);
}

// Pulling a queued frame in other bits: the conversion table, the pitch rules and what stays queued.
TEST_F(EngineTest, PullConversions) {
    auto cam = make();
    // Two pixels a row, two rows.
    const std::vector<std::uint8_t> bgr24 = {10, 20, 30, 40, 50, 60, 0, 0, 70, 80, 90, 100, 110, 120, 0, 0};
    const std::vector<std::uint8_t> bgra32 = {10, 20, 30, 99, 40,  50,  60,  99,
                                              70, 80, 90, 99, 100, 110, 120, 99};
    struct Case {
        std::uint32_t mode;
        const std::vector<std::uint8_t>* frame;
        std::int32_t bits, pitch;
        HRESULT hr;
        std::vector<std::uint8_t> expected;
    } cases[] = {
        {2,
         &bgra32,
         24,
         0,
         S_OK,
         {10, 20, 30, 40, 50, 60, 0xEE, 0xEE, 70, 80, 90, 100, 110, 120, 0xEE, 0xEE}},
        {2, &bgra32, 24, -1, S_OK, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}},
        {0, &bgr24, 32, 0, S_OK, {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0, 100, 110, 120, 0}},
        {0, &bgr24, 24, 7, S_OK, {10, 20, 30, 40, 50, 60, 0xEE, 70, 80, 90, 100, 110, 120}},
        {0,
         &bgr24,
         8,
         -1,
         S_OK,
         {std::uint8_t(LumaOfRgb(30, 20, 10)), std::uint8_t(LumaOfRgb(60, 50, 40)),
          std::uint8_t(LumaOfRgb(90, 80, 70)), std::uint8_t(LumaOfRgb(120, 110, 100))}},
        {0, &bgr24, 16, 0, E_INVALIDARG, {}},
        {0, &bgr24, 24, 5, E_OUTOFMEMORY, {}},
    };
    for (const Case& c : cases) {
        cam->fake.outputMode = c.mode;
        cam->Queue(2, 2, *c.frame);
        std::vector<std::uint8_t> out(c.expected.size() + 16, 0xEE);
        VelkorFrameInfo info{};
        EXPECT_EQ(cam->pullimage(nullptr, c.bits, c.pitch, nullptr), E_POINTER);
        EXPECT_EQ(cam->pullimage(nullptr, c.bits, c.pitch, &info), S_OK);
        EXPECT_EQ(info.sequence, 9u);
        EXPECT_EQ(cam->pullimage(out.data(), c.bits, c.pitch, &info), c.hr) << c.mode << " " << c.bits;
        if (c.hr == E_INVALIDARG) {
            EXPECT_EQ(cam->QueuedImages(), 1u); // the frame stays for a suitable request
            VelkorImageRecord r{};
            cam->popimage(&r);
            cam->freebuffer(&r);
        }
        EXPECT_EQ(cam->QueuedImages(), 0u);
        if (c.hr != S_OK) continue;
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + c.expected.size()), c.expected)
            << c.mode << " " << c.bits << " " << c.pitch;
        EXPECT_EQ(out[c.expected.size()], 0xEE); // nothing past the rows
    }
    EXPECT_EQ(cam->pullimage(nullptr, 24, 0, &*std::make_unique<VelkorFrameInfo>()), E_PENDING);
}

// Events queued for the callback thread when the stream stops are dropped with it: none reaches the
// application after stop, none is left for the next stream.
struct BlockingEvents {
    std::atomic<int> calls{0};
    std::atomic<bool> release{false};
};
void OnEventBlocking(std::uint32_t code, void* ctx) {
    auto* b = static_cast<BlockingEvents*>(ctx);
    if (code != EVENT_IMAGE) return; // exposure events may come on the starting thread
    ++b->calls;
    lvxtest::Watchdog dog("the blocked event callback's release");
    while (!b->release)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(EngineTest, QueuedEventsOfAStoppedStreamAreDropped) {
    auto cam = make();
    cam->callbackThreadOn = 1;
    cam->backEndCount = 8;
    BlockingEvents b;
    ASSERT_EQ(cam->start(nullptr, nullptr, nullptr, nullptr, nullptr, OnEventBlocking, &b, nullptr, 0, 0),
              S_OK);
    for (int i = 0; i < 5000 && (b.calls == 0 || cam->QueuedEvents() < 3); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (cam->QueuedEvents() < 3) b.release = true; // never leave the callback thread blocked
    ASSERT_GE(cam->QueuedEvents(), 3u) << b.calls.load();
    std::thread releaser([&] { // once the stop has told the workers to leave
        lvxtest::Watchdog dog("the stop to begin");
        while (cam->session.GrabberState() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        b.release = true;
    });
    cam->stop();
    lvxtest::Join(releaser, "the releasing thread to end");
    EXPECT_EQ(b.calls.load(), 1);
    EXPECT_EQ(cam->QueuedEvents(), 0u);
}

// Nothing more comes of the triggers so far: no frame is left to them, and every frame the device sent
// reached the application or was given up.
bool TriggerSettled(EngineCamera& cam, Seen& seen) {
    return cam.FramesAwaited() == 0 && seen.frames() + cam.FramesGivenUp() == cam.fake.sequence.load();
}

// The engine's software trigger (models without a trigger of their own): n frames for trigger(n), one
// trigger after the other, each count's frames in a row after the frame under way at its trigger.
TEST_F(EngineTest, SoftwareTrigger) {
    auto cam = make();
    EXPECT_EQ(cam->trigger(1), E_UNEXPECTED); // not started
    cam->dev.triggerMode = 1;
    ASSERT_EQ(cam->start(nullptr, OnFrameV2, nullptr, nullptr, &seen, nullptr, nullptr, nullptr, 0, 0), S_OK);
    // The grabber has gone round and waits for a trigger: nothing was read, nothing comes.
    ASSERT_TRUE(PollUntil([&] { return cam->triggerWaits.load() > 0; }));
    EXPECT_EQ(cam->fake.Count("GrabFrame"), 0u);
    EXPECT_EQ(seen.frames(), 0u);
    ASSERT_EQ(cam->trigger(3), S_OK);
    ASSERT_TRUE(seen.waitFor([&] { return seen.sequences.size() >= 3; }));
    ASSERT_EQ(cam->trigger(2), S_OK);
    ASSERT_TRUE(seen.waitFor([&] { return seen.sequences.size() >= 5; }));
    ASSERT_TRUE(PollUntil([&] { return TriggerSettled(*cam, seen); }));
    EXPECT_EQ(seen.frames(), 5u);
    ASSERT_EQ(cam->trigger(0), S_OK);
    cam->stop();
    std::lock_guard<std::mutex> g(seen.m);
    ASSERT_EQ(seen.sequences.size(), 5u);
    EXPECT_GT(seen.sequences[0], 1u) << "the frame under way at the first trigger is given up";
    EXPECT_GT(seen.sequences[3], seen.sequences[2] + 1) << "and the one under way at the second";
    for (std::size_t i : {1, 2, 4}) {
        EXPECT_EQ(seen.sequences[i], seen.sequences[i - 1] + 1) << i;
        EXPECT_EQ(seen.timestamps[i], std::uint64_t{seen.sequences[i]} * 1000) << i;
    }
}

// A credit that bought no frame goes back into its own count only: never into the count of a trigger that
// came since, and never past the endless count.
TEST(TriggerCredits, ACreditGoesBackOnlyIntoItsOwnRound) {
    TriggerCredits c;
    std::uint32_t round = 0, old = 0;
    EXPECT_FALSE(c.Take(round)); // none before the first trigger
    c.Replace(2);
    ASSERT_TRUE(c.Take(old));
    c.GiveBack(old);
    EXPECT_EQ(c.Left(), 2u);
    ASSERT_TRUE(c.Take(old));
    c.Replace(3);
    c.GiveBack(old);
    EXPECT_EQ(c.Left(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(c.Take(round)) << i;
    EXPECT_FALSE(c.Take(round));
    c.Replace(0xFFFFFFFFu);
    EXPECT_EQ(c.Left(), TriggerCredits::kEndless);
    ASSERT_TRUE(c.Take(round));
    c.GiveBack(round);
    c.GiveBack(round);
    EXPECT_EQ(c.Left(), TriggerCredits::kEndless);
}

// A trigger the engine carries out lets through the first frame exposed wholly after it: the frame under way
// is given up, and so is every frame that ends sooner than one exposure (the one in force as it ends) after
// the trigger; the rest of the count follows. A new trigger closes the gate again, across the wrap of the
// tick count. A trigger at which the sensor began its exposure afresh lets every frame through.
TEST(HostTrigger, TheFirstFrameExposedAfterTheTriggerGoesOn) {
    const struct Case {
        const char* name;
        std::uint32_t at, exposureUs;
        std::vector<std::uint32_t> ends; // ticks at which frames end
        std::vector<bool> pass;
        std::uint32_t shortenedUs = 0; // the exposure from the second frame on (0: as it was)
        bool restarted = false;
    } cases[] = {
        {"as fast as read", 1000, 1500000, {1001, 1700, 2499, 2500, 2501}, {false, false, false, true, true}},
        {"the frame under way ends after an exposure", 1000, 100000, {1150, 1300, 1310}, {false, true, true}},
        {"part of a millisecond", 1000, 500, {1000, 1000, 1001}, {false, false, true}},
        {"no exposure known", 1000, 0, {1000, 1000}, {false, true}},
        {"wrap", 0xFFFFFF00u, 1000000, {0xFFFFFF10u, 0x100, 0x2E8, 0x2E9}, {false, false, true, true}},
        {"shortened while it runs", 1000, 6000000, {1100, 3200, 3400}, {false, true, true}, 200000},
        {"exposed afresh from the trigger", 1000, 100000, {1100, 1200}, {true, true}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostTrigger trigger;
        HostTrigger::Gate gate;
        trigger.Fire(c.at, c.restarted);
        for (std::size_t i = 0; i < c.ends.size(); ++i) {
            const std::uint32_t us = i > 0 && c.shortenedUs ? c.shortenedUs : c.exposureUs;
            EXPECT_EQ(gate.Pass(trigger, c.ends[i], us), c.pass[i]) << "frame " << i;
        }
        trigger.Fire(c.ends.back(), false);
        EXPECT_FALSE(gate.Pass(trigger, c.ends.back(), 0)) << "the frame under way at the next trigger";
        EXPECT_TRUE(gate.Pass(trigger, c.ends.back(), 0));
    }
}

// A consumer that holds the first frame it gets until it is let go.
struct HeldConsumer {
    Seen seen;
    std::atomic<bool> hold{true}, holding{false};
};
void OnFrameHeld(const void*, const VelkorFrameInfo* info, std::int32_t, void* ctx) {
    auto* h = static_cast<HeldConsumer*>(ctx);
    h->seen.frame(info);
    while (h->hold) {
        h->holding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A trigger replaces the count of the one before: after an endless trigger, trigger(3) grabs exactly three
// more frames, and the frames the endless one left waiting are flushed, not delivered.
TEST_F(EngineTest, SoftwareTriggerReplacesAnEndlessOne) {
    auto cam = make();
    cam->dev.triggerMode = 1;
    HeldConsumer h;
    ASSERT_EQ(cam->start(nullptr, OnFrameHeld, nullptr, nullptr, &h, nullptr, nullptr, nullptr, 0, 0), S_OK);
    ASSERT_EQ(cam->trigger(0xFFFF), S_OK);
    // The consumer holds one frame, every other slot is full: the grabber waits for a slot.
    for (int i = 0; i < 5000 && !(h.holding && cam->FullCount() + 1 == std::size_t(cam->slotCount)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(h.holding.load());
    ASSERT_EQ(cam->FullCount() + 1, std::size_t(cam->slotCount));
    const std::size_t before = h.seen.frames();
    const std::uint32_t lastRead = cam->fake.sequence.load();
    ASSERT_EQ(cam->trigger(3), S_OK);
    h.hold = false;
    ASSERT_TRUE(h.seen.waitFor([&] { return h.seen.sequences.size() >= before + 3; }));
    ASSERT_TRUE(PollUntil([&] { return TriggerSettled(*cam, h.seen); }));
    cam->stop();
    std::lock_guard<std::mutex> g(h.seen.m);
    ASSERT_EQ(h.seen.sequences.size(), before + 3);
    for (std::size_t i = before; i < h.seen.sequences.size(); ++i)
        EXPECT_GT(h.seen.sequences[i], lastRead) << i;
}

// ---- presets and restarts ----

std::unique_ptr<EngineCamera> TwoFormatCamera() {
    return std::make_unique<EngineCamera>(fakes::MemoryStore(fakes::ColourTwoFormatModel()),
                                          fakes::ColourTwoFormatModel());
}

// A preset saved at 12 bits and loaded while the stream runs at 8 comes back with the black balance it was
// saved with, in 12-bit units.
TEST_F(EngineTest, PresetAcrossTheBitDepthBoundaryKeepsItsBlackBalance) {
    auto cam = TwoFormatCamera();
    ASSERT_EQ(cam->start(nullptr, OnFrameV2, nullptr, nullptr, &seen, nullptr, nullptr, nullptr, 0, 0), S_OK);
    ASSERT_EQ(cam->put_Option(VELKOR_OPTION_PIXEL_FORMAT, 2), S_OK);
    const std::uint16_t saved[3] = {160, 96, 48};
    ASSERT_EQ(cam->put_BlackBalance(saved), S_OK);
    ASSERT_EQ(cam->SavePreset(LVX_W("deep")), 0);
    ASSERT_EQ(cam->put_Option(VELKOR_OPTION_PIXEL_FORMAT, 0), S_OK);
    ASSERT_EQ(cam->LoadPreset(0), 0);
    std::int32_t format = -1;
    EXPECT_EQ(cam->get_Option(VELKOR_OPTION_PIXEL_FORMAT, &format), S_OK);
    EXPECT_EQ(format, 2);
    std::uint16_t loaded[3] = {};
    ASSERT_EQ(cam->get_BlackBalance(loaded), S_OK);
    EXPECT_EQ(std::vector<std::uint16_t>(loaded, loaded + 3), std::vector<std::uint16_t>(saved, saved + 3));
    cam->stop();
}

// The option and the preset loads that restart the stream report a restart that failed (here: its thread
// cannot be made) instead of success, and the stream that cannot go on ends and says so once: never a camera
// left started and silent.
TEST_F(EngineTest, RestartsReportAFailedRestart) {
    struct Case {
        const char* what;
        std::function<HRESULT(EngineCamera&)> restart;
    } cases[] = {
        {"TRIGGER", [](EngineCamera& c) { return c.put_Option(VELKOR_OPTION_TRIGGER, 1); }},
        {"preset of another bit depth",
         [](EngineCamera& c) { return static_cast<HRESULT>(c.LoadPreset(0)); }},
        {"factory preset", [](EngineCamera& c) { return static_cast<HRESULT>(c.LoadPreset(-1)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto cam = TwoFormatCamera();
        ASSERT_EQ(cam->start(nullptr, OnFrameV2, nullptr, nullptr, &seen, nullptr, nullptr, nullptr, 0, 0),
                  S_OK);
        ASSERT_EQ(cam->put_Option(VELKOR_OPTION_PIXEL_FORMAT, 2), S_OK);
        ASSERT_EQ(cam->SavePreset(LVX_W("deep")), 0);
        ASSERT_EQ(cam->put_Option(VELKOR_OPTION_PIXEL_FORMAT, 0), S_OK);
        cam->failCreateAt = 1;
        const int endsBefore = seen.nullFrames;
        EXPECT_EQ(c.restart(*cam), E_OUTOFMEMORY);
        EXPECT_EQ(cam->session.GrabberState(), kGrabberStopped);
        EXPECT_LT(cam->session.Result(), 0) << "the stream was left started and silent";
        EXPECT_TRUE(cam->session.StreamEnded()->wait(0));
        cam->failCreateAt = 0;
        cam->stop();
        EXPECT_EQ(seen.nullFrames, endsBefore + 1) << "the end told other than once";
    }
}

} // namespace
