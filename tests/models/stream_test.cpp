// Every model of both lines opened, streamed through its frame reader and closed; the trailers decoded;
// the simulated sensors answering exposure and gain; and the sequence lock between threads.
#include "tests/models/model_fixture.h"
#include "tests/support/watchdog.h"

#include <future>
#include <numeric>

namespace {

using namespace mtest;

struct StreamCase {
    std::uint32_t width, height; // the resolution streamed (Kelp1: resolution 2)
    int resolution;
    std::uint32_t trailer; // bytes after the image
    double tickMHz;        // 0: no time in the trailer
};
StreamCase streamOf(const ModelCase& m) {
    switch (m.line) {
    case Line::Kelp1V3:
        return {1536, 1160, 2, 68, 118.8};
    case Line::Kelp1Old:
        return {1536, 1160, 2, 4, 0};
    default:
        return {1600, 1100, 0, 68, 49.553};
    }
}

TEST_F(ModelTest, OpenStreamAndCloseEveryModel) {
    for (const ModelCase& m : kModels) {
        SCOPED_TRACE(m.name);
        const StreamCase c = streamOf(m);
        Rig& r = opened(m);
        ASSERT_EQ(r.dev->StartCamera(c.resolution), S_OK);
        OwnedSlot s(4 << 20);
        plat::Event stop{true, false};
        std::uint32_t firstSeq = 0;
        std::uint64_t firstTime = 0, firstTick = 0;
        for (int k = 0; k < 3; ++k) {
            const std::uint64_t tick = vclock.now();
            ASSERT_EQ(r.dev->DevGrabFrame(s.slot, c.width, c.height, nullptr, &stop), kGrabFrame);
            // The image starts at the buffer and carries the pattern's full-level corner.
            EXPECT_EQ(s.slot.image, s.slot.buffer);
            EXPECT_GT(s.slot.buffer[0], 0);
            if (c.tickMHz > 0) {
                EXPECT_EQ(s.slot.trailerLength, 68u);
                EXPECT_EQ(s.slot.flags, kFrameFlagSequence | kFrameFlagTime);
                if (k == 0) {
                    firstSeq = s.slot.sequence;
                    firstTime = s.slot.timestamp;
                    firstTick = tick;
                } else {
                    EXPECT_EQ(s.slot.sequence, firstSeq + static_cast<std::uint32_t>(k));
                    // The device clock counts what passed on the host's, in microseconds.
                    const double host = static_cast<double>(tick - firstTick) * 1000.0;
                    EXPECT_NEAR(static_cast<double>(s.slot.timestamp - firstTime), host, 45000.0);
                }
            } else {
                EXPECT_EQ(s.slot.flags, 0u);
            }
            vclock.advance(40);
        }
        r.dev->StopCamera();
        r.dev->CloseUSB();
        EXPECT_FALSE(r.cam->isOpen());
    }
}

// A region that is empty, inverted or larger than the sensor is refused before any transfer.
TEST_F(ModelTest, BadReadRegionIsRefused) {
    for (const char* model : {"CKelp2C", "CKelp1CV3", "CKelp1C"}) {
        SCOPED_TRACE(model);
        Rig& r = started(Model(model));
        OwnedSlot s(64);
        plat::Event stop{true, false};
        const RECT bad[] = {{100, 0, 50, 10}, {0, 0, 0, 0}, {0, 0, 100000, 10}, {-10, 0, 10, 10}};
        for (const RECT& roi : bad)
            EXPECT_EQ(r.dev->DevGrabFrame(s.slot, 1600, 1100, &roi, &stop), kGrabFailed);
        EXPECT_EQ(r.dev->DevGrabFrame(s.slot, 100000, 1100, nullptr, &stop), kGrabFailed);
    }
}

// A V3 board below FPGA version 0x300 sends a 20-byte trailer that carries nothing read.
TEST_F(ModelTest, Kelp1V3ShortTrailerBeforeVersion300) {
    Rig& r = opened(Model("CKelp1CV3"), 0x02FF);
    ASSERT_EQ(r.dev->StartCamera(2), S_OK);
    OwnedSlot s(4 << 20);
    plat::Event stop{true, false};
    ASSERT_EQ(r.dev->DevGrabFrame(s.slot, 1536, 1160, nullptr, &stop), kGrabFrame);
    EXPECT_EQ(s.slot.trailerLength, 20u);
    EXPECT_EQ(s.slot.flags, 0u);
    EXPECT_FALSE(r.dev->HasReload());
}

// The 68-byte trailer as the boards write it.
TEST(FrameTrailer, SequenceAndTime) {
    std::vector<std::uint8_t> frame(200, 0);
    sim::WriteTrailer68(frame, 0x01020304u, 118800000123ull);
    FrameSlot slot;
    slot.buffer = frame.data();
    RecordTrailer68(slot, 200, 118.8);
    EXPECT_EQ(slot.sequence, 0x01020304u);
    EXPECT_EQ(slot.timestamp, 1000000001ull); // 118,800,000,123 ticks / 118.8 MHz
    EXPECT_EQ(slot.flags, 3u);
    EXPECT_EQ(TrailerMicroseconds(49553, 49.553), 1000u);
    FrameSlot none;
    none.buffer = frame.data();
    RecordTrailer68(none, 60, 118.8); // too short: nothing recorded
    EXPECT_EQ(none.flags, 0u);
}

double meanOf(const FrameSlot& s, std::uint32_t pixels) {
    const std::uint64_t sum = std::accumulate(s.image, s.image + pixels, std::uint64_t{0});
    return static_cast<double>(sum) / pixels;
}

// Frames follow the exposure and gain the driver programs: twice the time or 6 dB more gain about doubles
// the level; half the time halves it.
TEST_F(ModelTest, FramesFollowExposureAndGain) {
    for (const char* model : {"CKelp2M", "CKelp1MV3", "CKelp1M"}) {
        SCOPED_TRACE(model);
        const ModelCase& m = Model(model);
        const StreamCase c = streamOf(m);
        Rig& r = opened(m);
        r.link->SetExposure(4000);
        ASSERT_EQ(r.dev->StartCamera(c.resolution), S_OK);
        r.link->ExpoProcTime(true); // the start leaves 1 ms on some boards until the pipeline writes its own
        OwnedSlot s(4 << 20);
        plat::Event stop{true, false};
        const std::uint32_t pixels = c.width * c.height;
        auto level = [&] {
            // The first frame may have started before the change.
            EXPECT_EQ(r.dev->DevGrabFrame(s.slot, c.width, c.height, nullptr, &stop), kGrabFrame);
            EXPECT_EQ(r.dev->DevGrabFrame(s.slot, c.width, c.height, nullptr, &stop), kGrabFrame);
            return meanOf(s.slot, pixels);
        };
        const double base = level();
        EXPECT_GT(base, 10.0);
        r.link->SetExposure(8000);
        EXPECT_NEAR(level() / base, 2.0, 0.15);
        r.link->SetExposure(2000);
        EXPECT_NEAR(level() / base, 0.5, 0.1);
        r.link->SetExposure(4000);
        r.link->SetGain(200);
        EXPECT_NEAR(level() / base, 2.0, 0.15);
        r.dev->StopCamera();
    }
}

// Bridge groups of one thread never take in writes of another: gain writes on one thread against window
// writes (each with a speed and exposure sequence inside) on another.
TEST_F(ModelTest, BridgeGroupsDoNotInterleave) {
    Rig& r = started(Model("CKelp2C"));
    std::atomic<bool> go{false};
    std::thread gains([&] {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < 150; ++i)
            r.dev->DevSetExpoAGain(static_cast<std::uint16_t>(100 + i));
    });
    go = true;
    for (int i = 0; i < 20; ++i) {
        r.dev->SetPendingRoi(RECT{8 * i, 4 * i, 800 + 8 * i, 600});
        r.dev->UpdateRoi(1600, 1100);
    }
    lvxtest::Join(gains, "the gain writer to end");
    const std::vector<TraceEvent> t = trace.take();
    int groups = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (!(t[i] == W(0x1002, 0x3401))) continue;
        ++groups;
        // A gain group: two page-7 writes; an exposure group: three page-4 writes; then the close.
        ASSERT_LT(i + 3, t.size());
        const bool gain = t[i + 1].reg == 0x1007;
        const std::size_t inner = gain ? 2 : 3;
        for (std::size_t k = 1; k <= inner; ++k)
            ASSERT_EQ(t[i + k].reg, gain ? 0x1007 : 0x1004)
                << Describe(t[i + k]) << " inside a group at " << i;
        ASSERT_EQ(t[i + inner + 1], W(0x1002, 0x3400)) << "group at " << i;
    }
    EXPECT_GT(groups, 150);
}

// The two halves of a sensor write through the Kelp1 bridge stay together when two threads write.
TEST_F(ModelTest, SensorBridgePairsStayTogether) {
    Rig& r = started(Model("CKelp1CV3"));
    std::atomic<bool> go{false};
    std::thread gains([&] {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < 1000; ++i)
            r.dev->DevSetExpoAGain(static_cast<std::uint16_t>(100 + i));
    });
    go = true;
    for (int i = 0; i < 1000; ++i)
        r.dev->DevSetBlackLevel(static_cast<std::uint16_t>(i));
    lvxtest::Join(gains, "the gain writer to end");
    for (const TraceEvent& e : trace.take()) {
        const bool bridgeHalf = (e.reg & 0xFE00) == 0x1000;
        ASSERT_FALSE(e.kind == TraceEvent::Write && bridgeHalf)
            << Describe(e) << " left without its other half";
    }
}

// In trigger mode a frame read waits without end; the trigger that releases it must not wait for it.
TEST_F(ModelTest, TriggerGetsThroughWhileAFrameReadWaits) {
    for (const char* model : {"CKelp2C", "CKelp1CV3", "CKelp1C"}) {
        SCOPED_TRACE(model);
        const ModelCase& m = Model(model);
        const StreamCase c = streamOf(m);
        Rig& r = started(m, c.resolution);
        r.dev->triggerMode = 1;
        r.dev->Trigger(0);
        OwnedSlot s(4 << 20);
        plat::Event stop{true, false};
        auto read = std::async(std::launch::async, [&] {
            return r.dev->DevGrabFrame(s.slot, c.width, c.height, nullptr, &stop);
        });
        EXPECT_EQ(read.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        auto trigger = std::async(std::launch::async, [&] { return r.dev->Trigger(1); });
        ASSERT_EQ(trigger.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(trigger.get(), S_OK);
        ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(read.get(), kGrabFrame);
    }
}

} // namespace
