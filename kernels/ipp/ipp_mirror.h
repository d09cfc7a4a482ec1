// Our own stand-in for the IPP in-place mirror on 1, 3 or 4 channels of 8-bit or 16-bit samples.
#pragma once

#include <cstdint>

#include "kernels/ipp/ipp_types.h"

namespace lvx::ipp {

enum class IppAxis : std::uint8_t {
    Vertical,   // about the vertical axis: every row reversed pixel by pixel (left-right)
    Horizontal, // about the horizontal axis: the order of the rows reversed (top-bottom)
    Both,       // both at once (a 180 degree turn)
};

// step: bytes from one row to the next. Only the width x channels samples of each row move.
IppStatus IppMirror8uIR(std::uint8_t* frame, int step, IppSize roi, int channels, IppAxis axis);
IppStatus IppMirror16uIR(std::uint16_t* frame, int step, IppSize roi, int channels, IppAxis axis);

} // namespace lvx::ipp
