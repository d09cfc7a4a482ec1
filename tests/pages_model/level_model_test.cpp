// The histogram page's level rules and plot positions.
#include "pages/model/level_model.h"

#include <gtest/gtest.h>

namespace {

using namespace pages;

Levels Make(std::initializer_list<int> lows, std::initializer_list<int> highs) {
    Levels l;
    int i = 0;
    for (int v : lows)
        l.low[i++] = static_cast<std::uint16_t>(v);
    i = 0;
    for (int v : highs)
        l.high[i++] = static_cast<std::uint16_t>(v);
    return l;
}

TEST(LevelModel, ChoosingRgbMergesTheColourRanges) {
    const Levels merged = MergeColourLevels(Make({10, 20, 30, 40}, {200, 220, 240, 250}));
    EXPECT_EQ(merged, Make({10, 10, 10, 40}, {240, 240, 240, 250}));
    EXPECT_EQ(ShownLevels(Make({10, 20, 30, 40}, {200, 220, 240, 250}), kChannelRgb), (LevelPair{10, 240}));
    EXPECT_EQ(ShownLevels(Make({10, 20, 30, 40}, {200, 220, 240, 250}), 2), (LevelPair{30, 240}));
}

TEST(LevelModel, TypedValues) {
    const Levels start = Make({5, 20, 30, 0}, {250, 220, 200, 255});
    struct Case {
        int channel;
        bool low;
        int value;
        Levels expected;
    } cases[] = {
        // A low above the channel's high swaps the two.
        {2, true, 250, Make({5, 20, 200, 0}, {250, 220, 250, 255})},
        {2, false, 10, Make({5, 20, 10, 0}, {250, 220, 30, 255})},
        {3, true, 77, Make({5, 20, 30, 77}, {250, 220, 200, 255})},
        // Channel 4, low edit: m is the largest colour high.
        {4, true, 100, Make({100, 100, 100, 0}, {250, 250, 250, 255})},
        {4, true, 252, Make({250, 250, 250, 0}, {252, 252, 252, 255})},
        // Channel 4, high edit: m is the smallest colour low.
        {4, false, 150, Make({5, 5, 5, 0}, {150, 150, 150, 255})},
        {4, false, 2, Make({2, 2, 2, 0}, {5, 5, 5, 255})},
    };
    for (const auto& c : cases) {
        const Levels got =
            c.low ? ApplyTypedLow(start, c.channel, c.value) : ApplyTypedHigh(start, c.channel, c.value);
        EXPECT_EQ(got, c.expected) << c.channel << " " << c.low << " " << c.value;
    }
}

TEST(LevelModel, TypedTextIsReadAsASignedNumberAndClamped) {
    EXPECT_EQ(ParseLevel(u"128"), 128);
    EXPECT_EQ(ParseLevel(u" 7 "), 7);
    EXPECT_EQ(ParseLevel(u"-5"), 0);
    EXPECT_EQ(ParseLevel(u"300"), 255);
    EXPECT_EQ(ParseLevel(u"99999999999999999999"), 255);
    for (const char16_t* bad : {u"", u"abc", u"1x", u"-", u"1.5", u"0x10"})
        EXPECT_FALSE(ParseLevel(bad).has_value());
}

TEST(LevelModel, DroppedLinesAreOrderedAndSeparated) {
    const Levels start = Make({10, 20, 30, 40}, {128, 220, 240, 128});
    // The low line dropped on the high line of one channel at 128.
    EXPECT_EQ(ApplyDroppedLine(start, 3, true, 128), Make({10, 20, 30, 127}, {128, 220, 240, 129}));
    EXPECT_EQ(ApplyDroppedLine(start, 0, true, 200), Make({128, 20, 30, 40}, {200, 220, 240, 128}));
    // At the ends the separation stays within 0 .. 255.
    EXPECT_EQ(OrderAndSeparate({0, 0}), (LevelPair{0, 1}));
    EXPECT_EQ(OrderAndSeparate({255, 255}), (LevelPair{254, 255}));
    // Channel 4 sets the three colour lines, nothing else.
    EXPECT_EQ(ApplyDroppedLine(start, kChannelRgb, false, 60), Make({10, 20, 30, 40}, {60, 60, 60, 128}));
}

TEST(LevelGeometry, PositionsForNarrowAndWidePlots) {
    const Plot wide{10, 0, 10 + 510, 100};
    EXPECT_EQ(LevelX(wide, 0), 10);
    EXPECT_EQ(LevelX(wide, 255), 520);
    EXPECT_EQ(LevelX(wide, 128), 266);
    EXPECT_EQ(LevelAtX(wide, 266), 128);
    EXPECT_EQ(TickX(wide, 50), 110);
    // Curve points are spread over the plot also when it is narrower than 256 pixels: with an integer
    // width / 255 every point would fall on the left edge.
    const Plot narrow{0, 0, 200, 50};
    EXPECT_EQ(CurveX(narrow, 0), 0);
    EXPECT_EQ(CurveX(narrow, 128), 100);
    EXPECT_EQ(CurveX(narrow, 255), 200);
    EXPECT_EQ(TickX(narrow, 200), 156);
    EXPECT_EQ(CurveY(narrow, 10.f, 10.f), -1 + 50 - 50);
    EXPECT_EQ(CurveY(narrow, 0.f, 10.f), 49);
    EXPECT_EQ(CurveY(narrow, 5.f, 10.f), 24);
    // Mouse positions past the plot's ends give the end levels.
    EXPECT_EQ(LevelAtX(narrow, -40), 0);
    EXPECT_EQ(LevelAtX(narrow, 900), 255);
}

// The level under a point: trunc((x - left) x 255 / width), worked out by hand for plots whose width is no
// multiple of 255, where scaling by 256 or rounding would give another level.
TEST(LevelGeometry, LevelUnderAPointTruncatesTimes255OverTheWidth) {
    struct Case {
        int left, width, x, level;
    } cases[] = {
        {7, 300, 7, 0},     {7, 300, 9, 1},     {7, 300, 82, 63},   {7, 300, 157, 127},
        {7, 300, 232, 191}, {7, 300, 306, 254}, {7, 300, 307, 255}, {7, 300, 0, 0},
        {7, 300, 400, 255}, {0, 511, 2, 0},     {0, 511, 510, 254}, {0, 511, 511, 255},
    };
    for (const Case& c : cases) {
        const Plot plot{c.left, 0, c.left + c.width, 100};
        EXPECT_EQ(LevelAtX(plot, c.x), c.level) << c.left << "+" << c.width << " at " << c.x;
    }
}

TEST(LevelGeometry, APlotWithoutAreaDividesByNothing) {
    const Plot empty{30, 10, 30, 10};
    EXPECT_EQ(LevelAtX(empty, 31), 0);
    EXPECT_EQ(LevelX(empty, 200), 30);
    EXPECT_EQ(CurveX(empty, 255), 30);
    EXPECT_EQ(CurveY(empty, 3.f, 0.f), 9);
    EXPECT_EQ(HitLevelLine(empty, Levels{}, 3, 30, 10, 2), 0);
    const Plot inverted{50, 50, 10, 10};
    EXPECT_EQ(LevelAtX(inverted, 20), 0);
    EXPECT_EQ(inverted.Width(), 0);
}

TEST(LevelGeometry, HitTestOfTheLines) {
    const Plot plot{0, 0, 255, 100};
    const Levels l = Make({10, 20, 30, 40}, {200, 220, 240, 250});
    EXPECT_EQ(HitLevelLine(plot, l, 3, 42, 50, 2), 1);
    EXPECT_EQ(HitLevelLine(plot, l, 3, 43, 50, 2), 0);
    EXPECT_EQ(HitLevelLine(plot, l, 3, 248, 50, 2), 2);
    EXPECT_EQ(HitLevelLine(plot, l, kChannelRgb, 11, 50, 2), 1);  // the smallest colour low
    EXPECT_EQ(HitLevelLine(plot, l, kChannelRgb, 240, 99, 2), 2); // the largest colour high
    EXPECT_EQ(HitLevelLine(plot, l, 3, 40, 101, 2), 0);           // below the plot
}

} // namespace
