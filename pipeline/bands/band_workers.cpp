#include "pipeline/bands/band_workers.h"

#include "core/runtime/log.h"
#include "pipeline/bands/band_stages.h"
#include "pipeline/stats/histogram.h"
#include "pipeline/util/numeric.h"

#include <algorithm>

namespace {

template <class S> std::size_t strideBytes(int width, int spp) {
    if constexpr (sizeof(S) == 1)
        return RowBytes8(width, spp);
    else
        return RowSamples16(width, spp) * 2;
}

// The per-band stages, in order, on band `band` of the current frame.
template <class Ctx>
void runBandStages(PLContextBase* base, std::uint32_t band) REQUIRES_SHARED(base->bandJob) {
    using S = typename Ctx::Sample;
    Ctx* ctx = static_cast<Ctx*>(base);
    S* start = reinterpret_cast<S*>(base->bandStart[band]);
    const int rows = static_cast<int>(base->bandRows[band]);
    const int width = base->bandWidth;
    if (!start || rows <= 0 || width <= 0) {
        if (ctx->histogramWanted) std::fill_n(&ctx->bandCounts[band].c[0][0], 4 * 256, 0u);
        return;
    }
    const PLTableSet<S>& t = ctx->frame.tables;
    const PLParamBlock& p = ctx->frameParams;
    const int spp = ctx->samplesPerPixel;
    const bool bgr = ctx->frameColorBGR != 0;
    const bool mono = base->bandMono != 0;

    if (!ctx->frameRoi && p.vignetOn && t.vignet) {
        const PLVignetPlace place{static_cast<std::int32_t>(base->bandFirstRow[band]),
                                  static_cast<std::int32_t>(std::max<std::uint32_t>(ctx->frameBinning, 1))};
        if constexpr (sizeof(S) == 1)
            VignetByte(*t.vignet, start, width, rows, place, ctx->bitDepth, spp, bgr);
        else
            VignetUshort(*t.vignet, start, width, rows, place, ctx->bitDepth, spp, bgr);
    }
    if (t.color && t.tone) {
        PLColorStageArgs a;
        a.pipelineMatrix = ctx->switches.pipelineMatrix != 0;
        a.mono = mono;
        a.cameraIsp = ctx->cameraIsp != 0;
        a.softGamma = ctx->softGamma != 0;
        a.bitDepth = ctx->bitDepth;
        a.spp = spp;
        a.bgr = bgr;
        for (int k = 0; k < 3; ++k)
            a.luma[k] = ctx->luma[k].data();
        ColorStage<S>(a, *t.color, *t.tone, width, rows, start);
    }
    if (ctx->histogramWanted)
        PL_HistogramAccumulate(ctx, mono, start, width, rows, false, &ctx->bandCounts[band]);
    if (t.level && !t.level->identity) LevelStage<S>(mono, *t.level, width, rows, start, spp);
    if (ctx->frame.toneCurve)
        ToneCurveStage<S>(ctx->frame.toneCurve, ctx->frame.toneCurveEntries, width, rows, start, spp);
}

template <class Ctx> void startImpl(Ctx* ctx, bool multithreading) {
    if (!ctx) return;
    {
        // No worker runs yet: the starting thread sets the band body.
        const plat::RoleScope job(ctx->bandJob);
        ctx->runBand = &runBandStages<Ctx>;
    }
    if (!ctx->colour || ctx->cameraIsp || !multithreading || ctx->switches.cpuCount <= 3) return;
    const std::uint32_t n = ctx->switches.cpuCount >= 8 ? 3 : 1;
    if (LogInfo()) LogPrint("%s: thread = %u", "PL_Start", n);
    PL_StartWorkers(ctx, n);
}

template <class Ctx> void processImpl(Ctx* ctx, typename Ctx::Sample* frame, int width, int height) {
    using S = typename Ctx::Sample;
    if (!ctx || !frame || width <= 0 || height <= 0) return;
    const plat::RoleScope job(ctx->bandJob);
    ctx->runBand = &runBandStages<Ctx>;
    ctx->bandWidth = width;
    ctx->bandHeight = height;
    ctx->bandMono = ctx->frameParams.chrome != 0 ? 1 : 0;
    const std::uint32_t n = ctx->workerCount;
    const std::uint32_t H = static_cast<std::uint32_t>(height);
    const std::uint32_t B = H / (n + 1);
    const std::size_t stride = strideBytes<S>(width, ctx->samplesPerPixel);
    auto* bytes = reinterpret_cast<std::uint8_t*>(frame);
    for (std::uint32_t i = 0; i < n; ++i) {
        ctx->bandRows[i] = B;
        ctx->bandFirstRow[i] = i * B;
        ctx->bandStart[i] = bytes + stride * i * B;
        ctx->workers[i].start->set();
    }
    ctx->bandRows[n] = H - n * B;
    ctx->bandFirstRow[n] = n * B;
    ctx->bandStart[n] = bytes + stride * n * B;
    runBandStages<Ctx>(ctx, n);
    for (std::uint32_t i = 0; i < n; ++i)
        ctx->workers[i].done->wait();
    if (ctx->histogramWanted)
        PL_HistogramMerge(ctx, ctx->bandCounts.get(), static_cast<int>(n + 1), std::int64_t{width} * height,
                          ctx->bandMono != 0);
}

// The worker side of PL_RunRowBands.
void runRowBand(PLContextBase* ctx, std::uint32_t band) REQUIRES_SHARED(ctx->bandJob) {
    const int n = static_cast<int>(ctx->workerCount);
    const int B = ctx->rowBandRows / (n + 1);
    const int b = static_cast<int>(band);
    const int end = b == n ? ctx->rowBandRows : (b + 1) * B;
    ctx->rowBandBody(ctx->rowBandJob, b * B, end);
}

} // namespace

std::uint32_t PL_RunRowBands(PLContextBase* ctx, int rows, void (*body)(const void*, int, int),
                             const void* job) {
    if (!body || rows <= 0) return 0;
    const std::uint32_t n = ctx ? ctx->workerCount : 0;
    if (n == 0 || rows / static_cast<int>(n + 1) < PL_MIN_BAND_ROWS) {
        body(job, 0, rows);
        return 1;
    }
    const plat::RoleScope bandJob(ctx->bandJob);
    ctx->rowBandBody = body;
    ctx->rowBandJob = job;
    ctx->rowBandRows = rows;
    ctx->runBand = &runRowBand;
    for (std::uint32_t i = 0; i < n; ++i)
        ctx->workers[i].start->set();
    runRowBand(ctx, n);
    for (std::uint32_t i = 0; i < n; ++i)
        ctx->workers[i].done->wait();
    ctx->rowBandBody = nullptr;
    ctx->rowBandJob = nullptr;
    return n + 1;
}

namespace {

struct PartsJob {
    void (*body)(const void*, int, int);
    const void* job;
    int parts;
};

// Bands of exactly PL_MIN_BAND_ROWS rows, one a part.
void runPart(const void* p, int rowBegin, int /*rowEnd*/) {
    const auto& j = *static_cast<const PartsJob*>(p);
    j.body(j.job, rowBegin / PL_MIN_BAND_ROWS, j.parts);
}

} // namespace

int PL_PartCount(const PLContextBase* ctx) {
    return ctx ? static_cast<int>(ctx->workerCount) + 1 : 1;
}

void PL_RunParts(PLContextBase* ctx, void (*body)(const void*, int, int), const void* job) {
    if (!body) return;
    const PartsJob parts{body, job, PL_PartCount(ctx)};
    PL_RunRowBands(ctx, parts.parts * PL_MIN_BAND_ROWS, &runPart, &parts);
}

std::uint32_t threadBottom(PLWorkerParam* param) {
    if (LogInfo()) LogPrint("%s: <--", "threadBottom");
    PLContextBase* ctx = param->ctx;
    PLWorker& w = ctx->workers[param->index];
    while (ctx->runFlag.load()) {
        w.start->wait();
        {
            // The dispatch handed this band over with the start event and takes it back with the done event.
            const plat::SharedRoleScope job(ctx->bandJob);
            if (ctx->runFlag.load() && ctx->runBand) ctx->runBand(ctx, param->index);
        }
        w.done->set();
    }
    if (LogInfo()) LogPrint("%s: -->", "threadBottom");
    return 0;
}

std::uint32_t PL_StartWorkers(PLContextBase* ctx, std::uint32_t count) {
    if (!ctx || ctx->workerCount > 0) return ctx ? ctx->workerCount : 0;
    count = std::min<std::uint32_t>(count, PL_MAX_WORKERS);
    ctx->runFlag.store(true);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Workers take consecutive slots, so that the bands 0..n-1 always have a worker.
        PLWorker& w = ctx->workers[ctx->workerCount];
        w.param = PLWorkerParam{ctx, ctx->workerCount};
        try {
            w.start = std::make_unique<plat::Event>(false, false);
            w.done = std::make_unique<plat::Event>(false, false);
            auto t = std::make_unique<plat::Thread>();
            PLWorkerParam* param = &w.param;
            if (!t->create([param] { threadBottom(param); }, false)) break;
            w.thread = std::move(t);
        } catch (const std::exception&) {
            break;
        }
        ++ctx->workerCount;
    }
    return ctx->workerCount;
}

void PL_StopWorkers(PLContextBase* ctx) {
    if (!ctx) return;
    ctx->runFlag.store(false);
    for (PLWorker& w : ctx->workers) {
        if (w.thread) {
            w.start->set();
            w.done->set();
            w.thread->join();
            w.thread.reset();
        }
        w.start.reset();
        w.done.reset();
    }
    ctx->workerCount = 0;
}

void PL_Start(PLContext8* ctx, bool multithreading) {
    startImpl(ctx, multithreading);
}
void PL_Start(PLContext16* ctx, bool multithreading) {
    startImpl(ctx, multithreading);
}
void PL_ProcessBands(PLContext8* ctx, std::uint8_t* frame, int width, int height) {
    processImpl(ctx, frame, width, height);
}
void PL_ProcessBands(PLContext16* ctx, std::uint16_t* frame, int width, int height) {
    processImpl(ctx, frame, width, height);
}
