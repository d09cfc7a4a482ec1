/*
 * Flips a frame in place, left-right, top-bottom or both. The two public entries turn 8-bit and
 * 16-bit frames into a byte pointer and a sample size, and one shared routine checks the
 * arguments, derives pixel and row sizes and walks the rows. Rows are swapped in pairs from the
 * outside in, so no second frame is needed.
 */
#include "kernels/ipp/ipp_mirror.h"

#include <cstddef>

#include "kernels/geometry/pixel_reverse.h"

namespace lvx::ipp {
namespace {

IppStatus Mirror(std::uint8_t* frame, int step, IppSize roi, int channels, std::size_t sampleBytes,
                 IppAxis axis) {
    if (!frame) return IppStatus::NullPointer;
    if (roi.width <= 0 || roi.height <= 0) return IppStatus::BadSize;
    if (channels != 1 && channels != 3 && channels != 4) return IppStatus::BadArgument;
    const std::size_t ps = sampleBytes * static_cast<std::size_t>(channels);
    const std::size_t w = static_cast<std::size_t>(roi.width), h = static_cast<std::size_t>(roi.height);
    // For 10 pixels of 3 channels at 16 bits, ps is 6 and the step must be at least 60.
    if (step <= 0 || static_cast<std::size_t>(step) < ps * w) return IppStatus::BadStep;
    const std::size_t s = static_cast<std::size_t>(step);
    switch (axis) {
    case IppAxis::Vertical:
        for (std::size_t y = 0; y < h; ++y)
            geometry_detail::ReverseRow(frame + y * s, w, ps);
        return IppStatus::Ok;
    case IppAxis::Horizontal:
        // Only the pixels move; the bytes past width x channels of each row stay in place.
        for (std::size_t i = 0; i < h / 2; ++i)
            geometry_detail::SwapBytes(frame + i * s, frame + (h - 1 - i) * s, w * ps);
        return IppStatus::Ok;
    case IppAxis::Both:
        for (std::size_t i = 0; i < h / 2; ++i)
            geometry_detail::SwapReversed(frame + i * s, frame + (h - 1 - i) * s, w, ps);
        // With an odd height the middle row has no partner: for 5 rows the loop swaps 0 with 4 and
        // 1 with 3, and row 2 is reversed in itself.
        if (h & 1) geometry_detail::ReverseRow(frame + (h / 2) * s, w, ps);
        return IppStatus::Ok;
    }
    return IppStatus::BadArgument;
}

} // namespace

IppStatus IppMirror8uIR(std::uint8_t* frame, int step, IppSize roi, int channels, IppAxis axis) {
    return Mirror(frame, step, roi, channels, 1, axis);
}

IppStatus IppMirror16uIR(std::uint16_t* frame, int step, IppSize roi, int channels, IppAxis axis) {
    return Mirror(reinterpret_cast<std::uint8_t*>(frame), step, roi, channels, 2, axis);
}

} // namespace lvx::ipp
