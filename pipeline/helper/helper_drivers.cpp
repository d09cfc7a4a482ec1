/*
 * Builds the table of function pointers through which the pipeline helper reaches the frame
 * drivers, auto exposure and exposure rounding. DefaultHelperDrivers() wraps each driver in a
 * captureless lambda, which converts to a plain function pointer and drops or fills in arguments
 * the table's signature lacks. HelperDrivers() hands out one shared, writable copy, so replacing
 * an entry changes where later calls go in the whole process.
 */
#include "pipeline/helper/helper_drivers.h"

#include "format/pixel_format.h"
#include "pipeline/ae/auto_exposure.h"
#include "pipeline/drivers/frame_drivers.h"

#include <algorithm>

namespace {

// Bits per output pixel of the context's output mode (24 or 48 finish the still with 8- or 16-bit samples).
std::uint8_t stillBits(const PLContextBase* ctx) {
    // The cast narrows the bit count to the byte the still renderers take.
    return static_cast<std::uint8_t>(OutputModeBits(ctx->outputMode));
}

} // namespace

PLHelperDrivers DefaultHelperDrivers() {
    PLHelperDrivers d;
    d.processRaw8 = [](PLContext8* ctx, std::uint8_t* raw, std::uint8_t* out, void* unused, RECT* roi,
                       std::uint8_t bin,
                       std::uint8_t still) { PL_ProcessRaw8(ctx, raw, out, unused, roi, bin, still); };
    d.processRaw16 = [](PLContext16* ctx, std::uint16_t* raw, std::uint8_t* out, std::uint16_t* f16,
                        RECT* roi, std::uint8_t bin,
                        std::uint8_t still) { PL_ProcessRaw16(ctx, raw, out, f16, roi, bin, still); };
    d.processYuv = [](PLContext8* ctx, std::uint8_t* out, RECT* roi, std::uint8_t bin, std::uint8_t* raw) {
        PL_ProcessYuvFrame(ctx, out, roi, bin, raw);
    };
    d.processMono8 = [](PLContext8* ctx, std::uint8_t* raw, std::uint8_t* out, void* unused, RECT* roi,
                        std::uint8_t bin) { PL_ProcessMono8(ctx, raw, out, unused, roi, bin); };
    d.processMono16 = [](PLContext16* ctx, std::uint16_t* raw, std::uint8_t* out, std::uint16_t* f16,
                         RECT* roi, std::uint8_t bin) { PL_ProcessMono16(ctx, raw, out, f16, roi, bin); };
    d.renderStill8 = [](PLContext8* ctx, std::uint8_t* raw, std::uint8_t* out, std::int32_t ow,
                        std::int32_t oh, std::int32_t w, std::int32_t h) {
        // The table's signature has no depth argument, so it is taken from the context's output
        // mode at the time of the call.
        return PL_RenderStill8(ctx, raw, out, stillBits(ctx), ow, oh, w, h, 4);
    };
    d.renderStill16 = [](PLContext16* ctx, std::uint16_t* raw, std::uint8_t* out, std::int32_t ow,
                         std::int32_t oh, std::int32_t w, std::int32_t h) {
        return PL_RenderStill16(ctx, raw, out, stillBits(ctx), ow, oh, w, h, 4);
    };
    d.autoExposure8 = [](PLContext8* ctx, const void* frame, const RECT* roi, std::size_t bytes) {
        return AutoExposure(ctx, frame, roi, bytes);
    };
    d.autoExposure16 = [](PLContext16* ctx, const void* frame, const RECT* roi, std::size_t bytes) {
        return AutoExposure(ctx, frame, roi, bytes);
    };
    d.roundExpoTimeToHZ = PL_RoundExpoTimeToHZ;
    return d;
}

PLHelperDrivers& HelperDrivers() {
    // Filled on the first call, and that initialisation is thread-safe; later writes through the
    // returned reference have no lock.
    static PLHelperDrivers drivers = DefaultHelperDrivers();
    return drivers;
}
