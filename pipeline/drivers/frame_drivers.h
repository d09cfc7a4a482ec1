// Frame drivers: one camera frame through a pipeline context into the caller's output buffer, the stages in
// their fixed order, each under its own condition. The video drivers run on the frame-delivery thread (defect
// repair and auto exposure have run on the grabber thread; the region of interest is cropped and the frame
// binned); the still drivers on the thread of the still grab.
//
// Sizes of a video frame: output Wo x Ho and processing Wp x Hp are the context's output and frame sizes;
// with a region of interest (right and bottom exclusive) both are its size; a binning factor above 1 divides
// each and lowers an odd result by one. The raw frame holds Wp x Hp samples, top row first. The output buffer
// holds Wo x Ho pixels of the context's output mode, rows padded to 4 bytes.
//
// Every driver returns at once for a null context or a null raw frame, and for a region of interest that is
// empty or a frame larger than the context's working frame; none reports an error.
#pragma once

#include "pipeline/context/pl_context.h"

#include <cstdint>

// Colour mosaic, 8-bit context (every 8-bit format but 6 and 11). The raw frame is modified in place; the
// still flag selects the still demosaic method. `unused` is not read.
void PL_ProcessRaw8(PLContext8* ctx, std::uint8_t* raw, std::uint8_t* output, void* unused, const RECT* roi,
                    std::uint8_t binning, std::uint8_t still);
// Colour mosaic, 16-bit context (formats 1..4 and 10). `frame16` (or null) is the caller's 16-bit frame: the
// working frame when the sizes are equal, and the second output of an 8-bit output mode.
void PL_ProcessRaw16(PLContext16* ctx, std::uint16_t* raw, std::uint8_t* output, std::uint16_t* frame16,
                     const RECT* roi, std::uint8_t binning, std::uint8_t still);
// Formats 6 and 11 after their conversion to 24-bit colour in the output buffer; works in place there. The
// camera frame is read only by the one-shot measurements.
void PL_ProcessYuvFrame(PLContext8* ctx, std::uint8_t* output, const RECT* roi, std::uint8_t binning,
                        const std::uint8_t* cameraFrame);
// Monochrome camera frames.
void PL_ProcessMono8(PLContext8* ctx, std::uint8_t* raw, std::uint8_t* output, void* unused, const RECT* roi,
                     std::uint8_t binning);
void PL_ProcessMono16(PLContext16* ctx, std::uint16_t* raw, std::uint8_t* output, std::uint16_t* frame16,
                      const RECT* roi, std::uint8_t binning);
// A still of raw size rawW x rawH rendered at outW x outH and finished (mirror, negative, rotation) as the
// video frames of the context's output mode are; in PL_RenderStill16 outputBits 48 or 64 also ask for 16-bit
// samples. False when nothing was rendered: a
// null context, a null raw frame, a size that is not above 0, or a working frame that cannot be had; true
// otherwise. `unused` is not read.
bool PL_RenderStill8(PLContext8* ctx, std::uint8_t* raw, std::uint8_t* output, std::uint8_t outputBits,
                     std::int32_t outW, std::int32_t outH, std::int32_t rawW, std::int32_t rawH,
                     std::int32_t unused);
bool PL_RenderStill16(PLContext16* ctx, std::uint16_t* raw, std::uint8_t* output, std::uint8_t outputBits,
                      std::int32_t outW, std::int32_t outH, std::int32_t rawW, std::int32_t rawH,
                      std::int32_t unused);

// After a one-shot white-balance measurement: in temperature/tint mode the AwbOnceProc hook with
// (temperature, tint, owner), in RGB-gain mode the AwbInitProc hook with the three working gains minus 128
// and the owner.
void PL_ReportWhiteBalance(PLContextBase* ctx);

// Frame sizes of a video frame (exposed for the helper and the tests).
struct PLFrameSizes {
    int outW = 0, outH = 0;   // Wo x Ho
    int procW = 0, procH = 0; // Wp x Hp
};
// False for an empty region of interest or sizes that are not above 0.
bool PL_FrameSizes(const PLContextBase* ctx, const RECT* roi, std::uint8_t binning, PLFrameSizes* out);
