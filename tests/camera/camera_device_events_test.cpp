// The camera object's device side of streaming: messages of the interrupt pipe and a stop that ends their
// read without the device (also one the device never answers), thread priorities, settings racing starts,
// stops and context rebuilds, the grab-error callback, the device flush and real-time mode,
// the I/O-line codes with their persistence, and the user tables a rebuilt pipeline context keeps alive.
#include "camera/velkor_options.h"
#include "pipeline/context/pl_context.h"
#include "platform/thread_priority.h"
#include "sim/sim_camera.h"
#include "tests/camera/engine_camera.h"
#include "tests/support/held_context.h"
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace enginetest;

template <class P> bool WaitUntil(P pred) {
    return lvxtest::WaitUntil(pred, std::chrono::seconds(10));
}

// ---- the interrupt pipe ----

// A device on the simulator (raw pipe reads are real) that otherwise opens, streams and closes as far as the
// engine asks; the focus position is the message's first byte times ten.
class SimDevice final : public CUsb {
  public:
    SimDevice(const ModelInfo* m, const plat::wchar16* id) : CUsb(&resolution, 512, 1, m, id) {
        hrusb = S_OK;
    }
    void CloseUSB() override {}
    HRESULT bSysInit(std::uint8_t) override { return S_OK; }
    void PrepareStream() override {}
    std::int32_t CheckFocusPos(std::uint8_t b) override { return b * 10; }
    std::uint8_t resolution = 0;
};

ModelInfo WithFlags(std::uint64_t flags) {
    ModelInfo m = fakes::Plain8BitModel();
    m.flags |= flags;
    return m;
}

class EventCamera : public EngineCamera {
  public:
    EventCamera(const ModelInfo& info, sim::SimCamera& cam)
        : EngineCamera(fakes::MemoryStore(info), info), simDevice(&info, cam.id().c_str()) {
        device = &simDevice;
    }
    ~EventCamera() override { stop(); }
    SimDevice simDevice;
};

struct StopFromEvent {
    EventCamera* cam = nullptr;
    Seen* seen = nullptr;
    std::atomic<HRESULT> answer{S_OK};
};
void StopInsideEvent(std::uint32_t code, void* ctx) {
    auto* s = static_cast<StopFromEvent*>(ctx);
    if (code == EVENT_EXPO_START) s->answer = s->cam->stop();
    s->seen->event(code);
}

class DeviceEvents : public ::testing::TestWithParam<sim::Backend> {
  protected:
    sim::SimHost host;
    sim::ScopedHost useHost{host};
    // A simulated camera of the back end under test, and the camera object over it with the model's flags.
    EventCamera& open(std::uint64_t flags, std::uint32_t interruptReadMs = 1000) {
        sim::CameraConfig c;
        c.backend = GetParam();
        c.interruptReadMs = interruptReadMs;
        c.instance = "SIMEVT";
        simCam = &host.add(c);
        info = WithFlags(flags);
        cam = std::make_unique<EventCamera>(info, *simCam);
        EXPECT_EQ(cam->simDevice.OpenStreaming(), S_OK);
        return *cam;
    }
    sim::SimCamera* simCam = nullptr;
    ModelInfo info{};
    std::unique_ptr<EventCamera> cam;
    // Stops on another thread: a stop that hangs fails the test instead of the run.
    static HRESULT StopWithin(EventCamera& cam, int seconds) {
        auto done = std::async(std::launch::async, [&] { return cam.stop(); });
        if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
            ADD_FAILURE() << "stop did not return";
            std::abort();
        }
        return done.get();
    }
};

TEST_P(DeviceEvents, MessagesBecomeEventsAndStopEndsThePendingRead) {
    EventCamera& cam = open(ModelFlag::EventEndpoint);
    sim::SimCamera& sc = *simCam;
    Seen seen;
    StopFromEvent reenter{&cam, &seen};
    ASSERT_EQ(
        cam.start(nullptr, OnFrameV2, nullptr, nullptr, &seen, StopInsideEvent, &reenter, nullptr, 0, 0),
        S_OK);
    // One message per code; a short message reads as zeros past its end; 0xFF and unknown codes are ignored.
    for (std::vector<std::uint8_t> m :
         std::vector<std::vector<std::uint8_t>>{{1, 0x10, 0, 0, 0}, {0xFF}, {2}, {0x42, 1}, {3}, {0xEE, 9}})
        sc.postInterrupt(m);
    ASSERT_TRUE(seen.waitFor(
        [&] { return std::count(seen.events.begin(), seen.events.end(), EVENT_DEVICE_MESSAGE_EE) == 1; }));
    // Every message taken and the event thread back in its read: what they raise has been raised.
    ASSERT_TRUE(WaitUntil([&] { return sc.interruptReadsWaiting() == 1; }));
    {
        std::lock_guard<std::mutex> g(seen.m);
        std::vector<std::uint32_t> device;
        for (std::uint32_t e : seen.events)
            if (e >= EVENT_EXPO_START) device.push_back(e); // auto exposure reports its own events meanwhile
        EXPECT_EQ(device, (std::vector<std::uint32_t>{EVENT_EXPO_START, EVENT_EXPO_STOP, EVENT_TRIGGER_ALLOW,
                                                      EVENT_DEVICE_MESSAGE_EE}));
    }
    // A stop asked from the event thread itself is refused, not a self-join.
    EXPECT_EQ(reenter.answer.load(), RPC_E_WRONG_THREAD);
    // No message is pending now; the device never answers the wake-up request: the read ends here.
    EXPECT_EQ(StopWithin(cam, 10), S_OK);
    // A restart reads again.
    ASSERT_EQ(cam.start(nullptr, OnFrameV2, nullptr, nullptr, &seen, OnEvent, &seen, nullptr, 0, 0), S_OK);
    sc.postInterrupt({3});
    ASSERT_TRUE(seen.waitFor(
        [&] { return std::count(seen.events.begin(), seen.events.end(), EVENT_TRIGGER_ALLOW) == 2; }));
    EXPECT_EQ(StopWithin(cam, 10), S_OK);
}

// A device that never answers the interrupt pipe, not even the wake-up request: only the host's cancel ends
// the read, on either back end.
TEST_P(DeviceEvents, AStopEndsAReadTheDeviceNeverAnswers) {
    EventCamera& cam = open(ModelFlag::EventEndpoint, plat::kInfinite);
    Seen seen;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(cam.start(nullptr, OnFrameV2, nullptr, nullptr, &seen, OnEvent, &seen, nullptr, 0, 0),
                  S_OK);
        ASSERT_TRUE(seen.waitFor([&] { return !seen.sequences.empty(); }));
        // The event thread waits in its read.
        ASSERT_TRUE(WaitUntil([&] { return simCam->interruptReadsWaiting() == 1; })) << i;
        EXPECT_EQ(StopWithin(cam, 10), S_OK) << i;
        EXPECT_EQ(simCam->interruptReadsWaiting(), 0u) << i;
    }
}

TEST_P(DeviceEvents, FocusPositionChangesAreReportedOnce) {
    EventCamera& cam = open(ModelFlag::EventEndpoint | ModelFlag::Focuser);
    sim::SimCamera& sc = *simCam;
    Seen seen;
    ASSERT_EQ(cam.start(nullptr, OnFrameV2, nullptr, nullptr, &seen, OnEvent, &seen, nullptr, 0, 0), S_OK);
    for (std::uint8_t b : {3, 3, 4, 4, 4, 1})
        sc.postInterrupt({b});
    ASSERT_TRUE(seen.waitFor(
        [&] { return std::count(seen.events.begin(), seen.events.end(), EVENT_FOCUSPOS) >= 3; }));
    // Every message taken and the event thread back in its read: what they raise has been raised.
    ASSERT_TRUE(WaitUntil([&] { return sc.interruptReadsWaiting() == 1; }));
    EXPECT_EQ(seen.count(EVENT_FOCUSPOS), 3);
    EXPECT_EQ(cam.focusPosition.load(), 10);
    EXPECT_EQ(seen.count(EVENT_EXPO_START), 0); // on a focuser the byte is a position, not a code
    EXPECT_EQ(StopWithin(cam, 10), S_OK);
}

TEST_P(DeviceEvents, ADeviceGoneMidStreamStillStops) {
    EventCamera& cam = open(ModelFlag::EventEndpoint);
    sim::SimCamera& sc = *simCam;
    Seen seen;
    ASSERT_EQ(cam.start(nullptr, OnFrameV2, nullptr, nullptr, &seen, OnEvent, &seen, nullptr, 0, 0), S_OK);
    sc.postInterrupt({1});
    ASSERT_TRUE(seen.waitFor(
        [&] { return std::count(seen.events.begin(), seen.events.end(), EVENT_EXPO_START) == 1; }));
    const std::uint32_t reads = sc.interruptReads();
    sc.remove();
    // The reads fail again and again meanwhile: the stop meets the event thread in that loop.
    ASSERT_TRUE(WaitUntil([&] { return sc.interruptReads() >= reads + 3; }));
    EXPECT_EQ(StopWithin(cam, 10), S_OK);
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, DeviceEvents,
                         ::testing::Values(sim::Backend::KernelDriver, sim::Backend::WinUsb),
                         [](const auto& i) {
                             return i.param == sim::Backend::WinUsb ? "WinUsb" : "KernelDriver";
                         });

// ---- thread priority ----

class PriorityCamera : public EngineCamera {
  public:
    using EngineCamera::EngineCamera;
    std::uint32_t GrabberId() const { return session.grabberThreadId.load(); }
};

TEST(CameraThreads, PriorityReachesTheRunningGrabberAndDeliveryThreads) {
    PriorityCamera cam(fakes::MemoryStore(fakes::Plain8BitModel()));
    Seen seen;
    std::int32_t v = -1;
    ASSERT_EQ(cam.get_Option(VELKOR_OPTION_THREAD_PRIORITY, &v), S_OK);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(cam.put_Option(VELKOR_OPTION_THREAD_PRIORITY, 2), S_OK);
    ASSERT_EQ(cam.start(nullptr, OnFrameV2, nullptr, nullptr, &seen, nullptr, nullptr, nullptr, 0, 0), S_OK);
    ASSERT_TRUE(seen.waitFor([&] { return seen.sequences.size() >= 2; }));
    const std::uint32_t grabber = cam.GrabberId(), fill = cam.session.fillThreadId.load();
    // Applied by each thread when it starts...
    EXPECT_EQ(plat::threadPriority(grabber), 2);
    EXPECT_EQ(plat::threadPriority(fill), 2);
    // ... and at once to both while they run.
    for (int level : {3, 0, 1}) {
        EXPECT_EQ(cam.put_Option(VELKOR_OPTION_THREAD_PRIORITY, level), S_OK);
        EXPECT_EQ(plat::threadPriority(grabber), level);
        EXPECT_EQ(plat::threadPriority(fill), level);
    }
    EXPECT_EQ(cam.put_Option(VELKOR_OPTION_THREAD_PRIORITY, 1), S_FALSE);
    EXPECT_EQ(cam.put_Option(VELKOR_OPTION_THREAD_PRIORITY, 4), E_INVALIDARG);
    EXPECT_EQ(cam.put_Option(VELKOR_OPTION_THREAD_PRIORITY, -1), E_INVALIDARG);
    cam.stop();
}

void ChangePriorityInCallback(const void*, const VelkorFrameInfo* info, std::int32_t, void* ctx) {
    auto* cam = static_cast<EngineCamera*>(ctx);
    if (info) cam->put_Option(VELKOR_OPTION_THREAD_PRIORITY, static_cast<std::int32_t>(info->sequence % 4));
}

TEST(CameraThreads, PriorityChangesRaceStartAndStopSafely) {
    // The option from inside the delivery thread and from another thread, while the stream is started and
    // stopped again and again: no handle of a closing thread is touched, and a stop never waits for a
    // callback that waits for the stop.
    EngineCamera cam(fakes::MemoryStore(fakes::Plain8BitModel()));
    std::atomic<bool> done{false};
    std::thread changer([&] {
        for (int i = 0; !done; ++i) {
            cam.put_Option(VELKOR_OPTION_THREAD_PRIORITY, i % 4);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(cam.start(nullptr, ChangePriorityInCallback, nullptr, nullptr, &cam, nullptr, nullptr,
                            nullptr, 0, 0),
                  S_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        cam.stop();
    }
    done = true;
    lvxtest::Join(changer, "the changer thread to end");
}

// Settings from a frame callback, from another thread and as restarts (a depth switch rebuilds the context),
// while the stream starts and stops again and again: no setting reads a context that a start, a stop or a
// switch is replacing, and no stop waits forever for a callback that waits for a setting.
void SetHueInCallback(const void*, const VelkorFrameInfo* info, std::int32_t, void* ctx) {
    auto* cam = static_cast<EngineCamera*>(ctx);
    if (!info) return;
    cam->put_Hue(static_cast<std::int32_t>(info->sequence % 40) - 20);
    std::int32_t on = 0;
    cam->get_AutoExpoEnable(&on);
}

TEST(CameraThreads, SettingsRaceStartStopAndContextRebuildsSafely) {
    EngineCamera cam(fakes::MemoryStore(fakes::ColourTwoFormatModel()), fakes::ColourTwoFormatModel());
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int i = 0; !done; ++i) {
            cam.put_Hue(i % 40 - 20);
            cam.put_Saturation(64 + i % 64);
            cam.put_ExpoTime(1000 + static_cast<std::uint32_t>(i % 100) * 10);
            std::int32_t t = 0, n = 0;
            cam.get_TempTint(&t, &n);
            cam.put_Option(VELKOR_OPTION_SHARPENING, i % 2 ? 100 : 0);
            std::int32_t v = 0;
            cam.get_Option(VELKOR_OPTION_DEFECT_PIXEL, &v);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread switcher([&] {
        // A few switches, spaced so that the starts and stops get their turn.
        for (int i = 0; !done && i < 6; ++i) {
            cam.put_Option(VELKOR_OPTION_PIXEL_FORMAT, i % 2 ? 0 : 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(
            cam.start(nullptr, SetHueInCallback, nullptr, nullptr, &cam, nullptr, nullptr, nullptr, 0, 0),
            S_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(cam.stop(), S_OK);
    }
    done = true;
    lvxtest::Join(setter, "the setter thread to end");
    lvxtest::Join(switcher, "the switcher thread to end");
}

// ---- grab errors, flush and real-time mode ----

struct GrabErrors {
    std::atomic<int> calls{0};
    std::atomic<int> code{0};
};
void OnGrabError(void* ctx, std::int32_t code) {
    auto* g = static_cast<GrabErrors*>(ctx);
    g->code = code;
    ++g->calls;
}

TEST(CameraThreads, ToleratedReadErrorsReachTheGrabErrorCallbackAndTheStreamGoesOn) {
    EngineCamera cam(fakes::MemoryStore(fakes::Plain8BitModel()));
    GrabErrors g;
    ASSERT_EQ(cam.put_GrabErrorCallback(OnGrabError, &g), S_OK);
    cam.fake.ScriptReads({1, -4, 1, -4, -4, 1});
    Seen seen;
    ASSERT_EQ(cam.start(nullptr, OnFrameV2, nullptr, nullptr, &seen, OnEvent, &seen, nullptr, 0, 0), S_OK);
    ASSERT_TRUE(seen.waitFor([&] { return seen.sequences.size() >= 10; }));
    cam.stop();
    EXPECT_EQ(g.calls.load(), 3);
    EXPECT_EQ(g.code.load(), -4);
    for (std::uint32_t e : seen.events)
        EXPECT_LT(e, 0x80u) << "no end of stream or error event";
    VelkorFrameStatistics st{};
    cam.get_FrameStatistics(&st);
    EXPECT_EQ(st.errors, 3u);
}

TEST(CameraThreads, FlushBitsAndTheModelsFlushFlag) {
    const ModelInfo flushModel = WithFlags(ModelFlag::Flush);
    struct Case {
        const ModelInfo* model;
        std::int32_t value;
        int deviceFlushes;
    } cases[] = {{&flushModel, 1, 1},
                 {&flushModel, 3, 1},
                 {&flushModel, 2, 0},
                 {&fakes::Plain8BitModel(), 1, 0},
                 {&fakes::Plain8BitModel(), 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EngineCamera cam(fakes::MemoryStore(*c.model), *c.model);
        EXPECT_EQ(cam.put_Option(VELKOR_OPTION_FLUSH, c.value), S_OK);
        EXPECT_EQ(cam.dev.flushes.load(), c.deviceFlushes);
    }
    EngineCamera cam(fakes::MemoryStore(flushModel), flushModel);
    cam.dev.flushResult = E_FAIL;
    EXPECT_EQ(cam.put_Option(VELKOR_OPTION_FLUSH, 1), E_FAIL); // the device's answer
    EXPECT_EQ(cam.Flush(), E_FAIL);                            // Flush is bits 0 and 1
    EXPECT_EQ(cam.put_Option(VELKOR_OPTION_FLUSH, 2), S_OK);
}

TEST(CameraThreads, DeviceRealTimeModeFollowsTheSettings) {
    const ModelInfo flushModel = WithFlags(ModelFlag::Flush);
    struct Case {
        const char* name;
        std::int32_t realTime, ddrDepth, autoExpo;
        bool triggerMode;
        bool on;
    } cases[] = {
        {"off", 0, 0, 0, false, false},
        {"real time 1", 1, 0, 0, false, true},
        {"real time 2 is not the device's mode", 2, 0, 0, false, false},
        {"DDR depth 1", 0, 1, 0, false, true},
        {"auto exposure on a free-running stream", 0, 0, 1, false, true},
        {"auto exposure in trigger mode", 0, 0, 1, true, false},
        {"real time 1 in trigger mode", 1, 0, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineCamera cam(fakes::MemoryStore(flushModel), flushModel);
        cam.dev.triggerMode = c.triggerMode;
        cam.ddrDepth = c.ddrDepth;
        lvxtest::Held(cam.fake, &PLHlperBase::PL_SetAutoExpoEnable, c.autoExpo);
        ASSERT_EQ(cam.put_RealTime(c.realTime), S_OK);
        ASSERT_FALSE(cam.dev.RealtimeWrites().empty());
        EXPECT_EQ(cam.dev.RealtimeWrites().back(), c.on);
    }
    // Only models with the flush flag have the mode.
    EngineCamera plain(fakes::MemoryStore(fakes::Plain8BitModel()));
    plain.put_RealTime(1);
    EXPECT_TRUE(plain.dev.RealtimeWrites().empty());
}

// ---- I/O lines ----

class FakeIo final : public CIo {
  public:
    HRESULT IoControl(std::uint32_t line, std::uint32_t code, std::int32_t value,
                      std::int32_t* out) override {
        calls.push_back({line, code, value});
        if (out) *out = 77;
        return result;
    }
    HRESULT SetTestPattern(std::int32_t) override { return S_OK; }
    void SetLineMode(std::uint8_t m) override { lineMode = m; }
    HRESULT Write(const void*, std::uint16_t) override { return S_OK; }
    HRESULT Read(void*, std::uint16_t) override { return S_OK; }
    bool HasExtendedCodes() override { return extended; }
    struct Call {
        std::uint32_t line, code;
        std::int32_t value;
        bool operator==(const Call& o) const { return line == o.line && code == o.code && value == o.value; }
    };
    std::vector<Call> calls;
    HRESULT result = S_OK;
    bool extended = false;
    int lineMode = -1;
};

const ModelInfo& IoModel() {
    static const ModelInfo m = [] {
        ModelInfo i = fakes::Plain8BitModel();
        i.ioCount = 2;
        i.flags |= ModelFlag::SoftTrigger;
        return i;
    }();
    return m;
}

// A model whose longest exposure is one second.
class IoCamera final : public EngineCamera {
  public:
    using EngineCamera::EngineCamera;
    HRESULT get_ExpoTimeRange(std::uint32_t* minimum, std::uint32_t* maximum, std::uint32_t* def) override {
        if (minimum) *minimum = 100;
        if (maximum) *maximum = 1000000;
        if (def) *def = 10000;
        return S_OK;
    }
};

TEST(CameraIoLines, CodesAreCheckedAgainstTheTableAndWritesPersisted) {
    FakeIo io;
    IoCamera cam(fakes::MemoryStore(IoModel()), IoModel(), &io);
    io.calls.clear();
    std::int32_t out = 0;
    struct Case {
        const char* name;
        std::uint32_t line, code;
        std::int32_t value;
        std::uint8_t triggerMode;
        HRESULT hr;
        std::uint32_t effectiveLine; // of the call that reaches the lines
    } cases[] = {
        {"write inside the range", 1, 6, 5, 0, S_OK, 1},
        {"write above the range", 1, 6, 6, 0, E_INVALIDARG, 0},
        {"write below the range", 0, 18, 0, 0, E_INVALIDARG, 0},
        {"negative values compare unsigned", 0, 12, -1, 0, E_INVALIDARG, 0},
        {"the widest row takes every value", 0, 40, -1, 0, S_OK, 0},
        {"a global code acts on line 0", 1, 10, 1, 0, S_OK, 0},
        {"a line past the count", 2, 6, 1, 0, E_INVALIDARG, 0},
        {"a read needs an output", 0, 5, 0, 0, E_POINTER, 0},
        {"line mode refused in video mode", 0, 14, 5, 0, E_INVALIDARG, 0},
        {"line mode only 5 in software trigger", 0, 14, 4, 1, E_INVALIDARG, 0},
        {"line mode 5 in software trigger", 0, 14, 5, 1, S_OK, 0},
        {"sequencer codes need the sequencer", 0, 42, 1, 0, E_NOTIMPL, 0},
        {"extended codes need the lines' own answer", 0, 48, 1, 0, E_NOTIMPL, 0},
        {"a time above the longest exposure", 0, 16, 1000001, 0, E_INVALIDARG, 0},
        {"a time at the longest exposure", 0, 36, 1000000, 0, S_OK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        io.calls.clear();
        cam.dev.triggerMode = c.triggerMode;
        EXPECT_EQ(cam.IoControl(c.line, c.code, c.value, nullptr), c.hr);
        if (c.hr == S_OK) {
            ASSERT_EQ(io.calls.size(), 1u);
            EXPECT_EQ(io.calls[0], (FakeIo::Call{c.effectiveLine, c.code, c.value}));
        } else {
            EXPECT_TRUE(io.calls.empty());
        }
    }
    cam.dev.triggerMode = 0;
    EXPECT_EQ(cam.IoControl(1, 5, 0, &out), S_OK);
    EXPECT_EQ(out, 77);
    // Persisted writes under "Io<line>x<code>"; a refused one, a failed one and an unpersisted code are not.
    EXPECT_EQ(cam.store->get("Io1x6", -1), 5);
    EXPECT_EQ(cam.store->get("Io0x10", -1), 1);
    EXPECT_EQ(cam.store->get("Io1x10", -1), -1);
    io.result = E_FAIL;
    EXPECT_EQ(cam.IoControl(0, 8, 1, nullptr), E_FAIL);
    EXPECT_EQ(cam.store->get("Io0x8", -1), 0); // as the first open restored it
    io.result = S_OK;
    cam.dev.sequencer = true;
    EXPECT_EQ(cam.IoControl(0, 42, 1, nullptr), S_OK);
    EXPECT_EQ(cam.store->get("Io0x42", -1), -1);
    io.extended = true;
    EXPECT_EQ(cam.IoControl(0, 48, 1, nullptr), S_OK);
    // Without lines: E_NOTIMPL whatever is asked.
    EngineCamera plain(fakes::MemoryStore(fakes::Plain8BitModel()));
    EXPECT_EQ(plain.IoControl(0, 6, 1, nullptr), E_NOTIMPL);
}

TEST(CameraIoLines, TheFirstOpenRestoresWhatWasPersisted) {
    auto store = fakes::MemoryStore(IoModel());
    store->put("Io1x6", std::int32_t{3});
    store->put("Io0x12", std::int32_t{99999}); // out of range: the row's default instead
    store->put("Io1x10", std::int32_t{1});     // a global code is restored for line 0 only
    store->put("Io0x14", std::uint8_t{2});
    FakeIo io;
    EngineCamera cam(std::move(store), IoModel(), &io);
    EXPECT_EQ(io.lineMode, 2);
    auto has = [&](FakeIo::Call c) {
        return std::find(io.calls.begin(), io.calls.end(), c) != io.calls.end();
    };
    EXPECT_TRUE(has({1, 6, 3}));
    EXPECT_TRUE(has({0, 12, 0}));
    EXPECT_TRUE(has({1, 4, 0})); // not stored: the row's minimum
    for (const FakeIo::Call& c : io.calls) {
        EXPECT_NE(c.code, 42u); // unpersisted rows are not restored
        if (c.code == 10) {
            EXPECT_EQ(c.line, 0u);
        }
    }
}

// ---- user tables of a rebuilt context ----

TEST(CameraUserTables, ARebuiltContextKeepsItsTablesWhileTheCameraReplacesThem) {
    EngineCamera cam(fakes::MemoryStore(fakes::Plain8BitModel()));
    cam.fake.InitPipeLineStep1(0, 64, 48);
    std::vector<std::uint8_t> first(256);
    for (int i = 0; i < 256; ++i)
        first[i] = static_cast<std::uint8_t>(255 - i);
    std::vector<std::uint16_t> deep(65536, 3);
    ASSERT_EQ(cam.put_Linear(first.data(), deep.data()), S_OK);
    // The helper builds a new context from the tables it was given.
    cam.fake.InitPipeLineStep1(0, 64, 48);
    PLContext8* ctx = lvxtest::HeldCtx8(cam.fake);
    ASSERT_NE(ctx, nullptr);
    const std::uint8_t* seen;
    {
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        seen = ctx->userLinear;
        EXPECT_NE(ctx->userTablesHold, nullptr);
    }
    ASSERT_NE(seen, nullptr);
    // Changes that do not reach that context (deep tables only, curves) replace the camera's copies many
    // times over; the context's table stays alive and unchanged (ASan reports any read of a freed one).
    for (int round = 0; round < 4; ++round) {
        ASSERT_EQ(cam.put_Linear(nullptr, deep.data()), S_OK);
        ASSERT_EQ(cam.put_Curve(nullptr, nullptr), S_OK);
    }
    std::lock_guard<std::mutex> g(ctx->paramMutex);
    ASSERT_EQ(ctx->userLinear, seen);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(seen[i], 255 - i);
}

} // namespace
