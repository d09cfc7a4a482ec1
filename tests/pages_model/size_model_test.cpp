// The size pages' choices: the selected index of a column, labels, the two-by-two still rule, and the
// packing of trackbar ranges with negative minima.
#include "pages/model/size_model.h"

#include <gtest/gtest.h>

namespace {

TEST(SizeModel, ColumnSelection) {
    const bool none[3] = {false, false, false};
    const bool second[3] = {false, true, false};
    const bool two[3] = {false, true, true};
    EXPECT_EQ(pages::ReadColumnSelection(none, 2), 2); // nothing checked: the index stays
    EXPECT_EQ(pages::ReadColumnSelection(second, 0), 1);
    EXPECT_EQ(pages::ReadColumnSelection(two, 0), 1); // the first checked button wins
}

TEST(SizeModel, Labels) {
    EXPECT_EQ(pages::ResolutionLabel(1920, 1080), "1920 * 1080");
    EXPECT_EQ(pages::ResolutionLabel(0, 0), "0 * 0");
}

TEST(SizeModel, SecondStillButtonOnlyWithSecondPreview) {
    struct Case {
        int preview, still;
        std::uint32_t count;
        bool enabled;
        int stillAfter;
    } cases[] = {
        {0, 1, 1, false, 0}, {0, 0, 1, false, 0}, {1, 1, 1, true, 1},
        {1, 0, 1, true, 0},  {0, 1, 2, true, 1},  {0, 1, 0, true, 1},
    };
    for (const auto& c : cases) {
        const auto s = pages::Size22StillColumn(c.preview, c.still, c.count);
        EXPECT_EQ(s.secondEnabled, c.enabled) << c.preview << c.still << c.count;
        EXPECT_EQ(s.stillIndex, c.stillAfter) << c.preview << c.still << c.count;
    }
}

TEST(SizeModel, TrackbarRangeHalvesAreSigned16Bit) {
    EXPECT_EQ(pages::PackTrackbarRange(-127, 127), 0x007FFF81u);
    EXPECT_EQ(pages::PackTrackbarRange(-180, 180), 0x00B4FF4Cu);
    EXPECT_EQ(pages::PackTrackbarRange(20, 180), 0x00B40014u);
}

} // namespace
