// Requests that fail while the camera is there, and removals on the real clock, as an application sees them:
// a start, a trigger or a setter whose request failed answers the failure (or the stream delivers all the
// same); a stream that ends says so once and ends every pull; nothing reaches the event callback after stop()
// has returned.
#include "camera/velkor_options.h"
#include "core/catalog/model_info.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "tests/models/camera_fixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace camtest;

constexpr std::uint32_t kSemTimeout = 121; // ERROR_SEM_TIMEOUT: the device is there, the request was lost
const HRESULT kLost = HRESULT_FROM_WIN32(kSemTimeout);
constexpr HRESULT kGone = static_cast<HRESULT>(0x8007001F);
constexpr std::uint32_t kEventError = 0x80, kEventGone = 0x81;

struct Line {
    const char* name;
    std::uint16_t pid;
};
constexpr Line kLines[] = {
    {"Kelp1V3", 0x11ea}, {"Kelp2", 0x1249},    {"Kelp3", 0x12b7},
    {"Dune", 0x12e0},    {"Sorrel5", 0x1176},  {"Ulmo1HostTrigger", 0xb122},
    {"Ulmo1V3", 0xb133}, {"Yarrow2C", 0x1367}, {"Yarrow1CX", 0x1005},
};
std::string LineName(const ::testing::TestParamInfo<Line>& i) {
    return i.param.name;
}

// Frames and events of one stream.
struct Seen {
    std::mutex m;
    std::condition_variable cv;
    int frames = 0;
    std::vector<std::uint32_t> events;

    static void OnFrame(const void* data, const VelkorFrameInfo*, std::int32_t, void* ctx) {
        auto* s = static_cast<Seen*>(ctx);
        std::lock_guard<std::mutex> g(s->m);
        if (data) ++s->frames;
        s->cv.notify_all();
    }
    static void OnEvent(std::uint32_t code, void* ctx) {
        auto* s = static_cast<Seen*>(ctx);
        std::lock_guard<std::mutex> g(s->m);
        s->events.push_back(code);
        s->cv.notify_all();
    }
    int Frames() {
        std::lock_guard<std::mutex> g(m);
        return frames;
    }
    std::size_t EventCount() {
        std::lock_guard<std::mutex> g(m);
        return events.size();
    }
    int Count(std::uint32_t code) {
        std::lock_guard<std::mutex> g(m);
        return static_cast<int>(std::count(events.begin(), events.end(), code));
    }
    // An end event has come (called with `m` held, inside a wait's condition).
    bool ended() const { return ends() > 0; }
    // The end events that have come (called with `m` held).
    int ends() const {
        return static_cast<int>(std::count_if(events.begin(), events.end(), [](std::uint32_t e) {
            return e == kEventError || e == kEventGone;
        }));
    }
    int Ends() {
        std::lock_guard<std::mutex> g(m);
        return ends();
    }
    // The application's patience: how long a test waits on the real clock for what must come.
    template <class P> bool WaitFor(P pred) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(30), pred);
    }
    // As WaitFor, moving the virtual clock on meanwhile: the camera's waits on virtual time (a no-frame
    // timeout, an exposure) end while the application waits.
    template <class P> bool WaitAdvancing(plat::VirtualClock& clock, P pred) {
        const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            std::unique_lock<std::mutex> l(m);
            if (cv.wait_for(l, std::chrono::milliseconds(2), pred)) return true;
            if (std::chrono::steady_clock::now() > patience) return false;
            l.unlock();
            clock.advance(50);
        }
    }
};

HRESULT StartWith(BaseImpl* cam, Seen& s) {
    return cam->start(nullptr, &Seen::OnFrame, nullptr, nullptr, &s, &Seen::OnEvent, &s, nullptr, 0, 0);
}
using Settle = std::function<bool(Seen&, const std::function<bool()>&)>;
// Pull mode: no data callback, frames pulled by the application.
HRESULT StartPulled(BaseImpl* cam, Seen& s) {
    return cam->start(nullptr, nullptr, nullptr, nullptr, nullptr, &Seen::OnEvent, &s, nullptr, 0, 0);
}

// Fails requests the camera gets from one thread: while armed, each request of that thread is counted, and
// `count` of them from the `first` on fail with `error` (0xFFFFFFFF: all from there). FailOthers fails every
// request of the other threads (the camera's own) instead.
class RequestFaults {
  public:
    explicit RequestFaults(sim::SimCamera& c) {
        c.setRequestHook([this](const sim::ControlRecord&, std::vector<std::uint8_t>&, std::uint32_t& err) {
            if (others_.load() && std::this_thread::get_id() != thread_) {
                err = kSemTimeout;
                return true;
            }
            if (!armed_.load() || (!everyThread_.load() && std::this_thread::get_id() != thread_))
                return false;
            const std::uint32_t n = seen_++;
            if (n < first_.load() || n - first_.load() >= count_.load()) return false;
            err = error_.load();
            return true;
        });
    }
    // On the calling thread.
    void Arm(std::uint32_t first, std::uint32_t count, std::uint32_t error = kSemTimeout) {
        everyThread_ = false;
        thread_ = std::this_thread::get_id();
        first_ = first;
        count_ = count;
        error_ = error;
        seen_ = 0;
        armed_ = true;
    }
    void Count() { Arm(0xFFFFFFFFu, 0); }
    // As Arm, counting the requests of every thread (the caller's and the camera's own) in the order they
    // come.
    void ArmEveryThread(std::uint32_t first, std::uint32_t count) {
        Arm(first, count);
        everyThread_ = true;
    }
    // On the calling thread, while no other arming runs.
    void FailOthers(bool on) {
        if (on) thread_ = std::this_thread::get_id();
        others_ = on;
    }
    // The requests seen since Arm.
    std::uint32_t Disarm() {
        armed_ = false;
        return seen_.load();
    }

  private:
    std::atomic<bool> armed_{false}, others_{false}, everyThread_{false};
    std::thread::id thread_;
    std::atomic<std::uint32_t> first_{0}, count_{0}, error_{0}, seen_{0};
};

// An exposure time `above` microseconds over the camera's shortest, within its range.
std::uint32_t ExpoWithin(BaseImpl* cam, std::uint32_t above) {
    std::uint32_t lo = 0, hi = 0, def = 0;
    cam->get_ExpoTimeRange(&lo, &hi, &def);
    return std::min(hi, lo + above);
}

// Starts a stream with an exposure set by hand (auto exposure's own writes would take positions of the
// requests a test fails) and waits for its first frame.
void StreamByHand(BaseImpl* cam, Seen& s, const Settle& settle) {
    ASSERT_EQ(cam->put_AutoExpoEnable(0), S_OK);
    ASSERT_EQ(cam->put_ExpoTime(ExpoWithin(cam, 3000)), S_OK);
    ASSERT_EQ(StartWith(cam, s), S_OK);
    ASSERT_TRUE(settle(s, [&] { return s.frames > 0; }));
}
// The positions of a list, "3 17 40".
std::string Positions(const std::vector<std::uint32_t>& k) {
    std::string out;
    for (const std::uint32_t n : k)
        out += (out.empty() ? "" : " ") + std::to_string(n);
    return out;
}

// The entries of a list, "BitDepth@3 Trigger@0".
std::string List(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& e : v)
        out += (out.empty() ? "" : " ") + e;
    return out;
}

// A camera of each line opened at its smallest resolution, on the real clock.
class LineTest : public CameraTest {
  protected:
    BaseImpl* OpenSmallest(std::uint16_t pid, sim::SimCamera** sc) {
        BaseImpl* cam = OpenModel(pid, sc);
        if (cam) cam->previewIndex = sim::SmallestResolution(*cam->model);
        return cam;
    }
};

// The same on virtual time.
class VirtualLineTest : public OnVirtualTime, public LineTest {
  protected:
    // Waits moving the virtual clock on.
    Settle Advancing() {
        return [this](Seen& s, const std::function<bool()>& p) { return s.WaitAdvancing(clock, p); };
    }
};

// ---- one request of a start fails ----

class StartRequestFails : public VirtualLineTest, public ::testing::WithParamInterface<Line> {};

TEST_P(StartRequestFails, TheStartAnswersTheFailureOrTheStreamDelivers) {
    sim::SimCamera* sc = nullptr;
    BaseImpl* cam = OpenSmallest(GetParam().pid, &sc);
    ASSERT_NE(cam, nullptr);
    RequestFaults faults(*sc);
    std::uint32_t requests = 0;
    {
        Seen s;
        faults.Count();
        ASSERT_EQ(StartWith(cam, s), S_OK);
        requests = faults.Disarm();
        ASSERT_TRUE(s.WaitAdvancing(clock, [&] { return s.frames > 0; }));
        ASSERT_EQ(cam->stop(), S_OK);
    }
    ASSERT_GT(requests, 0u);
    int failed = 0;
    std::vector<std::uint32_t> silent;
    for (std::uint32_t k = 0; k < requests; ++k) {
        SCOPED_TRACE("request " + std::to_string(k) + " of " + std::to_string(requests));
        Seen s;
        faults.Arm(k, 1);
        const HRESULT hr = StartWith(cam, s);
        faults.Disarm();
        if (FAILED(hr)) {
            ++failed;
            EXPECT_EQ(hr, kLost);
            EXPECT_FALSE(cam->session.Started()) << "a failed start left the stream started";
            // What the start raised before it failed has come; nothing comes after it returned.
            const std::size_t atReturn = s.EventCount();
            EXPECT_EQ(cam->put_ExpoTime(ExpoWithin(cam, 3000)), S_OK);
            EXPECT_EQ(s.EventCount(), atReturn) << "events after a failed start";
            continue;
        }
        if (!s.WaitAdvancing(clock, [&] { return s.frames > 0 || s.ended(); }) || s.Frames() == 0)
            silent.push_back(k);
        EXPECT_EQ(cam->stop(), S_OK);
    }
    EXPECT_EQ(Positions(silent), "") << "requests whose failure gave S_OK and no frame";
    EXPECT_GT(failed, 0);
    RecordProperty("requests", static_cast<int>(requests));
    RecordProperty("answered_failure", failed);
    EXPECT_EQ(cam->close(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(NineLines, StartRequestFails, ::testing::ValuesIn(kLines), LineName);

// ---- one request of a trigger sequence fails ----

class TriggerRequestFails : public VirtualLineTest, public ::testing::WithParamInterface<Line> {};

TEST_P(TriggerRequestFails, TheTriggerAnswersTheFailureOrTheFrameComes) {
    sim::SimCamera* sc = nullptr;
    BaseImpl* cam = OpenSmallest(GetParam().pid, &sc);
    ASSERT_NE(cam, nullptr);
    if ((cam->model->flags & kTriggerFlags) == 0) {
        cam->close();
        GTEST_SKIP() << "the host's trigger sends no request";
    }
    ASSERT_EQ(cam->put_Option(VELKOR_OPTION_TRIGGER, 1), S_OK);
    RequestFaults faults(*sc);
    Seen s;
    ASSERT_EQ(StartWith(cam, s), S_OK);
    faults.Count();
    ASSERT_EQ(cam->trigger(1), S_OK);
    const std::uint32_t requests = faults.Disarm();
    ASSERT_TRUE(s.WaitAdvancing(clock, [&] { return s.frames > 0; }));
    ASSERT_GT(requests, 0u);
    int failed = 0;
    std::vector<std::uint32_t> silent;
    for (std::uint32_t k = 0; k < requests; ++k) {
        SCOPED_TRACE("request " + std::to_string(k) + " of " + std::to_string(requests));
        const int before = s.Frames();
        faults.Arm(k, 1);
        const HRESULT hr = cam->trigger(1);
        faults.Disarm();
        if (FAILED(hr)) {
            ++failed;
            EXPECT_EQ(hr, kLost);
            continue;
        }
        if (!s.WaitAdvancing(clock, [&] { return s.frames > before || s.ended(); })) silent.push_back(k);
    }
    EXPECT_EQ(Positions(silent), "") << "requests whose failure gave S_OK and no frame";
    EXPECT_GT(failed, 0);
    RecordProperty("requests", static_cast<int>(requests));
    RecordProperty("answered_failure", failed);
    EXPECT_EQ(cam->stop(), S_OK);
    EXPECT_EQ(cam->close(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(NineLines, TriggerRequestFails, ::testing::ValuesIn(kLines), LineName);

// ---- setters whose every request fails ----

struct Setter {
    const char* name;
    // The call with a value other than the camera's own; E_NOTIMPL where the model has no such setting.
    HRESULT (*call)(BaseImpl*);
};
const Setter kSetters[] = {
    {"Speed",
     [](BaseImpl* c) {
         std::uint16_t v = 0;
         if (c->get_MaxSpeed() == 0 || c->get_Speed(&v) != S_OK) return E_NOTIMPL;
         return c->put_Speed(v == 0 ? 1 : 0);
     }},
    {"BitDepth",
     [](BaseImpl* c) {
         std::int32_t v = 0;
         if (c->get_Option(VELKOR_OPTION_BITDEPTH, &v) != S_OK) return E_NOTIMPL;
         return c->put_Option(VELKOR_OPTION_BITDEPTH, v ? 0 : 1);
     }},
    {"Tec",
     [](BaseImpl* c) {
         std::int32_t v = 0;
         if (c->get_Option(VELKOR_OPTION_TEC, &v) != S_OK) return E_NOTIMPL;
         return c->put_Option(VELKOR_OPTION_TEC, v ? 0 : 1);
     }},
    {"Fan",
     [](BaseImpl* c) {
         std::int32_t v = 0;
         if (c->get_Option(VELKOR_OPTION_FAN, &v) != S_OK) return E_NOTIMPL;
         return c->put_Option(VELKOR_OPTION_FAN, v ? 0 : 1);
     }},
};

enum class SetterState { Opened, Streaming, OpenedAndRemoved };
constexpr const char* kStateNames[] = {"Opened", "Streaming", "OpenedAndRemoved"};

class SetterRequestsFail : public VirtualLineTest,
                           public ::testing::WithParamInterface<std::tuple<Line, SetterState>> {};

TEST_P(SetterRequestsFail, EverySetterThatSentARequestAnswersItsFailure) {
    const SetterState state = std::get<1>(GetParam());
    int sent = 0;
    for (const Setter& setter : kSetters) {
        SCOPED_TRACE(setter.name);
        sim::SimCamera* sc = nullptr;
        BaseImpl* cam = OpenSmallest(std::get<0>(GetParam()).pid, &sc);
        ASSERT_NE(cam, nullptr);
        RequestFaults faults(*sc);
        Seen s;
        if (state == SetterState::Streaming) {
            ASSERT_EQ(StartWith(cam, s), S_OK);
            ASSERT_TRUE(s.WaitAdvancing(clock, [&] { return s.frames > 0; }));
        }
        if (state == SetterState::OpenedAndRemoved)
            sc->remove();
        else
            faults.Arm(0, 0xFFFFFFFFu);
        // The requests of this thread that failed, as the transport counts them (a removed camera fails them
        // before the simulator's hook sees them).
        const std::uint32_t failedBefore = CUsb::FailedRequestsOnThread();
        const HRESULT hr = setter.call(cam);
        const std::uint32_t requests = CUsb::FailedRequestsOnThread() - failedBefore;
        faults.Disarm();
        if (hr != E_NOTIMPL && requests > 0) {
            ++sent;
            EXPECT_EQ(hr, state == SetterState::OpenedAndRemoved ? kGone : kLost)
                << requests << " requests failed";
        }
        EXPECT_EQ(cam->stop(), S_OK);
        EXPECT_EQ(cam->close(), S_OK);
    }
    if (sent == 0) GTEST_SKIP() << "no setter of this model sends a request here";
}

INSTANTIATE_TEST_SUITE_P(NineLines, SetterRequestsFail,
                         ::testing::Combine(::testing::ValuesIn(kLines),
                                            ::testing::Values(SetterState::Opened, SetterState::Streaming,
                                                              SetterState::OpenedAndRemoved)),
                         [](const auto& i) {
                             return std::string(std::get<0>(i.param).name) + "_" +
                                    kStateNames[static_cast<int>(std::get<1>(i.param))];
                         });

// ---- one request of a change fails: the change is done or not done ----

// A setting as the application sees it: its getter, its setter and a value other than the one it has.
struct Change {
    const char* name;
    HRESULT (*get)(BaseImpl*, std::int32_t*);
    HRESULT (*put)(BaseImpl*, std::int32_t);
    std::int32_t (*other)(BaseImpl*, std::int32_t now);
};
template <std::uint32_t Option> HRESULT GetOption(BaseImpl* c, std::int32_t* v) {
    return c->get_Option(Option, v);
}
template <std::uint32_t Option> HRESULT PutOption(BaseImpl* c, std::int32_t v) {
    return c->put_Option(Option, v);
}
std::int32_t Flip(BaseImpl*, std::int32_t now) {
    return now ? 0 : 1;
}
const Change kChanges[] = {
    {"BitDepth", GetOption<VELKOR_OPTION_BITDEPTH>, PutOption<VELKOR_OPTION_BITDEPTH>, Flip},
    {"Trigger", GetOption<VELKOR_OPTION_TRIGGER>, PutOption<VELKOR_OPTION_TRIGGER>, Flip},
    {"HZ", [](BaseImpl* c, std::int32_t* v) { return c->get_HZ(v); },
     [](BaseImpl* c, std::int32_t v) { return c->put_HZ(v); }, Flip},
    {"CG", GetOption<VELKOR_OPTION_CG>, PutOption<VELKOR_OPTION_CG>, Flip},
    {"Tec", GetOption<VELKOR_OPTION_TEC>, PutOption<VELKOR_OPTION_TEC>, Flip},
    {"Fan", GetOption<VELKOR_OPTION_FAN>, PutOption<VELKOR_OPTION_FAN>, Flip},
    {"LowNoise", GetOption<VELKOR_OPTION_LOW_NOISE>, PutOption<VELKOR_OPTION_LOW_NOISE>, Flip},
    {"Heat", GetOption<VELKOR_OPTION_HEAT>, PutOption<VELKOR_OPTION_HEAT>, Flip},
    {"BlackLevel", GetOption<VELKOR_OPTION_BLACKLEVEL>, PutOption<VELKOR_OPTION_BLACKLEVEL>,
     [](BaseImpl*, std::int32_t now) { return now > 0 ? now - 1 : now + 1; }},
    {"Skip", [](BaseImpl* c, std::int32_t* v) { return c->get_Skip(v); },
     [](BaseImpl* c, std::int32_t v) { return c->put_Skip(v); }, Flip},
    {"ExpoTime",
     [](BaseImpl* c, std::int32_t* v) {
         std::uint32_t us = 0;
         const HRESULT hr = c->get_ExpoTime(&us);
         *v = static_cast<std::int32_t>(us);
         return hr;
     },
     [](BaseImpl* c, std::int32_t v) { return c->put_ExpoTime(static_cast<std::uint32_t>(v)); },
     [](BaseImpl* c, std::int32_t now) {
         const auto a = static_cast<std::int32_t>(ExpoWithin(c, 3000));
         return now == a ? static_cast<std::int32_t>(ExpoWithin(c, 9000)) : a;
     }},
    {"Speed",
     [](BaseImpl* c, std::int32_t* v) {
         std::uint16_t s = 0;
         if (c->get_MaxSpeed() == 0) return E_NOTIMPL;
         const HRESULT hr = c->get_Speed(&s);
         *v = s;
         return hr;
     },
     [](BaseImpl* c, std::int32_t v) { return c->put_Speed(static_cast<std::uint16_t>(v)); }, Flip},
};

enum class ChangeState { Opened, Streaming };

// The positions 0 to n - 1, or, for a long sequence (a bit depth rebuilds the pipeline), 24 of them spread
// evenly over it, the first and the last among them.
std::vector<std::uint32_t> Spread(std::uint32_t n) {
    constexpr std::uint32_t kMost = 24;
    std::vector<std::uint32_t> k;
    for (std::uint32_t i = 0; i < std::min(n, kMost); ++i)
        k.push_back(n <= kMost ? i : static_cast<std::uint32_t>(std::uint64_t{i} * (n - 1) / (kMost - 1)));
    return k;
}

// A camera of one line, opened or streaming (started until its first frame), whose requests fail at will.
class LineStateTest : public VirtualLineTest,
                      public ::testing::WithParamInterface<std::tuple<Line, ChangeState>> {
  protected:
    void SetUp() override {
        cam = OpenSmallest(std::get<0>(GetParam()).pid, &sc);
        ASSERT_NE(cam, nullptr);
        faults.emplace(*sc);
    }
    bool Streaming() const { return std::get<1>(GetParam()) == ChangeState::Streaming; }
    void StartStream() {
        ASSERT_EQ(StartWith(cam, s), S_OK);
        ASSERT_TRUE(s.WaitAdvancing(clock, [&] { return s.frames > 0; }));
    }

    sim::SimCamera* sc = nullptr;
    BaseImpl* cam = nullptr;
    std::optional<RequestFaults> faults;
    Seen s;
};
std::string LineStateName(const ::testing::TestParamInfo<std::tuple<Line, ChangeState>>& i) {
    return std::string(std::get<0>(i.param).name) +
           (std::get<1>(i.param) == ChangeState::Opened ? "_Opened" : "_Streaming");
}
const auto kLineStates = ::testing::Combine(::testing::ValuesIn(kLines),
                                            ::testing::Values(ChangeState::Opened, ChangeState::Streaming));

class FailedChange : public LineStateTest {};

// The k-th request of each change fails, for every k: a change that answered a failure left the getter at the
// old value, and the same change tried again is sent again and taken; a change that answered success is what
// the getter tells.
TEST_P(FailedChange, AFailedChangeLeavesTheOldValueAndTheRetrySends) {
    const bool streaming = Streaming();
    // Exposure about 15.1 ms, set by hand: a change of the light frequency moves it.
    ASSERT_EQ(cam->put_AutoExpoEnable(0), S_OK);
    ASSERT_EQ(cam->put_ExpoTime(ExpoWithin(cam, 15100)), S_OK);
    if (streaming) StartStream();
    int tried = 0;
    std::vector<std::string> kept, unsent, silent;
    // After a change of a streaming camera: it is stopped (and started again here), or a frame comes, or the
    // stream ends and says so once (and is started again).
    const auto delivers = [&](const std::string& where) {
        if (!streaming) return;
        if (!cam->session.Started()) {
            EXPECT_EQ(cam->stop(), S_OK);
            StartStream();
            return;
        }
        const int frames = s.Frames(), ends = s.Ends();
        const bool came = s.WaitAdvancing(clock, [&] { return s.frames > frames || s.ends() > ends; });
        if (!came) silent.push_back(where);
        if (s.Ends() > ends + 1) ADD_FAILURE() << where << ": the end was told more than once";
        if (!came || s.Ends() > ends) {
            EXPECT_EQ(cam->stop(), S_OK);
            StartStream();
        }
    };
    for (const Change& change : kChanges) {
        SCOPED_TRACE(change.name);
        std::int32_t before = 0;
        if (change.get(cam, &before) != S_OK) continue;
        const std::int32_t after = change.other(cam, before);
        faults->Count();
        HRESULT hr = change.put(cam, after);
        const std::uint32_t requests = faults->Disarm();
        if (hr == E_NOTIMPL || hr == E_INVALIDARG || requests == 0) {
            // Nothing to fail here: the setting goes back as it was.
            if (SUCCEEDED(hr)) {
                EXPECT_TRUE(SUCCEEDED(change.put(cam, before)));
            }
            continue;
        }
        ASSERT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
        ++tried;
        const auto back = [&] {
            if (streaming && !cam->session.Started()) StartStream();
            ASSERT_TRUE(SUCCEEDED(change.put(cam, before)));
            std::int32_t now = -1;
            ASSERT_EQ(change.get(cam, &now), S_OK);
            ASSERT_EQ(now, before);
        };
        back();
        for (const std::uint32_t k : Spread(requests)) {
            SCOPED_TRACE("request " + std::to_string(k) + " of " + std::to_string(requests));
            faults->Arm(k, 1);
            hr = change.put(cam, after);
            faults->Disarm();
            std::int32_t now = -1;
            ASSERT_EQ(change.get(cam, &now), S_OK);
            const std::string where = std::string(change.name) + "@" + std::to_string(k);
            delivers(where);
            if (FAILED(hr)) {
                EXPECT_EQ(hr, kLost);
                if (now != before) kept.push_back(where);
                faults->Count();
                hr = change.put(cam, after);
                const std::uint32_t sent = faults->Disarm();
                EXPECT_TRUE(SUCCEEDED(hr)) << where;
                if (sent == 0) unsent.push_back(where);
                ASSERT_EQ(change.get(cam, &now), S_OK);
                EXPECT_EQ(now, after) << where;
            } else {
                EXPECT_EQ(now, after) << where << ": answered success";
            }
            back();
        }
    }
    EXPECT_EQ(List(kept), "") << "failed changes whose getter told the new value";
    EXPECT_EQ(List(unsent), "") << "retries of a failed change that sent nothing";
    EXPECT_EQ(List(silent), "") << "changes after which the stream went silent";
    if (streaming) {
        EXPECT_EQ(cam->stop(), S_OK);
    }
    EXPECT_EQ(cam->close(), S_OK);
    if (tried == 0) GTEST_SKIP() << "no change of this model sends a request here";
}

INSTANTIATE_TEST_SUITE_P(NineLines, FailedChange, kLineStates, LineStateName);

// ---- one request of a restart fails: the camera streams or says it has ended ----

// A region of 64 x 64 at (16, 16) (1), or none (0).
HRESULT GetRegion(BaseImpl* c, std::int32_t* v) {
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
    const HRESULT hr = c->get_Roi(&x, &y, &w, &h);
    *v = x == 16 && y == 16 && w == 64 && h == 64 ? 1 : 0;
    return hr;
}
HRESULT PutRegion(BaseImpl* c, std::int32_t v) {
    return v ? c->put_Roi(16, 16, 64, 64) : c->put_Roi(0, 0, 0, 0);
}
// The changes that restart a stream, and how many requests fail in a row: the region is written by the
// grabber's next read, which tries a write once more, so that one failure and a failure of both tries (the
// write's last request and the second try's first) are each tried at every position.
struct Restart {
    Change change;
    std::uint32_t mostInARow;
};
const Restart kRestarts[] = {
    {{"BitDepth", GetOption<VELKOR_OPTION_BITDEPTH>, PutOption<VELKOR_OPTION_BITDEPTH>, Flip}, 1},
    {{"Trigger", GetOption<VELKOR_OPTION_TRIGGER>, PutOption<VELKOR_OPTION_TRIGGER>, Flip}, 1},
    {{"Binning", GetOption<VELKOR_OPTION_BINNING>, PutOption<VELKOR_OPTION_BINNING>,
      [](BaseImpl*, std::int32_t now) { return now == 1 ? 2 : 1; }},
     1},
    {{"Region", GetRegion, PutRegion, Flip}, 2},
};

// The k-th request of each restart failed (of every thread, up to the first frame after it), for `most`
// positions spread from first to last: the restart answers the failure with the old value in force, and then
// the stream delivers a frame or ends and says so exactly once, or it answers success with the new value and
// a frame comes; a camera marked started is never silent. `settle` waits for a condition on `s` (under its
// lock).
struct RestartFindings {
    int tried = 0, positions = 0, failed = 0;
    std::vector<std::string> kept, silent, twice, endedAfterSuccess;
};
void FailEachRestartRequest(BaseImpl* cam, RequestFaults& faults, Seen& s, const Settle& settleOn,
                            std::uint32_t most, RestartFindings& out) {
    const auto settle = [&](const std::function<bool()>& p) { return settleOn(s, p); };
    const auto startStream = [&] {
        const int frames = s.Frames();
        ASSERT_EQ(StartWith(cam, s), S_OK);
        ASSERT_TRUE(settle([&] { return s.frames > frames; }));
    };
    // The requests counted up to now; counting ends at the latest before a trigger is asked for.
    std::uint32_t counted = 0;
    bool counting = false;
    const auto arm = [&](std::uint32_t first, std::uint32_t count) {
        faults.ArmEveryThread(first, count);
        counting = true;
    };
    const auto disarm = [&] {
        if (counting) counted = faults.Disarm();
        counting = false;
    };
    // A frame after the `frames` seen (in trigger mode: of a trigger), or an end after the `ends`.
    const auto next = [&](int frames, int ends) {
        std::int32_t triggered = 0;
        if (cam->session.Started() && cam->get_Option(VELKOR_OPTION_TRIGGER, &triggered) == S_OK && triggered) {
            disarm();
            cam->trigger(1);
        }
        return settle([&] { return s.frames > frames || s.ends() > ends; });
    };
    for (const Restart& restart : kRestarts) {
        const Change& change = restart.change;
        SCOPED_TRACE(change.name);
        std::int32_t before = 0;
        if (change.get(cam, &before) != S_OK) continue;
        const std::int32_t after = change.other(cam, before);
        arm(0xFFFFFFFFu, 0);
        int frames = s.Frames(), ends = s.Ends();
        HRESULT hr = change.put(cam, after);
        if (SUCCEEDED(hr)) next(frames, ends);
        disarm();
        const std::uint32_t requests = counted;
        if (hr == E_NOTIMPL || hr == E_INVALIDARG || requests == 0) {
            if (SUCCEEDED(hr)) {
                EXPECT_TRUE(SUCCEEDED(change.put(cam, before)));
            }
            continue;
        }
        ASSERT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
        ++out.tried;
        frames = s.Frames();
        ASSERT_TRUE(SUCCEEDED(change.put(cam, before)));
        ASSERT_TRUE(next(frames, ends));
        std::vector<std::uint32_t> positions = Spread(requests);
        if (positions.size() > most) {
            std::vector<std::uint32_t> fewer;
            for (std::uint32_t i = 0; i < most; ++i)
                fewer.push_back(positions[i * (positions.size() - 1) / std::max<std::uint32_t>(most - 1, 1)]);
            positions = fewer;
        }
        for (std::uint32_t inARow = 1; inARow <= restart.mostInARow; ++inARow)
            for (const std::uint32_t k : positions) {
                SCOPED_TRACE("request " + std::to_string(k) + " of " + std::to_string(requests));
                const std::string where = std::string(change.name) + "@" + std::to_string(k) +
                                          (inARow > 1 ? "x" + std::to_string(inARow) : "");
                frames = s.Frames();
                ends = s.Ends();
                arm(k, inARow);
                hr = change.put(cam, after);
                const bool came = next(frames, ends);
                disarm();
                ++out.positions;
                out.failed += FAILED(hr) ? 1 : 0;
                std::int32_t now = -1;
                ASSERT_EQ(change.get(cam, &now), S_OK);
                if (FAILED(hr)) {
                    EXPECT_EQ(hr, kLost) << where;
                    if (now != before) out.kept.push_back(where);
                } else {
                    EXPECT_EQ(now, after) << where << ": answered success";
                    if (s.Ends() > ends) out.endedAfterSuccess.push_back(where);
                }
                if (cam->session.Started() && !came) out.silent.push_back(where);
                if (s.Ends() > ends + 1) out.twice.push_back(where);
                if (!cam->session.Started() || s.Ends() > ends) {
                    EXPECT_EQ(cam->stop(), S_OK);
                    startStream();
                }
                frames = s.Frames();
                ends = s.Ends();
                ASSERT_TRUE(SUCCEEDED(change.put(cam, before))) << where;
                ASSERT_TRUE(next(frames, ends)) << where;
            }
    }
}

// The table on one camera of a line (`most` positions of each restart): nothing kept, silent or told twice.
void CheckFailedRestarts(BaseImpl* cam, sim::SimCamera& sc, const Settle& settle, std::uint32_t most) {
    RequestFaults faults(sc);
    Seen s;
    StreamByHand(cam, s, settle);
    RestartFindings found;
    FailEachRestartRequest(cam, faults, s, settle, most, found);
    EXPECT_EQ(List(found.kept), "") << "failed restarts whose getter told the new value";
    EXPECT_EQ(List(found.silent), "") << "restarts after which the started camera went silent";
    EXPECT_EQ(List(found.twice), "") << "restarts whose stream told its end more than once";
    EXPECT_EQ(List(found.endedAfterSuccess), "") << "restarts that answered success and ended the stream";
    ::testing::Test::RecordProperty("restarts", found.tried);
    ::testing::Test::RecordProperty("positions", found.positions);
    ::testing::Test::RecordProperty("answered_failure", found.failed);
    EXPECT_EQ(cam->stop(), S_OK);
    EXPECT_EQ(cam->close(), S_OK);
}

class FailedRestart : public VirtualLineTest, public ::testing::WithParamInterface<Line> {};

TEST_P(FailedRestart, TheStreamDeliversOrEndsOnce) {
    sim::SimCamera* sc = nullptr;
    BaseImpl* cam = OpenSmallest(GetParam().pid, &sc);
    ASSERT_NE(cam, nullptr);
    CheckFailedRestarts(cam, *sc, Advancing(), 12);
}

INSTANTIATE_TEST_SUITE_P(NineLines, FailedRestart, ::testing::ValuesIn(kLines), LineName);

// The same on the real clock, one line, four positions of each restart.
class FailedRestartRealClock : public LineTest {};

TEST_F(FailedRestartRealClock, TheStreamDeliversOrEndsOnce) {
    sim::SimCamera* sc = nullptr;
    BaseImpl* cam = OpenSmallest(0x1249, &sc);
    ASSERT_NE(cam, nullptr);
    CheckFailedRestarts(
        cam, *sc, [](Seen& s, const std::function<bool()>& p) { return s.WaitFor(p); }, 4);
}

// ---- the grabber's region write fails ----

// A camera of one line streaming with an exposure set by hand, whose own threads' requests fail at will.
class OwnThreadsFailTest : public VirtualLineTest, public ::testing::WithParamInterface<Line> {
  protected:
    void SetUp() override {
        cam = OpenSmallest(GetParam().pid, &sc);
        ASSERT_NE(cam, nullptr);
        faults.emplace(*sc);
        StreamByHand(cam, s, Advancing());
    }

    sim::SimCamera* sc = nullptr;
    BaseImpl* cam = nullptr;
    std::optional<RequestFaults> faults;
    Seen s;
};

class FailedRegionWrite : public OwnThreadsFailTest {};

// While streaming, every request of the camera's own threads fails from a put_Roi on: the region write and
// its second try fail on the grabber's thread before the call returns. The call answers the failure, the
// region is the old one, the stream ends and says so once; the next start streams in the old region.
TEST_P(FailedRegionWrite, PutRoiAnswersTheWriteAndKeepsTheOldRegion) {
    std::int32_t before = -1, now = -1;
    ASSERT_EQ(GetRegion(cam, &before), S_OK);
    faults->FailOthers(true);
    const HRESULT hr = PutRegion(cam, before ? 0 : 1);
    const bool ended = s.WaitAdvancing(clock, [&] { return s.ends() > 0; });
    faults->FailOthers(false);
    EXPECT_EQ(hr, kLost);
    ASSERT_EQ(GetRegion(cam, &now), S_OK);
    EXPECT_EQ(now, before) << "the region the device did not take";
    EXPECT_TRUE(ended);
    EXPECT_EQ(cam->stop(), S_OK);
    EXPECT_EQ(s.Count(kEventError), 1);
    Seen again;
    ASSERT_EQ(StartWith(cam, again), S_OK);
    EXPECT_TRUE(again.WaitAdvancing(clock, [&] { return again.frames > 0; }));
    EXPECT_EQ(cam->stop(), S_OK);
    EXPECT_EQ(cam->close(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(NineLines, FailedRegionWrite, ::testing::ValuesIn(kLines), LineName);

// ---- one request of a call fails: the call answers it ----

// A call that sends requests, made again and again from the same state: `ready` brings the camera there (its
// requests are not failed), `call` is what is tried.
// `settings` (where given) tells what a failed call must have left as it was.
struct Call {
    const char* name;
    HRESULT (*ready)(BaseImpl*, plat::VirtualClock&);
    HRESULT (*call)(BaseImpl*);
    std::string (*settings)(BaseImpl*) = nullptr;
};
HRESULT Nothing(BaseImpl*, plat::VirtualClock&) {
    return S_OK;
}
// Settings of the device and of the image, as the getters tell them.
std::string Settings(BaseImpl* c) {
    std::uint32_t expo = 0;
    std::uint16_t gain = 0, speed = 0;
    std::int32_t contrast = 0, gamma = 0, hz = 0, black = -1, depth = -1;
    c->get_ExpoTime(&expo);
    c->get_ExpoAGain(&gain);
    c->get_Speed(&speed);
    c->get_Contrast(&contrast);
    c->get_Gamma(&gamma);
    c->get_HZ(&hz);
    c->get_Option(VELKOR_OPTION_BLACKLEVEL, &black);
    c->get_Option(VELKOR_OPTION_BITDEPTH, &depth);
    return "expo " + std::to_string(expo) + " gain " + std::to_string(gain) + " speed " +
           std::to_string(speed) + " contrast " + std::to_string(contrast) + " gamma " +
           std::to_string(gamma) + " hz " + std::to_string(hz) + " black " + std::to_string(black) +
           " depth " + std::to_string(depth);
}
// Settings other than the factory's, set by hand.
HRESULT NotFactory(BaseImpl* c, plat::VirtualClock&) {
    std::uint16_t lo = 0, hi = 0, def = 0;
    c->get_ExpoAGainRange(&lo, &hi, &def);
    HRESULT hr = c->put_AutoExpoEnable(0);
    if (SUCCEEDED(hr)) hr = c->put_ExpoTime(ExpoWithin(c, 9000));
    if (SUCCEEDED(hr)) hr = c->put_ExpoAGain(static_cast<std::uint16_t>(std::min<int>(hi, lo + 50)));
    if (SUCCEEDED(hr)) hr = c->put_Contrast(20);
    if (SUCCEEDED(hr)) hr = c->put_Gamma(130);
    return hr;
}
const Call kCalls[] = {
    {"Factory", NotFactory, [](BaseImpl* c) { return c->put_Option(VELKOR_OPTION_FACTORY, 0); }, Settings},
    {"AutoExpoEnable", [](BaseImpl* c, plat::VirtualClock&) { return c->put_AutoExpoEnable(0); },
     [](BaseImpl* c) { return c->put_AutoExpoEnable(1); }},
    {"RealTime", [](BaseImpl* c, plat::VirtualClock&) { return c->put_RealTime(0); },
     [](BaseImpl* c) { return c->put_RealTime(1); }},
    {"DdrDepth", [](BaseImpl* c, plat::VirtualClock&) { return c->put_Option(VELKOR_OPTION_DDR_DEPTH, 0); },
     [](BaseImpl* c) { return c->put_Option(VELKOR_OPTION_DDR_DEPTH, 1); }},
    {"BlackLevelSensor",
     [](BaseImpl* c, plat::VirtualClock&) { return c->put_Option(VELKOR_OPTION_BLACKLEVEL_SENSOR, 0); },
     [](BaseImpl* c) { return c->put_Option(VELKOR_OPTION_BLACKLEVEL_SENSOR, 1); }},
    {"Flush", Nothing, [](BaseImpl* c) { return c->put_Option(VELKOR_OPTION_FLUSH, 1); }},
    // A reading more than a second old: no earlier one stands in for it.
    {"Temperature",
     [](BaseImpl*, plat::VirtualClock& clock) {
         clock.advance(1200);
         return S_OK;
     },
     [](BaseImpl* c) {
         std::int16_t t = 0;
         return c->get_Temperature(&t);
     }},
};

class FailedCall : public LineStateTest {};

TEST_P(FailedCall, EveryFailedRequestIsAnswered) {
    const bool streaming = Streaming();
    if (streaming) StartStream();
    int tried = 0;
    std::vector<std::string> unanswered, changed;
    for (const Call& call : kCalls) {
        SCOPED_TRACE(call.name);
        if (FAILED(call.ready(cam, clock))) continue;
        faults->Count();
        HRESULT hr = call.call(cam);
        const std::uint32_t requests = faults->Disarm();
        if (hr == E_NOTIMPL || requests == 0) continue;
        ASSERT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
        ++tried;
        for (std::uint32_t k = 0; k < requests; ++k) {
            if (streaming && !cam->session.Started()) StartStream();
            ASSERT_TRUE(SUCCEEDED(call.ready(cam, clock)));
            const std::string had = call.settings ? call.settings(cam) : "";
            faults->Arm(k, 1);
            hr = call.call(cam);
            faults->Disarm();
            const std::string where = std::string(call.name) + "@" + std::to_string(k);
            if (SUCCEEDED(hr)) {
                unanswered.push_back(where);
            } else {
                EXPECT_EQ(hr, kLost) << where;
                if (call.settings && call.settings(cam) != had) {
                    changed.push_back(where);
                    if (changed.size() == 1)
                        ADD_FAILURE() << where << ": " << had << " became " << call.settings(cam);
                }
            }
        }
    }
    EXPECT_EQ(List(unanswered), "") << "calls that answered success over a failed request";
    EXPECT_EQ(List(changed), "") << "failed calls that left settings changed";
    if (streaming) {
        EXPECT_EQ(cam->stop(), S_OK);
    }
    EXPECT_EQ(cam->close(), S_OK);
    if (tried == 0) GTEST_SKIP() << "no call of this model sends a request here";
}

INSTANTIATE_TEST_SUITE_P(NineLines, FailedCall, kLineStates, LineStateName);

// ---- auto exposure's writes fail on the camera's own thread ----

class FailedAutoExposure : public OwnThreadsFailTest {};

// Every request the camera's own threads send fails while auto exposure runs: its step that could not be
// written ends the stream, which says so once; it never streams on unseen with an exposure the sensor lacks.
TEST_P(FailedAutoExposure, TheStreamEndsOnce) {
    faults->FailOthers(true);
    ASSERT_EQ(cam->put_AutoExpoEnable(1), S_OK);
    const bool ended = s.WaitAdvancing(clock, [&] { return s.ends() > 0; });
    faults->FailOthers(false);
    EXPECT_TRUE(ended) << s.Frames() << " frames, no end";
    EXPECT_EQ(cam->stop(), S_OK);
    EXPECT_EQ(s.Count(kEventError), 1);
    EXPECT_EQ(s.Count(kEventGone), 0);
    EXPECT_EQ(cam->close(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(NineLines, FailedAutoExposure, ::testing::ValuesIn(kLines), LineName);

// ---- no event after stop() ----

enum class StopKind { AfterStream, AfterFailedStart };

class EventsAfterStop : public VirtualLineTest,
                        public ::testing::WithParamInterface<std::tuple<Line, StopKind>> {};

TEST_P(EventsAfterStop, NoEventReachesTheEndedStreamsCallback) {
    sim::SimCamera* sc = nullptr;
    BaseImpl* cam = OpenSmallest(std::get<0>(GetParam()).pid, &sc);
    ASSERT_NE(cam, nullptr);
    Seen s;
    if (std::get<1>(GetParam()) == StopKind::AfterStream) {
        ASSERT_EQ(StartWith(cam, s), S_OK);
        ASSERT_TRUE(s.WaitAdvancing(clock, [&] { return s.frames > 0; }));
        ASSERT_EQ(cam->stop(), S_OK);
    } else {
        RequestFaults faults(*sc);
        faults.Arm(0, 0xFFFFFFFFu);
        const HRESULT hr = StartWith(cam, s);
        faults.Disarm();
        ASSERT_TRUE(FAILED(hr));
    }
    const std::size_t atStop = s.EventCount();
    EXPECT_EQ(cam->put_AutoExpoEnable(1), S_OK);
    EXPECT_EQ(cam->put_AutoExpoEnable(0), S_OK);
    EXPECT_EQ(cam->put_ExpoTime(ExpoWithin(cam, 3000)), S_OK);
    if (!(cam->model->flags & ModelFlag::Mono)) {
        EXPECT_EQ(cam->put_TempTint(5000, 1100), S_OK);
    }
    EXPECT_EQ(cam->stop(), S_OK);
    EXPECT_EQ(s.EventCount(), atStop) << "events raised after stop() returned";
    EXPECT_EQ(cam->close(), S_OK);
    EXPECT_EQ(s.EventCount(), atStop) << "events raised by close";
}

INSTANTIATE_TEST_SUITE_P(NineLines, EventsAfterStop,
                         ::testing::Combine(::testing::ValuesIn(kLines),
                                            ::testing::Values(StopKind::AfterStream,
                                                              StopKind::AfterFailedStart)),
                         [](const auto& i) {
                             return std::string(std::get<0>(i.param).name) +
                                    (std::get<1>(i.param) == StopKind::AfterStream ? "_AfterStream"
                                                                                   : "_AfterFailedStart");
                         });

// What a stopped camera answers: a pull has no frame ready (S_FALSE), and a camera whose device went stays
// gone for a start.
class StoppedAnswers : public VirtualLineTest,
                       public ::testing::WithParamInterface<std::tuple<Line, bool>> {};

TEST_P(StoppedAnswers, APullAndAStartAfterStop) {
    const bool removed = std::get<1>(GetParam());
    sim::SimCamera* sc = nullptr;
    BaseImpl* cam = OpenSmallest(std::get<0>(GetParam()).pid, &sc);
    ASSERT_NE(cam, nullptr);
    Seen s;
    ASSERT_EQ(StartWith(cam, s), S_OK);
    ASSERT_TRUE(s.WaitAdvancing(clock, [&] { return s.frames > 0; }));
    if (removed) {
        sc->remove();
        ASSERT_TRUE(s.WaitAdvancing(clock, [&] { return s.ended(); }));
    }
    ASSERT_EQ(cam->stop(), S_OK);
    std::vector<std::uint8_t> sample(cam->OutputBufferBytes() + 4096);
    EXPECT_EQ(cam->pullaximage(sample.data(), static_cast<std::int32_t>(sample.size()), nullptr, nullptr),
              S_FALSE);
    if (removed) {
        EXPECT_EQ(StartWith(cam, s), kGone);
        EXPECT_EQ(cam->stop(), S_OK);
    }
    EXPECT_EQ(cam->close(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(NineLines, StoppedAnswers,
                         ::testing::Combine(::testing::ValuesIn(kLines), ::testing::Bool()),
                         [](const auto& i) {
                             return std::string(std::get<0>(i.param).name) +
                                    (std::get<1>(i.param) ? "_Removed" : "_Stopped");
                         });

// ---- removals on the real clock ----

// The application's pull loop: pullaximage until it answers a failure.
class Puller {
  public:
    explicit Puller(BaseImpl* cam) : cam_(cam) {
        std::int32_t w = 0, h = 0;
        cam->get_Resolution(cam->previewIndex, &w, &h);
        const std::size_t rgb =
            ((static_cast<std::size_t>(w) * 3 + 3) & ~std::size_t{3}) * static_cast<std::size_t>(h);
        buffer_.resize(std::max<std::size_t>(rgb, cam->OutputBufferBytes()));
        thread_ = std::thread([this] {
            HRESULT hr = S_FALSE;
            while (SUCCEEDED(hr)) {
                hr = cam_->pullaximage(buffer_.data(), static_cast<std::int32_t>(buffer_.size()), &abort_,
                                       nullptr);
                if (hr == S_OK) ++pulled_;
            }
            std::lock_guard<std::mutex> g(m_);
            result_ = hr;
            ended_ = true;
            cv_.notify_all();
        });
    }
    ~Puller() {
        abort_.set();
        if (!WaitEnded()) cam_->stop(); // a pull that never ended: the test has failed already
        thread_.join();
    }
    int Pulled() const { return pulled_.load(); }
    bool WaitEnded() {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, std::chrono::seconds(30), [&] { return ended_; });
    }
    HRESULT Result() {
        std::lock_guard<std::mutex> g(m_);
        return result_;
    }

  private:
    BaseImpl* cam_;
    std::vector<std::uint8_t> buffer_;
    plat::Event abort_{true, false};
    std::atomic<int> pulled_{0};
    std::mutex m_;
    std::condition_variable cv_;
    bool ended_ = false;
    HRESULT result_ = S_OK;
    std::thread thread_;
};

// The moments after the first pulled frames (or after the start) at which the cable is pulled, in
// microseconds.
constexpr int kMomentsUs[] = {200, 3000, 30000};

class PullRemoval : public LineTest, public ::testing::WithParamInterface<std::tuple<Line, int>> {};

TEST_P(PullRemoval, TheRemovalIsToldOnceAndThePullEnds) {
    sim::SimCamera* sc = nullptr;
    BaseImpl* cam = OpenSmallest(std::get<0>(GetParam()).pid, &sc);
    ASSERT_NE(cam, nullptr);
    Seen s;
    ASSERT_EQ(StartPulled(cam, s), S_OK);
    {
        Puller pull(cam);
        ASSERT_TRUE(s.WaitFor([&] { return pull.Pulled() >= 2 || !s.events.empty(); }));
        std::this_thread::sleep_for(std::chrono::microseconds(std::get<1>(GetParam())));
        sc->remove();
        EXPECT_TRUE(s.WaitFor([&] { return s.ended(); })) << "no EVENT_DEVICEGONE";
        EXPECT_TRUE(pull.WaitEnded()) << "the pull never returned";
        EXPECT_EQ(pull.Result(), E_FAIL);
    }
    EXPECT_EQ(cam->get_GrabStatus(), 3);
    EXPECT_EQ(cam->stop(), S_OK);
    EXPECT_EQ(s.Count(kEventGone), 1);
    EXPECT_EQ(s.Count(kEventError), 0);
    EXPECT_EQ(cam->close(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Lines, PullRemoval,
                         ::testing::Combine(::testing::ValuesIn(kLines), ::testing::ValuesIn(kMomentsUs)),
                         [](const auto& i) {
                             return std::string(std::get<0>(i.param).name) + "_" +
                                    std::to_string(std::get<1>(i.param)) + "us";
                         });

// The host's trigger on a camera that has none of its own: started in trigger mode, no trigger yet, the cable
// pulled at moments from just after the start returned on. The removal is told within the wait's probe of
// the device (the application's data callback and event, its pull records, or the DirectShow pull), and
// nothing reaches the application before it.
enum class TriggerWaitMode { Callback, Pulled, DirectShow };
class TriggerWaitRemoval : public LineTest,
                           public ::testing::WithParamInterface<std::tuple<TriggerWaitMode, int>> {};

TEST_P(TriggerWaitRemoval, TheWaitNoticesTheRemoval) {
    const TriggerWaitMode mode = std::get<0>(GetParam());
    sim::SimCamera* sc = nullptr;
    BaseImpl* cam = OpenSmallest(0xb122, &sc);
    ASSERT_NE(cam, nullptr);
    ASSERT_EQ(cam->model->flags & kTriggerFlags, 0u);
    ASSERT_EQ(cam->put_AutoExpoEnable(0), S_OK);
    ASSERT_EQ(cam->put_ExpoTime(20000), S_OK);
    ASSERT_EQ(cam->put_Option(VELKOR_OPTION_TRIGGER, 1), S_OK);
    Seen s;
    const HRESULT started =
        mode == TriggerWaitMode::Callback ? StartWith(cam, s)
        : mode == TriggerWaitMode::Pulled
            ? StartPulled(cam, s)
            : cam->start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0);
    ASSERT_EQ(started, S_OK);
    {
        std::optional<Puller> pull;
        if (mode != TriggerWaitMode::Callback) pull.emplace(cam);
        std::this_thread::sleep_for(std::chrono::microseconds(std::get<1>(GetParam())));
        sc->remove();
        const auto removed = std::chrono::steady_clock::now();
        if (mode != TriggerWaitMode::DirectShow) {
            EXPECT_TRUE(s.WaitFor([&] { return s.ended(); })) << "no EVENT_DEVICEGONE";
        }
        if (pull) {
            EXPECT_TRUE(pull->WaitEnded()) << "the pull never returned";
            EXPECT_EQ(pull->Result(), E_FAIL);
            EXPECT_EQ(pull->Pulled(), 0) << "frames pulled without a trigger";
        }
        // Within the probe's interval and the time a probe takes, with room for a busy machine.
        const auto told =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - removed);
        EXPECT_LT(told.count(), 3000) << "the removal was told after " << told.count() << " ms";
    }
    EXPECT_EQ(cam->get_GrabStatus(), 3);
    EXPECT_EQ(cam->stop(), S_OK);
    EXPECT_EQ(s.Count(kEventGone), mode == TriggerWaitMode::DirectShow ? 0 : 1);
    EXPECT_EQ(s.Frames(), 0) << "frames without a trigger";
    EXPECT_EQ(cam->close(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Ulmo1, TriggerWaitRemoval,
                         ::testing::Combine(::testing::Values(TriggerWaitMode::Callback,
                                                              TriggerWaitMode::Pulled,
                                                              TriggerWaitMode::DirectShow),
                                            ::testing::Values(200, 1000, 3000, 7000, 15000, 30000)),
                         [](const auto& i) {
                             const TriggerWaitMode m = std::get<0>(i.param);
                             return std::string(m == TriggerWaitMode::Callback ? "Callback_"
                                                : m == TriggerWaitMode::Pulled ? "Pulled_"
                                                                               : "DirectShow_") +
                                    std::to_string(std::get<1>(i.param)) + "us";
                         });

} // namespace
