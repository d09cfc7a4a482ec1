// Bayer conversions of the stand-in: one sample per pixel in, colour pixels out, every pixel of the region
// written. The grid code names the 2 x 2 cell at the region's origin.
#pragma once

#include "kernels/ipp/ipp_types.h"

#include <cstdint>

namespace lvx::ipp {

// Bilinear Bayer to three samples per pixel in red, green, blue order; interpolation must be 0.
IppStatus IppBayerToRgbBilinear8u(const std::uint8_t* src, IppRect srcRoi, IppSize srcSize, int srcStep,
                                  std::uint8_t* dst, int dstStep, IppBayerGrid grid, int interpolation);
IppStatus IppBayerToRgbBilinear16u(const std::uint16_t* src, IppRect srcRoi, IppSize srcSize, int srcStep,
                                   std::uint16_t* dst, int dstStep, IppBayerGrid grid, int interpolation);

// VNG to four samples per pixel in blue, green, red, fourth order; each of the first three samples is
// multiplied by its scale (rounded, saturated; 1.0 leaves it as is). The fourth sample of every pixel is left
// as it was.
IppStatus IppDemosaicVngToBgra8u(const std::uint8_t* src, IppRect srcRoi, IppSize srcSize, int srcStep,
                                 std::uint8_t* dst, int dstStep, IppBayerGrid grid, const float scale[4]);
IppStatus IppDemosaicVngToBgra16u(const std::uint16_t* src, IppRect srcRoi, IppSize srcSize, int srcStep,
                                  std::uint16_t* dst, int dstStep, IppBayerGrid grid, const float scale[4]);

// AHD to three samples per pixel in red, green, blue order (our own AHD kernel). The caller supplies a
// temporary buffer of (region width + 32) x kAhdTempRows samples with a step of at least one three-sample
// row; the kernel keeps its work rows there and allocates nothing.
constexpr int kAhdTempRows = 128;
IppStatus IppDemosaicAhd8u(const std::uint8_t* src, IppRect srcRoi, IppSize srcSize, int srcStep,
                           std::uint8_t* dst, int dstStep, IppBayerGrid grid, std::uint8_t* tmp, int tmpStep);
IppStatus IppDemosaicAhd16u(const std::uint16_t* src, IppRect srcRoi, IppSize srcSize, int srcStep,
                            std::uint16_t* dst, int dstStep, IppBayerGrid grid, std::uint16_t* tmp,
                            int tmpStep);

} // namespace lvx::ipp
