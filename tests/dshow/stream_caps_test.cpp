// The ranges one capability of the stream configuration offers, and what a client's choice makes of them.
#include "dshow/logic/stream_caps.h"
#include "tests/dshow/client_choice.h"

#include <gtest/gtest.h>

namespace {

// Checks the size and frame interval ranges of StreamCapability, first as plain numbers and then
// through a model of how a client picks a size and a rate. AsOffered links the two by copying the
// range into the client model's type. The copy goes by position, so its order must match the
// members of Offered.
dshowtest::Offered AsOffered(const dshow::CapabilityRange& r) {
    return {r.minWidth, r.minHeight, r.maxWidth, r.maxHeight, r.minFrameInterval, r.maxFrameInterval};
}

TEST(StreamCaps, OneFixedSizeAndTheIntervalsFromTheNominalRateToTheLongestExposure) {
    struct Case {
        const char* what;
        std::uint32_t fps;
        bool exposureKnown;
        std::int64_t longestUs;
        std::int64_t minInterval, maxInterval;
    };
    // Intervals count 100 ns units: 10,000,000 / 30 gives 333333, and 2,000,000 us times 10 gives
    // 20,000,000. The longest interval never drops below the shortest: 1000 us would be 10,000
    // units, so 333333 is used for both.
    const Case cases[] = {
        {"no nominal rate: 30 fps; a 2 s exposure", 0, true, 2000000, 333333, 20000000},
        {"25 fps; an hour's exposure lies past 32 bits", 25, true, 3600000000, 400000, 36000000000},
        {"the longest exposure the camera can state", 30, true, 0xFFFFFFFF, 333333, 42949672950},
        {"an exposure range that cannot be read", 25, false, 3600000000, 400000, 400000},
        {"the longest exposure shorter than a frame", 30, true, 1000, 333333, 333333},
        {"no exposure at all", 10, true, 0, 1000000, 1000000},
        {"a negative exposure", 10, true, -5, 1000000, 1000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const dshow::CapabilityRange r =
            dshow::StreamCapability(1536, 1160, c.fps, c.exposureKnown, c.longestUs);
        EXPECT_EQ(r.minWidth, 1536);
        EXPECT_EQ(r.maxWidth, 1536);
        EXPECT_EQ(r.minHeight, 1160);
        EXPECT_EQ(r.maxHeight, 1160);
        EXPECT_EQ(r.minFrameInterval, c.minInterval);
        EXPECT_EQ(r.maxFrameInterval, c.maxInterval);
    }
}

TEST(StreamCaps, AClientFindsTheSizeAndAnyRateUpToTheNominalOne) {
    const dshowtest::Offered o = AsOffered(dshow::StreamCapability(1536, 1160, 30, true, 2000000));
    EXPECT_TRUE(dshowtest::SizeChosen(o, 1536, 1160));
    EXPECT_FALSE(dshowtest::SizeChosen(o, 1535, 1160));
    EXPECT_FALSE(dshowtest::SizeChosen(o, 1536, 1161));
    EXPECT_FALSE(dshowtest::SizeChosen(o, 0, 0));
    EXPECT_TRUE(dshowtest::RateChosen(o, 30));
    EXPECT_TRUE(dshowtest::RateChosen(o, 10));
    // Exactly on the limit: 0.5 frames a second is an interval of 20,000,000, the 2 s exposure.
    // 0.25 would need 40,000,000.
    EXPECT_TRUE(dshowtest::RateChosen(o, 0.5));
    EXPECT_FALSE(dshowtest::RateChosen(o, 31));   // faster than the camera
    EXPECT_FALSE(dshowtest::RateChosen(o, 0.25)); // slower than the longest exposure
    // Without the exposure range only the media type's own rate is offered (10,000,000 / 333,333 frames a
    // second, a hair above 30).
    const dshowtest::Offered fixed = AsOffered(dshow::StreamCapability(1536, 1160, 30, false, 0));
    EXPECT_TRUE(dshowtest::RateChosen(fixed, 1e7 / 333333));
    // 10 frames a second needs an interval of 1,000,000, but here both ends are 333333.
    EXPECT_FALSE(dshowtest::RateChosen(fixed, 10));
}

} // namespace
