// The pipeline helper: construction, hooks and callbacks, building and switching contexts, the settings
// loaded at open and saved at stop, and the per-frame dispatch to the frame drivers.
#include "pipeline/helper/pl_helper.h"

#include "core/config/implcfg.h"
#include "core/runtime/log.h"
#include "core/runtime/module_globals.h"
#include "format/pixel_format.h"
#include "kernels/color/format_convert.h"
#include "kernels/geometry/flip_rotate.h"
#include "pipeline/bands/band_workers.h"
#include "pipeline/context/preset_block.h"
#include "pipeline/context/settings_store.h"
#include "pipeline/drivers/frame_drivers.h"
#include "pipeline/helper/helper_drivers.h"
#include "pipeline/helper/helper_internal.h"
#include "pipeline/tables/context_tables.h"
#include "pipeline/util/numeric.h"
#include "platform/clock.h"
#include "platform/host.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

using plhelper::yesNo;

namespace plhelper {

// A null store counts as inactive, so callers can pass the member without testing it first.
bool StoreActive(const Implcfg* store) {
    return store && store->exists();
}

// Without a store the answer is temperature and tint.
bool StoreTempTint(const Implcfg* store) {
    return !store || store->wbTempTint() != 0;
}

// Each row is judged on its own. A row 0.8, 0.8, 0.4 sums to 2.0 and becomes 0.4, 0.4, 0.2; a row
// summing to 1.005 is within the tolerance and is copied unchanged.
void NormaliseMatrixRows(const double in[9], double out[9]) {
    for (int r = 0; r < 3; ++r) {
        const double sum = in[3 * r] + in[3 * r + 1] + in[3 * r + 2];
        // The finite test keeps a row with an infinite sum as it is; dividing by infinity would
        // turn its finite entries into 0 and its infinite ones into NaN.
        const bool divide = std::fabs(sum - 1.0) > 0.01 && sum != 0.0 && std::isfinite(sum);
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = divide ? in[3 * r + c] / sum : in[3 * r + c];
    }
}

// Construction can block the calling thread for about PL_DEVICE_BUSY_WAIT_MS and may end without
// the mark, so the caller has to ask held() before touching the device.
DeviceBusyMark::DeviceBusyMark(std::atomic<bool>& flag) : flag_(flag) {
    for (std::uint32_t waited = 0;; waited += 10) {
        // The exchange returns the previous value: false means the flag was free and now belongs
        // to this object, true means another holder had it and nothing changed. Acquire pairs with
        // the release in the destructor, so the last holder's writes are visible here.
        if (!flag_.exchange(true, std::memory_order_acquire)) {
            held_ = true;
            return;
        }
        // Tested after the attempt, so the flag is tried once more after the last sleep before
        // giving up.
        if (waited >= PL_DEVICE_BUSY_WAIT_MS) return;
        plat::clock().sleep(10);
    }
}

DeviceBusyMark::~DeviceBusyMark() {
    // A mark that timed out must leave the flag alone, or it would end the hold of whoever still
    // has it.
    if (held_) flag_.store(false, std::memory_order_release);
}

// The first matching flag decides, from shallow to deep, so a model with both Raw10 and Raw14
// works in 10-bit units. For Raw12 alone extra is 4, giving shift 4, scale 1 << 4 = 16 and bound
// 31 << 4 = 496.
BlackLevelUnit BlackLevelUnitOf(std::uint64_t f) {
    int extra = 0; // bits above 8
    if (f & ModelFlag::Raw10)
        extra = 2;
    else if (f & (ModelFlag::Raw12 | ModelFlag::Format10))
        extra = 4;
    else if (f & ModelFlag::Raw14)
        extra = 6;
    else if (f & ModelFlag::Raw16)
        extra = 8;
    // Here shift and scale are not inverses of each other (8 against 1), so neither may be worked
    // out from the other.
    if (extra == 0) return BlackLevelUnit{8, 1, 31};
    return BlackLevelUnit{extra, 1u << extra, static_cast<std::uint16_t>(31u << extra)};
}

} // namespace plhelper

namespace {

constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Saturates instead of wrapping: 0x80000000 becomes 0x7FFFFFFF, where a plain cast would give a
// negative size.
std::int32_t toInt32(std::uint32_t v) {
    return static_cast<std::int32_t>(std::min<std::uint32_t>(v, 0x7FFFFFFF));
}

// "Precise%s%u": "A" for the 16-bit context, "B" otherwise, then the resolution index.
void preciseKey(char (&key)[32], bool deep, unsigned resolution) {
    std::snprintf(key, sizeof key, "Precise%s%u", deep ? "A" : "B", resolution);
}

} // namespace

// ---- construction and destruction ----

PLHlperBase::PLHlperBase(const ModelInfo* modelInfo, Implcfg* cfg, std::uint32_t colour, std::uint32_t width,
                         std::uint32_t height, std::uint32_t resolutions, std::uint32_t rawBytes,
                         std::uint8_t cgDefault, std::uint8_t lnDefault, double tone1, double tone2,
                         double tone3)
    : Preset(cfg, modelInfo ? modelInfo->name : nullptr), callbacks_(std::make_unique<Callbacks>()) {
    // Runs before the model, flag and store members are assigned below, so the list is read with
    // only the Preset base set up from cfg and the model name.
    LoadPresetList();
    lowNoiseDefault = lnDefault;
    conversionGainDefault = cgDefault;
    rawFrameBytes = rawBytes;
    resolutionCount = resolutions;
    sensorWidth = width;
    sensorHeight = height;
    toneCurveParams[0] = tone1;
    toneCurveParams[1] = tone2;
    toneCurveParams[2] = tone3;
    model = modelInfo;
    // A null model counts as one without any feature flags; its fan level likewise becomes 0.
    modelFlags = modelInfo ? modelInfo->flags : 0;
    store = cfg;
    colourCode = colour;
    fanLevel = modelInfo ? static_cast<std::uint16_t>(std::min<std::uint32_t>(modelInfo->maxFan, 0xFFFF)) : 0;
    tecOn = HasFlag(ModelFlag::TecOnOff) ? 1 : 0;
    skip = HasFlag(ModelFlag::BinSkip) ? 1 : 0;
    // Has to come before DefaultPixelFormat(), which looks through supportedFormats when the
    // deepest format is preferred. The count later decides in SetPixelFormat how a format change
    // is carried out.
    for (int f = 0; f < kPixelFormatCount; ++f) {
        supportedFormats[f] = HasFlag(ModelFlag::ForPixelFormat(f)) ? 1 : 0;
        supportedFormatCount = static_cast<std::uint8_t>(supportedFormatCount + supportedFormats[f]);
    }
    pixelFormat = DefaultPixelFormat();
    // Sized by resolutionCount, which therefore has to be set first.
    defects = std::make_unique<DefectTables>(resolutionCount);
    defects->ClearDefectTables();
}

// The contexts are taken down explicitly while the helper's locks, defect tables and callbacks
// still exist, since DestroyContexts locks and a context holds this object as the owner of its
// hooks. The mutexes are forgotten last, after the teardown above can no longer need them.
PLHlperBase::~PLHlperBase() {
    rawScratch.reset();
    DestroyContexts();
    if (defects) defects->ClearDefectTables();
    defects.reset();
    stillBuffer.reset();
    plat::ForgetLock(&presetMutex);
    plat::ForgetLock(&userTablesMutex);
}

void PLHlperBase::PLHlperGetFocusMotor(VelkorFocusMotor*) {}

std::uint32_t PLHlperBase::ProcessorCount() const {
    // A non-zero g_cpuCount overrides the number the platform reports.
    return g_cpuCount ? g_cpuCount : plat::processorCount();
}

// Both pointers are cleared while the lock is held, so a thread that takes the lock afterwards
// sees null rather than a context already finished.
void PLHlperBase::DestroyContexts() {
    const ContextGuard held(this);
    PL_Fini(ctx8);
    ctx8 = nullptr;
    PL_Fini(ctx16);
    ctx16 = nullptr;
}

// Prefers the 8-bit context, as WithContext does. PLInit replaces just the context of the kind it
// builds, so a change of depth has to destroy the old one first or this would go on returning an
// 8-bit leftover.
PLContextBase* PLHlperBase::ActiveContext() const {
    if (ctx8) return ctx8;
    return ctx16;
}

// The analysis takes the guard's own word: a null helper holds nothing, and the depth is the holder's alone.
PLHlperBase::ContextGuard::ContextGuard(const PLHlperBase* helper) : helper_(helper) {
    if (!helper_) return;
    helper_->contextMutex_.lock();
    // The lock nests, so the thread id is recorded at the outermost level alone. The id is atomic,
    // which lets Notify and ContextRelease ask whether the calling thread is the holder without
    // taking the lock.
    if (helper_->contextDepth_++ == 0) helper_->contextHolder_.store(std::this_thread::get_id());
}

PLHlperBase::ContextGuard::~ContextGuard() {
    if (helper_) helper_->ReleaseContexts(1);
}

// Lets go of `depth` levels of the lock; the last one out runs the calls that waited for it, unlocked.
void PLHlperBase::ReleaseContexts(int depth) const {
    // The depth, the holder and the queue are changed while the mutex is still held; after the
    // unlock they belong to the next holder. When an inner guard ends, the depth stays above 0,
    // the local list stays empty and the waiting calls remain queued for the outermost one.
    std::vector<std::function<void()>> calls;
    contextDepth_ -= depth;
    if (contextDepth_ == 0) {
        contextHolder_.store(std::thread::id{});
        calls.swap(heldCalls_);
    }
    // The mutex has to be unlocked as often as it was locked, or other threads would stay shut
    // out.
    for (int i = 0; i < depth; ++i)
        contextMutex_.unlock();
    // Run in the order they were queued. With the lock gone, a callback may call back into the
    // helper or wait for another thread that needs the contexts.
    for (const auto& call : calls)
        call();
}

// Opens a gap in the lock for a thread that holds it, whatever the nesting: at depth 2 both levels
// are released, and calls queued so far run now. For a thread that does not hold the lock, depth_
// stays 0 and the object does nothing.
PLHlperBase::ContextRelease::ContextRelease(const PLHlperBase* helper) : helper_(helper) {
    if (!helper_ || helper_->contextHolder_.load() != std::this_thread::get_id()) return;
    depth_ = helper_->contextDepth_;
    helper_->ReleaseContexts(depth_);
}

// Takes back as many levels as were given up, so the guards further out still balance. Other
// threads may have rebuilt the contexts in between, so a context pointer read before the gap has
// to be fetched again.
PLHlperBase::ContextRelease::~ContextRelease() {
    if (depth_ == 0) return;
    for (int i = 0; i < depth_; ++i)
        helper_->contextMutex_.lock();
    // Assigned rather than added: having just got the lock, this thread knows that every other
    // holder has brought the depth back to 0.
    helper_->contextDepth_ = depth_;
    helper_->contextHolder_.store(std::this_thread::get_id());
}

// Keeps user callbacks from running under the contexts' lock. A thread that holds it queues the
// call for ReleaseContexts; any other thread makes the call at once. Comparing ids is enough,
// because a thread's own id is stored by that thread alone.
void PLHlperBase::Notify(std::function<void()> call) const {
    if (contextHolder_.load() == std::this_thread::get_id()) {
        contextMutex_.assertHeld(); // this thread is the holder
        heldCalls_.push_back(std::move(call));
    } else {
        call();
    }
}

// ---- model predicates ----

std::uint8_t PLHlperBase::DefaultPixelFormat() const {
    // Raw8 overrides the special formats below, which are tried in the order 8, 5, 6, 7, 10, 9.
    // With Raw8 and supported formats 0, 1 and 3, the result is 3 if preferDeepestFormat is set
    // and 0 otherwise.
    const bool raw8 = HasFlag(ModelFlag::Raw8);
    if (HasFlag(ModelFlag::Format8) && !raw8) return 8;
    if (HasFlag(ModelFlag::Format5) && !raw8) return 5;
    if (HasFlag(ModelFlag::Format6) && !raw8) return 6;
    if (HasFlag(ModelFlag::Format7) && !raw8) return 7;
    if (HasFlag(ModelFlag::Format10) && !raw8) return 10;
    if (HasFlag(ModelFlag::Format9) && !raw8) return 9;
    if (preferDeepestFormat) {
        for (int f : {4, 3, 2, 10, 1})
            if (supportedFormats[f]) return static_cast<std::uint8_t>(f);
    }
    return 0;
}

// Tested from deep to shallow, so a model with Raw10 and Raw14 reports 14. BlackLevelUnitOf goes
// the other way and would use 10 bits for the same model.
std::uint8_t PLHlperBase::MaxBitDepth() const {
    if (HasFlag(ModelFlag::Format8)) return 24;
    if (HasFlag(ModelFlag::Raw16)) return 16;
    if (HasFlag(ModelFlag::Raw14)) return 14;
    if (HasFlag(ModelFlag::Raw12 | ModelFlag::Format10)) return 12;
    if (HasFlag(ModelFlag::Raw10)) return 10;
    return 8;
}

bool PLHlperBase::Is16BitFormat() const {
    // The model's flags take part as well, so the format number alone does not tell which context
    // serves it.
    return PixelFormatUsesContext16(pixelFormat.load(), modelFlags);
}

// ---- callbacks and the event sink ----

void PLHlperBase::SetExpoChangedCallback(PLExpoChangedCallback cb, void* ctx) {
    callbacks_->Set(callbacks_->expo, cb, ctx);
}
void PLHlperBase::SetChromeChangedCallback(PLChromeChangedCallback cb, void* ctx) {
    callbacks_->Set(callbacks_->chrome, cb, ctx);
}
void PLHlperBase::SetAwbOnceCallback(PLAwbOnceCallback cb, void* ctx) {
    callbacks_->Set(callbacks_->awbOnce, cb, ctx);
}
void PLHlperBase::SetAwbInitCallback(PLAwbInitCallback cb, void* ctx) {
    callbacks_->Set(callbacks_->awbInit, cb, ctx);
}
void PLHlperBase::SetAbbOnceCallback(PLAbbOnceCallback cb, void* ctx) {
    callbacks_->Set(callbacks_->abbOnce, cb, ctx);
}
void PLHlperBase::SetFfcCallback(PLCalibrationCallback cb, void* ctx) {
    callbacks_->Set(callbacks_->ffc, cb, ctx);
}
void PLHlperBase::SetDfcCallback(PLCalibrationCallback cb, void* ctx) {
    callbacks_->Set(callbacks_->dfc, cb, ctx);
}
void PLHlperBase::SetEventSink(PLEventSinkProc proc, void* ctx) {
    callbacks_->Set(callbacks_->sink, proc, ctx);
}

void PLHlperBase::SetHistogramCallback(PLHistogramCallback cb, void* ctx, std::uint32_t mode) {
    {
        // The mode shares the callbacks' mutex, so function, context and mode are replaced as one
        // set. The block ends before the call below, because the overload locks the same
        // non-recursive mutex and would deadlock inside it.
        std::lock_guard<std::mutex> g(callbacks_->m);
        callbacks_->hist = {cb, ctx};
        histogramMode = mode;
    }
    SetHistogramCallback();
}

// Gives the remembered callback to the context now active. PLInit passes on the raw-histogram and
// demosaic callbacks but not this one, so it has to be called again after a context is rebuilt, as
// SwitchPipeline does.
void PLHlperBase::SetHistogramCallback() {
    PLCallbackPair<PLHistogramCallback> cb;
    std::uint32_t mode;
    {
        std::lock_guard<std::mutex> g(callbacks_->m);
        cb = callbacks_->hist;
        mode = histogramMode;
    }
    PL_SetHistogramCallback(ActiveContext(), cb.fn, cb.ctx, mode);
}

void PLHlperBase::SetRawHistogramCallback(PLRawHistogramCallback cb, void* ctx) {
    // Remembered as well as applied, because a context built later gets its callback from this
    // pair in PLInit.
    callbacks_->Set(callbacks_->rawHist, cb, ctx);
    PL_SetRawHistogramCallback(ActiveContext(), cb, ctx);
}

void PLHlperBase::SetDemosaicCallback(PLDemosaicCallback cb, void* ctx) {
    callbacks_->Set(callbacks_->demosaic, cb, ctx);
    PL_SetDemosaicCallback(ActiveContext(), cb, ctx);
}

void PLHlperBase::ChromeChanged() {
    const auto cb = callbacks_->Get(callbacks_->chrome);
    // The pair is captured by value: if the call is queued, it runs after this function has
    // returned, and it still uses the callback that was set when the change happened.
    if (cb.fn) Notify([cb] { cb.fn(cb.ctx); });
}

void PLHlperBase::NotifyExpoChanged() {
    const auto cb = callbacks_->Get(callbacks_->expo);
    if (cb.fn) Notify([cb] { cb.fn(cb.ctx); });
}

// ---- the eleven hooks ----

void PLHlperBase::EventProc(std::uint32_t event, void* owner) {
    // The owner is the pointer PLInit put into the init parameters, so the cast back to the helper
    // is the right one.
    auto* h = static_cast<PLHlperBase*>(owner);
    if (!h) return;
    const auto sink = h->callbacks_->Get(h->callbacks_->sink);
    if (!sink.fn) return;
    if (LogInfo()) LogPrint("%s: 0x%x", "EventProc", event);
    h->Notify([sink, event] { sink.fn(event, sink.ctx); });
}

void PLHlperBase::ExpoProc(std::uint16_t gain, void* owner) {
    auto* h = static_cast<PLHlperBase*>(owner);
    if (!h) return;
    // The context calls it from an operation on itself, whose caller holds the rule: a setting under the
    // contexts' lock, or auto exposure on the grabber.
    const ContextRole caller(h);
    h->ExpoProcBoth(gain);
}

void PLHlperBase::AwbOnceProc(const void* result, std::uint32_t value, void* owner) {
    auto* h = static_cast<PLHlperBase*>(owner);
    if (!h) return;
    // Taking the pair clears it before the call, so a second report finds no callback, and a
    // callback that registers a new one keeps it. Unlike the event hooks this one does not go
    // through Notify: it runs at once on the calling thread, with the result pointer passed on
    // uncopied.
    const auto cb = h->callbacks_->Take(h->callbacks_->awbOnce);
    if (cb.fn) cb.fn(result, value, cb.ctx);
}

void PLHlperBase::AwbInitProc(const void* gains, void* owner) {
    auto* h = static_cast<PLHlperBase*>(owner);
    if (!h) return;
    const auto cb = h->callbacks_->Take(h->callbacks_->awbInit);
    if (cb.fn) cb.fn(gains, cb.ctx);
}

void PLHlperBase::AbbOnceProc(const void* levels, void* owner) {
    auto* h = static_cast<PLHlperBase*>(owner);
    if (!h) return;
    const auto cb = h->callbacks_->Take(h->callbacks_->abbOnce);
    if (cb.fn) cb.fn(levels, cb.ctx);
}

void PLHlperBase::FfcProc(void* owner, std::uintptr_t a, std::uintptr_t b, std::uintptr_t c) {
    auto* h = static_cast<PLHlperBase*>(owner);
    if (!h) return;
    // Read with Get and not Take, so the callback stays registered and can be called repeatedly
    // during a calibration.
    const auto cb = h->callbacks_->Get(h->callbacks_->ffc);
    if (cb.fn) cb.fn(cb.ctx, a, b, c);
}

void PLHlperBase::DfcProc(void* owner, std::uintptr_t a, std::uintptr_t b, std::uintptr_t c) {
    auto* h = static_cast<PLHlperBase*>(owner);
    if (!h) return;
    const auto cb = h->callbacks_->Get(h->callbacks_->dfc);
    if (cb.fn) cb.fn(cb.ctx, a, b, c);
}

void PLHlperBase::IspMatrixProc(const double matrix[9], void* owner) {
    auto* h = static_cast<PLHlperBase*>(owner);
    // In raw mode, or with the matrix switched off for the camera, the context's matrix is not
    // forwarded, and the identity written by IspInit stays in the camera. White balance and gamma
    // follow the same pattern with their own switches.
    if (!h || (h->store && h->store->raw()) || !g_ispMatrix) return;
    h->PLHlperIspSetMatrix(matrix);
}

void PLHlperBase::IspWBProc(const std::int32_t gains[3], void* owner) {
    auto* h = static_cast<PLHlperBase*>(owner);
    if (!h || (h->store && h->store->raw()) || !g_ispWB) return;
    h->PLHlperIspSetWB(gains);
}

void PLHlperBase::IspBBProc(const std::int32_t levels[3], void* owner) {
    auto* h = static_cast<PLHlperBase*>(owner);
    // Black balance has no global switch; raw mode alone holds it back, matching IspInit, which
    // writes zero levels in that mode only.
    if (!h || (h->store && h->store->raw())) return;
    h->PLHlperIspSetBB(levels);
}

void PLHlperBase::IspGammaProc(const std::uint16_t* table, void* owner) {
    auto* h = static_cast<PLHlperBase*>(owner);
    if (!h || (h->store && h->store->raw()) || !g_ispGamma) return;
    h->PLHlperIspSetGamma(table);
}

// ---- building a context ----

void PLHlperBase::PLInit(const PLParamBlock* savedBlock) {
    // Collects the helper's members into one parameter block, builds the context for the current
    // pixel format and then adds what the block does not carry: limits, callbacks and user curves.
    // A new context is not running yet; InitPipeLineStep2 starts it.
    const ContextGuard held(this);
    if (LogInfo()) LogPrint("%s", "PLInit");
    PLInitParam p;
    p.hooks = {EventProc, ExpoProc,      AwbOnceProc, AwbInitProc, AbbOnceProc, FfcProc,
               DfcProc,   IspMatrixProc, IspWBProc,   IspBBProc,   IspGammaProc};
    p.owner = this;
    // Read once, so the format given to the context and the choice between the two context types
    // below cannot disagree.
    const std::uint8_t format = pixelFormat;
    p.pixelFormat = format;
    p.resolutionIndex = resolutionIndex;
    p.frameWidth = toInt32(frameWidth);
    p.frameHeight = toInt32(frameHeight);
    p.outputWidth = toInt32(outputWidth);
    p.outputHeight = toInt32(outputHeight);
    p.sensorWidth = sensorWidth;
    p.sensorHeight = sensorHeight;
    p.toneMappingAvailable = toneMappingAvailable;
    p.perResolutionExposure = perResolutionExposure;
    p.colour = IsMono() ? 0 : 1;
    p.modelFlag40 = HasFlag(ModelFlag::Usb3) ? 1 : 0;
    p.cameraIsp = HasFlag(ModelFlag::Isp) ? 1 : 0;
    // The camera is asked about its ISP abilities only if the model has one.
    if (p.cameraIsp) {
        p.ispMeasuresBB = PLHlperIspHasBB() ? 1 : 0;
        p.softGamma = PLHlperIsSoftGamma() ? 1 : 0;
    }
    p.conversionGainAvailable = HasFlag(ModelFlag::ConvGain) ? 1 : 0;
    p.colorBGR = colorBGR;
    p.multithreading = multithreading;
    p.topDown = upsideDown;
    p.cameraLevelRange = HasFlag(ModelFlag::LevelRange) ? 1 : 0;
    p.conversionGainDefault = conversionGainDefault;
    p.lowNoiseAvailable = HasFlag(ModelFlag::LowNoise) ? 1 : 0;
    p.lowNoiseDefault = lowNoiseDefault;
    p.aePolicyDefault = 1;
    p.outputMode = outputMode.load();
    p.bayerPattern = colourCode;
    p.store = store;
    p.gainRange = gainRange;
    p.expoRange = expoRange;
    p.savedBlock = savedBlock;
    p.supportedFormats = supportedFormats;
    // The user's gains and matrix count only when switched on and when their first entry is
    // positive. Otherwise the gains keep their initial values in the parameter block and the
    // matrix becomes the identity.
    if (userWbGainOn && userWbGain[0] > 0) std::copy(userWbGain, userWbGain + 3, p.initialWbGain);
    if (userMatrixOn && userMatrix[0] > 0.0)
        plhelper::NormaliseMatrixRows(userMatrix, p.colorMatrix);
    else
        std::copy(kIdentity, kIdentity + 9, p.colorMatrix);
    // The raw table pointers and their owner are copied together under the mutex. The local owner
    // keeps the tables alive up to the last use below, even if another thread installs new ones
    // meanwhile.
    std::shared_ptr<const void> tablesHold;
    const std::uint8_t* curve8;
    const std::uint16_t* curve16;
    {
        std::lock_guard<std::mutex> t(userTablesMutex);
        p.userLinear8 = userLinear8;
        p.userLinear16 = userLinear16;
        curve8 = userCurve8;
        curve16 = userCurve16;
        tablesHold = userTablesHold;
    }
    std::copy(toneCurveParams, toneCurveParams + 3, p.toneCurveParams);

    PLContextBase* ctx;
    if (PixelFormatUsesContext16(format, modelFlags)) {
        PL_Fini(ctx16);
        ctx16 = PL_Init<PLContext16>(&p);
        ctx = ctx16;
    } else {
        PL_Fini(ctx8);
        ctx8 = PL_Init<PLContext8>(&p);
        ctx = ctx8;
    }
    if (!ctx) return;
    {
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        // From here on the context shares ownership, so the tables live as long as it may read
        // them.
        ctx->userTablesHold = tablesHold;
        // A limit of 0 means none set. Otherwise it is cut to the top of the exposure range and
        // used only if it still lies above the bottom: with a range of 100 to 200000, a limit of
        // 500000 becomes 200000, while 50 is ignored and the context keeps its own maximum. The
        // gain limit works the same way.
        if (aeMaxTime) {
            const std::uint32_t t = std::min(aeMaxTime, expoRange[1]);
            if (t > expoRange[0]) ctx->aeExpoMax = t;
        }
        if (aeMaxGain) {
            const std::uint16_t gmax = std::min(aeMaxGain, gainRange[1]);
            if (gmax > gainRange[0]) ctx->aeGainMax = gmax;
        }
    }
    // Callbacks may have been set before this context existed, so they are attached to it here.
    const auto rawHist = callbacks_->Get(callbacks_->rawHist);
    const auto demosaic = callbacks_->Get(callbacks_->demosaic);
    PL_SetRawHistogramCallback(ctx, rawHist.fn, rawHist.ctx);
    if (demosaic.fn) PL_SetDemosaicCallback(ctx, demosaic.fn, demosaic.ctx);
    if (curve8 || curve16) PL_SetUserCurves(ctx, curve8, curve16);
}

// Takes a snapshot of the active context's settings to hand to the next one. Rectangles are turned
// from pixels back into their setting form, using the context's own frame size. Without a context
// the block is left at its defaults.
void PLHlperBase::FillSavedBlock(PLParamBlock* block) {
    PLContextBase* ctx = ActiveContext();
    *block = PLParamBlock{};
    if (!ctx) return;
    const bool tempTint = PL_WbTempTint(ctx);
    std::lock_guard<std::mutex> g(ctx->paramMutex);
    *block = ctx->params;
    block->aeRect = RectToSetting(ctx->frameWidth, ctx->frameHeight, ctx->aeRectPx);
    block->wbRect = RectToSetting(ctx->frameWidth, ctx->frameHeight, ctx->wbRectPx);
    block->bbRect = RectToSetting(ctx->frameWidth, ctx->frameHeight, ctx->bbRectPx);
    // In gain mode the three gains travel in the temperature and tint fields: gains 10, 20, 30
    // give temperature 20 * 65536 + 10 = 1310730 and tint 30. The mask on the first gain keeps the
    // sign bits of a negative value out of the half that holds the second.
    if (!tempTint) {
        block->temperature = static_cast<std::int32_t>((static_cast<std::uint32_t>(ctx->wbGain[1]) << 16) |
                                                       (static_cast<std::uint32_t>(ctx->wbGain[0]) & 0xFFFF));
        block->tint = ctx->wbGain[2];
    }
}

void PLHlperBase::InitPipeLineStep1(std::uint8_t resolution, std::uint32_t width, std::uint32_t height) {
    const ContextGuard held(this);
    if (LogInfo()) LogPrint("%s", "InitPipeLineStep1");
    PLParamBlock block{};
    // The new size goes into the helper's members only; the old context keeps its own, which
    // FillSavedBlock needs to convert the rectangles.
    frameWidth = outputWidth = width;
    frameHeight = outputHeight = height;
    resolutionIndex = resolution;
    const bool had = ActiveContext() != nullptr;
    if (had) {
        // Settings and black balance have to be taken before the contexts are destroyed, as both
        // come from the old state.
        FillSavedBlock(&block);
        SaveBlackBalance(pixelFormat);
        DestroyContexts();
    }
    // Without a context before there is no block to carry over: the new one loads the store.
    PLInit(had ? &block : nullptr);

    // Room for converting a mosaic frame: two bytes a pixel for Format10, one for Format9. A 1920
    // x 1080 frame with Format10 needs 4147200 bytes plus the trailer slack. Widening to size_t
    // before multiplying keeps large frames from overflowing 32 bits.
    std::size_t scratch = 0;
    if (HasFlag(ModelFlag::Format10))
        scratch = std::size_t{width} * height * 2;
    else if (HasFlag(ModelFlag::Format9))
        scratch = std::size_t{width} * height;
    // The buffer only grows here; a smaller resolution goes on using the larger one.
    if (scratch && scratch + PL_FRAME_TRAILER_SLACK > rawScratch.size())
        rawScratch.allocateZeroed(scratch + PL_FRAME_TRAILER_SLACK);
    if (HasFlag(ModelFlag::Isp)) {
        PLHlperIspEnWB(true);
        PLHlperIspEnMatrix(true);
    }
}

void PLHlperBase::PersistPrecise() {
    // The value is filed by resolution and by the depth of the existing context, so it has to be
    // stored before either of them changes.
    if (store) store->putPrecise(precise, resolutionIndex, ctx16 != nullptr);
}

// Second half of a start, run once PLInit has built the context: it loads the remaining settings,
// starts the context and then sends the device its state. Steps the model does not support are
// skipped.
void PLHlperBase::InitPipeLineStep2() {
    if (LogInfo()) LogPrint("%s", "InitPipeLineStep2");
    const ContextGuard held(this);
    const bool active = plhelper::StoreActive(store);
    if (HasFlag(ModelFlag::Isp)) ispRunning = 1;
    if (HasFlag(ModelFlag::Precise)) {
        if (active) {
            char key[32];
            preciseKey(key, ctx16 != nullptr, resolutionIndex);
            precise = store->get(key, precise, 0u, 0xFFFFFFFFu);
            bandwidth = store->get("Bandwidth", bandwidth, std::uint8_t{1}, std::uint8_t{100});
        }
        if (LogInfo()) LogPrint("%s: %u, precise = %s", "BaseSetBandwidth", bandwidth, "false");
        PLHlperSetBandwidth(bandwidth, 0);
        SetPrecise(FixPrecise(precise));
    }
    if (PLHlperHasDenoise()) {
        if (active) denoise = store->get("Denoise", denoise, std::uint8_t{0}, std::uint8_t{100});
        // A strength of 0 is not sent to the camera.
        if (denoise) PLHlperSetDenoise(denoise);
    }
    LoadUsm();
    // Sharpening is done in one place: by the camera if it can, otherwise by the context, which
    // needs the values again each time it is rebuilt.
    if (PLHlperHasUSM()) {
        if (usmStrength) PLHlperSetUSM(usmStrength, usmRadius, usmThreshold);
    } else {
        UsmIntoNewContext();
    }
    if (PLContextBase* ctx = ActiveContext()) {
        // Set before PL_Start, so the context has the processor count when it begins to run.
        ctx->switches.cpuCount = ProcessorCount();
        if (LogInfo()) LogPrint("%s", "PL_Start");
        WithContext([&](auto* c) { PL_Start(c, multithreading != 0); });
        // The mode is copied out and the mutex released before auto exposure is switched on, which
        // leaves that call free to lock the parameters itself. The gain below is handled likewise.
        std::uint32_t mode;
        {
            std::lock_guard<std::mutex> g(ctx->paramMutex);
            mode = ctx->params.aeMode;
        }
        if (mode) PL_SetAutoExpoEnable(static_cast<int>(mode));
    }
    IspInit();
    ExpoProcTime(true);
    if (PLContextBase* ctx = ActiveContext()) {
        std::uint16_t gain;
        {
            std::lock_guard<std::mutex> g(ctx->paramMutex);
            gain = ctx->params.gain;
        }
        ExpoProcAGain(gain, true);
    }
    ReadEEPROM();
    // Follows ReadEEPROM, so the choice is made from the tables that read has filled in.
    SelectDefectTable();
    SetBlackLevel(blackLevel);
    // A target outside -300 to 300 is not sent. The target goes out before SetTEC below, so the
    // cooler starts with it already known.
    if (HasAllFlags(ModelFlag::TecOnOff | ModelFlag::Tec) && tecTarget >= -300 && tecTarget <= 300)
        PLHlperSetTECTarget(tecTarget);
    SetFan(fanLevel);
    SetTEC(static_cast<int>(tecOn));
    SetHeat(static_cast<std::int16_t>(heatLevel));
    SetLightSource(lightSource);
    // The default counts only while there is no context. With one, the gain is 0 unless its flags
    // say otherwise, and if both flags are set, 2 wins because it is tested last.
    std::uint8_t cg = conversionGainDefault;
    if (PLContextBase* ctx = ActiveContext()) {
        cg = 0;
        if (ctx->conversionGainAvailable) {
            std::lock_guard<std::mutex> g(ctx->paramMutex);
            if (ctx->params.flags & PL_FLAG_CG1) cg = 1;
            if (ctx->params.flags & PL_FLAG_CG2) cg = 2;
        }
    }
    PLHlperSetCG(cg);
    if (HasFlag(ModelFlag::Isp)) IspPushRects();
    if (HasFlag(ModelFlag::LevelRange) && active) {
        // Modes other than 2 and 0xFFFE are read as 0. Each bound holds four channels, one byte
        // each with channel 0 lowest: a stored low of 0x00100000 gives 0, 0, 16, 0. The defaults
        // unpack to 0 and 255 everywhere, which counts as identity, and then nothing is set.
        const std::uint32_t stored = store->get("LevelRange", 0u, 0u, 0xFFFFFFFFu);
        const std::uint16_t mode = stored == 2 ? 2 : (stored == 0xFFFE ? 0xFFFE : 0);
        const std::uint32_t lo = store->get("LevelRangeLow", 0u, 0u, 0xFFFFFFFFu);
        const std::uint32_t hi = store->get("LevelRangeHigh", 0xFFFFFFFFu, 0u, 0xFFFFFFFFu);
        std::uint16_t low[4], high[4];
        bool identity = true;
        for (int k = 0; k < 4; ++k) {
            low[k] = static_cast<std::uint16_t>((lo >> (8 * k)) & 0xFF);
            high[k] = static_cast<std::uint16_t>((hi >> (8 * k)) & 0xFF);
            identity = identity && low[k] == 0 && high[k] == 255;
        }
        if (!identity) {
            if (LogInfo())
                LogPrint("%s: levelrange = %hu, low = (%hu, %hu, %hu, %hu), high = (%hu, %hu, %hu, %hu)",
                         "InitPipeLineStep2", mode, low[0], low[1], low[2], low[3], high[0], high[1], high[2],
                         high[3]);
            SetLevelRangeV2(mode, nullptr, low, high);
        }
    }
    LoadGlobalResetMode();
}

void PLHlperBase::SelectDefectTable() {
    if (defects)
        defects->SelectDefectTable(resolutionIndex, HasFlag(ModelFlag::BinSkip), skip != 0,
                                   toInt32(outputWidth), toInt32(outputHeight));
}

// ---- switching the context ----

void PLHlperBase::SwitchPipeline(std::uint8_t format, bool presetLoad, bool started) {
    // Replaces the running context with one for the new format, and carries over settings, black
    // balance and, when the depth changes, the blink state of the exposure rectangle. Everything
    // wanted from the old context must be read before DestroyContexts, and pixelFormat must be set
    // before PLInit, which builds for that member.
    const ContextGuard held(this);
    if (LogInfo())
        LogPrint("%s: eformat = %hhu, bPrestLoad = %s, bStarted = %s", "SwitchPipeline", format,
                 yesNo(presetLoad), yesNo(started));
    if (store) store->put("PixelFormat", format);
    if (format >= kPixelFormatCount) return;
    if (!started) {
        pixelFormat = format;
        return;
    }
    // Has to happen while the old context exists, since its depth is part of the key.
    if (HasFlag(ModelFlag::Precise)) PersistPrecise();

    const std::uint8_t current = pixelFormat;
    PLParamBlock block{};
    std::uint8_t blink = 0;
    bool carryBlink = false;
    std::uint16_t bb[3] = {0, 0, 0};
    // Reads the levels in force under the parameter lock. Negative levels become 0, because the
    // result is unsigned and would otherwise wrap to a large value.
    auto currentBlackBalance = [&](PLContextBase* ctx) {
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        for (int k = 0; k < 3; ++k)
            bb[k] = static_cast<std::uint16_t>(std::max<std::int16_t>(ctx->params.blackBalance[k], 0));
    };

    if (PixelFormatUsesContext16(format, modelFlags)) {
        if (ctx16 || !ctx8) return;
        FillSavedBlock(&block);
        blink = ctx8->aeRectBlink.load();
        carryBlink = true;
        if (presetLoad) {
            LoadBlackBalance(bb, format);
        } else {
            // Stored under the old format before the levels are rescaled for the new one.
            SaveBlackBalance(current);
            currentBlackBalance(ctx8);
            // Levels are in sample units, so they grow with the depth: from 8 to 12 bits the shift
            // is 4 and a level of 20 becomes 320. The result is cut to the largest sample of the
            // new format.
            const int shift = std::max(PixelFormatBits[format] - 8, 0);
            for (std::uint16_t& v : bb)
                v = static_cast<std::uint16_t>(std::min<std::uint32_t>(
                    std::uint32_t{v} << shift, MaxSampleValue(PixelFormatBits[format])));
        }
        PL_SaveSettings(ctx8);
        DestroyContexts();
        pixelFormat = format;
        PLInit(&block);
    } else if (ctx16) {
        FillSavedBlock(&block);
        blink = ctx16->aeRectBlink.load();
        carryBlink = true;
        if (presetLoad) {
            LoadBlackBalance(bb, format);
        } else {
            SaveBlackBalance(current);
            currentBlackBalance(ctx16);
            // The reverse way uses the depth of the format being left: 320 at 12 bits becomes 20.
            // The low bits are lost, so going down and up again does not restore each level
            // exactly. The minimum keeps the table index at 11 or below.
            const int shift = std::max(PixelFormatBits[std::min<int>(current, 11)] - 8, 0);
            for (std::uint16_t& v : bb)
                v = static_cast<std::uint16_t>(v >> shift);
        }
        PL_SaveSettings(ctx16);
        DestroyContexts();
        pixelFormat = format;
        PLInit(&block);
    } else if (ctx8) {
        if (presetLoad) {
            LoadBlackBalance(bb, format);
        } else {
            SaveBlackBalance(current);
            currentBlackBalance(ctx8);
        }
        // The new context loads the store: what the old one holds goes there first.
        PL_SaveSettings(ctx8);
        DestroyContexts();
        pixelFormat = format;
        // Between two 8-bit formats no block is handed over; the settings travel through the store
        // instead.
        PLInit(nullptr);
    } else {
        LoadBlackBalance(bb, format);
        pixelFormat = format;
        PLInit(nullptr);
    }
    // Applied once the new context exists and before InitPipeLineStep2 starts it.
    PL_SetBlackBalance(bb);
    InitPipeLineStep2();
    // PLInit does not attach the histogram callback, so without this call it would fall silent
    // after a switch.
    SetHistogramCallback();
    if (carryBlink)
        if (PLContextBase* ctx = ActiveContext()) ctx->aeRectBlink.store(blink);
}

void PLHlperBase::SetPixelFormat(std::uint8_t format, bool presetLoad, bool started) {
    const ContextGuard held(this);
    if (LogInfo())
        LogPrint("%s: eformat = %hhu, bPrestLoad = %s", "SetPixelFormat", format, yesNo(presetLoad));
    bool switched = false;
    // With exactly two formats the camera is told just the bit depth, with three or more the
    // format itself. A model with a single format has nothing to switch, and the call changes
    // nothing.
    if (supportedFormatCount == 2) {
        // A stopped camera's switch only records the format (its context is built for it at the next start):
        // the depth in force is then the recorded format's, not that of the context left from the last run.
        const bool any = ctx8 || ctx16;
        const bool deep = started ? ctx16 != nullptr : PixelFormatIs16Bit(pixelFormat);
        if (any && !deep && PixelFormatIs16Bit(format)) {
            SwitchPipeline(format, presetLoad, started);
            // The pipeline is switched first and the camera afterwards, in both the depth and the
            // format case.
            PLHlperSetBitDepth(true);
            switched = true;
        } else if (any && deep && (format == 0 || format == 9)) {
            SwitchPipeline(format, presetLoad, started);
            PLHlperSetBitDepth(false);
            switched = true;
        }
    } else if (supportedFormatCount >= 3) {
        // The range test comes first because the format is the index into supportedFormats.
        if (format < kPixelFormatCount && supportedFormats[format] && format != pixelFormat) {
            SwitchPipeline(format, presetLoad, started);
            PLHlperSetPixelFormat(format);
            switched = true;
        }
    }
    // In a running switch InitPipeLineStep2 has already sent the black level, but before the
    // camera got its new format, so it is sent again now.
    if (switched) SetBlackLevel(blackLevel);
}

// ---- stop and open ----

void PLHlperBase::FiniPLHlper() {
    // Switches the cooling off, then writes the settings to the store. The contexts are saved but
    // not destroyed, so a stopped helper may still have one; SetPixelFormat and InitPipeLineStep1
    // both allow for that.
    const ContextGuard held(this);
    if (LogInfo()) LogPrint("%s", "FiniPLHlper");
    if (HasFlag(ModelFlag::Isp)) ispRunning = 0;
    const bool fan = HasFlag(ModelFlag::Fan);
    const bool cooler = HasAllFlags(ModelFlag::TecOnOff | ModelFlag::Tec);
    if (fan || cooler) {
        // The fan, then the cooler, switched off under the device-busy mark (both skipped when it cannot be
        // had in time): on the Kelp1, Kelp2 and Kelp3/Kelp4/Dune boards fan level 0 also clears the cooler's
        // enable register, so it is a cooler switch too. Neither goes through SetFan or SetTEC: the user's
        // settings stay in force for the next start and in the store.
        BeforeDeviceBusyTake();
        const plhelper::DeviceBusyMark mark(deviceBusy);
        if (mark.held()) {
            if (fan) PLHlperSetFan(0);
            if (cooler) PLHlperSetTEC(0);
        }
    }
    if (store) {
        store->put("Binning", PLHlperGetBinning());
        if (HasFlag(ModelFlag::BinSkip)) store->put("Skip", static_cast<std::int32_t>(skip));
        store->put("FrameRate", speedLevel.load());
        if (HasFlag(ModelFlag::Precise)) {
            PersistPrecise();
            store->put("Bandwidth", bandwidth);
        }
        if (HasFlag(ModelFlag::Fan)) store->put("Fan", fanLevel);
        if (HasFlag(ModelFlag::TecOnOff)) {
            store->put("TEC", static_cast<std::int32_t>(tecOn));
            store->put("TECTarget", tecTarget);
        }
        if (HasFlag(ModelFlag::Heater)) store->put("Heat", static_cast<std::int16_t>(heatLevel));
        if (HasFlag(ModelFlag::LightSource)) store->put("LightSource", lightSource);
        if (HasFlag(ModelFlag::BlackLevel)) store->put("BlackLevel", blackLevel);
    }
    // Cleared only after PersistPrecise above, or the store would receive 0.
    if (HasFlag(ModelFlag::Precise)) precise = 0;
    PL_SaveSettings(ActiveContext());
    SaveBlackBalance(pixelFormat);
}

void PLHlperBase::LoadPresetList() {
    Load();
    std::lock_guard<std::mutex> g(presetMutex);
    // Each preset goes through a parameter block and back with the vignetting correction switched
    // off and its values zeroed, so no stored preset can turn it on. The mutex covers this pass,
    // while Load() runs before it is taken.
    for (PresetRecord& r : presets) {
        PLParamBlock b = PL_BlockFromPreset(r);
        b.vignetOn = 0;
        b.vignetAmount = 0.0;
        b.vignetStart = 0.0;
        PL_BlockToPreset(r, b);
    }
}

void PLHlperBase::LoadConfig() {
    // Loads the stored settings into the members at open and then builds the first context. The
    // pixel format has to be settled before PLInit, which picks the context type from it, and the
    // black balance is loaded last because it depends on both.
    const ContextGuard held(this);
    // Where the read is skipped here, InitPipeLineStep2 still makes it; eepromRead prevents a
    // second successful read.
    if (!PLHlperIsCalc2630()) ReadEEPROM();
    // The EEPROM store holds its settings only once the device is open: the list read at construction found
    // none there.
    if (store && store->backend() == 'e') LoadPresetList();
    if (plhelper::StoreActive(store)) {
        if (HasFlag(kTriggerFlags)) {
            if (store->god()) {
                // In this mode both times have fixed fallbacks: expoRange[2] for video and 5000000
                // us, that is 5 s, for trigger mode.
                videoModeTime = store->get("VideoModeTime", expoRange[2], expoRange[0], expoRange[1]);
                triggerModeTime = store->get("TriggerModeTime", 5000000u, expoRange[0], expoRange[1]);
            } else {
                // Stored as u32: up to 3,600,000,000 us, beyond an int.
                store->tryGet("VideoModeTime", videoModeTime, expoRange[0], expoRange[1]);
                store->tryGet("TriggerModeTime", triggerModeTime, expoRange[0], expoRange[1]);
            }
        }
        // Without a model the maximum is 0, which leaves speed level 0 as the only valid value.
        const std::uint16_t maxSpeed =
            model ? static_cast<std::uint16_t>(std::min<std::uint32_t>(model->maxSpeed, 0xFFFF)) : 0;
        speedLevel = store->get("FrameRate", speedLevel.load(), std::uint16_t{0}, maxSpeed);
        if (HasFlag(ModelFlag::BinSkip)) skip = store->get("Skip", skip, 0u, 1u);
        std::uint8_t bin = store->get("Binning", std::uint8_t{1}, std::uint8_t{1}, std::uint8_t{255});
        // Bit 7 is a flag beside the factor and survives the check; a factor outside 1 to 8 falls
        // back to 1. So 0x83 stays as it is, 0x8C (factor 12) becomes 0x81, and a plain 12 becomes
        // 1.
        if (bin & 0x80) {
            const std::uint8_t factor = bin & 0x7F;
            bin = static_cast<std::uint8_t>(0x80 | ((factor >= 1 && factor <= 8) ? factor : 1));
        } else if (bin < 1 || bin > 8) {
            bin = 1;
        }
        PLHlperSetBinning(bin);
        if (HasFlag(ModelFlag::Fan)) {
            const std::uint16_t maxFan =
                model ? static_cast<std::uint16_t>(std::min<std::uint32_t>(model->maxFan, 0xFFFF)) : 0;
            fanLevel = store->get("Fan", fanLevel, std::uint16_t{0}, maxFan);
        }
        if (HasFlag(ModelFlag::TecOnOff)) {
            tecOn = store->get("TEC", tecOn, 0u, 1u);
            tecTarget = store->get("TECTarget", tecTarget, -300, 300);
        }
        if (HasFlag(ModelFlag::Heater)) {
            // The store call takes 16-bit signed values, so the camera's maximum is brought into 0
            // to 32767 before the cast.
            const int heatMax = std::clamp(PLHlperGetHeatMax(), 0, 0x7FFF);
            heatLevel = static_cast<std::uint16_t>(
                store->getHeat(static_cast<std::int16_t>(heatLevel), static_cast<std::int16_t>(heatMax)));
        }
        lightSource = store->get("LightSource", lightSource, std::uint16_t{0}, PLHlperGetLightSourceMax());
        // The upper limit depends on the model's raw depth, for example 496 for a model whose
        // first deep format has 12 bits.
        if (HasFlag(ModelFlag::BlackLevel))
            blackLevel = store->get("BlackLevel", blackLevel, std::uint16_t{0},
                                    plhelper::BlackLevelUnitOf(modelFlags).bound);
    }
    if (supportedFormatCount > 1 && store) {
        const std::uint8_t f =
            store->get("PixelFormat", pixelFormat.load(), std::uint8_t{0}, std::uint8_t{11});
        // A stored format the model does not support is ignored and the one chosen at construction
        // stays. The range 0 to 11 in the read above keeps the index within the table.
        if (supportedFormats[f]) pixelFormat = f;
    }
    PLInit(nullptr);
    LoadUsm();
    if (!PLHlperHasUSM()) UsmIntoNewContext();
    if (plhelper::StoreActive(store) && ActiveContext()) {
        // Loaded for the format now in force, and only once a context is there to use it.
        std::uint16_t bb[3];
        LoadBlackBalance(bb, pixelFormat);
        PL_SetBlackBalance(bb);
    }
}

// May be called repeatedly: after a success it returns at once, after a failure the next call
// tries again.
void PLHlperBase::ReadEEPROM() {
    if (eepromRead || !defects) return;
    const bool got = ReadDefectBlock(*defects, [this](std::uint8_t* buffer, std::uint32_t capacity) {
        // The device read is given no buffer size, so it is made only if the buffer holds a whole
        // block; a smaller one reports 0 bytes. The returned count is also cut to the capacity, so
        // it cannot claim more than the buffer has.
        std::uint32_t n = capacity >= PL_EEPROM_BLOCK_BYTES ? PLHlperEEPROMRead(buffer) : 0;
        return std::min(n, capacity);
    });
    if (got) eepromRead = 1;
}

// ---- per-frame dispatch ----

namespace {

// The camera's level range behind a monochrome frame: valid bit at n + 2129, low at n + 2112, high at
// n + 2120, n being the pixel bytes. Read only when the frame read delivered that far.
constexpr std::size_t kLevelTrailerLow = 2112;
constexpr std::size_t kLevelTrailerHigh = 2120;
constexpr std::size_t kLevelTrailerValid = 2129;

} // namespace

void PLHlperBase::ApplyCameraLevelRange(PLContextBase* ctx, const std::uint8_t* bytes, const RECT* roi,
                                        std::size_t bytesPerSample, std::uint32_t trailerBytes) {
    // Takes over the level range the camera wrote behind the pixels of a monochrome frame. Frames
    // without a valid range leave the current levels as they are.
    if (!HasFlag(ModelFlag::LevelRange)) return;
    // The pixel bytes of the frame: the region of interest, or the output size without one.
    std::int64_t w = outputWidth, h = outputHeight;
    if (roi) {
        // Widened to 64 bits before subtracting, so extreme rectangle corners cannot overflow; an
        // empty or inverted region ends the method below.
        w = std::int64_t{roi->right} - roi->left;
        h = std::int64_t{roi->bottom} - roi->top;
    }
    if (w <= 0 || h <= 0) return;
    const auto n = static_cast<std::size_t>(w * h) * bytesPerSample;
    // The valid byte has the highest offset of the three, so a trailer longer than 2129 bytes
    // holds them all. For 640 x 480 with two bytes a sample, n is 614400 and the valid byte is at
    // 616529. The length is tested first, so nothing beyond the delivered data is read.
    if (trailerBytes <= kLevelTrailerValid || !(bytes[n + kLevelTrailerValid] & 1)) return;
    std::uint8_t low[4], high[4];
    const std::uint8_t lo = bytes[n + kLevelTrailerLow], hi = bytes[n + kLevelTrailerHigh];
    for (int k = 0; k < 4; ++k) {
        // One pair of bytes serves all four channels. If low is not below high, the full range 0
        // to 255 is used, which keeps an empty range out of the parameters.
        low[k] = lo < hi ? lo : 0;
        high[k] = lo < hi ? hi : 255;
    }
    {
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        std::copy(low, low + 4, ctx->params.levelLow);
        std::copy(high, high + 4, ctx->params.levelHigh);
    }
    // Sent after the parameter lock is released, so a sink that reads the levels can take it and
    // sees the new values.
    const auto sink = callbacks_->Get(callbacks_->sink);
    if (sink.fn) Notify([sink] { sink.fn(PL_EVENT_LEVELRANGE, sink.ctx); });
    SaveLevelRange(low, high);
}

void PLHlperBase::ProcessFrame8(std::uint8_t* raw, std::uint8_t* output, void* unused, RECT* roi,
                                std::uint8_t binning, std::uint8_t still, std::uint32_t trailerBytes) {
    PLContext8* ctx = ctx8;
    // Without an 8-bit context or frame data the frame is dropped silently. Otherwise colour
    // frames go to the YUV or raw driver and monochrome ones to their own; a null entry in the
    // driver table skips that step.
    if (!ctx || !raw) return;
    const PLHelperDrivers& d = HelperDrivers();
    if (!IsMono()) {
        const std::uint8_t format = pixelFormat;
        if (format == PIXELFORMAT_VUYY || format == PIXELFORMAT_UYVY) {
            // The converted frame is as large as the frame the driver will work on (after the region of
            // interest and binning).
            PLFrameSizes sizes;
            // The conversion writes into the output, so a YUV frame without an output buffer, or
            // with sizes that cannot be worked out, is dropped.
            if (!output || !PL_FrameSizes(ctx, roi, binning, &sizes)) return;
            const std::int32_t cw = sizes.procW, ch = sizes.procH;
            // The frame is converted, resampled and turned in the output: with a limit the output must hold
            // it at either size in either orientation.
            if (ctx->outputLimit) {
                // The converted frame has three samples a pixel, so at least three are counted
                // even if the context's output has fewer.
                const auto spp = static_cast<std::uint8_t>(std::max<int>(ctx->samplesPerPixel, 3));
                const std::size_t sample = OutputModeIs16Bit(static_cast<int>(ctx->outputMode)) ? 2 : 1;
                if (std::max(RotateScratchBytes(cw, ch, spp, sample),
                             RotateScratchBytes(sizes.outW, sizes.outH, spp, sample)) > ctx->outputLimit) {
                    // The refusal is left in the context for OutputRefused(), since this method
                    // returns nothing.
                    ctx->outputRefused = true;
                    return;
                }
            }
            if (format == PIXELFORMAT_VUYY)
                VuyyToRgb24(raw, output, cw, ch, colorBGR != 0);
            else
                UyvyToRgb24(raw, output, cw, ch, colorBGR != 0);
            // The picture is already in the output, and the driver works on it there; the raw
            // frame is passed along as well.
            if (d.processYuv) d.processYuv(ctx, output, roi, binning, raw);
        } else if (d.processRaw8) {
            d.processRaw8(ctx, raw, output, unused, roi, binning, still);
        }
        return;
    }
    // Done before the driver runs, so the frame is processed with the level range that came with
    // it.
    ApplyCameraLevelRange(ctx, raw, roi, 1, trailerBytes);
    if (d.processMono8) d.processMono8(ctx, raw, output, unused, roi, binning);
}

// Sets the size of the output buffer for the frames to come; 0 means no limit. It also clears the
// refusal mark, so a call before each frame makes OutputRefused() speak of that frame alone.
// PLInit does not pass the limit on, so a rebuilt context needs it set again.
void PLHlperBase::LimitOutput(std::size_t bytes) {
    for (PLContextBase* ctx : {static_cast<PLContextBase*>(ctx8), static_cast<PLContextBase*>(ctx16)}) {
        if (!ctx) continue;
        ctx->outputLimit = bytes;
        ctx->outputRefused = false;
    }
}

bool PLHlperBase::OutputRefused() const {
    return (ctx8 && ctx8->outputRefused) || (ctx16 && ctx16->outputRefused);
}

void PLHlperBase::ProcessFrame16(std::uint16_t* raw, std::uint8_t* output, std::uint16_t* frame16, RECT* roi,
                                 std::uint8_t binning, std::uint8_t still, std::uint32_t trailerBytes) {
    PLContext16* ctx = ctx16;
    // The model must also have the high-bit-depth flag; a 16-bit context alone is not enough.
    if (!ctx || !raw || !HasFlag(ModelFlag::HighBitDepth)) return;
    const PLHelperDrivers& d = HelperDrivers();
    if (!IsMono()) {
        if (d.processRaw16) d.processRaw16(ctx, raw, output, frame16, roi, binning, still);
        return;
    }
    // The samples are two bytes wide, which moves the trailer to twice the pixel count.
    ApplyCameraLevelRange(ctx, reinterpret_cast<const std::uint8_t*>(raw), roi, 2, trailerBytes);
    if (d.processMono16) d.processMono16(ctx, raw, output, frame16, roi, binning);
}

void PLHlperBase::ConvertRawMosaic(std::uint8_t* frame, int width, int height, std::uint8_t format) {
    // Rearranges a frame in place by converting it into the scratch buffer and copying it back.
    // Only the 12-bit native format has two bytes a pixel, any other format passed in is treated
    // as one.
    if (!HasFlag(ModelFlag::Format9 | ModelFlag::Format10) || !frame || width <= 0 || height <= 0) return;
    const bool deep = format == PIXELFORMAT_NATIVE12;
    const std::size_t bytes = std::size_t(width) * std::size_t(height) * (deep ? 2 : 1);
    // InitPipeLineStep1 normally leaves the buffer large enough; it grows here if a frame is
    // larger. If that fails, the frame stays unconverted.
    if (bytes > rawScratch.size() && !rawScratch.allocateZeroed(bytes + PL_FRAME_TRAILER_SLACK)) return;
    if (deep)
        ConvertToBayerUshort(reinterpret_cast<const std::uint16_t*>(frame), rawScratch.as<std::uint16_t>(),
                             width, height);
    else
        ConvertToBayerByte(frame, rawScratch.data(), width, height);
    // Copies the pixel bytes only, so a trailer behind them in the frame stays intact.
    std::memcpy(frame, rawScratch.data(), bytes);
}

// ---- camera ISP ----

void PLHlperBase::IspInit() {
    // Puts neutral values into each camera stage that raw mode or a global switch keeps the
    // contexts from driving, so values from an earlier run do not linger there. After that the
    // active context's matrix and tables are brought up to date.
    if (!HasFlag(ModelFlag::Isp)) return;
    const bool raw = store && store->raw();
    if (raw || !g_ispWB) {
        // 256 stands for a gain of 1.0.
        const std::int32_t unit[3] = {256, 256, 256};
        PLHlperIspSetWB(unit);
    }
    if (raw) {
        const std::int32_t zero[3] = {0, 0, 0};
        PLHlperIspSetBB(zero);
    }
    if (raw || !g_ispMatrix) PLHlperIspSetMatrix(kIdentity);
    if (raw || !g_ispGamma) {
        // One entry for each sample value at the model's greatest depth, in the same order of
        // tests as MaxBitDepth: 12 bits give 4096 entries. Each entry holds its own index, which
        // makes the curve linear.
        std::size_t n = 256;
        if (HasFlag(ModelFlag::Format8))
            n = std::size_t{1} << 24;
        else if (HasFlag(ModelFlag::Raw16))
            n = 65536;
        else if (HasFlag(ModelFlag::Raw14))
            n = 16384;
        else if (HasFlag(ModelFlag::Raw12 | ModelFlag::Format10))
            n = 4096;
        else if (HasFlag(ModelFlag::Raw10))
            n = 1024;
        std::vector<std::uint16_t> table(n);
        for (std::size_t i = 0; i < n; ++i)
            table[i] = static_cast<std::uint16_t>(i);
        PLHlperIspSetGamma(table.data());
    }
    PLContextBase* ctx = ActiveContext();
    if (!ctx || !ctx->cameraIsp) return;
    double m[9];
    {
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        // Cut towards zero to a multiple of 1/16384: 1.23456 becomes 20227 / 16384, about
        // 1.234558. The copy is made under the lock, and the camera is written after it is
        // released.
        for (int i = 0; i < 9; ++i)
            m[i] = std::trunc(ctx->colorMatrix[i] * 16384.0) / 16384.0;
    }
    // Goes through the hook rather than straight to the camera, so raw mode and the matrix switch
    // are respected and the identity written above stays in place when either applies.
    IspMatrixProc(m, this);
    WithContext([](auto* c) {
        PL_UpdateToneLut(c);
        PL_UpdateWBLut(c);
    });
}

void PLHlperBase::IspPushRects() {
    if (!HasFlag(ModelFlag::Isp)) return;
    IspPushAWBRect();
    IspPushAERect();
    // Sent only to a camera that measures black balance itself, the same condition PLInit records
    // in ispMeasuresBB.
    if (PLHlperIspHasBB()) IspPushABBRect();
}
