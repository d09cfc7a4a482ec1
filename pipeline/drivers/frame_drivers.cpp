#include "pipeline/drivers/frame_drivers.h"

#include "kernels/demosaic/demosaic.h"
#include "kernels/demosaic/demosaic_ahd.h"
#include "kernels/simd/pixel_kernels.h"
#include "pipeline/balance/balance.h"
#include "pipeline/bands/band_stages.h"
#include "pipeline/bands/band_workers.h"
#include "pipeline/calib/calibration.h"
#include "pipeline/context/settings_store.h"
#include "pipeline/stages/frame_stages.h"
#include "pipeline/stages/raw_stages.h"
#include "pipeline/stats/histogram.h"
#include "pipeline/tables/builders.h"
#include "pipeline/util/numeric.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace {

template <class S> constexpr bool kWide = sizeof(S) == 2;

// Bytes of a working frame of width x height pixels in the context's output layout.
template <class S> std::size_t workingBytes(int width, int height, int spp) {
    return RowStrideOf<S>(width, spp) * sizeof(S) * static_cast<std::size_t>(height);
}

// Everything one video frame works with.
template <class S> struct FrameJob {
    PLFrameSizes sz;
    S* working = nullptr; // the working frame at the processing size
    std::uint32_t pattern = 0;
    const RECT* roi = nullptr;
    std::uint8_t binning = 1;
};

// The working frame of a video frame: the context's resample frame when it exists, else the caller's 16-bit
// frame (16-bit drivers, equal sizes) or the output buffer. Null when the frame does not fit it.
template <class S>
S* workingFrameOf(PLContextT<S>* ctx, const PLFrameSizes& sz, std::uint8_t* output, std::uint16_t* frame16) {
    const int spp = ctx->samplesPerPixel;
    const bool equal = sz.outW == sz.procW && sz.outH == sz.procH;
    if constexpr (kWide<S>) {
        if (frame16 && equal) return frame16;
    }
    if (ctx->resampleFrame) {
        if (workingBytes<S>(sz.procW, sz.procH, spp) > ctx->resampleBytes) return nullptr;
        std::call_once(ctx->resampleZeroed,
                       [ctx] { std::memset(ctx->resampleFrame.data(), 0, ctx->resampleFrame.size()); });
        return reinterpret_cast<S*>(ctx->resampleFrame.data());
    }
    // Without a resample frame the output buffer holds the frame at its processing size; a 16-bit context
    // writes it there only with a 16-bit output mode. A frame that turns by a quarter is rendered in the
    // rotation scratch and turned from there into the output.
    if constexpr (kWide<S>) {
        if (!OutputModeIs16Bit(static_cast<int>(ctx->outputMode))) return nullptr;
        if (equal && output)
            if (S* turned = QuarterTurnWorkingUshort(ctx, sz.procW, sz.procH, spp)) return turned;
    } else {
        if (equal && output)
            if (S* turned = QuarterTurnWorkingByte(ctx, sz.procW, sz.procH, spp)) return turned;
    }
    return reinterpret_cast<S*>(output);
}

// Whether the frame turns by a quarter straight from a working frame of the pipeline's own into the output,
// which then gets the turned frame only (finish8, finish16): sizes equal, and for a 16-bit context with an
// 8-bit output mode the rotation scratch to go down to 8 bits in.
template <class S>
bool turnsStraightIntoOutput(PLContextT<S>* ctx, const PLFrameSizes& sz, const S* working, int spp) {
    if (!TurnsByQuarter(ctx) || sz.outW != sz.procW || sz.outH != sz.procH) return false;
    if constexpr (kWide<S>) {
        if (!OutputModeIs16Bit(static_cast<int>(ctx->outputMode)))
            return QuarterTurnWorkingUshort(ctx, sz.procW, sz.procH, spp) != nullptr;
    }
    return TurnsFromOwnFrame(ctx, working);
}

// Whether the output holds what this frame writes there: with a limit (PLContextBase::outputLimit), the
// turned frame alone when it turns straight into the output (`straight`), else the frame in either
// orientation of the output size. False sets outputRefused; the driver then writes nothing.
template <class S>
bool outputHolds(PLContextT<S>* ctx, const PLFrameSizes& sz, bool straight, std::uint8_t* output) {
    if (ctx->outputLimit == 0 || !output) return true;
    const int spp = ctx->samplesPerPixel;
    const bool out16 = OutputModeIs16Bit(static_cast<int>(ctx->outputMode));
    const auto bytes = [&](int w, int h) {
        return (out16 ? RowSamples16(w, spp) * 2 : RowBytes8(w, spp)) * static_cast<std::size_t>(h);
    };
    std::size_t need = bytes(sz.outW, sz.outH);
    if (TurnsByQuarter(ctx)) {
        const std::size_t turned = bytes(sz.outH, sz.outW);
        need = straight ? turned : std::max(need, turned);
    }
    if (need <= ctx->outputLimit) return true;
    ctx->outputRefused = true;
    return false;
}

template <class S> void applyUserLinear(const PLContextT<S>* ctx, S* raw, std::size_t samples) {
    if (!ctx->frameUserLinear || !(ctx->frameParams.processFlags & PL_PROCESS_LINEAR)) return;
    // The user's table has an entry for every value of the bit depth; a sample above it (a misbehaving
    // device) reads the last entry.
    const S* t = ctx->frameUserLinear;
    const std::uint32_t top = SampleMaxOf<S>(ctx->bitDepth);
    for (std::size_t i = 0; i < samples; ++i)
        raw[i] = t[std::min<std::uint32_t>(raw[i], top)];
}

// Black-level subtraction of a raw Bayer frame, unless the camera's ISP applies black balance.
template <class S> void subtractBlackLevel(PLContextT<S>* ctx, S* raw, int w, int h) {
    const std::int16_t* levels = ctx->frameParams.blackBalance;
    if (ctx->ispMeasuresBB || (levels[0] == 0 && levels[1] == 0 && levels[2] == 0)) return;
    // Each level is held to the sample range of the stage (never the low byte of a deeper level).
    if constexpr (kWide<S>) {
        const std::uint16_t o[3] = {BlackLevelUshort(levels[0], ctx->bitDepth),
                                    BlackLevelUshort(levels[1], ctx->bitDepth),
                                    BlackLevelUshort(levels[2], ctx->bitDepth)};
        SubtractBlackBalanceUshort(ctx->bayerPattern, o, w, h, raw);
    } else {
        const std::uint8_t o[3] = {BlackLevelByte(levels[0]), BlackLevelByte(levels[1]),
                                   BlackLevelByte(levels[2])};
        SubtractBlackBalanceByte(ctx->bayerPattern, o, w, h, raw);
    }
}

// Black level of a monochrome frame: every sample minus the first level, floor 0, unless the camera's ISP
// applies black balance.
template <class S> void subtractMonoBlackLevel(PLContextT<S>* ctx, S* raw, int w, int h) {
    const std::int16_t level = ctx->frameParams.blackBalance[0];
    if (ctx->ispMeasuresBB || level == 0) return;
    S v;
    if constexpr (kWide<S>)
        v = BlackLevelUshort(level, ctx->bitDepth);
    else
        v = BlackLevelByte(level);
    const auto uw = static_cast<std::uint32_t>(w), uh = static_cast<std::uint32_t>(h);
    if (ctx->useSimd) {
        if constexpr (kWide<S>)
            SimdSubtractConstUshort(uw, uh, raw, v);
        else
            SimdSubtractConstByte(uw, uh, raw, v);
        return;
    }
    const std::size_t n = static_cast<std::size_t>(uw) * uh;
    for (std::size_t i = 0; i < n; ++i)
        raw[i] = raw[i] > v ? static_cast<S>(raw[i] - v) : S{0};
}

// The raw white-balance tables, when the switch allows, the camera has no ISP and the tables are active.
template <class S> void applyWhiteBalanceTables(PLContextT<S>* ctx, S* raw, int w, int h) {
    const auto& wb = ctx->frame.tables.wb;
    if (!ctx->switches.pipelineWB || ctx->cameraIsp || !wb || !wb->active) return;
    if constexpr (kWide<S>)
        ApplyRawWBLutUshort(ctx->bayerPattern, wb->lut[0].data(), wb->lut[1].data(), wb->lut[2].data(), w, h,
                            raw);
    else
        ApplyRawWBLutByte(ctx->bayerPattern, wb->lut[0].data(), wb->lut[1].data(), wb->lut[2].data(), w, h,
                          raw);
}

// Flat field (capture, correction) and dark field (capture, subtraction with hot pixels) of a frame.
template <class Ctx, class S>
void calibrate(Ctx* ctx, S* frame, int w, int h, PLCalibPath path, const RECT* roi, std::uint8_t f) {
    PL_FfcCapture(ctx, frame, w, h, path, roi, f);
    PL_FfcCorrect(ctx, frame, w, h, path, roi, f);
    PL_DfcCapture(ctx, frame, w, h, path, roi, f);
    PL_DfcCorrect(ctx, frame, w, h, path, roi, f);
}

bool takePending(std::atomic<std::uint8_t>& flag) {
    return flag.exchange(0) != 0;
}

template <class Ctx> using SampleOf = typename Ctx::Sample;

// The stages of a raw colour frame before the demosaic: calibration, black balance and black level, white
// balance and its tables, the user's linear table.
template <class Ctx> void rawFrontStages(Ctx* ctx, SampleOf<Ctx>* raw, const FrameJob<SampleOf<Ctx>>& job) {
    const int w = job.sz.procW, h = job.sz.procH;
    calibrate(ctx, raw, w, h, PLCalibPath::Raw, job.roi, job.binning);
    if (takePending(ctx->bbOncePending)) {
        BlackBalanceInit(ctx, raw, job.roi, job.binning);
        PL_CallAbbOnceProc(ctx);
    }
    subtractBlackLevel(ctx, raw, w, h);
    if (takePending(ctx->wbOncePending)) {
        WhiteBalanceInit(ctx, raw, job.roi, job.binning);
        PL_ReportWhiteBalance(ctx);
    }
    applyWhiteBalanceTables(ctx, raw, w, h);
    applyUserLinear(ctx, raw, static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
}

// An own demosaic kernel of a whole frame cut into row bands.
template <class S>
using DemosaicRowsFn = void (*)(int, const std::uint8_t*, int, int, const S*, S*, std::uint8_t, std::uint8_t,
                                bool, int, int);
template <class S> struct DemosaicJob {
    DemosaicRowsFn<S> rows;
    int pattern;
    const std::uint8_t* table;
    int w, h;
    const S* raw;
    S* out;
    std::uint8_t bits, spp;
    bool topDown;
};

template <class S> void demosaicBand(const void* p, int r0, int r1) {
    const auto& j = *static_cast<const DemosaicJob<S>*>(p);
    j.rows(j.pattern, j.table, j.w, j.h, j.raw, j.out, j.bits, j.spp, j.topDown, r0, r1);
}

// AHD's median pass over a frame whose bands are done, shared by the band workers as a wavefront (each row a
// chunk of columns behind the row above); on the driver's thread alone when its memory cannot be had.
template <class S> struct AhdMedianJob {
    AhdWorkspace<S>* ws;
    const DemosaicJob<S>* frame;
};

template <class S> void ahdMedianPart(const void* p, int part, int parts) {
    const auto& m = *static_cast<const AhdMedianJob<S>*>(p);
    const DemosaicJob<S>& j = *m.frame;
    if constexpr (kWide<S>)
        DemosaicAhdMedianPartUshort(*m.ws, j.w, j.h, j.out, j.bits, j.spp, j.topDown, part, parts);
    else
        DemosaicAhdMedianPartByte(*m.ws, j.w, j.h, j.out, j.bits, j.spp, j.topDown, part, parts);
}

template <class Ctx> void ahdMedian(Ctx* ctx, const DemosaicJob<SampleOf<Ctx>>& j) {
    using S = SampleOf<Ctx>;
    auto& ws = ctx->ahdWorkspace;
    bool shared;
    if constexpr (kWide<S>)
        shared = DemosaicAhdMedianPrepareUshort(ws, j.w, j.h, PL_PartCount(ctx));
    else
        shared = DemosaicAhdMedianPrepareByte(ws, j.w, j.h, PL_PartCount(ctx));
    if (shared) {
        const AhdMedianJob<S> m{&ws, &j};
        PL_RunParts(ctx, &ahdMedianPart<S>, &m);
    } else if constexpr (kWide<S>) {
        DemosaicAhdMedianUshort(ws, j.w, j.h, j.out, j.bits, j.spp, j.topDown);
    } else {
        DemosaicAhdMedianByte(ws, j.w, j.h, j.out, j.bits, j.spp, j.topDown);
    }
}

// The own kernel of the frame's demosaic method that works on any range of rows (no IPP stand-in); null for
// a method that has none.
template <class Ctx> DemosaicRowsFn<SampleOf<Ctx>> ownDemosaicRows(const Ctx* ctx, std::uint8_t method) {
    using S = SampleOf<Ctx>;
    if (method > PL_DEMOSAIC_IPP_BILINEAR) method = PL_DEMOSAIC_BILINEAR;
    DemosaicRowsFn<S> rows = nullptr;
    if (method == PL_DEMOSAIC_BILINEAR || (method == PL_DEMOSAIC_IPP_BILINEAR && !ctx->useIpp)) {
        if constexpr (kWide<S>)
            rows = DemosaicBilinearRowsUshort;
        else
            rows = DemosaicBilinearRowsByte;
    } else if (method == PL_DEMOSAIC_VNG && !ctx->useIpp) {
        if constexpr (kWide<S>)
            rows = DemosaicVngRowsUshort;
        else
            rows = DemosaicVngRowsByte;
    } else if (method == PL_DEMOSAIC_PPG) {
        if constexpr (kWide<S>)
            rows = DemosaicPpgRowsUshort;
        else
            rows = DemosaicPpgRowsByte;
    } else if (method == PL_DEMOSAIC_AHD && !ctx->useIpp) {
        if constexpr (kWide<S>)
            rows = DemosaicAhdRowsUshort;
        else
            rows = DemosaicAhdRowsByte;
    }
    return rows;
}

// The demosaic on the band workers when the frame's method is an own kernel (no callback, no IPP stand-in)
// and every band has rows enough (a region's frame is cut to the region and demosaiced at the region's own
// Bayer phase, as a whole frame is); false when it does not apply. PPG's and AHD's
// bands find the rows they need of their neighbours again from the raw rows. AHD's median pass reads the
// refined row above, a chain from the top of the frame to the bottom: it runs once the bands are done, as a
// wavefront over the same threads.
template <class Ctx>
bool demosaicInBands(Ctx* ctx, const SampleOf<Ctx>* raw, SampleOf<Ctx>* working, std::uint32_t pattern,
                     std::uint8_t method, int w, int h) {
    using S = SampleOf<Ctx>;
    if (ctx->frameDemosaicCallback || ctx->workerCount == 0 || !raw || !working || pattern > 3) return false;
    if (w < 4 || h / static_cast<int>(ctx->workerCount + 1) < PL_MIN_BAND_ROWS) return false;
    if (ctx->samplesPerPixel != 3 && ctx->samplesPerPixel != 4) return false;
    const DemosaicRowsFn<S> rows = ownDemosaicRows(ctx, method);
    if (!rows) return false;
    const DemosaicJob<S> job{rows,
                             static_cast<int>(pattern),
                             ctx->frameChannelTable.entry,
                             w,
                             h,
                             raw,
                             working,
                             ctx->bitDepth,
                             ctx->samplesPerPixel,
                             ctx->topDown != 0};
    PL_RunRowBands(ctx, h, &demosaicBand<S>, &job);
    if (method == PL_DEMOSAIC_AHD) ahdMedian(ctx, job);
    return true;
}

template <class Ctx>
void demosaic(Ctx* ctx, const SampleOf<Ctx>* raw, SampleOf<Ctx>* working, std::uint32_t pattern,
              std::uint8_t method, int w, int h) {
    if (demosaicInBands(ctx, raw, working, pattern, method, w, h)) return;
    if constexpr (kWide<SampleOf<Ctx>>)
        DemosaicFrameUshort(ctx, pattern, ctx->frameChannelTable, method, w, h, raw, working);
    else
        DemosaicFrameByte(ctx, pattern, ctx->frameChannelTable, method, w, h, raw, working);
}

// The own row kernel of the frame's demosaic when the frame renders and turns in its bands
// (PL_RenderTurnedBands): a colour frame that turns by a quarter or a half straight into an output at the
// processing size, in the output's own depth (no second 16-bit frame), with every stage after the demosaic a
// stage of the bands. Null when it does not apply.
template <class Ctx>
DemosaicRowsFn<SampleOf<Ctx>> turnedInBands(Ctx* ctx, const PLFrameSizes& sz, const std::uint8_t* output,
                                            const std::uint16_t* frame16, std::uint32_t pattern,
                                            std::uint8_t method) {
    using S = SampleOf<Ctx>;
    if (!output || sz.outW != sz.procW || sz.outH != sz.procH) return nullptr;
    if (!PL_RotationOf(ctx->frameParams.flags) || sz.procW < 4 || sz.procH < 4) return nullptr;
    if constexpr (kWide<S>) {
        if (frame16) return nullptr;
    } else if (OutputModeIs16Bit(static_cast<int>(ctx->outputMode))) {
        return nullptr;
    }
    if (ctx->frameDemosaicCallback || pattern > 3) return nullptr;
    if (ctx->samplesPerPixel != 3 && ctx->samplesPerPixel != 4) return nullptr;
    // Stages of the whole frame after the bands: the unsharp mask, the raw histogram, the blink.
    if (UsmFactor(PL_UsmAmount(ctx->frameParams)) != 0 || ctx->frameRawHistCallback ||
        ctx->aeRectBlink.load())
        return nullptr;
    // AHD's median pass needs the frame's refined rows from the top down.
    if (method == PL_DEMOSAIC_AHD) return nullptr;
    const DemosaicRowsFn<S> rows = ownDemosaicRows(ctx, method);
    return rows && PL_ReserveTurnedBands(ctx, sz.procW) ? rows : nullptr;
}

template <class Ctx> void usm(Ctx* ctx, SampleOf<Ctx>* working, int w, int h) {
    if constexpr (kWide<SampleOf<Ctx>>)
        UsmStageUshort(ctx, working, w, h);
    else
        UsmStageByte(ctx, working, w, h);
}

template <class Ctx>
void monoToOutput(Ctx* ctx, const SampleOf<Ctx>* raw, SampleOf<Ctx>* working, int w, int h) {
    if constexpr (kWide<SampleOf<Ctx>>)
        MonoToOutputUshort(ctx, w, h, raw, working);
    else
        MonoToOutputByte(ctx, w, h, raw, working);
}

template <class S> void monoTone(const PLToneLut<S>& tone, S* working, int w, int h, int spp) {
    if (tone.lut.empty()) return;
    if constexpr (kWide<S>)
        MonoToneStageUshort(tone.lut.data(), w, h, working, spp);
    else
        MonoToneStageByte(tone.lut.data(), w, h, working, spp);
}

// Copies a whole frame of `bytes` bytes when source and destination differ.
void copyFrame(void* dst, const void* src, std::size_t bytes) {
    if (dst && src && dst != src) std::memmove(dst, src, bytes);
}

// A copy or a shift to 8 bits of a whole frame into a separate output, cut into row bands.
struct RowCopyJob {
    const std::uint8_t* src;
    std::uint8_t* dst;
    std::size_t srcStride, dstStride; // bytes
    int w, spp, bits;
    bool simd;
};

void copyBand(const void* p, int r0, int r1) {
    const auto& j = *static_cast<const RowCopyJob*>(p);
    std::memcpy(j.dst + j.dstStride * static_cast<std::size_t>(r0),
                j.src + j.srcStride * static_cast<std::size_t>(r0),
                j.dstStride * static_cast<std::size_t>(r1 - r0));
}

void shiftBand(const void* p, int r0, int r1) {
    const auto& j = *static_cast<const RowCopyJob*>(p);
    ShiftToByte(reinterpret_cast<const std::uint16_t*>(j.src + j.srcStride * static_cast<std::size_t>(r0)),
                j.dst + j.dstStride * static_cast<std::size_t>(r0), j.w, r1 - r0, j.spp, j.bits, j.simd);
}

// Finish of an 8-bit context: resample into the output, then mirror, negative and rotation.
void finish8(PLContext8* ctx, std::uint8_t* output, std::uint8_t* working, const PLFrameSizes& sz) {
    const int spp = ctx->samplesPerPixel;
    if (!output) return;
    if (sz.outW == sz.procW && sz.outH == sz.procH &&
        FinishTurnedOutputByte(ctx, working, output, sz.outW, sz.outH, spp))
        return;
    if (sz.outW == sz.procW && sz.outH == sz.procH) {
        if (output != working) {
            const std::size_t stride = RowBytes8(sz.outW, spp);
            const RowCopyJob job{working, output, stride, stride, sz.outW, spp, 8, false};
            PL_RunRowBands(ctx, sz.outH, &copyBand, &job);
        }
    } else
        RescaleOutput(sz.outW, sz.outH, sz.procW, sz.procH, output, working, spp);
    FinishOutputByte(ctx, output, sz.outW, sz.outH, spp);
}

// A 16-bit working frame of another size than the output, resampled into the output at the output's depth:
// 16-bit samples for a 16-bit output, else reduced to 8 bits in place first.
void rescale16(std::uint8_t* output, std::uint16_t* working, const PLFrameSizes& sz, int spp, int bits,
               bool simd, bool out16) {
    if (out16) {
        RescaleOutputUshort(sz.outW, sz.outH, sz.procW, sz.procH, reinterpret_cast<std::uint16_t*>(output),
                            working, spp);
        return;
    }
    auto* bytes = reinterpret_cast<std::uint8_t*>(working);
    ShiftToByte(working, bytes, sz.procW, sz.procH, spp, bits, simd);
    RescaleOutput(sz.outW, sz.outH, sz.procW, sz.procH, output, bytes, spp);
}

// Finish of a 16-bit context: down to 8 bits (8-bit output modes) and resample, then mirror, negative and
// rotation of both outputs.
void finish16(PLContext16* ctx, std::uint8_t* output, std::uint16_t* working, std::uint16_t* frame16,
              const PLFrameSizes& sz) {
    const int spp = ctx->samplesPerPixel;
    const bool out16 = OutputModeIs16Bit(static_cast<int>(ctx->outputMode));
    if (sz.outW == sz.procW && sz.outH == sz.procH) {
        if (!out16) {
            if (output && working) {
                // A frame that turns by a quarter goes down to 8 bits in the rotation scratch (sized for the
                // 16-bit frame) and is turned from there into the output.
                std::uint16_t* scratch = QuarterTurnWorkingUshort(ctx, sz.procW, sz.procH, spp);
                auto* shifted = scratch ? reinterpret_cast<std::uint8_t*>(scratch) : output;
                const RowCopyJob job{reinterpret_cast<const std::uint8_t*>(working),
                                     shifted,
                                     RowSamples16(sz.procW, spp) * 2,
                                     RowBytes8(sz.procW, spp),
                                     sz.procW,
                                     spp,
                                     ctx->bitDepth,
                                     ctx->useSimd != 0};
                PL_RunRowBands(ctx, sz.procH, &shiftBand, &job);
                if (scratch && FinishTurnedOutputByte(ctx, shifted, output, sz.outW, sz.outH, spp)) {
                    // The second output is the caller's 16-bit frame when it served as the working frame.
                    FinishOutput16(ctx, frame16 == working ? frame16 : nullptr, sz.outW, sz.outH, spp,
                                   ctx->bitDepth);
                    return;
                }
            }
        } else if (FinishTurnedOutput16(ctx, working, reinterpret_cast<std::uint16_t*>(output), sz.outW,
                                        sz.outH, spp, ctx->bitDepth)) {
            return;
        } else
            copyFrame(output, working, workingBytes<std::uint16_t>(sz.outW, sz.outH, spp));
    } else {
        rescale16(output, working, sz, spp, ctx->bitDepth, ctx->useSimd != 0, out16);
    }
    // The second output is the caller's 16-bit frame when it served as the working frame.
    std::uint16_t* second = frame16 == working ? frame16 : nullptr;
    FinishOutputUshort(ctx, output, out16 ? nullptr : second, sz.outW, sz.outH);
}

template <class Ctx>
void finish(Ctx* ctx, std::uint8_t* output, SampleOf<Ctx>* working, std::uint16_t* frame16,
            const PLFrameSizes& sz) {
    if constexpr (kWide<SampleOf<Ctx>>)
        finish16(ctx, output, working, frame16, sz);
    else
        finish8(ctx, output, working, sz);
    (void)frame16;
}

// Histogram and blink steps after the band stages of a colour frame.
template <class Ctx> void afterBands(Ctx* ctx, SampleOf<Ctx>* working, const PLFrameSizes& sz, bool mono) {
    if (ctx->histogramWanted) {
        ctx->histogramWanted = 0;
        PL_CallHistogramCallback(ctx);
    }
    if (ctx->frameRawHistCallback)
        PL_RawHistogram(ctx, working, sz.procW, sz.procH, mono, ctx->frameRawHistCallback,
                        ctx->frameRawHistCallbackCtx);
    usm(ctx, working, sz.procW, sz.procH);
    if (ctx->aeRectBlink.load()) PL_AeRectBlink(ctx, working, sz.procW, sz.procH);
}

// Frame start: the frame's snapshot of the settings, its sizes and the per-frame fields of the context.
template <class Ctx> bool startFrame(Ctx* ctx, const RECT* roi, std::uint8_t binning, PLFrameSizes* sz) {
    PL_BeginFrame(ctx);
    if (!PL_FrameSizes(ctx, roi, binning, sz)) return false;
    ctx->frameRoi = roi;
    ctx->frameBinning = std::max<std::uint8_t>(binning, 1);
    return true;
}

// The colour stage's arguments for this frame.
template <class Ctx> PLColorStageArgs colorStageArgs(const Ctx* ctx, bool mono) {
    PLColorStageArgs a;
    a.pipelineMatrix = ctx->switches.pipelineMatrix != 0;
    a.mono = mono;
    a.cameraIsp = ctx->cameraIsp != 0;
    a.softGamma = ctx->softGamma != 0;
    a.bitDepth = ctx->bitDepth;
    a.spp = ctx->samplesPerPixel;
    a.bgr = ctx->frameColorBGR != 0;
    for (int k = 0; k < 3; ++k)
        a.luma[k] = ctx->luma[k].data();
    return a;
}

template <class Ctx>
void processRaw(Ctx* ctx, SampleOf<Ctx>* raw, std::uint8_t* output, std::uint16_t* frame16, const RECT* roi,
                std::uint8_t binning, std::uint8_t still) {
    using S = SampleOf<Ctx>;
    if (!ctx || !raw) return;
    FrameJob<S> job;
    if (!startFrame(ctx, roi, binning, &job.sz)) return;
    job.roi = roi;
    job.binning = std::max<std::uint8_t>(binning, 1);
    job.pattern = roi ? static_cast<std::uint32_t>(
                            BayerPatternAtOffset(static_cast<int>(ctx->bayerPattern), roi->left, roi->top))
                      : ctx->bayerPattern;
    const std::uint8_t method = still ? ctx->frameParams.demosaicStill : ctx->frameParams.demosaicVideo;
    const DemosaicRowsFn<S> turnedRows = turnedInBands(ctx, job.sz, output, frame16, job.pattern, method);
    bool straight = turnedRows && TurnsByQuarter(ctx);
    if (!turnedRows) {
        job.working = workingFrameOf<S>(ctx, job.sz, output, frame16);
        if (!job.working) return;
        straight = turnsStraightIntoOutput(ctx, job.sz, job.working, ctx->samplesPerPixel);
    }
    if (!outputHolds(ctx, job.sz, straight, output)) return;
    ctx->histogramWanted = PL_TakeHistogramRequest(ctx) ? 1 : 0;
    rawFrontStages(ctx, raw, job);
    if (turnedRows) {
        const PLTurnedRender<S> frame{turnedRows,
                                      static_cast<int>(job.pattern),
                                      ctx->frameChannelTable.entry,
                                      raw,
                                      job.sz.procW,
                                      job.sz.procH,
                                      output};
        PL_RenderTurnedBands(ctx, frame);
        if (ctx->histogramWanted) {
            ctx->histogramWanted = 0;
            PL_CallHistogramCallback(ctx);
        }
        return;
    }
    demosaic(ctx, raw, job.working, job.pattern, method, job.sz.procW, job.sz.procH);
    PL_ProcessBands(ctx, job.working, job.sz.procW, job.sz.procH);
    afterBands(ctx, job.working, job.sz, ctx->frameParams.chrome != 0); // the bands' mono
    finish(ctx, output, job.working, frame16, job.sz);
}

template <class Ctx>
void processMono(Ctx* ctx, SampleOf<Ctx>* raw, std::uint8_t* output, std::uint16_t* frame16, const RECT* roi,
                 std::uint8_t binning) {
    using S = SampleOf<Ctx>;
    if (!ctx || !raw) return;
    PLFrameSizes sz;
    if (!startFrame(ctx, roi, binning, &sz)) return;
    S* working = workingFrameOf<S>(ctx, sz, output, frame16);
    if (!working ||
        !outputHolds(ctx, sz, turnsStraightIntoOutput(ctx, sz, working, ctx->samplesPerPixel), output))
        return;
    const int w = sz.procW, h = sz.procH, spp = ctx->samplesPerPixel;
    const PLTableSet<S>& t = ctx->frame.tables;
    const PLParamBlock& p = ctx->frameParams;

    calibrate(ctx, raw, w, h, PLCalibPath::Mono, roi, ctx->frameBinning);
    if (takePending(ctx->bbOncePending)) {
        BlackBalanceInitMono(ctx, raw, roi, ctx->frameBinning);
        PL_CallAbbOnceProc(ctx);
    }
    subtractMonoBlackLevel(ctx, raw, w, h);
    applyUserLinear(ctx, raw, static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    monoToOutput(ctx, raw, working, w, h);
    if (!roi && p.vignetOn && t.vignet && spp >= 3) {
        const PLVignetPlace place{0, static_cast<std::int32_t>(ctx->frameBinning)};
        if constexpr (kWide<S>)
            VignetUshort(*t.vignet, working, w, h, place, ctx->bitDepth, spp, ctx->frameColorBGR != 0);
        else
            VignetByte(*t.vignet, working, w, h, place, ctx->bitDepth, spp, ctx->frameColorBGR != 0);
    }
    if ((!ctx->cameraIsp || ctx->softGamma) && t.tone && !t.tone->identity())
        monoTone(*t.tone, working, w, h, spp);
    if (PL_TakeHistogramRequest(ctx)) {
        if (ctx->frameBinning == 1 && ctx->cameraLevelRange) {
            // The camera's statistics block follows the raw frame and its 64-byte trailer.
            const auto* block = reinterpret_cast<const std::uint8_t*>(raw) +
                                static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * sizeof(S) + 64;
            std::lock_guard<std::mutex> g(ctx->histMutex);
            CameraHistogramToDisplay(block, w, h, ctx->displayHist);
        } else {
            PL_HistogramAccumulate(ctx, true, working, w, h, true, &ctx->bandCounts[0]);
        }
        PL_CallHistogramCallback(ctx);
    }
    if (ctx->frameRawHistCallback)
        PL_RawHistogram(ctx, working, w, h, true, ctx->frameRawHistCallback, ctx->frameRawHistCallbackCtx);
    if (!ctx->cameraLevelRange && t.level && !t.level->identity) {
        if constexpr (kWide<S>) {
            LevelStageUshort(true, *t.level, w, h, working, spp);
        } else {
            // Level table 0 of sample 0, written to every colour sample of the pixel.
            const std::uint8_t* lut = t.level->lut[0].data();
            const std::size_t stride = RowStrideOf<S>(w, spp);
            const int colours = std::min(spp, 3);
            for (int y = 0; y < h; ++y) {
                S* px = working + stride * static_cast<std::size_t>(y);
                for (int x = 0; x < w; ++x, px += spp) {
                    const S v = lut[px[0]];
                    for (int k = 0; k < colours; ++k)
                        px[k] = v;
                }
            }
        }
    }
    usm(ctx, working, w, h);
    if (ctx->aeRectBlink.load()) PL_AeRectBlink(ctx, working, w, h);
    finish(ctx, output, working, frame16, sz);
}

// Colour stage, histogram, raw histogram, level and tone mapping of the YUV path, over the whole frame.
void yuvColourStages(PLContext8* ctx, std::uint8_t* frame, int w, int h, bool histogramWanted) {
    const PLTableSet<std::uint8_t>& t = ctx->frame.tables;
    const PLParamBlock& p = ctx->frameParams;
    const int spp = ctx->samplesPerPixel;
    const bool bgr = ctx->frameColorBGR != 0;
    const bool mono = p.chrome != 0;
    if (!ctx->frameRoi && p.vignetOn && t.vignet)
        VignetByte(*t.vignet, frame, w, h, PLVignetPlace{0, static_cast<std::int32_t>(ctx->frameBinning)}, 8,
                   spp, bgr);
    if (t.color && t.tone) ColorStageByte(colorStageArgs(ctx, mono), *t.color, *t.tone, w, h, frame);
    if (histogramWanted) {
        PL_HistogramAccumulate(ctx, mono, frame, w, h, true, &ctx->bandCounts[0]);
        PL_CallHistogramCallback(ctx);
    }
    if (ctx->frameRawHistCallback)
        PL_RawHistogram(ctx, frame, w, h, mono, ctx->frameRawHistCallback, ctx->frameRawHistCallbackCtx);
    if (t.level && !t.level->identity) LevelStageByte(mono, *t.level, w, h, frame, spp);
    if (ctx->frame.toneCurve)
        ToneCurveStageByte(ctx->frame.toneCurve, ctx->frame.toneCurveEntries, w, h, frame, spp);
}

// Each pixel's first three samples through per-channel tables (R, G, B by the frame's byte order).
void mapPixels(std::uint8_t* frame, int w, int h, int spp, bool bgr, const std::uint8_t* r,
               const std::uint8_t* g, const std::uint8_t* b) {
    const std::size_t stride = RowBytes8(w, spp);
    const std::uint8_t* lut[3] = {bgr ? b : r, g, bgr ? r : b};
    for (int y = 0; y < h; ++y) {
        std::uint8_t* px = frame + stride * static_cast<std::size_t>(y);
        for (int x = 0; x < w; ++x, px += spp)
            for (int k = 0; k < 3; ++k)
                px[k] = lut[k][px[k]];
    }
}

template <class Ctx>
bool renderStill(Ctx* ctx, SampleOf<Ctx>* raw, std::uint8_t* output, std::uint8_t outputBits, int outW,
                 int outH, int rawW, int rawH) {
    using S = SampleOf<Ctx>;
    if (!ctx) return false;
    if (!raw || outW <= 0 || outH <= 0 || rawW <= 0 || rawH <= 0) return false;
    PL_BeginFrame(ctx);
    ctx->frameRoi = nullptr;
    ctx->frameBinning = 1;
    const int spp = ctx->samplesPerPixel;
    const bool equal = outW == rawW && outH == rawH;
    const bool out16 = kWide<S> && (OutputModeIs16Bit(static_cast<int>(ctx->outputMode)) ||
                                    outputBits == 48 || outputBits == 64);
    std::unique_ptr<std::uint8_t[]> own;
    S* working = reinterpret_cast<S*>(output);
    if (!equal || (kWide<S> && !out16) || !output) {
        const std::size_t bytes =
            std::max(workingBytes<S>(rawW, rawH, spp), workingBytes<S>(outW, outH, spp));
        own.reset(new (std::nothrow) std::uint8_t[bytes + alignof(std::max_align_t)]);
        if (!own) return false; // nothing rendered
        working = reinterpret_cast<S*>(own.get());
    }
    const PLTableSet<S>& t = ctx->frame.tables;
    const PLParamBlock& p = ctx->frameParams;

    // A monochrome still loses its black level as the monochrome video frames do (the per-site subtraction
    // has no sites on a monochrome sensor).
    if (ctx->colour)
        subtractBlackLevel(ctx, raw, rawW, rawH);
    else
        subtractMonoBlackLevel(ctx, raw, rawW, rawH);
    if (ctx->colour) applyWhiteBalanceTables(ctx, raw, rawW, rawH);
    applyUserLinear(ctx, raw, static_cast<std::size_t>(rawW) * static_cast<std::size_t>(rawH));
    if (ctx->colour)
        demosaic(ctx, raw, working, ctx->bayerPattern, p.demosaicStill, rawW, rawH);
    else
        monoToOutput(ctx, raw, working, rawW, rawH);
    if (p.vignetOn && spp >= 3) {
        // Tables for the still's own size, built for this call and freed with it.
        const std::shared_ptr<PLVignetTables> v =
            PL_CalcVignetTable(rawW, rawH, p.vignetAmount, p.vignetStart);
        if (v) {
            if constexpr (kWide<S>)
                VignetUshort(*v, working, rawW, rawH, PLVignetPlace{}, ctx->bitDepth, spp,
                             ctx->frameColorBGR != 0);
            else
                VignetByte(*v, working, rawW, rawH, PLVignetPlace{}, ctx->bitDepth, spp,
                           ctx->frameColorBGR != 0);
        }
    }
    if (ctx->colour) {
        if (t.color && t.tone)
            ColorStage<S>(colorStageArgs(ctx, p.chrome != 0), *t.color, *t.tone, rawW, rawH, working);
    } else if (t.tone && !t.tone->identity()) {
        monoTone(*t.tone, working, rawW, rawH, spp);
    }
    const bool mono = !ctx->colour || p.chrome != 0;
    if (t.level && !t.level->identity) LevelStage<S>(mono, *t.level, rawW, rawH, working, spp);
    if (ctx->frame.toneCurve)
        ToneCurveStage<S>(ctx->frame.toneCurve, ctx->frame.toneCurveEntries, rawW, rawH, working, spp);
    usm(ctx, working, rawW, rawH);
    if (!output) return true;

    if constexpr (kWide<S>) {
        if (equal) {
            if (!out16) ShiftToByte(working, output, rawW, rawH, spp, ctx->bitDepth, ctx->useSimd != 0);
        } else {
            rescale16(output, working, PLFrameSizes{outW, outH, rawW, rawH}, spp, ctx->bitDepth,
                      ctx->useSimd != 0, out16);
        }
    } else {
        if (equal)
            copyFrame(output, working, workingBytes<S>(outW, outH, spp));
        else
            RescaleOutput(outW, outH, rawW, rawH, output, reinterpret_cast<std::uint8_t*>(working), spp);
    }
    // Finished as the video frames of the output mode are, whatever its bits: with the members of the samples
    // rendered (an 8-bit context's samples are widened to a 16-bit mode's once turned).
    if (kWide<S> && out16)
        FinishOutput16(ctx, reinterpret_cast<std::uint16_t*>(output), outW, outH, spp, ctx->bitDepth);
    else
        FinishOutputByte(ctx, output, outW, outH, spp);
    return true;
}

} // namespace

bool PL_FrameSizes(const PLContextBase* ctx, const RECT* roi, std::uint8_t binning, PLFrameSizes* out) {
    if (!ctx || !out) return false;
    PLFrameSizes s{ctx->outputWidth, ctx->outputHeight, ctx->frameWidth, ctx->frameHeight};
    if (roi) {
        const std::int64_t w = std::int64_t{roi->right} - roi->left, h = std::int64_t{roi->bottom} - roi->top;
        if (w <= 0 || h <= 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return false;
        s.outW = s.procW = static_cast<int>(w);
        s.outH = s.procH = static_cast<int>(h);
    }
    if (binning > 1) {
        for (int* v : {&s.outW, &s.outH, &s.procW, &s.procH}) {
            *v /= binning;
            if (*v & 1) --*v;
        }
    }
    if (s.outW <= 0 || s.outH <= 0 || s.procW <= 0 || s.procH <= 0) return false;
    *out = s;
    return true;
}

void PL_ProcessRaw8(PLContext8* ctx, std::uint8_t* raw, std::uint8_t* output, void*, const RECT* roi,
                    std::uint8_t binning, std::uint8_t still) {
    processRaw(ctx, raw, output, nullptr, roi, binning, still);
}

void PL_ProcessRaw16(PLContext16* ctx, std::uint16_t* raw, std::uint8_t* output, std::uint16_t* frame16,
                     const RECT* roi, std::uint8_t binning, std::uint8_t still) {
    processRaw(ctx, raw, output, frame16, roi, binning, still);
}

void PL_ProcessMono8(PLContext8* ctx, std::uint8_t* raw, std::uint8_t* output, void*, const RECT* roi,
                     std::uint8_t binning) {
    processMono(ctx, raw, output, nullptr, roi, binning);
}

void PL_ProcessMono16(PLContext16* ctx, std::uint16_t* raw, std::uint8_t* output, std::uint16_t* frame16,
                      const RECT* roi, std::uint8_t binning) {
    processMono(ctx, raw, output, frame16, roi, binning);
}

void PL_ProcessYuvFrame(PLContext8* ctx, std::uint8_t* output, const RECT* roi, std::uint8_t binning,
                        const std::uint8_t* cameraFrame) {
    if (!ctx || !output) return;
    PLFrameSizes sz;
    if (!startFrame(ctx, roi, binning, &sz)) return;
    // The converted frame fills the output buffer, which is also the resample stage's source.
    const int w = sz.procW, h = sz.procH, spp = ctx->samplesPerPixel;
    if (spp < 3) return;
    std::uint8_t* frame = output;
    const bool bgr = ctx->frameColorBGR != 0;

    calibrate(ctx, frame, w, h, PLCalibPath::Bitmap, roi, ctx->frameBinning);
    if (takePending(ctx->bbOncePending)) {
        BlackBalanceInitBmp(ctx, roi, ctx->frameBinning, cameraFrame);
        PL_CallAbbOnceProc(ctx);
    }
    const std::int16_t* levels = ctx->frameParams.blackBalance;
    if (!ctx->ispMeasuresBB && (levels[0] || levels[1] || levels[2])) {
        const std::uint8_t o[3] = {BlackLevelByte(levels[0]), BlackLevelByte(levels[1]),
                                   BlackLevelByte(levels[2])};
        std::uint8_t sub[3][256];
        for (int k = 0; k < 3; ++k)
            for (int v = 0; v < 256; ++v)
                sub[k][v] = static_cast<std::uint8_t>(v > o[k] ? v - o[k] : 0);
        mapPixels(frame, w, h, spp, bgr, sub[0], sub[1], sub[2]);
    }
    if (ctx->colour) {
        if (takePending(ctx->wbOncePending)) {
            WhiteBalanceInitBmp(ctx, frame, roi, ctx->frameBinning, cameraFrame);
            PL_ReportWhiteBalance(ctx);
        } else {
            const auto& wb = ctx->frame.tables.wb;
            if (!ctx->cameraIsp && wb && wb->active)
                mapPixels(frame, w, h, spp, bgr, wb->lut[0].data(), wb->lut[1].data(), wb->lut[2].data());
        }
    }
    if (ctx->frameUserLinear && (ctx->frameParams.processFlags & PL_PROCESS_LINEAR))
        mapPixels(frame, w, h, spp, bgr, ctx->frameUserLinear, ctx->frameUserLinear, ctx->frameUserLinear);
    yuvColourStages(ctx, frame, w, h, PL_TakeHistogramRequest(ctx));
    UsmStageByte(ctx, frame, w, h);
    if (ctx->aeRectBlink.load()) PL_AeRectBlink(ctx, frame, w, h);
    RescaleOutput(sz.outW, sz.outH, w, h, output, frame, spp);
    FinishOutputByte(ctx, output, sz.outW, sz.outH, spp);
}

bool PL_RenderStill8(PLContext8* ctx, std::uint8_t* raw, std::uint8_t* output, std::uint8_t outputBits,
                     std::int32_t outW, std::int32_t outH, std::int32_t rawW, std::int32_t rawH,
                     std::int32_t) {
    return renderStill(ctx, raw, output, outputBits, outW, outH, rawW, rawH);
}

bool PL_RenderStill16(PLContext16* ctx, std::uint16_t* raw, std::uint8_t* output, std::uint8_t outputBits,
                      std::int32_t outW, std::int32_t outH, std::int32_t rawW, std::int32_t rawH,
                      std::int32_t) {
    return renderStill(ctx, raw, output, outputBits, outW, outH, rawW, rawH);
}

void PL_ReportWhiteBalance(PLContextBase* ctx) {
    PL_ReportWhiteBalanceResult(ctx);
}
