// The separable Gaussian blurs of the unsharp mask: the system's own blur (weights renormalised over the
// taps that fall inside the frame) and the path through the IPP layer's Gaussian filter (edges repeated).
// Frames: w x h pixels at pixel step spp, rows padded to 4 bytes (8-bit) or an even sample count (16-bit).
#pragma once

#include <cstdint>

// Own blur with kernel size n = 2r + 1 (odd, 1..65: radius 0 to 32): horizontal pass from src into the work
// frame, vertical pass from the work frame into dst, each out = floor(sum(w[i] * s) / sum(w[i]) + 0.5) over
// the in-frame taps. Only the first sample (grey) or the first three samples (colour) of each dst pixel are
// written; an even size, or one outside that range, writes nothing.
void GaussBlurGrayByte(const std::uint8_t* src, std::uint8_t* dst, std::uint8_t* work, std::uint8_t spp,
                       std::int32_t width, std::int32_t height, std::int32_t kernelSize);
void GaussBlurColorByte(const std::uint8_t* src, std::uint8_t* dst, std::uint8_t* work, std::uint8_t spp,
                        std::int32_t width, std::int32_t height, std::int32_t kernelSize);
void GaussBlurGrayUshort(const std::uint16_t* src, std::uint16_t* dst, std::uint16_t* work, std::uint8_t spp,
                         std::int32_t width, std::int32_t height, std::int32_t kernelSize);
void GaussBlurColorUshort(const std::uint16_t* src, std::uint16_t* dst, std::uint16_t* work, std::uint8_t spp,
                          std::int32_t width, std::int32_t height, std::int32_t kernelSize);

// Rows rowBegin..rowEnd-1 of GaussBlurGray* (channels 1) or GaussBlurColor* (channels 3), the same
// samples, reading the src rows within the radius of them: for bands of a frame on several threads. ring:
// min(kernelSize, height) rows of the frame's stride, of the caller's own.
void GaussBlurRowsByte(const std::uint8_t* src, std::uint8_t* dst, std::uint8_t* ring, std::uint8_t spp,
                       std::uint8_t channels, std::int32_t width, std::int32_t height,
                       std::int32_t kernelSize, std::int32_t rowBegin, std::int32_t rowEnd);
void GaussBlurRowsUshort(const std::uint16_t* src, std::uint16_t* dst, std::uint16_t* ring, std::uint8_t spp,
                         std::uint8_t channels, std::int32_t width, std::int32_t height,
                         std::int32_t kernelSize, std::int32_t rowBegin, std::int32_t rowEnd);

// Blur through the IPP layer with a filter state made by IppGaussInit for this w, h and channel count
// (1 for spp 1, else 3). With spp 4 the three colour samples go through scratch A (packed into a 3-channel
// frame) and scratch B; the fourth sample of every dst pixel is not touched. False when the state does not
// serve this frame (dst not written).
bool GaussBlurIppByte(const std::uint8_t* src, std::uint8_t* dst, std::uint8_t* ippWork,
                      const std::uint8_t* ippSpec, std::uint8_t* scratchA, std::uint8_t* scratchB,
                      std::uint8_t spp, std::int32_t width, std::int32_t height);
bool GaussBlurIppUshort(const std::uint16_t* src, std::uint16_t* dst, std::uint8_t* ippWork,
                        const std::uint8_t* ippSpec, std::uint16_t* scratchA, std::uint16_t* scratchB,
                        std::uint8_t spp, std::int32_t width, std::int32_t height);
