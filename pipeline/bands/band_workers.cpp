#include "pipeline/bands/band_workers.h"

#include "core/runtime/log.h"
#include "pipeline/bands/band_stages.h"
#include "pipeline/stats/histogram.h"
#include "pipeline/util/numeric.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Rows of each row band but the last when PL_RunRowBands cuts `rows` rows among `workers` workers and the
// calling thread; the last band takes the rest.
int rowBandHeight(int rows, std::uint32_t workers) {
    return rows / static_cast<int>(workers + 1);
}

template <class S> std::size_t strideBytes(int width, int spp) {
    if constexpr (sizeof(S) == 1)
        return RowBytes8(width, spp);
    else
        return RowSamples16(width, spp) * 2;
}

// The per-band stages, in order, on `rows` rows of the current frame at `start`, the first of them frame row
// `firstRow`; the histogram of the rows (when wanted) into `counts`.
template <class Ctx>
void bandStagesOn(Ctx* ctx, typename Ctx::Sample* start, int rows, int width, std::uint32_t firstRow,
                  bool mono, PLHistCounts* counts) {
    using S = typename Ctx::Sample;
    const PLTableSet<S>& t = ctx->frame.tables;
    const PLParamBlock& p = ctx->frameParams;
    const int spp = ctx->samplesPerPixel;
    const bool bgr = ctx->frameColorBGR != 0;

    if (!ctx->frameRoi && p.vignetOn && t.vignet) {
        const PLVignetPlace place{static_cast<std::int32_t>(firstRow),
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
    if (ctx->histogramWanted) PL_HistogramAccumulate(ctx, mono, start, width, rows, false, counts);
    if (t.level && !t.level->identity) LevelStage<S>(mono, *t.level, width, rows, start, spp);
    if (ctx->frame.toneCurve)
        ToneCurveStage<S>(ctx->frame.toneCurve, ctx->frame.toneCurveEntries, width, rows, start, spp);
}

// The per-band stages on band `band` of the current frame.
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
    bandStagesOn(ctx, start, rows, width, base->bandFirstRow[band], base->bandMono != 0,
                 &ctx->bandCounts[band]);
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
    const int B = rowBandHeight(ctx->rowBandRows, ctx->workerCount);
    const int b = static_cast<int>(band);
    const int end = b == n ? ctx->rowBandRows : (b + 1) * B;
    ctx->rowBandBody(ctx->rowBandJob, b * B, end);
}

} // namespace

std::uint32_t PL_RunRowBands(PLContextBase* ctx, int rows, void (*body)(const void*, int, int),
                             const void* job) {
    if (!body || rows <= 0) return 0;
    const std::uint32_t n = ctx ? ctx->workerCount : 0;
    if (n == 0 || rowBandHeight(rows, n) < PL_MIN_BAND_ROWS) {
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

namespace {

// Rows a band renders and turns at a time: about two megabytes of the widest frames, still in the cache when
// they are turned, and the rows of one strip of the turn's blocks (each output row gets whole cache lines).
constexpr int kTurnChunkRows = 64;

template <class S> std::size_t chunkBytesOf(int width, int spp) {
    const std::size_t bytes = strideBytes<S>(width, spp) * kTurnChunkRows +
                              (sizeof(S) == 2 ? RowBytes8(width, spp) * kTurnChunkRows : 0);
    constexpr std::size_t a = plat::AlignedBuffer::kAlignment;
    return (bytes + a - 1) / a * a;
}

template <class Ctx> struct TurnedBandJob {
    using S = typename Ctx::Sample;
    Ctx* ctx;
    const PLTurnedRender<S>* frame;
    std::size_t chunkBytes; // of each band's buffer in ctx->turnChunks
    int bandRows;           // rows of each band but the last (rowBandHeight)
    int lastBand;
    bool toBytes;        // 16-bit samples to an 8-bit output
    bool flipRows;       // each row mirrored left to right before the turn
    bool quarter;        // a quarter turn, else rows only placed (a half turn)
    bool clockwise;      // the quarter turn after the mirror: 90 degrees, else 270
    bool upsideDown;     // a half turn's row y placed at row height - 1 - y, else at y
    bool negative, mono; // the negative; the frame's monochrome output
};

// Where a half turn puts `rows` rows of T samples, the first of them frame row `first`: their rows of the
// output, upright or upside down as a block.
template <class T, class Ctx> T* halfTurnPlace(const TurnedBandJob<Ctx>& j, int first, int rows) {
    const int y = j.upsideDown ? j.frame->height - first - rows : first;
    return reinterpret_cast<T*>(j.frame->output +
                                strideBytes<T>(j.frame->width, j.ctx->samplesPerPixel) * std::size_t(y));
}

// Mirror, negative and turn of `rows` rows of T samples (the first of them frame row `first`) into the
// output; for a half turn `buf` is their place in the output (halfTurnPlace), where they are flipped.
template <class T, class Ctx> void turnRowsOut(const TurnedBandJob<Ctx>& j, T* buf, int first, int rows) {
    Ctx* ctx = j.ctx;
    const int w = j.frame->width, h = j.frame->height, spp = ctx->samplesPerPixel;
    const auto n = static_cast<std::uint8_t>(spp);
    const auto flip = static_cast<std::uint8_t>((j.flipRows ? kMirrorLeftRight : 0) |
                                                (!j.quarter && j.upsideDown ? kMirrorTopBottom : 0));
    if constexpr (sizeof(T) == 1) {
        FlipByte(flip, w, rows, buf, n, ctx->useIpp != 0);
        if (j.negative) NegativeByte(buf, w, rows, spp, ctx->useSimd != 0);
    } else {
        FlipUshort(flip, w, rows, buf, n, ctx->useIpp != 0);
        if (j.negative) NegativeUshort(buf, w, rows, spp, ctx->bitDepth, ctx->useSimd != 0);
    }
    if (!j.quarter) return;
    T* out = reinterpret_cast<T*>(j.frame->output);
    if constexpr (sizeof(T) == 1)
        TurnQuarterInputRowsByte(buf, out, w, h, n, j.clockwise, first, first + rows);
    else
        TurnQuarterInputRowsUshort(buf, out, w, h, n, j.clockwise, first, first + rows);
}

// Frame rows r0 .. r1 - 1 of one band, a chunk of rows at a time: demosaic, band stages, then out. A half
// turn of samples of the output's depth renders each chunk in its place in the output.
template <class Ctx> void turnedBand(const void* p, int r0, int r1) {
    using S = typename Ctx::Sample;
    const auto& j = *static_cast<const TurnedBandJob<Ctx>*>(p);
    Ctx* ctx = j.ctx;
    const PLTurnedRender<S>& f = *j.frame;
    const int band = j.bandRows > 0 ? std::min(r0 / j.bandRows, j.lastBand) : 0;
    std::uint8_t* chunk = j.quarter || j.toBytes
                              ? ctx->turnChunks.data() + j.chunkBytes * static_cast<std::size_t>(band)
                              : nullptr;
    const int spp = ctx->samplesPerPixel;
    const std::size_t stride = strideBytes<S>(f.width, spp);
    PLHistCounts& counts = ctx->bandCounts[static_cast<std::size_t>(band)];
    if (ctx->histogramWanted) std::fill_n(&counts.c[0][0], 4 * 256, 0u);
    for (int m = r0; m < r1; m += kTurnChunkRows) {
        const int count = std::min(kTurnChunkRows, r1 - m);
        S* rows = !j.quarter && !j.toBytes ? halfTurnPlace<S>(j, m, count) : reinterpret_cast<S*>(chunk);
        // The demosaic writes frame rows m .. m + count - 1 of a frame whose row m lies at `rows` (its raw
        // rows are those rows, or the rows mirrored top to bottom for a bottom-up frame).
        auto* frame = reinterpret_cast<S*>(reinterpret_cast<std::uintptr_t>(rows) - stride * std::size_t(m));
        const int raw0 = ctx->topDown ? m : f.height - m - count;
        f.demosaicRows(f.pattern, f.table, f.width, f.height, f.raw, frame, ctx->bitDepth,
                       static_cast<std::uint8_t>(spp), ctx->topDown != 0, raw0, raw0 + count);
        PLHistCounts part;
        bandStagesOn(ctx, rows, count, f.width, static_cast<std::uint32_t>(m), j.mono, &part);
        if (ctx->histogramWanted)
            for (int c = 0; c < 4; ++c)
                for (int v = 0; v < 256; ++v)
                    counts.c[c][v] += part.c[c][v];
        if constexpr (sizeof(S) == 2) {
            if (j.toBytes) {
                std::uint8_t* bytes =
                    j.quarter ? chunk + stride * kTurnChunkRows : halfTurnPlace<std::uint8_t>(j, m, count);
                ShiftToByte(rows, bytes, f.width, count, spp, ctx->bitDepth, ctx->useSimd != 0);
                turnRowsOut(j, bytes, m, count);
                continue;
            }
        }
        turnRowsOut(j, rows, m, count);
    }
}

// 16-bit samples that go down to an 8-bit output.
template <class Ctx> bool toBytesOf(const Ctx* ctx) {
    return sizeof(typename Ctx::Sample) == 2 && !OutputModeIs16Bit(static_cast<int>(ctx->outputMode));
}

template <class Ctx> bool reserveTurned(Ctx* ctx, int width) {
    using S = typename Ctx::Sample;
    if (!ctx || width <= 0) return false;
    // A half turn in the output's own depth renders in the output.
    if (PL_RotationOf(ctx->frameParams.flags) == PL_FLAG_ROTATE180 && !toBytesOf(ctx)) return true;
    const std::size_t bytes = chunkBytesOf<S>(width, ctx->samplesPerPixel) * (ctx->workerCount + 1);
    return ctx->turnChunks.size() >= bytes || ctx->turnChunks.allocateZeroed(bytes);
}

template <class Ctx> bool renderTurned(Ctx* ctx, const PLTurnedRender<typename Ctx::Sample>& f) {
    using S = typename Ctx::Sample;
    if (!ctx || !f.demosaicRows || !f.raw || !f.output || f.width <= 0 || f.height <= 0) return false;
    const PLParamBlock& p = ctx->frameParams;
    const std::uint32_t rot = PL_RotationOf(p.flags);
    if (rot == 0 || !reserveTurned(ctx, f.width)) return false;
    const bool lr = (p.mirror & kMirrorLeftRight) != 0, tb = (p.mirror & kMirrorTopBottom) != 0;
    TurnedBandJob<Ctx> job{};
    job.ctx = ctx;
    job.frame = &f;
    job.chunkBytes = chunkBytesOf<S>(f.width, ctx->samplesPerPixel);
    job.lastBand = static_cast<int>(ctx->workerCount);
    job.bandRows = rowBandHeight(f.height, ctx->workerCount);
    job.toBytes = toBytesOf(ctx);
    job.negative = (p.flags & PL_FLAG_NEGATIVE) != 0;
    job.mono = p.chrome != 0;
    job.quarter = rot != PL_FLAG_ROTATE180;
    if (job.quarter) {
        // A mirror top to bottom before a quarter turn is the other quarter turn after a mirror left to
        // right.
        job.clockwise = (rot == PL_FLAG_ROTATE90) != tb;
        job.flipRows = lr != tb;
    } else {
        // A half turn is both mirrors: each undoes the mirror it meets.
        job.flipRows = !lr;
        job.upsideDown = !tb;
    }
    const std::uint32_t bands = PL_RunRowBands(ctx, f.height, &turnedBand<Ctx>, &job);
    if (ctx->histogramWanted)
        PL_HistogramMerge(ctx, ctx->bandCounts.get(), static_cast<int>(bands),
                          std::int64_t{f.width} * f.height, job.mono);
    return true;
}

} // namespace

bool PL_ReserveTurnedBands(PLContext8* ctx, int width) {
    return reserveTurned(ctx, width);
}
bool PL_ReserveTurnedBands(PLContext16* ctx, int width) {
    return reserveTurned(ctx, width);
}
bool PL_RenderTurnedBands(PLContext8* ctx, const PLTurnedRender<std::uint8_t>& frame) {
    return renderTurned(ctx, frame);
}
bool PL_RenderTurnedBands(PLContext16* ctx, const PLTurnedRender<std::uint16_t>& frame) {
    return renderTurned(ctx, frame);
}
