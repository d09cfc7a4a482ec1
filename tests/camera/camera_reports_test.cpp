// What the camera object reports about its stream and its settings: the sequence gap of the frame statistics
// (the latest gap, not a sum); how long the grabber waits for a frame before the no-frame timeout; the
// resolution indices read from the settings store at open; the events of the one-shot balances, the
// monochrome switch and the calibration captures as the application's event callback receives them; the
// events of loading the factory settings; and a single still at another resolution, for which the grabber
// goes on before the still is delivered. Event codes are the numbers applications compare with.
#include "platform/clock.h"
#include "tests/camera/capable_camera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace enginetest;

// A front buffer of its own, for frames read outside a stream.
struct OwnSlot {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(64 * 48 * 2 + 4096);
    FrontBufferSlot slot;
    OwnSlot() {
        slot.buffer = slot.data = bytes.data();
        slot.bufferBytes = static_cast<std::uint32_t>(bytes.size());
    }
    FrontBufferSlot* operator->() { return &slot; }
};

// ---- sequence gaps ----

// Each frame carries the sequence number given; the statistics keep the size of the latest gap.
TEST(CameraReports, SequenceGapIsTheLatestGap) {
    CapableCamera cam(fakes::Plain8BitModel());
    OwnSlot s;
    struct Frame {
        std::uint32_t sequence, gap;
    } frames[] = {
        {10, 0}, // the first frame of a stream is never a gap
        {15, 4}, // 11 to 14 missing
        {16, 4}, // no new gap: the latest stays
        {18, 1}, // a later gap replaces it, it does not add up
        {19, 1}, {30, 10},
    };
    std::uint32_t ok = 0;
    for (const Frame& f : frames) {
        cam.fake.sequence = f.sequence - 1; // the fake numbers each frame one past the last
        ASSERT_EQ(cam.ImplPreviewFrame(&s.slot, nullptr), 1);
        ASSERT_EQ(s->sequence, f.sequence);
        VelkorFrameStatistics st{};
        cam.get_FrameStatistics(&st);
        EXPECT_EQ(st.sequenceGap, f.gap) << "at " << f.sequence;
        EXPECT_EQ(st.framesOk, ++ok);
    }
}

// ---- the no-frame timeout ----

// With the timeout on, reads without a frame end the stream once more than max(10 s, 2 x the longest exposure
// + 2 s) passed since the last frame (or since the first empty read), and never in trigger mode.
TEST(CameraReports, NoFrameTimeoutWaitsTenSecondsOrTwiceTheLongestExposure) {
    struct Case {
        std::uint32_t maxExposureUs;
        std::uint32_t timeoutMs;
    } cases[] = {
        {0, 10000},       {3000000, 10000},  {4000000, 10000}, // 2 x 4 s + 2 s is 10 s
        {5000000, 12000}, {30000000, 62000}, {60000000, 122000}, {3600000000u, 7202000}, // an hour's exposure
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.maxExposureUs) + " us");
        plat::VirtualClock clock(100000);
        plat::ScopedClock use(clock);
        CapableCamera cam(fakes::Plain8BitModel());
        cam.fake.expoRange[1] = c.maxExposureUs;
        cam.noFrameTimeoutActive = 1;
        cam.fake.ScriptReads(std::vector<int>(8, 0));
        OwnSlot s;
        EXPECT_EQ(cam.ImplPreviewFrame(&s.slot, nullptr), 0); // the clock starts
        clock.advance(c.timeoutMs - 1);
        EXPECT_EQ(cam.ImplPreviewFrame(&s.slot, nullptr), 0);
        clock.advance(1);
        EXPECT_EQ(cam.ImplPreviewFrame(&s.slot, nullptr), 0); // exactly the timeout: not past it
        EXPECT_EQ(cam.get_GrabStatus(), 0);
        clock.advance(1);
        EXPECT_EQ(cam.ImplPreviewFrame(&s.slot, nullptr), -5);
        EXPECT_EQ(cam.get_GrabStatus(), 1);
        VelkorFrameStatistics st{};
        cam.get_FrameStatistics(&st);
        EXPECT_EQ(st.errors, 1u);
        EXPECT_EQ(st.framesRetried, 3u);
    }

    // A frame starts the wait again; trigger mode and the timeout switched off never time out.
    plat::VirtualClock clock(100000);
    plat::ScopedClock use(clock);
    CapableCamera cam(fakes::Plain8BitModel());
    cam.fake.expoRange[1] = 1000000;
    cam.noFrameTimeoutActive = 1;
    cam.fake.ScriptReads({0, 1, 0, 0, 0, 0, 0});
    OwnSlot s;
    EXPECT_EQ(cam.ImplPreviewFrame(&s.slot, nullptr), 0);
    clock.advance(9000);
    EXPECT_EQ(cam.ImplPreviewFrame(&s.slot, nullptr), 1);
    clock.advance(9000);
    EXPECT_EQ(cam.ImplPreviewFrame(&s.slot, nullptr), 0); // 9 s after the frame
    clock.advance(1001);
    EXPECT_EQ(cam.ImplPreviewFrame(&s.slot, nullptr), -5);
    cam.device->triggerMode = 1;
    clock.advance(100000);
    EXPECT_EQ(cam.ImplPreviewFrame(&s.slot, nullptr), 0);
    cam.device->triggerMode = 0;
    cam.noFrameTimeoutActive = 0;
    EXPECT_EQ(cam.ImplPreviewFrame(&s.slot, nullptr), 0);
}

// ---- resolution indices at open ----

TEST(CameraReports, ResolutionIndicesAreReadFromTheStoreAtOpenAndKeptAtStop) {
    static const ModelInfo stills = WithStills(fakes::Plain8BitModel(), 32, 24);
    static const ModelInfo single = [] {
        ModelInfo m = fakes::Plain8BitModel();
        m.previewCount = 1;
        return m;
    }();
    struct Case {
        const char* what;
        const ModelInfo& model;
        std::uint32_t previewStored, stillStored;
        std::uint32_t preview, still;
    } cases[] = {
        {"both stored", stills, 1, 1, 1, 1},
        {"out of range: the last index", stills, 7, 9, 1, 1},
        {"preview only", stills, 1, 0, 1, 0},
        {"without stills", fakes::Plain8BitModel(), 1, 1, 1, 0},
        {"one preview resolution: never read", single, 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto store = fakes::MemoryStore(c.model);
        store->put("PreviewSize", c.previewStored);
        store->put("StillSize", c.stillStored);
        CapableCamera cam(c.model, std::move(store));
        std::uint32_t index = 99;
        EXPECT_EQ(cam.get_eSize(&index), S_OK);
        EXPECT_EQ(index, c.preview);
        EXPECT_EQ(cam.stillIndex.load(), c.still);
    }
    // Stop stores the index in force for the next open.
    CapableCamera cam(stills);
    ASSERT_EQ(cam.put_eSize(1), S_OK);
    Seen seen;
    ASSERT_EQ(cam.start(nullptr, OnFrameV2, nullptr, nullptr, &seen, nullptr, nullptr, nullptr, 0, 0), S_OK);
    ASSERT_TRUE(seen.waitFor([&] { return seen.sequences.size() >= 1; }));
    cam.stop();
    EXPECT_EQ(seen.lastInfo.width, 32u);
    EXPECT_EQ(cam.store->get("PreviewSize", 0u, 0u, 1u), 1u);
}

// ---- events of the settings ----

struct Reported {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::uint32_t> events;
    std::vector<std::string> callbacks;
    void add(std::uint32_t code) {
        std::lock_guard<std::mutex> g(m);
        events.push_back(code);
        cv.notify_all();
    }
    void call(std::string what) {
        std::lock_guard<std::mutex> g(m);
        callbacks.push_back(std::move(what));
        cv.notify_all();
    }
    bool waitForEvent(std::uint32_t code) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(20),
                           [&] { return std::find(events.begin(), events.end(), code) != events.end(); });
    }
    int count(std::uint32_t code) {
        std::lock_guard<std::mutex> g(m);
        return static_cast<int>(std::count(events.begin(), events.end(), code));
    }
    std::vector<std::uint32_t> taken() {
        std::lock_guard<std::mutex> g(m);
        return events;
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> g(m);
        return callbacks;
    }
};
void OnReported(std::uint32_t code, void* ctx) {
    static_cast<Reported*>(ctx)->add(code);
}
void OnTempTint(std::int32_t temperature, std::int32_t tint, void* ctx) {
    const bool inRange = temperature >= 2000 && temperature <= 15000 && tint >= 200 && tint <= 2500;
    static_cast<Reported*>(ctx)->call(inRange ? "temperature/tint" : "temperature/tint out of range");
}
void OnWbGain(const std::int32_t* gain, void* ctx) {
    static_cast<Reported*>(ctx)->call(gain ? "white-balance gain" : "white-balance gain without gains");
}
void OnBlack(const std::uint16_t* level, void* ctx) {
    static_cast<Reported*>(ctx)->call(level ? "black balance" : "black balance without levels");
}
void OnChrome(void* ctx) {
    static_cast<Reported*>(ctx)->call("chrome");
}

// One-shot balances on a started camera, the monochrome switch and the calibration captures reach the
// application as events 2, 6, 8, 3, 9 and 10, each once, and the callbacks given with them.
TEST(CameraReports, SettingEventsReachTheApplication) {
    for (bool rgb : {false, true}) {
        SCOPED_TRACE(rgb ? "RGB-gain white balance" : "temperature/tint white balance");
        CapableCamera cam(fakes::ColourTwoFormatModel(),
                          fakes::MemoryStore(fakes::ColourTwoFormatModel(), rgb));
        Reported r;
        Seen seen;
        ASSERT_EQ(cam.start(nullptr, OnFrameV2, nullptr, nullptr, &seen, OnReported, &r, nullptr, 0, 0),
                  S_OK);
        ASSERT_EQ(cam.put_ChromeCallback(OnChrome, &r), S_OK);
        if (rgb) {
            ASSERT_EQ(cam.AwbInit(OnWbGain, &r), S_OK);
            EXPECT_TRUE(r.waitForEvent(6));
        } else {
            ASSERT_EQ(cam.AwbOnce(OnTempTint, &r), S_OK);
            EXPECT_TRUE(r.waitForEvent(2));
        }
        ASSERT_EQ(cam.AbbOnce(OnBlack, &r), S_OK);
        EXPECT_TRUE(r.waitForEvent(8));
        ASSERT_EQ(cam.put_Chrome(1), S_OK);
        EXPECT_TRUE(r.waitForEvent(3));
        ASSERT_EQ(cam.FfcOnce(), S_OK);
        EXPECT_TRUE(r.waitForEvent(9));
        ASSERT_EQ(cam.DfcOnce(), S_OK);
        EXPECT_TRUE(r.waitForEvent(10));
        // Nothing more comes: three more frames rendered and delivered, each with its chance to report.
        const std::size_t frames = seen.frames();
        EXPECT_TRUE(seen.waitFor([&] { return seen.sequences.size() >= frames + 3; }));
        cam.stop();
        for (std::uint32_t code : {rgb ? 6u : 2u, 8u, 3u, 9u, 10u})
            EXPECT_EQ(r.count(code), 1) << "event " << code;
        EXPECT_EQ(r.count(rgb ? 2u : 6u), 0);
        // The callbacks run on the threads that report (the delivery thread, the caller's): their order
        // across threads is not fixed.
        std::vector<std::string> calls = r.calls();
        std::sort(calls.begin(), calls.end());
        const std::vector<std::string> want = {"black balance", "chrome",
                                               rgb ? "white-balance gain" : "temperature/tint"};
        EXPECT_EQ(calls, want);
    }
}

// Loading the factory settings discards the calibrations (dark field first, each with its event while it
// held data) and then reports 0x8001, on a running stream, which goes on, as through the FACTORY option.
TEST(CameraReports, FactorySettingsReportTheirEvents) {
    CapableCamera cam(fakes::ColourTwoFormatModel());
    Reported r;
    Seen seen;
    ASSERT_EQ(cam.start(nullptr, OnFrameV2, nullptr, nullptr, &seen, OnReported, &r, nullptr, 0, 0), S_OK);
    ASSERT_EQ(cam.FfcOnce(), S_OK);
    ASSERT_TRUE(r.waitForEvent(9));
    ASSERT_EQ(cam.DfcOnce(), S_OK);
    ASSERT_TRUE(r.waitForEvent(10));
    const std::size_t before = r.taken().size();
    EXPECT_EQ(static_cast<IVelkorPreset&>(cam).LoadPreset(-1), 0);
    ASSERT_TRUE(r.waitForEvent(0x8001));
    std::vector<std::uint32_t> after = r.taken();
    after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before));
    after.erase(std::remove_if(after.begin(), after.end(),
                               [](std::uint32_t c) { return c != 9 && c != 10 && c != 0x8001; }),
                after.end());
    EXPECT_EQ(after, (std::vector<std::uint32_t>{10, 9, 0x8001}));
    std::int32_t status = -1;
    EXPECT_EQ(cam.get_DfcStatus(&status), S_OK);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(cam.get_FfcStatus(&status), S_OK);
    EXPECT_EQ(status, 0);
    const std::size_t frames = seen.frames();
    EXPECT_TRUE(seen.waitFor([&] { return seen.sequences.size() >= frames + 3; }));

    // Nothing to discard now: only the factory event, through the option as well.
    EXPECT_EQ(cam.put_Option(31, 0), S_OK);
    EXPECT_TRUE(seen.waitFor([&] { return seen.sequences.size() >= frames + 6; }));
    cam.stop();
    EXPECT_EQ(r.count(0x8001), 2);
    EXPECT_EQ(r.count(9), 2);
    EXPECT_EQ(r.count(10), 2);

    // A camera never started has no sink: the factory settings load without an event.
    CapableCamera idle(fakes::ColourTwoFormatModel());
    EXPECT_EQ(static_cast<IVelkorPreset&>(idle).LoadPreset(-1), 0);
}

// ---- a single still at another resolution ----

class StillCamera final : public CapableCamera {
  public:
    using CapableCamera::CapableCamera;
    void StillCapture(std::uint32_t index, std::uint8_t on) override {
        note("switch to " + std::to_string(index) + (on ? " for the still" : " for video"));
    }
    void note(std::string what) {
        std::lock_guard<std::mutex> g(m);
        log.push_back(std::move(what));
        cv.notify_all();
    }
    void videoFrame() {
        std::lock_guard<std::mutex> g(m);
        ++video;
        cv.notify_all();
    }
    // Waits for a video frame delivered after the call: the still grab before it has returned.
    bool waitForVideo() {
        std::unique_lock<std::mutex> l(m);
        const std::size_t before = video;
        return cv.wait_for(l, std::chrono::seconds(20), [&] { return video > before; });
    }
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> g(m);
        return log;
    }
    bool waitFor(std::size_t stills) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(20), [&] {
            return std::count_if(log.begin(), log.end(), [](const std::string& s) {
                       return s.rfind("still", 0) == 0;
                   }) >= static_cast<std::ptrdiff_t>(stills);
        });
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> log;
    std::size_t video = 0;
};
void OnStillFrame(const void* data, const BITMAPINFOHEADER*, std::int32_t still, void*, void*,
                  const VelkorFrameInfo*, std::uint32_t, std::uint32_t, std::uint64_t, void* ctx) {
    auto* cam = static_cast<StillCamera*>(ctx);
    if (data && !still) cam->videoFrame();
    if (!data || !still) return;
    const std::int32_t state = cam->session.GrabberState();
    cam->note(std::string("still, grabber ") + (state == 3 ? "running" : state == 2 ? "paused" : "stopped"));
}

TEST(CameraReports, ASingleStillReleasesTheGrabberBeforeItIsDelivered) {
    static const ModelInfo model = WithStills(fakes::Plain8BitModel(), 32, 24);
    struct Case {
        std::uint32_t count;
        std::vector<std::string> log;
    } cases[] = {
        {1, {"switch to 1 for the still", "switch to 0 for video", "still, grabber running"}},
        {2,
         {"switch to 1 for the still", "still, grabber paused", "still, grabber paused",
          "switch to 0 for video"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " stills");
        StillCamera cam(model);
        ASSERT_EQ(cam.start(nullptr, nullptr, OnStillFrame, nullptr, &cam, nullptr, nullptr, nullptr, 0, 0),
                  S_OK);
        ASSERT_EQ(cam.snap(1, c.count, 0), S_OK);
        ASSERT_TRUE(cam.waitFor(c.count));
        // Nothing more comes: the still grab has returned once video is delivered again.
        ASSERT_TRUE(cam.waitForVideo());
        cam.stop();
        EXPECT_EQ(cam.taken(), c.log);
    }
}

} // namespace
