// Which property pages the filter lists for a camera, in the order a property frame shows them.
#pragma once

#include <vector>

namespace dshow {

enum class PageId {
    Exposure,
    Roi,
    ColorRgb,
    Histogram,
    Cooling,
    Cg,
    Misc2,
    Misc2BitDepth,
    Misc4Ascom,
    Misc4BitDepthAscom,
    Misc5Ascom,
    Misc5BitDepthAscom,
    Preset,
};

// What the camera answers: a colour sensor, bin/skip readout, more than 8 bits, a cooler or fan, the
// conversion-gain option.
struct PageFlags {
    bool colour = false;
    bool skip = false;
    bool deep = false;
    bool cooling = false;
    bool cg = false;
};

// Exposure, ROI, colour (colour cameras), histogram, cooling, conversion gain, one misc page, preset.
std::vector<PageId> ChoosePages(const PageFlags& flags);

} // namespace dshow
