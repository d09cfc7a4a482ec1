/*
 * Runs the whole-frame steps that take raw or grey samples to a finished output: demosaic or grey
 * copy, tone lookup, unsharp mask, then mirror, negative, rotation and widening. Apart from the
 * widening, the work sits in templates over the sample type S, and the Byte and Ushort functions
 * just pick the type. Settings and reusable buffers live in the context. The rotation scratch
 * there has two roles: QuarterTurnWorking* hands it out as a frame to render into, and
 * FinishTurnedOutput* later turns it into the output. The unsharp mask and the turns are cut into
 * row bands.
 */
#include "pipeline/stages/frame_stages.h"

#include "kernels/demosaic/demosaic.h"
#include "kernels/demosaic/demosaic_ahd.h"
#include "kernels/demosaic/demosaic_ipp.h"
#include "kernels/geometry/flip_rotate.h"
#include "kernels/ipp/ipp_bayer.h"
#include "kernels/ipp/ipp_copy.h"
#include "kernels/usm/unsharp_mask.h"
#include "pipeline/bands/band_workers.h"
#include "pipeline/util/numeric.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>

namespace {

// The stride is counted in samples of S, so it can be added to an S pointer directly; a caller
// that needs bytes, such as the IPP copy below, multiplies by sizeof(S).
template <class S> std::size_t rowStrideOf(int width, int spp) {
    return RowStrideOf<S>(width, spp);
}

// The largest frame a context sees: its sensor, processing and output sizes.
void largestFrame(const PLContextBase* ctx, int width, int height, int* W, int* H) {
    *W = std::max({ctx->sensorWidth, ctx->frameWidth, ctx->outputWidth, width});
    *H = std::max({ctx->sensorHeight, ctx->frameHeight, ctx->outputHeight, height});
}

// The IPP paths' scratch frames, grown to this frame; false when they cannot be made (the own kernels then
// demosaic the frame).
template <class S> bool reserveIpp(PLContextT<S>* ctx, int w, int h) {
    // Only a failed allocation becomes false here; any other exception passes through to the
    // caller.
    try {
        ctx->demosaicIpp.Reserve(w, h, sizeof(S) == 2);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Lets IPP interpolate into a frame of three samples per pixel and, for four, expands that frame
// into `working` afterwards. On false, `working` may be partly written, which does no harm because
// demosaicImpl then runs the own bilinear kernel over the same frame.
template <class S>
bool ippBilinear(PLContextT<S>* ctx, std::uint32_t pattern, int w, int h, const S* raw, S* working) {
    namespace ipp = lvx::ipp;
    const int spp = ctx->samplesPerPixel;
    // With three samples per pixel IPP writes straight into `working`, so the scratch is reserved
    // only for other layouts.
    if (spp != 3 && !reserveIpp(ctx, w, h)) return false;
    S* dst = spp == 3 ? working : reinterpret_cast<S*>(ctx->demosaicIpp.Scratch());
    if (!dst) return false;
    // Step of a padded three-sample row in bytes. For 8-bit samples and w = 5 that is 15 bytes
    // padded to 16; for 16-bit samples it is 30 padded to 32.
    const int step = static_cast<int>(RowStrideByte(static_cast<std::size_t>(w) * 3 * sizeof(S)));
    S* first = dst;
    int dstStep = step;
    // A bottom-up frame is written by pointing IPP at the last row in memory and stepping
    // backwards. With h = 4 and step = 16, `first` lies 48 bytes into the frame and each following
    // row 16 bytes earlier.
    if (!ctx->topDown) {
        first = reinterpret_cast<S*>(reinterpret_cast<std::uint8_t*>(dst) +
                                     static_cast<std::size_t>(step) * (h - 1));
        dstStep = -step;
    }
    // The grid depends on the byte order as well as the pattern: table row 0 serves BGR frames and
    // row 1 the others, so IPP itself puts the channels in the wanted order.
    const auto grid =
        static_cast<ipp::IppBayerGrid>(IppBayerGridTable[ctx->frameColorBGR ? 0 : 1][pattern & 3]);
    const ipp::IppRect roi{0, 0, w, h};
    const ipp::IppSize size{w, h};
    // Raw rows are packed without padding, unlike the rows of the destination.
    const int srcStep = static_cast<int>(static_cast<std::size_t>(w) * sizeof(S));
    ipp::IppStatus st;
    if constexpr (sizeof(S) == 1)
        st = ipp::IppBayerToRgbBilinear8u(raw, roi, size, srcStep, first, dstStep, grid, 0);
    else
        st = ipp::IppBayerToRgbBilinear16u(raw, roi, size, srcStep, first, dstStep, grid, 0);
    if (st != ipp::IppStatus::Ok) return false;
    if (spp == 4) {
        // The rows in the scratch are already in their final memory order, so this copy starts at
        // `dst` with the positive step even for a bottom-up frame. Using `first` and `dstStep`
        // here would flip the image back.
        const int outStep = static_cast<int>(rowStrideOf<S>(w, 4) * sizeof(S));
        if constexpr (sizeof(S) == 1)
            st = ipp::IppCopyC3C4_8u(dst, step, working, outStep, size);
        else
            st = ipp::IppCopyC3C4_16u(dst, step, working, outStep, size);
    }
    return st == ipp::IppStatus::Ok;
}

// Picks the demosaic for one frame. A registered callback comes before everything else; otherwise
// VNG and AHD prefer IPP and use the own kernel when IPP is off or its scratch cannot be reserved,
// PPG has just the own kernel, and whatever leaves the switch by `break` ends in the own bilinear
// kernel.
template <class S>
void demosaicImpl(PLContextT<S>* ctx, std::uint32_t pattern, const BayerChannelTable& table,
                  std::uint8_t method, int w, int h, const S* raw, S* working) {
    // The pattern must be 0 to 3. Invalid input leaves the working frame as it was, with no report
    // to the caller.
    if (!ctx || !raw || !working || w <= 0 || h <= 0 || pattern > 3) return;
    if (ctx->frameDemosaicCallback) {
        // The callback fills the working frame; its answer is not used.
        ctx->frameDemosaicCallback(BayerPatternFourCC(static_cast<int>(pattern)), w, h, raw, working,
                                   ctx->bitDepth, ctx->frameDemosaicCallbackCtx);
        return;
    }
    const int p = static_cast<int>(pattern);
    const std::uint8_t bits = ctx->bitDepth;
    const std::uint8_t spp = ctx->samplesPerPixel;
    const bool topDown = ctx->topDown != 0;
    // The IPP kernels take the byte order from this flag, whereas the own kernels are passed
    // `table.entry` instead; both must describe the same order or the two paths would give
    // different colours.
    const DemosaicIppSettings ipp{spp, topDown, ctx->frameColorBGR != 0, bits};
    // Stored methods beyond the last known one, 5 for example, become bilinear before the switch.
    if (method > PL_DEMOSAIC_IPP_BILINEAR) method = PL_DEMOSAIC_BILINEAR;
    constexpr bool wide = sizeof(S) == 2;
    switch (method) {
    case PL_DEMOSAIC_VNG:
        if (ctx->useIpp && reserveIpp(ctx, w, h)) {
            if constexpr (wide)
                DemosaicVngIppUshort(ctx->demosaicIpp, ipp, p, w, h, raw, working);
            else
                DemosaicVngIppByte(ctx->demosaicIpp, ipp, p, w, h, raw, working);
        } else if constexpr (wide) {
            DemosaicVngUshort(p, table.entry, w, h, raw, working, bits, spp, topDown);
        } else {
            DemosaicVngByte(p, table.entry, w, h, raw, working, bits, spp, topDown);
        }
        return;
    case PL_DEMOSAIC_PPG:
        if constexpr (wide)
            DemosaicPpgUshort(p, table.entry, w, h, raw, working, bits, spp, topDown);
        else
            DemosaicPpgByte(p, table.entry, w, h, raw, working, bits, spp, topDown);
        return;
    case PL_DEMOSAIC_AHD:
        if (ctx->useIpp && reserveIpp(ctx, w, h)) {
            if constexpr (wide)
                DemosaicAhdIppUshort(ctx->demosaicIpp, ipp, p, w, h, raw, working);
            else
                DemosaicAhdIppByte(ctx->demosaicIpp, ipp, p, w, h, raw, working);
        } else if constexpr (wide) {
            // The AHD kernel works in a workspace held by the context, so two frames of one
            // context must not be demosaiced by it at the same time.
            DemosaicAhdUshort(ctx->ahdWorkspace, p, table.entry, w, h, raw, working, bits, spp, topDown);
        } else {
            DemosaicAhdByte(ctx->ahdWorkspace, p, table.entry, w, h, raw, working, bits, spp, topDown);
        }
        return;
    case PL_DEMOSAIC_IPP_BILINEAR:
        // Returns only if IPP produced the frame; otherwise control drops to the bilinear kernel
        // after the switch.
        if (ctx->useIpp && ippBilinear(ctx, pattern, w, h, raw, working)) return;
        break;
    default:
        break;
    }
    if constexpr (wide)
        DemosaicBilinearUshort(p, table.entry, w, h, raw, working, bits, spp, topDown);
    else
        DemosaicBilinearByte(p, table.entry, w, h, raw, working, bits, spp, topDown);
}

// Copies each grey row to its place in the output layout. Source rows are packed at w samples,
// while destination rows use the padded stride, so the two offsets are computed separately: for w
// = 5 and three 8-bit samples per pixel, rows start 5 samples apart in `gray` and 16 apart in
// `working`.
template <class S> void monoToOutputImpl(PLContextT<S>* ctx, int w, int h, const S* gray, S* working) {
    if (!ctx || !gray || !working || w <= 0 || h <= 0) return;
    if (ctx->frameDemosaicCallback) {
        ctx->frameDemosaicCallback(MakeFourCC('Y', 'Y', 'Y', 'Y'), w, h, gray, working, ctx->bitDepth,
                                   ctx->frameDemosaicCallbackCtx);
        return;
    }
    const int spp = ctx->samplesPerPixel;
    const std::size_t stride = rowStrideOf<S>(w, spp);
    for (int i = 0; i < h; ++i) {
        const S* src = gray + static_cast<std::size_t>(i) * static_cast<std::size_t>(w);
        S* dst = working + stride * static_cast<std::size_t>(ProcessedRowIndex(i, h, ctx->topDown != 0));
        if (spp == 1) {
            std::copy(src, src + w, dst);
            continue;
        }
        for (int x = 0; x < w; ++x, dst += spp) {
            dst[0] = dst[1] = dst[2] = src[x];
            if (spp == 4) dst[3] = 0;
        }
    }
}

// Applies the LUT in place and row by row in memory order; the row direction does not matter
// because each pixel depends on itself alone. The index is not range-checked, so the LUT must
// cover every value a sample can hold.
template <class S> void monoToneImpl(const S* lut, int w, int h, S* working, int spp) {
    if (!lut || !working || w <= 0 || h <= 0 || spp <= 0) return;
    const std::size_t stride = rowStrideOf<S>(w, spp);
    for (int y = 0; y < h; ++y) {
        S* p = working + stride * static_cast<std::size_t>(y);
        if (spp == 1) {
            for (int x = 0; x < w; ++x)
                p[x] = lut[p[x]];
            continue;
        }
        // The lookup is evaluated before the three stores, so overwriting p[0] does not disturb
        // it. A fourth sample, if the pixel has one, keeps its value.
        for (int x = 0; x < w; ++x, p += spp)
            p[0] = p[1] = p[2] = lut[p[0]];
    }
}

// The stage with the own blur on the band workers: every band blurs its rows into the blur frame, then
// every band combines its rows into the frame (no band writes the frame while another still reads it for
// its blur). False when it does not apply or a band could not work: the frame is then untouched.
template <class S> struct UsmBandJob {
    UsmWorkspace* ws;
    S* frame;
    int w, h, radius, threshold;
    std::uint8_t spp, bitDepth;
    std::uint32_t amount;
    bool simd;
    // Several bands may set this at once, hence the atomic. It only ever goes from false to true,
    // and is read once the blur pass has returned.
    std::atomic<bool> failed{false};
};

// The band runner passes its job as a const pointer. Casting the const away is valid because
// usmInBands creates the job as a non-const object, and it is needed to set `failed`.
template <class S> void usmBlurBand(const void* p, int r0, int r1) {
    auto& j = *static_cast<UsmBandJob<S>*>(const_cast<void*>(p));
    bool ok;
    if constexpr (sizeof(S) == 1)
        ok = UsmBlurRowsByte(*j.ws, j.frame, j.w, j.h, j.spp, j.radius, r0, r1);
    else
        ok = UsmBlurRowsUshort(*j.ws, j.frame, j.w, j.h, j.spp, j.radius, r0, r1);
    if (!ok) j.failed.store(true);
}

template <class S> void usmCombineBand(const void* p, int r0, int r1) {
    const auto& j = *static_cast<const UsmBandJob<S>*>(p);
    if constexpr (sizeof(S) == 1)
        UsmCombineRowsByte(*j.ws, j.frame, j.w, j.spp, j.amount, j.threshold, j.simd, r0, r1);
    else
        UsmCombineRowsUshort(*j.ws, j.frame, j.w, j.spp, j.bitDepth, j.amount, j.threshold, j.simd, r0, r1);
}

template <class S>
bool usmInBands(PLContextT<S>* ctx, S* working, int w, int h, int W, int H, std::uint32_t amount,
                std::int32_t radius, std::int32_t threshold) {
    // Bands are used only if an even share of rows is large enough. With 3 workers and h = 1080
    // the share is 1080 / 4 = 270 rows, which is compared with PL_MIN_BAND_ROWS; below that the
    // whole-frame stage runs instead.
    if (ctx->workerCount == 0 || h / static_cast<int>(ctx->workerCount + 1) < PL_MIN_BAND_ROWS) return false;
    bool ready;
    if constexpr (sizeof(S) == 1)
        ready = UsmBandsPrepareByte(ctx->usm, working, w, h, W, H, ctx->samplesPerPixel, amount, radius,
                                    ctx->useIpp != 0);
    else
        ready = UsmBandsPrepareUshort(ctx->usm, working, w, h, W, H, ctx->samplesPerPixel, amount, radius,
                                      ctx->useIpp != 0);
    if (!ready) return false;
    UsmBandJob<S> job{&ctx->usm,
                      working,
                      w,
                      h,
                      radius,
                      threshold,
                      ctx->samplesPerPixel,
                      static_cast<std::uint8_t>(ctx->bitDepth),
                      amount,
                      ctx->useSimd != 0};
    // `job` lives on this stack and its flag is read right after the call, so the code relies on
    // PL_RunRowBands returning only when every band is done. The same barrier keeps the blur pass
    // from overlapping the combine pass.
    PL_RunRowBands(ctx, h, &usmBlurBand<S>, &job);
    // The blur wrote only to the workspace, so giving up here leaves `working` unchanged and
    // usmImpl can start again with the whole-frame stage. After the combine pass starts, that
    // retreat is no longer possible.
    if (job.failed.load()) return false;
    PL_RunRowBands(ctx, h, &usmCombineBand<S>, &job);
    return true;
}

// Sharpens in place, first trying the row bands and then the whole-frame stage, both with the same
// amount, radius and threshold. A zero factor returns before any buffer is prepared.
template <class S> void usmImpl(PLContextT<S>* ctx, S* working, int w, int h) {
    if (!ctx || !working || w <= 0 || h <= 0) return;
    const std::uint32_t amount = PL_UsmAmount(ctx->frameParams);
    if (UsmFactor(amount) == 0) return;
    int W, H;
    largestFrame(ctx, w, h, &W, &H);
    // The cap is applied while the value is still unsigned, so a huge setting becomes 32 rather
    // than a negative radius: 4294967295 gives 32, not -1.
    const auto radius = static_cast<std::int32_t>(std::min<std::uint32_t>(ctx->usmRadius, 32));
    const auto threshold = static_cast<std::int32_t>(ctx->usmThreshold);
    if (usmInBands(ctx, working, w, h, W, H, amount, radius, threshold)) return;
    if constexpr (sizeof(S) == 1)
        UsmStageByte(ctx->usm, working, w, h, W, H, ctx->samplesPerPixel, amount, radius, threshold,
                     ctx->useIpp != 0, ctx->useSimd != 0);
    else
        UsmStageUshort(ctx->usm, working, w, h, W, H, ctx->samplesPerPixel, ctx->bitDepth, amount, radius,
                       threshold, ctx->useIpp != 0, ctx->useSimd != 0);
}

// Makes the rotation scratch ready for a w x h frame, asking for the context's largest size so
// that later frames can reuse it. It may replace the buffer, which invalidates pointers handed out
// by quarterTurnWorking; it must not run while a frame in the scratch is still needed.
template <class S> void allocRotate(PLContextBase* ctx, int w, int h, int spp) {
    int W, H;
    largestFrame(ctx, w, h, &W, &H);
    // A frame larger than the scratch was made for (a still above the video size) gets a larger one.
    RotateScratch& r = ctx->rotateBuffer;
    if (r.buffer && r.buffer.size() < RotateScratchBytes(w, h, static_cast<std::uint8_t>(spp), sizeof(S)))
        r.buffer.reset();
    if constexpr (sizeof(S) == 1)
        AllocRotateBufferByte(ctx->rotateBuffer, w, h, W, H, static_cast<std::uint8_t>(spp));
    else
        AllocRotateBufferUshort(ctx->rotateBuffer, w, h, W, H, static_cast<std::uint8_t>(spp));
}

// A turn cut into row bands for the band workers: a quarter turn from `in` into `out` by output rows, or
// the 180 degree turn of `out` in place by pairs of rows.
template <class S> struct TurnJob {
    const S* in;
    S* out;
    // Size of the frame before the turn, for both kinds of turn.
    int w, h;
    std::uint8_t spp;
    bool clockwise;
    std::atomic<bool> failed{false};
};

// r0 and r1 count rows of the turned frame, so bands write separate parts of `out` while all of
// them read from `in`.
template <class S> void quarterTurnBand(const void* p, int r0, int r1) {
    auto& j = *static_cast<TurnJob<S>*>(const_cast<void*>(p));
    bool ok;
    if constexpr (sizeof(S) == 1)
        ok = TurnQuarterRowsByte(j.in, j.out, j.w, j.h, j.spp, j.clockwise, r0, r1);
    else
        ok = TurnQuarterRowsUshort(j.in, j.out, j.w, j.h, j.spp, j.clockwise, r0, r1);
    if (!ok) j.failed.store(true);
}

template <class S> void halfTurnBand(const void* p, int r0, int r1) {
    const auto& j = *static_cast<const TurnJob<S>*>(p);
    if constexpr (sizeof(S) == 1)
        Rotate180PairsByte(j.out, j.w, j.h, j.spp, r0, r1);
    else
        Rotate180PairsUshort(j.out, j.w, j.h, j.spp, r0, r1);
}

// The quarter turn of the w x h frame `in` into `out` on the band workers; false when nothing could be
// turned (the kernel refuses the frame).
template <class S>
bool turnQuarterInBands(PLContextBase* ctx, const S* in, S* out, int w, int h, int spp, bool clockwise) {
    TurnJob<S> job{in, out, w, h, static_cast<std::uint8_t>(spp), clockwise};
    // The turned frame has as many rows as the source has columns, so the bands divide w: a 640 x
    // 480 frame becomes 480 x 640 and has 640 output rows to share out.
    PL_RunRowBands(ctx, w, &quarterTurnBand<S>, &job);
    return !job.failed.load();
}

// Rotates `out` in place. The quarter turns go through the context's scratch, so allocRotate must
// have run for this size and sample type; the half turn needs no scratch.
template <class S> void rotate(PLContextBase* ctx, std::uint32_t rot, S* out, int w, int h, int spp) {
    const auto n = static_cast<std::uint8_t>(spp);
    // The frame held the w x h image and is sized by its owner for the rotated one.
    const std::size_t frameBytes = RotateScratchBytes(w, h, n, sizeof(S));
    if (rot == PL_FLAG_ROTATE180) {
        TurnJob<S> job{nullptr, out, w, h, n, false};
        // Rows are swapped in pairs from the outside in, and each pair belongs to one band, so no
        // two bands touch the same row. Rounding up includes the middle row of an odd height: h =
        // 5 gives 3 pairs, 0 with 4, 1 with 3, and 2 with itself.
        PL_RunRowBands(ctx, (h + 1) / 2, &halfTurnBand<S>, &job);
        return;
    }
    if constexpr (sizeof(S) == 1) {
        if (rot == PL_FLAG_ROTATE90) Rotate90Byte(out, ctx->rotateBuffer, w, h, n, frameBytes);
        if (rot == PL_FLAG_ROTATE270) Rotate270Byte(out, ctx->rotateBuffer, w, h, n, frameBytes);
    } else {
        if (rot == PL_FLAG_ROTATE90) Rotate90Ushort(out, ctx->rotateBuffer, w, h, n, frameBytes);
        if (rot == PL_FLAG_ROTATE270) Rotate270Ushort(out, ctx->rotateBuffer, w, h, n, frameBytes);
    }
}

} // namespace

void DemosaicFrameByte(PLContext8* ctx, std::uint32_t pattern, const BayerChannelTable& table,
                       std::uint8_t method, int width, int height, const std::uint8_t* raw,
                       std::uint8_t* working) {
    demosaicImpl(ctx, pattern, table, method, width, height, raw, working);
}
void DemosaicFrameUshort(PLContext16* ctx, std::uint32_t pattern, const BayerChannelTable& table,
                         std::uint8_t method, int width, int height, const std::uint16_t* raw,
                         std::uint16_t* working) {
    demosaicImpl(ctx, pattern, table, method, width, height, raw, working);
}

void MonoToOutputByte(PLContext8* ctx, int width, int height, const std::uint8_t* gray,
                      std::uint8_t* working) {
    monoToOutputImpl(ctx, width, height, gray, working);
}
void MonoToOutputUshort(PLContext16* ctx, int width, int height, const std::uint16_t* gray,
                        std::uint16_t* working) {
    monoToOutputImpl(ctx, width, height, gray, working);
}

void MonoToneStageByte(const std::uint8_t* lut, int width, int height, std::uint8_t* working, int spp) {
    monoToneImpl(lut, width, height, working, spp);
}
void MonoToneStageUshort(const std::uint16_t* lut, int width, int height, std::uint16_t* working, int spp) {
    monoToneImpl(lut, width, height, working, spp);
}

void UsmStageByte(PLContext8* ctx, std::uint8_t* working, int width, int height) {
    usmImpl(ctx, working, width, height);
}
void UsmStageUshort(PLContext16* ctx, std::uint16_t* working, int width, int height) {
    usmImpl(ctx, working, width, height);
}

namespace {

// Offers the rotation scratch as the frame to render into. Null covers invalid sizes, frames
// without a quarter turn and a scratch that could not be made. The pointer is borrowed from the
// context and lasts until the scratch is replaced.
template <class S> S* quarterTurnWorking(PLContextBase* ctx, int width, int height, int spp) {
    if (!ctx || width <= 0 || height <= 0) return nullptr;
    const std::uint32_t rot = PL_RotationOf(ctx->frameParams.flags);
    if (rot != PL_FLAG_ROTATE90 && rot != PL_FLAG_ROTATE270) return nullptr;
    allocRotate<S>(ctx, width, height, spp);
    const RotateScratch& r = ctx->rotateBuffer;
    // The allocation returns no result, so the buffer is checked for presence and size before it
    // is handed out.
    if (!r.buffer ||
        r.buffer.size() < RotateScratchBytes(width, height, static_cast<std::uint8_t>(spp), sizeof(S)))
        return nullptr;
    return reinterpret_cast<S*>(r.buffer.data());
}

// A working frame of the pipeline's own: the rotation scratch or the resample frame.
template <class S> bool turnsFromOwnFrame(const PLContextBase* ctx, const S* working) {
    const auto* w = reinterpret_cast<const std::uint8_t*>(working);
    return ctx && working &&
           ((ctx->rotateBuffer.buffer && w == ctx->rotateBuffer.buffer.data()) ||
            (ctx->resampleFrame && w == ctx->resampleFrame.data()));
}

} // namespace

std::uint8_t* QuarterTurnWorkingByte(PLContextBase* ctx, int width, int height, int spp) {
    return quarterTurnWorking<std::uint8_t>(ctx, width, height, spp);
}
std::uint16_t* QuarterTurnWorkingUshort(PLContextBase* ctx, int width, int height, int spp) {
    return quarterTurnWorking<std::uint16_t>(ctx, width, height, spp);
}

bool TurnsByQuarter(const PLContextBase* ctx) {
    const std::uint32_t rot = ctx ? PL_RotationOf(ctx->frameParams.flags) : 0;
    return rot == PL_FLAG_ROTATE90 || rot == PL_FLAG_ROTATE270;
}

// Only the address is compared, so viewing a 16-bit frame as bytes gives the same answer.
bool TurnsFromOwnFrame(const PLContextBase* ctx, const void* working) {
    return turnsFromOwnFrame(ctx, static_cast<const std::uint8_t*>(working));
}

namespace {

// The finish of a frame of S samples: mirror and negative of `frame` in place, then its rotation. A frame in
// the context's rotation scratch (`out` another buffer) is turned by its quarter into `out`; any other frame
// is `out` itself, rotated in place. 8-bit samples of a 16-bit output mode are then widened to it in `out`,
// at the turned size. False when the frame in the scratch could not be turned (nothing written to `out`).
template <class S>
bool finishFrame(PLContextBase* ctx, S* frame, S* out, int width, int height, int spp, int bitDepth) {
    const PLParamBlock& p = ctx->frameParams;
    const auto n = static_cast<std::uint8_t>(spp);
    const std::uint32_t rot = PL_RotationOf(p.flags);
    const bool quarter = rot == PL_FLAG_ROTATE90 || rot == PL_FLAG_ROTATE270;
    // A separate source is supported for quarter turns alone. This test comes before the mirror
    // and negative, so a refused frame is left unchanged.
    if (frame != out && !quarter) return false;
    if constexpr (sizeof(S) == 1) {
        // Mirror and negative act on the unturned frame, hence width and height in their original
        // order. They change `frame` itself, so a frame should pass through here once; repeating
        // the call would apply them again.
        FlipByte(static_cast<std::uint8_t>(p.mirror & 3), width, height, frame, n, ctx->useIpp != 0);
        if (p.flags & PL_FLAG_NEGATIVE) NegativeByte(frame, width, height, spp, ctx->useSimd != 0);
    } else {
        FlipUshort(static_cast<std::uint8_t>(p.mirror & 3), width, height, frame, n, ctx->useIpp != 0);
        if (p.flags & PL_FLAG_NEGATIVE)
            NegativeUshort(frame, width, height, spp, bitDepth, ctx->useSimd != 0);
    }
    if (frame != out) {
        // allocRotate is deliberately absent from this branch: `frame` may be the scratch itself,
        // and replacing the buffer would destroy the source of the turn.
        if (!turnQuarterInBands(ctx, frame, out, width, height, spp, rot == PL_FLAG_ROTATE90)) return false;
    } else if (rot) {
        if (quarter) allocRotate<S>(ctx, width, height, spp);
        rotate(ctx, rot, out, width, height, spp);
    }
    // A 16-bit output mode of 8-bit samples: the same values in 16-bit samples.
    if constexpr (sizeof(S) == 1) {
        // Widening comes last because the turn above moves 8-bit samples. After a quarter turn the
        // sides are swapped, so a 640 x 480 frame is widened as 480 x 640.
        if (OutputModeIs16Bit(ctx->outputMode))
            WidenOutputByte(out, quarter ? height : width, quarter ? width : height, spp);
    }
    return true;
}

} // namespace

bool FinishTurnedOutputByte(PLContextBase* ctx, std::uint8_t* working, std::uint8_t* out, int width,
                            int height, int spp) {
    // `working` and `out` must differ, since finishFrame reads equal pointers as a request to
    // rotate in place.
    if (!turnsFromOwnFrame(ctx, working) || !out || working == out || width <= 0 || height <= 0) return false;
    return finishFrame(ctx, working, out, width, height, spp, 8);
}

bool FinishTurnedOutput16(PLContextBase* ctx, std::uint16_t* working, std::uint16_t* out, int width,
                          int height, int spp, int bitDepth) {
    if (!turnsFromOwnFrame(ctx, working) || !out || working == out || width <= 0 || height <= 0) return false;
    return finishFrame(ctx, working, out, width, height, spp, bitDepth);
}

void FinishOutputByte(PLContextBase* ctx, std::uint8_t* out, int width, int height, int spp) {
    if (!ctx || !out || width <= 0 || height <= 0) return;
    // The result can be dropped: finishFrame returns false only when source and output are
    // different buffers. The depth of 8 is not used for byte samples.
    finishFrame(ctx, out, out, width, height, spp, 8);
}

// Widens without a second buffer by working from the end towards the start. For width 5 and spp 3,
// rows grow from 16 to 32 bytes, so row 1 moves from offset 16 to offset 32 before row 0 spreads
// over bytes 0 to 31.
void WidenOutputByte(std::uint8_t* frame, int width, int height, int spp) {
    if (!frame || width <= 0 || height <= 0 || spp <= 0) return;
    const std::size_t from = RowBytes8(width, spp);
    const std::size_t to = RowSamples16(width, spp) * 2;
    const std::size_t samples = static_cast<std::size_t>(width) * static_cast<std::size_t>(spp);
    // From the last row's last sample backwards: every 16-bit sample lies at or after the byte it comes from,
    // so no byte is overwritten before it is read.
    for (std::size_t y = static_cast<std::size_t>(height); y-- > 0;) {
        const std::uint8_t* src = frame + y * from;
        std::uint8_t* dst = frame + y * to;
        for (std::size_t i = samples; i-- > 0;) {
            // The value is read into `v` before the store, which matters for sample 0 of row 0,
            // whose two target bytes include its own source byte. memcpy avoids treating the byte
            // buffer as 16-bit objects.
            const std::uint16_t v = src[i];
            std::memcpy(dst + 2 * i, &v, 2);
        }
        // Clears the row padding, 32 - 30 = 2 bytes in the example above. Doing this after the
        // samples is safe for the source: this row has been read, and the rows still to come lie
        // before its start.
        std::memset(dst + 2 * samples, 0, to - 2 * samples);
    }
}

void FinishOutput16(PLContextBase* ctx, std::uint16_t* out, int width, int height, int spp, int bitDepth) {
    if (!ctx || !out || width <= 0 || height <= 0) return;
    finishFrame(ctx, out, out, width, height, spp, bitDepth);
}

// A 16-bit output mode finishes `first` alone and ignores `second`. Otherwise `first` holds 8-bit
// and `second` 16-bit samples of the same size, and both get the same mirror, negative and
// rotation; a null one is skipped by its finish function.
void FinishOutputUshort(PLContext16* ctx, void* first, std::uint16_t* second, int width, int height) {
    if (!ctx) return;
    const int mode = static_cast<int>(ctx->outputMode);
    const int spp = OutputModeSamples(mode);
    if (OutputModeIs16Bit(mode)) {
        FinishOutput16(ctx, static_cast<std::uint16_t*>(first), width, height, spp, ctx->bitDepth);
        return;
    }
    // One scratch, sized for the 16-bit frame, serves both rotations.
    if (PL_RotationOf(ctx->frameParams.flags) & (PL_FLAG_ROTATE90 | PL_FLAG_ROTATE270))
        allocRotate<std::uint16_t>(ctx, width, height, spp);
    FinishOutputByte(ctx, static_cast<std::uint8_t*>(first), width, height, spp);
    FinishOutput16(ctx, second, width, height, spp, ctx->bitDepth);
}
