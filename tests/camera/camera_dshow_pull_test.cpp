// The pulls of the DirectShow pins: a sample of exactly the frame the pipeline writes (turned when the image
// turns), a still grab that ends on its abort event without ending the stream, and a failed still that the
// preview pull reports as an error.
#include "camera/base_impl.h"
#include "camera/velkor_options.h"
#include "tests/camera/engine_camera.h"
#include "tests/core/config_fixtures.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace enginetest;

// Bytes of a bottom-up RGB24 image of w x h, rows padded to 4 bytes.
std::size_t Dib24(std::uint32_t w, std::uint32_t h) {
    return ((std::size_t{w} * 3 + 3) & ~std::size_t{3}) * h;
}

// A model whose second resolution, which is also a still resolution, is 32 x 18: its RGB24 image is smaller
// upright (1728 bytes) than turned (1792).
const ModelInfo& StillModel() {
    static const ModelInfo m = WithStills(fakes::Plain8BitModel(), 32, 18);
    return m;
}

std::unique_ptr<EngineCamera> MakeStillCamera() {
    return std::make_unique<EngineCamera>(fakes::MemoryStore(StillModel()), StillModel());
}

// Pulls until a frame or a failure comes.
HRESULT PullImage(BaseImpl& cam, std::vector<std::uint8_t>& sample, plat::Event* abort) {
    HRESULT hr = S_FALSE;
    std::int64_t ts = 0;
    for (int i = 0; i < 2000 && hr == S_FALSE; ++i)
        hr = cam.pullaximage(sample.data(), static_cast<std::int32_t>(sample.size()), abort, &ts);
    return hr;
}

TEST(DirectShowPull, ImageSampleOfExactlyTheFrameAsThePipelineTurnsIt) {
    struct Case {
        std::int32_t rotate;
        bool turned;
    };
    for (const Case c : {Case{0, false}, Case{90, true}}) {
        SCOPED_TRACE(c.rotate);
        auto cam = MakeStillCamera();
        ASSERT_EQ(cam->put_eSize(1), S_OK);
        ASSERT_GE(cam->put_Option(VELKOR_OPTION_ROTATE, c.rotate), 0);
        ASSERT_EQ(cam->start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0),
                  S_OK);
        const std::size_t upright = Dib24(32, 18), turned = Dib24(18, 32);
        ASSERT_LT(upright, turned);
        std::vector<std::uint8_t> exact(c.turned ? turned : upright), other(c.turned ? upright : turned);
        plat::Event abort(true, false);
        EXPECT_EQ(PullImage(*cam, exact, &abort), S_OK);
        EXPECT_EQ(PullImage(*cam, other, &abort), c.turned ? E_FAIL : S_OK);
        cam->stop();
    }
}

// A model whose second resolution is 30 x 17: its RGB24 image is larger upright (1564 bytes, rows padded)
// than turned (1560). A turned pull into a sample of exactly the turned image renders straight into it:
// nothing is rendered aside.
TEST(DirectShowPull, TurnedImageRendersStraightIntoASampleOfTheTurnedFrame) {
    static const ModelInfo model = WithStills(fakes::Plain8BitModel(), 30, 17);
    for (const std::int32_t rotate : {90, 270}) {
        SCOPED_TRACE(rotate);
        EngineCamera cam(fakes::MemoryStore(model), model);
        ASSERT_EQ(cam.put_eSize(1), S_OK);
        ASSERT_GE(cam.put_Option(VELKOR_OPTION_ROTATE, rotate), 0);
        ASSERT_EQ(cam.start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0),
                  S_OK);
        ASSERT_GT(Dib24(30, 17), Dib24(17, 30));
        std::vector<std::uint8_t> exact(Dib24(17, 30));
        plat::Event abort(true, false);
        EXPECT_EQ(PullImage(cam, exact, &abort), S_OK);
        EXPECT_EQ(PullImage(cam, exact, &abort), S_OK);
        EXPECT_EQ(cam.PullScratchBytes(), 0u);
        cam.stop();
    }
}

TEST(DirectShowPull, StillSampleOfExactlyTheStillAndTheStillEndedByThePull) {
    cfgtest::LogCapture log;
    auto cam = MakeStillCamera();
    ASSERT_EQ(cam->put_eStillSize(1), S_OK);
    // Started paused: the grabber reads nothing, so the still grab takes the scripted reads.
    ASSERT_EQ(cam->start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1), S_OK);
    std::vector<std::uint8_t> sample(Dib24(32, 18));
    plat::Event abort(true, false);
    EXPECT_EQ(cam->pullaxstill(sample.data(), static_cast<std::int32_t>(sample.size() - 1), &abort), E_FAIL);
    EXPECT_EQ(cam->pullaxstill(sample.data(), static_cast<std::int32_t>(sample.size()), &abort), S_OK);
    EXPECT_EQ(cam->session.GrabberState(), kGrabberRunning);
    cam->stop();
    EXPECT_TRUE(log.contains("pullaxstill: StillCapture: 0, true"));
    EXPECT_TRUE(log.contains("pullaxstill: StillCapture: 0, false"));
    EXPECT_FALSE(log.contains("end_to_still_grabber"));
}

// The pin's abort ends a still pull that waits for the grabber to pause (here a software trigger that never
// comes) or that grabs (status -2): not an error, and the stream goes on.
TEST(DirectShowPull, StillEndsOnItsAbortEventAndTheStreamGoesOn) {
    auto cam = MakeStillCamera();
    ASSERT_EQ(cam->put_eStillSize(1), S_OK);
    std::vector<std::uint8_t> still(Dib24(18, 32)), image(Dib24(64, 48)); // room for the still either way
    plat::Event abort(true, false);

    cam->dev.triggerMode = 1;
    ASSERT_EQ(cam->start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), S_OK);
    abort.set();
    EXPECT_EQ(MustReturn("pullaxstill waiting for the grabber",
                         [&] {
                             return cam->pullaxstill(still.data(), static_cast<std::int32_t>(still.size()),
                                                     &abort);
                         }),
              S_FALSE);
    EXPECT_EQ(cam->session.GrabberState(), kGrabberRunning);
    abort.reset();
    ASSERT_EQ(cam->trigger(1), S_OK);
    EXPECT_EQ(PullImage(*cam, image, &abort), S_OK);
    cam->stop();
    cam->dev.triggerMode = 0;

    ASSERT_EQ(cam->start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1), S_OK);
    cam->fake.ScriptReads({-2});
    EXPECT_EQ(cam->pullaxstill(still.data(), static_cast<std::int32_t>(still.size()), &abort), S_FALSE);
    EXPECT_EQ(cam->session.GrabberState(), kGrabberRunning);
    ASSERT_EQ(cam->pause(0), S_OK);
    EXPECT_EQ(PullImage(*cam, image, &abort), S_OK);
    cam->stop();
}

// A still grab that fails ends the stream: the preview pull then reports the failure (so that the preview pin
// tells the graph) instead of answering "no frame" for ever; a normal stop answers "no frame".
TEST(DirectShowPull, FailedStillMakesThePreviewPullFail) {
    auto cam = MakeStillCamera();
    ASSERT_EQ(cam->put_eStillSize(1), S_OK);
    std::vector<std::uint8_t> still(Dib24(18, 32)), image(Dib24(64, 48)); // room for the still either way
    plat::Event abort(true, false);
    ASSERT_EQ(cam->start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1), S_OK);
    cam->fake.ScriptReads({-3});
    EXPECT_EQ(cam->pullaxstill(still.data(), static_cast<std::int32_t>(still.size()), &abort), E_FAIL);
    std::int64_t ts = 0;
    EXPECT_EQ(cam->pullaximage(image.data(), static_cast<std::int32_t>(image.size()), &abort, &ts), E_FAIL);
    cam->stop();

    ASSERT_EQ(cam->start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), S_OK);
    EXPECT_EQ(PullImage(*cam, image, &abort), S_OK);
    cam->stop();
    EXPECT_EQ(cam->pullaximage(image.data(), static_cast<std::int32_t>(image.size()), &abort, &ts), S_FALSE);
}

// However the stream ended on an error, the preview pull reports it while the camera stays started, and once
// the application has stopped the camera the pull answers "no frame", as after any stop.
TEST(DirectShowPull, AfterAStopTheEndedStreamIsNoLongerReported) {
    struct Case {
        const char* what;
        bool still; // the error comes from a still grab, else from the grabber's own read
    };
    for (const Case c : {Case{"failed still", true}, Case{"grab error", false}}) {
        SCOPED_TRACE(c.what);
        auto cam = MakeStillCamera();
        ASSERT_EQ(cam->put_eStillSize(1), S_OK);
        std::vector<std::uint8_t> still(Dib24(18, 32)), image(Dib24(64, 48));
        plat::Event abort(true, false);
        if (c.still) {
            ASSERT_EQ(
                cam->start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1),
                S_OK);
            cam->fake.ScriptReads({-3});
            ASSERT_EQ(cam->pullaxstill(still.data(), static_cast<std::int32_t>(still.size()), &abort),
                      E_FAIL);
        } else {
            cam->fake.ScriptReads({-3});
            ASSERT_EQ(
                cam->start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0),
                S_OK);
        }
        EXPECT_EQ(
            MustReturn("the preview pull after the error", [&] { return PullImage(*cam, image, &abort); }),
            E_FAIL);
        ASSERT_LT(cam->session.Result(), 0);
        cam->stop();
        std::int64_t ts = 0;
        EXPECT_EQ(cam->pullaximage(image.data(), static_cast<std::int32_t>(image.size()), &abort, &ts),
                  S_FALSE);
    }
}

} // namespace
