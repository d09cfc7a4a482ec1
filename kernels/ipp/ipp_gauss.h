// Our own stand-in for the IPP Gaussian filter: a size query, an initialisation with kernel size, sigma
// and the border mode that repeats the edge samples, and the filter on one or three channels of 8-bit or
// 16-bit samples.
#pragma once

#include <cstdint>

#include "kernels/ipp/ipp_types.h"

namespace lvx::ipp {

enum class IppDepth : std::uint8_t { U8, U16 };
enum class IppBorder : std::uint8_t { Replicate, Constant };

constexpr int kIppGaussMaxKernel = 65;

// Bytes of the filter state and of the work buffer for a frame of width x height (kernel size odd, 3..65;
// channels 1 or 3).
IppStatus IppGaussGetSize(IppSize roi, int kernelSize, IppDepth depth, int channels, int* specBytes,
                          int* workBytes);
// Fills the filter state (specBytes from the query, 8-byte aligned); only the replicate border is served.
IppStatus IppGaussInit(IppSize roi, int kernelSize, float sigma, IppBorder border, IppDepth depth,
                       int channels, std::uint8_t* filterState, std::uint8_t* work);
// Filter src into dst (row steps in bytes; dst must not overlap src). The border value is unused with the
// replicate border. The frame size must be the one the state was made for.
IppStatus IppGaussFilter8uC1(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep,
                             IppSize roi, std::uint8_t borderValue, const std::uint8_t* filterState,
                             std::uint8_t* work);
IppStatus IppGaussFilter8uC3(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep,
                             IppSize roi, std::uint8_t borderValue, const std::uint8_t* filterState,
                             std::uint8_t* work);
IppStatus IppGaussFilter16uC1(const std::uint16_t* src, int srcStep, std::uint16_t* dst, int dstStep,
                              IppSize roi, std::uint16_t borderValue, const std::uint8_t* filterState,
                              std::uint8_t* work);
IppStatus IppGaussFilter16uC3(const std::uint16_t* src, int srcStep, std::uint16_t* dst, int dstStep,
                              IppSize roi, std::uint16_t borderValue, const std::uint8_t* filterState,
                              std::uint8_t* work);

} // namespace lvx::ipp
