// Copies between three- and four-sample images (8-bit and 16-bit samples; steps in bytes, either may be
// negative). The three-to-four copy leaves the fourth sample of every destination pixel untouched; the
// four-to-three copy drops it.
#pragma once

#include "kernels/ipp/ipp_types.h"

#include <cstdint>

namespace lvx::ipp {

IppStatus IppCopyC3C4_8u(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, IppSize size);
IppStatus IppCopyC3C4_16u(const std::uint16_t* src, int srcStep, std::uint16_t* dst, int dstStep,
                          IppSize size);
IppStatus IppCopyC4C3_8u(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, IppSize size);
IppStatus IppCopyC4C3_16u(const std::uint16_t* src, int srcStep, std::uint16_t* dst, int dstStep,
                          IppSize size);

} // namespace lvx::ipp
