// Adaptive homogeneity-directed demosaic. The kernel interpolates the mosaic along rows and along columns,
// converts both candidates to BT.601 luma and chroma, counts per pixel the neighbours within a luma and a
// chroma threshold, takes each pixel from the candidate with the smaller 3x3 count sum (ties: vertical), and
// smooths the colour differences with a median pass.
//
// Its eight work images live in an AhdWorkspace that the caller keeps between frames (the pipeline context
// holds one); they grow to the largest frame seen, so a larger frame never overruns them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

template <typename T> struct AhdWorkspace {
    std::vector<T> candH, candV;       // horizontal and vertical candidates, output layout (rows top first)
    std::vector<T> ycH, ycV;           // Y, Cb, Cr of each candidate, same layout
    std::vector<T> lumaThr, chromaThr; // one entry per pixel, index r * width + c
    std::vector<T> homoH, homoV;       // homogeneity counts, same index
    // Makes every image large enough for a width x height frame of spp samples; throws std::bad_alloc.
    void Reserve(int width, int height, int spp);
};
using AhdWorkspaceByte = AhdWorkspace<std::uint8_t>;
using AhdWorkspaceUshort = AhdWorkspace<std::uint16_t>;

// The whole kernel. bits is the context's depth (8 for the Byte kernel). When the work images cannot be made,
// the frame is demosaicked bilinearly instead.
void DemosaicAhdByte(AhdWorkspaceByte& ws, int pattern, const std::uint8_t* channelTable, int width,
                     int height, const std::uint8_t* raw, std::uint8_t* out, std::uint8_t bits,
                     std::uint8_t spp, bool topDown);
void DemosaicAhdUshort(AhdWorkspaceUshort& ws, int pattern, const std::uint8_t* channelTable, int width,
                       int height, const std::uint16_t* raw, std::uint16_t* out, std::uint8_t bits,
                       std::uint8_t spp, bool topDown);

// Step kernels (interior pixels 2 <= r <= height-3, 2 <= c <= width-3; images top row first with the row
// stride of the output layout).
void AhdInterpolateByte(int pattern, const std::uint8_t* channelTable, int width, int height,
                        const std::uint8_t* raw, std::uint8_t* candH, std::uint8_t* candV, std::uint8_t bits,
                        std::uint8_t spp);
void AhdInterpolateUshort(int pattern, const std::uint8_t* channelTable, int width, int height,
                          const std::uint16_t* raw, std::uint16_t* candH, std::uint16_t* candV,
                          std::uint8_t bits, std::uint8_t spp);
void AhdRgbToYCbCrByte(int red, int green, int blue, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr,
                       std::uint8_t bits);
void AhdRgbToYCbCrUshort(int red, int green, int blue, std::uint16_t* y, std::uint16_t* cb, std::uint16_t* cr,
                         std::uint8_t bits);
void AhdThresholdsByte(const std::uint8_t* ycH, const std::uint8_t* ycV, int width, int height,
                       std::uint8_t* lumaThr, std::uint8_t* chromaThr, std::uint8_t spp);
void AhdThresholdsUshort(const std::uint16_t* ycH, const std::uint16_t* ycV, int width, int height,
                         std::uint16_t* lumaThr, std::uint16_t* chromaThr, std::uint8_t spp);
void AhdHomogeneityByte(const std::uint8_t* ycH, const std::uint8_t* ycV, const std::uint8_t* lumaThr,
                        const std::uint8_t* chromaThr, int width, int height, std::uint8_t* homoH,
                        std::uint8_t* homoV, std::uint8_t spp);
void AhdHomogeneityUshort(const std::uint16_t* ycH, const std::uint16_t* ycV, const std::uint16_t* lumaThr,
                          const std::uint16_t* chromaThr, int width, int height, std::uint16_t* homoH,
                          std::uint16_t* homoV, std::uint8_t spp);
// In place on the output image (topDown as the output's row order).
void AhdMedianRefineByte(std::uint8_t* image, int width, int height, std::uint8_t bits, std::uint8_t spp,
                         bool topDown);
void AhdMedianRefineUshort(std::uint16_t* image, int width, int height, std::uint8_t bits, std::uint8_t spp,
                           bool topDown);

#include "kernels/demosaic/demosaic_image.h"

namespace lvx::demosaic {
// The kernel on any output view (IPP stand-in): every pixel written, 3 samples in the work images; false when
// the work images cannot be made (the border rule has then filled the output).
template <typename T>
bool AhdInto(AhdWorkspace<T>& ws, int pattern, const std::uint8_t* table, const T* raw, int w, int h,
             const OutView<T>& out, int bits);
} // namespace lvx::demosaic
