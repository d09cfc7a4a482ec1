// Stages of a frame driver that work on the whole frame: the demosaic dispatch (the application's demosaic
// callback, our own kernels, the IPP layer), the copy of a grey frame into the output layout, the tone LUT of
// monochrome frames, the unsharp mask and the finishing of an output (mirror, negative, rotation).
//
// The members that take a context read the frame's snapshot of it (PL_BeginFrame): the parameter block, the
// byte order and the demosaic callback of the frame. Working frames are in the output layout: samples per
// pixel of the context's output mode, 8-bit rows padded to 4 bytes, 16-bit rows to an even number of samples.
#pragma once

#include "pipeline/context/pl_context.h"

#include <cstdint>

// Demosaic methods (settings "VideoDemosaic" and "StillDemosaic"); a stored value above 4 reads as bilinear.
constexpr std::uint8_t PL_DEMOSAIC_BILINEAR = 0;
constexpr std::uint8_t PL_DEMOSAIC_VNG = 1;
constexpr std::uint8_t PL_DEMOSAIC_PPG = 2;
constexpr std::uint8_t PL_DEMOSAIC_AHD = 3;
constexpr std::uint8_t PL_DEMOSAIC_IPP_BILINEAR = 4;

// Demosaic of a width x height raw Bayer frame (pattern as seen from the frame's origin) into the working
// frame. A registered demosaic callback replaces every built-in method.
void DemosaicFrameByte(PLContext8* ctx, std::uint32_t pattern, const BayerChannelTable& table,
                       std::uint8_t method, int width, int height, const std::uint8_t* raw,
                       std::uint8_t* working);
void DemosaicFrameUshort(PLContext16* ctx, std::uint32_t pattern, const BayerChannelTable& table,
                         std::uint8_t method, int width, int height, const std::uint16_t* raw,
                         std::uint16_t* working);

// A grey frame into the output layout: v, (v, v, v) or (v, v, v, 0) by samples per pixel, rows by the
// top-down flag; with a demosaic callback, the callback with "YYYY" instead.
void MonoToOutputByte(PLContext8* ctx, int width, int height, const std::uint8_t* gray,
                      std::uint8_t* working);
void MonoToOutputUshort(PLContext16* ctx, int width, int height, const std::uint16_t* gray,
                        std::uint16_t* working);

// Tone LUT of a grey working frame: sample 0 through the LUT, written to samples 0..2 (one sample with
// spp 1). The LUT has an entry for every sample value.
void MonoToneStageByte(const std::uint8_t* lut, int width, int height, std::uint8_t* working, int spp);
void MonoToneStageUshort(const std::uint16_t* lut, int width, int height, std::uint16_t* working, int spp);

// Unsharp mask of the working frame by the frame's USM amount, with the context's radius and threshold; its
// buffers are sized for the context's largest frame and kept in the context.
void UsmStageByte(PLContext8* ctx, std::uint8_t* working, int width, int height);
void UsmStageUshort(PLContext16* ctx, std::uint16_t* working, int width, int height);

// Mirror (MirrorDirection), negative (flag 0x1) and the first rotation flag of 0x08, 0x10, 0x20 of an 8-bit
// output frame of width x height pixels of spp samples; with a 16-bit output mode of the context the turned
// frame is then widened to it (WidenOutputByte), so the buffer must hold the 16-bit frame. A null frame is
// left alone.
void FinishOutputByte(PLContextBase* ctx, std::uint8_t* out, int width, int height, int spp);
// Widens an 8-bit output frame in place to 16-bit samples of the same values, rows padded to 4 bytes; the
// buffer holds the 16-bit frame.
void WidenOutputByte(std::uint8_t* frame, int width, int height, int spp);
// Mirror, negative and rotation of a frame of 16-bit samples of the given bit depth.
void FinishOutput16(PLContextBase* ctx, std::uint16_t* out, int width, int height, int spp, int bitDepth);
// A frame that turns by a quarter (the first rotation flag is 0x08 or 0x20), does not render and turn in its
// bands (PL_RenderTurnedBands) and would be rendered in the output is rendered in the context's rotation
// scratch instead (allocated here, sized for either orientation) and turned from there straight into the
// output by FinishTurnedOutput*: one pass over the frame instead of the copy into the scratch and the turn
// back. Null when the frame does not turn by a quarter or no scratch of its size can be had.
std::uint8_t* QuarterTurnWorkingByte(PLContextBase* ctx, int width, int height, int spp);
std::uint16_t* QuarterTurnWorkingUshort(PLContextBase* ctx, int width, int height, int spp);
// Whether the frame's rotation (the first rotation flag of its settings) is a quarter turn.
bool TurnsByQuarter(const PLContextBase* ctx);
// Whether `working` is a frame of the pipeline's own that FinishTurnedOutput* turns from: the rotation
// scratch or the resample frame.
bool TurnsFromOwnFrame(const PLContextBase* ctx, const void* working);
// Mirror and negative of a working frame of the pipeline's own (TurnsFromOwnFrame: the frame of
// QuarterTurnWorking*, or the resample frame at the output's size) in place, then its quarter turn into
// `out`, which holds the turned frame (widened as FinishOutputByte widens): the output of FinishOutput* on
// the same frame, by the same finish. False (nothing done) when `working` is not such a frame or the frame
// does not turn by a quarter.
bool FinishTurnedOutputByte(PLContextBase* ctx, std::uint8_t* working, std::uint8_t* out, int width,
                            int height, int spp);
bool FinishTurnedOutput16(PLContextBase* ctx, std::uint16_t* working, std::uint16_t* out, int width,
                          int height, int spp, int bitDepth);
// The finish of a PLContext16 frame: with a 16-bit output mode only the first output (16-bit samples); with
// an 8-bit output mode the first output (8-bit samples) and the second (16-bit samples), each when present.
void FinishOutputUshort(PLContext16* ctx, void* first, std::uint16_t* second, int width, int height);
