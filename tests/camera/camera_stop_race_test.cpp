// A stop on one thread while a callback of the stream calls into the camera object on another. From every
// thread the camera calls an application back on (the delivery thread with its data and event callbacks, the
// thread of CALLBACK_THREAD, the grabber with its grab errors, and the thread inside the DirectShow pull) the
// callback calls every operation of the interface family, every option's get and put among them, while the
// stop waits for that thread: each answers there without waiting for the stop, and the stop returns.
#include "camera/base_impl.h"
#include "camera/velkor_options.h"
#include "tests/camera/engine_camera.h"
#include "tests/fakes/fake_model.h"
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using namespace enginetest;

// What each argument of an operation gets: zero numbers, no callbacks, a set abort event, a record whose
// buffer is freed after the call, and zero bytes behind every other pointer (every length is zero, and no
// operation writes more than these bytes).
struct Scratch {
    alignas(256) std::uint8_t bytes[1 << 16];
    plat::Event abort{true, true};
    VelkorImageRecord record{};
};

template <class T> T ArgumentFor(Scratch& s) {
    if constexpr (std::is_same_v<T, plat::Event*>)
        return &s.abort;
    else if constexpr (std::is_same_v<T, VelkorImageRecord*>)
        return &s.record;
    else if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>)
        return nullptr;
    else if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(s.bytes);
    else
        return T{};
}

template <class I, class R, class... P> void CallWithScratch(I& object, R (I::*slot)(P...), Scratch& s) {
    std::memset(s.bytes, 0, sizeof s.bytes);
    (object.*slot)(ArgumentFor<P>(s)...);
}

struct Operation {
    std::string name;
    std::function<void(BaseImpl&, Scratch&)> call;
};

#define LVX_STOP_RACE_SLOT(iface, kind, result, type, name, params, args)                                    \
    {#iface "::" #name, [](BaseImpl& c, Scratch& s) { CallWithScratch<iface>(c, &iface::name, s); }},

// Every option code: its get, then its put with the value in force, the next one, 0 and 2.
void AddOptions(std::vector<Operation>& ops) {
    std::vector<std::uint32_t> codes;
    for (std::uint32_t code = 1; code <= 73; ++code)
        codes.push_back(code);
    for (std::uint32_t code :
         {VELKOR_OPTION_SEQUENCER_EXPOTIME + 1, VELKOR_OPTION_SEQUENCER_EXPOGAIN + 1,
          VELKOR_OPTION_EVENT_HARDWARE + 1, std::uint32_t{VELKOR_OPTION_BLACKLEVEL_SENSOR}})
        codes.push_back(code);
    for (const std::uint32_t code : codes) {
        char name[48];
        std::snprintf(name, sizeof name, "get_Option(0x%x)", code);
        ops.push_back({name, [code](BaseImpl& c, Scratch&) {
                           std::int32_t v = 0;
                           c.get_Option(code, &v);
                       }});
        for (int step = 0; step < 4; ++step) {
            static const char* const kValues[] = {"the value in force", "the next value", "0", "2"};
            std::snprintf(name, sizeof name, "put_Option(0x%x, %s)", code, kValues[step]);
            ops.push_back({name, [code, step](BaseImpl& c, Scratch&) {
                               std::int32_t v = 0;
                               c.get_Option(code, &v);
                               const std::int32_t values[] = {v, v + 1, 0, 2};
                               c.put_Option(code, values[step]);
                           }});
        }
    }
}

const std::vector<Operation>& EveryOperation() {
    static const std::vector<Operation> ops = [] {
        std::vector<Operation> all;
        AddOptions(all);
        // clang-format off
        const std::vector<Operation> slots = {
            LVX_SLOTS_IVelkor(LVX_STOP_RACE_SLOT)
            LVX_SLOTS_VelkorImplBase(LVX_STOP_RACE_SLOT)
            LVX_SLOTS_IVelkorStillImage(LVX_STOP_RACE_SLOT)
            LVX_SLOTS_IVelkorSerialNumber(LVX_STOP_RACE_SLOT)
            LVX_SLOTS_IVelkorInternal(LVX_STOP_RACE_SLOT)
            LVX_SLOTS_IVelkorProcessFlag(LVX_STOP_RACE_SLOT)
            LVX_SLOTS_IVelkorPreset(LVX_STOP_RACE_SLOT)
            LVX_SLOTS_IVelkorInternalInternal(LVX_STOP_RACE_SLOT)
            LVX_SLOTS_IVelkorVersion(LVX_STOP_RACE_SLOT)
            LVX_SLOTS_IVelkorST4(LVX_STOP_RACE_SLOT)
        };
        // clang-format on
        all.insert(all.end(), slots.begin(), slots.end());
        return all;
    }();
    return ops;
}

// The threads a callback can run on.
enum class Route { DataCallback, EventCallback, EventCallbackOnItsThread, GrabErrorCallback, DirectShowPull };

// Set before the start: values the answers below are checked against.
constexpr std::int32_t kFrontEnd = 5, kBackEnd = 6;

// Answers that the rows give on the camera's own threads while a stream runs; `value` is what a get writes.
struct Answer {
    HRESULT hr;
    std::int32_t value = -1;
    bool operator==(const Answer& o) const { return hr == o.hr && value == o.value; }
};
struct Check {
    std::string name;
    std::function<Answer(BaseImpl&)> call;
    Answer expected;
};

// An option's put of `value`, or its get, and the answer.
struct OptionCheck {
    std::uint32_t option;
    bool get;
    std::int32_t value;
    Answer expected;
};
const OptionCheck kOptionChecks[] = {
    {VELKOR_OPTION_NOFRAME_TIMEOUT, false, 1, {S_OK}},
    {VELKOR_OPTION_NOFRAME_TIMEOUT, false, 1, {S_FALSE}},
    {VELKOR_OPTION_NOFRAME_TIMEOUT, true, 0, {S_OK, 1}},
    {VELKOR_OPTION_FRONTEND_DEQUE_LENGTH, false, kFrontEnd, {S_FALSE}},
    {VELKOR_OPTION_FRONTEND_DEQUE_LENGTH, false, kFrontEnd + 1, {E_UNEXPECTED}},
    {VELKOR_OPTION_FRONTEND_DEQUE_LENGTH, false, 1, {E_INVALIDARG}},
    {VELKOR_OPTION_FRONTEND_DEQUE_LENGTH, true, 0, {S_OK, kFrontEnd}},
    {VELKOR_OPTION_BACKEND_DEQUE_LENGTH, false, kBackEnd, {S_FALSE}},
    {VELKOR_OPTION_BACKEND_DEQUE_LENGTH, false, kBackEnd + 1, {E_UNEXPECTED}},
    {VELKOR_OPTION_BACKEND_DEQUE_LENGTH, false, 1025, {E_INVALIDARG}},
    {VELKOR_OPTION_BACKEND_DEQUE_LENGTH, true, 0, {S_OK, kBackEnd}},
    {VELKOR_OPTION_THREAD_PRIORITY, false, 2, {S_OK}},
    // The restarts are refused.
    {VELKOR_OPTION_ROTATE, false, 90, {RPC_E_WRONG_THREAD}},
    {VELKOR_OPTION_BINNING, false, 2, {RPC_E_WRONG_THREAD}},
    {VELKOR_OPTION_TRIGGER, false, 1, {RPC_E_WRONG_THREAD}},
};

std::vector<Check> Checks(Route route) {
    std::vector<Check> checks;
    for (const OptionCheck& o : kOptionChecks) {
        char name[48];
        if (o.get)
            std::snprintf(name, sizeof name, "get_Option(%u)", o.option);
        else
            std::snprintf(name, sizeof name, "put_Option(%u, %d)", o.option, o.value);
        checks.push_back({name,
                          [o](BaseImpl& c) {
                              std::int32_t v = -1;
                              if (!o.get) return Answer{c.put_Option(o.option, o.value)};
                              const HRESULT hr = c.get_Option(o.option, &v);
                              return Answer{hr, v};
                          },
                          o.expected});
    }
    const std::vector<Check> others = {
        // So are the other restarts, and start, stop and close.
        {"LoadPreset factory",
         [](BaseImpl& c) { return Answer{static_cast<IVelkorPreset&>(c).LoadPreset(-1)}; },
         {RPC_E_WRONG_THREAD}},
        {"put_Roi", [](BaseImpl& c) { return Answer{c.put_Roi(0, 0, 32, 32)}; }, {RPC_E_WRONG_THREAD}},
        {"start",
         [](BaseImpl& c) {
             return Answer{
                 c.start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0)};
         },
         {RPC_E_WRONG_THREAD}},
        {"stop", [](BaseImpl& c) { return Answer{c.stop()}; }, {RPC_E_WRONG_THREAD}},
        {"close", [](BaseImpl& c) { return Answer{c.close()}; }, {RPC_E_WRONG_THREAD}},
        // A pull from inside the DirectShow pull is refused; elsewhere the stopped stream has no frame.
        {"pullaximage",
         [](BaseImpl& c) {
             std::vector<std::uint8_t> sample(64 * 48 * 3);
             plat::Event abort(true, true);
             std::int64_t ts = 0;
             return Answer{
                 c.pullaximage(sample.data(), static_cast<std::int32_t>(sample.size()), &abort, &ts)};
         },
         {route == Route::DirectShowPull ? E_UNEXPECTED : S_FALSE}},
    };
    checks.insert(checks.end(), others.begin(), others.end());
    return checks;
}

// The callback's side: on its first call it waits until the stop has begun, then calls everything.
struct Race {
    explicit Race(EngineCamera& c, Route r) : cam(c), route(r), checks(Checks(r)) {}

    void Enter() {
        if (calls.fetch_add(1) != 0) return; // later and nested calls
        inside = true;
        // The stop has begun once the grabber state is stopped: the stopping thread holds the control mutex
        // from before that until the camera's threads, this one among them, have ended (the DirectShow pull:
        // until this thread has let go of the pull).
        for (int i = 0; i < 20000 && cam.session.GrabberState() != kGrabberStopped; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (cam.session.GrabberState() != kGrabberStopped) return;
        for (const Check& c : checks) {
            current = c.name.c_str();
            answers.push_back(c.call(cam));
        }
        Scratch& s = *scratch;
        for (const Operation& op : EveryOperation()) {
            current = op.name.c_str();
            op.call(cam, s);
            if (s.record.data) cam.freebuffer(&s.record); // an image or still it popped
            s.record = {};
        }
        current = "(done)";
        done = true;
    }

    bool WaitInside() {
        for (int i = 0; i < 20000 && !inside.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return inside.load();
    }

    EngineCamera& cam;
    Route route;
    std::vector<Check> checks;
    std::vector<Answer> answers;
    std::unique_ptr<Scratch> scratch = std::make_unique<Scratch>();
    std::atomic<int> calls{0};
    std::atomic<bool> inside{false}, done{false};
    std::atomic<const char*> current{"(none)"};
};

void RaceOnFrame(const void*, const VelkorFrameInfo* info, std::int32_t, void* ctx) {
    if (info) static_cast<Race*>(ctx)->Enter();
}
void RaceOnEvent(std::uint32_t code, void* ctx) {
    if (code == EVENT_IMAGE) static_cast<Race*>(ctx)->Enter();
}
void RaceOnGrabError(void* ctx, std::int32_t) {
    static_cast<Race*>(ctx)->Enter();
}
void RaceOnHistogram(const float*, const float*, const float*, const float*, void* ctx) {
    static_cast<Race*>(ctx)->Enter();
}

void RunStopRace(Route route) {
    EngineCamera cam(fakes::MemoryStore(fakes::Plain8BitModel()));
    ASSERT_EQ(cam.put_Option(VELKOR_OPTION_FRONTEND_DEQUE_LENGTH, kFrontEnd), S_OK);
    ASSERT_EQ(cam.put_Option(VELKOR_OPTION_BACKEND_DEQUE_LENGTH, kBackEnd), S_OK);
    Race race(cam, route);
    Seen seen;
    std::atomic<bool> stopped{false};
    std::thread puller;
    switch (route) {
    case Route::DataCallback:
        ASSERT_EQ(cam.start(nullptr, RaceOnFrame, nullptr, nullptr, &race, nullptr, nullptr, nullptr, 0, 0),
                  S_OK);
        break;
    case Route::EventCallbackOnItsThread:
        ASSERT_EQ(cam.put_Option(VELKOR_OPTION_CALLBACK_THREAD, 1), S_OK);
        [[fallthrough]];
    case Route::EventCallback:
        ASSERT_EQ(cam.start(nullptr, nullptr, nullptr, nullptr, nullptr, RaceOnEvent, &race, nullptr, 0, 0),
                  S_OK);
        break;
    case Route::GrabErrorCallback:
        ASSERT_EQ(cam.put_GrabErrorCallback(RaceOnGrabError, &race), S_OK);
        cam.fake.ScriptReads({1, -4});
        ASSERT_EQ(cam.start(nullptr, OnFrameV2, nullptr, nullptr, &seen, nullptr, nullptr, nullptr, 0, 0),
                  S_OK);
        break;
    case Route::DirectShowPull:
        ASSERT_EQ(cam.start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0),
                  S_OK);
        // Called by the pipeline on the thread that processes the frame: here the one inside the pull.
        ASSERT_EQ(cam.GetHistogram(RaceOnHistogram, &race), S_OK);
        puller = std::thread([&] {
            std::vector<std::uint8_t> sample(64 * 48 * 3);
            plat::Event abort(true, false);
            std::int64_t ts = 0;
            while (!stopped.load())
                cam.pullaximage(sample.data(), static_cast<std::int32_t>(sample.size()), &abort, &ts);
        });
        break;
    }
    const bool inside = race.WaitInside();
    EXPECT_TRUE(inside) << "the callback was never called";
    const HRESULT hr = MustReturn(
        "stop while a callback calls into the camera", [&] { return cam.stop(); },
        [&] { return std::string("the callback was in ") + race.current.load(); });
    EXPECT_EQ(hr, S_OK);
    stopped = true;
    if (puller.joinable()) lvxtest::Join(puller, "the pulling thread to end");
    if (!inside) return;
    EXPECT_TRUE(race.done.load()) << "the callback did not call everything; it was in "
                                  << race.current.load();
    ASSERT_EQ(race.answers.size(), race.checks.size());
    for (std::size_t i = 0; i < race.checks.size(); ++i)
        EXPECT_EQ(race.answers[i], race.checks[i].expected)
            << race.checks[i].name << ": 0x" << std::hex << static_cast<std::uint32_t>(race.answers[i].hr)
            << ", value " << std::dec << race.answers[i].value;
}

TEST(CameraStopRace, FromADataCallback) {
    RunStopRace(Route::DataCallback);
}

TEST(CameraStopRace, FromAnEventCallback) {
    for (const Route route : {Route::EventCallback, Route::EventCallbackOnItsThread}) {
        SCOPED_TRACE(route == Route::EventCallback ? "on the delivery thread" : "on the callback thread");
        RunStopRace(route);
    }
}

TEST(CameraStopRace, FromAGrabErrorCallbackOnTheGrabberThread) {
    RunStopRace(Route::GrabErrorCallback);
}

TEST(CameraStopRace, FromACallbackOfTheDirectShowPull) {
    RunStopRace(Route::DirectShowPull);
}

} // namespace
