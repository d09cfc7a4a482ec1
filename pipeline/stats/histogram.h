// Frame statistics (the members read the frame's snapshot: call PL_BeginFrame first): the display histograms
// (luma, R, G, B, each bin a fraction of the frame's pixels), the raw histogram handed to the application
// every frame, and the blinking auto-exposure rectangle.
#pragma once

#include "pipeline/context/pl_context.h"

#include <cstdint>

// Histogram request word bits.
constexpr std::uint32_t PL_HIST_ONCE = 1;
constexpr std::uint32_t PL_HIST_CONTINUOUS = 2;

// Frame start: the histogram is wanted when the request word is non-zero; the once bit is consumed.
bool PL_TakeHistogramRequest(PLContextBase* ctx);

// Counts one band (or the whole frame) of processed pixels into `counts` (zeroed first). Pixel order by the
// context's ColorBGR (a mono band counts sample 0 into the luma counts). With wholeFrame set the counts are
// normalised into the display histograms at once, by width x rowCount pixels.
template <class Ctx>
void PL_HistogramAccumulate(Ctx* ctx, bool mono, const typename Ctx::Sample* rows, int width, int rowCount,
                            bool wholeFrame, PLHistCounts* counts);
// Adds the counter sets 0..sets-1 and normalises them into the display histograms by `pixels`, under the
// histogram mutex; a mono frame puts its luma into all four arrays.
void PL_HistogramMerge(PLContextBase* ctx, const PLHistCounts* sets, int setCount, std::int64_t pixels,
                       bool mono);
// Copies the display histograms under the histogram mutex (readers such as the automatic level range).
void PL_CopyDisplayHistogram(PLContextBase* ctx, float out[4][256]);
// Calls the frame's histogram callback with the display histograms (no lock held while it runs).
void PL_CallHistogramCallback(PLContextBase* ctx);

// Raw histogram: 2^bit-depth counts per channel (R, G, B arrays back to back; one array for mono), handed to
// the callback with bits = bit depth (| 0x8000 for mono). A sample above the bit depth counts in the top bin.
template <class Ctx>
void PL_RawHistogram(Ctx* ctx, const typename Ctx::Sample* frame, int width, int rows, bool mono,
                     PLRawHistogramCallback cb, void* cbCtx);

// Blink of the auto-exposure rectangle: three frames in four show the rectangle inverted. The rectangle is
// held in full-frame pixels; it is moved by the region-of-interest origin, divided by the binning factor and
// clipped to the width x height processed frame.
template <class Ctx> void PL_AeRectBlink(Ctx* ctx, typename Ctx::Sample* frame, int width, int height);
