// Our own stand-in for the IPP in-place mirror on 1, 3 or 4 channels of 8-bit or 16-bit samples.
// Results are zero for success and negative for an error (see ipp_gauss.h for the codes).
#pragma once

#include <cstdint>

enum class IppAxis : std::uint8_t {
    Vertical,   // about the vertical axis: every row reversed pixel by pixel (left-right)
    Horizontal, // about the horizontal axis: the order of the rows reversed (top-bottom)
    Both,       // both at once (a 180 degree turn)
};

// step: bytes from one row to the next. Only the width x channels samples of each row move.
int IppMirror8uIR(std::uint8_t* frame, std::int32_t step, std::int32_t width, std::int32_t height,
                  std::int32_t channels, IppAxis axis);
int IppMirror16uIR(std::uint16_t* frame, std::int32_t step, std::int32_t width, std::int32_t height,
                   std::int32_t channels, IppAxis axis);
