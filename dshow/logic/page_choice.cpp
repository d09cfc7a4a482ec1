/*
 * Builds the page list in display order: the fixed pages go in unconditionally, the optional ones
 * by flag, and one misc page is chosen by colour, depth and readout.
 */
#include "dshow/logic/page_choice.h"

namespace dshow {

std::vector<PageId> ChoosePages(const PageFlags& f) {
    std::vector<PageId> pages{PageId::Exposure, PageId::Roi};
    if (f.colour) pages.push_back(PageId::ColorRgb);
    pages.push_back(PageId::Histogram);
    if (f.cooling) pages.push_back(PageId::Cooling);
    if (f.cg) pages.push_back(PageId::Cg);
    if (f.colour) {
        if (f.deep)
            pages.push_back(f.skip ? PageId::Misc5BitDepthAscom : PageId::Misc4BitDepthAscom);
        else
            pages.push_back(f.skip ? PageId::Misc5Ascom : PageId::Misc4Ascom);
    } else {
        // Without colour the skip flag plays no part; only the depth picks the page.
        pages.push_back(f.deep ? PageId::Misc2BitDepth : PageId::Misc2);
    }
    pages.push_back(PageId::Preset);
    return pages;
}

} // namespace dshow
