// Converters that bring camera pixel formats into the layouts the pipeline works on.
#pragma once

#include <cstdint>

// YUV 4:2:2 (pixel format 6, "VUYY": V U Y1 Y0 per pair; pixel format 11, "UYVY": U Y0 V Y1 per pair) to
// packed 3-byte pixels, floor(w * h / 2) pairs one after the other (no row padding); B, G, R when colorBGR
// is set, else R, G, B. An odd last pixel is left unconverted.
void VuyyToRgb24(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t height,
                 bool colorBGR);
void UyvyToRgb24(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t height,
                 bool colorBGR);

// Every one of the w * h 16-bit words rotated left by 4 bits, in place: a 12-bit sample sent as its upper 8
// bits followed by a byte with the lower 4 bits in its upper nibble becomes the plain value 0..4095.
void RotateWordsLeft4(std::uint16_t* frame, std::int32_t width, std::int32_t height);

// Camera mosaic formats 10 (12-bit values in 16-bit words) and 9 (bytes) to a plain RGGB Bayer mosaic of the
// same size. The neighbourhood needs a frame of at least 4 x 6; a smaller frame is copied through with its
// values clamped to the range.
void ConvertToBayerUshort(const std::uint16_t* src, std::uint16_t* dst, std::int32_t width,
                          std::int32_t height);
void ConvertToBayerByte(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t height);
