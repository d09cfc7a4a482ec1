// A camera of each model line unplugged while it streams, as an application sees it: the data callback gets
// one call without data, then the event callback gets EVENT_DEVICEGONE (0x81) once; the camera reports the
// device gone, and stop and close return. Then the same on eight model lines at each moment a cable may be
// pulled (streaming with a data callback or pulled, waiting for a trigger, before a still, racing an option
// change), with what every later call answers; and no event after stop() has returned.
#include "camera/velkor_options.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "tests/models/camera_fixture.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

using namespace camtest;

struct Unplugged {
    std::mutex m;
    std::condition_variable cv;
    int frames = 0, empty = 0;
    std::vector<std::uint32_t> events;

    static void OnFrame(const void* data, const VelkorFrameInfo*, std::int32_t, void* ctx) {
        auto* u = static_cast<Unplugged*>(ctx);
        std::lock_guard<std::mutex> g(u->m);
        ++(data ? u->frames : u->empty);
        u->cv.notify_all();
    }
    static void OnEvent(std::uint32_t code, void* ctx) {
        auto* u = static_cast<Unplugged*>(ctx);
        std::lock_guard<std::mutex> g(u->m);
        u->events.push_back(code);
        u->cv.notify_all();
    }
    template <class P> bool waitFor(P pred) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(30), pred);
    }
    // As waitFor, moving `clock` on meanwhile: for waits of the camera that end on virtual time.
    template <class P> bool waitAdvancing(plat::VirtualClock& clock, P pred) {
        for (int i = 0; i < 3000; ++i) {
            std::unique_lock<std::mutex> l(m);
            if (cv.wait_for(l, std::chrono::milliseconds(5), pred)) return true;
            l.unlock();
            clock.advance(50);
        }
        return false;
    }
    bool gone() { return count(0x81) > 0; }
    int count(std::uint32_t code) {
        std::lock_guard<std::mutex> g(m);
        return static_cast<int>(std::count(events.begin(), events.end(), code));
    }
    std::size_t eventCount() {
        std::lock_guard<std::mutex> g(m);
        return events.size();
    }
};

// The first product id of the catalog row built by `factory`; 0 when there is none.
std::uint16_t FirstProductOf(std::string_view factory) {
    const auto rows = RegisteredModelRows();
    for (std::size_t row = 0; row < rows.size(); ++row)
        if (rows[row].factory && ModelFactoryName(row) && factory == ModelFactoryName(row))
            return rows[row].pid[0];
    return 0;
}

// One model of each simulated board, by the factory of its catalog row.
class CameraUnplug : public OnVirtualTime, public CameraTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CameraUnplug, TheDeviceGoneReachesTheApplication) {
    const std::uint16_t pid = FirstProductOf(GetParam());
    ASSERT_NE(pid, 0);
    sim::SimCamera* sc = nullptr;
    BaseImpl* cam = OpenModel(pid, &sc);
    ASSERT_NE(cam, nullptr);
    cam->previewIndex = sim::SmallestResolution(*cam->model);
    Unplugged u;
    ASSERT_EQ(cam->start(nullptr, &Unplugged::OnFrame, nullptr, nullptr, &u, &Unplugged::OnEvent, &u, nullptr,
                         0, 0),
              S_OK);
    EXPECT_TRUE(u.waitFor([&] { return u.frames >= 2; }));
    sc->remove();
    EXPECT_TRUE(u.waitFor([&] { return std::count(u.events.begin(), u.events.end(), 0x81u) > 0; }));
    EXPECT_EQ(cam->get_GrabStatus(), 3);
    EXPECT_EQ(cam->stop(), S_OK);
    EXPECT_EQ(u.count(0x81), 1);
    EXPECT_EQ(u.count(0x80), 0); // not reported as another error
    EXPECT_EQ(u.empty, 1);
    EXPECT_EQ(cam->close(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(ModelLines, CameraUnplug,
                         ::testing::Values("ImplKelp1CV3::Create", "ImplKelp1M::Create", "ImplKelp2C::Create",
                                           "ImplSorrel1C::Create", "ImplSorrel4M::Create",
                                           "ImplUlmo1C::Create", "ImplYarrow1C::Create",
                                           "ImplYarrow2M::Create", "ImplYarrow2C::Create",
                                           "ImplYarrow1CX::Create", "ImplDune1C::Create"),
                         [](const auto& i) {
                             std::string n = i.param;
                             return n.substr(4, n.find(':') - 4); // "Kelp1CV3" of "ImplKelp1CV3::Create"
                         });

// ---- eight model lines at every moment ----

struct UnplugLine {
    const char* name;
    std::uint16_t pid;
};
constexpr UnplugLine kUnplugLines[] = {
    {"Kelp1V3", 0x11ea},  {"Kelp2", 0x1249},     {"Kelp3", 0x12b7},
    {"Dune", 0x12e0},     {"Sorrel5", 0x1176},   {"Ulmo1HostTrigger", 0xb122},
    {"Yarrow2C", 0x1367}, {"Yarrow1CX", 0x1005},
};

// When the cable is pulled.
enum class Moment {
    StreamingCallback, // frames reach a data callback
    StreamingPull,     // frames are pulled (pullaximage), no callback at all; a still pulled at once
    WaitingForTrigger, // trigger mode, no trigger yet
    BeforeStill,       // the stream has ended on the removal (a pull said so), then stills are pulled
    RacingOption, // a change that restarts the stream (the region) is made at once, before the camera noticed
};
constexpr const char* kMomentNames[] = {"StreamingCallback", "StreamingPull", "WaitingForTrigger",
                                        "BeforeStill", "RacingOption"};

// What a removed camera answers: the device-gone code for a call that needs the device, E_FAIL for the
// DirectShow pulls, E_UNEXPECTED for what needs a started camera.
constexpr HRESULT kGone = static_cast<HRESULT>(0x8007001F);

class CameraUnplugAt : public OnVirtualTime,
                       public CameraTest,
                       public ::testing::WithParamInterface<std::tuple<UnplugLine, Moment>> {
  protected:
    sim::SimCamera* sc = nullptr;
    BaseImpl* cam = nullptr;
    Unplugged u;
    std::vector<std::uint8_t> sample;

    void SetUp() override {
        cam = OpenModel(std::get<0>(GetParam()).pid, &sc);
        ASSERT_NE(cam, nullptr);
        cam->previewIndex = sim::SmallestResolution(*cam->model);
        cam->stillIndex = cam->previewIndex.load(); // the DirectShow still at the preview's size
        std::int32_t w = 0, h = 0;
        ASSERT_EQ(cam->get_Resolution(cam->previewIndex, &w, &h), S_OK);
        const std::size_t rgb =
            ((static_cast<std::size_t>(w) * 3 + 3) & ~std::size_t{3}) * static_cast<std::size_t>(h);
        sample.resize(std::max<std::size_t>(rgb, cam->OutputBufferBytes()));
    }
    // A case that ended early closes the camera before the clock goes.
    void TearDown() override {
        if (cam) cam->close();
    }
    HRESULT Close() {
        BaseImpl* c = cam;
        cam = nullptr;
        return c->close();
    }
    HRESULT StartWithCallbacks() {
        return cam->start(nullptr, &Unplugged::OnFrame, nullptr, nullptr, &u, &Unplugged::OnEvent, &u,
                          nullptr, 0, 0);
    }
    HRESULT PullImage() {
        return cam->pullaximage(sample.data(), static_cast<std::int32_t>(sample.size()), nullptr, nullptr);
    }
    // Pulls until the answer is not S_FALSE (no frame yet), moving virtual time on; S_FALSE when none came.
    // With `toEnd`, frames grabbed before the removal are pulled as well, up to the end of the stream.
    HRESULT PullUntilAnswer(bool toEnd = false) {
        HRESULT hr = S_FALSE;
        for (int i = 0; i < 3000 && (hr == S_FALSE || (toEnd && hr == S_OK)); ++i) {
            hr = PullImage();
            if (hr == S_FALSE) clock.advance(10);
        }
        return hr;
    }
    // A DirectShow still, given `seconds` to return; a call that has not returned by then is ended by a stop
    // (and reported as a hang).
    HRESULT StillWithin(int seconds) {
        auto still = std::async(std::launch::async, [&] {
            return cam->pullaxstill(sample.data(), static_cast<std::int32_t>(sample.size()), nullptr);
        });
        if (still.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
            ADD_FAILURE() << "pullaxstill did not return within " << seconds << " s after the removal";
            cam->stop();
        }
        return still.get();
    }
    // Every call that needs the device, after the removal.
    void ExpectCallsFail(const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(cam->put_ExpoTime(20000), kGone);
        EXPECT_EQ(cam->put_ExpoAGain(100), kGone);
        EXPECT_EQ(cam->put_Option(VELKOR_OPTION_BITDEPTH, 1), kGone);
        std::int32_t w = 0, h = 0;
        ASSERT_EQ(cam->get_Resolution(cam->previewIndex, &w, &h), S_OK);
        EXPECT_EQ(cam->put_Roi(0, 0, static_cast<std::uint32_t>(w / 2) & ~1u,
                               static_cast<std::uint32_t>(h / 2) & ~1u),
                  kGone);
        // Values held in memory are still read.
        std::uint32_t us = 0;
        EXPECT_EQ(cam->get_ExpoTime(&us), S_OK);
    }
};

TEST_P(CameraUnplugAt, TheRemovalIsToldOnceAndEveryLaterCallSaysSo) {
    const Moment moment = std::get<1>(GetParam());
    const bool hostTrigger = (cam->model->flags & kTriggerFlags) == 0;
    switch (moment) {
    case Moment::StreamingCallback:
        ASSERT_EQ(StartWithCallbacks(), S_OK);
        ASSERT_TRUE(u.waitFor([&] { return u.frames >= 2; }));
        sc->remove();
        ASSERT_TRUE(u.waitFor([&] { return std::count(u.events.begin(), u.events.end(), 0x81u) > 0; }));
        EXPECT_EQ(cam->get_GrabStatus(), 3);
        EXPECT_EQ(cam->snap(-1, 1, 0), kGone);
        ExpectCallsFail("streaming");
        break;
    case Moment::StreamingPull:
        ASSERT_EQ(cam->start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0),
                  S_OK);
        ASSERT_EQ(PullUntilAnswer(), S_OK);
        sc->remove();
        // A still pulled at once meets the removal itself, or a grabber that found it first.
        EXPECT_EQ(StillWithin(20), E_FAIL);
        EXPECT_EQ(PullImage(), E_FAIL);
        EXPECT_EQ(cam->get_GrabStatus(), 3);
        ExpectCallsFail("pulled");
        break;
    case Moment::WaitingForTrigger:
        ASSERT_EQ(cam->put_Option(VELKOR_OPTION_TRIGGER, 1), S_OK);
        ASSERT_EQ(StartWithCallbacks(), S_OK);
        sc->remove();
        ASSERT_TRUE(
            u.waitAdvancing(clock, [&] { return std::count(u.events.begin(), u.events.end(), 0x81u) > 0; }))
            << (hostTrigger ? "host trigger" : "device trigger")
            << ": the removal never reached the application";
        EXPECT_EQ(cam->get_GrabStatus(), 3);
        EXPECT_EQ(cam->trigger(1), kGone);
        ExpectCallsFail("waiting for a trigger");
        break;
    case Moment::BeforeStill:
        ASSERT_EQ(cam->start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0),
                  S_OK);
        ASSERT_EQ(PullUntilAnswer(), S_OK);
        sc->remove();
        // The grabber finds the removal and leaves; the still comes after.
        ASSERT_EQ(PullUntilAnswer(true), E_FAIL);
        EXPECT_EQ(StillWithin(20), E_FAIL);
        EXPECT_EQ(StillWithin(20), E_FAIL);
        EXPECT_EQ(cam->get_GrabStatus(), 3);
        ExpectCallsFail("before a still");
        break;
    case Moment::RacingOption: {
        ASSERT_EQ(StartWithCallbacks(), S_OK);
        ASSERT_TRUE(u.waitFor([&] { return u.frames >= 2; }));
        sc->remove();
        // The change meets the removal before or after the grabber found it: either way it is refused, and
        // the stream is not started again.
        std::int32_t w = 0, h = 0;
        ASSERT_EQ(cam->get_Resolution(cam->previewIndex, &w, &h), S_OK);
        EXPECT_EQ(cam->put_Roi(0, 0, static_cast<std::uint32_t>(w / 2) & ~1u,
                               static_cast<std::uint32_t>(h / 2) & ~1u),
                  kGone);
        ASSERT_TRUE(u.waitFor([&] { return std::count(u.events.begin(), u.events.end(), 0x81u) > 0; }));
        EXPECT_EQ(cam->get_GrabStatus(), 3);
        ExpectCallsFail("after an option change");
        break;
    }
    }
    EXPECT_EQ(cam->stop(), S_OK);
    ExpectCallsFail("after stop");
    EXPECT_EQ(cam->snap(-1, 1, 0), E_UNEXPECTED);
    EXPECT_NE(cam->start(nullptr, &Unplugged::OnFrame, nullptr, nullptr, &u, &Unplugged::OnEvent, &u, nullptr,
                         0, 0),
              S_OK);
    EXPECT_EQ(Close(), S_OK);
    const bool callbacks = moment != Moment::StreamingPull && moment != Moment::BeforeStill;
    EXPECT_EQ(u.count(0x81), callbacks ? 1 : 0) << "EVENT_DEVICEGONE";
    EXPECT_EQ(u.count(0x80), 0) << "EVENT_ERROR";
    EXPECT_EQ(u.empty, callbacks ? 1 : 0) << "calls without data";
}

INSTANTIATE_TEST_SUITE_P(EightLines, CameraUnplugAt,
                         ::testing::Combine(::testing::ValuesIn(kUnplugLines),
                                            ::testing::Values(Moment::StreamingCallback,
                                                              Moment::StreamingPull,
                                                              Moment::WaitingForTrigger, Moment::BeforeStill,
                                                              Moment::RacingOption)),
                         [](const auto& i) {
                             return std::string(std::get<0>(i.param).name) + "_" +
                                    kMomentNames[static_cast<int>(std::get<1>(i.param))];
                         });

// After stop() has returned, neither a second stop() nor close() raises an event: the application may have
// freed what the stream's event callback uses.
class CameraStopped : public OnVirtualTime, public CameraTest, public ::testing::WithParamInterface<UnplugLine> {};

TEST_P(CameraStopped, NoEventAfterStopReturned) {
    BaseImpl* cam = OpenModel(GetParam().pid);
    ASSERT_NE(cam, nullptr);
    cam->previewIndex = sim::SmallestResolution(*cam->model);
    Unplugged u;
    ASSERT_EQ(cam->start(nullptr, &Unplugged::OnFrame, nullptr, nullptr, &u, &Unplugged::OnEvent, &u, nullptr,
                         0, 0),
              S_OK);
    ASSERT_TRUE(u.waitFor([&] { return u.frames >= 2; }));
    EXPECT_EQ(cam->stop(), S_OK);
    const std::size_t atStop = u.eventCount();
    EXPECT_EQ(cam->stop(), S_OK);
    EXPECT_EQ(u.eventCount(), atStop) << "events raised by a second stop";
    EXPECT_EQ(cam->close(), S_OK);
    EXPECT_EQ(u.eventCount(), atStop) << "events raised by close after stop";
}

INSTANTIATE_TEST_SUITE_P(EightLines, CameraStopped, ::testing::ValuesIn(kUnplugLines),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace

namespace {

using namespace camtest;

// A camera that is there but whose requests fail for a while: the exposure and the gain answer the write's
// failure, not S_OK, and go through again afterwards.
class CameraWriteFails : public OnVirtualTime, public CameraTest, public ::testing::WithParamInterface<UnplugLine> {};

TEST_P(CameraWriteFails, TheExposureAndGainAnswerAFailedWrite) {
    sim::SimCamera* sc = nullptr;
    BaseImpl* cam = OpenModel(GetParam().pid, &sc);
    ASSERT_NE(cam, nullptr);
    cam->previewIndex = sim::SmallestResolution(*cam->model);
    Unplugged u;
    ASSERT_EQ(cam->put_AutoExpoEnable(0), S_OK);
    ASSERT_EQ(cam->start(nullptr, &Unplugged::OnFrame, nullptr, nullptr, &u, &Unplugged::OnEvent, &u, nullptr,
                         0, 0),
              S_OK);
    ASSERT_TRUE(u.waitFor([&] { return u.frames >= 1; }));
    std::uint32_t lo = 0, hi = 0, def = 0;
    ASSERT_EQ(cam->get_ExpoTimeRange(&lo, &hi, &def), S_OK);
    std::uint16_t glo = 0, ghi = 0, gdef = 0;
    ASSERT_EQ(cam->get_ExpoAGainRange(&glo, &ghi, &gdef), S_OK);
    constexpr std::uint32_t kTimeout = 121; // ERROR_SEM_TIMEOUT: the device is there, the write was lost
    const HRESULT failed = HRESULT_FROM_WIN32(kTimeout);
    auto failAll = [&](std::uint32_t count) {
        for (int request = 0; request < 256; ++request)
            sc->failControl(static_cast<std::uint8_t>(request), kTimeout, count);
    };
    failAll(0xFFFFFFFFu);
    EXPECT_EQ(cam->put_ExpoTime(std::min(hi, lo + 5000)), failed);
    if (ghi > glo) {
        EXPECT_EQ(cam->put_ExpoAGain(static_cast<std::uint16_t>(glo + 1)), failed);
    }
    failAll(0);
    EXPECT_EQ(cam->put_ExpoTime(std::min(hi, lo + 7000)), S_OK);
    if (ghi > glo) {
        EXPECT_EQ(cam->put_ExpoAGain(static_cast<std::uint16_t>(glo + 2)), S_OK);
    }
    EXPECT_EQ(cam->stop(), S_OK);
    EXPECT_EQ(cam->close(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(EightLines, CameraWriteFails, ::testing::ValuesIn(kUnplugLines),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
