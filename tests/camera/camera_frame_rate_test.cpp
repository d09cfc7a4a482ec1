// The frame-rate limiter at several rates and arrival patterns, and the frame statistics ring.
#include "camera/frame_rate.h"

#include <gtest/gtest.h>

namespace {

// Frames delivered out of `frames` arriving every `intervalMs` from tick `start`.
std::uint32_t Delivered(CFrameCount& lim, std::uint32_t frames, std::uint32_t intervalMs, std::uint32_t start = 1000) {
    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < frames; ++i)
        n += lim.Accept(start + i * intervalMs, false) ? 1 : 0;
    return n;
}

// Over ten seconds of frames arriving faster than the target, the delivered rate is the target (within one
// frame), at every rate of the option; frames slower than the target all pass.
TEST(FrameRateLimiter, DeliversTheRateAskedFor) {
    struct Case {
        std::uint32_t rate, intervalMs;
    } cases[] = {{1, 10}, {2, 10}, {3, 10}, {10, 10}, {15, 10}, {30, 10}, {30, 7}, {35, 10}, {40, 10},
                 {60, 10}, {63, 1}, {25, 16}, {30, 33}};
    for (const Case& c : cases) {
        CFrameCount lim;
        ASSERT_TRUE(lim.SetTargetRate(c.rate));
        const std::uint32_t frames = 10000 / c.intervalMs;
        const std::uint32_t arriving = 1000 / c.intervalMs; // per second
        const std::uint32_t expected = (c.rate < arriving ? c.rate : arriving) * 10;
        const std::uint32_t got = Delivered(lim, frames, c.intervalMs);
        EXPECT_LE(got, expected + 1) << c.rate << " fps at " << c.intervalMs << " ms";
        EXPECT_GE(got + 1, expected) << c.rate << " fps at " << c.intervalMs << " ms";
    }
}

TEST(FrameRateLimiter, JitteredArrivalAndGaps) {
    CFrameCount lim;
    lim.SetTargetRate(20);
    // Arrival jitters between 5 and 15 ms (average 10): still 20 a second.
    std::uint32_t tick = 5000, n = 0;
    for (int i = 0; i < 1000; ++i) {
        tick += (i % 2) ? 5 : 15;
        n += lim.Accept(tick, false);
    }
    EXPECT_NEAR(n, 200, 1);
    // A long gap earns no burst: after 5 s without frames, frames every 10 ms give one at once, then the rate.
    tick += 5000;
    EXPECT_TRUE(lim.Accept(tick, false));
    std::uint32_t burst = 0;
    for (int i = 1; i <= 10; ++i)
        burst += lim.Accept(tick + 10 * i, false);
    EXPECT_LE(burst, 3u);
    // The tick count wrapping changes nothing.
    CFrameCount wrap;
    wrap.SetTargetRate(30);
    EXPECT_NEAR(Delivered(wrap, 1000, 10, 0xFFFFFFFFu - 5000), 300, 1);
}

TEST(FrameRateLimiter, StillsNoLimitAndOff) {
    CFrameCount lim;
    EXPECT_EQ(Delivered(lim, 100, 1), 100u); // off
    EXPECT_FALSE(lim.SetTargetRate(64));
    EXPECT_EQ(lim.TargetRate(), 0u);
    lim.SetTargetRate(10);
    EXPECT_EQ(lim.SlotsPerFrame(), 10u);
    EXPECT_TRUE(lim.Accept(1000, false));
    for (std::uint32_t t = 1001; t < 1050; ++t)
        EXPECT_TRUE(lim.Accept(t, true)); // stills pass and are not counted
    EXPECT_TRUE(lim.Accept(1100, false)); // 100 ms after the last counted frame
    lim.SetNoLimit(true);
    EXPECT_EQ(Delivered(lim, 50, 1, 1101), 50u);
    lim.SetNoLimit(false);
    EXPECT_FALSE(lim.Accept(1151, false)); // the no-limit frames were not counted either: 51 ms earned ~0.5
}

TEST(FrameStatistics, RingOfSamplesAtLeast200MsApart) {
    CFrameRate r;
    std::uint32_t frames = 0, ms = 0, total = 0;
    r.Read(1000, false, &frames, &ms, &total);
    EXPECT_EQ(total, 0u);
    for (std::uint32_t t = 1000; t < 1000 + 10000; t += 10) {
        r.AddGrabbed(t);
        if (t % 20 == 0) r.AddDelivered(t);
    }
    r.Read(11000, false, &frames, &ms, &total);
    EXPECT_EQ(total, 1000u);
    // The ring holds the last 20 samples, 200 ms apart (7000 .. 10800): the oldest is 4 s old.
    EXPECT_EQ(ms, 4000u);
    EXPECT_EQ(frames, 1000u - 601u);
    r.Read(11000, true, &frames, &ms, &total);
    EXPECT_EQ(total, 500u);
    r.Reset();
    r.Read(11000, false, &frames, &ms, &total);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(ms, 0u);
}

} // namespace
