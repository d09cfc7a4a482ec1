/*
 * Builds dark frames and flat-field gains by summing captured frames, applies them to later
 * frames, and saves them to and loads them from files. A capture is armed by a once call, fed by
 * the capture functions frame by frame, and ends when the wanted number of frames is summed; the
 * sum then becomes one finished data object published in the context. Correction has to be
 * switched on separately and works only while valid data of the frame's own geometry and plane
 * count is present. Each side, flat and dark, has its own mutex and atomic flags. Pixel loops of
 * the corrections run on a copied pointer outside the lock, and application hooks are called after
 * it is released.
 */
#include "pipeline/calib/calibration.h"

#include "core/runtime/log.h"
#include "kernels/simd/pixel_kernels.h"
#include "pipeline/context/pl_context.h"
#include "pipeline/util/numeric.h"
#include "platform/files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

namespace {

// Format tags of the two calibration files (standard GUID memory layout).
constexpr GUID kDfcFileTag = {0x6C1E7A52, 0x3D4B, 0x4F0E, {0x9A, 0x21, 0x5B, 0x8C, 0x0D, 0x3E, 0x7F, 0x41}};
// Differs from the dark tag in its first field and its last byte, so readHeader refuses a dark
// file offered as gains and the other way round.
constexpr GUID kFfcFileTag = {0x6C1E7A53, 0x3D4B, 0x4F0E, {0x9A, 0x21, 0x5B, 0x8C, 0x0D, 0x3E, 0x7F, 0x42}};
// 16 bytes of tag, 4 of width, 4 of height and 1 of bit depth. The fields are copied one by one,
// so no struct padding enters the file.
constexpr std::size_t kHeaderBytes = 25;

bool isBitmap(PLCalibPath p) {
    return p == PLCalibPath::Bitmap;
}
// Serves both as accumulator entries per pixel and as the number of planes in finished data. A
// fourth byte of a bitmap pixel is never summed or corrected.
int entriesOf(PLCalibPath p) {
    return isBitmap(p) ? 3 : 1;
}
// Widens before multiplying, so a large frame does not overflow int. Also called as pixels(w, y)
// to get the index at which row y starts in a packed plane.
std::size_t pixels(int w, int h) {
    return static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
}
// Entry (0, 1, 2) of a bitmap pixel that holds R, G and B.
int entryOfColour(int colour, bool bgr) {
    // Green sits in the middle in both orders. Red (0) is entry 0 in RGB and 2 in BGR, and blue
    // (2) is the reverse: for colour 2 with bgr set, false != true holds and the answer is 0.
    return colour == 1 ? 1 : ((colour == 0) != bgr ? 0 : 2);
}
// Largest Q12 gain of a bit depth: the product with the largest sample stays within 32 bits.
std::uint32_t gainCap(int bitDepth) {
    // At 8 bits the cap is 0xFFFFFF, and 255 * 16777215 = 4278189825 still fits. At 16 bits it is
    // 65535, a gain just under 16.0 in Q12.
    return 0xFFFFFFFFu >> std::clamp(bitDepth, 1, 16);
}

// Adds a frame to the capture's accumulator; a frame of another geometry or layout restarts the sum.
template <class S>
void accumulate(PLCalibCapture& cap, const S* frame, const PLCalibGeometry& g, PLCalibPath path, int spp) {
    // The caller holds the side's mutex. Memory is allocated only when the layout changes, so a
    // steady run of frames reuses the same accumulator.
    const int w = g.width, h = g.height;
    const int entries = entriesOf(path);
    const std::size_t n = pixels(w, h) * static_cast<std::size_t>(entries);
    // The size test also catches the first use, when the accumulator is still empty. A change in
    // the middle of a capture starts the count again at 0, so sums of different layouts are never
    // mixed.
    if (cap.accumulator.size() != n || cap.geometry != g || cap.accPath != path) {
        cap.accumulator.assign(n, 0);
        cap.geometry = g;
        cap.accPath = path;
        cap.accEntries = entries;
        cap.count = 0;
    }
    std::uint32_t* acc = cap.accumulator.data();
    if (!isBitmap(path)) {
        // A full run of 255 frames of 16-bit samples reaches at most 255 * 65535 = 16711425, far
        // within 32 bits.
        for (std::size_t i = 0; i < n; ++i)
            acc[i] += frame[i];
    } else {
        // The frame is walked by its row stride and bytes per pixel, while the accumulator is
        // packed at three entries per pixel with no row padding. The entries keep the frame's own
        // colour order; sorting into R, G, B waits until the capture is finished.
        const std::size_t stride = RowBytes8(w, spp);
        for (int y = 0; y < h; ++y) {
            const S* row = frame + static_cast<std::size_t>(y) * stride;
            std::uint32_t* a = acc + 3 * pixels(w, y);
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k)
                    a[3 * x + k] += row[static_cast<std::size_t>(x) * static_cast<std::size_t>(spp) + k];
        }
    }
    // Stops at 255 because the 8-bit count would otherwise wrap to 0.
    if (cap.count < 255) ++cap.count;
}

bool captureComplete(const PLCalibCapture& cap) {
    // An unset framesN counts as one frame. The test is >= and not ==, so lowering framesN below
    // the count during a capture still ends it with the next frame.
    return cap.count >= std::max<std::uint8_t>(cap.framesN, 1);
}

// Out of memory during a capture: the capture ends (the frame itself goes on).
void captureFailed(std::atomic<std::uint8_t>& capturing, const char* name) {
    // Reached from the catch blocks, when unwinding has already released the mutex; the flag is
    // atomic, so it can be stored without it. Data published earlier stays as it was, since new
    // data is installed only once it is complete.
    capturing.store(0);
    if (LogError()) LogPrint("%s: out of memory", name);
}

// True for a context with 16-bit samples.
template <class Ctx> constexpr bool kWideCtx = sizeof(typename Ctx::Sample) == 2;

// Adds one frame to a running flat capture and computes the gains after the last one. The
// capturing flag is tested first without the lock, to keep idle frames cheap, and again under it,
// because another thread may have ended the capture in between.
template <class Ctx, class S>
void ffcCapture(Ctx* ctx, const S* frame, const PLCalibGeometry& geometry, PLCalibPath path) {
    if (!ctx || !frame || geometry.width <= 0 || geometry.height <= 0 || !ctx->ffcCapturing.load()) return;
    if (kWideCtx<Ctx> && isBitmap(path)) return; // colour bitmaps exist on the 8-bit side only
    try {
        std::lock_guard<std::mutex> g(ctx->ffcMutex);
        if (!ctx->ffcCapturing.load()) return;
        PLCalibCapture& cap = ctx->ffc.capture;
        accumulate(cap, frame, geometry, path, ctx->samplesPerPixel);
        if (captureComplete(cap)) {
            // FfcComputeGains takes no lock and relies on the one held here. When it refuses the
            // sum, for example because a colour got no light, earlier gains stay in place; the
            // capture ends either way.
            FfcComputeGains(ctx, path);
            ctx->ffcCapturing.store(0);
        }
    } catch (const std::bad_alloc&) {
        captureFailed(ctx->ffcCapturing, "PL_FfcCapture");
    }
    // Called for each frame that was summed, and also after running out of memory. The lock is
    // gone by now, so a hook may call functions that take the same mutex, which is not recursive.
    PL_CallFfcProc(ctx);
}

// Multiplies each sample by its Q12 gain in place. Frames pass through unchanged when correction
// is off, no valid data exists, or the data belongs to another geometry or layout.
template <class Ctx, class S>
void ffcCorrect(Ctx* ctx, S* frame, const PLCalibGeometry& geometry, PLCalibPath path) {
    const int w = geometry.width, h = geometry.height;
    if (!ctx || !frame || w <= 0 || h <= 0 || !ctx->ffcOn.load() || !ctx->ffcValid.load()) return;
    if (kWideCtx<Ctx> && isBitmap(path)) return;
    // Copying the shared pointer under the lock keeps these planes alive and unchanged even if a
    // new capture or an import replaces them during the pixel loops.
    std::shared_ptr<const PLFlatData> d;
    {
        std::lock_guard<std::mutex> g(ctx->ffcMutex);
        if (!ctx->ffcValid.load()) return;
        d = ctx->ffc.data;
    }
    // Gains of another geometry do not describe this frame.
    if (!d || d->geometry != geometry || d->planes != entriesOf(path)) return;
    const std::size_t n = pixels(w, h);
    if (!isBitmap(path)) {
        const std::uint32_t* gains = d->gains[0].data();
        const auto uw = static_cast<std::uint32_t>(w), uh = static_cast<std::uint32_t>(h);
        // A kernel that answers true has done the whole frame; otherwise the plain loop below does
        // it.
        if constexpr (sizeof(S) == 1) {
            if (ctx->useSimd && SimdApplyGainByte(uw, uh, frame, 0, gains)) return;
        } else {
            if (ctx->useSimd && SimdApplyGainUshort(uw, uh, frame, ctx->bitDepth, gains)) return;
        }
        const std::uint32_t maxval = SampleMaxOf<S>(ctx->bitDepth);
        for (std::size_t i = 0; i < n; ++i) {
            // gainCap keeps this product within 32 bits for samples inside the bit depth. A sample
            // of 100 with gain 6144 (1.5) gives 614400, and shifting by 12 gives 150.
            const std::uint32_t v = (static_cast<std::uint32_t>(frame[i]) * gains[i]) >> 12;
            frame[i] = static_cast<S>(std::min(v, maxval));
        }
        return;
    }
    const int spp = ctx->samplesPerPixel;
    const std::size_t stride = RowBytes8(w, spp);
    const bool bgr = ctx->frameColorBGR != 0;
    for (int c = 0; c < 3; ++c) {
        // The planes are kept as R, G, B whatever the frame's order, so the entry is looked up
        // from the present order and the same data serves both.
        const int e = entryOfColour(c, bgr);
        const std::uint32_t* gains = d->gains[c].data();
        for (int y = 0; y < h; ++y) {
            S* row = frame + static_cast<std::size_t>(y) * stride;
            const std::uint32_t* gr = gains + pixels(w, y);
            for (int x = 0; x < w; ++x) {
                S& v = row[static_cast<std::size_t>(x) * static_cast<std::size_t>(spp) + e];
                // The 64-bit product leaves room for a large gain on an 8-bit sample. Below 256 *
                // 4096 the shifted result fits a byte; 200 * 6144 = 1228800 lies above that and
                // becomes 255.
                const std::uint64_t p = static_cast<std::uint64_t>(v) * gr[x];
                v = p < 256u * 4096u ? static_cast<S>(p >> 12) : static_cast<S>(255);
            }
        }
    }
}

// Picks the plane set by sample size, so shared code can serve both widths. Dark data is filled
// and read through the set that matches the context's sample type, and the other set stays empty.
template <class S> PLAlignedVector<S>& darkPlane(PLDarkData& d, int k) {
    if constexpr (sizeof(S) == 1)
        return d.plane8[k];
    else
        return d.plane16[k];
}
template <class S> const PLAlignedVector<S>& darkPlane(const PLDarkData& d, int k) {
    if constexpr (sizeof(S) == 1)
        return d.plane8[k];
    else
        return d.plane16[k];
}

// Builds the dark frame (or planes) from the finished capture, and the hot-pixel list of a raw or mono frame.
template <class Ctx> void dfcFinish(Ctx* ctx, PLCalibPath path) {
    using S = typename Ctx::Sample;
    // Runs under dfcMutex, which dfcCapture holds. Everything is built in local objects first, so
    // an allocation failure leaves the former dark data and hot list untouched.
    PLCalibCapture& cap = ctx->dfc.capture;
    const int w = cap.geometry.width, h = cap.geometry.height;
    // The average is an integer division that drops the remainder: a sum of 43 over 4 frames gives
    // 10. The lower bound of 1 rules out a division by zero.
    const std::uint32_t frames = std::max<std::uint32_t>(cap.count, 1);
    const std::uint32_t maxval = SampleMaxOf<S>(ctx->bitDepth);
    auto d = std::make_shared<PLDarkData>();
    d->geometry = cap.geometry;
    d->planes = entriesOf(path);
    const std::size_t n = pixels(w, h);
    const std::uint32_t* acc = cap.accumulator.data();
    if (!isBitmap(path)) {
        auto& plane = darkPlane<S>(*d, 0);
        plane.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            plane[i] = static_cast<S>(std::min(acc[i] / frames, maxval));
    } else {
        const bool bgr = ctx->frameColorBGR != 0;
        for (int c = 0; c < 3; ++c) {
            // The accumulator still has the frame's colour order, and this takes the entry that
            // belongs to plane c.
            const int e = entryOfColour(c, bgr);
            auto& plane = darkPlane<S>(*d, c);
            plane.resize(n);
            for (std::size_t i = 0; i < n; ++i)
                plane[i] =
                    static_cast<S>(std::min(acc[3 * i + static_cast<std::size_t>(e)] / frames, maxval));
        }
    }
    // Each capture rebuilds the list for its own geometry.
    std::shared_ptr<PLHotList> hot;
    // A bitmap capture leaves the pointer null, and publishing it drops the list of an earlier raw
    // or mono capture.
    if (!isBitmap(path)) {
        hot = std::make_shared<PLHotList>();
        hot->geometry = cap.geometry;
        const bool colour = path == PLCalibPath::Raw;
        const bool bgr = ctx->frameColorBGR != 0;
        if constexpr (sizeof(S) == 1)
            hot->pixels = DfcFindHotPixels(darkPlane<S>(*d, 0).data(), w, h, colour, ctx->frameChannelTable,
                                           ctx->bayerPattern, bgr);
        else
            hot->pixels = DfcFindHotPixels(darkPlane<S>(*d, 0).data(), w, h, ctx->bitDepth, colour,
                                           ctx->frameChannelTable, ctx->bayerPattern, bgr);
    }
    // Data, list and valid flag change under the same lock, so a reader that sees the flag also
    // gets the dark frame and list of this capture.
    ctx->dfc.data = std::move(d);
    ctx->dfc.hot = std::move(hot);
    ctx->dfcValid.store(1);
}

// The dark counterpart of ffcCapture, with the same double test of the flag and the same hook call
// after unlocking, but on the dark side's own mutex and state.
template <class Ctx, class S>
void dfcCapture(Ctx* ctx, const S* frame, const PLCalibGeometry& geometry, PLCalibPath path) {
    if (!ctx || !frame || geometry.width <= 0 || geometry.height <= 0 || !ctx->dfcCapturing.load()) return;
    if (kWideCtx<Ctx> && isBitmap(path)) return;
    try {
        std::lock_guard<std::mutex> g(ctx->dfcMutex);
        if (!ctx->dfcCapturing.load()) return;
        PLCalibCapture& cap = ctx->dfc.capture;
        accumulate(cap, frame, geometry, path, ctx->samplesPerPixel);
        if (captureComplete(cap)) {
            dfcFinish(ctx, path);
            ctx->dfcCapturing.store(0);
        }
    } catch (const std::bad_alloc&) {
        captureFailed(ctx->dfcCapturing, "PL_DfcCapture");
    }
    PL_CallDfcProc(ctx);
}

// Subtracts the dark frame in place and then repairs the listed hot pixels. When the dark data
// does not match the frame, the function returns before the repair too.
template <class Ctx, class S>
void dfcCorrect(Ctx* ctx, S* frame, const PLCalibGeometry& geometry, PLCalibPath path) {
    const int w = geometry.width, h = geometry.height;
    if (!ctx || !frame || w <= 0 || h <= 0 || !ctx->dfcOn.load() || !ctx->dfcValid.load()) return;
    if (kWideCtx<Ctx> && isBitmap(path)) return;
    std::shared_ptr<const PLDarkData> d;
    // The list gets its own geometry check further down, because an import replaces the dark data
    // alone: the list may then be missing or still belong to an earlier capture.
    std::shared_ptr<const PLHotList> hot;
    {
        std::lock_guard<std::mutex> g(ctx->dfcMutex);
        if (!ctx->dfcValid.load()) return;
        d = ctx->dfc.data;
        hot = ctx->dfc.hot;
    }
    // A dark frame of another geometry would be subtracted misaligned.
    if (!d || d->geometry != geometry || d->planes != entriesOf(path)) return;
    const std::size_t n = pixels(w, h);
    if (!isBitmap(path)) {
        const S* dark = darkPlane<S>(*d, 0).data();
        const auto uw = static_cast<std::uint32_t>(w), uh = static_cast<std::uint32_t>(h);
        bool done;
        if constexpr (sizeof(S) == 1)
            done = SimdSubtractFrameByte(uw, uh, frame, dark);
        else
            done = SimdSubtractFrameUshort(uw, uh, frame, dark);
        // Without the vector kernel the difference is held at 0 by hand; plain unsigned arithmetic
        // would turn 5 - 7 into 254 on 8-bit samples.
        if (!done)
            for (std::size_t i = 0; i < n; ++i)
                frame[i] = frame[i] > dark[i] ? static_cast<S>(frame[i] - dark[i]) : S{0};
    } else {
        const int spp = ctx->samplesPerPixel;
        const std::size_t stride = RowBytes8(w, spp);
        const bool bgr = ctx->frameColorBGR != 0;
        for (int c = 0; c < 3; ++c) {
            const int e = entryOfColour(c, bgr);
            const S* dark = darkPlane<S>(*d, c).data();
            for (int y = 0; y < h; ++y) {
                S* row = frame + static_cast<std::size_t>(y) * stride;
                const S* dr = dark + pixels(w, y);
                for (int x = 0; x < w; ++x) {
                    S& v = row[static_cast<std::size_t>(x) * static_cast<std::size_t>(spp) + e];
                    v = v > dr[x] ? static_cast<S>(v - dr[x]) : S{0};
                }
            }
        }
    }
    // A list of another resolution, region or binning does not describe this frame.
    if (!hot || hot->geometry != geometry || !(ctx->frameParams.flags & PL_FLAG_DEFECT) ||
        !ctx->switches.defectFix)
        return;
    // The repair comes after the subtraction, so the neighbours it averages are already
    // dark-corrected.
    if constexpr (sizeof(S) == 1)
        DfcRepairHotPixels(frame, w, h, path, ctx->samplesPerPixel, hot->pixels);
    else
        DfcRepairHotPixels(frame, w, h, path, hot->pixels);
}

// Lists the pixels of a dark frame whose weighted brightness, on an 8-bit scale, stands more than
// 16 above the frame's mean. The result is in row order, and a border of two pixels is left out.
template <class S>
std::vector<PLHotPixel> findHot(const S* dark, int w, int h, int bitDepth, bool colour,
                                const BayerChannelTable& t, std::uint32_t pattern, bool bgr) {
    std::vector<PLHotPixel> out;
    // With the two-pixel border skipped on each side, a frame needs at least 5 by 5 pixels to have
    // anything to examine.
    if (!dark || h <= 4 || w <= 4) return out;
    const int p = static_cast<int>(pattern & 3);
    // Raw samples are weighted by their colour's share of luminance, mono samples count in full.
    // Channel 1 is green; red is channel 2 when bgr is set and channel 0 otherwise.
    auto weight = [&](int x, int y) {
        if (!colour) return 1.0;
        const int c = t.at(p, x, y);
        if (c == 1) return 0.587;
        return (c == 2) == bgr ? 0.299 : 0.114;
    };
    // Brings deeper samples to the 8-bit range so that the limits 64 and 16 hold at any depth: 12
    // bits divide by 16, 16 bits by 256.
    const double scale = bitDepth > 8 ? static_cast<double>(1u << std::min(bitDepth - 8, 8)) : 1.0;
    double sum = 0;
    for (int y = 2; y < h - 2; ++y)
        for (int x = 2; x < w - 2; ++x)
            sum += weight(x, y) * dark[pixels(w, y) + static_cast<std::size_t>(x)];
    const double mean = sum / (static_cast<double>(w) * static_cast<double>(h)) / scale;
    // A frame this bright yields no list at all, so a capture made with light on the sensor does
    // not mark ordinary pixels as hot.
    if (mean > 64.0) return out;
    const int ymax = std::min(h - 2, 32768), xmax = std::min(w - 2, 32768); // coordinates are 16-bit
    // On a 12-bit mono frame with mean 2 the limit is 18: a sample of 320 scales to 20 and is
    // listed, one of 288 scales to exactly 18 and is not. The weight counts here as well: a full
    // 8-bit blue sample reaches only 255 * 0.114 = 29.07.
    for (int y = 2; y < ymax; ++y)
        for (int x = 2; x < xmax; ++x)
            if (weight(x, y) * dark[pixels(w, y) + static_cast<std::size_t>(x)] / scale > mean + 16.0)
                out.push_back(PLHotPixel{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)});
    return out;
}

// Replaces each listed pixel by the truncated average of its left, right, upper and lower
// neighbours. It works in place and in list order, so a pixel repaired earlier can feed the repair
// of a later one.
template <class S>
void repairHot(S* frame, int w, int h, PLCalibPath path, int bpp, const std::vector<PLHotPixel>& list) {
    if (!frame || w <= 0 || h <= 0) return;
    if (isBitmap(path)) {
        const std::size_t stride = RowBytes8(w, bpp);
        auto at = [&](int x, int y, int k) -> S& {
            return frame[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * bpp + k];
        };
        for (const PLHotPixel& hp : list) {
            const int x = hp.x, y = hp.y;
            // A pixel on the frame's edge lacks a neighbour and is left alone. The check is made
            // here because the list comes from the caller and need not fit this frame.
            if (x < 1 || y < 1 || x >= w - 1 || y >= h - 1) continue;
            // The three colour bytes are averaged separately and a fourth byte is not touched.
            // Neighbours 10, 12, 11 and 14 sum to 47, which gives 11.
            for (int k = 0; k < 3; ++k)
                at(x, y, k) = static_cast<S>(
                    (std::uint32_t{at(x - 1, y, k)} + at(x + 1, y, k) + at(x, y - 1, k) + at(x, y + 1, k)) >>
                    2);
        }
        return;
    }
    const int d = path == PLCalibPath::Raw ? 2 : 1; // same Bayer colour two away; direct neighbours on mono
    auto at = [&](int x, int y) -> S& { return frame[pixels(w, y) + static_cast<std::size_t>(x)]; };
    for (const PLHotPixel& hp : list) {
        const int x = hp.x, y = hp.y;
        // The margin equals the neighbour distance, so a raw frame skips two pixels at each edge
        // and a mono frame one.
        if (x < d || y < d || x >= w - d || y >= h - d) continue;
        at(x, y) =
            static_cast<S>((std::uint32_t{at(x - d, y)} + at(x + d, y) + at(x, y - d) + at(x, y + d)) >> 2);
    }
}

// References to one side's mutex, flags and capture state, so that the control functions below are
// written once for flat and dark. Copies refer to the same context, which must outlive them.
struct SideRef {
    std::mutex& mutex;
    std::atomic<std::uint8_t>& on;
    std::atomic<std::uint8_t>& capturing;
    std::atomic<std::uint8_t>& valid;
    PLCalibCapture& capture;
    bool flat;
};
// Dereferences the context at once, so callers test it for null first. The same holds for
// darkSide.
SideRef flatSide(PLContextBase* c) {
    return SideRef{c->ffcMutex, c->ffcOn, c->ffcCapturing, c->ffcValid, c->ffc.capture, true};
}
SideRef darkSide(PLContextBase* c) {
    return SideRef{c->dfcMutex, c->dfcOn, c->dfcCapturing, c->dfcValid, c->dfc.capture, false};
}

void callHook(PLContextBase* ctx, bool flat) {
    if (flat)
        PL_CallFfcProc(ctx);
    else
        PL_CallDfcProc(ctx);
}

// Arms a new capture, or restarts one that is running. Valid data from before stays in use until
// the new capture has finished.
HRESULT once(PLContextBase* ctx, SideRef s) {
    if (!ctx) return E_UNEXPECTED;
    std::lock_guard<std::mutex> g(s.mutex);
    if (s.capture.framesN == 0) s.capture.framesN = 1;
    s.capture.count = 0;
    // accumulate only adds, so sums left from an earlier capture of the same geometry have to be
    // cleared here.
    std::fill(s.capture.accumulator.begin(), s.capture.accumulator.end(), 0u);
    s.capturing.store(1);
    return S_OK;
}

// One number carries several commands: 1 switches correction on, 0 switches it off, -1 discards
// the data, and 0xFF0000NN sets the number of frames to sum to NN.
HRESULT setStatus(PLContextBase* ctx, SideRef s, std::int32_t status) {
    if (!ctx) return E_UNEXPECTED;
    const auto u = static_cast<std::uint32_t>(status);
    if (status == 1) {
        std::lock_guard<std::mutex> g(s.mutex);
        // Correction cannot be switched on before a capture or an import has supplied data.
        if (!s.valid.load()) return E_UNEXPECTED;
        s.on.store(1);
        return S_OK;
    }
    if (status == 0) {
        std::lock_guard<std::mutex> g(s.mutex);
        s.on.store(0);
        return S_OK;
    }
    if (status == -1) {
        {
            std::lock_guard<std::mutex> g(s.mutex);
            // Discarding when nothing is valid answers S_FALSE and does not call the hook.
            if (!s.valid.load()) return S_FALSE;
            s.on.store(0);
            // Clearing the flag is enough to retire the data, because corrections and exports test
            // it under the mutex before they take the pointer.
            s.valid.store(0);
            s.capture.framesN = 0;
            s.capture.count = 0;
        }
        // Outside the inner block on purpose: the mutex is free again when the hook runs.
        callHook(ctx, s.flat);
        return S_OK;
    }
    // 0xFF00000A asks for 10 frames. A count of 0 is refused, and -1 (0xFFFFFFFF) could not match
    // here because its middle bytes are not zero.
    if ((u & 0xFFFFFF00u) == 0xFF000000u && (u & 0xFFu) != 0) {
        std::lock_guard<std::mutex> g(s.mutex);
        s.capture.framesN = static_cast<std::uint8_t>(u & 0xFFu);
        return S_OK;
    }
    return E_INVALIDARG;
}

// Planes of a file for the context's pixel format: 1, 3, or 0 when the format has none.
int filePlanes(const PLContextBase* ctx) {
    const int f = ctx->pixelFormat;
    if (f >= 12) return 0;
    return PL_CalibHasThreePlanes(f) ? 3 : 1;
}

// Lets unique_ptr close the file on any early return or exception.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Tag at byte 0, width at 16, height at 20, bit depth at 24. The numbers are copied in the
// machine's own byte order, and readHeader takes them back the same way.
void putHeader(std::uint8_t out[kHeaderBytes], const GUID& tag, std::int32_t w, std::int32_t h,
               std::uint8_t bits) {
    std::memcpy(out, &tag, 16);
    std::memcpy(out + 16, &w, 4);
    std::memcpy(out + 20, &h, 4);
    out[24] = bits;
}

// Reads and checks the header: this side's tag, the given size, the context's bit depth.
bool readHeader(std::FILE* f, const GUID& tag, int w, int h, int bits) {
    std::uint8_t hdr[kHeaderBytes];
    if (std::fread(hdr, 1, kHeaderBytes, f) != kHeaderBytes) return false;
    std::int32_t fw, fh;
    std::memcpy(&fw, hdr + 16, 4);
    std::memcpy(&fh, hdr + 20, 4);
    return std::memcmp(hdr, &tag, 16) == 0 && fw == w && fh == h && hdr[24] == bits;
}

// A size an import may take: positive and within the context's largest frame.
bool importSizeFits(const PLContextBase* ctx, const PLCalibGeometry& g) {
    if (g.width <= 0 || g.height <= 0) return false;
    // Compares pixel counts in 64 bits and not each side, so 3000 by 4000 passes on a context of
    // 4000 by 3000. This limits the memory an import may ask for before its planes are read.
    const std::int64_t most = std::max(std::int64_t{ctx->outputWidth} * ctx->outputHeight,
                                       std::int64_t{ctx->frameWidth} * ctx->frameHeight);
    return std::int64_t{g.width} * g.height <= most;
}

template <class T> bool readPlane(std::FILE* f, T* dst, std::size_t n) {
    return std::fread(dst, sizeof(T), n, f) == n;
}
// Consumes a byte if there is one, so it belongs after the last plane.
bool atEnd(std::FILE* f) {
    return std::fgetc(f) == EOF;
}

// Turns exceptions into result codes so that none leaves the exported functions. bad_alloc is
// caught first because it derives from std::exception and would otherwise end as E_FAIL.
template <class F> HRESULT guarded(const char* name, F&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        if (LogError()) LogPrint("%s: out of memory", name);
        return E_OUTOFMEMORY;
    } catch (const std::exception&) {
        return E_FAIL;
    }
}

// Writes the header and the planes (each of w x h samples of `sampleBytes`).
HRESULT writeFile(const plat::wchar16* path, const GUID& tag, int w, int h, std::uint8_t bits,
                  const void* const planes[3], int count, std::size_t sampleBytes) {
    if (!path) return E_INVALIDARG;
    File f(plat::openFile(plat::wstring16_view(path), "wb"));
    if (!f) return E_INVALIDARG;
    std::uint8_t hdr[kHeaderBytes];
    putHeader(hdr, tag, w, h, bits);
    // Counts bytes, not items, so that one comparison at the end covers the header and all the
    // planes.
    std::size_t written = std::fwrite(hdr, 1, kHeaderBytes, f.get());
    const std::size_t n = pixels(w, h);
    for (int k = 0; k < count; ++k)
        written += sampleBytes * std::fwrite(planes[k], sampleBytes, n, f.get());
    // Closing flushes buffered data, so a full disk may show up only here. release() hands the
    // file over, which keeps the deleter from closing it a second time.
    const bool closed = std::fclose(f.release()) == 0;
    // A 2 by 2 one-plane file of 16-bit samples must come to 25 + 1 * 4 * 2 = 33 bytes.
    return closed && written == kHeaderBytes + static_cast<std::size_t>(count) * n * sampleBytes ? S_OK
                                                                                                 : E_FAIL;
}

// Opens a file for import and checks its header; the planes follow at the file position.
HRESULT openForImport(const PLContextBase* ctx, const plat::wchar16* path, const GUID& tag,
                      const PLCalibGeometry& g, File* out, int* planes) {
    *planes = filePlanes(ctx);
    // A pixel format without calibration planes is a matter of the context's state and gets
    // E_UNEXPECTED; a bad path, size or header gets E_INVALIDARG.
    if (*planes == 0) return E_UNEXPECTED;
    if (!path || !importSizeFits(ctx, g)) return E_INVALIDARG;
    // Only a regular file: a pipe, a device or a folder is refused before anything waits on it.
    File f(plat::openRegularFile(plat::wstring16_view(path)));
    if (!f || !readHeader(f.get(), tag, g.width, g.height, ctx->bitDepth)) return E_INVALIDARG;
    *out = std::move(f);
    return S_OK;
}

// Installs imported data whole under the side's mutex: S_OK and the hook for the first data, S_FALSE and no
// hook when it replaces valid data.
template <class D>
HRESULT installImport(PLContextBase* ctx, SideRef s, std::shared_ptr<const D>& slot, std::shared_ptr<D> d) {
    // Read under the same lock that stores the new data, so the answer tells exactly what this
    // import replaced. The on flag is not touched: importing does not switch correction on.
    bool hadData;
    {
        std::lock_guard<std::mutex> g(s.mutex);
        hadData = s.valid.load() != 0;
        slot = std::move(d);
        s.valid.store(1);
    }
    if (hadData) return S_FALSE;
    callHook(ctx, s.flat);
    return S_OK;
}

// The side's data when it is valid and of the geometry the file is written for, else null.
template <class D>
std::shared_ptr<const D> exportable(SideRef s, const std::shared_ptr<const D>& slot,
                                    const PLCalibGeometry& g) {
    // The slot comes in by reference and is read only after locking. The returned copy keeps the
    // planes alive, so the slow file write needs no lock.
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.valid.load() || !slot || slot->geometry != g) return nullptr;
    return slot;
}

template <class Ctx> HRESULT dfcExport(Ctx* ctx, const plat::wchar16* path, const PLCalibGeometry& g) {
    using S = typename Ctx::Sample;
    if (!ctx) return E_UNEXPECTED;
    const auto d = exportable(darkSide(ctx), ctx->dfc.data, g);
    if (!d) return E_UNEXPECTED;
    const void* planes[3] = {};
    // Planes beyond the count stay null; writeFile does not look at them.
    for (int k = 0; k < d->planes; ++k)
        planes[k] = darkPlane<S>(*d, k).data();
    return writeFile(path, kDfcFileTag, g.width, g.height, ctx->bitDepth, planes, d->planes, sizeof(S));
}

// Loads a dark frame of the given geometry. The hot-pixel list is not part of the file, and the
// one in the context stays as it is.
template <class Ctx> HRESULT dfcImport(Ctx* ctx, const plat::wchar16* path, const PLCalibGeometry& g) {
    using S = typename Ctx::Sample;
    if (!ctx) return E_UNEXPECTED;
    File f;
    int planes = 0;
    if (const HRESULT hr = openForImport(ctx, path, kDfcFileTag, g, &f, &planes); hr != S_OK) return hr;
    // Read aside; the context's data is replaced only when the whole file is good.
    auto d = std::make_shared<PLDarkData>();
    d->geometry = g;
    d->planes = planes;
    for (int k = 0; k < planes; ++k) {
        auto& plane = darkPlane<S>(*d, k);
        plane.resize(pixels(g.width, g.height));
        // A file that ends early is refused here, and one with bytes left over by the atEnd check
        // after the loop.
        if (!readPlane(f.get(), plane.data(), plane.size())) return E_INVALIDARG;
    }
    if (!atEnd(f.get())) return E_INVALIDARG;
    // Closes the file before installImport, whose hook may run application code.
    f.reset();
    return installImport(ctx, darkSide(ctx), ctx->dfc.data, std::move(d));
}

HRESULT ffcExport(PLContextBase* ctx, const plat::wchar16* path, const PLCalibGeometry& g) {
    if (!ctx) return E_UNEXPECTED;
    const auto d = exportable(flatSide(ctx), ctx->ffc.data, g);
    if (!d) return E_UNEXPECTED;
    // One-plane data has empty vectors in the other two places, and writeFile uses only the first
    // d->planes pointers.
    const void* planes[3] = {d->gains[0].data(), d->gains[1].data(), d->gains[2].data()};
    return writeFile(path, kFfcFileTag, g.width, g.height, ctx->bitDepth, planes, d->planes, 4);
}

HRESULT ffcImport(PLContextBase* ctx, const plat::wchar16* path, const PLCalibGeometry& g) {
    if (!ctx) return E_UNEXPECTED;
    File f;
    int planes = 0;
    if (const HRESULT hr = openForImport(ctx, path, kFfcFileTag, g, &f, &planes); hr != S_OK) return hr;
    auto d = std::make_shared<PLFlatData>();
    d->geometry = g;
    d->planes = planes;
    // The same cap that FfcComputeGains applies, so exported gains of this bit depth pass the
    // check on their way back in.
    const std::uint32_t cap = gainCap(ctx->bitDepth);
    for (int k = 0; k < planes; ++k) {
        d->gains[k].resize(pixels(g.width, g.height));
        if (!readPlane(f.get(), d->gains[k].data(), d->gains[k].size())) return E_INVALIDARG;
        // A gain above the cap of its depth would overflow the correction's product: not a file of ours.
        if (std::any_of(d->gains[k].begin(), d->gains[k].end(), [cap](std::uint32_t g) { return g > cap; }))
            return E_INVALIDARG;
    }
    if (!atEnd(f.get())) return E_INVALIDARG;
    f.reset();
    return installImport(ctx, flatSide(ctx), ctx->ffc.data, std::move(d));
}

} // namespace

// Gathers what has to be equal for calibration data to fit a frame. A missing region counts as
// origin 0, 0 and binning 0 as 1, so both spellings of the plain case compare equal.
PLCalibGeometry PL_CalibGeometryOf(int width, int height, const RECT* roi, std::uint8_t binning) {
    PLCalibGeometry g;
    g.width = width;
    g.height = height;
    if (roi) {
        g.roiLeft = roi->left;
        g.roiTop = roi->top;
    }
    g.binning = std::max<int>(binning, 1);
    return g;
}

void PL_FfcCapture(PLContext8* ctx, const std::uint8_t* frame, int width, int height, PLCalibPath path,
                   const RECT* roi, std::uint8_t binning) {
    ffcCapture(ctx, frame, PL_CalibGeometryOf(width, height, roi, binning), path);
}
// On this side a Bitmap path returns early in ffcCapture, before anything is summed or the hook is
// called.
void PL_FfcCapture(PLContext16* ctx, const std::uint16_t* frame, int width, int height, PLCalibPath path,
                   const RECT* roi, std::uint8_t binning) {
    ffcCapture(ctx, frame, PL_CalibGeometryOf(width, height, roi, binning), path);
}

// Turns the finished sum into gains that lift each sample to the mean of its own colour, which
// evens out brightness without shifting the balance between colours. The caller holds ffcMutex. On
// false the published gains are unchanged.
bool FfcComputeGains(PLContextBase* ctx, PLCalibPath path) {
    if (!ctx) return false;
    const PLCalibCapture& cap = ctx->ffc.capture;
    const int width = cap.geometry.width, height = cap.geometry.height;
    if (width <= 0 || height <= 0) return false;
    const std::size_t n = pixels(width, height);
    const int entries = entriesOf(path);
    // The path decides how the accumulator is indexed below, so a sum taken in another layout must
    // not get past this point.
    if (cap.accumulator.size() != n * static_cast<std::size_t>(entries)) return false;
    const std::uint32_t* acc = cap.accumulator.data();
    const double capGain = gainCap(ctx->bitDepth);
    // Mean and entry are sums over the same frames, so the frame count cancels out. A mean of 1000
    // over an entry of 800 gives 1000 * 4096 / 800 = 5120, a gain of 1.25. An entry of 0 divides
    // by 1, and the cap bounds the result.
    auto gainOf = [capGain](double mean, std::uint32_t a) {
        const double g = std::trunc(mean * 4096.0 / std::max<std::uint32_t>(a, 1));
        return static_cast<std::uint32_t>(std::min(g, capGain));
    };
    auto d = std::make_shared<PLFlatData>();
    d->geometry = cap.geometry;
    d->planes = entries;
    if (path == PLCalibPath::Bitmap) {
        std::uint64_t sum[3] = {0, 0, 0};
        for (std::size_t i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k)
                sum[k] += acc[3 * i + static_cast<std::size_t>(k)];
        // A colour without any light has mean 0, and its gains would all be 0 and black it out.
        if (!sum[0] || !sum[1] || !sum[2]) return false;
        const bool bgr = ctx->frameColorBGR != 0;
        for (int c = 0; c < 3; ++c) {
            const int e = entryOfColour(c, bgr);
            const double mean = static_cast<double>(sum[e]) / static_cast<double>(n);
            d->gains[c].resize(n);
            for (std::size_t i = 0; i < n; ++i)
                d->gains[c][i] = gainOf(mean, acc[3 * i + static_cast<std::size_t>(e)]);
        }
    } else {
        // Channel of every sample: its Bayer colour on a raw frame, one channel on a mono frame.
        const BayerChannelTable& t = ctx->frameChannelTable;
        const int p = static_cast<int>(ctx->bayerPattern & 3);
        const bool raw = path == PLCalibPath::Raw;
        // A mono frame puts all its samples into channel 0, so the loops below serve both layouts.
        auto channel = [&](int x, int y) { return raw ? t.at(p, x, y) : 0; };
        std::uint64_t sum[3] = {0, 0, 0}, count[3] = {0, 0, 0};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int c = channel(x, y);
                sum[c] += acc[pixels(width, y) + static_cast<std::size_t>(x)];
                ++count[c];
            }
        for (int c = 0; c < (raw ? 3 : 1); ++c)
            if (sum[c] == 0) return false;
        double mean[3];
        // On a mono frame channels 1 and 2 have no samples, and the test avoids dividing by their
        // zero count.
        for (int c = 0; c < 3; ++c)
            mean[c] = count[c] ? static_cast<double>(sum[c]) / static_cast<double>(count[c]) : 0.0;
        d->gains[0].resize(n);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::size_t i = pixels(width, y) + static_cast<std::size_t>(x);
                // A raw frame keeps a single plane: each gain is computed from the mean of the
                // colour at that position, so ffcCorrect needs no colour lookup.
                d->gains[0][i] = gainOf(mean[channel(x, y)], acc[i]);
            }
    }
    // Published only when complete. Switching the correction on is left to setStatus.
    ctx->ffc.data = std::move(d);
    ctx->ffcValid.store(1);
    return true;
}

void PL_FfcCorrect(PLContext8* ctx, std::uint8_t* frame, int width, int height, PLCalibPath path,
                   const RECT* roi, std::uint8_t binning) {
    ffcCorrect(ctx, frame, PL_CalibGeometryOf(width, height, roi, binning), path);
}
void PL_FfcCorrect(PLContext16* ctx, std::uint16_t* frame, int width, int height, PLCalibPath path,
                   const RECT* roi, std::uint8_t binning) {
    ffcCorrect(ctx, frame, PL_CalibGeometryOf(width, height, roi, binning), path);
}

void PL_DfcCapture(PLContext8* ctx, const std::uint8_t* frame, int width, int height, PLCalibPath path,
                   const RECT* roi, std::uint8_t binning) {
    dfcCapture(ctx, frame, PL_CalibGeometryOf(width, height, roi, binning), path);
}
void PL_DfcCapture(PLContext16* ctx, const std::uint16_t* frame, int width, int height, PLCalibPath path,
                   const RECT* roi, std::uint8_t binning) {
    dfcCapture(ctx, frame, PL_CalibGeometryOf(width, height, roi, binning), path);
}

void PL_DfcCorrect(PLContext8* ctx, std::uint8_t* frame, int width, int height, PLCalibPath path,
                   const RECT* roi, std::uint8_t binning) {
    dfcCorrect(ctx, frame, PL_CalibGeometryOf(width, height, roi, binning), path);
}
void PL_DfcCorrect(PLContext16* ctx, std::uint16_t* frame, int width, int height, PLCalibPath path,
                   const RECT* roi, std::uint8_t binning) {
    dfcCorrect(ctx, frame, PL_CalibGeometryOf(width, height, roi, binning), path);
}

std::vector<PLHotPixel> DfcFindHotPixels(const std::uint8_t* dark, int width, int height, bool colour,
                                         const BayerChannelTable& channels, std::uint32_t pattern,
                                         bool colorBGR) {
    // A depth of 8 makes the scale in findHot 1.
    return findHot(dark, width, height, 8, colour, channels, pattern, colorBGR);
}
std::vector<PLHotPixel> DfcFindHotPixels(const std::uint16_t* dark, int width, int height, int bitDepth,
                                         bool colour, const BayerChannelTable& channels,
                                         std::uint32_t pattern, bool colorBGR) {
    return findHot(dark, width, height, bitDepth, colour, channels, pattern, colorBGR);
}

void DfcRepairHotPixels(std::uint8_t* frame, int width, int height, PLCalibPath path, int bytesPerPixel,
                        const std::vector<PLHotPixel>& list) {
    // At least 3, because the bitmap repair writes three entries per pixel and a smaller step
    // would run into the next pixel. Raw and mono repairs ignore the value.
    repairHot(frame, width, height, path, std::max(bytesPerPixel, 3), list);
}
void DfcRepairHotPixels(std::uint16_t* frame, int width, int height, PLCalibPath path,
                        const std::vector<PLHotPixel>& list) {
    if (isBitmap(path)) return;
    repairHot(frame, width, height, path, 1, list);
}

HRESULT PL_FfcOnce(PLContextBase* ctx) {
    // The null test has to come before flatSide, which reads the context. The three functions that
    // follow do the same.
    return ctx ? once(ctx, flatSide(ctx)) : E_UNEXPECTED;
}
HRESULT PL_DfcOnce(PLContextBase* ctx) {
    return ctx ? once(ctx, darkSide(ctx)) : E_UNEXPECTED;
}
HRESULT PL_SetFfcStatus(PLContextBase* ctx, std::int32_t status) {
    return ctx ? setStatus(ctx, flatSide(ctx), status) : E_UNEXPECTED;
}
HRESULT PL_SetDfcStatus(PLContextBase* ctx, std::int32_t status) {
    return ctx ? setStatus(ctx, darkSide(ctx), status) : E_UNEXPECTED;
}

// Returns both sides to the state before any capture. The sides are locked one after the other and
// never together, and no hook is called.
void PL_ResetCalibration(PLContextBase* ctx) {
    if (!ctx) return;
    for (SideRef s : {flatSide(ctx), darkSide(ctx)}) {
        std::lock_guard<std::mutex> g(s.mutex);
        s.on.store(0);
        // The data pointers stay set; with the flag cleared, corrections and exports no longer use
        // them.
        s.valid.store(0);
        s.capturing.store(0);
        s.capture.framesN = 0;
        s.capture.count = 0;
    }
    // The loop's guards are released at the end of each pass, so taking dfcMutex again does not
    // deadlock.
    std::lock_guard<std::mutex> g(ctx->dfcMutex);
    ctx->dfc.hot.reset();
}

HRESULT PL_DfcExport(PLContext8* ctx, const plat::wchar16* path, int width, int height, const RECT* roi,
                     std::uint8_t binning) {
    const PLCalibGeometry g = PL_CalibGeometryOf(width, height, roi, binning);
    return guarded("PL_DfcExport", [&] { return dfcExport(ctx, path, g); });
}
HRESULT PL_DfcExport(PLContext16* ctx, const plat::wchar16* path, int width, int height, const RECT* roi,
                     std::uint8_t binning) {
    const PLCalibGeometry g = PL_CalibGeometryOf(width, height, roi, binning);
    return guarded("PL_DfcExport", [&] { return dfcExport(ctx, path, g); });
}
HRESULT PL_DfcImport(PLContext8* ctx, const plat::wchar16* path, int width, int height, const RECT* roi,
                     std::uint8_t binning) {
    const PLCalibGeometry g = PL_CalibGeometryOf(width, height, roi, binning);
    return guarded("PL_DfcImport", [&] { return dfcImport(ctx, path, g); });
}
HRESULT PL_DfcImport(PLContext16* ctx, const plat::wchar16* path, int width, int height, const RECT* roi,
                     std::uint8_t binning) {
    const PLCalibGeometry g = PL_CalibGeometryOf(width, height, roi, binning);
    return guarded("PL_DfcImport", [&] { return dfcImport(ctx, path, g); });
}
HRESULT PL_FfcExport(PLContextBase* ctx, const plat::wchar16* path, int width, int height, const RECT* roi,
                     std::uint8_t binning) {
    const PLCalibGeometry g = PL_CalibGeometryOf(width, height, roi, binning);
    return guarded("PL_FfcExport", [&] { return ffcExport(ctx, path, g); });
}
HRESULT PL_FfcImport(PLContextBase* ctx, const plat::wchar16* path, int width, int height, const RECT* roi,
                     std::uint8_t binning) {
    const PLCalibGeometry g = PL_CalibGeometryOf(width, height, roi, binning);
    return guarded("PL_FfcImport", [&] { return ffcImport(ctx, path, g); });
}

// Does nothing when no hook is set. Callers release the side's mutex first, since the hook may
// lead back into calibration functions.
void PL_CallFfcProc(PLContextBase* ctx) {
    if (ctx && ctx->hooks.ffcProc) ctx->hooks.ffcProc(ctx->owner, 0, 0, 0);
}
void PL_CallDfcProc(PLContextBase* ctx) {
    if (ctx && ctx->hooks.dfcProc) ctx->hooks.dfcProc(ctx->owner, 0, 0, 0);
}
