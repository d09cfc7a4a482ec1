// Two calls at the same moment from two threads, as a capture program with an autoguider and a property page
// makes them: a still pulled while the stream delivers frames to a data callback or while another thread
// pulls preview frames, trigger sequences while another thread switches the bit depth (a restart that
// rebuilds the pipeline context) or sets the black level, and the size getters beside the bit-depth switch.
// Both threads of a pair wait for one go signal and then run together, never taking turns. Under
// ThreadSanitizer any field the two calls share without the lock that guards it shows as a race or a use
// after free; in every build a call that never returns ends the program with its name (the tests' watchdog),
// and a still must come back as a correct picture of its own resolution while the preview goes on.
#include "camera/velkor_options.h"
#include "platform/clock.h"
#include "tests/models/camera_fixture.h"
#include "tests/models/stream_helpers.h"
#include "tests/support/start_gate.h"
#include "tests/support/watchdog.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace camtest;

struct Model {
    const char* name;
    std::uint16_t pid;
};

// One model of each line and request dialect.
constexpr Model kEveryDialect[] = {{"Kelp1CV3", 0x11ea},      {"Kelp2C", 0x1249},   {"Kelp3C", 0x12b7},
                                   {"Dune1C", 0x12e0},        {"Sorrel5C", 0x1176}, {"Ulmo1CV3", 0xb133},
                                   {"Yarrow2C_0x300", 0x1367}};
// Models whose device carries out the trigger itself (a register sequence of their own) and that switch
// between two bit depths: the four Kelp1 models and the CMOS dialect's.
constexpr Model kDeviceTrigger[] = {{"Kelp1CV3", 0x11ea}, {"Kelp1C", 0x106b},   {"Kelp1M", 0x106d},
                                    {"Kelp1MV3", 0x11f6}, {"Ulmo1CV3", 0xb133}, {"Ulmo1MV3", 0xb134}};
// Models of each line that switch between two bit depths.
constexpr Model kDeep[] = {{"Kelp1CV3", 0x11ea}, {"Kelp3C", 0x12b7},   {"Dune1C", 0x12e0},
                           {"Sorrel5C", 0x1176}, {"Ulmo1CV3", 0xb133}, {"Yarrow2C_0x300", 0x1367}};

std::string NameOf(const ::testing::TestParamInfo<Model>& p) {
    return p.param.name;
}

// Runs `call`, named `name`: a call that does not return within the watchdog's limit ends the program with
// that name (a thread that hangs can be neither joined nor left behind, and a test that hangs would only show
// as CTest's timeout).
template <class F> auto Watched(const char* name, F&& call) {
    lvxtest::Watchdog dog(std::string(name) + " to return");
    return call();
}

// The bytes of a bottom-up 24-bit picture of w x h.
std::size_t Rgb24Bytes(std::uint32_t w, std::uint32_t h) {
    return std::size_t{(w * 3 + 3) & ~3u} * h;
}

// The still's picture checked as a delivered frame is: the test pattern's bars, at its own resolution.
void ExpectStillBars(const std::vector<std::uint8_t>& sample, std::uint32_t w, std::uint32_t h, bool mono) {
    Delivered d;
    d.info.width = w;
    d.info.height = h;
    d.last.assign(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(Rgb24Bytes(w, h)));
    ExpectBars(d, mono);
}

class ConcurrentCalls : public CameraTest, public ::testing::WithParamInterface<Model> {
  protected:
    // The camera of the parameter at its smallest preview resolution.
    BaseImpl* OpenSmall() {
        BaseImpl* cam = OpenModel(GetParam().pid);
        if (cam) cam->previewIndex = sim::SmallestResolution(*cam->model);
        return cam;
    }
    EightProcessors processors_;
};

// On virtual time, for the pairs that need no frame while one of them waits: a paused grabber and the pulls
// wait for frames on real events, which no virtual clock would move on.
class ConcurrentCallsOnVirtualTime : public OnVirtualTime, public ConcurrentCalls {};

constexpr int kStills = 3;

// pullaxstill into `sample` (sized for the still's resolution, either way round: the preview's on models
// without still resolutions of their own), three times; each must answer S_OK with the bars of the pattern at
// the still's resolution.
void PullStills(BaseImpl* cam, lvxtest::StartGate& go) {
    const Resolution& r =
        cam->model->res[cam->model->stillCount == 0 ? cam->previewIndex.load() : cam->stillIndex.load()];
    const std::uint32_t w = r.width, h = r.height;
    std::vector<std::uint8_t> sample(std::max(Rgb24Bytes(w, h), Rgb24Bytes(h, w)));
    const bool mono = (cam->model->flags & ModelFlag::Mono) != 0;
    go.ArriveAndWait();
    for (int i = 0; i < kStills; ++i) {
        std::fill(sample.begin(), sample.end(), 0x55);
        const HRESULT hr = Watched("pullaxstill", [&] {
            return cam->pullaxstill(sample.data(), static_cast<std::int32_t>(sample.size()), nullptr);
        });
        EXPECT_EQ(hr, S_OK) << "still " << i;
        if (hr == S_OK) ExpectStillBars(sample, w, h, mono);
    }
}

// A still pulled while the delivery thread renders frames for a data callback: both render at once on the
// camera's one pipeline context unless the camera orders them.
using StillBesideDataCallback = ConcurrentCalls;
TEST_P(StillBesideDataCallback, StillIsRightAndPreviewGoesOn) {
    BaseImpl* cam = OpenSmall();
    ASSERT_NE(cam, nullptr);
    Delivered d;
    ASSERT_EQ(Start(cam, d), S_OK);
    ASSERT_TRUE(d.WaitFor(2));
    lvxtest::StartGate go(2);
    std::thread still([&] { PullStills(cam, go); });
    // The data callback's thread is the other side: it renders every frame the grabber read before the still
    // paused it, and goes on after each still.
    go.ArriveAndWait();
    still.join();
    const int after = d.Frames();
    EXPECT_TRUE(d.WaitFor(after + 2)) << "no frame delivered after the stills";
    EXPECT_EQ(Watched("stop", [&] { return cam->stop(); }), S_OK);
    EXPECT_EQ(cam->close(), S_OK);
}
INSTANTIATE_TEST_SUITE_P(Lines, StillBesideDataCallback, ::testing::ValuesIn(kEveryDialect), NameOf);

// A still pulled while another thread pulls preview frames (the two pins of a DirectShow graph).
using StillBesidePreviewPulls = ConcurrentCalls;
TEST_P(StillBesidePreviewPulls, StillIsRightAndPreviewGoesOn) {
    BaseImpl* cam = OpenSmall();
    ASSERT_NE(cam, nullptr);
    ASSERT_EQ(cam->start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), S_OK);
    const Resolution& p = cam->model->res[cam->previewIndex];
    std::vector<std::uint8_t> frame(std::max(Rgb24Bytes(p.width, p.height), Rgb24Bytes(p.height, p.width)));
    std::atomic<bool> stillsDone{false};
    std::atomic<int> pulledAfter{0};
    lvxtest::StartGate go(2);
    std::thread preview([&] {
        go.ArriveAndWait();
        // Pulls until the stills are done and two frames came after them (or the watchdog gives up).
        while (pulledAfter.load() < 2) {
            const bool after = stillsDone.load();
            std::int64_t ts = 0;
            const HRESULT hr = Watched("pullaximage", [&] {
                return cam->pullaximage(frame.data(), static_cast<std::int32_t>(frame.size()), nullptr, &ts);
            });
            if (hr == S_OK && after) ++pulledAfter;
            if (FAILED(hr)) {
                ADD_FAILURE() << "pullaximage failed: 0x" << std::hex << static_cast<unsigned>(hr);
                break;
            }
        }
    });
    std::thread still([&] {
        PullStills(cam, go);
        stillsDone = true;
    });
    still.join();
    preview.join();
    EXPECT_EQ(pulledAfter.load(), 2);
    EXPECT_EQ(Watched("stop", [&] { return cam->stop(); }), S_OK);
    EXPECT_EQ(cam->close(), S_OK);
}
INSTANTIATE_TEST_SUITE_P(Lines, StillBesidePreviewPulls, ::testing::ValuesIn(kEveryDialect), NameOf);

constexpr int kRounds = 4;

// Trigger sequences on one thread (one frame, then the end of the triggered stream: each sends the exposure
// time, and the end the gain and black level, the pipeline context and the helper hold) while a second thread
// changes `change` kRounds times. On the real clock: a trigger waits for a frame on its way, whose last
// packets come only as time passes.
template <class Change> void TriggersBeside(BaseImpl* cam, Change change) {
    ASSERT_EQ(cam->put_Option(VELKOR_OPTION_TRIGGER, 1), S_OK);
    Delivered d;
    ASSERT_EQ(ConcurrentCalls::Start(cam, d), S_OK);
    std::atomic<bool> done{false};
    std::atomic<int> triggers{0};
    lvxtest::StartGate go(2);
    std::thread triggering([&] {
        go.ArriveAndWait();
        for (int i = 0; !done.load() || i < kRounds; ++i) {
            const HRESULT hr = Watched("trigger", [&] { return cam->trigger(i % 2 ? 0 : 1); });
            EXPECT_TRUE(SUCCEEDED(hr)) << "trigger " << i << ": 0x" << std::hex << static_cast<unsigned>(hr);
            ++triggers;
        }
    });
    std::thread changing([&] {
        go.ArriveAndWait();
        for (int i = 0; i < kRounds; ++i)
            change(i);
        done = true;
    });
    changing.join();
    triggering.join();
    EXPECT_GE(triggers.load(), kRounds);
    EXPECT_EQ(Watched("stop", [&] { return cam->stop(); }), S_OK);
    EXPECT_EQ(cam->close(), S_OK);
}

using TriggerBesideBitDepth = ConcurrentCalls;
TEST_P(TriggerBesideBitDepth, SequencesNeverReadAFreedContext) {
    BaseImpl* cam = OpenSmall();
    ASSERT_NE(cam, nullptr);
    ASSERT_NE(cam->model->flags & kTriggerFlags, 0u);
    TriggersBeside(cam, [cam](int i) {
        EXPECT_EQ(Watched("put_Option(BITDEPTH)",
                          [&] { return cam->put_Option(VELKOR_OPTION_BITDEPTH, i % 2 ? 0 : 1); }),
                  S_OK);
    });
}
INSTANTIATE_TEST_SUITE_P(Lines, TriggerBesideBitDepth, ::testing::ValuesIn(kDeviceTrigger), NameOf);

using TriggerBesideBlackLevel = ConcurrentCalls;
TEST_P(TriggerBesideBlackLevel, SequencesReadTheLevelSet) {
    BaseImpl* cam = OpenSmall();
    ASSERT_NE(cam, nullptr);
    ASSERT_NE(cam->model->flags & kTriggerFlags, 0u);
    ASSERT_NE(cam->model->flags & ModelFlag::BlackLevel, 0u);
    TriggersBeside(cam, [cam](int i) {
        EXPECT_EQ(Watched("put_Option(BLACKLEVEL)",
                          [&] { return cam->put_Option(VELKOR_OPTION_BLACKLEVEL, i % 2 ? 0 : 4); }),
                  S_OK);
    });
}
INSTANTIATE_TEST_SUITE_P(Lines, TriggerBesideBlackLevel, ::testing::ValuesIn(kDeviceTrigger), NameOf);

// The size getters (the final size and the still's size check of pullaxstill) while another thread switches
// the bit depth, which frees and rebuilds the context they ask whether the picture turns.
using SizeGettersBesideBitDepth = ConcurrentCallsOnVirtualTime;
TEST_P(SizeGettersBesideBitDepth, SizesNeverReadAFreedContext) {
    BaseImpl* cam = OpenSmall();
    ASSERT_NE(cam, nullptr);
    const Resolution& p = cam->model->res[cam->previewIndex];
    Delivered d;
    ASSERT_EQ(Start(cam, d), S_OK);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    lvxtest::StartGate go(2);
    std::thread getting([&] {
        go.ArriveAndWait();
        while (!done.load() || reads.load() < kRounds) {
            std::int32_t w = 0, h = 0;
            EXPECT_EQ(Watched("get_FinalSize", [&] { return cam->get_FinalSize(&w, &h); }), S_OK);
            EXPECT_EQ(static_cast<std::uint32_t>(w), p.width);
            EXPECT_EQ(static_cast<std::uint32_t>(h), p.height);
            // A sample too small: the still is refused after its size is worked out, before the grabber
            // pauses.
            std::uint8_t tiny[4] = {};
            EXPECT_EQ(Watched("pullaxstill", [&] { return cam->pullaxstill(tiny, sizeof tiny, nullptr); }),
                      E_FAIL);
            ++reads;
        }
    });
    std::thread changing([&] {
        go.ArriveAndWait();
        for (int i = 0; i < kRounds; ++i)
            EXPECT_EQ(Watched("put_Option(BITDEPTH)",
                              [&] { return cam->put_Option(VELKOR_OPTION_BITDEPTH, i % 2 ? 0 : 1); }),
                      S_OK);
        done = true;
    });
    changing.join();
    getting.join();
    const int after = d.Frames();
    EXPECT_TRUE(d.WaitFor(after + 2)) << "no frame delivered after the switches";
    EXPECT_EQ(Watched("stop", [&] { return cam->stop(); }), S_OK);
    EXPECT_EQ(cam->close(), S_OK);
}
INSTANTIATE_TEST_SUITE_P(Lines, SizeGettersBesideBitDepth, ::testing::ValuesIn(kDeep), NameOf);

} // namespace
