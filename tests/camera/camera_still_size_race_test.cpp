// The still size changed on one thread while another takes stills: by snap requests at the still size in
// force and by the DirectShow still pull. Under ThreadSanitizer the still index is shared without a race.
#include "camera/base_impl.h"
#include "tests/camera/engine_camera.h"
#include "tests/core/config_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace enginetest;

TEST(StillSizeRace, StillSizeChangesWhileStillsAreTaken) {
    // Stills at 64 x 48 (index 0) and 32 x 18 (index 1); the sample holds the larger at 24 bits.
    const ModelInfo info = WithStills(fakes::Plain8BitModel(), 32, 18);
    EngineCamera cam(fakes::MemoryStore(info), info);
    // Started paused: the grabber reads nothing, so the still grabs take the reads.
    ASSERT_EQ(cam.start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1), S_OK);
    std::atomic<bool> done{false};
    std::thread sizer([&] {
        for (std::uint32_t n = 0; !done.load(); ++n) {
            EXPECT_EQ(cam.put_eStillSize(n % 2), S_OK);
            std::this_thread::yield();
        }
    });
    std::vector<std::uint8_t> sample(((64 * 3 + 3) & ~3) * 48);
    plat::Event abort(true, false);
    int pulled = 0;
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(cam.snap(-1, 1, 0), S_OK);
        const HRESULT hr = cam.pullaxstill(sample.data(), static_cast<std::int32_t>(sample.size()), &abort);
        // E_FAIL: the grabber was paused for a snap still at that moment.
        EXPECT_TRUE(hr == S_OK || hr == S_FALSE || hr == E_FAIL) << hr;
        pulled += hr == S_OK;
    }
    done = true;
    sizer.join();
    cam.stop();
    EXPECT_GT(pulled, 0);
}

} // namespace
