// The IPP paths of the VNG and AHD methods (used while the context's use-IPP flag is set): they call the IPP
// layer with the grid code, row steps and scratch buffers the output layout needs, then copy between three
// and four samples and clamp 16-bit samples to the context's depth. The buffers belong to the caller (the
// pipeline context keeps one DemosaicIppBuffers) and grow to the largest frame seen.
#pragma once

#include "platform/aligned_buffer.h"

#include <cstddef>
#include <cstdint>

class DemosaicIppBuffers {
  public:
    // Four-sample scratch image of (width + 4) x height pixels and the AHD temporary buffer of (width + 32) x
    // 128 bytes (x 2 for 16-bit samples), both 256-byte aligned. Throws std::bad_alloc.
    void Reserve(int width, int height, bool sixteenBit);
    std::uint8_t* Scratch() const { return scratch_.data(); }
    std::uint8_t* AhdTemp() const { return ahdTemp_.data(); }
    std::size_t ScratchBytes() const { return scratch_.size(); }
    std::size_t AhdTempBytes() const { return ahdTemp_.size(); }

  private:
    plat::AlignedBuffer scratch_, ahdTemp_;
};

// What the IPP paths take from the context.
struct DemosaicIppSettings {
    std::uint8_t spp; // 3 or 4
    bool topDown;
    bool colorBGR;
    std::uint8_t bits; // 8 for the Byte paths; 10..16 for the Ushort paths
};

// IPP's grid code of each pattern, first row for conversions writing red first with ColorBGR set.
extern const std::int32_t IppBayerGridTable[2][4];

void DemosaicVngIppByte(DemosaicIppBuffers& buffers, const DemosaicIppSettings& s, int pattern, int width,
                        int height, const std::uint8_t* raw, std::uint8_t* out);
void DemosaicVngIppUshort(DemosaicIppBuffers& buffers, const DemosaicIppSettings& s, int pattern, int width,
                          int height, const std::uint16_t* raw, std::uint16_t* out);
void DemosaicAhdIppByte(DemosaicIppBuffers& buffers, const DemosaicIppSettings& s, int pattern, int width,
                        int height, const std::uint8_t* raw, std::uint8_t* out);
void DemosaicAhdIppUshort(DemosaicIppBuffers& buffers, const DemosaicIppSettings& s, int pattern, int width,
                          int height, const std::uint16_t* raw, std::uint16_t* out);
