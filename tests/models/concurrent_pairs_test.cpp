// Pairs of calls at the same moment where one of them ends, restarts or needs the stream the other one uses:
// an event callback that stops the camera from inside start (the callback runs on the starting thread), a
// still waiting in its frame read beside a restart or a stop (with and without the caller's abort event), raw
// device access beside stop and start (requests, and the application's raw pipe read, which waits until the
// device sends), a trigger sent while a still waits, the application's callbacks on the thread inside a stop
// or a preset load that call start, stop, close and the restarts, a region change of a camera opened with the
// "god" switch beside restarts, a close beside a still that waits, beside a start in flight, beside a
// start that comes while it stops, and beside calls of every other kind (a setter, a getter, a pull waiting
// for a frame, a pulled still, an EEPROM read). One table: each row names the pair and a model; both threads
// wait for one go signal. A still's side waits until the still has paused the grabber (a settled state of the
// camera), so that the other side meets it in its read. Under ThreadSanitizer any state the two share without
// its lock shows as a race; in every build a call that never returns ends the program with its name (the
// tests' watchdog), and every call must answer what it did.
#include "camera/velkor_options.h"
#include "platform/usb.h"
#include "sim/sim_camera.h"
#include "tests/models/camera_fixture.h"
#include "tests/models/stream_helpers.h"
#include "tests/support/settled_wait.h"
#include "tests/support/start_gate.h"
#include "tests/support/watchdog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace camtest;

enum class Pair {
    CallbackStopsInsideStart,
    StillBesideRestart,
    StillWithAbortBesideRestart,
    StillBesideStop,
    StillWithAbortBesideStop,
    RawAccessBesideStopAndStart,
    RawPipeReadBesideStop,
    RawPipeReadBesideStart,
    TriggerBesideWaitingStill,
    CallbacksInsideStop,
    CallbacksInsideFactoryLoad,
    GodRegionBesideRestart,
    StillBesideClose,
    StartInFlightBesideClose,
    StartBesideClosing,
    CloseBesideSetter,
    CloseBesideGetter,
    CloseBesidePullImage,
    CloseBesidePullStill,
    CloseBesideEepromRead,
};

struct Row {
    std::string name;
    Pair pair;
    std::uint16_t pid;
};

struct PairModels {
    const char* name;
    Pair pair;
    std::vector<std::uint16_t> pids;
};

// Each pair with the models it runs on: every line and dialect for the start and the raw access; for the
// stills and the trigger, models of the device's own trigger and of the host's, switching between two bit
// depths where a restart is the other side.
const PairModels kPairs[] = {
    {"StopInsideStart",
     Pair::CallbackStopsInsideStart,
     {0x11ea, 0x106b, 0x1249, 0x12b7, 0x12e0, 0x1176, 0xb133, 0x1367}},
    {"RestartWhileStillReads", Pair::StillBesideRestart, {0x11ea, 0xb133, 0x1249}},
    {"RestartWhileStillReadsWithAbort", Pair::StillWithAbortBesideRestart, {0x11ea, 0xb133, 0x1249}},
    {"StopWhileStillReads", Pair::StillBesideStop, {0x11ea, 0x12e0, 0xb133}},
    {"StopWhileStillReadsWithAbort", Pair::StillWithAbortBesideStop, {0x11ea, 0x12e0, 0xb133}},
    {"RawAccessWhileStopStart",
     Pair::RawAccessBesideStopAndStart,
     {0x11ea, 0x1249, 0x12b7, 0x12e0, 0x1176, 0xb133, 0x1367}},
    {"RawPipeReadWhileStop", Pair::RawPipeReadBesideStop, {0x11ea, 0x1249, 0x12e0, 0xb133}},
    {"RawPipeReadWhileStart", Pair::RawPipeReadBesideStart, {0x11ea, 0x1249, 0x12e0, 0xb133}},
    {"TriggerWhileStillWaits", Pair::TriggerBesideWaitingStill, {0x11ea, 0x106d, 0xb133, 0x1249, 0x12e0}},
    {"CallbacksInsideStop", Pair::CallbacksInsideStop, {0x11ea, 0x106b, 0x106d, 0x11f6}},
    {"CallbacksInsideFactoryLoad", Pair::CallbacksInsideFactoryLoad, {0x11ea, 0x106b}},
    {"GodRegionWhileRestart", Pair::GodRegionBesideRestart, {0x11ea, 0xb133, 0x1249}},
    {"CloseWhileStillWaits", Pair::StillBesideClose, {0x11ea, 0xb133}},
    {"CloseWhileStartInFlight", Pair::StartInFlightBesideClose, {0x11ea, 0x1249}},
    {"StartWhileClosing", Pair::StartBesideClosing, {0x11ea, 0x1249}},
    {"CloseWhileSetter", Pair::CloseBesideSetter, {0x11ea, 0xb133}},
    {"CloseWhileGetter", Pair::CloseBesideGetter, {0x11ea, 0xb133}},
    {"CloseWhilePullWaits", Pair::CloseBesidePullImage, {0x11ea, 0xb133}},
    {"CloseWhileStillPulls", Pair::CloseBesidePullStill, {0x11ea, 0xb133}},
    {"CloseWhileEepromReads", Pair::CloseBesideEepromRead, {0x11ea, 0xb133}},
};

std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (const PairModels& p : kPairs)
        for (const std::uint16_t pid : p.pids) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%04x", pid);
            rows.push_back({std::string(p.name) + "_" + hex, p.pair, pid});
        }
    return rows;
}

std::string NameOf(const ::testing::TestParamInfo<Row>& p) {
    return p.param.name;
}

template <class F> auto Watched(const std::string& name, F&& call) {
    lvxtest::Watchdog dog(name + " to return");
    return call();
}

std::string Hex(HRESULT hr) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%08x", static_cast<unsigned>(hr));
    return s;
}

// What reached the application: frames and stream ends through the data callback, events through the event
// callback, and anything at all after a stop returned.
struct Recorder {
    std::mutex m;
    std::condition_variable cv;
    int frames = 0, ends = 0, events = 0, afterStop = 0;
    bool stopped = false;
    // Set by the test: the event callback stops the camera while this is set (from inside start).
    BaseImpl* stopFromCallback = nullptr;
    int callbackStops = 0;
    HRESULT callbackStop = S_OK;

    static void Data(const void* data, const VelkorFrameInfo*, std::int32_t, void* ctx) {
        auto* r = static_cast<Recorder*>(ctx);
        std::lock_guard<std::mutex> g(r->m);
        if (r->stopped) ++r->afterStop;
        if (data)
            ++r->frames;
        else
            ++r->ends;
        r->cv.notify_all();
    }
    static void Event(std::uint32_t, void* ctx) {
        auto* r = static_cast<Recorder*>(ctx);
        BaseImpl* cam;
        {
            std::lock_guard<std::mutex> g(r->m);
            if (r->stopped) ++r->afterStop;
            ++r->events;
            cam = r->stopFromCallback;
        }
        if (!cam) return;
        const HRESULT hr = cam->stop();
        std::lock_guard<std::mutex> g(r->m);
        ++r->callbackStops;
        r->callbackStop = hr;
    }
    HRESULT Start(BaseImpl* cam) {
        return cam->start(nullptr, &Data, nullptr, nullptr, this, &Event, this, nullptr, 0, 0);
    }
    HRESULT Stop(BaseImpl* cam) {
        const HRESULT hr = Watched("stop", [&] { return cam->stop(); });
        std::lock_guard<std::mutex> g(m);
        stopped = true;
        return hr;
    }
    int Frames() {
        std::lock_guard<std::mutex> g(m);
        return frames;
    }
    // Waits until `n` frames in all have arrived or `done` holds; false when neither came within a minute.
    template <class Done> bool WaitFrames(int n, Done done) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(60), [&] { return frames >= n || done(); });
    }
    bool WaitFrames(int n) {
        return WaitFrames(n, [] { return false; });
    }
    void Wake() {
        { std::lock_guard<std::mutex> g(m); }
        cv.notify_all();
    }
};

// The bytes of a bottom-up 24-bit frame of resolution `index`, either way round.
std::vector<std::uint8_t> FrameSample(BaseImpl* cam, std::uint32_t index) {
    const Resolution& r = cam->model->res[index];
    const std::size_t a = std::size_t{(r.width * 3 + 3) & ~3u} * r.height;
    const std::size_t b = std::size_t{(r.height * 3 + 3) & ~3u} * r.width;
    return std::vector<std::uint8_t>(std::max(a, b));
}

// The same for a still of the camera's still resolution.
std::vector<std::uint8_t> StillSample(BaseImpl* cam) {
    return FrameSample(cam, cam->model->stillCount == 0 ? cam->previewIndex.load() : cam->stillIndex.load());
}

// Waits until the still has asked the grabber to pause (`paused` false) or the grabber has paused for it and
// the still reads (`paused` true); in trigger mode, until the still awaits the grabber's next frame.
void WaitForStill(BaseImpl* cam, bool paused) {
    lvxtest::Watchdog dog("the still to pause the grabber");
    for (;;) {
        const std::int32_t s = cam->session.GrabberState();
        if (s == kGrabberPaused || (!paused && s == kGrabberPauseRequested) ||
            cam->session.StillAwaitsFrame())
            return;
        std::this_thread::yield();
    }
}

// The application's exposure callback on the thread inside a control sequence (a stop, a preset load) that
// the test names: it calls start, stop, the restarts, a preset load and close once, each of which must be
// refused there (the sequence holds the control mutex, and the camera would stop, restart or free itself
// half way through it).
struct InsideCalls {
    BaseImpl* cam = nullptr;
    std::atomic<std::thread::id> on{};
    std::mutex m;
    int calls = 0;
    std::vector<std::pair<std::string, HRESULT>> answers;

    static void Expo(void* ctx) {
        auto* s = static_cast<InsideCalls*>(ctx);
        if (s->on.load() != std::this_thread::get_id()) return;
        {
            std::lock_guard<std::mutex> g(s->m);
            if (s->calls++ != 0) return;
        }
        BaseImpl* c = s->cam;
        std::int32_t depth = 0;
        c->get_Option(VELKOR_OPTION_BITDEPTH, &depth);
        std::vector<std::pair<std::string, HRESULT>> a;
        a.emplace_back(
            "start", c->start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0));
        a.emplace_back("stop", c->stop());
        a.emplace_back("put_Option(BITDEPTH)", c->put_Option(VELKOR_OPTION_BITDEPTH, depth ? 0 : 1));
        a.emplace_back("put_Roi", c->put_Roi(0, 0, 0, 0));
        a.emplace_back("LoadPreset(factory)", static_cast<IVelkorPreset&>(*c).LoadPreset(-1));
        a.emplace_back("put_Option(FACTORY)", c->put_Option(VELKOR_OPTION_FACTORY, 0));
        a.emplace_back("close", c->close());
        std::lock_guard<std::mutex> g(s->m);
        s->answers = std::move(a);
    }
    // Runs `sequence` on this thread with the callback armed; then checks that it was called there and
    // that every call was refused.
    template <class Sequence> void Around(const char* what, Sequence sequence) {
        ASSERT_EQ(cam->put_ExpoCallback(&Expo, this), S_OK);
        on = std::this_thread::get_id();
        const HRESULT hr = Watched(what, sequence);
        on = std::thread::id{};
        EXPECT_EQ(hr, S_OK) << what << ": " << Hex(hr);
        std::lock_guard<std::mutex> g(m);
        EXPECT_GT(calls, 0) << "no exposure callback on the thread inside " << what;
        for (const auto& [name, answer] : answers)
            EXPECT_EQ(answer, RPC_E_WRONG_THREAD) << name << " inside " << what << ": " << Hex(answer);
    }
};

// Region changes on a streaming camera opened with the "god" switch while the other thread restarts it in
// rounds (bit-depth switches): the region change restarts the stream as every other one does, under the
// same locks, so it never reaches a pipeline context that a restart frees.
void GodRegionBesideRestart(BaseImpl* cam) {
    Recorder rec;
    ASSERT_EQ(rec.Start(cam), S_OK);
    ASSERT_TRUE(rec.WaitFrames(1));
    const Resolution& res = cam->model->res[cam->previewIndex.load()];
    const std::uint32_t w = (res.width / 2) & ~1u, h = (res.height / 2) & ~1u;
    // Alone first: the stream restarts (its delivery thread is a new one).
    const std::uint32_t delivery = cam->session.fillThreadId.load();
    ASSERT_EQ(cam->put_Roi(0, 0, w, h), S_OK);
    EXPECT_NE(cam->session.fillThreadId.load(), delivery) << "the region change did not restart the stream";
    constexpr int kRounds = 12;
    std::vector<HRESULT> regions, restarts;
    std::atomic<bool> restarted{false};
    lvxtest::StartGate go(2);
    std::thread regioning([&] {
        go.ArriveAndWait();
        for (int i = 0; i < kRounds || !restarted.load(); ++i)
            regions.push_back(Watched("put_Roi", [&] {
                return i % 2 ? cam->put_Roi(0, 0, 0, 0) : cam->put_Roi(2 * (i % 4), 0, w, h);
            }));
    });
    go.ArriveAndWait();
    for (int i = 0; i < kRounds; ++i) {
        std::int32_t depth = 0;
        ASSERT_EQ(cam->get_Option(VELKOR_OPTION_BITDEPTH, &depth), S_OK);
        restarts.push_back(Watched("put_Option(BITDEPTH)",
                                   [&] { return cam->put_Option(VELKOR_OPTION_BITDEPTH, depth ? 0 : 1); }));
    }
    restarted = true;
    regioning.join();
    for (const HRESULT hr : regions)
        EXPECT_EQ(hr, S_OK) << "put_Roi: " << Hex(hr);
    for (const HRESULT hr : restarts)
        EXPECT_EQ(hr, S_OK) << "put_Option(BITDEPTH): " << Hex(hr);
    const int before = rec.Frames();
    EXPECT_TRUE(rec.WaitFrames(before + 1)) << "the stream brought no frame after the changes";
    EXPECT_EQ(rec.Stop(cam), S_OK);
}

// A close and a start on two threads, each meeting the other in flight; nothing of the camera is touched
// once the close has freed it.
// - `inFlight`: the start's event callback (on the starting thread, inside the start) lets the close go and
//   waits until it has begun. The close waits for the start, then stops the stream it started; a call that
//   a third thread makes meanwhile is refused.
// - otherwise: the stream runs, and its data callback, once the close's stop has begun (the grabber is
//   stopped), starts the camera from a third thread and waits for that start: it is refused at once, where
//   it would otherwise wait for the control mutex of the stop that waits for this callback.
struct CloseAndStart {
    BaseImpl* cam = nullptr;
    bool inFlight = false;
    std::atomic<bool> armed{true};
    std::mutex m;
    std::condition_variable cv;
    bool closeMayGo = false;
    HRESULT third = S_OK;
    const char* thirdName = "";

    static void Data(const void* data, const VelkorFrameInfo*, std::int32_t, void* ctx) {
        auto* s = static_cast<CloseAndStart*>(ctx);
        if (!data || s->inFlight || !s->armed.exchange(false)) return;
        s->LetCloseGo();
        // The close's stop has begun once the grabber is stopped; it then waits for this thread.
        EXPECT_TRUE(lvxtest::WaitUntil([s] { return s->cam->session.GrabberState() == kGrabberStopped; }))
            << "the stop did not begin";
        s->Third("start", [c = s->cam] {
            return c->start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0);
        });
    }
    static void Event(std::uint32_t, void* ctx) {
        auto* s = static_cast<CloseAndStart*>(ctx);
        if (!s->inFlight || !s->armed.exchange(false)) return;
        s->LetCloseGo();
        EXPECT_TRUE(lvxtest::WaitUntil([s] { return s->cam->session.Closing(); })) << "close did not begin";
        s->Third("get_Option(BITDEPTH)", [c = s->cam] {
            std::int32_t v = 0;
            return c->get_Option(VELKOR_OPTION_BITDEPTH, &v);
        });
    }
    void LetCloseGo() {
        {
            std::lock_guard<std::mutex> g(m);
            closeMayGo = true;
        }
        cv.notify_all();
    }
    template <class Call> void Third(const char* name, Call call) {
        thirdName = name;
        std::thread t([&] { third = Watched(name, call); });
        t.join();
    }
};

void CloseBesideStart(BaseImpl* cam, bool inFlight) {
    CloseAndStart s;
    s.cam = cam;
    s.inFlight = inFlight;
    HRESULT started = S_OK;
    std::thread starting;
    if (inFlight) {
        starting = std::thread([&] {
            started = Watched("start", [&] {
                return cam->start(nullptr, &CloseAndStart::Data, nullptr, nullptr, &s, &CloseAndStart::Event,
                                  &s, nullptr, 0, 0);
            });
        });
    } else {
        ASSERT_EQ(
            cam->start(nullptr, &CloseAndStart::Data, nullptr, nullptr, &s, nullptr, nullptr, nullptr, 0, 0),
            S_OK);
    }
    {
        std::unique_lock<std::mutex> l(s.m);
        lvxtest::Watchdog dog(inFlight ? "the event callback inside start" : "a frame");
        s.cv.wait(l, [&] { return s.closeMayGo; });
    }
    const HRESULT closed = Watched("close", [&] { return cam->close(); });
    if (starting.joinable()) starting.join();
    EXPECT_EQ(closed, S_OK) << Hex(closed);
    EXPECT_EQ(started, S_OK) << "start: " << Hex(started);
    EXPECT_FALSE(s.armed.load()) << "the callback never met the other call";
    EXPECT_EQ(s.third, E_UNEXPECTED) << s.thirdName << " while close runs: " << Hex(s.third);
}

// A close at the same moment as calls of one kind on another thread, which calls on until it has made one
// call after the close began: each call answers its own result, the one after the close began E_UNEXPECTED,
// and the close frees nothing a call in flight still uses. In trigger mode the data callback of the one
// triggered frame holds the close in its stop (which joins the thread that runs it) until the calls have
// ended, so that none of them comes after the camera is freed; the pulls wait in that stream for a frame or a
// still that no trigger brings, and the close's stop ends their wait.
enum class CallKind { Setter, Getter, PullImage, PullStill, EepromRead };

struct HeldClose {
    std::mutex m;
    std::condition_variable cv;
    bool parked = false, released = false;
    std::atomic<bool> armed{true};

    static void Data(const void* data, const VelkorFrameInfo*, std::int32_t, void* ctx) {
        auto* s = static_cast<HeldClose*>(ctx);
        if (!data || !s->armed.exchange(false)) return;
        std::unique_lock<std::mutex> l(s->m);
        s->parked = true;
        s->cv.notify_all();
        lvxtest::Watchdog dog("the calls beside close to end");
        s->cv.wait(l, [s] { return s->released; });
    }
    void WaitParked() {
        std::unique_lock<std::mutex> l(m);
        lvxtest::Watchdog dog("the triggered frame in the data callback");
        cv.wait(l, [this] { return parked; });
    }
    void Release() {
        {
            std::lock_guard<std::mutex> g(m);
            released = true;
        }
        cv.notify_all();
    }
};

void CloseBesideCalls(BaseImpl* cam, CallKind kind) {
    ASSERT_EQ(cam->put_Option(VELKOR_OPTION_TRIGGER, 1), S_OK);
    std::uint32_t lo = 0, hi = 0, def = 0;
    ASSERT_EQ(cam->get_ExpoTimeRange(&lo, &hi, &def), S_OK);
    const std::uint32_t other = def != lo ? lo : hi;
    std::vector<std::uint8_t> sample =
        kind == CallKind::PullStill ? StillSample(cam) : FrameSample(cam, cam->previewIndex.load());
    HeldClose held;
    ASSERT_EQ(cam->start(nullptr, &HeldClose::Data, nullptr, nullptr, &held, nullptr, nullptr, nullptr, 0, 0),
              S_OK);
    ASSERT_EQ(cam->trigger(1), S_OK);
    held.WaitParked();
    const auto size = static_cast<std::int32_t>(sample.size());
    std::uint32_t n = 0;
    const char* const names[] = {"put_ExpoTime", "get_ExpoTime", "pullaximage", "pullaxstill", "read_EEPROM"};
    const char* name = names[static_cast<int>(kind)];
    auto call = [&]() -> HRESULT {
        std::uint32_t us = 0;
        std::uint8_t eeprom[16];
        switch (kind) {
        case CallKind::Setter:
            return cam->put_ExpoTime(n++ % 2 ? other : def);
        case CallKind::Getter:
            return cam->get_ExpoTime(&us);
        case CallKind::PullImage:
            return cam->pullaximage(sample.data(), size, nullptr, nullptr);
        case CallKind::PullStill:
            return cam->pullaxstill(sample.data(), size, nullptr);
        case CallKind::EepromRead:
            break;
        }
        return cam->read_EEPROM(0, eeprom, sizeof eeprom);
    };
    // What a call answers before the close began, or in flight as it stops the stream: its own result (a
    // pull ended by the stop: S_FALSE for a frame, E_FAIL for a still), or E_UNEXPECTED.
    auto fits = [kind](HRESULT hr) {
        return SUCCEEDED(hr) || hr == E_UNEXPECTED || (kind == CallKind::PullStill && hr == E_FAIL) ||
               (kind == CallKind::EepromRead && hr == E_NOTIMPL);
    };
    std::vector<HRESULT> odd;
    HRESULT after = S_OK;
    lvxtest::StartGate go(2);
    std::thread calling([&] {
        go.ArriveAndWait();
        for (;;) {
            // The close holds in its stop until this thread lets it go: the camera is there to ask.
            const bool closing = cam->session.Closing();
            const HRESULT hr = Watched(name, call);
            if (closing) {
                after = hr;
                break;
            }
            if (!fits(hr)) odd.push_back(hr);
        }
        held.Release();
    });
    go.ArriveAndWait();
    const HRESULT closed = Watched("close", [&] { return cam->close(); });
    calling.join();
    EXPECT_EQ(closed, S_OK) << Hex(closed);
    EXPECT_EQ(after, E_UNEXPECTED) << name << " after close began: " << Hex(after);
    for (const HRESULT hr : odd)
        EXPECT_TRUE(fits(hr)) << name << ": " << Hex(hr);
}

class ConcurrentPairs : public CameraTest, public ::testing::WithParamInterface<Row> {
  protected:
    // Opens the camera of `pid` as OpenModel does, with the store's "god" switch.
    BaseImpl* OpenGod(std::uint16_t pid) {
        sim::SimCamera* c = sim::AddModelCamera(host, pid);
        DeviceEntry entry{};
        if (!c || !sim::FindEnumerated(*c, &entry)) return nullptr;
        const plat::wstring16 text = plat::wstring16(entry.id) + LVX_W(";god=1");
        return OpenInternal(text.c_str());
    }
    EightProcessors processors_;
};

// A still in trigger mode after one triggered frame: it waits in its read for a trigger that never comes,
// while the other thread restarts (a bit-depth switch) or stops the stream, or closes the camera. The still
// ends with its stream: E_FAIL, no end of a stream reported, nothing after the stop, and a restarted stream
// brings the frame of the next trigger.
enum class StillEnd { Restart, Stop, Close };
void StillBesideEnd(BaseImpl* cam, StillEnd end, bool withAbort) {
    const bool restart = end == StillEnd::Restart;
    ASSERT_EQ(cam->put_Option(VELKOR_OPTION_TRIGGER, 1), S_OK);
    Recorder rec;
    ASSERT_EQ(rec.Start(cam), S_OK);
    ASSERT_EQ(cam->trigger(1), S_OK);
    ASSERT_TRUE(rec.WaitFrames(1)) << "no frame for the first trigger";
    std::vector<std::uint8_t> sample = StillSample(cam);
    plat::Event abort(true, false);
    HRESULT still = S_OK;
    lvxtest::StartGate go(2);
    std::thread stilling([&] {
        go.ArriveAndWait();
        still = Watched("pullaxstill", [&] {
            return cam->pullaxstill(sample.data(), static_cast<std::int32_t>(sample.size()),
                                    withAbort ? &abort : nullptr);
        });
    });
    go.ArriveAndWait();
    WaitForStill(cam, true);
    std::int32_t depth = 0;
    if (restart) {
        ASSERT_EQ(cam->get_Option(VELKOR_OPTION_BITDEPTH, &depth), S_OK);
        EXPECT_EQ(Watched("put_Option(BITDEPTH)",
                          [&] { return cam->put_Option(VELKOR_OPTION_BITDEPTH, depth ? 0 : 1); }),
                  S_OK);
    } else if (end == StillEnd::Stop) {
        EXPECT_EQ(rec.Stop(cam), S_OK);
    } else {
        // Nothing of the camera is touched once the close has freed it.
        EXPECT_EQ(Watched("close", [&] { return cam->close(); }), S_OK);
    }
    // Ends the still in any case (a still that outlived its stream waits on this alone).
    abort.set();
    stilling.join();
    EXPECT_EQ(still, E_FAIL) << "the still did not end with its stream: " << Hex(still);
    if (restart) {
        const int before = rec.Frames();
        EXPECT_EQ(cam->trigger(1), S_OK);
        EXPECT_TRUE(rec.WaitFrames(before + 1)) << "the restarted stream brought no frame for a trigger";
        EXPECT_EQ(rec.Stop(cam), S_OK);
    }
    std::lock_guard<std::mutex> g(rec.m);
    EXPECT_EQ(rec.ends, 0) << "a stream end was reported";
    EXPECT_EQ(rec.afterStop, 0) << "callbacks after stop returned";
}

// The application's raw read of the interrupt pipe (`pipe`), which waits until the device sends a message,
// in rounds beside a stop of the running stream, or beside a start and the stop after it: the handle's close
// cancels a read in flight and waits until it has left. Each read answers the bytes of a message, the
// device's own timeout, or E_UNEXPECTED (the handle closed before it began, or under it); the read after the
// stop, E_UNEXPECTED.
void RawReadBeside(BaseImpl* cam, std::uint32_t pipe, bool stop) {
    Recorder rec;
    if (stop) {
        ASSERT_EQ(rec.Start(cam), S_OK);
    }
    std::atomic<bool> done{false};
    std::vector<HRESULT> answers;
    lvxtest::StartGate go(2);
    std::thread raw([&] {
        go.ArriveAndWait();
        do {
            std::uint8_t message[64];
            const HRESULT hr =
                Watched("read_Pipe", [&] { return cam->read_Pipe(pipe, message, sizeof message); });
            answers.push_back(hr);
            if (hr == E_UNEXPECTED) std::this_thread::yield();
        } while (!done.load());
    });
    go.ArriveAndWait();
    if (!stop) {
        EXPECT_EQ(Watched("start", [&] { return rec.Start(cam); }), S_OK);
    }
    EXPECT_EQ(rec.Stop(cam), S_OK);
    done = true;
    lvxtest::Join(raw, "the raw pipe reads to end");
    const HRESULT timeout = HRESULT_FROM_WIN32(plat::kErrorSemTimeout);
    for (const HRESULT hr : answers) {
        EXPECT_TRUE(hr >= 0 || hr == E_UNEXPECTED || hr == timeout) << "read_Pipe: " << Hex(hr);
    }
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back(), E_UNEXPECTED) << "a raw read after the stop: " << Hex(answers.back());
}

TEST_P(ConcurrentPairs, BothEndWell) {
    sim::SimCamera* device = nullptr;
    BaseImpl* cam = OpenModel(GetParam().pid, &device);
    ASSERT_NE(cam, nullptr);
    cam->previewIndex = sim::SmallestResolution(*cam->model); // the smallest preview resolution
    switch (GetParam().pair) {
    case Pair::CallbackStopsInsideStart: {
        // The events the start raises reach the callback on the starting thread, before start returns: its
        // stop is refused there, and the start answers for a stream that runs.
        Recorder rec;
        rec.stopFromCallback = cam;
        const HRESULT started = Watched("start", [&] { return rec.Start(cam); });
        int stops;
        {
            std::lock_guard<std::mutex> g(rec.m);
            rec.stopFromCallback = nullptr;
            stops = rec.callbackStops;
        }
        EXPECT_EQ(started, S_OK);
        EXPECT_GT(stops, 0) << "no event reached the callback inside start";
        EXPECT_EQ(rec.callbackStop, RPC_E_WRONG_THREAD) << Hex(rec.callbackStop);
        EXPECT_TRUE(cam->session.Started());
        EXPECT_TRUE(rec.WaitFrames(2)) << "no frame from the stream start answered for";
        EXPECT_EQ(rec.Stop(cam), S_OK);
        Recorder again;
        EXPECT_EQ(again.Start(cam), S_OK);
        EXPECT_TRUE(again.WaitFrames(1));
        EXPECT_EQ(again.Stop(cam), S_OK);
        break;
    }
    case Pair::StillBesideRestart:
        StillBesideEnd(cam, StillEnd::Restart, false);
        break;
    case Pair::StillWithAbortBesideRestart:
        StillBesideEnd(cam, StillEnd::Restart, true);
        break;
    case Pair::StillBesideStop:
        StillBesideEnd(cam, StillEnd::Stop, false);
        break;
    case Pair::StillWithAbortBesideStop:
        StillBesideEnd(cam, StillEnd::Stop, true);
        break;
    case Pair::RawAccessBesideStopAndStart: {
        // The EEPROM's user area, the name, the FPGA version and a plain vendor request, each answering its
        // result or E_UNEXPECTED while the device is closed (E_NOTIMPL where the model has none), beside
        // rounds of stop and start.
        Recorder rec;
        ASSERT_EQ(rec.Start(cam), S_OK);
        std::atomic<bool> done{false};
        std::atomic<int> calls{0};
        lvxtest::StartGate go(2);
        std::thread raw([&] {
            go.ArriveAndWait();
            while (!done.load() || calls.load() < 8) {
                std::uint8_t eeprom[16];
                char name[64], fpga[16], version[16];
                std::uint32_t got = 0;
                const HRESULT r[] = {
                    Watched("read_EEPROM", [&] { return cam->read_EEPROM(0, eeprom, sizeof eeprom); }),
                    Watched("get_Name", [&] { return cam->get_Name(name); }),
                    Watched("get_FpgaVersion", [&] { return cam->get_FpgaVersion(fpga); }),
                    Watched("send_VendorRequest",
                            [&] {
                                return cam->send_VendorRequest(0, 0x1E, 1, 0, 0, version, sizeof version,
                                                               &got);
                            }),
                };
                // The simulated boards refuse the firmware-version request (ERROR_GEN_FAILURE): only the
                // other three answers are looked at; the request still reaches the handle.
                const char* names[] = {"read_EEPROM", "get_Name", "get_FpgaVersion"};
                for (int k = 0; k < 3; ++k)
                    EXPECT_TRUE(SUCCEEDED(r[k]) || r[k] == E_UNEXPECTED || r[k] == E_NOTIMPL)
                        << names[k] << ": " << Hex(r[k]);
                ++calls;
            }
        });
        go.ArriveAndWait();
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(Watched("stop", [&] { return cam->stop(); }), S_OK);
            EXPECT_EQ(Watched("start", [&] { return rec.Start(cam); }), S_OK);
        }
        done = true;
        raw.join();
        EXPECT_EQ(rec.Stop(cam), S_OK);
        break;
    }
    case Pair::RawPipeReadBesideStop:
    case Pair::RawPipeReadBesideStart: {
        // Pipe n is the device's IN endpoint ((n + 1) & 0xFF) | 0x80: its interrupt endpoint.
        const std::uint32_t pipe = device->config().board == sim::Board::SonyCmos ? 1 : 2;
        RawReadBeside(cam, pipe, GetParam().pair == Pair::RawPipeReadBesideStop);
        break;
    }
    case Pair::TriggerBesideWaitingStill: {
        // The trigger goes out once the still has asked the grabber to pause: its frame is the still.
        ASSERT_EQ(cam->put_Option(VELKOR_OPTION_TRIGGER, 1), S_OK);
        Recorder rec;
        ASSERT_EQ(rec.Start(cam), S_OK);
        std::vector<std::uint8_t> sample = StillSample(cam);
        std::atomic<bool> stillDone{false};
        HRESULT still = S_OK;
        lvxtest::StartGate go(2);
        std::thread stilling([&] {
            go.ArriveAndWait();
            still = Watched("pullaxstill", [&] {
                return cam->pullaxstill(sample.data(), static_cast<std::int32_t>(sample.size()), nullptr);
            });
            stillDone = true;
            rec.Wake();
        });
        go.ArriveAndWait();
        WaitForStill(cam, false);
        const int before = rec.Frames();
        EXPECT_EQ(Watched("trigger", [&] { return cam->trigger(1); }), S_OK);
        // Either the still comes, or the trigger's frame went to the preview (and the still waits on).
        EXPECT_TRUE(rec.WaitFrames(before + 1, [&] { return stillDone.load(); }));
        const bool toPreview = !stillDone.load();
        EXPECT_FALSE(toPreview) << "the trigger's frame went to the preview";
        EXPECT_EQ(rec.Stop(cam), S_OK); // ends a still that waits on
        stilling.join();
        if (!toPreview) {
            EXPECT_EQ(still, S_OK) << Hex(still);
        }
        break;
    }
    case Pair::CallbacksInsideStop:
    case Pair::CallbacksInsideFactoryLoad: {
        // The stop writes the gain, and the exposure callback that raises runs on the stopping thread as the
        // contexts' lock goes, while the thread still holds the control mutex. A preset load on a camera
        // stopped after a stream needs no restart, but raises the callback on the loading thread the same
        // way.
        const bool stop = GetParam().pair == Pair::CallbacksInsideStop;
        InsideCalls inside;
        inside.cam = cam;
        Recorder rec;
        ASSERT_EQ(rec.Start(cam), S_OK);
        ASSERT_TRUE(rec.WaitFrames(1));
        if (stop) {
            inside.Around("stop", [&] { return rec.Stop(cam); });
        } else {
            ASSERT_EQ(rec.Stop(cam), S_OK);
            inside.Around("put_Option(FACTORY)", [&] { return cam->put_Option(VELKOR_OPTION_FACTORY, 0); });
        }
        EXPECT_FALSE(cam->session.Started()) << "a stream runs after the sequence returned";
        EXPECT_EQ(cam->session.grabberThreadId.load(), 0u) << "a grabber runs after the sequence returned";
        EXPECT_EQ(cam->put_ExpoCallback(nullptr, nullptr), S_OK);
        break;
    }
    case Pair::GodRegionBesideRestart:
        EXPECT_EQ(cam->close(), S_OK);
        cam = OpenGod(GetParam().pid);
        ASSERT_NE(cam, nullptr);
        cam->previewIndex = sim::SmallestResolution(*cam->model);
        GodRegionBesideRestart(cam);
        break;
    case Pair::StillBesideClose:
        StillBesideEnd(cam, StillEnd::Close, false);
        cam = nullptr; // closed
        break;
    case Pair::StartInFlightBesideClose:
        CloseBesideStart(cam, true);
        cam = nullptr; // closed
        break;
    case Pair::StartBesideClosing:
        CloseBesideStart(cam, false);
        cam = nullptr; // closed
        break;
    case Pair::CloseBesideSetter:
    case Pair::CloseBesideGetter:
    case Pair::CloseBesidePullImage:
    case Pair::CloseBesidePullStill:
    case Pair::CloseBesideEepromRead:
        CloseBesideCalls(cam, static_cast<CallKind>(static_cast<int>(GetParam().pair) -
                                                    static_cast<int>(Pair::CloseBesideSetter)));
        cam = nullptr; // closed
        break;
    }
    if (cam) {
        EXPECT_EQ(cam->close(), S_OK);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ConcurrentPairs, ::testing::ValuesIn(Rows()), NameOf);

} // namespace
