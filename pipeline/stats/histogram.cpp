/*
 * Counts sample values of a frame into bins, turns the counts into the context's display
 * histograms, and inverts a rectangle in the image. Display counts go from PL_HistogramAccumulate
 * into a caller-owned set, and PL_HistogramMerge turns one or more sets into fractions; a frame
 * counted in bands needs the merge after the last band, while a whole frame is merged at once.
 * Merging and copying share the histogram mutex, so a copy does not mix two frames. The raw
 * histogram takes a separate path through its own context buffer straight to its callback.
 */
#include "pipeline/stats/histogram.h"

#include "pipeline/util/numeric.h"

#include <algorithm>
#include <cstring>
#include <mutex>

bool PL_TakeHistogramRequest(PLContextBase* ctx) {
    if (!ctx) return false;
    // Reading the word and clearing the once bit are one atomic step, so a request made at the
    // same moment is not lost. A word of 3 gives true and leaves 2; a word of 1 gives true now and
    // false at the next frame.
    const std::uint32_t old = ctx->histogramRequest.fetch_and(~PL_HIST_ONCE);
    return old != 0;
}

void PL_HistogramMerge(PLContextBase* ctx, const PLHistCounts* sets, int setCount, std::int64_t pixels,
                       bool mono) {
    // Besides guarding the division, a pixel count of zero leaves the previous histogram in place.
    if (!ctx || !sets || setCount <= 0 || pixels <= 0) return;
    const float n = static_cast<float>(pixels);
    std::lock_guard<std::mutex> g(ctx->histMutex);
    for (int c = 0; c < 4; ++c) {
        // Mono counting fills only set entry 0, so the R, G and B arrays have to read it too or
        // they would come out as zeros.
        const int src = mono ? 0 : c;
        for (int i = 0; i < 256; ++i) {
            std::uint64_t sum = 0;
            for (int s = 0; s < setCount; ++s)
                sum += sets[s].c[src][i];
            // A bin that counted 480 of 640 x 480 pixels becomes 480 / 307200 = 0.0015625.
            ctx->displayHist[c][i] = static_cast<float>(sum) / n;
        }
    }
}

void PL_CopyDisplayHistogram(PLContextBase* ctx, float out[4][256]) {
    if (!ctx || !out) return;
    std::lock_guard<std::mutex> g(ctx->histMutex);
    std::memcpy(out, ctx->displayHist, sizeof ctx->displayHist);
}

void PL_CallHistogramCallback(PLContextBase* ctx) {
    if (!ctx || !ctx->frameHistCallback) return;
    // The arrays belong to the context and are written only by the frame thread, which is calling.
    ctx->frameHistCallback(ctx->displayHist[0], ctx->displayHist[1], ctx->displayHist[2], ctx->displayHist[3],
                           ctx->frameHistCallbackCtx);
}

template <class Ctx>
void PL_HistogramAccumulate(Ctx* ctx, bool mono, const typename Ctx::Sample* rows, int width, int rowCount,
                            bool wholeFrame, PLHistCounts* counts) {
    using S = typename Ctx::Sample;
    if (!ctx || !counts) return;
    // Cleared even when there are no rows to count, so an empty band adds nothing to a later
    // merge.
    std::memset(counts, 0, sizeof *counts);
    if (rows && width > 0 && rowCount > 0) {
        const int spp = ctx->samplesPerPixel;
        const std::size_t stride = RowStrideOf<S>(width, spp);
        // Deeper samples are reduced to 8 bits for binning: at 12 bits the shift is 4 and 4095
        // lands in bin 255. A sample above the depth, such as 5000, would give 312 and is held to
        // 255.
        const int shift = sizeof(S) == 1 ? 0 : std::max(ctx->bitDepth - 8, 0);
        auto bin = [&](std::uint32_t v) -> std::uint32_t { return std::min<std::uint32_t>(v >> shift, 255); };
        const int ri = ctx->frameColorBGR ? 2 : 0, bi = ctx->frameColorBGR ? 0 : 2;
        const double* l0 = ctx->luma[0].data();
        const double* l1 = ctx->luma[1].data();
        const double* l2 = ctx->luma[2].data();
        for (int y = 0; y < rowCount; ++y) {
            const S* p = rows + stride * static_cast<std::size_t>(y);
            if (mono || spp < 3) {
                for (int x = 0; x < width; ++x)
                    ++counts->c[0][bin(p[static_cast<std::size_t>(x) * spp])];
                continue;
            }
            for (int x = 0; x < width; ++x, p += spp) {
                const S r = p[ri], g = p[1], b = p[bi];
                // The luma tables are indexed by full-depth samples, and only their sum is reduced
                // to a bin.
                const double yv = (l0[r] + l1[g]) + l2[b];
                std::uint32_t lb = static_cast<std::uint32_t>(yv);
                lb = sizeof(S) == 1 ? (lb & 0xFF) : bin(lb & 0xFFFF);
                ++counts->c[0][lb];
                ++counts->c[1][bin(r)];
                ++counts->c[2][bin(g)];
                ++counts->c[3][bin(b)];
            }
        }
    }
    // The cast makes the product 64-bit before it is multiplied.
    if (wholeFrame) PL_HistogramMerge(ctx, counts, 1, static_cast<std::int64_t>(width) * rowCount, mono);
}

template <class Ctx>
void PL_RawHistogram(Ctx* ctx, const typename Ctx::Sample* frame, int width, int rows, bool mono,
                     PLRawHistogramCallback cb, void* cbCtx) {
    using S = typename Ctx::Sample;
    if (!ctx || !cb || !frame || width <= 0 || rows <= 0) return;
    // The clamp bounds the buffer at 2 to 65536 bins per channel.
    const int bits = std::clamp<int>(ctx->bitDepth, 1, 16);
    const std::size_t bins = std::size_t{1} << bits;
    const std::uint32_t top = static_cast<std::uint32_t>(bins - 1);
    const int channels = mono ? 1 : 3;
    // The buffer is the context's and is refilled on each call, so a callback that wants to keep
    // the counts has to copy them.
    std::vector<std::uint32_t>& h = ctx->rawHistBuffer;
    h.assign(bins * channels, 0);
    const int spp = ctx->samplesPerPixel;
    const std::size_t stride = RowStrideOf<S>(width, spp);
    const int ri = ctx->frameColorBGR ? 2 : 0, bi = ctx->frameColorBGR ? 0 : 2;
    // A frame not marked mono but with fewer than three samples per pixel fills only the first of
    // its three arrays; the layout reported to the callback follows the mono flag alone.
    const bool colour = !mono && spp >= 3;
    for (int y = 0; y < rows; ++y) {
        const S* p = frame + stride * static_cast<std::size_t>(y);
        for (int x = 0; x < width; ++x, p += spp) {
            if (!colour) {
                ++h[std::min<std::uint32_t>(p[0], top)];
                continue;
            }
            ++h[std::min<std::uint32_t>(p[ri], top)];
            // Green starts one channel length in: at 12 bits a green 100 counts at index 4196, and
            // a blue 200 at 8392.
            ++h[bins + std::min<std::uint32_t>(p[1], top)];
            ++h[2 * bins + std::min<std::uint32_t>(p[bi], top)];
        }
    }
    // A 12-bit mono frame reports 0x800C.
    cb(h.data(), static_cast<unsigned>(bits) | (mono ? 0x8000u : 0u), cbCtx);
}

template <class Ctx> void PL_AeRectBlink(Ctx* ctx, typename Ctx::Sample* frame, int width, int height) {
    using S = typename Ctx::Sample;
    if (!ctx || !frame || width <= 0 || height <= 0) return;
    // The counter is tested before it is incremented, so counts 0, 4, 8 show the plain image.
    if (ctx->blinkCounter++ % 4 == 0) return;
    const RECT& a = ctx->frameAeRectPx;
    std::int64_t l = a.left, t = a.top, r = a.right, b = a.bottom;
    if (ctx->frameRoi) {
        l -= ctx->frameRoi->left;
        r -= ctx->frameRoi->left;
        t -= ctx->frameRoi->top;
        b -= ctx->frameRoi->top;
    }
    // A binning factor of 0 counts as 1. With left 300, ROI left 100 and binning 2, x0 is 100;
    // signed 64-bit division keeps edges outside the ROI negative until the clamp brings them to
    // 0.
    const std::int64_t f = std::max<std::uint32_t>(ctx->frameBinning, 1);
    const std::int64_t x0 = std::clamp<std::int64_t>(l / f, 0, width),
                       x1 = std::clamp<std::int64_t>(r / f, 0, width);
    const std::int64_t y0 = std::clamp<std::int64_t>(t / f, 0, height),
                       y1 = std::clamp<std::int64_t>(b / f, 0, height);
    const int spp = ctx->samplesPerPixel;
    // A fourth sample of a pixel is not inverted.
    const int comps = std::min(spp, 3);
    const std::size_t stride = RowStrideOf<S>(width, spp);
    for (std::int64_t y = y0; y < y1; ++y) {
        // The rectangle counts rows from the top while this frame is stored bottom row first: with
        // height 480, row 0 is found at stored row 479.
        S* row = frame + stride * static_cast<std::size_t>(height - 1 - y);
        for (std::int64_t x = x0; x < x1; ++x)
            for (int c = 0; c < comps; ++c) {
                S& v = row[static_cast<std::size_t>(x) * spp + c];
                v = static_cast<S>(~v);
            }
    }
}

// The templates are defined in this source file, so each context type other units use has to be
// instantiated here.
#define PL_HIST_INSTANTIATE(Ctx)                                                                             \
    template void PL_HistogramAccumulate<Ctx>(Ctx*, bool, const Ctx::Sample*, int, int, bool,                \
                                              PLHistCounts*);                                                \
    template void PL_RawHistogram<Ctx>(Ctx*, const Ctx::Sample*, int, int, bool, PLRawHistogramCallback,     \
                                       void*);                                                               \
    template void PL_AeRectBlink<Ctx>(Ctx*, Ctx::Sample*, int, int);
PL_HIST_INSTANTIATE(PLContext8)
PL_HIST_INSTANTIATE(PLContext16)
