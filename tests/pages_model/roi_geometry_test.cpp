// The ROI page's geometry: layout, the rectangle on the canvas under flips, hit tests, nudges and drags.
#include "pages/model/roi_geometry.h"

#include <gtest/gtest.h>

namespace {

using namespace pages;

TEST(RoiLayout, ScaledDownCentredNeverEnlarged) {
    const RoiLayout big = MakeRoiLayout(4000, 3000, 600, 380);
    EXPECT_NEAR(big.scale, 380.0 / 3000.0, 1e-12);
    EXPECT_EQ(big.image.right - big.image.left, 506);
    EXPECT_EQ(big.image.bottom - big.image.top, 380);
    EXPECT_EQ(big.image.left, 46);
    EXPECT_EQ(big.image.top, 0);

    const RoiLayout small = MakeRoiLayout(320, 240, 600, 380);
    EXPECT_EQ(small.scale, 1.0);
    EXPECT_EQ(small.image, (IntRect{140, 70, 460, 310}));
}

TEST(RoiLayout, WithoutSizeOrCanvasNothingHitsOrDrags) {
    for (const RoiLayout& l : {MakeRoiLayout(0, 0, 600, 380), MakeRoiLayout(4000, 3000, 0, 0),
                               MakeRoiLayout(4000, 3000, 0, 380), MakeRoiLayout(-5, 10, 600, 380)}) {
        EXPECT_FALSE(l.Usable());
        const IntRect r = RectToCanvas(l, {0, 0, 0, 0}, {});
        for (int x : {0, 300, 599})
            EXPECT_EQ(HitRoi(l, r, x, 190, 2), RoiHit::None);
        EXPECT_FALSE(DragRoi(l, RoiHit::Draw, {0, 0, 10, 10}, 300, 190, 310, 200, {}).has_value());
        EXPECT_FALSE(DragRoi(l, RoiHit::Move, {0, 0, 10, 10}, 300, 190, 310, 200, {}).has_value());
    }
}

// The flip is taken in sensor pixels before scaling: a rectangle at the sensor's left edge shows at the
// image's right edge on the canvas when flipped, whatever the scale.
TEST(RoiCanvas, FlipsInSensorPixelsThenScale) {
    const RoiLayout l = MakeRoiLayout(4000, 3000, 600, 380); // s = 0.1266, image 46..552 x 0..380
    const IntRect sensor{0, 0, 1000, 600};
    EXPECT_EQ(RectToCanvas(l, sensor, {}), (IntRect{46, 0, 46 + 126, 76}));
    EXPECT_EQ(RectToCanvas(l, sensor, {true, false}), (IntRect{46 + 380, 0, 46 + 506, 76}));
    EXPECT_EQ(RectToCanvas(l, sensor, {false, true}), (IntRect{46, 304, 46 + 126, 380}));
    // Back from the canvas: drawing over the shown rectangle of a flipped camera gives the same sensor
    // rectangle within one scale step.
    const IntRect shown = RectToCanvas(l, sensor, {true, true});
    const auto drawn =
        DragRoi(l, RoiHit::Draw, {}, shown.left, shown.top, shown.right, shown.bottom, {true, true});
    ASSERT_TRUE(drawn.has_value());
    EXPECT_NEAR(drawn->left, 0, 8);
    EXPECT_NEAR(drawn->right, 1000, 8);
    EXPECT_NEAR(drawn->top, 0, 8);
    EXPECT_NEAR(drawn->bottom, 600, 8);
}

TEST(RoiHitTest, EdgesInsideAndImage) {
    const RoiLayout l = MakeRoiLayout(320, 240, 600, 380); // image 140..460 x 70..310
    const IntRect r{200, 100, 300, 200};
    struct Case {
        int x, y;
        RoiHit hit;
    } cases[] = {{250, 101, RoiHit::Top},   {250, 198, RoiHit::Bottom}, {202, 150, RoiHit::Left},
                 {299, 150, RoiHit::Right}, {250, 150, RoiHit::Move},   {150, 80, RoiHit::Draw},
                 {100, 80, RoiHit::None},   {250, 96, RoiHit::Draw}};
    for (const auto& c : cases)
        EXPECT_EQ(HitRoi(l, r, c.x, c.y, 2), c.hit) << c.x << "," << c.y;
}

TEST(RoiNudge, ArrowKeysMoveOneSensorPixelAndStayInside) {
    const RoiLayout l = MakeRoiLayout(320, 240, 600, 380);
    EXPECT_EQ(NudgeRoi(l, {0, 10, 50, 60}, -1, 0, {}), (IntRect{0, 10, 50, 60}));
    EXPECT_EQ(NudgeRoi(l, {0, 10, 50, 60}, -1, 0, {true, false}), (IntRect{1, 10, 51, 60}));
    EXPECT_EQ(NudgeRoi(l, {5, 10, 50, 60}, 0, 1, {}), (IntRect{5, 11, 50, 61}));
    EXPECT_EQ(NudgeRoi(l, {5, 10, 50, 60}, 0, 1, {false, true}), (IntRect{5, 9, 50, 59}));
    EXPECT_EQ(NudgeRoi(l, {200, 180, 319, 239}, 1, 1, {}), (IntRect{200, 180, 319, 239}));
}

TEST(RoiDrag, StepsByHitTypeFlipsAndClamps) {
    const RoiLayout l = MakeRoiLayout(640, 480, 320, 240); // s = 0.5, image 0..320 x 0..240
    const IntRect start{100, 100, 200, 200};
    const Flips none{}, h{true, false}, v{false, true};
    struct Case {
        RoiHit hit;
        Flips flips;
        int sx, sy, x, y;
        std::optional<IntRect> expected;
    } cases[] = {
        {RoiHit::Top, none, 75, 50, 75, 40, IntRect{100, 80, 200, 200}},
        {RoiHit::Top, v, 75, 140, 75, 130, IntRect{100, 100, 200, 220}},
        {RoiHit::Bottom, none, 75, 100, 75, 110, IntRect{100, 100, 200, 220}},
        {RoiHit::Right, none, 100, 75, 110, 75, IntRect{100, 100, 220, 200}},
        {RoiHit::Right, h, 120, 75, 110, 75, IntRect{120, 100, 200, 200}},
        {RoiHit::Left, none, 50, 75, 45, 75, IntRect{90, 100, 200, 200}},
        // A resize past the opposite edge turns the rectangle round.
        {RoiHit::Left, none, 50, 75, 150, 75, IntRect{200, 100, 300, 200}},
        // A move against an edge keeps the size.
        {RoiHit::Move, none, 75, 75, 0, 75, IntRect{0, 100, 100, 200}},
        {RoiHit::Move, none, 75, 75, 320, 239, IntRect{539, 379, 639, 479}},
        {RoiHit::Move, h, 75, 75, 85, 75, IntRect{80, 100, 180, 200}},
        // A resize against an edge is cut there.
        {RoiHit::Bottom, none, 75, 100, 75, 300, IntRect{100, 100, 200, 479}},
        // A new rectangle, either way round; a click without movement writes nothing.
        {RoiHit::Draw, none, 10, 20, 60, 80, IntRect{20, 40, 120, 160}},
        {RoiHit::Draw, none, 60, 80, 10, 20, IntRect{20, 40, 120, 160}},
        {RoiHit::Draw, h, 10, 20, 60, 80, IntRect{520, 40, 620, 160}},
        {RoiHit::Draw, none, 60, 80, 60, 80, std::nullopt},
        // A line is no rectangle.
        {RoiHit::Draw, none, 10, 20, 60, 20, std::nullopt},
        {RoiHit::Top, none, 75, 50, 75, 100, std::nullopt},
        {RoiHit::None, none, 75, 50, 75, 100, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = DragRoi(l, c.hit, start, c.sx, c.sy, c.x, c.y, c.flips);
        EXPECT_EQ(got, c.expected) << static_cast<int>(c.hit) << " " << c.flips.horizontal << c.flips.vertical
                                   << " -> " << c.x << "," << c.y;
        if (got) {
            EXPECT_GE(got->left, 0);
            EXPECT_GE(got->top, 0);
            EXPECT_LT(got->right, 640);
            EXPECT_LT(got->bottom, 480);
        }
    }
}

} // namespace
