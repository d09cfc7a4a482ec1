// The helper's settings operations: one pipeline or device setting at a time, on the active context and,
// where the camera does the work itself, on the model.
#include "core/config/implcfg.h"
#include "core/runtime/log.h"
#include "core/usb/failed_requests.h"
#include "format/pixel_format.h"
#include "kernels/binning/software_binning.h"
#include "pipeline/calib/calibration.h"
#include "pipeline/helper/helper_internal.h"
#include "pipeline/stats/histogram.h"
#include "pipeline/tables/context_tables.h"
#include "pipeline/util/numeric.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Checks a requested value, puts it into the pipeline context's parameters or the camera, and in
// many cases also into the persistent store. Context fields are changed under the context's
// paramMutex, and tables derived from them are rebuilt after that lock is released. Device writes
// that must not leave a half-made change go through storeForWrite or changeFlags, which set the
// new value first and restore the old one on failure. Metering rectangles are kept in output
// pixels and converted back to sensor coordinates for cameras with their own image processor.
// Black level, fan, cooler and light frequency expect the caller to hold contextMutex_, and the
// fan and cooler setters call each other.
enum RectKind { RECT_AE = 0, RECT_AWB = 1, RECT_ABB = 2, RECT_ALL = 3 };

// An all-zero rectangle stands for "no region set" in both callers: IspPushRect replaces it with
// the full frame, CalibrationFile falls back to the whole output.
bool zeroRect(const RECT& r) {
    return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0;
}

// A device setting is stored before its device write (which may read it) and taken back when the write, or
// any request of it, failed: a failed write leaves nothing behind, and the same value tried again reaches the
// device.
template <class T, class F> HRESULT storeForWrite(T& field, T value, F&& write) {
    const T before = field;
    return DoneOrUndone(
        [&] {
            field = value;
            return write();
        },
        [&] { field = before; });
}

// The context's flags under `mask` set to `bits` for a device write that applies them, and put back when the
// write or any request of it failed.
template <class F>
HRESULT changeFlags(PLContextBase* ctx, std::uint32_t mask, std::uint32_t bits, F&& write) {
    // Bits outside the mask are taken from the flags as they are at that moment, so a change made
    // to other flags while the device write runs survives the undo as well.
    const auto set = [ctx, mask](std::uint32_t b) {
        std::lock_guard<std::mutex> lock(ctx->paramMutex);
        ctx->params.flags = (ctx->params.flags & ~mask) | (b & mask);
    };
    std::uint32_t before;
    {
        // The lock covers the read alone and is released before write() runs. std::mutex is not
        // recursive, so a device write that takes paramMutex to read the flags would otherwise
        // deadlock.
        std::lock_guard<std::mutex> lock(ctx->paramMutex);
        before = ctx->params.flags & mask;
    }
    return DoneOrUndone(
        [&] {
            set(bits);
            return write();
        },
        [&] { set(before); });
}

} // namespace

// ---- colour ----

HRESULT PLHlperBase::PL_SetWhiteBalanceGain(const std::int32_t gain[3]) {
    if (plhelper::StoreTempTint(store)) return E_NOTIMPL;
    PLContextBase* ctx = ActiveContext();
    if (!ctx) return E_FAIL;
    if (!gain) return E_POINTER;
    if (LogInfo()) LogPrint("%s: %d, %d, %d", "PL_SetWhiteBalanceGain", gain[0], gain[1], gain[2]);
    // A context without colour accepts the call but does nothing: no gain is kept, no table is
    // rebuilt and nothing is stored.
    if (!ctx->colour) return S_OK;
    std::int32_t g[3];
    for (int k = 0; k < 3; ++k)
        g[k] = std::clamp(gain[k], -127, 127);
    {
        std::lock_guard<std::mutex> lock(ctx->paramMutex);
        // The context keeps the gain offset by 128, so the clamped range -127..127 becomes 1..255:
        // 0 is kept as 128, and a request of 200 is clamped to 127 and kept as 255.
        for (int k = 0; k < 3; ++k)
            ctx->wbGain[k] = g[k] + 128;
    }
    WithContext([](auto* c) { PL_UpdateWBLut(c); });
    // The store receives the clamped signed gains, not the values offset by 128 that the context
    // holds.
    if (store) {
        store->put("WBGainR", g[0]);
        store->put("WBGainG", g[1]);
        store->put("WBGainB", g[2]);
    }
    return S_OK;
}

// A first gain of zero or less means there are no user gains, and the context's initial gains stay
// as they are. Otherwise they are overwritten in both states of the switch: with userWbGainOn
// false all three become 256, so gains applied earlier do not linger.
void PLHlperBase::ApplyWBGain() {
    PLContextBase* ctx = ActiveContext();
    if (userWbGain[0] <= 0 || !ctx) return;
    {
        std::lock_guard<std::mutex> lock(ctx->paramMutex);
        for (int k = 0; k < 3; ++k)
            ctx->initWbGain[k] = userWbGainOn ? userWbGain[k] : 256;
    }
    WithContext([](auto* c) { PL_UpdateWBLut(c); });
}

HRESULT PLHlperBase::PL_SetBlackBalance(const std::uint16_t level[3]) {
    PLContextBase* ctx = ActiveContext();
    if (!ctx) return E_FAIL;
    if (!level) return E_POINTER;
    if (LogInfo()) LogPrint("%s: %d, %d, %d", "PL_SetBlackBalance", level[0], level[1], level[2]);
    // The block holds signed 16-bit levels; a level is never above the context's samples.
    const std::uint32_t top = std::min<std::uint32_t>(MaxSampleValue(ctx->bitDepth), 0x7FFF);
    std::lock_guard<std::mutex> lock(ctx->paramMutex);
    for (int k = 0; k < 3; ++k)
        ctx->params.blackBalance[k] = static_cast<std::int16_t>(std::min<std::uint32_t>(level[k], top));
    return S_OK;
}

void PLHlperBase::ApplyColorMatrix() {
    PLContextBase* ctx = ActiveContext();
    // Written as a negated comparison so that a NaN first element is turned away along with zero
    // and negative ones.
    if (!(userMatrix[0] > 0.0) || !ctx) return;
    // The identity is the starting point, so switching the user matrix off replaces an earlier
    // matrix with a neutral one. The test below then marks it inactive.
    double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (userMatrixOn) plhelper::NormaliseMatrixRows(userMatrix, m);
    {
        std::lock_guard<std::mutex> lock(ctx->paramMutex);
        std::copy(m, m + 9, ctx->colorMatrix);
        ctx->colorMatrixActive = IsIdentityMatrix(m) ? 0 : 1;
    }
    WithContext([](auto* c) { PL_UpdateHsbTables(c); });
}

// ---- rectangles ----

HRESULT PLHlperBase::SetRect(int which, const RECT* rect) {
    PLContextBase* ctx = ActiveContext();
    if (!ctx || !rect) return E_INVALIDARG;
    const std::int64_t W = ctx->frameWidth, H = ctx->frameHeight;
    // Right and bottom must lie strictly inside the frame, so a right edge equal to the frame
    // width is refused. Passing this test also proves W and H greater than zero, which the
    // divisions below depend on.
    if (!(rect->left >= 0 && rect->left < rect->right && rect->right < W && rect->top >= 0 &&
          rect->top < rect->bottom && rect->bottom < H))
        return E_INVALIDARG;
    const std::int64_t OW = ctx->outputWidth, OH = ctx->outputHeight;
    const RECT px{
        static_cast<std::int32_t>(rect->left * OW / W), static_cast<std::int32_t>(rect->top * OH / H),
        static_cast<std::int32_t>(rect->right * OW / W), static_cast<std::int32_t>(rect->bottom * OH / H)};
    {
        std::lock_guard<std::mutex> lock(ctx->paramMutex);
        if (which == RECT_AE || which == RECT_ALL) ctx->aeRectPx = px;
        if (which == RECT_AWB || which == RECT_ALL) ctx->wbRectPx = px;
        if (which == RECT_ABB || which == RECT_ALL) ctx->bbRectPx = px;
    }
    // This has to stay outside the lock above: IspPushRect takes the same paramMutex to read back
    // the rectangle just stored.
    if (HasFlag(ModelFlag::Isp)) {
        if (which == RECT_ALL) {
            IspPushRect(RECT_AE);
            IspPushRect(RECT_AWB);
            IspPushRect(RECT_ABB);
        } else {
            IspPushRect(which);
        }
    }
    return S_OK;
}

HRESULT PLHlperBase::PL_SetAERect(const RECT* rect) {
    return SetRect(RECT_AE, rect);
}
HRESULT PLHlperBase::PL_SetAWBRect(const RECT* rect) {
    return SetRect(RECT_AWB, rect);
}
HRESULT PLHlperBase::PL_SetABBRect(const RECT* rect) {
    return SetRect(RECT_ABB, rect);
}
HRESULT PLHlperBase::PL_SetAllRects(const RECT* rect) {
    return SetRect(RECT_ALL, rect);
}

// Sends one stored rectangle to the camera's image processor. It goes from output pixels to frame
// coordinates, then to an offset and size within the sensor's region of interest, with the
// vertical offset counted from the opposite edge.
void PLHlperBase::IspPushRect(int which) {
    if (which == RECT_ABB && !PLHlperIspHasBB()) return;
    PLContextBase* ctx = ActiveContext();
    std::int64_t W = frameWidth, H = frameHeight;
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Without a context the rectangle stays empty at the origin and the frame size comes from the
    // helper's own fields.
    if (ctx) {
        RECT px;
        {
            std::lock_guard<std::mutex> lock(ctx->paramMutex);
            px = which == RECT_AE ? ctx->aeRectPx : (which == RECT_AWB ? ctx->wbRectPx : ctx->bbRectPx);
        }
        W = ctx->frameWidth;
        H = ctx->frameHeight;
        // At least 1, so a context whose output size is not set yet cannot cause a division by
        // zero.
        const std::int64_t OW = std::max(ctx->outputWidth, 1), OH = std::max(ctx->outputHeight, 1);
        x0 = W * px.left / OW;
        y0 = H * px.top / OH;
        x1 = W * px.right / OW;
        y1 = H * px.bottom / OH;
    }
    RECT roi{};
    PLHlperGetSensorRoi(&roi);
    if (zeroRect(roi)) roi = RECT{0, 0, static_cast<std::int32_t>(W), static_cast<std::int32_t>(H)};
    // The region's rows are mirrored to match the context's vertical direction. With H = 3000 and
    // a region from 200 to 2200, top becomes 800 and bottom 2800.
    const std::int64_t top = H - roi.bottom, bottom = H - roi.top;
    // A rectangle that is not wholly inside the region is not sent, and the caller is not told.
    // The context still keeps it.
    if (!(x0 >= roi.left && x1 <= roi.right && y0 >= top && y1 <= bottom)) return;
    const auto u16 = [](std::int64_t v) {
        return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 0xFFFF));
    };
    // The order is left offset, width, vertical offset, height. Continuing the example with bottom
    // = 2800, a rectangle from y0 = 1000 to y1 = 1500 gives c = 1300 and d = 500.
    const std::uint16_t a = u16(x0 - roi.left), b = u16(x1 - x0), c = u16(bottom - y1), d = u16(y1 - y0);
    if (which == RECT_AE)
        PLHlperIspSetAERect(a, b, c, d);
    else if (which == RECT_AWB)
        PLHlperIspSetAWBRect(a, b, c, d);
    else
        PLHlperIspSetABBRect(a, b, c, d);
}

void PLHlperBase::IspPushAERect() {
    IspPushRect(RECT_AE);
}
void PLHlperBase::IspPushAWBRect() {
    IspPushRect(RECT_AWB);
}
void PLHlperBase::IspPushABBRect() {
    IspPushRect(RECT_ABB);
}

// ---- level range ----

HRESULT PLHlperBase::PL_SetLevelRange(const std::uint8_t low[4], const std::uint8_t high[4]) {
    PLContextBase* ctx = ActiveContext();
    if (!ctx) return E_UNEXPECTED;
    if (!low || !high) return E_POINTER;
    {
        std::lock_guard<std::mutex> lock(ctx->paramMutex);
        for (int k = 0; k < 4; ++k) {
            const bool ok = low[k] < high[k];
            ctx->params.levelLow[k] = ok ? low[k] : 0;
            ctx->params.levelHigh[k] = ok ? high[k] : 255;
        }
    }
    // Models with the LevelRange flag get the range through PLHlperSetLevelRange in
    // SetLevelRangeV2. For them the values are just recorded here and no lookup table is rebuilt.
    if (!HasFlag(ModelFlag::LevelRange)) WithContext([](auto* c) { PL_UpdateLevelLut(c); });
    return S_OK;
}

// Has two separate paths. Without the LevelRange flag the work is done in software: modes 0 (given
// levels) and 1 (one automatic search) are accepted, and the rectangle is ignored. With the flag
// the request goes to the camera, modes 2, 0xFFFE and 0xFFFF are accepted too, and the helper's
// state follows the camera's answer.
HRESULT PLHlperBase::SetLevelRangeV2(std::uint16_t mode, const RECT* rect, const std::uint16_t low[4],
                                     const std::uint16_t high[4]) {
    // Keeps the low byte of each level, since the context holds 8-bit levels: 255 stays 255, but
    // 256 becomes 0.
    auto lowBytes = [](const std::uint16_t v[4], std::uint8_t out[4]) {
        for (int k = 0; k < 4; ++k)
            out[k] = static_cast<std::uint8_t>(v[k] & 0xFF);
    };
    if (!HasFlag(ModelFlag::LevelRange)) {
        if (mode == 0) {
            if (!low || !high) return E_POINTER;
            std::uint8_t lo[4], hi[4];
            lowBytes(low, lo);
            lowBytes(high, hi);
            return PL_SetLevelRange(lo, hi);
        }
        if (mode == 1) {
            // The search reads the context's histograms: without one there is nothing to search.
            if (!ActiveContext()) return E_UNEXPECTED;
            LevelRangeAuto();
            return S_OK;
        }
        return E_INVALIDARG;
    }
    // Right and bottom may equal the frame size here, unlike in SetRect. The comparison is made in
    // 64 bits so that signed and unsigned operands do not mix.
    if (rect && (rect->left < 0 || rect->top < 0 || std::int64_t{rect->right} > frameWidth ||
                 std::int64_t{rect->bottom} > frameHeight))
        return E_INVALIDARG;
    const bool manual = mode == 0 || mode == 0xFFFE;
    if (!manual && mode != 0xFFFF && mode != 1 && mode != 2) return E_INVALIDARG;
    if (manual && (!low || !high)) return E_POINTER;
    // Nothing of the call stays when the camera refuses it: the rectangle, the mode, the range.
    const RECT rectBefore = levelRangeRect;
    if (rect) levelRangeRect = *rect;
    HRESULT hr;
    // Mode 0xFFFF passes the rectangle on without touching levelRangeMode, so the mode in force
    // stays.
    if (mode == 0xFFFF) {
        hr = PLHlperSetLevelRange(0xFFFF, rect, nullptr, nullptr);
    } else if (!manual) {
        // The mode is published before the device write, so code reading it during the write sees
        // the new one. The old mode is put back on failure.
        const std::uint16_t modeBefore = levelRangeMode.exchange(mode);
        if (LogInfo()) LogPrint("%s: %hu", "SetLevelRangeV2", mode);
        hr = PLHlperSetLevelRange(mode, rect, nullptr, nullptr);
        if (FAILED(hr)) {
            levelRangeMode = modeBefore;
        } else {
            // Restarts the count in SaveLevelRange, so results are counted from this request. Mode
            // 1 itself is not stored here; SaveLevelRange stores the range found later.
            if (mode == 1) levelRangeSaveCount = 0;
            if (mode == 2 && store) store->put("LevelRange", std::uint16_t{2});
            hr = S_OK;
        }
    } else {
        if (LogInfo())
            LogPrint("%s: %hu, low = (%hu, %hu, %hu, %hu), high = (%hu, %hu, %hu, %hu)", "SetLevelRangeV2",
                     mode, low[0], low[1], low[2], low[3], high[0], high[1], high[2], high[3]);
        const std::uint16_t zero[4] = {0, 0, 0, 0}, full[4] = {255, 255, 255, 255};
        // Mode 0xFFFE makes the camera pass the full range 0..255 while the caller's levels still
        // go to the context and the store. Both manual modes reach the camera as mode 0;
        // levelRangeMode and the store keep the difference.
        hr = mode == 0 ? PLHlperSetLevelRange(0, rect, low, high) : PLHlperSetLevelRange(0, rect, zero, full);
        if (SUCCEEDED(hr)) {
            levelRangeMode = mode;
            std::uint8_t lo[4], hi[4];
            lowBytes(low, lo);
            lowBytes(high, hi);
            PL_SetLevelRange(lo, hi);
            if (store) store->putLevelRange(mode, low, high);
        }
    }
    if (FAILED(hr)) levelRangeRect = rectBefore;
    return hr;
}

// Finds for each channel where a dark and a bright tail of about 0.006 end, in the histogram's own
// units, then widens the result to one range shared by all four.
void PLHlperBase::CalcLevelRangeAuto(const float hist[4][256], std::uint8_t low[4], std::uint8_t high[4]) {
    constexpr double kTail = 0.006;
    std::uint8_t lows[4], highs[4];
    for (int c = 0; c < 4; ++c) {
        const float* h = hist[c];
        lows[c] = 0;
        highs[c] = 255;
        double s = 0;
        for (int i = 0; i < 255; ++i) {
            s += h[i];
            // Stops when adding the next bin would move the sum further from 0.006 than it is now.
            // With bins 0.002, 0.003, 0.010 the sum reaches 0.005 at i = 1; adding 0.010 would
            // miss by 0.009 instead of 0.001, so low becomes 2. Empty bins change nothing and are
            // walked through, so an all-zero histogram never stops the loop and keeps 0 and 255.
            if (std::fabs(s + h[i + 1] - kTail) > std::fabs(s - kTail)) {
                lows[c] = static_cast<std::uint8_t>(i + 1);
                break;
            }
        }
        s = 0;
        // The same search from the bright end downwards; high becomes the first bin below the
        // tail.
        for (int i = 255; i >= 1; --i) {
            s += h[i];
            if (std::fabs(s + h[i - 1] - kTail) > std::fabs(s - kTail)) {
                highs[c] = static_cast<std::uint8_t>(i - 1);
                break;
            }
        }
    }
    // Taking the lowest low and the highest high means no channel is cut beyond its own tail, and
    // a common range does not shift the channels against each other.
    const std::uint8_t lo = *std::min_element(lows, lows + 4);
    const std::uint8_t hi = *std::max_element(highs, highs + 4);
    for (int c = 0; c < 4; ++c) {
        low[c] = lo;
        high[c] = hi;
    }
    if (LogInfo()) LogPrint("%s: %hhu, %hhu", "CalcLevelRangeAuto", lo, hi);
}

// Runs one automatic search in software. It works on a copy of the histograms, so paramMutex is
// held just while the result is written, and it does nothing for models that range in the camera.
void PLHlperBase::LevelRangeAuto() {
    PLContextBase* ctx = ActiveContext();
    if (!ctx || HasFlag(ModelFlag::LevelRange)) return;
    float hist[4][256];
    PL_CopyDisplayHistogram(ctx, hist);
    std::uint8_t low[4], high[4];
    CalcLevelRangeAuto(hist, low, high);
    {
        std::lock_guard<std::mutex> lock(ctx->paramMutex);
        std::copy(low, low + 4, ctx->params.levelLow);
        std::copy(high, high + 4, ctx->params.levelHigh);
    }
    WithContext([](auto* c) { PL_UpdateLevelLut(c); });
}

// Persists the range found in mode 1 once per request: the first call after the count was reset is
// skipped, the second is stored and later ones are ignored.
void PLHlperBase::SaveLevelRange(const std::uint8_t low[4], const std::uint8_t high[4]) {
    if (levelRangeMode.load() != 1) return;
    if (++levelRangeSaveCount != 2) return;
    std::uint16_t lo[4], hi[4];
    for (int k = 0; k < 4; ++k) {
        lo[k] = low[k];
        hi[k] = high[k];
    }
    if (LogInfo())
        LogPrint("%s: low = (%hu, %hu, %hu, %hu), high = (%hu, %hu, %hu, %hu)", "SaveLevelRange", lo[0],
                 lo[1], lo[2], lo[3], hi[0], hi[1], hi[2], hi[3]);
    // Stored with mode 0, so the range found is recorded as a manual one.
    if (store) store->putLevelRange(0, lo, hi);
}

// ---- image options ----

HRESULT PLHlperBase::PL_SetLightFrquency(std::uint32_t mode) {
    if (mode >= 3) return E_INVALIDARG;
    if (LogInfo()) LogPrint("%s: %u", "PL_SetLightFrquency", mode);
    PLContextBase* ctx = ActiveContext();
    // Without a context the mode would be kept nowhere.
    if (!ctx) return E_UNEXPECTED;
    std::uint32_t before;
    bool rewrite = false;
    {
        std::lock_guard<std::mutex> lock(ctx->paramMutex);
        before = ctx->params.hz;
        // Setting the mode already in force ends here, without rewriting the exposure.
        if (before == mode) return S_OK;
        // The exposure is rewritten just when aeMode is 0; in other modes the new frequency is
        // recorded and the sensor is left alone.
        rewrite = ctx->params.aeMode == 0;
    }
    const auto setMode = [ctx](std::uint32_t m) {
        std::lock_guard<std::mutex> lock(ctx->paramMutex);
        ctx->params.hz = m;
    };
    // The exposure rounded to the new light period: a mode whose exposure the sensor did not take is put
    // back.
    const HRESULT hr = DoneOrUndone(
        [&] {
            contextMutex_.assertHeld(); // as this function's caller holds it
            // Must come before ExpoProcTime, which takes no mode argument and would otherwise
            // round to the old light period.
            setMode(mode);
            return rewrite ? ExpoProcTime(false) : S_OK;
        },
        [&] { setMode(before); });
    // Success codes other than S_OK, such as S_FALSE from the exposure write, are reported as
    // S_OK.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT PLHlperBase::PL_SetLowNoise(bool on) {
    if (!HasFlag(ModelFlag::LowNoise)) return E_NOTIMPL;
    PLContextBase* ctx = ActiveContext();
    // The sensor takes the flag from the context: without one there is nothing to apply.
    if (!ctx) return E_UNEXPECTED;
    if (LogInfo()) LogPrint("%s: %d", "PL_SetLowNoise", on ? 1 : 0);
    return changeFlags(ctx, PL_FLAG_LOWNOISE, on ? PL_FLAG_LOWNOISE : 0u,
                       [&] { return PLHlperSetLowNoise(); });
}

HRESULT PLHlperBase::PL_SetCG(std::uint8_t mode) {
    if (!HasFlag(ModelFlag::ConvGain)) return E_NOTIMPL;
    PLContextBase* ctx = ActiveContext();
    // With no context, or one without conversion gain, the mode goes straight to the camera and is
    // not recorded in any flags. PL_GetCG then answers with conversionGainDefault or 0.
    if (!ctx || !ctx->conversionGainAvailable) return PLHlperSetCG(mode);
    if (LogInfo()) LogPrint("%s: %hhu", "PL_SetCG", mode);
    // Bit 0 of the mode selects CG1 and bit 1 selects CG2, so mode 3 sets both. PL_GetCG rebuilds
    // the number from the same two flags.
    const std::uint32_t bits = ((mode & 1) ? PL_FLAG_CG1 : 0u) | ((mode & 2) ? PL_FLAG_CG2 : 0u);
    return changeFlags(ctx, PL_FLAG_CG1 | PL_FLAG_CG2, bits, [&] { return PLHlperSetCG(mode); });
}

std::uint8_t PLHlperBase::PL_GetCG() const {
    PLContextBase* ctx = ActiveContext();
    if (!ctx) return conversionGainDefault;
    if (!ctx->conversionGainAvailable) return 0;
    std::lock_guard<std::mutex> lock(ctx->paramMutex);
    return static_cast<std::uint8_t>(((ctx->params.flags & PL_FLAG_CG1) ? 1 : 0) +
                                     ((ctx->params.flags & PL_FLAG_CG2) ? 2 : 0));
}

// Answers 0 when the context has no tone mapping, and also for the 16-bit context of a model
// without HighBitDepth, whatever its flags say. If both flags are set, curve 1 wins.
int PLHlperBase::PL_GetCurve() const {
    PLContextBase* ctx = ActiveContext();
    if (!ctx || !ctx->toneMappingAvailable) return 0;
    if (ctx == ctx16 && !HasFlag(ModelFlag::HighBitDepth)) return 0;
    std::lock_guard<std::mutex> lock(ctx->paramMutex);
    if (ctx->params.flags & PL_FLAG_TONEMAP1) return 1;
    if (ctx->params.flags & PL_FLAG_TONEMAP2) return 2;
    return 0;
}

// Angles other than 90, 180 and 270 clear the rotation, so 0, 360 and -90 all mean upright.
// S_FALSE tells the caller that the flags did not change.
HRESULT PLHlperBase::PL_SetRotate(int degrees) {
    PLContextBase* ctx = ActiveContext();
    if (!ctx) return E_UNEXPECTED;
    if (LogInfo()) LogPrint("%s: %d", "PL_SetRotate", degrees);
    std::lock_guard<std::mutex> lock(ctx->paramMutex);
    const std::uint32_t before = ctx->params.flags;
    std::uint32_t f = before & ~PL_FLAG_ROTATE_MASK;
    if (degrees == 90) f |= PL_FLAG_ROTATE90;
    if (degrees == 180) f |= PL_FLAG_ROTATE180;
    if (degrees == 270) f |= PL_FLAG_ROTATE270;
    ctx->params.flags = f;
    return f == before ? S_FALSE : S_OK;
}

// Tells whether the image is turned by a quarter, which exchanges its width and height. A 270 flag
// counts only when the 180 flag is not set with it.
bool PLHlperBase::IsRotated90() const {
    PLContextBase* ctx = ActiveContext();
    if (!ctx) return false;
    std::lock_guard<std::mutex> lock(ctx->paramMutex);
    const std::uint32_t f = ctx->params.flags;
    return (f & PL_FLAG_ROTATE90) || ((f & PL_FLAG_ROTATE270) && !(f & PL_FLAG_ROTATE180));
}

// The context that sharpens in software: the 8-bit one if it exists, else the 16-bit one on models
// with HighBitDepth. Null means there is none; PL_SetUSM turns that into an error, and the
// hand-over methods do nothing.
PLContextBase* PLHlperBase::UsmContext() const {
    if (ctx8) return ctx8;
    return HasFlag(ModelFlag::HighBitDepth) ? static_cast<PLContextBase*>(ctx16) : nullptr;
}

// The strength is shifted into the flags without masking, so it must already be within its limit.
// PL_SetUSM, LoadUsm and UsmIntoNewContext each hold it to 500 at most.
void PLHlperBase::HandUsmToContext() {
    PLContextBase* ctx = UsmContext();
    if (!ctx) return;
    std::lock_guard<std::mutex> lock(ctx->paramMutex);
    ctx->params.flags =
        (ctx->params.flags & ~PL_FLAG_USM_MASK) | (std::uint32_t{usmStrength} << PL_FLAG_USM_SHIFT);
    ctx->usmRadius = usmRadius;
    ctx->usmThreshold = usmThreshold;
}

// The values travel in both directions: the strength comes from the new context's parameters into
// the helper, cut to 500, and then all three are handed back so that radius and threshold reach
// the context too.
void PLHlperBase::UsmIntoNewContext() {
    PLContextBase* ctx = UsmContext();
    if (!ctx) return;
    {
        std::lock_guard<std::mutex> lock(ctx->paramMutex);
        usmStrength = static_cast<std::uint16_t>(std::min<std::uint32_t>(PL_UsmAmount(ctx->params), 500));
    }
    HandUsmToContext();
}

void PLHlperBase::LoadUsm() {
    if (plhelper::StoreActive(store)) {
        usmStrength = store->get("UsmStrength", usmStrength, std::uint16_t{0}, std::uint16_t{500});
        usmRadius = store->get("UsmRadius", usmRadius, std::uint8_t{1}, std::uint8_t{10});
        usmThreshold = store->get("UsmThreshold", usmThreshold, std::uint8_t{0}, std::uint8_t{255});
    }
    // These limits apply whether or not a store was read, so after this call the strength is at
    // most 500 and the radius lies in 1..10.
    usmStrength = std::min<std::uint16_t>(usmStrength, 500);
    usmRadius = std::clamp<std::uint8_t>(usmRadius, 1, 10);
}

void PLHlperBase::SaveUsm() {
    if (!store) return;
    store->put("UsmStrength", usmStrength);
    store->put("UsmRadius", usmRadius);
    store->put("UsmThreshold", usmThreshold);
}

// One 32-bit value carries three settings: bits 0-15 the strength, 16-23 the radius, 24-31 the
// threshold. 0x05030064 means strength 100, radius 3, threshold 5. A radius of 0 selects the
// default of 2; a strength above 500 or a radius above 10 is refused before anything changes.
HRESULT PLHlperBase::PL_SetUSM(std::uint32_t value) {
    const auto strength = static_cast<std::uint16_t>(value & 0xFFFF);
    auto radius = static_cast<std::uint8_t>((value >> 16) & 0xFF);
    const auto threshold = static_cast<std::uint8_t>(value >> 24);
    if (PLHlperHasUSM()) {
        if (strength > 500) return E_INVALIDARG;
        if (radius == 0) radius = 2;
        if (radius > 10) return E_INVALIDARG;
        if (strength == usmStrength && radius == usmRadius && threshold == usmThreshold) return S_FALSE;
        // All three fields take the new values before the write and are restored together if it
        // fails, so the store and the helper do not end up with a setting the camera refused.
        const std::uint16_t s0 = std::exchange(usmStrength, strength);
        const std::uint8_t r0 = std::exchange(usmRadius, radius), t0 = std::exchange(usmThreshold, threshold);
        const HRESULT hr = PLHlperSetUSM(strength, radius, threshold);
        if (FAILED(hr)) {
            usmStrength = s0;
            usmRadius = r0;
            usmThreshold = t0;
            return hr;
        }
        SaveUsm();
        return S_OK;
    }
    // Software sharpening: the helper keeps the three values as for a camera that sharpens itself, hands
    // them to the context (and to every context a later start makes) and persists them under the same keys.
    if (!UsmContext()) return E_UNEXPECTED;
    if (LogInfo()) LogPrint("%s: 0x%08x", "PL_SetUSM", value);
    if (strength > 500) return E_INVALIDARG;
    if (radius == 0) radius = 2;
    if (radius > 10) return E_INVALIDARG;
    usmStrength = strength;
    usmRadius = radius;
    usmThreshold = threshold;
    HandUsmToContext();
    SaveUsm();
    return S_OK;
}

// Repeating the current level returns S_FALSE without a device write, and the store is updated
// only after the camera accepted the level.
HRESULT PLHlperBase::SetDenoise(std::uint8_t level) {
    if (level == denoise) return S_FALSE;
    const HRESULT hr = storeForWrite(denoise, level, [&] { return PLHlperSetDenoise(level); });
    if (SUCCEEDED(hr) && store) store->put("Denoise", level);
    return hr;
}

HRESULT PLHlperBase::PL_SetVignetEnable(bool on) {
    if (!ActiveContext()) return E_UNEXPECTED;
    WithContext([&](auto* c) {
        {
            // The lock ends before the tables are rebuilt, and the rebuild has to follow the flag
            // because it works from the context.
            std::lock_guard<std::mutex> lock(c->paramMutex);
            c->params.vignetOn = on ? 1 : 0;
        }
        PL_UpdateVignetTables(c);
    });
    return S_OK;
}

// ---- flat field and dark field ----

HRESULT PLHlperBase::PL_FfcOnce() {
    PLContextBase* ctx = ActiveContext();
    // The leading :: is needed here and in the next three methods: inside the class the plain name
    // finds the member, which hides the free function.
    return ctx ? ::PL_FfcOnce(ctx) : E_UNEXPECTED;
}
HRESULT PLHlperBase::PL_DfcOnce() {
    PLContextBase* ctx = ActiveContext();
    return ctx ? ::PL_DfcOnce(ctx) : E_UNEXPECTED;
}
HRESULT PLHlperBase::PL_SetFfcStatus(std::int32_t status) {
    PLContextBase* ctx = ActiveContext();
    return ctx ? ::PL_SetFfcStatus(ctx, status) : E_UNEXPECTED;
}
HRESULT PLHlperBase::PL_SetDfcStatus(std::int32_t status) {
    PLContextBase* ctx = ActiveContext();
    return ctx ? ::PL_SetDfcStatus(ctx, status) : E_UNEXPECTED;
}

// Works out the frame size and region that the calibration data must match, then imports or
// exports dark-field or flat-field data through the overload for the 8-bit or 16-bit context.
HRESULT PLHlperBase::CalibrationFile(bool dark, bool import, const plat::wchar16* path) {
    if (!ActiveContext()) return E_UNEXPECTED;
    if (!path) return E_POINTER;
    // The frame as the drivers get it: the region of interest (upside down when the camera's rows are, as
    // the capture engine hands it over) or the whole output, then binned.
    const auto binning = static_cast<std::uint8_t>(std::max(PLHlperGetBinning() & 0x7F, 1));
    RECT roi{};
    PLHlperGetRoi(&roi);
    const bool hasRoi = !zeroRect(roi);
    std::int64_t w = outputWidth, h = outputHeight;
    RECT region = roi;
    if (hasRoi) {
        w = std::int64_t{roi.right} - roi.left;
        h = std::int64_t{roi.bottom} - roi.top;
        if (upsideDown.load()) {
            const auto H = static_cast<std::int32_t>(std::min<std::uint32_t>(frameHeight, 0x7FFFFFFF));
            // Mirrors the region without changing its height: with H = 3000, rows 200 to 1200
            // become 1800 to 2800.
            region.top = H - roi.bottom;
            region.bottom = H - roi.top;
        }
    }
    // The size is binned but the region stays in unbinned coordinates; the binning factor is
    // passed along with both.
    w = BinnedExtent<std::int64_t>(w, binning);
    h = BinnedExtent<std::int64_t>(h, binning);
    const int iw = static_cast<int>(std::clamp<std::int64_t>(w, 0, 1 << 20));
    const int ih = static_cast<int>(std::clamp<std::int64_t>(h, 0, 1 << 20));
    const RECT* r = hasRoi ? &region : nullptr;
    // The 8-bit context takes precedence; the 16-bit one is used when there is none.
    if (PLContext8* c = ctx8) {
        if (dark)
            return import ? PL_DfcImport(c, path, iw, ih, r, binning)
                          : PL_DfcExport(c, path, iw, ih, r, binning);
        return import ? PL_FfcImport(c, path, iw, ih, r, binning) : PL_FfcExport(c, path, iw, ih, r, binning);
    }
    PLContext16* c = ctx16;
    if (dark)
        return import ? PL_DfcImport(c, path, iw, ih, r, binning) : PL_DfcExport(c, path, iw, ih, r, binning);
    return import ? PL_FfcImport(c, path, iw, ih, r, binning) : PL_FfcExport(c, path, iw, ih, r, binning);
}

// ---- device settings ----

std::uint16_t PLHlperBase::BlackLevelOfFormat() const {
    // An 8-bit format of a model with deep formats takes the level in 8-bit units.
    if (!HasFlag(ModelFlag::HighBitDepth) || PixelFormatIs16Bit(pixelFormat)) return blackLevel;
    // The field keeps the level in the unshifted units. With a shift of 4, for example, a kept 160
    // is reported and sent as 10.
    return static_cast<std::uint16_t>(blackLevel >> plhelper::BlackLevelUnitOf(modelFlags).shift);
}

HRESULT PLHlperBase::GetBlackLevel(std::uint32_t* out) {
    if (!HasFlag(ModelFlag::BlackLevel)) return E_NOTIMPL;
    if (!out) return E_POINTER;
    *out = BlackLevelOfFormat();
    return S_OK;
}

HRESULT PLHlperBase::SetBlackLevel(std::uint32_t value) {
    if (!HasFlag(ModelFlag::BlackLevel)) return E_NOTIMPL;
    // The limit applies to unshifted units, whatever the current pixel format; the conversion
    // happens in ApplyBlackLevel on the way to the camera.
    if (value > plhelper::BlackLevelUnitOf(modelFlags).bound) return E_INVALIDARG;
    return storeForWrite(blackLevel, static_cast<std::uint16_t>(value), [&] {
        contextMutex_.assertHeld(); // as this function's caller holds it
        return ApplyBlackLevel();
    });
}

// Sends the level already held in the field, converted for the current pixel format, so the field
// must be set before the call.
HRESULT PLHlperBase::ApplyBlackLevel() {
    return PLHlperSetBlackLevel(BlackLevelOfFormat());
}

HRESULT PLHlperBase::SetFan(std::uint16_t level) {
    if (!HasFlag(ModelFlag::Fan)) return E_NOTIMPL;
    if (!model || level > model->maxFan) return E_INVALIDARG;
    return storeForWrite(fanLevel, level, [&] {
        contextMutex_.assertHeld(); // as this function's caller holds it (the analysis sees no lambda's caller)
        // The fan stops only once the cooler is off: a cooler that stays on (busy device, refused switch)
        // keeps its fan, and the switch's failure is the answer.
        if (level == 0 && HasAllFlags(ModelFlag::TecOnOff | ModelFlag::Tec)) {
            const HRESULT hr = SetTEC(0);
            if (FAILED(hr)) return hr;
            // On the Kelp1, Kelp2 and Kelp3/Kelp4/Dune boards fan level 0 also clears the cooler's enable
            // register: a cooler switch too, so it waits for the device-busy mark as SetTEC does.
            BeforeDeviceBusyTake();
            // SetTEC's own mark was released when it returned, so it can be taken again here. If
            // it is held elsewhere the answer is E_PENDING, a failure code, and the old fan level
            // is restored.
            const plhelper::DeviceBusyMark mark(deviceBusy);
            return mark.held() ? PLHlperSetFan(level) : E_PENDING;
        }
        return PLHlperSetFan(level);
    });
}

HRESULT PLHlperBase::SetTEC(int on) {
    if (!HasAllFlags(ModelFlag::TecOnOff | ModelFlag::Tec)) return E_NOTIMPL;
    return storeForWrite(tecOn, on ? 1u : 0u, [&] {
        contextMutex_.assertHeld(); // as this function's caller holds it
        // A cooler must not start with the fan standing still, so a stopped fan is first set to
        // the model's highest level. A fan already running keeps its level.
        if (on && fanLevel == 0 && model && model->maxFan)
            SetFan(static_cast<std::uint16_t>(std::min<std::uint32_t>(model->maxFan, 0xFFFF)));
        BeforeDeviceBusyTake();
        const plhelper::DeviceBusyMark mark(deviceBusy);
        return mark.held() ? PLHlperSetTEC(on) : E_PENDING;
    });
}

// On models with a switchable cooler the reading takes the same device-busy mark as the cooler
// switch, so the two do not overlap. E_PENDING means nothing was read; other models are read
// directly.
HRESULT PLHlperBase::ReadTemperature(std::int16_t* out) {
    if (!out) return E_POINTER;
    if (!HasAllFlags(ModelFlag::TecOnOff | ModelFlag::Tec)) return PLHlperGetTemperature(out);
    BeforeDeviceBusyTake();
    plhelper::DeviceBusyMark mark(deviceBusy);
    if (!mark.held()) return E_PENDING;
    return PLHlperGetTemperature(out);
}

HRESULT PLHlperBase::SetHeat(std::int16_t level) {
    if (!HasFlag(ModelFlag::Heater)) return E_NOTIMPL;
    // The sign is checked before the cast below, where -1 would become 65535.
    if (level < 0 || level > PLHlperGetHeatMax()) return E_INVALIDARG;
    const auto v = static_cast<std::uint16_t>(level);
    return storeForWrite(heatLevel, v, [&] { return PLHlperSetHeat(v); });
}

HRESULT PLHlperBase::SetLightSource(std::uint16_t index) {
    if (!HasFlag(ModelFlag::LightSource)) return E_NOTIMPL;
    // The maximum is itself a valid index.
    if (index > PLHlperGetLightSourceMax()) return E_INVALIDARG;
    return storeForWrite(lightSource, index, [&] { return PLHlperSetLightSource(index); });
}

void PLHlperBase::LoadGlobalResetMode() {
    if (!plhelper::StoreActive(store) || !PLHlperIsTriggerMode()) return;
    int mode = 0;
    // The reading serves as a probe: a camera that cannot report the mode is not written to. The
    // value read is not used, and the stored mode, or 0 if none is stored, is written.
    if (FAILED(PLHlperGetGlobalResetMode(&mode))) return;
    PLHlperSetGlobalResetMode(store->get("GlobalResetMode", 0, 0, 1));
}
