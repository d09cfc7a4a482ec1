// A frame loop through the real frame drivers and auto exposure while another thread changes settings and
// callbacks: the run that ThreadSanitizer watches.
#include "tests/pipeline_helper/helper_fixture.h"

#include "format/pixel_format.h"
#include "tests/support/held_context.h"
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace helpertest;

namespace {

// State the callbacks reach through their void pointer. The counters are atomic because callbacks
// and the settings thread raise them with no common lock, while the camera pointer is written
// once, before either thread starts.
struct Shared {
    fakes::FakeModel* cam = nullptr;
    std::atomic<int> expoChanged{0};
    std::atomic<int> onceInstalled{0};
    std::atomic<int> onceCalled{0};
};

} // namespace

TEST(HelperFrameLoop, FramesAndSettingsOnTwoThreads) {
    Camera cam(fakes::ColourTwoFormatModel());
    cam->processors = 4; // one band worker besides the frame thread
    cam.OpenAndStart();
    // A run without a band worker would leave the worker's share of the context unwatched, so the
    // test stops here unless there is exactly one.
    ASSERT_EQ(lvxtest::HeldActiveContext(&*cam)->workerCount, 1u);
    Shared shared;
    shared.cam = cam.model.get();
    // The exposure callback calls a setter that takes the context's lock again.
    cam->SetExpoChangedCallback(
        [](void* c) {
            auto* s = static_cast<Shared*>(c);
            s->expoChanged.fetch_add(1);
            lvxtest::Held(s->cam, &PLHlperBase::PL_SetRotate, 0);
        },
        &shared);
    // Auto exposure is switched on before the threads start, so the first frames can already move
    // the exposure and fire the callback.
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetAutoExpoEnable, 1), S_OK);

    constexpr int kFrames = 120;
    std::atomic<bool> done{false};
    std::thread frames([&] {
        // Room for 64 x 48 pixels at two bytes each, 6144 bytes, plus the slack for the trailer.
        // The output buffer is sized for 24 bits per pixel.
        std::vector<std::uint8_t> buffer(64 * 48 * 2 + PL_FRAME_TRAILER_SLACK);
        std::vector<std::uint8_t> out(static_cast<std::size_t>(ProcessedFrameBytes(64, 48, 24)));
        FrontBufferSlot slot;
        slot.buffer = slot.data = buffer.data();
        slot.bufferBytes = static_cast<std::uint32_t>(buffer.size());
        for (int i = 0; i < kFrames; ++i) {
            ASSERT_EQ(lvxtest::StreamAutoExposure(cam, &slot, nullptr), 1);
            lvxtest::StreamProcessFrame8(cam, slot.data, out.data(), nullptr, nullptr, 1, 0,
                                         slot.trailerBytes);
            // Called directly once per frame, so the one-shot callback is taken on this thread
            // while the settings thread keeps installing it.
            PLHlperBase::AwbOnceProc(nullptr, 6500, cam.model.get());
        }
        // Set only after the last frame, which keeps the setters running beside the whole frame
        // loop. It is the one condition that ends the settings loop.
        done = true;
    });
    std::thread settings([&] {
        const std::uint8_t lo[4] = {5, 5, 5, 5}, hi[4] = {250, 250, 250, 250};
        const RECT r{8, 8, 40, 32};
        for (int i = 0; !done; ++i) {
            // The values follow the pass number so that they keep changing: the time cycles from
            // 10000 to 29000, the gain from 100 to 149, and auto exposure is off on one pass in
            // three.
            lvxtest::Held(cam, &PLHlperBase::PL_SetExpoTime,
                          10000 + 1000 * static_cast<std::uint32_t>(i % 20));
            lvxtest::Held(cam, &PLHlperBase::PL_SetExpoAGain, static_cast<std::uint16_t>(100 + i % 50));
            lvxtest::Held(cam, &PLHlperBase::PL_SetAutoExpoEnable, i % 3 == 0 ? 0 : 1);
            lvxtest::Held(cam, &PLHlperBase::PL_SetAutoExpoMax, 200000 + static_cast<std::uint32_t>(i), 600);
            lvxtest::Held(cam, &PLHlperBase::PL_SetRotate, i % 2 ? 180 : 0);
            lvxtest::Held(cam, &PLHlperBase::PL_SetLevelRange, lo, hi);
            lvxtest::Held(cam, &PLHlperBase::PL_SetAERect, &r);
            lvxtest::Held(cam, &PLHlperBase::PL_SetUSM, static_cast<std::uint32_t>(i % 100));
            lvxtest::Held(cam, &PLHlperBase::PL_SetLightFrquency, static_cast<std::uint32_t>(i % 3));
            using SetHistogram = void (PLHlperBase::*)(PLHistogramCallback, void*, std::uint32_t);
            // The cast names the exact signature, because the member's address alone does not tell
            // the template which overload is meant.
            lvxtest::Held(
                cam, static_cast<SetHistogram>(&PLHlperBase::SetHistogramCallback),
                [](const float*, const float*, const float*, const float*, void*) {}, nullptr, 3);
            cam->SetAwbOnceCallback(
                [](const void*, std::uint32_t, void* c) { static_cast<Shared*>(c)->onceCalled.fetch_add(1); },
                &shared);
            // Counted after the install, so a call may briefly come first. That does no harm, as
            // the two counts are compared only after both threads have ended.
            shared.onceInstalled.fetch_add(1);
            const std::int32_t hsb[3] = {i % 90, 128, 0};
            PL_SetHSB(lvxtest::HeldCtx8(cam), hsb);
            std::this_thread::yield();
        }
    });
    // The frame thread is joined first because the settings thread runs until that one has set the
    // flag.
    lvxtest::Join(frames, "the frame thread to end");
    lvxtest::Join(settings, "the settings thread to end");
    EXPECT_GT(shared.expoChanged.load(), 0);
    // An installed callback may be used once at most. Fewer calls than installs are fine, since a
    // new install can replace one that was not yet used.
    EXPECT_LE(shared.onceCalled.load(), shared.onceInstalled.load());
    EXPECT_GT(cam->Count("GrabFrame"), static_cast<std::size_t>(kFrames - 1));
}
