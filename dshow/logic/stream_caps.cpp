#include "dshow/logic/stream_caps.h"

#include "dshow/logic/rgb24_math.h"

#include <algorithm>
#include <limits>

namespace dshow {

CapabilityRange StreamCapability(std::int32_t width, std::int32_t height, std::uint32_t nominalFps,
                                 bool exposureKnown, std::int64_t longestExposureUs) {
    CapabilityRange r;
    r.minWidth = r.maxWidth = width;
    r.minHeight = r.maxHeight = height;
    r.minFrameInterval = AverageTimePerFrame(nominalFps);
    r.maxFrameInterval = r.minFrameInterval;
    if (exposureKnown && longestExposureUs > 0) {
        // The longest exposure in 100-ns units: exposures of an hour and more lie beyond 32 bits there.
        constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 10;
        const std::int64_t slowest = std::min(longestExposureUs, kLimit) * 10;
        r.maxFrameInterval = std::max(r.minFrameInterval, slowest);
    }
    return r;
}

} // namespace dshow
