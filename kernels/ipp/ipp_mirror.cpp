#include "kernels/ipp/ipp_mirror.h"

#include <cstddef>

#include "kernels/geometry/pixel_reverse.h"
#include "kernels/ipp/ipp_gauss.h"

namespace {

int Mirror(std::uint8_t* frame, std::int32_t step, std::int32_t width, std::int32_t height,
           std::int32_t channels, std::size_t sampleBytes, IppAxis axis) {
    if (!frame) return kIppErrNull;
    if (width <= 0 || height <= 0 || (channels != 1 && channels != 3 && channels != 4)) return kIppErrSize;
    const std::size_t ps = sampleBytes * static_cast<std::size_t>(channels);
    if (step <= 0 || static_cast<std::size_t>(step) < ps * static_cast<std::size_t>(width)) return kIppErrArg;
    const std::size_t s = static_cast<std::size_t>(step), w = static_cast<std::size_t>(width);
    switch (axis) {
    case IppAxis::Vertical:
        for (std::int32_t y = 0; y < height; ++y)
            geometry_detail::ReverseRow(frame + y * s, w, ps);
        break;
    case IppAxis::Horizontal:
        // Only the pixels move; the bytes past width x channels of each row stay in place.
        for (std::int32_t i = 0; i < height / 2; ++i) {
            std::uint8_t* a = frame + i * s;
            std::uint8_t* b = frame + (height - 1 - i) * s;
            for (std::size_t k = 0; k < w * ps; ++k) {
                const std::uint8_t t = a[k];
                a[k] = b[k];
                b[k] = t;
            }
        }
        break;
    case IppAxis::Both:
        for (std::int32_t i = 0; i < height / 2; ++i)
            geometry_detail::SwapReversed(frame + i * s, frame + (height - 1 - i) * s, w, ps);
        if (height & 1) geometry_detail::ReverseRow(frame + (height / 2) * s, w, ps);
        break;
    default:
        return kIppErrArg;
    }
    return kIppOk;
}

} // namespace

int IppMirror8uIR(std::uint8_t* frame, std::int32_t step, std::int32_t width, std::int32_t height,
                  std::int32_t channels, IppAxis axis) {
    return Mirror(frame, step, width, height, channels, 1, axis);
}

int IppMirror16uIR(std::uint16_t* frame, std::int32_t step, std::int32_t width, std::int32_t height,
                   std::int32_t channels, IppAxis axis) {
    return Mirror(reinterpret_cast<std::uint8_t*>(frame), step, width, height, channels, 2, axis);
}
