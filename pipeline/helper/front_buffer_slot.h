// One front buffer of the capture engine: a frame's data with its description. The grabber thread hands a
// slot to the pipeline helper, which has the model read a frame into it; the slot then moves to delivery.
#pragma once

#include "platform/types.h"

#include <cstdint>

struct FrontBufferSlot {
    FrontBufferSlot* next = nullptr; // list links; both null while a reader holds the slot
    FrontBufferSlot* previous = nullptr;
    std::uint8_t pixelFormat = 12;   // pixel format of the frame, 12 = not yet known
    std::uint8_t roiValid = 0;       // 1 when the frame was read with a region of interest
    std::uint8_t binningAverage = 0; // software binning: 1 average, 0 sum
    std::uint8_t binningFactor = 1;  // software binning factor 1..8
    RECT roi{};                      // region of interest in sensor coordinates
    RECT dataRect{};                 // what the buffer holds; all 0 = the whole preview resolution
    std::uint8_t* data = nullptr;    // start of the frame data
    std::uint8_t* buffer = nullptr;  // the slot's buffer (owned by the capture engine, 256-byte aligned)
    std::uint32_t bufferBytes = 0;   // size of the buffer, trailer slack included
    std::uint32_t trailerBytes = 0;  // length of the frame trailer the last read delivered behind the pixels
    std::uint32_t flags = 0;         // bit 0 sequence number valid, bit 1 timestamp valid
    std::uint32_t sequence = 0;
    std::uint64_t timestamp = 0; // microseconds
};

// Frame-information flags of a slot.
constexpr std::uint32_t FRAME_FLAG_SEQUENCE = 0x1;
constexpr std::uint32_t FRAME_FLAG_TIMESTAMP = 0x2;
