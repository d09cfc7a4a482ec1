// Stills at another resolution as the data callbacks see them: the header of raw and processed output, the
// FourCC and pixel format handed to the third callback, and a turned image; a still grab that fails, one
// that is not rendered, and how the DirectShow still ends.
#include "camera/velkor_options.h"
#include "format/pixel_format.h"
#include "pipeline/helper/helper_drivers.h"
#include "tests/camera/engine_camera.h"
#include "tests/core/config_fixtures.h"
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

using namespace enginetest;

struct StillCall {
    BITMAPINFOHEADER header;
    VelkorFrameInfo info;
    std::uint32_t pixelFormat, fourCC;
    std::uint64_t user;
};

// What the third data callback was handed for stills; written on the delivery thread under `m`.
struct Stills {
    std::mutex m;
    std::condition_variable cv;
    std::vector<StillCall> calls;
    std::size_t size() {
        std::lock_guard<std::mutex> g(m);
        return calls.size();
    }
    std::vector<StillCall> taken() {
        std::lock_guard<std::mutex> g(m);
        return calls;
    }
    bool waitFor(std::size_t n) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(20), [&] { return calls.size() >= n; });
    }
};
void OnStill(const void* data, const BITMAPINFOHEADER* header, std::int32_t still, void*, void*,
             const VelkorFrameInfo* info, std::uint32_t pixelFormat, std::uint32_t fourCC, std::uint64_t user,
             void* ctx) {
    if (!data || !still) return;
    auto* s = static_cast<Stills*>(ctx);
    std::lock_guard<std::mutex> g(s->m);
    s->calls.push_back({*header, *info, pixelFormat, fourCC, user});
    s->cv.notify_all();
}

// The model with its second resolution (32 x 24) listed as a still resolution too.
ModelInfo WithStills(const ModelInfo& base) {
    ModelInfo m = base;
    m.stillCount = 2;
    return m;
}

struct StillCase {
    const char* name;
    const ModelInfo& (*model)();
    bool raw;
    int format; // -1: the model's first
    int rotate;
    std::uint32_t count;
    std::int32_t width, height;
    std::uint16_t bits;
    std::uint32_t compression, sizeImage, fourCC, pixelFormat;
};

constexpr std::uint32_t kRggb = MakeFourCC('R', 'G', 'G', 'B');
constexpr std::uint32_t kMono = MakeFourCC('Y', 'Y', 'Y', 'Y');

// clang-format off
const StillCase kStillCases[] = {
    // name, model, raw, format, rotate, count, width, height, bits, compression, sizeImage, fourCC, pixelFormat
    {"8-bit raw", fakes::Plain8BitModel, true, -1, 0, 1, 32, 24, 8, kRggb, 32 * 24, kRggb, 0},
    {"12-bit raw", fakes::ColourTwoFormatModel, true, 2, 0, 1, 32, 24, 12, kRggb, 32 * 24 * 2, kRggb, 2},
    {"12-bit raw of a mono sensor", fakes::MonoLevelRangeModel, true, 2, 0, 1, 32, 24, 12, kMono, 32 * 24 * 2,
     kMono, 2},
    {"RGB24", fakes::Plain8BitModel, false, -1, 0, 1, 32, 24, 24, 0, 32 * 3 * 24, kRggb, 0},
    {"RGB24 turned, two stills", fakes::Plain8BitModel, false, -1, 90, 2, 24, 32, 24, 0, 24 * 3 * 32, kRggb, 0},
};
// clang-format on

TEST(CameraStill, HeaderFourCCAndFormatOfStillsAtAnotherResolution) {
    for (const StillCase& c : kStillCases) {
        SCOPED_TRACE(c.name);
        const ModelInfo info = WithStills(c.model());
        auto store = fakes::MemoryStore(info);
        store->setRaw(c.raw ? 1 : 0);
        EngineCamera cam(std::move(store), info);
        if (c.format >= 0) {
            ASSERT_EQ(cam.put_Option(VELKOR_OPTION_PIXEL_FORMAT, c.format), S_OK);
        }
        if (c.rotate) {
            ASSERT_EQ(cam.put_Option(VELKOR_OPTION_ROTATE, c.rotate), S_OK);
        }
        Stills s;
        ASSERT_EQ(cam.start(nullptr, nullptr, OnStill, nullptr, &s, nullptr, nullptr, nullptr, 0, 0), S_OK);
        ASSERT_EQ(cam.snap(1, c.count, 42), S_OK);
        ASSERT_TRUE(s.waitFor(c.count));
        std::uint32_t reported = 0;
        EXPECT_EQ(cam.get_RawFormat(&reported, nullptr), S_OK);
        cam.stop();
        const std::vector<StillCall> calls = s.taken();
        ASSERT_EQ(calls.size(), c.count);
        for (const StillCall& k : calls) {
            EXPECT_EQ(k.header.biSize, 40u);
            EXPECT_EQ(k.header.biPlanes, 1);
            EXPECT_EQ(k.header.biWidth, c.width);
            EXPECT_EQ(k.header.biHeight, c.height);
            EXPECT_EQ(k.header.biBitCount, c.bits);
            EXPECT_EQ(k.header.biCompression, c.compression);
            EXPECT_EQ(k.header.biSizeImage, c.sizeImage);
            EXPECT_EQ(k.info.width, static_cast<std::uint32_t>(c.width));
            EXPECT_EQ(k.info.height, static_cast<std::uint32_t>(c.height));
            EXPECT_EQ(k.fourCC, c.fourCC);
            EXPECT_EQ(k.fourCC, reported); // as the raw-format query answers
            EXPECT_EQ(k.pixelFormat, c.pixelFormat);
            EXPECT_EQ(k.user, 42u);
        }
    }
}

// ---- stills that fail or are not rendered ----

// Every delivery and event of one stream; written on the camera's threads under `m`. With `holdUntilEnded`
// the packet-timeout event keeps the callback that gets it busy until the stream of `camera` has ended.
struct Stream {
    std::mutex m;
    std::condition_variable cv;
    int stills = 0, video = 0, ends = 0;
    std::vector<std::uint32_t> events;
    const BaseImpl* camera = nullptr;
    bool holdUntilEnded = false;
    std::atomic<bool> holding{false};
    template <class P> bool waitFor(P pred) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(20), pred);
    }
    int count(std::uint32_t code) {
        std::lock_guard<std::mutex> g(m);
        return static_cast<int>(std::count(events.begin(), events.end(), code));
    }
};
void OnStreamFrame(const void* data, const BITMAPINFOHEADER*, std::int32_t still, void*, void*,
                   const VelkorFrameInfo*, std::uint32_t, std::uint32_t, std::uint64_t, void* ctx) {
    auto* s = static_cast<Stream*>(ctx);
    std::lock_guard<std::mutex> g(s->m);
    ++(data ? (still ? s->stills : s->video) : s->ends);
    s->cv.notify_all();
}
void OnStreamEvent(std::uint32_t code, void* ctx) {
    auto* s = static_cast<Stream*>(ctx);
    if (code == EVENT_NOPACKET_TIMEOUT && s->holdUntilEnded) {
        s->holding = true;
        for (int i = 0; i < 20000 && s->camera->session.GrabberState() != kGrabberStopped; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard<std::mutex> g(s->m);
    s->events.push_back(code);
    s->cv.notify_all();
}

// A still grab that fails ends the stream as any failed stream does: once to the data callback, once with
// the end event, whether events reach the application directly or on the callback thread, also when that
// thread is still busy with an earlier event as the stream ends.
TEST(CameraStill, AFailedStillEndsTheStreamWithItsEndEvent) {
    for (const std::uint8_t callbackThread : {0, 1}) {
        SCOPED_TRACE(callbackThread ? "callback thread" : "no callback thread");
        const ModelInfo info = WithStills(fakes::Plain8BitModel());
        EngineCamera cam(fakes::MemoryStore(info), info);
        cam.callbackThreadOn = callbackThread;
        cam.fake.ScriptReads({-6}); // a packet timeout: an event on the first frame read
        cam.fake.ScriptStillReads({-3});
        Stream s;
        s.camera = &cam;
        s.holdUntilEnded = callbackThread != 0;
        ASSERT_EQ(cam.start(nullptr, nullptr, OnStreamFrame, nullptr, &s, OnStreamEvent, &s, nullptr, 0, 0),
                  S_OK);
        for (int i = 0; i < 20000 && s.holdUntilEnded && !s.holding; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(cam.snap(1, 1, 0), S_OK);
        EXPECT_TRUE(s.waitFor(
            [&] { return s.ends > 0 && !s.events.empty() && s.events.back() == EVENT_DEVICEGONE; }));
        cam.stop();
        EXPECT_EQ(s.ends, 1);
        EXPECT_EQ(s.count(EVENT_DEVICEGONE), 1);
        EXPECT_EQ(s.stills, 0);
    }
}

// Puts a still driver in the helper's table for the life of the scope: one that renders nothing, or the
// pipeline's own; both count their calls.
class ScopedStillDriver {
  public:
    explicit ScopedStillDriver(bool renders) : saved_(HelperDrivers()) {
        calls_ = 0;
        renders_ = renders;
        HelperDrivers().renderStill8 = [](PLContext8* ctx, std::uint8_t* raw, std::uint8_t* out,
                                          std::int32_t ow, std::int32_t oh, std::int32_t w, std::int32_t h) {
            ++calls_;
            return renders_ && DefaultHelperDrivers().renderStill8(ctx, raw, out, ow, oh, w, h);
        };
    }
    ~ScopedStillDriver() { HelperDrivers() = saved_; }
    ScopedStillDriver(const ScopedStillDriver&) = delete;
    ScopedStillDriver& operator=(const ScopedStillDriver&) = delete;
    static int calls() { return calls_; }

  private:
    PLHelperDrivers saved_;
    static inline std::atomic<int> calls_{0};
    static inline std::atomic<bool> renders_{true};
};

// A still the pipeline did not render is no still: the data callback gets none, the DirectShow still answers
// S_FALSE, and the stream goes on.
TEST(CameraStill, AStillThatWasNotRenderedIsNotDelivered) {
    const ModelInfo info = WithStills(fakes::Plain8BitModel());
    {
        ScopedStillDriver fails(false);
        EngineCamera cam(fakes::MemoryStore(info), info);
        Stream s;
        ASSERT_EQ(cam.start(nullptr, nullptr, OnStreamFrame, nullptr, &s, OnStreamEvent, &s, nullptr, 0, 0),
                  S_OK);
        ASSERT_EQ(cam.snap(1, 2, 0), S_OK);
        for (int i = 0; i < 20000 && ScopedStillDriver::calls() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(ScopedStillDriver::calls(), 2);
        int video = 0;
        {
            std::lock_guard<std::mutex> g(s.m);
            video = s.video;
        }
        EXPECT_TRUE(s.waitFor([&] { return s.video >= video + 3; })); // video goes on afterwards
        cam.stop();
        EXPECT_EQ(s.stills, 0);
        EXPECT_EQ(s.ends, 0);
        EXPECT_EQ(s.count(EVENT_ERROR) + s.count(EVENT_DEVICEGONE), 0);
    }
    for (const bool renders : {false, true}) {
        SCOPED_TRACE(renders ? "rendered" : "not rendered");
        ScopedStillDriver driver(renders);
        EngineCamera cam(fakes::MemoryStore(info), info);
        ASSERT_EQ(cam.put_eStillSize(1), S_OK);
        ASSERT_EQ(cam.start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0),
                  S_OK);
        std::vector<std::uint8_t> sample(32 * 24 * 3);
        EXPECT_EQ(cam.pullaxstill(sample.data(), static_cast<std::int32_t>(sample.size()), nullptr),
                  renders ? S_OK : S_FALSE);
        EXPECT_EQ(ScopedStillDriver::calls(), 1);
        EXPECT_EQ(cam.session.GrabberState(), kGrabberRunning);
        cam.stop();
    }
}

// The DirectShow still ends the still itself, under its own name, whatever the grab gave: the model goes back
// to the preview resolution, the device's region is not written again and the grabber goes on.
TEST(CameraStill, TheDirectShowStillEndsItselfWithoutARegionUpdate) {
    struct Case {
        const char* name;
        bool renders, aborted;
        HRESULT hr;
    } cases[] = {{"rendered", true, false, S_OK},
                 {"not rendered", false, false, S_FALSE},
                 {"aborted while no frame comes", true, true, S_FALSE}};
    const ModelInfo info = WithStills(fakes::ColourTwoFormatModel()); // a model with a region of interest
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedStillDriver driver(c.renders);
        cfgtest::LogCapture capture; // before any thread of the camera runs, until the last one has ended
        EngineCamera cam(fakes::MemoryStore(info), info);
        ASSERT_EQ(cam.put_eStillSize(1), S_OK);
        ASSERT_EQ(cam.start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0),
                  S_OK);
        plat::Event abort(true, false);
        std::thread aborter;
        if (c.aborted) {
            cam.fake.ScriptStillReads(std::vector<int>(100000, 0));
            // Set once the still grab reads (the grabber is paused then, so its read is the last one).
            aborter = std::thread([&] {
                while (cam.fake.Last("GrabFrame") != "GrabFrame 32 24 0 0")
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                abort.set();
            });
        }
        std::vector<std::uint8_t> sample(32 * 24 * 3);
        const int aligns = cam.dev.roiAligns.load();
        const HRESULT hr = cam.pullaxstill(sample.data(), static_cast<std::int32_t>(sample.size()), &abort);
        if (aborter.joinable()) lvxtest::Join(aborter, "the aborting thread to end");
        EXPECT_EQ(hr, c.hr);
        EXPECT_EQ(cam.dev.roiAligns.load(), aligns);
        EXPECT_EQ(cam.session.GrabberState(), kGrabberRunning);
        cam.stop();
        const std::string log = capture.text();
        EXPECT_NE(log.find("pullaxstill: StillCapture: 0, false"), std::string::npos) << log;
        EXPECT_EQ(log.find("end_to_still_grabber"), std::string::npos) << log;
    }
}

} // namespace
