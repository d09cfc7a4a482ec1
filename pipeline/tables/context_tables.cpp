/*
 * Turns the context's settings into fresh table groups and swaps them into ctx->tables. An update
 * holds buildMutex from reading the settings to publishing, and takes paramMutex inside it for
 * short spells: to copy settings and to swap the pointer. New code must keep that nesting order,
 * or two threads could deadlock. The colour, tone and white-balance updates also prepare values
 * for a camera ISP and call its hook once both locks are gone; the tone update gets its mapping
 * curve from ToneMappingCurve.
 */
#include "pipeline/tables/context_tables.h"

#include "pipeline/tables/builders.h"
#include "pipeline/util/numeric.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

template <class Ctx> std::uint32_t maxvalOf(const Ctx* ctx) {
    return SampleMaxOf<typename Ctx::Sample>(ctx->bitDepth);
}

// Takes paramMutex itself, and std::mutex is not recursive, so a caller must not already hold it.
PLParamBlock readBlock(PLContextBase* ctx) {
    std::lock_guard<std::mutex> g(ctx->paramMutex);
    return ctx->params;
}

} // namespace

// Reads ctx->params without locking, so PL_UpdateToneLut calls it with paramMutex held. The result
// borrows its pointer and owns nothing. With neither tone-map flag set, or no usable generated
// curve, it returns null pointers and 0 entries.
PLToneCurve ToneMappingCurve(const PLContextBase* ctx, int bitDepth) {
    PLToneCurve c;
    const std::uint32_t flags = ctx->params.flags;
    if ((flags & (PL_FLAG_TONEMAP1 | PL_FLAG_TONEMAP2)) == 0) return c;
    if (bitDepth == 8) {
        c.entries = 256;
        // Order of preference: a user curve, then the fixed curve, then the generated one. With
        // both flags set, PL_FLAG_TONEMAP1 wins.
        if (ctx->userCurve8)
            c.curve8 = ctx->userCurve8;
        else if (flags & PL_FLAG_TONEMAP1)
            c.curve8 = FixedToneCurve8();
        else if (ctx->generatedCurve8.size() == 256)
            c.curve8 = ctx->generatedCurve8.data();
        else
            c.entries = 0;
        return c;
    }
    const int bits = std::clamp(bitDepth, 1, 16);
    c.entries = std::size_t{1} << bits;
    if (ctx->userCurve16) {
        c.curve16 = ctx->userCurve16;
    } else if ((flags & PL_FLAG_TONEMAP1) == 0) {
        // A generated curve left from a shallower depth is refused: at 12 bits 4096 entries are
        // needed, so a 1024-entry curve yields none.
        if (ctx->generatedCurveDeep.size() >= c.entries) {
            c.curve16 = ctx->generatedCurveDeep.data();
        } else {
            c.entries = 0;
        }
    } else {
        const int depth = (bitDepth == 10 || bitDepth == 12 || bitDepth == 14) ? bitDepth : 16;
        c.curve16 = FixedToneCurve16(depth);
        // The count follows the table actually picked, not bitDepth: depth 12 gives 4096, and a
        // depth without its own fixed table gives 65536.
        c.entries = std::size_t{1} << depth;
    }
    return c;
}

template <class Ctx> void PL_UpdateHsbTables(Ctx* ctx) {
    if (!ctx) return;
    double matrix[9];
    bool notify = false;
    {
        // Held for the whole build so that concurrent updates publish in the order they read the
        // settings; otherwise a slow older build could replace a newer table.
        std::lock_guard<std::mutex> b(ctx->buildMutex);
        const PLParamBlock blk = readBlock(ctx);
        double U[9];
        std::copy(std::begin(ctx->colorMatrix), std::end(ctx->colorMatrix), U);
        auto t = BuildColorTables(blk.hue, blk.saturation, U, maxvalOf(ctx), Ctx::kEntries);
        // Undoes the fixed-point scale for the camera, so 16384 becomes 1.0 and 8192 becomes 0.5.
        // This must come before t is moved away below.
        for (int r = 0; r < 3; ++r)
            for (int j = 0; j < 3; ++j)
                matrix[r * 3 + j] = t->C[r][j] / 16384.0;
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        ctx->tables.color = std::move(t);
        notify = ctx->cameraIsp && ctx->hooks.ispMatrixProc;
    }
    // Called with no lock held, so a hook that calls back into an update does not deadlock.
    if (notify) ctx->hooks.ispMatrixProc(matrix, ctx->owner);
}

template <class Ctx> void PL_UpdateToneLut(Ctx* ctx) {
    using S = typename Ctx::Sample;
    if (!ctx) return;
    std::vector<std::uint16_t> ispTable;
    {
        std::lock_guard<std::mutex> b(ctx->buildMutex);
        const bool software = !ctx->cameraIsp || ctx->softGamma;
        // An 8-bit context on a deeper camera needs two tables: one at the model's depth for the
        // camera and an 8-bit one for the context.
        const bool deepIsp = !software && sizeof(S) == 1 && ctx->modelBitDepth > 8;
        const int ispBits = deepIsp ? std::min<int>(ctx->modelBitDepth, 16) : ctx->bitDepth;
        PLParamBlock blk;
        PLToneCurve c;
        {
            // Settings and curve are taken under one lock, so the curve's flags belong to the same
            // parameter block. In software mode c stays empty and no tone-mapping curve is
            // applied.
            std::lock_guard<std::mutex> g(ctx->paramMutex);
            blk = ctx->params;
            if (!software && ctx->toneMappingAvailable) c = ToneMappingCurve(ctx, ispBits);
        }
        auto t = std::make_shared<PLToneLut<S>>();
        t->contrast = blk.contrast;
        t->brightness = blk.brightness;
        t->gamma = blk.gamma;
        t->lut.resize(Ctx::kEntries);
        const std::uint32_t maxval = maxvalOf(ctx);
        if (software) {
            CalcToneCurveLut(t->lut.data(), ctx->bitDepth, blk.contrast, blk.brightness, blk.gamma, nullptr);
        } else if (deepIsp) {
            // The camera applies the table at its own depth: 2^(model depth) entries.
            ispTable.resize(std::size_t{1} << ispBits);
            // A curve shorter than the camera table would be read past its end, so it is dropped
            // and the table is built from contrast, brightness and gamma alone.
            const std::uint16_t* curve = (c.curve16 && c.entries >= ispTable.size()) ? c.curve16 : nullptr;
            CalcToneCurveLut(ispTable.data(), static_cast<std::uint8_t>(ispBits), blk.contrast,
                             blk.brightness, blk.gamma, curve);
            CalcToneCurveLut(t->lut.data(), ctx->bitDepth, blk.contrast, blk.brightness, blk.gamma, nullptr);
        } else {
            const S* curve = nullptr;
            // An empty curve has 0 entries and fails here; a full one passes, as 256 > 255 at 8
            // bits or 4096 > 4095 at 12.
            if (c.entries > maxval) {
                if constexpr (sizeof(S) == 1)
                    curve = c.curve8;
                else
                    curve = c.curve16;
            }
            CalcToneCurveLut(t->lut.data(), ctx->bitDepth, blk.contrast, blk.brightness, blk.gamma, curve);
            // The camera receives just the maxval + 1 entries its samples can reach, widened to 16
            // bits, not the full kEntries.
            ispTable.assign(t->lut.begin(), t->lut.begin() + maxval + 1);
        }
        // Samples above the bit depth read the top entry.
        for (std::size_t i = maxval + 1; i < Ctx::kEntries; ++i)
            t->lut[i] = t->lut[maxval];
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        ctx->tables.tone = std::move(t);
    }
    // ispTable is still empty in software mode, which keeps the hook from being called.
    if (!ispTable.empty() && ctx->hooks.ispGammaProc) ctx->hooks.ispGammaProc(ispTable.data(), ctx->owner);
}

template <class Ctx> void PL_UpdateWBLut(Ctx* ctx) {
    using S = typename Ctx::Sample;
    if (!ctx) return;
    std::int32_t isp[3];
    {
        std::lock_guard<std::mutex> b(ctx->buildMutex);
        std::int32_t a[3], bg[3];
        {
            // Both gain sets are copied under one lock, so the build cannot mix old and new
            // values.
            std::lock_guard<std::mutex> g(ctx->paramMutex);
            std::copy(std::begin(ctx->wbGain), std::end(ctx->wbGain), a);
            std::copy(std::begin(ctx->initWbGain), std::end(ctx->initWbGain), bg);
        }
        auto t = BuildWbLuts<S>(a, bg, maxvalOf(ctx), isp);
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        ctx->tables.wb = std::move(t);
    }
    if (ctx->cameraIsp && ctx->hooks.ispWBProc) ctx->hooks.ispWBProc(isp, ctx->owner);
}

template <class Ctx> void PL_UpdateLevelLut(Ctx* ctx) {
    using S = typename Ctx::Sample;
    if (!ctx) return;
    std::lock_guard<std::mutex> b(ctx->buildMutex);
    const PLParamBlock blk = readBlock(ctx);
    auto t = BuildLevelLuts<S>(blk.levelLow, blk.levelHigh, ctx->bitDepth);
    std::lock_guard<std::mutex> g(ctx->paramMutex);
    ctx->tables.level = std::move(t);
}

template <class Ctx> void PL_UpdateVignetTables(Ctx* ctx) {
    if (!ctx) return;
    std::lock_guard<std::mutex> b(ctx->buildMutex);
    const PLParamBlock blk = readBlock(ctx);
    // Returning here leaves the previously published vignetting tables in place; they are not
    // cleared.
    if (!blk.vignetOn) return;
    const double amount = std::clamp(blk.vignetAmount, -100.0, 100.0);
    const double start = std::clamp(blk.vignetStart, 0.0, 0.25);
    auto t = PL_CalcVignetTable(ctx->frameWidth, ctx->frameHeight, amount, start);
    std::lock_guard<std::mutex> g(ctx->paramMutex);
    ctx->tables.vignet = std::move(t);
}

// The template bodies live in this .cpp, so other sources can link only to the instantiations
// listed here. A new update function needs a line in the macro, and a new context type needs its
// own use of it.
#define PL_INSTANTIATE(Ctx)                                                                                  \
    template void PL_UpdateHsbTables<Ctx>(Ctx*);                                                             \
    template void PL_UpdateToneLut<Ctx>(Ctx*);                                                               \
    template void PL_UpdateWBLut<Ctx>(Ctx*);                                                                 \
    template void PL_UpdateLevelLut<Ctx>(Ctx*);                                                              \
    template void PL_UpdateVignetTables<Ctx>(Ctx*);
PL_INSTANTIATE(PLContext8)
PL_INSTANTIATE(PLContext16)
