// The camera object: construction and destruction, the first open, close, QueryInterface, the small
// operations of the interface family, the pipeline's notifications and the event sink.
#include "camera/base_impl.h"
#include "camera/io_lines.h"

#include "core/catalog/model_info.h"
#include "core/config/cfbz_eeprom_io.h"
#include "core/config/implcfg.h"
#include "core/runtime/log.h"
#include "core/runtime/module_globals.h"
#include "core/usb/usb_device.h"
#include "pipeline/helper/pl_helper.h"

#include <cstdio>

BaseImpl::BaseImpl(std::uint32_t frameBytes, const ModelInfo* modelInfo, Implcfg* cfg,
                   const ResolutionEntry* res)
    : FrontBufferImpl(frameBytes, modelInfo), resolutions(res), model(modelInfo), store(cfg),
      realTime(g_realTimeDefault), backEndCount(g_backEndCount) {
    if (model && (model->flags & kTriggerFlags) == 0) triggerGate = std::make_unique<plat::Event>(false, false);
}

BaseImpl::~BaseImpl() {
    FreeRecordBuffers();
    // What is left are the buffers of records the application popped and never freed: they stay its own and
    // outlive the camera.
    for (auto& [data, buffer] : recordBuffers_)
        buffer.abandon();
    delete store;
    store = nullptr;
    plat::ForgetLock(&callbackMutex_);
    plat::ForgetLock(&opsMutex_);
}

HRESULT BaseImpl::QueryInterface(const GUID& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (plat::sameGuid(iid, IID_IVelkorStillImage))
        *out = static_cast<IVelkorStillImage*>(this);
    else if (plat::sameGuid(iid, IID_IVelkor) || plat::sameGuid(iid, plat::kIidUnknown))
        *out = static_cast<IVelkor*>(this);
    else if (plat::sameGuid(iid, IID_IVelkorSerialNumber))
        *out = static_cast<IVelkorSerialNumber*>(this);
    else if (plat::sameGuid(iid, IID_IVelkorInternal))
        *out = static_cast<IVelkorInternal*>(this);
    else if (plat::sameGuid(iid, IID_IVelkorProcessFlag))
        *out = static_cast<IVelkorProcessFlag*>(this);
    else if (plat::sameGuid(iid, IID_IVelkorInternalInternal))
        *out = static_cast<IVelkorInternalInternal*>(this);
    else if (plat::sameGuid(iid, IID_IVelkorPreset))
        *out = static_cast<IVelkorPreset*>(this);
    else if (plat::sameGuid(iid, IID_IVelkorVersion))
        *out = static_cast<IVelkorVersion*>(this);
    else if (plat::sameGuid(iid, IID_IVelkorST4))
        *out = static_cast<IVelkorST4*>(this);
    return *out ? S_OK : E_NOINTERFACE;
}

std::uint32_t BaseImpl::get_MaxSpeed() {
    return model ? model->maxSpeed : 0;
}

std::uint32_t BaseImpl::get_ResolutionNumber() {
    return model ? model->previewCount : 0;
}

std::uint32_t BaseImpl::get_StillResolutionNumber() {
    return model ? model->stillCount : 0;
}

HRESULT BaseImpl::get_MonoMode() {
    return model && (model->flags & ModelFlag::Mono) ? S_OK : S_FALSE;
}

HRESULT BaseImpl::get_RealTime(std::int32_t* mode) {
    if (!mode) return E_POINTER;
    *mode = realTime.load();
    return S_OK;
}

// ---- split slots (the device operations' own are in ops_device.cpp) ----
HRESULT BaseImpl::IVelkorInternalInternal_InternalHook(std::int32_t a, std::int32_t b, std::int32_t c) {
    if (device) device->InternalHook(a, b, c);
    return S_OK;
}

// ---- first open ----
void BaseImpl::FirstUSB() {
    if (helper) helper->PLHlperOpenUSB();
    const HRESULT hrUsb = device ? device->hrusb : E_UNEXPECTED;
    if (LogInfo()) LogPrint("%s: hrUsb = 0x%08x", "FirstUSB", static_cast<unsigned>(hrUsb));
    if (store && store->updatefw()) return;
    if (store && hrUsb == S_OK && store->exists() && device) {
        CfbzEepromIo io = CfbzEepromIo::ForDevice(*device);
        store->init(&io);
    }
    if (store && store->exists() && model) {
        const std::uint32_t previews = model->previewCount;
        if (previews > 1) {
            previewIndex = store->get("PreviewSize", previewIndex, 0u, previews - 1);
            const std::uint32_t stills = model->stillCount;
            if (stills > 1) stillIndex = store->get("StillSize", stillIndex.load(), 0u, stills - 1);
        }
    }
    if (helper) helper->LoadConfig();
    if (model && model->ioCount > 0 && io && store) {
        const iolines::Key modeKey(0, iolines::kLineModeCode);
        io->SetLineMode(store->get(modeKey.text, std::uint8_t{5}, std::uint8_t{0}, std::uint8_t{5}));
        for (std::uint32_t line = 0; line < model->ioCount; ++line) {
            for (const iolines::Row& row : iolines::kRows) {
                if (!row.persist) continue;
                if (iolines::IsGlobal(row.code) && line != 0) continue;
                const iolines::Key key(line, row.code);
                int value = static_cast<int>(row.minimum);
                store->tryGet(key.text, value, row.minimum, row.maximum);
                IoControl(line, row.code, value, nullptr);
            }
        }
    }
}

HRESULT BaseImpl::close() {
    // From inside a callback the object would delete the thread that runs it, and from inside a call of its
    // own it would wait for that call.
    if (OnOwnThread() || session.InCallHere()) return RPC_E_WRONG_THREAD;
    if (LogInfo()) LogPrint("%s: <--", "close");
    // No call begins from here on, and every call in flight returns before anything goes.
    if (!session.BeginClose()) return E_UNEXPECTED;
    StopClosed();
    delete this;
    if (LogInfo()) LogPrint("%s: -->", "close");
    return S_OK;
}

void BaseImpl::StopClosed() {
    {
        // After a start or restart in flight (it holds the control mutex); none starts the stream again. The
        // stop ends every wait on the stream, so that the calls in flight that wait for a frame, a still or
        // the device return.
        const ControlLock g(session.Control(), helper);
        stopLocked();
    }
    session.AwaitCalls();
    closed_ = true;
}

void BaseImpl::StopUnlessClosed() {
    // The last release without a close: it refuses and waits for the calls in flight as close does.
    if (closed_) return;
    session.BeginClose();
    StopClosed();
}

// ---- events ----
EventSink BaseImpl::eventSink() const {
    std::lock_guard<std::mutex> g(callbackMutex_);
    return sink_;
}

void BaseImpl::setEventSink(EventSinkProc proc, void* ctx) {
    std::lock_guard<std::mutex> g(callbackMutex_);
    sink_ = {proc, ctx};
}

void BaseImpl::EvtCallback(std::uint32_t code) {
    const EventSink s = eventSink();
    if (!s.proc) return;
    if (LogInfo()) LogPrint("%s: 0x%x", "EvtCallback", code);
    s.proc(code, s.ctx);
}

#define LVX_CALLBACK_SETTER(setter, member)                                                                  \
    void BaseImpl::setter(decltype(member##Callback_) fn, void* ctx) {                                       \
        std::lock_guard<std::mutex> g(callbackMutex_);                                                       \
        member##Callback_ = fn;                                                                              \
        member##Ctx_ = ctx;                                                                                  \
    }
LVX_CALLBACK_SETTER(setExpoCallback, expo)
LVX_CALLBACK_SETTER(setChromeCallback, chrome)
LVX_CALLBACK_SETTER(setTempTintCallback, tempTint)
LVX_CALLBACK_SETTER(setWbGainCallback, wbGain)
LVX_CALLBACK_SETTER(setBlackBalanceCallback, blackBalance)
#undef LVX_CALLBACK_SETTER

// Each notification raises its event, then calls the application's callback (read under the lock, called
// without it).
void BaseImpl::OnExpo() {
    EvtCallback(EVENT_EXPOSURE);
    std::unique_lock<std::mutex> g(callbackMutex_);
    const auto fn = expoCallback_;
    void* const ctx = expoCtx_;
    g.unlock();
    if (fn) fn(ctx);
}

void BaseImpl::OnTempTint(std::int32_t temperature, std::int32_t tint) {
    EvtCallback(EVENT_TEMPTINT);
    std::unique_lock<std::mutex> g(callbackMutex_);
    const auto fn = tempTintCallback_;
    void* const ctx = tempTintCtx_;
    g.unlock();
    if (fn) fn(temperature, tint, ctx);
}

void BaseImpl::OnWhiteBalanceGain(const std::int32_t gain[3]) {
    EvtCallback(EVENT_WBGAIN);
    std::unique_lock<std::mutex> g(callbackMutex_);
    const auto fn = wbGainCallback_;
    void* const ctx = wbGainCtx_;
    g.unlock();
    if (fn) fn(gain, ctx);
}

void BaseImpl::OnChrome(std::int32_t) {
    EvtCallback(EVENT_CHROME);
    std::unique_lock<std::mutex> g(callbackMutex_);
    const auto fn = chromeCallback_;
    void* const ctx = chromeCtx_;
    g.unlock();
    if (fn) fn(ctx);
}

void BaseImpl::OnBlackBalance(const std::uint16_t level[3]) {
    EvtCallback(EVENT_BLACK);
    std::unique_lock<std::mutex> g(callbackMutex_);
    const auto fn = blackBalanceCallback_;
    void* const ctx = blackBalanceCtx_;
    g.unlock();
    if (fn) fn(level, ctx);
}

void BaseImpl::OnFfc() {
    EvtCallback(EVENT_FFC);
}

void BaseImpl::OnDfc() {
    EvtCallback(EVENT_DFC);
}

// ---- hooks ----
namespace {
VelkorImplCallback* asCallback(void* ctx) {
    return static_cast<VelkorImplCallback*>(ctx);
}
} // namespace

void ExpoHook(void* ctx) {
    asCallback(ctx)->OnExpo();
}
void ChromeHook(void* ctx) {
    asCallback(ctx)->OnChrome(0);
}
void FfcHook(void* ctx, std::uintptr_t, std::uintptr_t, std::uintptr_t) {
    asCallback(ctx)->OnFfc();
}
void DfcHook(void* ctx, std::uintptr_t, std::uintptr_t, std::uintptr_t) {
    asCallback(ctx)->OnDfc();
}
void TempTintHook(std::int32_t temperature, std::int32_t tint, void* ctx) {
    asCallback(ctx)->OnTempTint(temperature, tint);
}
void WbGainHook(const std::int32_t* gain, void* ctx) {
    asCallback(ctx)->OnWhiteBalanceGain(gain);
}
void BlackBalanceHook(const std::uint16_t* level, void* ctx) {
    asCallback(ctx)->OnBlackBalance(level);
}
