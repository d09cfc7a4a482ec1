// The frame drivers, the auto-exposure step and the exposure rounding the pipeline helper calls, as one table
// filled once with the pipeline's own functions. Tests put recording stand-ins in their place to see which
// driver a frame went to and with what.
#pragma once

#include "pipeline/context/pl_context.h"
#include "platform/types.h"

#include <cstddef>
#include <cstdint>

struct PLHelperDrivers {
    void (*processRaw8)(PLContext8* ctx, std::uint8_t* raw, std::uint8_t* output, void* unused, RECT* roi,
                        std::uint8_t binning, std::uint8_t still) = nullptr;
    void (*processRaw16)(PLContext16* ctx, std::uint16_t* raw, std::uint8_t* output, std::uint16_t* frame16,
                         RECT* roi, std::uint8_t binning, std::uint8_t still) = nullptr;
    void (*processYuv)(PLContext8* ctx, std::uint8_t* output, RECT* roi, std::uint8_t binning,
                       std::uint8_t* raw) = nullptr;
    void (*processMono8)(PLContext8* ctx, std::uint8_t* raw, std::uint8_t* output, void* unused, RECT* roi,
                         std::uint8_t binning) = nullptr;
    void (*processMono16)(PLContext16* ctx, std::uint16_t* raw, std::uint8_t* output, std::uint16_t* frame16,
                          RECT* roi, std::uint8_t binning) = nullptr;
    // Still rendering: raw width x height into outputWidth x outputHeight; false when nothing was rendered.
    bool (*renderStill8)(PLContext8* ctx, std::uint8_t* raw, std::uint8_t* output, std::int32_t outputWidth,
                         std::int32_t outputHeight, std::int32_t width, std::int32_t height) = nullptr;
    bool (*renderStill16)(PLContext16* ctx, std::uint16_t* raw, std::uint8_t* output,
                          std::int32_t outputWidth, std::int32_t outputHeight, std::int32_t width,
                          std::int32_t height) = nullptr;
    // One auto-exposure step on a frame of at most frameBytes bytes; true when a one-shot run has just become
    // stable.
    bool (*autoExposure8)(PLContext8* ctx, const void* frame, const RECT* roi,
                          std::size_t frameBytes) = nullptr;
    bool (*autoExposure16)(PLContext16* ctx, const void* frame, const RECT* roi,
                           std::size_t frameBytes) = nullptr;
    // Exposure time rounded to whole light-flicker periods.
    std::uint32_t (*roundExpoTimeToHZ)(const PLContextBase* ctx, std::uint32_t us) = nullptr;
};

// The table in use.
PLHelperDrivers& HelperDrivers();
// The pipeline's own functions.
PLHelperDrivers DefaultHelperDrivers();
