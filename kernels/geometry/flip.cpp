// Mirror of an output frame and the 180 degree turn, in place.
#include <cstddef>

#include "kernels/common/row_stride.h"
#include "kernels/geometry/flip_rotate.h"
#include "kernels/geometry/pixel_reverse.h"
#include "kernels/ipp/ipp_mirror.h"

using geometry_detail::ReverseRow;
using geometry_detail::SwapReversed;
using geometry_detail::SwapRowOrder;

namespace {

// Distance in bytes between row starts, padding included: 5 pixels of 3 samples are 15 samples,
// giving 16 bytes for 8-bit and 16 samples, or 32 bytes, for 16-bit.
template <class T> std::size_t StrideBytes(std::int32_t width, std::uint8_t spp) {
    return RowStrideSamples<T>(static_cast<std::size_t>(width) * spp) * sizeof(T);
}

// Frames that fail this are left untouched by the callers, which report nothing.
template <class T> bool Valid(const T* frame, std::int32_t width, std::int32_t height, std::uint8_t spp) {
    return frame && width > 0 && height > 0 && spp > 0;
}

// Works on whole strides as bytes, so pixel size only enters through the stride.
template <class T> void FlipVertical(std::int32_t width, std::int32_t height, T* frame, std::uint8_t spp) {
    if (!Valid(frame, width, height, spp)) return;
    SwapRowOrder(reinterpret_cast<std::uint8_t*>(frame), StrideBytes<T>(width, spp),
                 static_cast<std::size_t>(height));
}

template <class T>
void Flip(std::uint8_t direction, std::int32_t width, std::int32_t height, T* frame, std::uint8_t spp,
          bool useIpp) {
    // Must come before the stride is computed: the casts to size_t would turn a negative width
    // into a huge value.
    if (!Valid(frame, width, height, spp)) return;
    const std::size_t stride = StrideBytes<T>(width, spp);
    using lvx::ipp::IppAxis;
    const lvx::ipp::IppSize roi{width, height};
    const auto ippMirror = [&](IppAxis axis) {
        // Relies on spp being 1, 3 or 4, as everything other than 1 and 3 is passed on as four
        // channels.
        const std::int32_t channels = spp == 1 ? 1 : (spp == 3 ? 3 : 4);
        if constexpr (sizeof(T) == 1)
            lvx::ipp::IppMirror8uIR(frame, static_cast<int>(stride), roi, channels, axis);
        else
            lvx::ipp::IppMirror16uIR(frame, static_cast<int>(stride), roi, channels, axis);
    };
    // The two-way case is settled before the single directions because the left-right IPP branch
    // below returns at once and would drop the top-bottom half. Bits above the lowest two are
    // ignored.
    if (useIpp && (direction & 3) == 3) {
        ippMirror(IppAxis::Both);
        return;
    }
    if ((direction & 3) == 3) {
        // Both ways in one pass: pixels as in a 180 degree turn, and each row's padding goes with the row
        // as the top-bottom flip moves whole strides.
        auto* base = reinterpret_cast<std::uint8_t*>(frame);
        const std::size_t w = static_cast<std::size_t>(width), ps = spp * sizeof(T), used = w * ps;
        // Height 5 gives two pairs, rows 0 and 4, then 1 and 3; row 2 is left for the step after
        // the loop.
        for (std::int32_t i = 0; i < height / 2; ++i) {
            std::uint8_t* a = base + i * stride;
            std::uint8_t* b = base + (height - 1 - i) * stride;
            SwapReversed(a, b, w, ps);
            // Padding is exchanged unreversed and apart from the pixels, since reversing the full
            // stride would shift the pixels by the padding width.
            if (stride > used) geometry_detail::SwapBytes(a + used, b + used, stride - used);
        }
        // The middle row of an odd height is its own partner, so its pixels are reversed where
        // they are and its padding stays.
        if (height & 1) ReverseRow(base + (height / 2) * stride, w, ps);
        return;
    }
    if (direction & kMirrorLeftRight) {
        if (useIpp) {
            // The axis names the line mirrored about: a vertical axis exchanges left and right.
            ippMirror(IppAxis::Vertical);
            return;
        }
        auto* base = reinterpret_cast<std::uint8_t*>(frame);
        for (std::int32_t y = 0; y < height; ++y)
            ReverseRow(base + y * stride, static_cast<std::size_t>(width), spp * sizeof(T));
    }
    // Only direction 2 gets here with work to do, as 3 has returned above; useIpp makes no
    // difference to this step.
    if (direction & kMirrorTopBottom) FlipVertical<T>(width, height, frame, spp);
}

// Unlike the two-way flip, this exchanges pixels only and leaves each row's padding in place. The
// pair range lets a caller split the turn into parts.
template <class T>
void Rotate180(T* frame, std::int32_t width, std::int32_t height, std::uint8_t spp, std::int32_t pairBegin,
               std::int32_t pairEnd) {
    if (!Valid(frame, width, height, spp)) return;
    const std::size_t stride = StrideBytes<T>(width, spp), ps = spp * sizeof(T),
                      w = static_cast<std::size_t>(width);
    auto* base = reinterpret_cast<std::uint8_t*>(frame);
    const std::int32_t first = pairBegin > 0 ? pairBegin : 0;
    // Pairs stop at the middle, because going on would exchange the same rows again and undo the
    // turn. Height 5 has pairs 0 to 2, height 4 has 0 and 1. A range that is empty after clamping
    // changes nothing.
    const std::int32_t end = pairEnd < (height + 1) / 2 ? pairEnd : (height + 1) / 2;
    for (std::int32_t i = first; i < end; ++i) {
        // True only for the middle row of an odd height, such as i = 2 of 5.
        if (i == height - 1 - i)
            ReverseRow(base + i * stride, w, ps);
        else
            SwapReversed(base + i * stride, base + (height - 1 - i) * stride, w, ps);
    }
}

} // namespace

void FlipByte(std::uint8_t direction, std::int32_t width, std::int32_t height, std::uint8_t* frame,
              std::uint8_t spp, bool useIpp) {
    Flip<std::uint8_t>(direction, width, height, frame, spp, useIpp);
}
void FlipUshort(std::uint8_t direction, std::int32_t width, std::int32_t height, std::uint16_t* frame,
                std::uint8_t spp, bool useIpp) {
    Flip<std::uint16_t>(direction, width, height, frame, spp, useIpp);
}
void FlipVerticalByte(std::int32_t width, std::int32_t height, std::uint8_t* frame, std::uint8_t spp) {
    FlipVertical<std::uint8_t>(width, height, frame, spp);
}
void FlipVerticalUshort(std::int32_t width, std::int32_t height, std::uint16_t* frame, std::uint8_t spp) {
    FlipVertical<std::uint16_t>(width, height, frame, spp);
}
void Rotate180Byte(std::uint8_t* frame, std::int32_t width, std::int32_t height, std::uint8_t spp) {
    // Passing height as the end is enough for the whole frame, since Rotate180 cuts it down to the
    // number of pairs.
    Rotate180<std::uint8_t>(frame, width, height, spp, 0, height);
}
void Rotate180Ushort(std::uint16_t* frame, std::int32_t width, std::int32_t height, std::uint8_t spp) {
    Rotate180<std::uint16_t>(frame, width, height, spp, 0, height);
}
void Rotate180PairsByte(std::uint8_t* frame, std::int32_t width, std::int32_t height, std::uint8_t spp,
                        std::int32_t pairBegin, std::int32_t pairEnd) {
    Rotate180<std::uint8_t>(frame, width, height, spp, pairBegin, pairEnd);
}
void Rotate180PairsUshort(std::uint16_t* frame, std::int32_t width, std::int32_t height, std::uint8_t spp,
                          std::int32_t pairBegin, std::int32_t pairEnd) {
    Rotate180<std::uint16_t>(frame, width, height, spp, pairBegin, pairEnd);
}
