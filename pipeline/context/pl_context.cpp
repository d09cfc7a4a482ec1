/*
 * Creates, configures and destroys the pipeline contexts for 8-bit and 16-bit samples. Creation
 * copies the caller's parameters, publishes neutral tables, allocates buffers and then installs
 * either a saved parameter block or the stored settings. Setters change the shared parameters
 * under paramMutex, and the table updates follow once the lock is released. PL_BeginFrame copies
 * parameters, tables and callbacks under the same mutex, so a frame works on one consistent set
 * while setters go on changing the live one. The templates in the unnamed namespace hold the
 * common code, and the public overloads for the two context types forward to them.
 */
#include "pipeline/context/pl_context.h"

#include "core/runtime/log.h"
#include "core/runtime/module_globals.h"
#include "pipeline/balance/temp_tint.h"
#include "pipeline/bands/band_workers.h"
#include "pipeline/context/implcfg_settings.h"
#include "pipeline/context/settings_store.h"
#include "pipeline/tables/builders.h"
#include "pipeline/tables/context_tables.h"
#include "pipeline/util/numeric.h"
#include "platform/host.h"

#include <algorithm>
#include <cmath>
#include <new>

// Returns the globals by value: a later change to them does not reach a context that already took
// its copy.
PLSwitches PL_ReadSwitches() {
    PLSwitches s;
    s.pipelineMatrix = g_pipelineMatrix;
    s.pipelineWB = g_pipelineWB;
    s.defectFix = g_defectFix;
    // Before the module's start-up has counted them (tests, tools), ask the system.
    s.cpuCount = g_cpuCount ? g_cpuCount : plat::processorCount();
    return s;
}

namespace {

const char* trueFalse(bool v) {
    return v ? "true" : "false";
}

// Without a settings object the answer is true, so default parameters then start with continuous
// auto exposure.
bool storeAeDefault(const PLContextBase* ctx) {
    return !ctx->settings || ctx->settings->aeDefault();
}

// NaN has to be caught first: it compares false with both limits, so std::clamp would hand it
// straight back.
double clampReal(double v, double lo, double hi, double fallback) {
    if (std::isnan(v)) return fallback;
    return std::clamp(v, lo, hi);
}

// The middle fifth of the frame in each direction, the same area as PL_DEFAULT_SETTING_RECT. A
// 1000 x 500 frame gives left 400, top 200, right 600, bottom 300. Takes no lock, as it runs
// before the context is handed out.
void setPixelRectsToCentre(PLContextBase* ctx) {
    const std::int32_t w = ctx->frameWidth, h = ctx->frameHeight;
    const RECT r{2 * w / 5, 2 * h / 5, 2 * w / 5 + w / 5, 2 * h / 5 + h / 5};
    ctx->aeRectPx = ctx->wbRectPx = ctx->bbRectPx = r;
}

template <class Ctx> void buildConstantTables(Ctx* ctx) {
    constexpr std::size_t n = Ctx::kEntries;
    // The Rec. 601 luma weights for R, G and B. They add up to 1, so the sum of three lookups
    // stays within the sample range.
    static constexpr double w[3] = {0.299, 0.587, 0.114};
    for (int k = 0; k < 3; ++k) {
        ctx->luma[k].resize(n);
        for (std::size_t i = 0; i < n; ++i)
            ctx->luma[k][i] = static_cast<double>(i) * w[k];
    }
    // Expands studio range to full range, truncating toward zero: 16 gives 0 and 235 gives 254.
    // Entries are not clamped: 0 gives -18 and 255 gives 278, so a user of the table has to limit
    // the result.
    for (int i = 0; i < 256; ++i)
        ctx->studioLuma[i] = static_cast<std::int32_t>((i - 16) * 1.164);
}

// Decides whether the context needs a working frame apart from the output, and sizes it. Throws
// std::bad_alloc on failure, which initImpl turns into a null result.
template <class Ctx> void allocateFrameBuffers(Ctx* ctx, const PLInitParam& p) {
    const bool wide = sizeof(typename Ctx::Sample) == 2;
    const int spp = ctx->samplesPerPixel;
    bool needed = p.outputWidth != p.frameWidth || p.outputHeight != p.frameHeight;
    // The 16-bit context renders in place only into 16-bit output, and the grey one always does.
    const OutputModeRow& mode = OutputModeOf(ctx->outputMode);
    if (wide && mode.sampleBits != 16) needed = true;
    // Must stay the last of the three tests, because it also overrides the size test: a monochrome
    // context with 16-bit grey output gets no working frame even when the sizes differ.
    if (!ctx->colour && mode.grey && mode.sampleBits == 16) needed = false;
    // Bytes per row, rounded up to a multiple of 4 and computed in 64 bits. Five 3-sample pixels
    // at 8 bits take 15 bytes and give 16; five 1-sample pixels at 16 bits take 10 bytes and give
    // 12.
    auto rowBytes = [&](std::int64_t width) -> std::int64_t {
        // The 16-bit context keeps 16-bit samples in its working frame whatever the output depth.
        if (wide) return (((width * spp * 16 + 31) >> 4) & ~std::int64_t{1}) * 2;
        return ((width * spp * 8 + 31) >> 3) & ~std::int64_t{3};
    };
    if (needed) {
        // The buffer must be able to hold a frame of the input size as well as one of the output
        // size, so the larger of the two counts. A negative input size is taken as 0.
        const std::int64_t a = std::int64_t{p.outputHeight} * rowBytes(p.outputWidth);
        const std::int64_t b = std::int64_t{std::max(p.frameHeight, 0)} * rowBytes(std::max(p.frameWidth, 0));
        ctx->resampleBytes = static_cast<std::size_t>(std::max(a, b));
        // Zero-filled by the frame that first works in it: a stream that never does (raw output) never pays
        // for touching the whole frame.
        if (ctx->resampleBytes && !ctx->resampleFrame.allocate(ctx->resampleBytes)) throw std::bad_alloc();
    }
    if (ctx->useIpp && ctx->colour) {
        // Width and height are maximised separately, so the reserve covers both shapes: 1920 x
        // 1080 output from a 1280 x 1280 frame reserves 1920 x 1280.
        const int W = std::max({p.outputWidth, p.frameWidth, 0});
        const int H = std::max({p.outputHeight, p.frameHeight, 0});
        ctx->demosaicIpp.Reserve(W, H, wide);
    }
}

// Gives the context a complete set of tables before any settings are applied, so that ctx->tables
// is filled from the start. applyImpl replaces them later.
template <class Ctx> void publishNeutralTables(Ctx* ctx) {
    using S = typename Ctx::Sample;
    const std::int32_t unit[3] = {256, 256, 256};
    std::int32_t isp[3];
    const std::uint8_t lo[4] = {0, 0, 0, 0}, hi[4] = {255, 255, 255, 255};
    const std::uint32_t maxval = MaxSampleValue(ctx->bitDepth);
    auto tone = std::make_shared<PLToneLut<S>>();
    tone->lut.resize(Ctx::kEntries);
    // Identity up to the largest sample value, then flat: with a maximum of 4095, entry 5000 holds
    // 4095. The table covers each index a sample type can form, so a stray high sample still finds
    // an entry.
    for (std::size_t i = 0; i < Ctx::kEntries; ++i)
        tone->lut[i] = static_cast<S>(std::min<std::size_t>(i, maxval));
    std::lock_guard<std::mutex> g(ctx->paramMutex);
    ctx->tables.wb = BuildWbLuts<S>(unit, unit, maxval, isp);
    ctx->tables.level = BuildLevelLuts<S>(lo, hi, ctx->bitDepth);
    ctx->tables.color = BuildColorTables(0, 128, ctx->colorMatrix, maxval, Ctx::kEntries);
    ctx->tables.tone = std::move(tone);
}

// Returns null for a null parameter, a non-positive output size or a standard exception during
// set-up. The order of steps matters: bit depth, output mode, settings source and ranges must be
// in place before the default block and the tables are derived from them.
template <class Ctx> Ctx* initImpl(const PLInitParam* p) {
    if (!p) return nullptr;
    if (LogInfo()) LogPrint("%s: ColorBGR = %s", "PL_Init", trueFalse(p->colorBGR != 0));
    if (p->outputWidth <= 0 || p->outputHeight <= 0) return nullptr;
    constexpr bool wide = sizeof(typename Ctx::Sample) == 2;
    try {
        // Held by a unique_ptr until the end, so an exception at any step frees the partly built
        // context.
        auto ctx = std::make_unique<Ctx>();
        ctx->switches = PL_ReadSwitches();
        ctx->hooks = p->hooks;
        ctx->owner = p->owner;
        ctx->useSimd = (g_optionFlags & FLAG_SIMD) ? 1 : 0;
        ctx->useIpp = (g_optionFlags & FLAG_IPP) ? 1 : 0;

        ctx->pixelFormat = p->pixelFormat;
        if (p->supportedFormats)
            std::copy(p->supportedFormats, p->supportedFormats + 12, ctx->supportedFormats);
        // Needs the format list copied just above. The model's depth is kept even in the 8-bit
        // context, where the working depth is fixed at 8, because the deep tone curve below is
        // sized by it.
        ctx->modelBitDepth = static_cast<std::uint8_t>(MaxBitDepthOfFormats(ctx->supportedFormats));
        ctx->bitDepth = wide ? ctx->modelBitDepth : 8;

        ctx->perResolutionExposure = p->perResolutionExposure;
        ctx->colour = p->colour;
        ctx->modelFlag40 = p->modelFlag40;
        ctx->cameraIsp = p->cameraIsp;
        ctx->ispMeasuresBB = p->ispMeasuresBB;
        ctx->softGamma = p->softGamma;
        ctx->toneMappingAvailable = p->toneMappingAvailable;
        ctx->multithreading = p->multithreading;
        ctx->conversionGainAvailable = p->conversionGainAvailable;
        ctx->topDown = p->topDown;
        ctx->lowNoiseAvailable = p->lowNoiseAvailable;
        ctx->lowNoiseDefault = p->lowNoiseDefault;
        ctx->cameraLevelRange = p->cameraLevelRange;
        // An unknown mode falls back to 0 before the samples per pixel are derived, so the two
        // always agree here.
        ctx->outputMode = OutputModeValid(p->outputMode) ? p->outputMode : 0;
        ctx->samplesPerPixel =
            static_cast<std::uint8_t>(OutputModeSamples(static_cast<int>(ctx->outputMode)));
        ctx->bayerPattern = p->bayerPattern;
        // Goes through the setter rather than assigning the field, so that the Bayer channel table
        // is built for the same byte order.
        PL_SetByteOrder(ctx.get(), p->colorBGR);
        ctx->conversionGainDefault = p->conversionGainDefault;
        ctx->aePolicyDefault = 1;
        ctx->store = p->store;
        // A settings object from the caller wins and stays the caller's. Otherwise a store is
        // wrapped in an adapter that the context owns. With neither, settings stays null and the
        // built-in defaults apply.
        if (p->settings) {
            ctx->settings = p->settings;
        } else if (p->store) {
            ctx->ownSettings = std::make_unique<ImplcfgSettings>(*p->store);
            ctx->settings = ctx->ownSettings.get();
        }
        ctx->resolutionIndex = p->resolutionIndex;
        ctx->outputWidth = p->outputWidth;
        ctx->outputHeight = p->outputHeight;
        ctx->frameWidth = p->frameWidth;
        ctx->frameHeight = p->frameHeight;
        // Capped before the cast, since an unsigned size above 0x7FFFFFFF would turn negative.
        ctx->sensorWidth = static_cast<std::int32_t>(std::min<std::uint32_t>(p->sensorWidth, 0x7FFFFFFF));
        ctx->sensorHeight = static_cast<std::int32_t>(std::min<std::uint32_t>(p->sensorHeight, 0x7FFFFFFF));

        // The order is minimum, maximum, default. The auto-exposure limits start out as the full
        // range, and the exposure range below is treated alike.
        if (p->gainRange) {
            ctx->gainMin = p->gainRange[0];
            ctx->gainMax = p->gainRange[1];
            ctx->gainDefault = static_cast<std::int16_t>(p->gainRange[2]);
            ctx->gainCurrent = p->gainRange[2];
            ctx->aeGainMin = ctx->gainMin;
            ctx->aeGainMax = ctx->gainMax;
        }
        if (p->expoRange) {
            ctx->expoMin = p->expoRange[0];
            ctx->expoMax = p->expoRange[1];
            ctx->expoDefault = p->expoRange[2];
            ctx->aeExpoMin = ctx->expoMin;
            ctx->aeExpoMax = ctx->expoMax;
            ctx->expoCurrent = ctx->expoDefault;
        }
        std::copy(std::begin(p->colorMatrix), std::end(p->colorMatrix), ctx->colorMatrix);
        ctx->colorMatrixActive = IsIdentityMatrix(ctx->colorMatrix) ? 0 : 1;
        setPixelRectsToCentre(ctx.get());
        std::copy(std::begin(p->initialWbGain), std::end(p->initialWbGain), ctx->initWbGain);
        ctx->wbGain[0] = ctx->wbGain[1] = ctx->wbGain[2] = 256;
        ctx->usmRadius = 2;
        ctx->usmThreshold = 0;
        if constexpr (wide)
            ctx->userLinear = p->userLinear16;
        else
            ctx->userLinear = p->userLinear8;

        // Reads the colour flag, settings source, default gain and exposure, and the
        // conversion-gain and low-noise fields set above, so it can't move up.
        PL_DefaultParams(ctx.get(), &ctx->params);
        ctx->params.processFlags = 0xFF;

        buildConstantTables(ctx.get());
        ctx->bandCounts = std::make_unique<PLHistCounts[]>(PL_MAX_WORKERS + 1);
        publishNeutralTables(ctx.get());
        allocateFrameBuffers(ctx.get(), *p);

        if (ctx->toneMappingAvailable) {
            ctx->generatedCurve8.resize(256);
            GenerateACESCurve(p->toneCurveParams[0], p->toneCurveParams[1], p->toneCurveParams[2],
                              ctx->generatedCurve8.data());
            // The deep curve has one entry for each sample value of the model's depth: 4096 at 12
            // bits. At 8 bits the first curve is enough.
            if (ctx->modelBitDepth > 8) {
                ctx->generatedCurveDeep.resize(std::size_t{1} << ctx->modelBitDepth);
                GenerateACESCurve(p->toneCurveParams[0], p->toneCurveParams[1], p->toneCurveParams[2],
                                  ctx->modelBitDepth, ctx->generatedCurveDeep.data());
            }
        }

        // A saved block takes the place of the stored settings, so a rebuilt context carries on
        // with the parameters it had.
        if (!p->savedBlock)
            PL_LoadSettings(ctx.get());
        else
            PL_InstallBlock(ctx.get(), *p->savedBlock);
        // Ownership passes to the caller, who gives the context back through PL_Fini.
        return ctx.release();
    } catch (const std::exception&) {
        if (g_optionFlags & LOG_MASK_ERROR) LogPrint("%s: out of memory", "PL_Init");
        return nullptr;
    }
}

template <class Ctx> void finiImpl(Ctx* ctx) {
    if (!ctx) return;
    if (LogInfo()) LogPrint("%s", "PL_Fini");
    // Has to come before the delete, as workers must not be running on a context whose memory is
    // gone.
    PL_StopWorkers(ctx);
    delete ctx;
}

// False means a null context and nothing else. A null array or a monochrome context changes
// nothing and still returns true.
template <class Ctx> bool setHsbImpl(Ctx* ctx, const std::int32_t hsb[3]) {
    if (!ctx || !hsb) return ctx != nullptr;
    if (!ctx->colour) return true;
    bool brightnessChanged;
    {
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        PLParamBlock& b = ctx->params;
        if (hsb[0] == b.hue && hsb[1] == b.saturation && hsb[2] == b.brightness) return true;
        if (LogInfo()) LogPrint("%s: %d, %d, %d", "PL_SetHSB", hsb[0], hsb[1], hsb[2]);
        const std::int32_t bri = std::clamp(hsb[2], -64, 64);
        // Compared after clamping: asking for 100 when brightness is already 64 is no change, and
        // the tone table is left alone.
        brightnessChanged = bri != b.brightness;
        b.hue = std::clamp(hsb[0], -180, 180);
        b.saturation = std::clamp(hsb[1], 0, 255);
        b.brightness = bri;
    }
    // Runs after the block above has released paramMutex. The tone table depends on brightness, so
    // a change of hue or saturation alone does not rebuild it.
    PL_UpdateHsbTables(ctx);
    if (brightnessChanged) PL_UpdateToneLut(ctx);
    return true;
}

// Derives the working state from the parameter block: first pixel rectangles and white-balance
// gains under the lock, then the tables, with the lock released. Call it after ctx->params has
// been replaced as a whole.
template <class Ctx> void applyImpl(Ctx* ctx, bool fromSavedBlock) {
    if (!ctx) return;
    {
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        PLParamBlock& b = ctx->params;
        NormalizeRect(ctx->frameWidth, ctx->frameHeight, &ctx->aeRectPx, b.aeRect);
        NormalizeRect(ctx->frameWidth, ctx->frameHeight, &ctx->wbRectPx, b.wbRect);
        NormalizeRect(ctx->frameWidth, ctx->frameHeight, &ctx->bbRectPx, b.bbRect);
        if (PL_WbTempTint(ctx)) {
            int g3[3];
            TempTint2Gain(b.temperature, b.tint, g3);
            std::copy(g3, g3 + 3, ctx->wbGain);
        } else {
            // In RGB-gain mode the block packs the gains: temperature 0x00800080 gives R 128 and G
            // 128, and tint holds B. Both halves are read as signed 16-bit values. Without a saved
            // block the gains already in wbGain are kept.
            if (fromSavedBlock) {
                ctx->wbGain[0] =
                    static_cast<std::int16_t>(static_cast<std::uint32_t>(b.temperature) & 0xFFFF);
                ctx->wbGain[1] = b.temperature >> 16;
                ctx->wbGain[2] = b.tint;
            }
            // Keeps a gain from reaching zero or leaving 8 bits: 0 becomes 1 and 300 becomes 255.
            for (std::int32_t& v : ctx->wbGain)
                v = std::clamp(v, 1, 255);
        }
    }
    PL_UpdateLevelLut(ctx);
    PL_UpdateWBLut(ctx);
    PL_UpdateHsbTables(ctx);
    PL_UpdateToneLut(ctx);
    PL_UpdateVignetTables(ctx);
}

template <class Ctx> void installImpl(Ctx* ctx, const PLParamBlock& block) {
    if (!ctx) return;
    // Clamped on a local copy, so the caller's block stays as it was and ctx->params never
    // receives the unchecked values.
    PLParamBlock b = block;
    PL_ClampBlock(ctx, &b);
    {
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        // The auto-exposure state restarts with the new block, and the current exposure and gain
        // take the block's values in the same locked step.
        ctx->ae.counter = 0;
        ctx->ae.status = 0;
        ctx->params = b;
        ctx->expoCurrent = b.expoTime;
        ctx->gainCurrent = b.gain;
    }
    applyImpl(ctx, true);
}

// Call it at the start of a frame, before the frame* fields are read. A setter that runs later in
// the frame changes the live fields only and takes effect with the next call.
template <class Ctx> void beginFrameImpl(Ctx* ctx) {
    if (!ctx) return;
    std::lock_guard<std::mutex> g(ctx->paramMutex);
    // The tone table is held by a shared pointer, so this copy keeps it alive for the frame even
    // when a setter publishes a new one meanwhile.
    ctx->frame.tables = ctx->tables;
    ctx->frameParams = ctx->params;
    ctx->frameAeRectPx = ctx->aeRectPx;
    ctx->frameColorBGR = ctx->colorBGR;
    ctx->frameChannelTable = ctx->channelTable;
    ctx->frameHistCallback = ctx->histCallback;
    ctx->frameHistCallbackCtx = ctx->histCallbackCtx;
    ctx->frameRawHistCallback = ctx->rawHistCallback;
    ctx->frameRawHistCallbackCtx = ctx->rawHistCallbackCtx;
    ctx->frameDemosaicCallback = ctx->demosaicCallback;
    ctx->frameDemosaicCallbackCtx = ctx->demosaicCallbackCtx;
    ctx->frameUserTablesHold = ctx->userTablesHold;
    ctx->frameUserLinear = ctx->userLinear;
    // Cleared first, so a frame without tone mapping doesn't inherit the curve of the one before.
    ctx->frame.toneCurve = nullptr;
    ctx->frame.toneCurveEntries = 0;
    if (ctx->toneMappingAvailable && !ctx->cameraIsp) {
        const PLToneCurve c = ToneMappingCurve(ctx, ctx->bitDepth);
        if constexpr (sizeof(typename Ctx::Sample) == 1)
            ctx->frame.toneCurve = c.curve8;
        else
            ctx->frame.toneCurve = c.curve16;
        // The entry count is set only together with a curve; a null curve always goes with a count
        // of 0.
        if (ctx->frame.toneCurve) ctx->frame.toneCurveEntries = c.entries;
    }
}

} // namespace

template <class Ctx> Ctx* PL_Init(const PLInitParam* p) {
    return initImpl<Ctx>(p);
}
// The template's body is visible in this source file alone, so these two instantiations are what
// other files link against. A new context type needs its own line.
template PLContext8* PL_Init<PLContext8>(const PLInitParam*);
template PLContext16* PL_Init<PLContext16>(const PLInitParam*);

void PL_Fini(PLContext8* ctx) {
    finiImpl(ctx);
}
void PL_Fini(PLContext16* ctx) {
    finiImpl(ctx);
}
bool PL_SetHSB(PLContext8* ctx, const std::int32_t hsb[3]) {
    return setHsbImpl(ctx, hsb);
}
bool PL_SetHSB(PLContext16* ctx, const std::int32_t hsb[3]) {
    return setHsbImpl(ctx, hsb);
}
void PL_ApplyParams(PLContext8* ctx, bool fromSavedBlock) {
    applyImpl(ctx, fromSavedBlock);
}
void PL_ApplyParams(PLContext16* ctx, bool fromSavedBlock) {
    applyImpl(ctx, fromSavedBlock);
}
void PL_InstallBlock(PLContext8* ctx, const PLParamBlock& block) {
    installImpl(ctx, block);
}
void PL_InstallBlock(PLContext16* ctx, const PLParamBlock& block) {
    installImpl(ctx, block);
}
// Temperature and tint is the mode when there is no context or no settings object. This choice
// decides how the block's temperature and tint fields are read, so code touching them has to ask
// here first.
bool PL_WbTempTint(const PLContextBase* ctx) {
    return !ctx || !ctx->settings || ctx->settings->wbTempTint();
}

void PL_BeginFrame(PLContext8* ctx) {
    beginFrameImpl(ctx);
}
void PL_BeginFrame(PLContext16* ctx) {
    beginFrameImpl(ctx);
}

void PL_SetByteOrder(PLContextBase* ctx, std::uint8_t colorBGR) {
    if (!ctx) return;
    if (LogInfo()) LogPrint("%s: ColorBGR = %s", "PL_SetByteOrder", trueFalse(colorBGR != 0));
    // Byte order and channel table change under one lock, so PL_BeginFrame can't copy one without
    // the other.
    std::lock_guard<std::mutex> g(ctx->paramMutex);
    ctx->colorBGR = colorBGR ? 1 : 0;
    ctx->channelTable = MakeBayerChannelTable(colorBGR != 0);
}

void PL_SetHistogramCallback(PLContextBase* ctx, PLHistogramCallback cb, void* cbCtx, std::uint32_t mode) {
    if (!ctx) return;
    {
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        ctx->histCallback = cb;
        ctx->histCallbackCtx = cbCtx;
    }
    // Stored after the callback pair is in place, so a request is not raised ahead of its
    // callback. Only the two low bits of mode count (5 becomes 1), and a null callback clears the
    // request.
    ctx->histogramRequest.store(cb ? (mode & 3u) : 0u);
}

// Function and argument are swapped as a pair under the lock. A frame already begun keeps the pair
// it copied, so cbCtx must stay valid until that frame is finished, even after the callback is
// removed.
void PL_SetRawHistogramCallback(PLContextBase* ctx, PLRawHistogramCallback cb, void* cbCtx) {
    if (!ctx) return;
    std::lock_guard<std::mutex> g(ctx->paramMutex);
    ctx->rawHistCallback = cb;
    ctx->rawHistCallbackCtx = cbCtx;
}

void PL_SetDemosaicCallback(PLContextBase* ctx, PLDemosaicCallback cb, void* cbCtx) {
    if (!ctx) return;
    std::lock_guard<std::mutex> g(ctx->paramMutex);
    ctx->demosaicCallback = cb;
    ctx->demosaicCallbackCtx = cbCtx;
}

// Stores the pointers, not the curves: the arrays remain the caller's and must stay valid while
// they are set here. Null removes a curve.
void PL_SetUserCurves(PLContextBase* ctx, const std::uint8_t* curve8, const std::uint16_t* curve16) {
    if (!ctx) return;
    std::lock_guard<std::mutex> g(ctx->paramMutex);
    ctx->userCurve8 = curve8;
    ctx->userCurve16 = curve16;
}

void PL_DefaultParams(const PLContextBase* ctx, PLParamBlock* out) {
    if (!ctx || !out) return;
    // Zeroed first, which already gives hue, brightness, contrast, mirror, vignetting amount and
    // the low levels their neutral value. Only fields with another default are set below.
    PLParamBlock b{};
    b.processFlags = 0xFF;
    b.aeTarget = 120;
    b.gain = static_cast<std::uint16_t>(ctx->gainDefault);
    b.aeMode = storeAeDefault(ctx) ? 1 : 0;
    b.expoTime = ctx->expoDefault;
    b.saturation = 128;
    b.gamma = 100;
    b.chrome = ctx->colour ? 0 : 1;
    if (PL_WbTempTint(ctx)) {
        b.temperature = 6503;
        b.tint = 1000;
    } else {
        // Packed RGB gains: 128 in the low half for R, 128 in the high half for G, and tint as B.
        b.temperature = 0x00800080;
        b.tint = 128;
    }
    for (int k = 0; k < 4; ++k)
        b.levelHigh[k] = 255;
    b.aeRect = b.wbRect = b.bbRect = PL_DEFAULT_SETTING_RECT;
    b.vignetStart = 0.125;
    b.hz = 2;
    b.flags = PL_FLAG_TONEMAP2 | PL_FLAG_DEFECT;
    if (ctx->conversionGainAvailable) {
        // Two independent bits, so a default of 3 sets both flags.
        if (ctx->conversionGainDefault & 1) b.flags |= PL_FLAG_CG1;
        if (ctx->conversionGainDefault & 2) b.flags |= PL_FLAG_CG2;
    }
    if (ctx->lowNoiseAvailable && ctx->lowNoiseDefault) b.flags |= PL_FLAG_LOWNOISE;
    b.aePolicy = ctx->aePolicyDefault;
    b.aeThreshold = 5;
    *out = b;
}

// Brings a block from outside into the ranges the pipeline relies on. Amounts move to the nearest
// limit, while several selectors and the threshold fall back to a default. Takes no lock, so pass
// a block that no other thread is using.
void PL_ClampBlock(const PLContextBase* ctx, PLParamBlock* b) {
    if (!ctx || !b) return;
    b->aeTarget = std::clamp<std::uint8_t>(b->aeTarget, 16, 220);
    if (ctx->colour) {
        b->hue = std::clamp(b->hue, -180, 180);
        b->saturation = std::clamp(b->saturation, 0, 255);
        b->brightness = std::clamp(b->brightness, -64, 64);
        // Only in this mode is temperature in kelvin. Clamping packed gains here would destroy
        // them, as 0x00800080 would become 15000; applyImpl limits those after unpacking.
        if (PL_WbTempTint(ctx)) {
            b->temperature = std::clamp(b->temperature, 2000, 15000);
            b->tint = std::clamp(b->tint, 200, 2500);
        }
    } else {
        // A monochrome context gets fixed neutral colour values whatever the block says, so a
        // block saved from a colour camera carries no tint over.
        b->hue = 0;
        b->saturation = 128;
        b->brightness = 0;
        b->chrome = 1;
        b->temperature = 6503;
        b->tint = 1000;
    }
    b->contrast = std::clamp(b->contrast, -100, 100);
    b->gamma = std::clamp(b->gamma, 20, 180);
    b->vignetAmount = clampReal(b->vignetAmount, -100.0, 100.0, 0.0);
    b->vignetStart = clampReal(b->vignetStart, 0.0, 0.25, 0.125);
    // An empty or inverted rectangle can't be repaired by clamping, so it is replaced by the
    // default centre area.
    if (b->bbRect.left >= b->bbRect.right || b->bbRect.top >= b->bbRect.bottom)
        b->bbRect = PL_DEFAULT_SETTING_RECT;
    // Fields that later stages use to pick a method or index a table are kept in their ranges as well.
    if (b->demosaicVideo >= 5) b->demosaicVideo = 0;
    if (b->demosaicStill >= 5) b->demosaicStill = 0;
    b->aeMode = std::min<std::uint32_t>(b->aeMode, 2);
    b->mirror &= 3;
    b->hz = std::min<std::uint32_t>(b->hz, 2);
    if (b->aePolicy > 3) b->aePolicy = 1;
    // Black levels within the samples they are subtracted from (a deeper level never wraps in 8 bits).
    const int bbTop = static_cast<int>(std::min<std::uint32_t>(MaxSampleValue(ctx->bitDepth), 0x7FFF));
    for (std::int16_t& v : b->blackBalance)
        v = static_cast<std::int16_t>(std::clamp<int>(v, 0, bbTop));
    if (b->aeThreshold < 2 || b->aeThreshold > 15) b->aeThreshold = 5;
    // The 9-bit field can hold up to 511, so 501 to 511 are possible and become 500. The other
    // flag bits are kept.
    if (PL_UsmAmount(*b) > 500) b->flags = (b->flags & ~PL_FLAG_USM_MASK) | (500u << PL_FLAG_USM_SHIFT);
}

// Converts by the context's current frame size. A null context yields an empty rectangle and a
// null out is returned as it is. The result is complete before it is stored, so pixels may refer
// to *out itself.
RECT* PL_RectToSetting(RECT* out, const PLContextBase* ctx, const RECT& pixels) {
    if (!out) return out;
    *out = ctx ? RectToSetting(ctx->frameWidth, ctx->frameHeight, pixels) : RECT{0, 0, 0, 0};
    return out;
}
