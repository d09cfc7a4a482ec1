// The buffers of the capture engine over many streams: every block a stream takes from the run-time heap
// goes back to it through the allocator that made it, in callback mode and in pull mode with stills, records
// given back and records the application frees itself.
#include "tests/camera/engine_camera.h"
#include "tests/camera/heap_census.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using namespace enginetest;
using heaptest::HeapCensus;
using heaptest::TakeHeapCensus;

// A stream with a data callback: some frames delivered, then stopped.
void CallbackStream(EngineCamera& cam) {
    Seen seen;
    ASSERT_EQ(cam.start(nullptr, OnFrameV2, nullptr, nullptr, &seen, nullptr, nullptr, nullptr, 0, 0), S_OK);
    ASSERT_TRUE(seen.waitFor([&] { return seen.sequences.size() >= 3; }));
    ASSERT_EQ(cam.stop(), S_OK);
    cam.fake.ClearCalls(); // the fake model's call log grows with every stream and is not the camera's
}

bool HasStill(const std::vector<std::uint32_t>& events) {
    return std::find(events.begin(), events.end(), EVENT_STILLIMAGE) != events.end();
}

// A pull-mode stream: image records given back, a still pulled and given back, and an image record the
// application keeps over the stop and frees afterwards.
void PullStream(EngineCamera& cam) {
    Seen seen;
    ASSERT_EQ(cam.start(nullptr, nullptr, nullptr, nullptr, nullptr, OnEvent, &seen, nullptr, 0, 0), S_OK);
    ASSERT_EQ(cam.snap(1, 1, 0), S_OK);
    // Delivery waits for records given back, so images are pulled until the still is there.
    VelkorImageRecord r{};
    for (;;) {
        ASSERT_TRUE(seen.waitFor([&] { return HasStill(seen.events) || cam.QueuedImages() > 0; }));
        if (seen.count(EVENT_STILLIMAGE) > 0) break;
        ASSERT_EQ(cam.popimage(&r), S_OK);
        ASSERT_EQ(cam.returnbuffer(&r), S_OK);
    }
    ASSERT_EQ(cam.popstill(&r), S_OK);
    ASSERT_NE(r.data, nullptr);
    ASSERT_EQ(cam.returnbuffer(&r), S_OK);
    ASSERT_TRUE(seen.waitFor([&] { return cam.QueuedImages() > 0; }));
    ASSERT_EQ(cam.popimage(&r), S_OK);
    ASSERT_NE(r.data, nullptr);
    ASSERT_EQ(cam.stop(), S_OK);
    EXPECT_EQ(cam.freebuffer(&r), S_OK);
    cam.fake.ClearCalls();
}

TEST(CameraHeap, StreamsGiveEveryBufferBackToItsAllocator) {
    if (!TakeHeapCensus()) GTEST_SKIP() << "this run time cannot walk its heap";
    const ModelInfo info = WithStills(fakes::Plain8BitModel(), 32, 24);
    EngineCamera cam(fakes::MemoryStore(info), info);
    cam.backEndCount = 3;
    // The first stream of each kind makes what the camera keeps for its whole life.
    CallbackStream(cam);
    PullStream(cam);
    const HeapCensus before = *TakeHeapCensus();
    ASSERT_TRUE(before.sound);
    for (int i = 0; i < 4; ++i) {
        CallbackStream(cam);
        PullStream(cam);
    }
    const HeapCensus after = *TakeHeapCensus();
    EXPECT_TRUE(after.sound);
    EXPECT_EQ(after.blocks, before.blocks)
        << "bytes in use " << before.bytes << " before, " << after.bytes << " after";
}

} // namespace
