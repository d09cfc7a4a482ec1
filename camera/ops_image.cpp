// The camera object's image settings: resolution index, exposure and auto exposure, the setting rectangles,
// vignetting, white and black balance, colour and tone, flips, user tables, light frequency, skip, level
// range, histograms, bit depth and pixel format. Each acts on the pipeline helper's active context; values a
// frame reads are written under the context's parameter mutex and tables are rebuilt aside and published
// whole, so a frame sees either the old or the new setting, never a mix.
#include "camera/base_impl.h"
#include "camera/engine_internal.h"
#include "camera/ops_internal.h"

#include "camera/velkor_options.h"
#include "core/catalog/model_info.h"
#include "core/config/implcfg.h"
#include "core/runtime/log.h"
#include "core/usb/usb_device.h"
#include "format/pixel_format.h"
#include "pipeline/ae/auto_exposure.h"
#include "pipeline/balance/temp_tint.h"
#include "pipeline/helper/helper_internal.h"
#include "pipeline/helper/pl_helper.h"
#include "pipeline/tables/builders.h"
#include "pipeline/tables/context_tables.h"
#include "pipeline/util/numeric.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// The active context typed: f(PLContext8*) or f(PLContext16*); false without one.
template <class F> bool withContext(PLHlperBase* h, F&& f) REQUIRES_SHARED(h->Contexts()) {
    // A null helper and a helper without a context both give false and leave the callback
    // uncalled, so a caller that ignores the result must have checked for a context beforehand, as
    // putHsb and putToneSetting do.
    if (!h) return false;
    // The 8-bit context wins when both pointers are set. The callback gets the concrete pointer
    // type, so the generic lambdas passed in are compiled once for each context class and can call
    // the typed table builders without a cast.
    if (h->ctx8) {
        f(h->ctx8);
        return true;
    }
    if (h->ctx16) {
        f(h->ctx16);
        return true;
    }
    return false;
}

// For code that needs just the fields of the common base. The null check on the helper is made
// here, so a single test of the returned pointer covers both a missing helper and a missing
// context.
PLContextBase* active(PLHlperBase* h) REQUIRES_SHARED(h->Contexts()) {
    return h ? h->ActiveContext() : nullptr;
}

// A copy of the block under the parameter mutex.
PLParamBlock readParams(PLContextBase* ctx) {
    // The whole block is copied in one locked step, so fields taken from the same copy belong
    // together. Two separate calls may straddle a setter, which is why getters that report several
    // fields keep one copy.
    std::lock_guard<std::mutex> g(ctx->paramMutex);
    return ctx->params;
}

bool tempTintMode(const Implcfg* store) {
    return plhelper::StoreTempTint(store);
}

// Copies `n` entries and extends the last one over the rest of `out` (entries above the caller's depth read
// its top value).
template <class S> std::vector<S> copyTable(const S* in, std::size_t n, std::size_t size) {
    // A null input yields an empty vector instead of a table. Otherwise n must be at least 1,
    // because the fill reads in[n - 1], and at most size, because the copy does not check the room
    // in the output.
    std::vector<S> out;
    if (!in) return out;
    out.resize(size);
    std::copy(in, in + n, out.begin());
    // With n = 4096 and size = 65536, entries 0 to 4095 are the caller's and entries 4096 to 65535
    // all repeat entry 4095.
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), in[n - 1]);
    return out;
}

} // namespace

// ---- exposure ----

HRESULT BaseImpl::get_AutoExpoEnable(std::int32_t* enable) {
    const ContextGuard held(helper);
    if (!enable) return E_POINTER;
    PLContextBase* ctx = active(helper);
    if (!ctx) return E_UNEXPECTED;
    *enable = static_cast<std::int32_t>(readParams(ctx).aeMode);
    return S_OK;
}

HRESULT BaseImpl::put_AutoExpoEnable(std::int32_t enable) {
    const ContextGuard held(helper);
    if (!helper) return E_UNEXPECTED;
    // The mode in force is read before anything is written, because it is what a failure goes back
    // to. Without a context the read fails, known is false and no rollback is attempted.
    std::int32_t before = 0;
    // This call takes its own ContextGuard while the one above is still held, so the guard has to
    // tolerate nesting on one thread.
    const bool known = SUCCEEDED(get_AutoExpoEnable(&before));
    // The mode and the device's real-time mode that follows it are one change: the first's write or the
    // second's failed takes both back.
    const auto setMode = [&](std::int32_t mode) REQUIRES(helper->Contexts()) {
        const HRESULT hr = helper->PL_SetAutoExpoEnable(mode);
        // A nonzero ddrDepth leaves the device's real-time mode alone; the result of the mode
        // write is then the whole answer.
        if (FAILED(hr) || ddrDepth != 0) return hr;
        const HRESULT realtime = UpdateDeviceRealtime();
        return FAILED(realtime) ? realtime : hr;
    };
    const FailedRequestWatch watch; // written out here, so that the analysis sees the guard above
    const HRESULT hr = watch.Result(setMode(enable));
    // The rollback runs the same two steps with the old mode. Its own result is dropped, so the
    // caller gets the error that caused it and not the outcome of the repair.
    if (FAILED(hr) && known) setMode(before);
    return hr;
}

HRESULT BaseImpl::get_AutoExpoTarget(std::uint16_t* target) {
    const ContextGuard held(helper);
    if (!target) return E_POINTER;
    PLContextBase* ctx = active(helper);
    if (!ctx) return E_FAIL;
    *target = readParams(ctx).aeTarget;
    return S_OK;
}

HRESULT BaseImpl::put_AutoExpoTarget(std::uint16_t target) {
    const ContextGuard held(helper);
    // Only the low byte of the argument is used from here on, for the range check, the comparison
    // and the stored value. The accepted range is 16 to 220, both ends included.
    const auto t = static_cast<std::uint8_t>(target & 0xFF);
    if (t < 16 || t > 220) return E_INVALIDARG;
    PLContextBase* ctx = active(helper);
    if (!ctx) return E_FAIL;
    // The comparison and the writes below share one lock, so the target and the two auto exposure
    // state fields change together for whoever takes the same mutex.
    std::lock_guard<std::mutex> g(ctx->paramMutex);
    // Setting the current target again leaves without touching ctx->ae, so a client that repeats
    // the same value does not keep resetting the counter and status.
    if (ctx->params.aeTarget == t) return S_OK;
    if (LogInfo()) LogPrint("%s: %hhu", "PL_SetAutoExpoTarget", t);
    ctx->params.aeTarget = t;
    ctx->ae.counter = 2;
    ctx->ae.status = 0;
    return S_OK;
}

HRESULT BaseImpl::put_ExpoCallback(VelkorExpoCallback fn, void* ctx) {
    setExpoCallback(fn, ctx);
    return S_OK;
}

namespace {
// An exposure value of the context; without one the helper's last written value and E_UNEXPECTED.
template <class T, class Last, class Field>
HRESULT getExposure(PLHlperBase* h, T* out, Last last, Field field) REQUIRES_SHARED(h->Contexts()) {
    // Unlike most getters here, the failure without a context still writes the output: the caller
    // gets the helper's last value together with E_UNEXPECTED. A null helper has no such value, so
    // the output stays untouched.
    if (!out) return E_POINTER;
    if (!h) return E_UNEXPECTED;
    PLContextBase* ctx = active(h);
    if (!ctx) {
        *out = last(h);
        return E_UNEXPECTED;
    }
    *out = field(readParams(ctx));
    return S_OK;
}
} // namespace

HRESULT BaseImpl::get_ExpoTime(std::uint32_t* us) {
    const ContextGuard held(helper);
    // The two lambdas name the same quantity in its two homes: the helper's atomic, used when no
    // context exists, and the parameter block of the active context.
    return getExposure(
        helper, us, [](PLHlperBase* h) { return h->lastExpoTime.load(); },
        [](const PLParamBlock& b) { return b.expoTime; });
}

HRESULT BaseImpl::put_ExpoTime(std::uint32_t us) {
    // The check for a lost device comes before the guard and the helper, so a removed camera
    // reports kDeviceGone rather than whatever a write to it would return.
    if (DeviceGone()) return kDeviceGone;
    const ContextGuard held(helper);
    return helper ? helper->PL_SetExpoTime(us) : E_UNEXPECTED;
}

HRESULT BaseImpl::get_ExpoAGain(std::uint16_t* percent) {
    const ContextGuard held(helper);
    return getExposure(
        helper, percent, [](PLHlperBase* h) { return h->lastGain.load(); },
        [](const PLParamBlock& b) { return b.gain; });
}

HRESULT BaseImpl::put_ExpoAGain(std::uint16_t percent) {
    if (DeviceGone()) return kDeviceGone;
    const ContextGuard held(helper);
    return helper ? helper->PL_SetExpoAGain(percent) : E_UNEXPECTED;
}

HRESULT BaseImpl::get_RealExpoTime(std::uint32_t* us) {
    const ContextGuard held(helper);
    if (!us) return E_POINTER;
    PLContextBase* ctx = active(helper);
    if (!ctx) return E_UNEXPECTED;
    // PL_RoundExpoTimeToHZ is given the context as well as the time, so the mutex is held across
    // the call and not just while expoTime is read. The stored time itself is not changed by this
    // getter.
    std::lock_guard<std::mutex> g(ctx->paramMutex);
    *us = PL_RoundExpoTimeToHZ(ctx, ctx->params.expoTime);
    return S_OK;
}

HRESULT BaseImpl::put_AutoExpoMax(std::uint32_t maxTime, std::uint16_t maxGain) {
    const ContextGuard held(helper);
    if (helper) helper->PL_SetAutoExpoMax(maxTime, maxGain);
    return S_OK;
}

HRESULT BaseImpl::get_AutoExpoMax(std::uint32_t* maxTime, std::uint16_t* maxGain) {
    const ContextGuard held(helper);
    // Either output may be null when the caller wants just one limit. Without a helper both are
    // left as they were and the result is still S_OK, so callers should initialise them.
    if (helper) {
        if (maxTime) *maxTime = StoredSetting(helper, helper->aeMaxTime);
        if (maxGain) *maxGain = StoredSetting(helper, helper->aeMaxGain);
    }
    return S_OK;
}

HRESULT BaseImpl::put_AutoExpoMin(std::uint32_t minTime, std::uint16_t minGain) {
    const ContextGuard held(helper);
    if (!helper) return S_OK;
    // Zero selects the default of 10000 for the time and 100 for the gain; the lower end of the
    // helper's range is then applied as a floor. With expoRange[0] = 50, a request of 0 gives
    // 10000 and a request of 20 gives 50.
    const std::uint32_t t = std::max(minTime ? minTime : 10000u, helper->expoRange[0]);
    const std::uint16_t g = std::max<std::uint16_t>(minGain ? minGain : 100, helper->gainRange[0]);
    // The helper's copy is written before the context is looked up, so a minimum set while no
    // context exists is still kept and the call succeeds.
    helper->aeMinTime = t;
    helper->aeMinGain = g;
    PLContextBase* ctx = active(helper);
    if (!ctx) return S_OK;
    std::lock_guard<std::mutex> l(ctx->paramMutex);
    if (t > ctx->expoMin) ctx->aeExpoMin = t;
    if (g > ctx->gainMin) ctx->aeGainMin = g;
    return S_OK;
}

HRESULT BaseImpl::get_AutoExpoMin(std::uint32_t* minTime, std::uint16_t* minGain) {
    const ContextGuard held(helper);
    if (helper) {
        if (minTime) *minTime = StoredSetting(helper, helper->aeMinTime);
        if (minGain) *minGain = StoredSetting(helper, helper->aeMinGain);
    }
    return S_OK;
}

// ---- rectangles: 0 auto exposure, 1 white balance, 2 black balance, 3 all ----

HRESULT BaseImpl::putRect(int which, const RECT* rect) {
    if (!helper) return E_INVALIDARG;
    switch (which) {
    case 0:
        return helper->PL_SetAERect(rect);
    case 1:
        return helper->PL_SetAWBRect(rect);
    case 2:
        return helper->PL_SetABBRect(rect);
    default:
        return helper->PL_SetAllRects(rect);
    }
}

HRESULT BaseImpl::getRect(int which, RECT* rect) {
    if (!rect) return E_POINTER;
    PLContextBase* ctx = active(helper);
    if (!ctx) return E_UNEXPECTED;
    // The rectangle in force is the pixel rectangle the setter stored (the block's copy in setting units is
    // refreshed only when the settings are saved); it goes back to frame coordinates by the inverse of the
    // setter's scaling, truncated toward zero.
    RECT px;
    {
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        // Index 1 falls through to the white balance rectangle, and so would 3. get_AllRects
        // passes 1, so after the rectangles were set separately it reports the white balance one.
        px = which == 0 ? ctx->aeRectPx : (which == 2 ? ctx->bbRectPx : ctx->wbRectPx);
    }
    const std::int64_t w = ctx->frameWidth, h = ctx->frameHeight;
    // An output size of zero is raised to 1 to keep the divisions below defined. The 64-bit
    // operands also keep the product of coordinate and frame size from overflowing before it is
    // divided.
    const std::int64_t ow = std::max<std::int64_t>(ctx->outputWidth, 1);
    const std::int64_t oh = std::max<std::int64_t>(ctx->outputHeight, 1);
    // With a frame width of 3000 and an output width of 2000, a stored left edge of 101 becomes
    // 101 * 3000 / 2000 = 151.5 and is returned as 151. A rectangle read back may therefore differ
    // slightly from the one that was set.
    rect->left = static_cast<std::int32_t>(px.left * w / ow);
    rect->right = static_cast<std::int32_t>(px.right * w / ow);
    rect->top = static_cast<std::int32_t>(px.top * h / oh);
    rect->bottom = static_cast<std::int32_t>(px.bottom * h / oh);
    return S_OK;
}

HRESULT BaseImpl::put_AERect(const RECT* rect) {
    const ContextGuard held(helper);
    return putRect(0, rect);
}
HRESULT BaseImpl::put_AWBRect(const RECT* rect) {
    const ContextGuard held(helper);
    return putRect(1, rect);
}
HRESULT BaseImpl::put_ABBRect(const RECT* rect) {
    const ContextGuard held(helper);
    return putRect(2, rect);
}
HRESULT BaseImpl::put_AllRects(const RECT* rect) {
    const ContextGuard held(helper);
    return putRect(3, rect);
}
HRESULT BaseImpl::get_AERect(RECT* rect) {
    const ContextGuard held(helper);
    return getRect(0, rect);
}
HRESULT BaseImpl::get_AWBRect(RECT* rect) {
    const ContextGuard held(helper);
    return getRect(1, rect);
}
HRESULT BaseImpl::get_ABBRect(RECT* rect) {
    const ContextGuard held(helper);
    return getRect(2, rect);
}
HRESULT BaseImpl::get_AllRects(RECT* rect) {
    const ContextGuard held(helper);
    return getRect(1, rect);
}

HRESULT BaseImpl::put_AERectBlink(std::int32_t on) {
    const ContextGuard held(helper);
    PLContextBase* ctx = active(helper);
    if (!ctx) return E_UNEXPECTED;
    // The blink switch is an atomic on the context and not part of the parameter block, so neither
    // this setter nor its getter needs the parameter mutex. Any nonzero argument is stored as 1.
    ctx->aeRectBlink.store(on ? 1 : 0);
    return S_OK;
}

HRESULT BaseImpl::get_AERectBlink(std::int32_t* on) {
    const ContextGuard held(helper);
    if (!on) return E_POINTER;
    PLContextBase* ctx = active(helper);
    if (!ctx) return E_UNEXPECTED;
    *on = ctx->aeRectBlink.load() ? 1 : 0;
    return S_OK;
}

// ---- vignetting ----

HRESULT BaseImpl::put_VignetEnable(std::int32_t enable) {
    const ContextGuard held(helper);
    return helper ? helper->PL_SetVignetEnable(enable != 0) : E_UNEXPECTED;
}

HRESULT BaseImpl::get_VignetEnable(std::int32_t* enable) {
    const ContextGuard held(helper);
    if (!enable) return E_POINTER;
    PLContextBase* ctx = active(helper);
    if (!ctx) return E_UNEXPECTED;
    *enable = readParams(ctx).vignetOn ? 1 : 0;
    return S_OK;
}

// One setter serves both vignetting values: amount selects which field takes the new number.
// Out-of-range input is clamped rather than refused, so a start of 0.5 is stored as 0.25 and the
// call returns S_OK.
HRESULT BaseImpl::putVignet(bool amount, double value) {
    // NaN has to be refused up front, because its comparisons are all false and std::clamp would
    // hand it through unchanged into the parameter block.
    if (std::isnan(value)) return E_INVALIDARG;
    const bool had = withContext(helper, [&](auto* c) {
        bool on;
        {
            std::lock_guard<std::mutex> g(c->paramMutex);
            if (amount)
                c->params.vignetAmount = std::clamp(value, -100.0, 100.0);
            else
                c->params.vignetStart = std::clamp(value, 0.0, 0.25);
            // Both fields are clamped again, including the one this call did not set, so the table
            // builder finds the pair in range whichever of the two was changed.
            c->params.vignetStart = std::clamp(c->params.vignetStart, 0.0, 0.25);
            c->params.vignetAmount = std::clamp(c->params.vignetAmount, -100.0, 100.0);
            on = c->params.vignetOn != 0;
        }
        // The switch was read under the lock, but the rebuild runs after the lock is released, so
        // it does not keep readers of the block waiting. While vignetting is off the new value is
        // just stored and no tables are built.
        if (on) PL_UpdateVignetTables(c);
    });
    return had ? S_OK : E_UNEXPECTED;
}

HRESULT BaseImpl::put_VignetAmount(double amount) {
    const ContextGuard held(helper);
    return putVignet(true, amount);
}
HRESULT BaseImpl::put_VignetStart(double start) {
    const ContextGuard held(helper);
    return putVignet(false, start);
}

HRESULT BaseImpl::get_VignetAmount(double* amount) {
    const ContextGuard held(helper);
    if (!amount) return E_POINTER;
    PLContextBase* ctx = active(helper);
    if (!ctx) {
        *amount = 0.0;
        return E_UNEXPECTED;
    }
    *amount = readParams(ctx).vignetAmount;
    return S_OK;
}

HRESULT BaseImpl::get_VignetStart(double* start) {
    const ContextGuard held(helper);
    if (!start) return E_POINTER;
    PLContextBase* ctx = active(helper);
    // Without a context the middle of the allowed range, 0.125, is written along with the error,
    // so a caller that ignores the result still gets a valid start.
    if (!ctx) {
        *start = 0.125;
        return E_UNEXPECTED;
    }
    *start = readParams(ctx).vignetStart;
    return S_OK;
}

// ---- white balance ----

namespace {
bool isMono(const ModelInfo* m) {
    // A null model counts as not monochrome, so the colour settings are not refused on that ground
    // and the later checks for a helper or context decide.
    return m && (m->flags & ModelFlag::Mono);
}
} // namespace

HRESULT BaseImpl::put_WhiteBalanceGain(const std::int32_t gain[3]) {
    const ContextGuard held(helper);
    if (isMono(model)) return E_NOTIMPL;
    if (!gain) return E_POINTER;
    return helper ? helper->PL_SetWhiteBalanceGain(gain) : E_UNEXPECTED;
}

HRESULT BaseImpl::get_WhiteBalanceGain(std::int32_t gain[3]) {
    const ContextGuard held(helper);
    if (isMono(model)) return E_NOTIMPL;
    if (!gain) return E_POINTER;
    // Gains and temperature with tint are two exclusive ways of running white balance, chosen in
    // the settings store. In temperature and tint mode this getter refuses, while get_TempTint
    // refuses in the other mode.
    if (tempTintMode(store)) return E_NOTIMPL;
    PLContextBase* ctx = active(helper);
    if (!ctx) return E_UNEXPECTED;
    // Without a colour stage there are no gains to report.
    if (!ctx->colour) return S_FALSE;
    // The stored gains carry an offset of 128, which the loop takes off: a stored 128 is reported
    // as 0 and a stored 150 as 22. All three are read under one lock, so they come from the same
    // setting.
    std::lock_guard<std::mutex> g(ctx->paramMutex);
    for (int k = 0; k < 3; ++k)
        gain[k] = ctx->wbGain[k] - 128;
    return S_OK;
}

HRESULT BaseImpl::put_TempTint(std::int32_t temperature, std::int32_t tint) {
    const ContextGuard held(helper);
    if (isMono(model)) return E_NOTIMPL;
    if (!tempTintMode(store)) return E_NOTIMPL;
    // Both ranges include their ends: 2000 to 15000 for the temperature and 200 to 2500 for the
    // tint. The check precedes the conversion, so TempTint2Gain sees values from these ranges
    // only.
    if (temperature < 2000 || temperature > 15000 || tint < 200 || tint > 2500) return E_INVALIDARG;
    PLContextBase* ctx = active(helper);
    if (!ctx) return E_FAIL;
    if (LogInfo()) LogPrint("%s: %d, %d", "PL_SetWhiteBalanceTempTint", temperature, tint);
    // Without a colour stage nothing is kept: say so instead of claiming it was stored.
    if (!ctx->colour) return S_FALSE;
    withContext(helper, [&](auto* c) {
        int g3[3];
        // The conversion works on a local array before the lock is taken. The two settings and the
        // three gains derived from them are then stored in one locked step, so a reader under the
        // mutex cannot find new settings beside old gains.
        TempTint2Gain(temperature, tint, g3);
        {
            std::lock_guard<std::mutex> g(c->paramMutex);
            c->params.temperature = temperature;
            c->params.tint = tint;
            for (int k = 0; k < 3; ++k)
                c->wbGain[k] = g3[k];
        }
        // The table is rebuilt from the values just stored, so this has to follow the locked
        // block.
        PL_UpdateWBLut(c);
    });
    // The store is written last, after the setting has reached the context. The earlier returns
    // for a bad range, a missing context or a missing colour stage leave the saved values alone.
    if (store) {
        store->put("WhiteBalanceTemp", temperature);
        store->put("WhiteBalanceTint", tint);
    }
    return S_OK;
}

HRESULT BaseImpl::get_TempTint(std::int32_t* temperature, std::int32_t* tint) {
    const ContextGuard held(helper);
    if (isMono(model)) return E_NOTIMPL;
    // One of the two pointers may be null; the call is refused when both are. Both values come
    // from one copy of the block, so they are a matching pair.
    if (!temperature && !tint) return E_POINTER;
    if (!tempTintMode(store)) return E_NOTIMPL;
    PLContextBase* ctx = active(helper);
    if (!ctx) return E_UNEXPECTED;
    const PLParamBlock b = readParams(ctx);
    if (temperature) *temperature = b.temperature;
    if (tint) *tint = b.tint;
    return S_OK;
}

HRESULT BaseImpl::put_InitWBGain(const std::uint16_t gain[3]) {
    const ContextGuard held(helper);
    if (isMono(model)) return E_NOTIMPL;
    if (!gain) return E_POINTER;
    if (!helper) return E_UNEXPECTED;
    {
        // The operations mutex covers the copy and the apply together. Otherwise a second caller
        // could overwrite part of the three gains between this call's copy and its ApplyWBGain.
        std::lock_guard<std::mutex> g(opsMutex_);
        for (int k = 0; k < 3; ++k)
            helper->userWbGain[k] = gain[k];
        helper->ApplyWBGain();
    }
    return S_OK;
}

// ---- one-shot balance ----

namespace {
// The hook's first value travels inside the pointer argument itself: result is an integer
// converted back through intptr_t and must not be dereferenced. The two adapters below do receive
// real addresses of arrays.
void tempTintAdapter(const void* result, std::uint32_t value, void* ctx) {
    TempTintHook(static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(result)),
                 static_cast<std::int32_t>(value), ctx);
}
void wbGainAdapter(const void* gains, void* ctx) {
    WbGainHook(static_cast<const std::int32_t*>(gains), ctx);
}
void blackBalanceAdapter(const void* levels, void* ctx) {
    BlackBalanceHook(static_cast<const std::uint16_t*>(levels), ctx);
}
} // namespace

HRESULT BaseImpl::AwbOnce(VelkorTempTintCallback fn, void* ctx) {
    const ContextGuard held(helper);
    if (isMono(model)) return E_NOTIMPL;
    if (!session.Started()) return E_UNEXPECTED;
    setTempTintCallback(fn, ctx);
    if (!tempTintMode(store)) return E_NOTIMPL;
    PLContextBase* c = active(helper);
    if (!c) return E_UNEXPECTED;
    // The object is converted to VelkorImplCallback* before it becomes a void*, because a base
    // class may sit at a different address than the whole object. Whoever turns the pointer back
    // must cast to that same base type.
    helper->SetAwbOnceCallback(&tempTintAdapter, static_cast<VelkorImplCallback*>(this));
    if (LogInfo()) LogPrint("%s", "PL_AwbOnce");
    // The request is just a flag on the context, so S_OK means it was accepted and not that a
    // balance was done. The callback is installed first, so it is in place before the flag can be
    // seen. Without a colour stage no flag is raised.
    if (c->colour) c->wbOncePending.store(1);
    return S_OK;
}

HRESULT BaseImpl::AwbInit(VelkorWhiteBalanceGainCallback fn, void* ctx) {
    const ContextGuard held(helper);
    if (!session.Started()) return E_UNEXPECTED;
    setWbGainCallback(fn, ctx);
    // The test is the reverse of the one in AwbOnce: this request reports gains and is refused in
    // temperature and tint mode. Both raise the same pending flag, so the mode decides which of
    // the two can be asked for.
    if (tempTintMode(store)) return E_NOTIMPL;
    PLContextBase* c = active(helper);
    if (!c) return E_UNEXPECTED;
    helper->SetAwbInitCallback(&wbGainAdapter, static_cast<VelkorImplCallback*>(this));
    if (LogInfo()) LogPrint("%s", "PL_AwbInit");
    if (c->colour) c->wbOncePending.store(1);
    return S_OK;
}

HRESULT BaseImpl::AbbOnce(VelkorBlackBalanceCallback fn, void* ctx) {
    const ContextGuard held(helper);
    if (!session.Started()) return E_UNEXPECTED;
    PLContextBase* c = active(helper);
    if (!c) return E_UNEXPECTED;
    setBlackBalanceCallback(fn, ctx);
    helper->SetAbbOnceCallback(&blackBalanceAdapter, static_cast<VelkorImplCallback*>(this));
    if (LogInfo()) LogPrint("%s", "PL_AbbOnce");
    // Black balance has its own flag and, unlike the two white balance requests, needs no colour
    // stage, so it is raised on monochrome contexts too.
    c->bbOncePending.store(1);
    return S_OK;
}

// ---- black balance ----

HRESULT BaseImpl::put_BlackBalance(const std::uint16_t level[3]) {
    const ContextGuard held(helper);
    if (!level) return E_POINTER;
    // A monochrome sensor has a single level, so three different values are refused rather than
    // one being picked silently.
    if (isMono(model) && (level[0] != level[1] || level[1] != level[2])) return E_INVALIDARG;
    std::uint32_t limit = 256;
    const std::uint64_t f = model ? model->flags : 0;
    // The wider limits need a helper, a model with high bit depth and a 16-bit pixel format in
    // use. A level of 3000 on a Raw12 model passes in a 16-bit format, where the limit is 4096,
    // and is refused in an 8-bit one, where it stays 256.
    if (helper && (f & ModelFlag::HighBitDepth) && PixelFormatIs16Bit(helper->pixelFormat.load())) {
        if (f & ModelFlag::Raw10)
            limit = 1024;
        else if (f & (ModelFlag::Raw12 | ModelFlag::Format10))
            limit = 4096;
        else if (f & ModelFlag::Raw14)
            limit = 16384;
        else
            limit = 65536;
    }
    for (int k = 0; k < 3; ++k)
        if (level[k] > limit) return E_INVALIDARG;
    return helper ? helper->PL_SetBlackBalance(level) : E_UNEXPECTED;
}

HRESULT BaseImpl::get_BlackBalance(std::uint16_t level[3]) {
    const ContextGuard held(helper);
    if (!level) return E_POINTER;
    PLContextBase* ctx = active(helper);
    if (!ctx) return E_UNEXPECTED;
    const PLParamBlock b = readParams(ctx);
    for (int k = 0; k < 3; ++k)
        level[k] = static_cast<std::uint16_t>(b.blackBalance[k]);
    return S_OK;
}

// ---- hue, saturation, brightness (0, 1, 2) ----

HRESULT BaseImpl::putHsb(int which, std::int32_t value) {
    // The arrays are indexed by which, so it must be 0, 1 or 2: hue from -180 to 180, saturation
    // from 0 to 255, brightness from -64 to 64, ends included.
    static constexpr std::int32_t lo[3] = {-180, 0, -64}, hi[3] = {180, 255, 64};
    if (isMono(model)) return E_NOTIMPL;
    if (value < lo[which] || value > hi[which]) return E_INVALIDARG;
    if (!active(helper)) return E_FAIL;
    bool ok = false;
    withContext(helper, [&](auto* c) {
        std::int32_t hsb[3];
        {
            // PL_SetHSB takes all three values at once, so the two that are not being changed are
            // filled in from the current block. Setting the hue alone thus passes the present
            // saturation and brightness along.
            const PLParamBlock b = readParams(c);
            hsb[0] = b.hue;
            hsb[1] = b.saturation;
            hsb[2] = b.brightness;
        }
        hsb[which] = value;
        ok = PL_SetHSB(c, hsb);
    });
    return ok ? S_OK : E_FAIL;
}

HRESULT BaseImpl::put_Hue(std::int32_t hue) {
    const ContextGuard held(helper);
    return putHsb(0, hue);
}
HRESULT BaseImpl::put_Saturation(std::int32_t saturation) {
    const ContextGuard held(helper);
    return putHsb(1, saturation);
}
HRESULT BaseImpl::put_Brightness(std::int32_t brightness) {
    const ContextGuard held(helper);
    return putHsb(2, brightness);
}

namespace {
// A getter of one block field: E_NOTIMPL on a monochrome sensor when `colourOnly`, `def` and E_FAIL without a
// context.
template <class Field>
HRESULT getField(PLHlperBase* h, const ModelInfo* m, bool colourOnly, std::int32_t* out, std::int32_t def,
                 Field field) REQUIRES_SHARED(h->Contexts()) {
    // The sensor check comes before the pointer check, so a monochrome model answers E_NOTIMPL
    // even for a null output. Contrast and gamma pass false here and stay readable on such models.
    if (colourOnly && isMono(m)) return E_NOTIMPL;
    if (!out) return E_POINTER;
    PLContextBase* ctx = active(h);
    if (!ctx) {
        *out = def;
        return E_FAIL;
    }
    *out = field(readParams(ctx));
    return S_OK;
}
} // namespace

HRESULT BaseImpl::get_Hue(std::int32_t* hue) {
    const ContextGuard held(helper);
    return getField(helper, model, true, hue, 0, [](const PLParamBlock& b) { return b.hue; });
}
HRESULT BaseImpl::get_Saturation(std::int32_t* saturation) {
    const ContextGuard held(helper);
    return getField(helper, model, true, saturation, 128, [](const PLParamBlock& b) { return b.saturation; });
}
HRESULT BaseImpl::get_Brightness(std::int32_t* brightness) {
    const ContextGuard held(helper);
    return getField(helper, model, true, brightness, 0, [](const PLParamBlock& b) { return b.brightness; });
}
HRESULT BaseImpl::get_Contrast(std::int32_t* contrast) {
    const ContextGuard held(helper);
    return getField(helper, model, false, contrast, 0, [](const PLParamBlock& b) { return b.contrast; });
}
HRESULT BaseImpl::get_Gamma(std::int32_t* gamma) {
    const ContextGuard held(helper);
    return getField(helper, model, false, gamma, 100, [](const PLParamBlock& b) { return b.gamma; });
}

HRESULT BaseImpl::putToneSetting(bool contrast, std::int32_t value) {
    // The flag picks both the range and the field: contrast runs from -100 to 100, gamma from 20
    // to 180. Out-of-range input is refused here, unlike the vignetting values, which are clamped.
    if (contrast ? (value < -100 || value > 100) : (value < 20 || value > 180)) return E_INVALIDARG;
    if (!active(helper)) return E_FAIL;
    withContext(helper, [&](auto* c) {
        bool changed;
        {
            std::lock_guard<std::mutex> g(c->paramMutex);
            // The tone table depends on both values, so the one not being set is taken from the
            // block and brought into range. A stored gamma of 200 would become 180 when the
            // contrast is set, and that counts as a change.
            const std::int32_t ct = contrast ? value : std::clamp(c->params.contrast, -100, 100);
            const std::int32_t gm = contrast ? std::clamp(c->params.gamma, 20, 180) : value;
            if (LogInfo()) LogPrint("%s: %d, %d", "PL_SetContrastGamma", ct, gm);
            changed = ct != c->params.contrast || gm != c->params.gamma;
            c->params.contrast = ct;
            c->params.gamma = gm;
        }
        // Setting the values already in force skips the rebuild. The decision was made under the
        // lock; the rebuild itself runs after it is released.
        if (changed) PL_UpdateToneLut(c);
    });
    return S_OK;
}

HRESULT BaseImpl::put_Contrast(std::int32_t contrast) {
    const ContextGuard held(helper);
    return putToneSetting(true, contrast);
}
HRESULT BaseImpl::put_Gamma(std::int32_t gamma) {
    const ContextGuard held(helper);
    return putToneSetting(false, gamma);
}

// ---- chrome, negative, flips ----

HRESULT BaseImpl::put_Chrome(std::int32_t mono) {
    const ContextGuard held(helper);
    if (isMono(model)) return E_NOTIMPL;
    if (LogInfo()) LogPrint("%s: %d", "PL_SetChrome", mono != 0 ? 1 : 0);
    PLContextBase* ctx = active(helper);
    // The value is kept only where there is a colour stage. The call succeeds without one, and the
    // helper is told of the change in either case, after the parameter lock has been released.
    if (ctx && ctx->colour) {
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        ctx->params.chrome = mono != 0 ? 1 : 0;
    }
    if (helper) helper->ChromeChanged();
    return S_OK;
}

HRESULT BaseImpl::get_Chrome(std::int32_t* mono) {
    const ContextGuard held(helper);
    if (!mono) return E_POINTER;
    // A monochrome sensor answers 1 with S_FALSE, so the output can be used while the result tells
    // that it is not a setting that can be changed.
    if (isMono(model)) {
        *mono = 1;
        return S_FALSE;
    }
    PLContextBase* ctx = active(helper);
    if (!ctx) return E_UNEXPECTED;
    *mono = readParams(ctx).chrome ? 1 : 0;
    return S_OK;
}

HRESULT BaseImpl::put_ChromeCallback(VelkorChromeCallback fn, void* ctx) {
    setChromeCallback(fn, ctx);
    return S_OK;
}

HRESULT BaseImpl::put_Negative(std::int32_t on) {
    const ContextGuard held(helper);
    PLContextBase* ctx = active(helper);
    if (!ctx) return E_UNEXPECTED;
    if (LogInfo()) LogPrint("%s: %d", "PL_SetNegative", on != 0 ? 1 : 0);
    // The negative switch is one bit in a shared flags word. Changing it is a read, a modification
    // and a write, so it must happen under the mutex or a concurrent change of another bit could
    // be lost.
    std::lock_guard<std::mutex> g(ctx->paramMutex);
    SetBit(ctx->params.flags, PL_FLAG_NEGATIVE, on != 0);
    return S_OK;
}

HRESULT BaseImpl::get_Negative(std::int32_t* on) {
    const ContextGuard held(helper);
    if (!on) return E_POINTER;
    PLContextBase* ctx = active(helper);
    if (!ctx) return E_UNEXPECTED;
    *on = (readParams(ctx).flags & PL_FLAG_NEGATIVE) ? 1 : 0;
    return S_OK;
}

HRESULT BaseImpl::putMirrorBit(std::uint32_t bit, std::int32_t on) {
    PLContextBase* ctx = active(helper);
    if (!ctx) return E_UNEXPECTED;
    std::lock_guard<std::mutex> g(ctx->paramMutex);
    // Both flips live in one mirror word: bit 1 is the horizontal flip and bit 2 the vertical one.
    // With both on it holds 3, and switching the vertical flip off leaves 1.
    SetBit(ctx->params.mirror, bit, on != 0);
    return S_OK;
}

HRESULT BaseImpl::getMirrorBit(std::uint32_t bit, std::int32_t* on) {
    if (!on) return E_POINTER;
    PLContextBase* ctx = active(helper);
    if (!ctx) return E_UNEXPECTED;
    *on = (readParams(ctx).mirror & bit) ? 1 : 0;
    return S_OK;
}

HRESULT BaseImpl::put_VFlip(std::int32_t on) {
    const ContextGuard held(helper);
    return putMirrorBit(2, on);
}
HRESULT BaseImpl::get_VFlip(std::int32_t* on) {
    const ContextGuard held(helper);
    return getMirrorBit(2, on);
}
HRESULT BaseImpl::put_HFlip(std::int32_t on) {
    const ContextGuard held(helper);
    return putMirrorBit(1, on);
}
HRESULT BaseImpl::get_HFlip(std::int32_t* on) {
    const ContextGuard held(helper);
    return getMirrorBit(1, on);
}

// ---- colour matrix and user tables ----

HRESULT BaseImpl::put_ColorMatrix(const double matrix[9]) {
    const ContextGuard held(helper);
    if (!matrix) return E_POINTER;
    if (!helper) return E_UNEXPECTED;
    // The nine coefficients are copied and applied under one lock, so ApplyColorMatrix does not
    // work on a mix of two callers' matrices.
    std::lock_guard<std::mutex> g(opsMutex_);
    std::copy(matrix, matrix + 9, helper->userMatrix);
    helper->ApplyColorMatrix();
    return S_OK;
}

// The caller's tables are copied (256 entries; 2^depth entries of the current depth for the deep table) into
// buffers of the largest size, so no later depth change reads past them, and published to the contexts with
// what keeps them alive: a frame holds its own reference from its start to its end, and tables are swapped
// under the build mutex, never while a builder reads them.
struct CameraUserTables {
    // The vectors are const behind their shared pointers, so copying a CameraUserTables copies
    // four references and no table data, and several holders can read the same table without a
    // lock.
    template <class S> using Table = std::shared_ptr<const std::vector<S>>;
    // Each table is shared between the generations that did not replace it.
    Table<std::uint8_t> linear8, curve8;
    Table<std::uint16_t> linear16, curve16;
};

namespace {
template <class S> const S* dataOf(const CameraUserTables::Table<S>& t) {
    return t ? t->data() : nullptr;
}
template <class S> CameraUserTables::Table<S> tableOf(const S* in, std::size_t n, std::size_t size) {
    if (!in) return nullptr;
    return std::make_shared<const std::vector<S>>(copyTable(in, n, size));
}
} // namespace

HRESULT BaseImpl::putUserTables(bool linear, const std::uint8_t* table8, const std::uint16_t* table16) {
    // Without a helper nothing is copied or remembered, yet the call returns S_OK; tables passed
    // at that point have to be set again later.
    if (!helper) return S_OK;
    std::lock_guard<std::mutex> g(opsMutex_);
    // This fixes how many entries are read from the caller's deep table: the 16-bit context's
    // depth if there is one, otherwise the helper's maximum, kept within 8 to 16. At a depth of 12
    // that is 4096 entries, which table16 must provide.
    const std::uint32_t bits =
        std::clamp<std::uint32_t>(helper->ctx16 ? helper->ctx16->bitDepth : helper->MaxBitDepth(), 8, 16);
    const std::size_t n16 = std::size_t{1} << bits;
    // Work goes on in a new object that starts as a copy of the last one, so the pair this call
    // does not replace carries over. The previous object is not modified and stays valid for
    // whoever still holds it.
    auto t =
        userTables_ ? std::make_shared<CameraUserTables>(*userTables_) : std::make_shared<CameraUserTables>();
    if (linear) {
        t->linear8 = tableOf(table8, 256, 256);
        t->linear16 = tableOf(table16, n16, 65536);
    } else {
        t->curve8 = tableOf(table8, 256, 256);
        t->curve16 = tableOf(table16, n16, 65536);
    }
    // Each context is published a reference that covers exactly the tables it reads afterwards: those of
    // this change and the ones it kept from earlier changes. References are only ever made here (and copied
    // by the helper), always to a CameraUserTables.
    auto holdFor = [&](const std::shared_ptr<const void>& current) -> std::shared_ptr<const void> {
        // The starting point is the context's own reference, not the newest set, because a context
        // may still point at tables from an earlier call. Dropping those here would leave its raw
        // pointers dangling.
        auto h = current ? std::make_shared<CameraUserTables>(
                               *std::static_pointer_cast<const CameraUserTables>(current))
                         : std::make_shared<CameraUserTables>();
        if (linear) {
            h->linear8 = t->linear8;
            h->linear16 = t->linear16;
        } else {
            h->curve8 = t->curve8;
            h->curve16 = t->curve16;
        }
        return h;
    };
    {
        // What a context the helper builds later takes, with its own reference to the tables.
        std::lock_guard<std::mutex> h(helper->userTablesMutex);
        if (linear) {
            helper->userLinear8 = dataOf(t->linear8);
            helper->userLinear16 = dataOf(t->linear16);
        } else {
            helper->userCurve8 = dataOf(t->curve8);
            helper->userCurve16 = dataOf(t->curve16);
        }
        // The raw pointers and the reference that keeps them valid change under the same mutex, so
        // a context built from them takes pointers and owner that match.
        helper->userTablesHold = t;
    }
    if (linear) {
        if (PLContext8* c = helper->ctx8; c && table8) {
            std::lock_guard<std::mutex> l(c->paramMutex);
            c->userLinear = dataOf(t->linear8);
            // The pointer is moved to the new table before the old reference is let go. Both
            // happen under the parameter mutex, so a reader holding it sees a pointer together
            // with the owner that covers it.
            c->userTablesHold = holdFor(c->userTablesHold);
        } else if (PLContext16* d = helper->ctx16; !c && d && table16) {
            std::lock_guard<std::mutex> l(d->paramMutex);
            d->userLinear = dataOf(t->linear16);
            d->userTablesHold = holdFor(d->userTablesHold);
        }
    } else {
        // The build mutex is taken before the parameter mutex, inside the operations mutex. Other
        // code that needs more than one of them must keep this order, or two threads could block
        // each other.
        auto publish = [&](auto* c) {
            if (!c) return;
            {
                std::lock_guard<std::mutex> b(c->buildMutex);
                // The context gets its new curve pointers first and gives up the old owner
                // afterwards. In between, the new tables are kept alive by t and the old ones by
                // the reference still in the context.
                PL_SetUserCurves(c, dataOf(t->curve8), dataOf(t->curve16));
                std::lock_guard<std::mutex> l(c->paramMutex);
                c->userTablesHold = holdFor(c->userTablesHold);
            }
            PL_UpdateToneLut(c);
        };
        publish(helper->ctx8);
        publish(helper->ctx16);
    }
    // The pointers and references published above were all taken from t, so it is moved away last.
    // It becomes the starting point of the next call.
    userTables_ = std::move(t);
    return S_OK;
}

HRESULT BaseImpl::put_Linear(const std::uint8_t* table8, const std::uint16_t* table16) {
    const ContextGuard held(helper);
    // Copying the tables allocates memory and may throw. The exception is turned into a result
    // code here, so it does not leave a method whose callers expect an HRESULT.
    try {
        return putUserTables(true, table8, table16);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT BaseImpl::put_Curve(const std::uint8_t* table8, const std::uint16_t* table16) {
    const ContextGuard held(helper);
    try {
        return putUserTables(false, table8, table16);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT BaseImpl::put_ProcessFlag(std::uint8_t flags) {
    const ContextGuard held(helper);
    const bool deep = model && (model->flags & ModelFlag::HighBitDepth);
    // An 8-bit context is enough on its own, while a 16-bit one counts only if the model has high
    // bit depth. The withContext call below can ignore its result, because one of the two is known
    // to exist.
    if (!helper || (!helper->ctx8 && (!helper->ctx16 || !deep))) return E_UNEXPECTED;
    withContext(helper, [&](auto* c) {
        {
            std::lock_guard<std::mutex> g(c->paramMutex);
            c->params.processFlags = flags;
        }
        // The tone and white balance tables are both rebuilt after the flags are stored, with the
        // parameter lock already released.
        PL_UpdateToneLut(c);
        PL_UpdateWBLut(c);
    });
    return S_OK;
}

HRESULT BaseImpl::get_ProcessFlag(std::int32_t* flags) {
    const ContextGuard held(helper);
    if (!flags) return E_POINTER;
    PLContextBase* ctx = active(helper);
    *flags = ctx ? readParams(ctx).processFlags : 0;
    return S_OK;
}

// ---- light frequency, skip, level range, histograms ----

HRESULT BaseImpl::put_HZ(std::int32_t mode) {
    const ContextGuard held(helper);
    if (!helper) return E_UNEXPECTED;
    // The sign is checked before the conversion to unsigned, which would turn -1 into 4294967295.
    if (mode < 0) return E_INVALIDARG;
    return helper->PL_SetLightFrquency(static_cast<std::uint32_t>(mode));
}

HRESULT BaseImpl::get_HZ(std::int32_t* mode) {
    const ContextGuard held(helper);
    if (!mode) return E_POINTER;
    PLContextBase* ctx = active(helper);
    if (!ctx) return E_UNEXPECTED;
    *mode = static_cast<std::int32_t>(readParams(ctx).hz);
    return S_OK;
}

HRESULT BaseImpl::put_Skip(std::int32_t skip) {
    const ContextGuard held(helper);
    if (!model || !(model->flags & ModelFlag::BinSkip)) return E_NOTIMPL;
    if (!helper) return E_UNEXPECTED;
    // The model's readout change stores the flag before its writes: a readout the device did not take is
    // switched back, and nothing is kept.
    const auto before = static_cast<std::int32_t>(helper->skip);
    const FailedRequestWatch watch; // written out here, so that the analysis sees the guard above
    const HRESULT hr = watch.Result(helper->PLHlperSetSkip(skip));
    if (FAILED(hr)) {
        // The old skip goes back through the same path as the new one. The field is then set
        // explicitly, so it holds the old value even if this second change fails too, and the
        // caller gets the first error.
        helper->PLHlperSetSkip(before);
        helper->skip = static_cast<std::uint32_t>(before);
        return hr;
    }
    helper->skip = static_cast<std::uint32_t>(skip);
    // Only a readout the device accepted reaches the settings store.
    if (store) store->put("Skip", helper->skip);
    return S_OK;
}

HRESULT BaseImpl::get_Skip(std::int32_t* skip) {
    if (!model || !(model->flags & ModelFlag::BinSkip)) return E_NOTIMPL;
    if (!skip) return E_POINTER;
    *skip = helper ? static_cast<std::int32_t>(helper->skip) : 0;
    return S_OK;
}

HRESULT BaseImpl::put_LevelRange(const std::uint16_t low[4], const std::uint16_t high[4]) {
    const ContextGuard held(helper);
    if (!low || !high) return E_POINTER;
    if (LogInfo())
        LogPrint("%s: low = %hu, %hu, %hu, %hu; high = %hu, %hu, %hu, %hu", "put_LevelRange", low[0], low[1],
                 low[2], low[3], high[0], high[1], high[2], high[3]);
    if (!helper) return E_UNEXPECTED;
    std::uint8_t lo[4], hi[4];
    for (int k = 0; k < 4; ++k) {
        lo[k] = static_cast<std::uint8_t>(low[k] & 0xFF);
        hi[k] = static_cast<std::uint8_t>(high[k] & 0xFF);
    }
    return helper->PL_SetLevelRange(lo, hi);
}

HRESULT BaseImpl::get_LevelRange(std::uint16_t low[4], std::uint16_t high[4]) {
    const ContextGuard held(helper);
    if (!low || !high) return E_POINTER;
    PLContextBase* ctx = active(helper);
    if (!ctx) return E_UNEXPECTED;
    const PLParamBlock b = readParams(ctx);
    for (int k = 0; k < 4; ++k) {
        low[k] = b.levelLow[k];
        high[k] = b.levelHigh[k];
    }
    return S_OK;
}

HRESULT BaseImpl::put_LevelRangeV2(std::uint16_t mode, const RECT* rect, const std::uint16_t low[4],
                                   const std::uint16_t high[4]) {
    const ContextGuard held(helper);
    if (rect && device) {
        // An alignment of 0 is raised to 1, which makes the checks below pass and avoids a
        // remainder by zero. With an alignment of 4, left = 8 and right = 18 give a width of 10,
        // and since 10 % 4 = 2 the rectangle is refused.
        const std::uint32_t align = std::max<std::uint32_t>(device->GetLevelRangeAlign(), 1);
        const std::int64_t width = static_cast<std::int64_t>(rect->right) - rect->left;
        if (rect->left % static_cast<std::int64_t>(align) != 0 ||
            width % static_cast<std::int64_t>(align) != 0)
            return E_INVALIDARG;
    }
    return helper ? helper->SetLevelRangeV2(mode, rect, low, high) : E_UNEXPECTED;
}

HRESULT BaseImpl::get_LevelRangeV2(std::uint16_t* mode, RECT* rect, std::uint16_t low[4],
                                   std::uint16_t high[4]) {
    const ContextGuard held(helper);
    // Mode and rectangle are written only for models with the level range flag; on others they
    // keep what the caller put there, and the result is S_OK all the same. The mode is an atomic,
    // while the rectangle has four fields and needs the mutex.
    if (helper && model && (model->flags & ModelFlag::LevelRange)) {
        if (mode) *mode = helper->levelRangeMode.load();
        if (rect) {
            std::lock_guard<std::mutex> g(opsMutex_);
            *rect = helper->levelRangeRect;
        }
    }
    PLContextBase* ctx = active(helper);
    PLParamBlock b{};
    if (ctx) b = readParams(ctx);
    // Each output array is optional. Without a context the levels are reported as zeros rather
    // than as an error, unlike get_LevelRange.
    for (int k = 0; k < 4; ++k) {
        if (low) low[k] = ctx ? b.levelLow[k] : 0;
        if (high) high[k] = ctx ? b.levelHigh[k] : 0;
    }
    return S_OK;
}

HRESULT BaseImpl::LevelRangeAuto() {
    const ContextGuard held(helper);
    if (!session.Started()) return E_UNEXPECTED;
    if (LogInfo()) LogPrint("%s", "LevelRangeAuto");
    if (helper) helper->LevelRangeAuto();
    return S_OK;
}

HRESULT BaseImpl::GetHistogram(PLHistogramCallback fn, void* ctx) {
    return GetHistogramEx(fn, ctx, histogramOption ? 3 : 1);
}

HRESULT BaseImpl::GetHistogramEx(PLHistogramCallback fn, void* ctx, std::int32_t mode) {
    const ContextGuard held(helper);
    // Histogram callbacks are accepted only while the session is started, so a client has to start
    // the camera before it registers one.
    if (!session.Started()) return E_UNEXPECTED;
    if (helper) helper->SetHistogramCallback(fn, ctx, static_cast<std::uint32_t>(mode));
    return S_OK;
}

// ---- bit depth and pixel format ----

std::uint32_t BaseImpl::get_MaxBitDepth() {
    // The first matching flag wins, in the same order as the limits in put_BlackBalance, so a
    // model with several depth flags gets the same depth in both. Format10 counts as 12 bits here.
    // With no flag or no model the answer is 8.
    const std::uint64_t f = model ? model->flags : 0;
    if (f & ModelFlag::Raw10) return 10;
    if (f & (ModelFlag::Raw12 | ModelFlag::Format10)) return 12;
    if (f & ModelFlag::Raw14) return 14;
    if (f & ModelFlag::Raw16) return 16;
    return 8;
}

HRESULT BaseImpl::get_BitDepth(std::int32_t* depth) {
    // The output is a switch and not a number of bits: 1 while the pixel format in use is a 16-bit
    // one, otherwise 0, also without a helper.
    if (!depth) return E_POINTER;
    *depth = helper && PixelFormatIs16Bit(helper->pixelFormat.load()) ? 1 : 0;
    return S_OK;
}

HRESULT BaseImpl::put_BitDepth(std::int32_t depth) {
    // Any nonzero depth becomes 1, so passing 16 and passing 1 ask for the same thing. The change
    // itself goes through the option path, as the pixel format does.
    return put_Option(VELKOR_OPTION_BITDEPTH, depth != 0 ? 1 : 0);
}

HRESULT BaseImpl::get_PixelFormat(std::int32_t* format) {
    return get_Option(VELKOR_OPTION_PIXEL_FORMAT, format);
}

HRESULT BaseImpl::put_PixelFormat(std::int32_t format) {
    return put_Option(VELKOR_OPTION_PIXEL_FORMAT, format);
}
