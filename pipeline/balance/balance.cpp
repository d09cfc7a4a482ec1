/*
 * Measures the balance rectangle of a frame and turns its channel sums into white-balance gains or
 * black levels. A measure copies its rectangle from the context, clips it with locate, scales it
 * with binned, then either adds up pixels or reads sums the camera stored behind the pixel data.
 * The sums go to WhiteBalanceFromSums or BlackBalanceFromSums, which store the result in the
 * context, where the report functions later read it. paramMutex guards these shared values and is
 * held only for short copies, since several of the functions called in between lock it themselves.
 */
#include "pipeline/balance/balance.h"

#include "core/runtime/log.h"
#include "pipeline/balance/temp_tint.h"
#include "pipeline/context/pl_context.h"
#include "pipeline/context/settings_store.h"
#include "pipeline/tables/context_tables.h"
#include "pipeline/util/numeric.h"
#include "pipeline/util/roi_rect.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace {

// Offsets of the camera-computed sums after the pixel data.
constexpr std::size_t kWbSumsOffset = 24;
// The three 8-byte white-balance sums fill bytes 24 to 47, so the black-balance sums start right
// behind them.
constexpr std::size_t kBbSumsOffset = 48;
// The single sum of a monochrome frame sits where a colour frame has its first white-balance sum.
constexpr std::size_t kMonoBbSumOffset = 24;

// Copies the bytes because a sum need not start on an 8-byte boundary. The value is read in the
// machine's own byte order.
std::int64_t readI64(const std::uint8_t* at) {
    std::int64_t v;
    std::memcpy(&v, at, 8);
    return v;
}

// Index 0 is R, 1 is G, 2 is B. The counts are kept by channel because a Bayer area holds more
// green samples than red or blue.
struct Sums {
    double s[3] = {0, 0, 0};
    std::uint32_t n[3] = {0, 0, 0};
};

// The measured rectangle in the coordinates of the frame handed in, before binning.
struct Area {
    int x0, x1, y0, y1; // clipped, exclusive upper ends
    int w, h;           // frame size before binning
    // The product is formed in 64 bits before it is cut to 32; a 100 by 50 area counts 5000.
    std::uint32_t count() const { return static_cast<std::uint32_t>(std::int64_t{x1 - x0} * (y1 - y0)); }
};

// Checks the rectangle against the region of interest, shifts it into the region and clips it to the frame.
// False when it lies outside the region (logged) or the clipped rectangle is empty.
bool locate(const PLContextBase* ctx, RECT rc, const RECT* roi, const char* name, Area* out) {
    int w = ctx->frameWidth, h = ctx->frameHeight;
    // The rectangle and the frame size go in by address, so the clipping below works with the
    // values this call leaves in them.
    if (roi && !PL_RectIntoRoi(&rc, *roi, &w, &h, name, "rc")) return false;
    Area a{std::max<int>(0, rc.left),
           std::min<int>(w, rc.right),
           std::max<int>(0, rc.top),
           std::min<int>(h, rc.bottom),
           w,
           h};
    // On failure *out keeps its old content, so callers must not read it.
    if (a.x0 >= a.x1 || a.y0 >= a.y1) return false;
    *out = a;
    return true;
}

// Clears the lowest bit after dividing, so a binned coordinate is even: 103 at factor 2 gives 51,
// then 50. Factors 0 and 1 leave the value alone. A narrow area can shrink to nothing, as 4..6 at
// factor 2 becomes 2..2.
int binDown(int v, int f) {
    return f > 1 ? (v / f) & ~1 : v;
}

// The same area on the binned frame.
Area binned(const Area& a, int f) {
    return Area{binDown(a.x0, f), binDown(a.x1, f), binDown(a.y0, f),
                binDown(a.y1, f), binDown(a.w, f),  binDown(a.h, f)};
}

void logSums(const char* name, const Sums& s) {
    if (LogInfo()) LogPrint("%s: %f, %f, %f", name, s.s[0], s.s[1], s.s[2]);
}

// Camera-computed R, G, B sums `offset` bytes after the pixel data; each count is the clipped area.
Sums ispSums(const std::uint8_t* dataEnd, std::size_t offset, const Area& a, const char* name) {
    Sums s;
    for (int k = 0; k < 3; ++k) {
        // The sums are three consecutive 64-bit integers in the order R, G, B; with offset 24 they
        // are read at bytes 24, 32 and 40.
        s.s[k] = static_cast<double>(readI64(dataEnd + offset + 8 * static_cast<std::size_t>(k)));
        s.n[k] = a.count();
    }
    logSums(name, s);
    return s;
}

// Sums of a raw Bayer frame by channel (R, G, B), rows bottom-up.
template <class S> Sums bayerSums(const PLContextBase* ctx, const S* raw, const Area& b) {
    Sums s;
    const BayerChannelTable& t = ctx->frameChannelTable;
    const bool bgr = ctx->frameColorBGR != 0;
    // The mask keeps the pattern index within 0..3.
    const int pattern = static_cast<int>(ctx->bayerPattern & 3);
    for (int y = b.y0; y < b.y1; ++y) {
        // Rows are stored bottom-up, so in a frame 480 rows high y = 0 is memory row 479. The
        // channel lookup takes this memory row, not y.
        const int mem = b.h - 1 - y;
        const S* row = raw + static_cast<std::size_t>(mem) * static_cast<std::size_t>(b.w);
        for (int x = b.x0; x < b.x1; ++x) {
            const int c = t.at(pattern, x, mem);
            // Code 1 is green. Codes 0 and 2 swap meaning with the byte order: without bgr code 0
            // counts as R and 2 as B, with bgr code 2 counts as R and 0 as B.
            const int k = c == 1 ? 1 : ((c == 2) == bgr ? 0 : 2);
            s.s[k] += row[x];
            ++s.n[k];
        }
    }
    return s;
}

// Adds up one sum and copies it to the three channels, so the code that follows needs no
// monochrome case.
template <class S> Sums monoSums(const S* frame, const Area& b) {
    Sums s;
    double sum = 0;
    for (int y = b.y0; y < b.y1; ++y) {
        const S* row = frame + static_cast<std::size_t>(b.h - 1 - y) * static_cast<std::size_t>(b.w);
        // Each row is summed exactly in 64-bit integers and converted to double once.
        std::uint64_t r = 0;
        for (int x = b.x0; x < b.x1; ++x)
            r += row[x];
        sum += static_cast<double>(r);
    }
    s.s[0] = s.s[1] = s.s[2] = sum;
    s.n[0] = s.n[1] = s.n[2] =
        static_cast<std::uint32_t>(std::max(0, b.x1 - b.x0) * std::max(0, b.y1 - b.y0));
    return s;
}

// Returns a copy so the lock ends here. The mutex is not recursive, so the caller must not hold
// it.
RECT wbRect(PLContextBase* ctx) {
    std::lock_guard<std::mutex> g(ctx->paramMutex);
    return ctx->wbRectPx;
}
RECT bbRect(PLContextBase* ctx) {
    std::lock_guard<std::mutex> g(ctx->paramMutex);
    return ctx->bbRectPx;
}

// Channel sums of a raw Bayer frame over a rectangle, or the camera's sums `offset` bytes after the pixel
// data when `isp` is set. False when nothing is measured.
template <class S>
bool rawSums(const PLContextBase* ctx, const S* raw, const RECT& rc, const RECT* roi, std::uint8_t binning,
             const char* name, bool isp, std::size_t offset, Sums* out) {
    // The two areas serve different ends: the binned size b tells where the pixel data stops,
    // while the camera's sums are divided by the unbinned area a. Pixel sums use b for both
    // position and count.
    Area a;
    if (!raw || !locate(ctx, rc, roi, name, &a)) return false;
    const Area b = binned(a, binning);
    if (isp)
        *out = ispSums(reinterpret_cast<const std::uint8_t*>(raw + static_cast<std::size_t>(b.w) * b.h),
                       offset, a, name);
    else
        *out = bayerSums(ctx, raw, b);
    return true;
}

template <class Ctx, class S>
void whiteBalanceRaw(Ctx* ctx, const S* raw, const RECT* roi, std::uint8_t binning) {
    Sums s;
    // The null test must come first, because wbRect dereferences the context while the arguments
    // are built. If nothing is measured, the gains are not touched.
    if (ctx &&
        rawSums(ctx, raw, wbRect(ctx), roi, binning, "WhiteBalanceInit", ctx->cameraIsp, kWbSumsOffset, &s))
        WhiteBalanceFromSums(ctx, s.s[0], s.s[1], s.s[2], s.n[0], s.n[1], s.n[2]);
}

template <class Ctx, class S>
void blackBalanceRaw(Ctx* ctx, const S* raw, const RECT* roi, std::uint8_t binning) {
    Sums s;
    // The source is chosen by ispMeasuresBB, not by cameraIsp as for white balance, so the two
    // measures can take different paths on the same context.
    if (ctx && rawSums(ctx, raw, bbRect(ctx), roi, binning, "BlackBalanceInit", ctx->ispMeasuresBB,
                       kBbSumsOffset, &s))
        BlackBalanceFromSums(ctx, s.s[0], s.s[1], s.s[2], s.n[0], s.n[1], s.n[2]);
}

template <class Ctx, class S>
void blackBalanceMono(Ctx* ctx, const S* frame, const RECT* roi, std::uint8_t binning) {
    if (!ctx || !frame) return;
    Area a;
    if (!locate(ctx, bbRect(ctx), roi, "BlackBalanceInitMono", &a)) return;
    const Area b = binned(a, binning);
    Sums s;
    // With the flag set, one camera sum stands for the three channels and is divided by the
    // unbinned area; otherwise the pixels of the binned area are added up.
    if (ctx->ispMeasuresBB) {
        const auto* end = reinterpret_cast<const std::uint8_t*>(frame + static_cast<std::size_t>(b.w) * b.h);
        s.s[0] = s.s[1] = s.s[2] = static_cast<double>(readI64(end + kMonoBbSumOffset));
        s.n[0] = s.n[1] = s.n[2] = a.count();
        logSums("BlackBalanceInitMono", s);
    } else {
        s = monoSums(frame, b);
    }
    BlackBalanceFromSums(ctx, s.s[0], s.s[1], s.s[2], s.n[0], s.n[1], s.n[2]);
}

// A gain of a measurement in 1..2^31 - 1, or nothing.
bool gainInRange(double v) {
    // NaN fails both comparisons and infinity fails the second, so a value that passes can be cast
    // to int.
    return v >= 1.0 && v <= 2147483647.0;
}

// Scales red and blue so that their means meet the green mean, with green fixed at 256. With
// initial gains of 256 and means of 100, 200 and 50, red becomes 256 * 200 / 100 = 512 and blue
// 256 * 200 / 50 = 1024.
template <class Ctx>
void whiteBalanceFromSums(Ctx* ctx, double sR, double sG, double sB, std::uint32_t nR, std::uint32_t nG,
                          std::uint32_t nB) {
    if (!ctx) return;
    // A channel with nothing counted gives no mean: the gains stay as they were.
    if (nR == 0 || nG == 0 || nB == 0) return;
    const double mR = sR / nR, mG = sG / nG, mB = sB / nB;
    // These neutral gains are still applied when the red or blue mean is almost zero or a computed
    // gain is out of range, so such a measure resets the balance.
    int gain[3] = {256, 256, 256};
    constexpr double kTiny = 1.0 / 8388608.0; // 2^-23
    if (mR > kTiny && mB > kTiny) {
        std::int32_t init[3];
        {
            // The initial gains are copied under the lock and the arithmetic runs without it.
            std::lock_guard<std::mutex> g(ctx->paramMutex);
            std::copy(std::begin(ctx->initWbGain), std::end(ctx->initWbGain), init);
        }
        const double iR = init[0] / 256.0, iG = init[1] / 256.0, iB = init[2] / 256.0;
        // The initial gains are divided out: an initial red gain of 512 halves the red result. An
        // initial gain of 0 gives infinity or NaN, which the range check rejects.
        const double r = std::trunc(256.0 * iG * mG / (iR * mR));
        const double b = std::trunc(256.0 * iG * mG / (iB * mB));
        // Both gains are taken or neither, so a measured red is never paired with a default blue.
        if (gainInRange(r) && gainInRange(b)) {
            gain[0] = static_cast<int>(r);
            gain[2] = static_cast<int>(b);
        }
    }
    // Must run before the lock below is taken, because it locks paramMutex itself, and before the
    // copy, which needs the rebuilt table.
    ApplyWhiteBalanceGain(ctx, gain);
    // The measuring frame runs its white-balance table stage with the new table.
    std::lock_guard<std::mutex> g(ctx->paramMutex);
    ctx->frame.tables.wb = ctx->tables.wb;
}

// Stores the gains in one of two forms: as temperature and tint with matching 1/256 gains, or
// scaled so that the largest gain is 128. It works on a copy, so the caller's array is left alone.
template <class Ctx> void applyWhiteBalanceGain(Ctx* ctx, const int gainIn[3]) {
    if (!ctx || !gainIn) return;
    int g[3] = {gainIn[0], gainIn[1], gainIn[2]};
    if (PL_WbTempTint(ctx)) {
        int t = 6503, n = 1000;
        // When the gains fall outside the supported range, temperature and tint are clamped and
        // the gains recomputed from them, so the stored values agree. In range, the measured gains
        // are kept as they are.
        if (!Gain2TempTint(g, &t, &n)) {
            t = std::clamp(t, 2000, 15000);
            n = std::clamp(n, 200, 2500);
            TempTint2Gain(t, n, g);
        }
        {
            // The three values change under one lock, so a reader holding the mutex does not see a
            // new temperature with old gains.
            std::lock_guard<std::mutex> lk(ctx->paramMutex);
            ctx->params.temperature = t;
            ctx->params.tint = n;
            std::copy(g, g + 3, ctx->wbGain);
        }
        PL_UpdateWBLut(ctx);
        // Without a settings store the result lives in the context only.
        if (ctx->settings) {
            ctx->settings->putInt("WhiteBalanceTemp", t);
            ctx->settings->putInt("WhiteBalanceTint", n);
        }
        return;
    }
    // Equal gains mean no correction whatever their size, so 256 each also becomes 128 each.
    if (g[0] == g[1] && g[1] == g[2]) {
        g[0] = g[1] = g[2] = 128;
    } else {
        // Dividing by the largest gain keeps the ratios and makes 128 the top value: 512, 256,
        // 1024 become 64, 32, 128.
        const int d = std::max({g[0], g[1], g[2]});
        for (int& v : g) {
            std::uint64_t q = 0;
            if (d > 0 && v >= 0) {
                // Adding d / 2 rounds to nearest, and the 64-bit product cannot overflow. A
                // negative gain skips this and becomes 0.
                q = (static_cast<std::uint64_t>(v) * 128u + static_cast<std::uint64_t>(d / 2)) /
                    static_cast<std::uint64_t>(d);
                if (q > 0xFFFFFFFFull || static_cast<std::int32_t>(q) < 0) q = 0;
            }
            v = static_cast<int>(std::min<std::uint64_t>(q, 128));
        }
    }
    {
        std::lock_guard<std::mutex> lk(ctx->paramMutex);
        std::copy(g, g + 3, ctx->wbGain);
    }
    PL_UpdateWBLut(ctx);
    if (ctx->settings) {
        // Settings hold the distance from 128, so 64, 32, 128 are written as -64, -96, 0.
        ctx->settings->putInt("WBGainR", g[0] - 128);
        ctx->settings->putInt("WBGainG", g[1] - 128);
        ctx->settings->putInt("WBGainB", g[2] - 128);
    }
}

} // namespace

void WhiteBalanceInit(PLContext8* ctx, const std::uint8_t* raw, const RECT* roi, std::uint8_t binning) {
    whiteBalanceRaw(ctx, raw, roi, binning);
}
void WhiteBalanceInit(PLContext16* ctx, const std::uint16_t* raw, const RECT* roi, std::uint8_t binning) {
    whiteBalanceRaw(ctx, raw, roi, binning);
}
void BlackBalanceInit(PLContext8* ctx, const std::uint8_t* raw, const RECT* roi, std::uint8_t binning) {
    blackBalanceRaw(ctx, raw, roi, binning);
}
void BlackBalanceInit(PLContext16* ctx, const std::uint16_t* raw, const RECT* roi, std::uint8_t binning) {
    blackBalanceRaw(ctx, raw, roi, binning);
}

void WhiteBalanceInitBmp(PLContext8* ctx, const std::uint8_t* bitmap, const RECT* roi, std::uint8_t binning,
                         const std::uint8_t* cameraFrame) {
    if (!ctx || !bitmap) return;
    Area a;
    if (!locate(ctx, wbRect(ctx), roi, "WhiteBalanceInitBmp", &a)) return;
    const Area b = binned(a, binning);
    Sums s;
    if (ctx->cameraIsp) {
        // Without the camera's frame there are no sums to read, and the gains stay as they were.
        if (!cameraFrame) return;
        // The camera's frame has 2 bytes per pixel, so for 640 by 480 the pixel data ends at byte
        // 614400.
        s = ispSums(cameraFrame + 2 * static_cast<std::size_t>(b.w) * static_cast<std::size_t>(b.h),
                    kWbSumsOffset, a, "WhiteBalanceInitBmp");
    } else {
        const int spp = ctx->samplesPerPixel;
        // Bitmap rows are padded, so rows are stepped by this stride and not by width times
        // samples.
        const std::size_t stride = RowBytes8(b.w, spp);
        const int rIdx = ctx->frameColorBGR ? 2 : 0, bIdx = 2 - rIdx;
        for (int y = b.y0; y < b.y1; ++y) {
            const std::uint8_t* row = bitmap + static_cast<std::size_t>(b.h - 1 - y) * stride;
            for (int x = b.x0; x < b.x1; ++x) {
                const std::uint8_t* p = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(spp);
                s.s[0] += p[rIdx];
                s.s[1] += p[1];
                s.s[2] += p[bIdx];
            }
        }
        // The pixels were added over the binned area, so that area is the count here, unlike the
        // unbinned one used for camera sums.
        s.n[0] = s.n[1] = s.n[2] = b.count();
    }
    WhiteBalanceFromSums(ctx, s.s[0], s.s[1], s.s[2], s.n[0], s.n[1], s.n[2]);
}

void BlackBalanceInitBmp(PLContext8* ctx, const RECT* roi, std::uint8_t binning,
                         const std::uint8_t* cameraFrame) {
    if (!ctx) return;
    Area a;
    if (!locate(ctx, bbRect(ctx), roi, "BlackBalanceInitBmp", &a)) return;
    const Area b = binned(a, binning);
    // No pixel path: without camera-computed sums the levels become 0.
    Sums s;
    s.n[0] = s.n[1] = s.n[2] = a.count();
    // Replaces the zero sums and the counts together. A missing camera frame does not end the call
    // as it does for white balance.
    if (ctx->ispMeasuresBB && cameraFrame)
        s = ispSums(cameraFrame + 2 * static_cast<std::size_t>(b.w) * static_cast<std::size_t>(b.h),
                    kBbSumsOffset, a, "BlackBalanceInitBmp");
    BlackBalanceFromSums(ctx, s.s[0], s.s[1], s.s[2], s.n[0], s.n[1], s.n[2]);
}

void BlackBalanceInitMono(PLContext8* ctx, const std::uint8_t* frame, const RECT* roi, std::uint8_t binning) {
    blackBalanceMono(ctx, frame, roi, binning);
}
void BlackBalanceInitMono(PLContext16* ctx, const std::uint16_t* frame, const RECT* roi,
                          std::uint8_t binning) {
    blackBalanceMono(ctx, frame, roi, binning);
}

void WhiteBalanceFromSums(PLContext8* ctx, double sumR, double sumG, double sumB, std::uint32_t countR,
                          std::uint32_t countG, std::uint32_t countB) {
    whiteBalanceFromSums(ctx, sumR, sumG, sumB, countR, countG, countB);
}
void WhiteBalanceFromSums(PLContext16* ctx, double sumR, double sumG, double sumB, std::uint32_t countR,
                          std::uint32_t countG, std::uint32_t countB) {
    whiteBalanceFromSums(ctx, sumR, sumG, sumB, countR, countG, countB);
}

// Each level is the truncated mean of its channel: a sum of 6400 over 1000 samples gives 6.
void BlackBalanceFromSums(PLContextBase* ctx, double sumR, double sumG, double sumB, std::uint32_t countR,
                          std::uint32_t countG, std::uint32_t countB) {
    if (!ctx) return;
    const double sums[3] = {sumR, sumG, sumB};
    const std::uint32_t counts[3] = {countR, countG, countB};
    // Levels stay within the samples the subtraction works on (and within the block's 16-bit field).
    const double maxval = std::min<double>(MaxSampleValue(ctx->bitDepth), 32767.0);
    std::int32_t levels[3];
    {
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        for (int k = 0; k < 3; ++k) {
            // A channel with nothing counted has level 0.
            std::int16_t v = 0;
            if (counts[k] != 0) {
                const double q = std::trunc(sums[k] / counts[k]);
                // NaN is caught first because clamp would pass it through, and converting it to an
                // integer is undefined.
                v = static_cast<std::int16_t>(std::isnan(q) ? 0.0 : std::clamp(q, 0.0, maxval));
            }
            // Writing both copies gives the frame being measured the same levels as the frames
            // after it.
            ctx->params.blackBalance[k] = v;
            ctx->frameParams.blackBalance[k] = v;
            levels[k] = static_cast<std::uint16_t>(v);
        }
    }
    // Called after the lock is released, so the hook may call back into functions that take it.
    // The array is local and is valid only during the call.
    if (ctx->ispMeasuresBB && ctx->hooks.ispBBProc) ctx->hooks.ispBBProc(levels, ctx->owner);
}

void ApplyWhiteBalanceGain(PLContext8* ctx, const int gain[3]) {
    applyWhiteBalanceGain(ctx, gain);
}
void ApplyWhiteBalanceGain(PLContext16* ctx, const int gain[3]) {
    applyWhiteBalanceGain(ctx, gain);
}

void PL_CallAwbOnceProc(PLContextBase* ctx, std::int32_t temperature, std::int32_t tint) {
    if (!ctx || !ctx->hooks.awbOnceProc) return;
    // The temperature travels as the pointer's value, so the receiver must convert it back and not
    // dereference it.
    ctx->hooks.awbOnceProc(reinterpret_cast<const void*>(static_cast<std::intptr_t>(temperature)),
                           static_cast<std::uint32_t>(tint), ctx->owner);
}

void PL_CallAwbInitProc(PLContextBase* ctx, const std::int32_t gainsMinus128[3]) {
    if (!ctx || !ctx->hooks.awbInitProc) return;
    ctx->hooks.awbInitProc(gainsMinus128, ctx->owner);
}

void PL_CallAbbOnceProc(PLContextBase* ctx) {
    if (!ctx || !ctx->hooks.abbOnceProc) return;
    std::uint16_t levels[3];
    {
        // The levels are copied under the lock, and the hook then gets this local copy with the
        // lock released.
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        for (int k = 0; k < 3; ++k)
            levels[k] = static_cast<std::uint16_t>(ctx->params.blackBalance[k]);
    }
    ctx->hooks.abbOnceProc(levels, ctx->owner);
}

// Takes one consistent snapshot under the lock, then calls the hook for the current mode. A
// working gain of 64 is reported as -64.
void PL_ReportWhiteBalanceResult(PLContextBase* ctx) {
    if (!ctx) return;
    std::int32_t t, n, g[3];
    {
        std::lock_guard<std::mutex> lk(ctx->paramMutex);
        t = ctx->params.temperature;
        n = ctx->params.tint;
        for (int k = 0; k < 3; ++k)
            g[k] = ctx->wbGain[k] - 128;
    }
    if (PL_WbTempTint(ctx))
        PL_CallAwbOnceProc(ctx, t, n);
    else
        PL_CallAwbInitProc(ctx, g);
}
