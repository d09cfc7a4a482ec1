// The filter's page list for each kind of camera.
#include "dshow/logic/page_choice.h"

#include <gtest/gtest.h>

namespace {

using dshow::PageFlags;
using dshow::PageId;

// Feeds ChoosePages six flag combinations and compares the page lists, order included. Exposure
// comes first and Preset last in each list, with exactly one of the Misc variants just before
// Preset.
TEST(PageChoice, ListFollowsTheCamera) {
    using P = PageId;
    struct Case {
        PageFlags flags;
        std::vector<PageId> pages;
    } cases[] = {
        // Monochrome, 12 bits, no cooler: no colour page.
        {{false, false, true, false, false},
         {P::Exposure, P::Roi, P::Histogram, P::Misc2BitDepth, P::Preset}},
        {{false, false, false, false, true}, {P::Exposure, P::Roi, P::Histogram, P::Cg, P::Misc2, P::Preset}},
        {{true, false, false, false, false},
         {P::Exposure, P::Roi, P::ColorRgb, P::Histogram, P::Misc4Ascom, P::Preset}},
        {{true, true, true, true, true},
         {P::Exposure, P::Roi, P::ColorRgb, P::Histogram, P::Cooling, P::Cg, P::Misc5BitDepthAscom,
          P::Preset}},
        {{true, false, true, true, false},
         {P::Exposure, P::Roi, P::ColorRgb, P::Histogram, P::Cooling, P::Misc4BitDepthAscom, P::Preset}},
        {{true, true, false, false, false},
         {P::Exposure, P::Roi, P::ColorRgb, P::Histogram, P::Misc5Ascom, P::Preset}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dshow::ChoosePages(c.flags), c.pages);
        // Guards the table itself: Exposure, Roi, Histogram, one Misc page and Preset make five,
        // and colour, cooling and cg add one page each. With all flags set that is 5 + 3 = 8.
        EXPECT_EQ(c.pages.size(), 5u + c.flags.colour + c.flags.cooling + c.flags.cg);
    }
}

} // namespace
