// One-shot white and black balance: channel sums over the AWB or ABB rectangle of a frame, the gains or
// levels made from them, and the reports through the context's hooks. The frame driver serves a pending
// request (wbOncePending, bbOncePending) on the next frame: it clears the byte, calls the measure, then the
// report. A measure that finds nothing to count leaves the values as they were; the report still follows.
// A measure also updates what it measured in the measuring frame's copy of the settings (the black levels,
// the white-balance table), so the rest of that frame goes on with the new values.
#pragma once

#include "platform/types.h"

#include <algorithm>
#include <cstdint>

struct PLContextBase;
struct PLContext8;
struct PLContext16;

// Measures on a raw Bayer frame of the frame thread's size (after ROI and binning). `roi` is the active
// region of interest or null, `binning` the software binning factor. The channel of each sample comes from
// the frame's channel table, so both byte orders deliver R, G, B sums.
void WhiteBalanceInit(PLContext8* ctx, const std::uint8_t* raw, const RECT* roi, std::uint8_t binning);
void WhiteBalanceInit(PLContext16* ctx, const std::uint16_t* raw, const RECT* roi, std::uint8_t binning);
void BlackBalanceInit(PLContext8* ctx, const std::uint8_t* raw, const RECT* roi, std::uint8_t binning);
void BlackBalanceInit(PLContext16* ctx, const std::uint16_t* raw, const RECT* roi, std::uint8_t binning);

// Measures on the colour bitmap of the YUV path (3- or 4-byte pixels, rows padded to 4 bytes, bottom-up).
// `cameraFrame` is the camera's 2-byte-per-pixel frame; camera-computed sums follow it.
void WhiteBalanceInitBmp(PLContext8* ctx, const std::uint8_t* bitmap, const RECT* roi, std::uint8_t binning,
                         const std::uint8_t* cameraFrame);
void BlackBalanceInitBmp(PLContext8* ctx, const RECT* roi, std::uint8_t binning,
                         const std::uint8_t* cameraFrame);

// Monochrome frames: one level for all three black-balance values.
void BlackBalanceInitMono(PLContext8* ctx, const std::uint8_t* frame, const RECT* roi, std::uint8_t binning);
void BlackBalanceInitMono(PLContext16* ctx, const std::uint16_t* frame, const RECT* roi,
                          std::uint8_t binning);

// Channel sums to gains (applied through ApplyWhiteBalanceGain) or to black levels (clamped to the
// context's sample range). A channel with nothing counted leaves the gains as they were, and has black level
// 0. (An empty rectangle measures nothing and never gets here.)
void WhiteBalanceFromSums(PLContext8* ctx, double sumR, double sumG, double sumB, std::uint32_t countR,
                          std::uint32_t countG, std::uint32_t countB);
void WhiteBalanceFromSums(PLContext16* ctx, double sumR, double sumG, double sumB, std::uint32_t countR,
                          std::uint32_t countG, std::uint32_t countB);
void BlackBalanceFromSums(PLContextBase* ctx, double sumR, double sumG, double sumB, std::uint32_t countR,
                          std::uint32_t countG, std::uint32_t countB);

// Stores measured gains (1/256) by the store's white-balance mode, rebuilds the white-balance table and
// persists the result.
void ApplyWhiteBalanceGain(PLContext8* ctx, const int gain[3]);
void ApplyWhiteBalanceGain(PLContext16* ctx, const int gain[3]);

// Reports through the context's hooks (called with no lock held; a missing hook does nothing).
// AwbOnceProc gets (temperature as the result pointer's value, tint, owner); AwbInitProc the three working
// gains minus 128 (i32[3]); AbbOnceProc the three black-balance levels (u16[3]).
void PL_CallAwbOnceProc(PLContextBase* ctx, std::int32_t temperature, std::int32_t tint);
void PL_CallAwbInitProc(PLContextBase* ctx, const std::int32_t gainsMinus128[3]);
void PL_CallAbbOnceProc(PLContextBase* ctx);
// The white-balance report of the store's mode: AwbOnceProc with the temperature and tint, or AwbInitProc
// with the gains minus 128.
void PL_ReportWhiteBalanceResult(PLContextBase* ctx);

// Black-balance level as a subtraction stage of the given sample width uses it: clamped to 0..255 for 8-bit
// stages (never the low byte of a deeper level) and to 0..(2^bitDepth - 1) for 16-bit stages.
constexpr std::uint8_t BlackLevelByte(std::int32_t level) {
    return static_cast<std::uint8_t>(std::clamp<std::int32_t>(level, 0, 255));
}
constexpr std::uint16_t BlackLevelUshort(std::int32_t level, int bitDepth) {
    const std::int32_t maxval = bitDepth >= 16 ? 0xFFFF : (bitDepth <= 0 ? 0 : (1 << bitDepth) - 1);
    return static_cast<std::uint16_t>(std::clamp<std::int32_t>(level, 0, maxval));
}
