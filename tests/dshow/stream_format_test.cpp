// Sample times, RGB24 format arithmetic and the ST4 pulse coding.
#include "dshow/logic/rgb24_math.h"
#include "dshow/logic/st4_coding.h"
#include "dshow/logic/stream_clock.h"

#include <gtest/gtest.h>

namespace {

TEST(StreamClock, CameraTimestampsAndTickIntervals) {
    dshow::StreamClock clock;
    clock.reset(1000);
    std::int64_t start = 0, stop = 0;
    clock.stamp(5000, 1000, &start, &stop); // first frame with a timestamp
    EXPECT_EQ(start, 50000);
    EXPECT_EQ(stop, 50000);
    clock.stamp(0, 1040, &start, &stop); // 40 ms later without one: contiguous
    EXPECT_EQ(start, 50000);
    EXPECT_EQ(stop, 50000 + 400000);
    clock.stamp(0, 21040, &start, &stop); // a 20 s gap counts 15 s
    EXPECT_EQ(stop - start, 150000000);
    clock.stamp(0, 5, &start, &stop); // across the tick count's wrap: clamped, never negative
    EXPECT_EQ(stop - start, 150000000);

    clock.reset(0xFFFFFFF0u);
    clock.stamp(0, 0x10, &start, &stop); // wraps: 32 ms
    EXPECT_EQ(start, 0);
    EXPECT_EQ(stop, 320000);
}

// Under a reference clock: each step is one sample with the camera's timestamp, the stream time of its
// delivery and whether it is the first after a Run.
TEST(StreamClock, StreamTimesKeepTheCameraIntervalsButNeverRunAhead) {
    struct Step {
        const char* what;
        std::uint64_t timestampUs;
        std::int64_t now;
        bool newRun;
        std::int64_t start, stop;
    };
    const Step steps[] = {
        {"the first after Run: at its delivery", 1000000, 5000, true, 5000, 5000},
        {"the camera's interval, behind the delivery", 1004000, 90000, false, 5000, 45000},
        {"ahead of the delivery: stops at it", 1010000, 80000, false, 45000, 80000},
        {"the camera's interval from the new offset", 1011000, 200000, false, 80000, 90000},
        {"after a pause: at its delivery", 1012000, 300000, true, 300000, 300000},
        {"a Run that starts earlier: at the last stop", 1012500, 250000, true, 300000, 300000},
        {"a camera time going back: never backwards", 1012000, 400000, false, 300000, 300000},
        {"no timestamp: the 80 ms of ticks since the start", 0, 2000000, false, 300000, 1095000},
    };
    dshow::StreamClock clock;
    clock.reset(0);
    std::uint32_t tick = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        tick += 10;
        std::int64_t start = -1, stop = -1;
        clock.stampInStreamTime(s.timestampUs, tick, s.now, s.newRun, &start, &stop);
        EXPECT_EQ(start, s.start);
        EXPECT_EQ(stop, s.stop);
    }
    // A start of the camera forgets the last stop: the first sample takes the stream time of its delivery,
    // also below 0 (a graph starts its stream time a little ahead).
    clock.reset(tick);
    std::int64_t start = 1, stop = 1;
    clock.stampInStreamTime(2000, tick, -70000, false, &start, &stop);
    EXPECT_EQ(start, -70000);
    EXPECT_EQ(stop, -70000);
}

// A sample filled while its pin was being paused is dropped: its stamp, taken after the pause began, leaves
// the times as they were, so the first sample of the next Run takes the stream time of its own delivery
// instead of the dropped sample's later one.
TEST(SampleStamps, ADroppedSampleLeavesTheTimesAsTheyWere) {
    struct Case {
        const char* what;
        bool deliveredBefore; // a sample went out before the pause
        std::uint64_t stepUs; // camera timestamp step per frame; 0: no timestamps
    };
    const Case cases[] = {{"no sample delivered before the pause", false, 4000},
                          {"frames without timestamps after a delivered one", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dshow::SampleStamps stamps;
        stamps.reset(0);
        stamps.newRun();
        std::uint64_t camera = 1000000;
        std::int64_t start = -1, stop = -1;
        if (c.deliveredBefore) {
            stamps.stamp(c.stepUs ? camera : 0, 10, true, 5000, &start, &stop);
            EXPECT_EQ(stop, 5000);
            stamps.commit();
        }
        // Paused at stream time 100,000 (10 ms); the frame being converted then comes out 0.3 s later and
        // is dropped.
        camera += c.stepUs;
        stamps.stamp(c.stepUs ? camera : 0, 310, true, 3100000, &start, &stop);
        // The graph runs again where its stream time stopped.
        stamps.newRun();
        camera += c.stepUs;
        stamps.stamp(c.stepUs ? camera : 0, 400, true, 110000, &start, &stop);
        EXPECT_EQ(start, 110000);
        EXPECT_EQ(stop, 110000);
        stamps.commit();
        // The run goes on from there.
        camera += c.stepUs;
        stamps.stamp(c.stepUs ? camera : 0, 404, true, 200000, &start, &stop);
        EXPECT_EQ(start, 110000);
        EXPECT_EQ(stop, 150000);
        stamps.commit();
    }
}

// Without a reference clock the camera's own times go on only with the delivered samples.
TEST(SampleStamps, WithoutAClockADroppedSampleTakesNoTime) {
    dshow::SampleStamps stamps;
    stamps.reset(0);
    std::int64_t start = -1, stop = -1;
    stamps.stamp(0, 40, false, 0, &start, &stop);
    stamps.commit();
    EXPECT_EQ(stop, 400000);
    stamps.stamp(0, 70, false, 0, &start, &stop); // dropped
    stamps.stamp(0, 100, false, 0, &start, &stop);
    EXPECT_EQ(start, 400000);
    EXPECT_EQ(stop, 1000000); // 60 ms since the last delivered sample's tick
}

TEST(Rgb24Math, SizesAndRatesStayInTheirFields) {
    EXPECT_EQ(dshow::Rgb24ImageSize(1920, 1080), 6220800u);
    EXPECT_EQ(dshow::Rgb24ImageSize(1921, 2), 11528u); // rows padded to 4 bytes
    EXPECT_EQ(dshow::Rgb24ImageSize(3, -2), 24u);      // top-down
    EXPECT_EQ(dshow::Rgb24ImageSize(0, 10), 0u);
    EXPECT_EQ(dshow::Rgb24ImageSize(100000, 100000), 0u); // past 32 bits
    EXPECT_EQ(dshow::Rgb24BitRate(30, 6220800), 1492992000u);
    EXPECT_EQ(dshow::Rgb24BitRate(30, 3840 * 2160 * 3), 0xFFFFFFFFu); // saturates instead of wrapping
    EXPECT_EQ(dshow::AverageTimePerFrame(0), 333333);
    EXPECT_EQ(dshow::AverageTimePerFrame(25), 400000);
    EXPECT_EQ(dshow::MinBitsPerSecond(6220800), 49766400);
    EXPECT_EQ(dshow::MaxBitsPerSecond(6220800), 1244160000);
    EXPECT_EQ(dshow::MaxBitsPerSecond(16000000), 0x7FFFFFFF); // saturates instead of wrapping
    EXPECT_EQ(dshow::MaxBitsPerSecond(1000), 200000);
}

TEST(St4Coding, PulsesAndRefusals) {
    dshow::St4Request r{};
    ASSERT_TRUE(dshow::St4CameraPulse(1, 1000, &r));
    EXPECT_EQ(r.request, 0x83);
    EXPECT_EQ(r.value, 33);
    EXPECT_EQ(r.index, 10);
    ASSERT_TRUE(dshow::St4CameraPulse(4, 65535 * 30 + 29, &r));
    EXPECT_EQ(r.value, 65535);
    EXPECT_FALSE(dshow::St4CameraPulse(4, 65536 * 30, &r)); // too long for the request
    EXPECT_FALSE(dshow::St4CameraPulse(5, 100, &r));
    EXPECT_FALSE(dshow::St4CameraPulse(0x7F, 100, &r)); // would name another vendor request

    std::uint8_t report[4] = {};
    ASSERT_TRUE(dshow::St4HidPulse(1, 1000, report));
    EXPECT_EQ(report[0], 3);
    EXPECT_EQ(report[1], 0x83);
    EXPECT_EQ(report[2], 0xE8);
    EXPECT_EQ(report[3], 0x03);
    ASSERT_TRUE(dshow::St4HidPulse(4, 0, report));
    EXPECT_EQ(report[1], 0x86);
    EXPECT_FALSE(dshow::St4HidPulse(2, 65536, report));
    EXPECT_FALSE(dshow::St4HidPulse(5, 10, report));
}

} // namespace
