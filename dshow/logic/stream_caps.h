// The frame sizes and intervals one capability of the stream configuration offers. Each capability is one
// fixed size; its frame intervals reach from the nominal rate of that size (the media type's interval) to the
// longest exposure, so that a client asking for a slower rate than the nominal one finds it.
#pragma once

#include <cstdint>

namespace dshow {

struct CapabilityRange {
    std::int32_t minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    std::int64_t minFrameInterval = 0, maxFrameInterval = 0; // 100-ns units
};

// The capability of a `width` x `height` resolution whose nominal rate is `nominalFps` (0: 30 fps, as the
// media type has it). `exposureKnown` tells whether the camera's exposure range could be read;
// `longestExposureUs` is its maximum in microseconds (a negative one counts as 0).
CapabilityRange StreamCapability(std::int32_t width, std::int32_t height, std::uint32_t nominalFps,
                                 bool exposureKnown, std::int64_t longestExposureUs);

} // namespace dshow
