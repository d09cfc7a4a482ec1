// Dark-field and flat-field calibration of a pipeline context: capture over N frames, correction of every
// frame, the hot-pixel list, the status operations and the calibration files.
//
// Threads: capture and correction run on the frame thread; the status and file operations on application
// threads. Each side's state is guarded by its own context mutex (ffcMutex, dfcMutex). Correction data is
// immutable once published: a capture or an import builds it aside and swaps it in whole under the mutex,
// and correction works on the copy it took at its start, so no frame ever sees a half-written buffer.
#pragma once

#include "pipeline/calib/calib_state.h"
#include "platform/text.h"
#include "platform/types.h"

#include <cstdint>
#include <vector>

struct PLContextBase;
struct PLContext8;
struct PLContext16;

// Frame sizes below are the current frame's width and height after ROI and software binning; `roi` (or null)
// and `binning` are the frame's region of interest and binning factor, which with the size make the
// geometry the data belongs to (only the region's origin counts). Raw and mono frames hold width x height
// packed samples; colour bitmaps hold 3- or 4-byte pixels (the context's samples per pixel), rows padded to
// 4 bytes.
PLCalibGeometry PL_CalibGeometryOf(int width, int height, const RECT* roi, std::uint8_t binning);

// Flat field, capture: adds the frame to the accumulator under the flat-field mutex (a frame of another
// geometry starts the sum again), counts it and, on the N-th frame, computes the gains and ends the capture;
// then calls FfcProc (after every captured frame). Does nothing when no capture runs.
void PL_FfcCapture(PLContext8* ctx, const std::uint8_t* frame, int width, int height, PLCalibPath path,
                   const RECT* roi, std::uint8_t binning);
void PL_FfcCapture(PLContext16* ctx, const std::uint16_t* frame, int width, int height, PLCalibPath path,
                   const RECT* roi, std::uint8_t binning);
// Q12 gains from the accumulator (caller holds ffcMutex), for the geometry of the frames summed: per Bayer
// channel mean (raw, by the context's channel table), frame mean (mono), or three planes (bitmap). False,
// with nothing changed, when a channel sum is 0 or the accumulator does not hold the frames' entries.
bool FfcComputeGains(PLContextBase* ctx, PLCalibPath path);
// Flat field, correction: when correction is on and gains of this frame's geometry are valid.
void PL_FfcCorrect(PLContext8* ctx, std::uint8_t* frame, int width, int height, PLCalibPath path,
                   const RECT* roi, std::uint8_t binning);
void PL_FfcCorrect(PLContext16* ctx, std::uint16_t* frame, int width, int height, PLCalibPath path,
                   const RECT* roi, std::uint8_t binning);

// Dark field, capture: as the flat field; the N-th frame builds the dark frame (or planes) and rebuilds the
// hot-pixel list. Calls DfcProc after every captured frame.
void PL_DfcCapture(PLContext8* ctx, const std::uint8_t* frame, int width, int height, PLCalibPath path,
                   const RECT* roi, std::uint8_t binning);
void PL_DfcCapture(PLContext16* ctx, const std::uint16_t* frame, int width, int height, PLCalibPath path,
                   const RECT* roi, std::uint8_t binning);
// Dark field, correction: subtraction (floor 0) when correction is on and a dark frame of this frame's
// geometry is valid, then hot-pixel repair with a list of the same geometry when the context's defect flag
// is set and defect repair is not switched off. Data of another geometry is kept for when the frames come
// back to it.
void PL_DfcCorrect(PLContext8* ctx, std::uint8_t* frame, int width, int height, PLCalibPath path,
                   const RECT* roi, std::uint8_t binning);
void PL_DfcCorrect(PLContext16* ctx, std::uint16_t* frame, int width, int height, PLCalibPath path,
                   const RECT* roi, std::uint8_t binning);
// Hot pixels of a dark frame (width x height samples): interior pixels whose weighted value exceeds the
// weighted mean + 16 when the frame is dark enough; (x, y) pairs. A colour frame's sites take their channel
// from the channel table of the byte order `colorBGR` (R is channel 2 in B, G, R order, else channel 0).
std::vector<PLHotPixel> DfcFindHotPixels(const std::uint8_t* dark, int width, int height, bool colour,
                                         const BayerChannelTable& channels, std::uint32_t pattern,
                                         bool colorBGR);
std::vector<PLHotPixel> DfcFindHotPixels(const std::uint16_t* dark, int width, int height, int bitDepth,
                                         bool colour, const BayerChannelTable& channels,
                                         std::uint32_t pattern, bool colorBGR);
// Repairs the listed pixels from their neighbours; entries whose neighbourhood leaves the frame are skipped.
void DfcRepairHotPixels(std::uint8_t* frame, int width, int height, PLCalibPath path, int bytesPerPixel,
                        const std::vector<PLHotPixel>& list);
void DfcRepairHotPixels(std::uint16_t* frame, int width, int height, PLCalibPath path,
                        const std::vector<PLHotPixel>& list);

// Control (the helper's operations of the same name forward here). Once: starts a capture of N frames (1
// when N was never set). Status: 1 correction on (E_UNEXPECTED without data), 0 off, -1 discard (S_FALSE
// without data; otherwise the side's hook is called), 0xFF0000nn sets N = nn (1..255), else E_INVALIDARG.
HRESULT PL_FfcOnce(PLContextBase* ctx);
HRESULT PL_DfcOnce(PLContextBase* ctx);
HRESULT PL_SetFfcStatus(PLContextBase* ctx, std::int32_t status);
HRESULT PL_SetDfcStatus(PLContextBase* ctx, std::int32_t status);
// Factory reset: both sides back to idle, N and counts 0.
void PL_ResetCalibration(PLContextBase* ctx);

// Calibration files: 25-byte header (16-byte tag, i32 width, i32 height, u8 bit depth), then 1 or 3 planes
// (3 for pixel formats 5 to 8 and 11) of width x height samples (dark: u8 or u16; flat: u32 Q12 gains).
// Width, height, region of interest and binning are those of the current frame (by default a frame without a
// region of interest, unbinned): an export writes data of that geometry only, and imported data takes it. An
// import that fails in any way changes nothing.
HRESULT PL_DfcExport(PLContext8* ctx, const plat::wchar16* path, int width, int height,
                     const RECT* roi = nullptr, std::uint8_t binning = 1);
HRESULT PL_DfcExport(PLContext16* ctx, const plat::wchar16* path, int width, int height,
                     const RECT* roi = nullptr, std::uint8_t binning = 1);
HRESULT PL_DfcImport(PLContext8* ctx, const plat::wchar16* path, int width, int height,
                     const RECT* roi = nullptr, std::uint8_t binning = 1);
HRESULT PL_DfcImport(PLContext16* ctx, const plat::wchar16* path, int width, int height,
                     const RECT* roi = nullptr, std::uint8_t binning = 1);
HRESULT PL_FfcExport(PLContextBase* ctx, const plat::wchar16* path, int width, int height,
                     const RECT* roi = nullptr, std::uint8_t binning = 1);
HRESULT PL_FfcImport(PLContextBase* ctx, const plat::wchar16* path, int width, int height,
                     const RECT* roi = nullptr, std::uint8_t binning = 1);

// The side's hook with the owner (no lock held; a missing hook does nothing).
void PL_CallFfcProc(PLContextBase* ctx);
void PL_CallDfcProc(PLContextBase* ctx);
