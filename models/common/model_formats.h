// Formats shared by every model driver: the resolution list handed to the camera object, the front-buffer
// slot a frame reader fills, and the 68-byte frame trailer.
#pragma once

#include "camera/base_impl.h"
#include "format/pixel_format.h"

#include <cstddef>
#include <cstdint>

// ResolutionEntry, one preview resolution of a model, is the camera object's (camera/base_impl.h).

// What a frame reader needs of a front-buffer slot and what it records there.
struct FrameSlot {
    std::uint8_t* buffer = nullptr; // start of the slot's frame buffer
    std::uint32_t capacity = 0;     // bytes the buffer holds
    std::uint8_t* image = nullptr;  // first image byte (a footer may move it past leading rows)
    std::uint8_t pixelFormat = 0;
    std::uint32_t trailerLength = 0;
    std::uint32_t flags = 0; // kFrameFlagSequence | kFrameFlagTime once a trailer was parsed
    std::uint32_t sequence = 0;
    std::uint64_t timestamp = 0; // microseconds
};

constexpr std::uint32_t kFrameFlagSequence = 0x1;
constexpr std::uint32_t kFrameFlagTime = 0x2;

// The 68-byte trailer some boards append to a frame: u32 sequence number 20 bytes before the end of the
// data, u64 device tick count 12 bytes before it, little-endian.
constexpr std::uint32_t kTrailer68 = 68;
struct FrameTrailer {
    std::uint32_t sequence;
    std::uint64_t ticks;
};
// Reads the trailer that ends `bytes` received bytes; false when fewer than 68 bytes arrived.
bool ReadTrailer68(const std::uint8_t* data, std::uint32_t bytes, FrameTrailer* out);
// Frame time in microseconds of a tick count at a tick clock of `mhz` MHz (truncated).
std::uint64_t TrailerMicroseconds(std::uint64_t ticks, double mhz);
// Parses the trailer into the slot (sequence, time, flags) and logs "seq = %u, ts = %llu".
void RecordTrailer68(FrameSlot& slot, std::uint32_t bytes, double mhz);
