// Demosaic kernels: one raw Bayer frame (width x height samples, rows packed, first row first) into a colour
// image of 3 or 4 samples per pixel. Output rows are padded to 4 bytes ((width*spp+3)&~3 bytes at 8 bits,
// (width*spp+1)&~1 samples at 16 bits); raw row r lands in output row r when topDown is set, else in row
// height-1-r. channelTable[pattern*4 + (col&1)*2 + (row&1)] names the output sample (0, 1 = green, 2) of the
// raw sample at (row, col); it decides the red/blue order. A fourth sample is never written.
// bits is the sample depth (8 for the Byte kernels; 10..16 for the Ushort kernels); maxval = 2^bits - 1.
#pragma once

#include "kernels/common/row_stride.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Two-pixel ring along the edges: each ring pixel keeps its own sample and takes the mean of the other two
// colours from its in-frame 3x3 neighbours. Nothing for frames under 4 pixels wide or high.
void DemosaicBorderByte(int pattern, const std::uint8_t* channelTable, const std::uint8_t* raw,
                        std::uint8_t* out, int width, int height, std::uint8_t bits, std::uint8_t spp,
                        bool topDown);
void DemosaicBorderUshort(int pattern, const std::uint8_t* channelTable, const std::uint16_t* raw,
                          std::uint16_t* out, int width, int height, std::uint8_t bits, std::uint8_t spp,
                          bool topDown);

// Bilinear (methods 0 and 4 without IPP). At green sites the green is the mean of the sample and its
// upper-left green neighbour.
void DemosaicBilinearByte(int pattern, const std::uint8_t* channelTable, int width, int height,
                          const std::uint8_t* raw, std::uint8_t* out, std::uint8_t bits, std::uint8_t spp,
                          bool topDown);
void DemosaicBilinearUshort(int pattern, const std::uint8_t* channelTable, int width, int height,
                            const std::uint16_t* raw, std::uint16_t* out, std::uint8_t bits, std::uint8_t spp,
                            bool topDown);
// Raw rows rowBegin..rowEnd-1 of the bilinear kernel, byte for byte what the whole-frame run writes there
// (frames at least 4 x 4; smaller frames have only the border rule of the whole frame). Bands of rows may run
// on separate threads.
void DemosaicBilinearRowsByte(int pattern, const std::uint8_t* channelTable, int width, int height,
                              const std::uint8_t* raw, std::uint8_t* out, std::uint8_t bits, std::uint8_t spp,
                              bool topDown, int rowBegin, int rowEnd);
void DemosaicBilinearRowsUshort(int pattern, const std::uint8_t* channelTable, int width, int height,
                                const std::uint16_t* raw, std::uint16_t* out, std::uint8_t bits,
                                std::uint8_t spp, bool topDown, int rowBegin, int rowEnd);

// Variable number of gradients (method 1 without IPP).
void DemosaicVngByte(int pattern, const std::uint8_t* channelTable, int width, int height,
                     const std::uint8_t* raw, std::uint8_t* out, std::uint8_t bits, std::uint8_t spp,
                     bool topDown);
void DemosaicVngUshort(int pattern, const std::uint8_t* channelTable, int width, int height,
                       const std::uint16_t* raw, std::uint16_t* out, std::uint8_t bits, std::uint8_t spp,
                       bool topDown);
// Raw rows rowBegin..rowEnd-1 of the VNG kernel, as the bilinear rows above.
void DemosaicVngRowsByte(int pattern, const std::uint8_t* channelTable, int width, int height,
                         const std::uint8_t* raw, std::uint8_t* out, std::uint8_t bits, std::uint8_t spp,
                         bool topDown, int rowBegin, int rowEnd);
void DemosaicVngRowsUshort(int pattern, const std::uint8_t* channelTable, int width, int height,
                           const std::uint16_t* raw, std::uint16_t* out, std::uint8_t bits, std::uint8_t spp,
                           bool topDown, int rowBegin, int rowEnd);

// Patterned pixel grouping (method 2).
void DemosaicPpgByte(int pattern, const std::uint8_t* channelTable, int width, int height,
                     const std::uint8_t* raw, std::uint8_t* out, std::uint8_t bits, std::uint8_t spp,
                     bool topDown);
void DemosaicPpgUshort(int pattern, const std::uint8_t* channelTable, int width, int height,
                       const std::uint16_t* raw, std::uint16_t* out, std::uint8_t bits, std::uint8_t spp,
                       bool topDown);
// Raw rows rowBegin..rowEnd-1 of the PPG kernel, as the bilinear rows above: each band finds the greens of
// its neighbours' edge rows again from the raw rows (row buffers of the calling thread, kept between frames).
void DemosaicPpgRowsByte(int pattern, const std::uint8_t* channelTable, int width, int height,
                         const std::uint8_t* raw, std::uint8_t* out, std::uint8_t bits, std::uint8_t spp,
                         bool topDown, int rowBegin, int rowEnd);
void DemosaicPpgRowsUshort(int pattern, const std::uint8_t* channelTable, int width, int height,
                           const std::uint16_t* raw, std::uint16_t* out, std::uint8_t bits, std::uint8_t spp,
                           bool topDown, int rowBegin, int rowEnd);

// Row strides of the output layout.
constexpr std::ptrdiff_t DemosaicStrideByte(int width, int spp) {
    return static_cast<std::ptrdiff_t>(RowStrideByte(static_cast<std::size_t>(width) * spp));
}
constexpr std::ptrdiff_t DemosaicStrideUshort(int width, int spp) {
    return static_cast<std::ptrdiff_t>(RowStrideUshort(static_cast<std::size_t>(width) * spp));
}
