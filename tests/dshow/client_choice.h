// How a capture client chooses a capability of a pin's stream configuration: a requested size must lie
// within [MinOutputSize, MaxOutputSize], a requested rate within the rates of [MinFrameInterval,
// MaxFrameInterval] (the rule of a widely used command-line capture client, in its own terms: frames per
// second against 10,000,000 / interval).
#pragma once

#include <cstdint>

namespace dshowtest {

struct Offered {
    std::int64_t minWidth, minHeight, maxWidth, maxHeight;
    std::int64_t minFrameInterval, maxFrameInterval; // 100-ns units
};

inline bool SizeChosen(const Offered& o, std::int64_t width, std::int64_t height) {
    return width >= o.minWidth && width <= o.maxWidth && height >= o.minHeight && height <= o.maxHeight;
}

inline bool RateChosen(const Offered& o, double fps) {
    if (o.minFrameInterval <= 0 || o.maxFrameInterval <= 0) return false;
    return !(fps > 1e7 / static_cast<double>(o.minFrameInterval) ||
             fps < 1e7 / static_cast<double>(o.maxFrameInterval));
}

inline bool IntervalChosen(const Offered& o, std::int64_t interval) {
    return interval >= o.minFrameInterval && interval <= o.maxFrameInterval;
}

} // namespace dshowtest
