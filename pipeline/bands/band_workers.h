// Band workers: up to three threadBottom threads per context while streaming. A frame driver cuts the working
// frame after demosaic into bands, hands one to each worker, runs the last band itself and waits for the
// workers; each band goes through the per-band stages, and the histogram counts of the bands are merged.
#pragma once

#include "pipeline/context/pl_context.h"

#include <cstddef>
#include <cstdint>

// Starts the band workers of a colour context without a camera ISP when multithreading is on and there are at
// least 4 processors: 1 worker with 4 to 7, 3 with 8 or more. A second call while workers run does nothing.
void PL_Start(PLContext8* ctx, bool multithreading);
void PL_Start(PLContext16* ctx, bool multithreading);
// Starts `count` workers (0..3) without the policy checks; answers the number started.
std::uint32_t PL_StartWorkers(PLContextBase* ctx, std::uint32_t count);
// Clears the run flag, wakes and joins every worker and closes its events (PL_Fini calls it).
void PL_StopWorkers(PLContextBase* ctx);

// Body of a band worker; answers 0 once it finds the run flag cleared.
std::uint32_t threadBottom(PLWorkerParam* param);

// The band protocol of a frame driver: the width x height working frame (rows padded as processed frames are)
// is cut into workerCount + 1 bands; band i of the workers is H / (n + 1) rows, the driver takes the rest.
// Runs the per-band stages on every band, waits for the workers and, when the histogram is wanted for this
// frame, merges the bands' counts into the display histograms. Call PL_BeginFrame first.
void PL_ProcessBands(PLContext8* ctx, std::uint8_t* frame, int width, int height);
void PL_ProcessBands(PLContext16* ctx, std::uint16_t* frame, int width, int height);

// Runs body(job, rowBegin, rowEnd) over rows 0..rows-1 of a whole-frame stage cut into workerCount + 1 bands
// as PL_ProcessBands cuts them (the driver takes the last band), and waits for the workers. With no workers,
// or fewer than PL_MIN_BAND_ROWS rows per band, one call on the driver's thread does every row. The body
// must write only its own rows. Answers the number of bands used.
constexpr int PL_MIN_BAND_ROWS = 16;
std::uint32_t PL_RunRowBands(PLContextBase* ctx, int rows,
                             void (*body)(const void* job, int rowBegin, int rowEnd), const void* job);

// Runs body(job, part, parts) once for each part 0..parts-1 at the same time, parts = PL_PartCount(ctx): one
// on each worker and the last on the driver's thread, and waits for the workers. For work the threads share
// by rules of its own (parts may wait for each other).
int PL_PartCount(const PLContextBase* ctx);
void PL_RunParts(PLContextBase* ctx, void (*body)(const void* job, int part, int parts), const void* job);

// A colour frame rendered and turned by a quarter or a half by its bands in one pass, so that neither a
// frame-sized scratch nor a pass over the whole frame follows. Each band works through its rows a few at a
// time. A quarter turn demosaics them into a buffer of the band's own, runs the per-band stages on them, then
// mirrors them left to right, inverts them (negative) and turns them straight into their place in the output
// while they are still in the cache. A half turn renders them in the rows of the output they end up in (the
// same rows counted from the bottom) and mirrors and inverts them there. The output gets the bytes of the
// whole-frame finish (FinishOutput*: mirror, negative, then the turn by 90, 180 or 270 degrees) of the frame
// the bands would render; a 16-bit frame of an 8-bit output mode goes down to 8 bits first, as the finish of
// the whole frame does. For the frames the whole-frame finish alone can take: no stage after the bands (the
// unsharp mask, the raw histogram callback, the blink of the exposure rectangle), the output at the
// processing size.
template <class S> struct PLTurnedRender {
    // The demosaic of raw rows rowBegin .. rowEnd - 1 (an own kernel of the frame's method that works on any
    // range of rows, as on the band workers).
    void (*demosaicRows)(int pattern, const std::uint8_t* table, int width, int height, const S* raw, S* out,
                         std::uint8_t bits, std::uint8_t spp, bool topDown, int rowBegin, int rowEnd);
    int pattern;
    const std::uint8_t* table;
    const S* raw;
    int width, height;
    std::uint8_t* output;
};
// The bands' buffers for frames of this width, kept in the context (turnChunks; a half turn in the output's
// own depth needs none); false when they cannot be had. A frame whose buffers are reserved renders.
bool PL_ReserveTurnedBands(PLContext8* ctx, int width);
bool PL_ReserveTurnedBands(PLContext16* ctx, int width);
// False when nothing was rendered: the frame does not turn or a buffer could not be had.
bool PL_RenderTurnedBands(PLContext8* ctx, const PLTurnedRender<std::uint8_t>& frame);
bool PL_RenderTurnedBands(PLContext16* ctx, const PLTurnedRender<std::uint16_t>& frame);
