// Auto exposure: the brightness measures, the bracketing decision that moves the context's exposure time and
// analog gain toward the target, and the rounding of a time to whole flicker periods of the mains light.
// AutoExposure changes only fields of the context; the caller compares the result with what it last applied
// and writes the sensor.
#pragma once

#include "platform/types.h"

#include <cstddef>
#include <cstdint>

struct PLContextBase;
struct PLContext8;
struct PLContext16;

// Brightness measures. Each returns the mean brightness 0..255 over `rect` clipped to the w x h frame, or -1
// when the clipped rectangle is empty. Rectangle row y is memory row h - 1 - y. With `ispSums` the three
// signed 64-bit sums the camera appends after the pixel data are used instead of the pixels.
int GetAverageIntensityByte(int w, int h, const RECT& rect, int sensorBits, bool ispSums,
                            const std::uint8_t* frame);
int GetAverageIntensityUshort(int w, int h, const RECT& rect, int bitDepth, bool ispSums,
                              const std::uint16_t* frame);
// Packed YUV (format 6: V, U, Y0, Y1; format 11: U, Y, V, Y), row stride 2 x w bytes; `lumaTable` holds 256
// studio-range luma values.
int GetAverageIntensityYuv(int w, int h, const RECT& rect, const std::uint8_t* frame,
                           const std::int32_t* lumaTable, bool ispSums, int format, int sensorBits);
// Formats 9 and 10: one byte per pixel; 1.5 times the byte mean.
int GetAverageIntensityNonBayer(int w, int h, const RECT& rect, const std::uint8_t* frame);

// Rounds a time in microseconds to whole flicker periods: 25000/3 us in light mode 0 (60 Hz), 10000 us in
// mode 1 (50 Hz); unchanged in mode 2 or with a null context. One period is dropped when the nearest
// multiple exceeds the model's maximum time (never below one period). Computed in 64 bits, so times up to
// the 32-bit limit (over an hour) round correctly. Reads the light mode and the model maximum of the
// context: call it under the context's parameter mutex, or use PL_RoundExpoTime with values taken under it.
std::uint32_t PL_RoundExpoTimeToHZ(const PLContextBase* ctx, std::uint32_t t);
std::uint32_t PL_RoundExpoTime(std::uint32_t hzMode, std::uint32_t modelMax, std::uint32_t t);

// One auto-exposure step on a raw frame exactly as the device delivered it. `roi` is the active region of
// interest or null. True only when a one-shot run (AE mode 2) has just become stable. `frameBytes`, when
// known, bounds every read of the frame (a frame too small to measure changes nothing).
bool AutoExposure(PLContext8* ctx, const void* frame, const RECT* roi, std::size_t frameBytes = SIZE_MAX);
bool AutoExposure(PLContext16* ctx, const void* frame, const RECT* roi, std::size_t frameBytes = SIZE_MAX);

// Restarts the search (AE switched on, target or light frequency changed): counter 2, state 0, so the next
// frame is evaluated at once. Takes the context's parameter mutex.
void PL_AeRestartSearch(PLContextBase* ctx);
