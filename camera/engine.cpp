// The capture engine of the camera object: the worker threads and their priority, start and stop, pause,
// trigger and flush, the grabber thread with its frame counters and no-frame timeout, and the statistics.
#include "camera/base_impl.h"
#include "camera/engine_internal.h"

#include "core/catalog/model_info.h"
#include "core/config/cfbz_eeprom_io.h"
#include "core/config/implcfg.h"
#include "core/runtime/log.h"
#include "core/usb/failed_requests.h"
#include "core/usb/usb_device.h"
#include "format/pixel_format.h"
#include "platform/clock.h"
#include "platform/thread_priority.h"

#include <algorithm>
#include <cstring>

namespace {

using engine::Tick;

// A grabber waiting for a host trigger asks the device this often whether it is still there.
constexpr std::uint32_t kTriggerWaitProbeMs = 500;
// Packets of a frame on its way come without a gap this long; a frame without one for this long has stopped.
constexpr std::uint32_t kTransitStallMs = 1000;

} // namespace

// ---- threads ----
bool BaseImpl::CreateWorker(plat::Thread& thread, std::function<void()> body, bool suspended) {
    try {
        return thread.create(std::move(body), suspended);
    } catch (...) {
        return false;
    }
}

// ---- start ----
HRESULT BaseImpl::start(VelkorDataCallback data, VelkorDataCallbackV2 dataV2, VelkorDataCallbackV3 dataV3,
                        VelkorBufferCallback buffer, void* ctx, VelkorEventCallback event, void* eventCtx,
                        plat::WindowHandle win, std::uint32_t message, std::int32_t paused) {
    if (OnOwnThread()) return RPC_E_WRONG_THREAD;
    try {
        // What the start raised and hands on as the lock goes runs on this thread while it still holds the
        // control mutex: inside the start, as far as the refusals go.
        const ControlLock g(session.Control(), helper);
        if (LogInfo()) LogPrint("%s", "start");
        if (model && (model->flags & ModelFlag::FilterWheel)) return S_FALSE;
        // One start at a time, only one of two concurrent starts gets through, and none once close began.
        if (!session.ClaimStart()) {
            if (LogInfo()) LogPrint("%s: already started or closing, E_UNEXPECTED", "start");
            return E_UNEXPECTED;
        }
        const HRESULT hrUsb = device ? device->hrusb : E_UNEXPECTED;
        if (hrUsb < 0 && hrUsb != E_UNEXPECTED) {
            if (LogError()) LogPrint("%s: hrUsb = 0x%08x", "start", static_cast<unsigned>(hrUsb));
            session.MarkStopped();
            return DeviceGone() ? kDeviceGone : hrUsb;
        }
        {
            std::lock_guard<std::mutex> s(frameRate.mutex);
            frameRate.Reset();
            limiter.Restart();
        }
        lastSequence = 0xFFFFFFFFu;
        framesOk = framesRetried = errors = sequenceGap = 0;
        session.StartPaused(paused != 0);
        noFrameTimeoutActive = noFrameTimeout;
        noFrameRearm = 1;
        {
            std::lock_guard<std::mutex> c(callbackMutex_);
            bufferCallback_ = buffer;
            dataCtx_ = ctx;
            data_ = data;
            dataV2_ = dataV2;
            dataV3_ = dataV3;
            tempTintCallback_ = nullptr;
            tempTintCtx_ = nullptr;
            wbGainCallback_ = nullptr;
            wbGainCtx_ = nullptr;
            // The sink of an earlier start never carries over: a start without one has none.
            sink_ = {};
            eventCallback_ = nullptr;
            eventCallbackCtx_ = nullptr;
            window = nullptr;
            windowMessage = 0;
            if (event) {
                eventCallback_ = event;
                eventCallbackCtx_ = eventCtx;
                sink_ = {&BaseImpl::EVENT_CALLBACK, this};
            } else if (win) {
                window = win;
                windowMessage = message;
                sink_ = {&BaseImpl::HWND_CALLBACK, this};
            }
        }
        // Every pool and queue of an earlier start is emptied; pull buffers of this start are new.
        FreeRecordBuffers();
        outputBytes_ = OutputBufferBytes();
        const bool pullMode = !DataCallbacksSet() && eventSink().proc;
        if (pullMode) {
            setExpoCallback(nullptr, nullptr);
            setChromeCallback(nullptr, nullptr);
            if (LogInfo()) LogPrint("%s: backend = %d", "start", static_cast<int>(backEndCount));
            for (std::uint32_t i = 0; i < backEndCount; ++i) {
                VelkorImageRecord r{};
                r.data = MakeRecordBuffer(outputBytes_);
                std::lock_guard<std::mutex> l(listMutex);
                backPool_.push_back(r);
            }
            backReturned_.set();
        }
        if (helper) {
            helper->SetExpoChangedCallback(&ExpoHook, static_cast<VelkorImplCallback*>(this));
            helper->SetChromeChangedCallback(&ChromeHook, static_cast<VelkorImplCallback*>(this));
            helper->SetFfcCallback(&FfcHook, static_cast<VelkorImplCallback*>(this));
            helper->SetDfcCallback(&DfcHook, static_cast<VelkorImplCallback*>(this));
            const EventSink s = eventSink();
            helper->SetEventSink(s.proc, s.ctx);
        }
        if (device) {
            const EventSink s = eventSink();
            device->deviceEventCallback = s.proc;
            device->deviceEventContext = s.ctx;
        }
        HRESULT r = start_step(true, false);
        // S_OK only for a stream that runs: nothing may have stopped it meanwhile.
        if (SUCCEEDED(r) && !session.Started()) r = E_UNEXPECTED;
        if (FAILED(r)) {
            stopLocked();
            if (LogError()) LogPrint("%s: failed, hr = 0x%08x", "start", static_cast<unsigned>(r));
        } else if (LogInfo()) {
            LogPrint("%s: ok, hr = 0x%08x", "start", static_cast<unsigned>(r));
        }
        return r;
    } catch (...) {
        stop();
        return E_OUTOFMEMORY;
    }
}

HRESULT BaseImpl::start_step(bool startCamera, bool roiChanged) {
    if (LogInfo())
        LogPrint("%s: startcamera = %s, roi = %s", "start_step", startCamera ? "1" : "0",
                 roiChanged ? "1" : "0");
    {
        plat::LockGuard<plat::Mutex> g(stillMutex);
        stillRequests.clear();
        stillPending = 0;
    }
    triggerCredits.Replace(0);
    deviceTriggerOwed_ = 0;
    lastGrabTick = 0;
    noFrameRefTick = 0;
    grabStatus = 0;
    const std::uint8_t format = helper ? helper->pixelFormat.load() : 0;
    init_frontbuffer(previewIndex, format < kPixelFormatCount ? PixelFormatBytes[format] : 1);
    slotFreed.set();
    frameReady.reset();
    if (triggerGate) triggerGate->reset();
    session.Prepare();
    HRESULT r = S_OK;
    if (startCamera) {
        if (model) cpuPolicy_.take(model->flags);
        // A device found gone that does not open again is still gone, whatever the open says of its name.
        const bool wasGone = DeviceGone();
        if (helper && device) {
            // Raw access on another thread waits for the whole open sequence: the handle and what the
            // sequence reads from the device (versions, revision) are new together.
            const CUsb::HandleLock handle(*device);
            helper->PLHlperOpenUSB();
        } else if (helper) {
            helper->PLHlperOpenUSB();
        }
        const HRESULT hrUsb = device ? device->hrusb : S_OK;
        if (FAILED(hrUsb)) {
            if (LogError()) LogPrint("%s: hrusb = 0x%08x", "start_step", static_cast<unsigned>(hrUsb));
            return wasGone ? kDeviceGone : hrUsb;
        }
        session.MarkGone(false); // opened again
        // Every request of the stream's set-up counts: one that failed fails the start (whose caller then
        // stops what was started), however deep in the sequence it was sent and whether its step answers it.
        const FailedRequestWatch watch;
        r = StartCamera(previewIndex);
        if (FAILED(r)) {
            if (LogError()) LogPrint("%s: startcamera = 0x%08x", "start_step", static_cast<unsigned>(r));
            return r;
        }
        UpdateDeviceRealtime();
        if (helper) helper->InitPipeLineStep2();
        if (device) {
            device->PrepareStream();
            r = device->bSysInit(3);
        }
        r = watch.Result(r);
        if (FAILED(r)) {
            if (LogError()) LogPrint("%s: set-up = 0x%08x", "start_step", static_cast<unsigned>(r));
            return r;
        }
    }
    // A new region (put_Roi has stored it and dropped the calibration data): the camera's own image processor
    // gets its rectangles. A region kept from before a start or a restart is written again by the next frame
    // read, and the dark-field and flat-field data are dropped.
    if (roiChanged) {
        if (helper) helper->IspPushRects();
    } else if (device) {
        bool inForce;
        {
            std::lock_guard<std::mutex> g(device->deviceMutex);
            const RECT& r = device->pendingRoi;
            inForce = r.left || r.top || r.right || r.bottom;
            if (inForce) device->roiPending = 1;
        }
        if (inForce && helper) {
            helper->IspPushRects();
            helper->PL_SetDfcStatus(-1);
            helper->PL_SetFfcStatus(-1);
        }
    }
    {
        // What the start raised while holding the contexts' lock reaches the application now, before any
        // event of the stream it starts.
        const PLHlperBase::ContextRelease raised(helper);
    }
    session.Begin();
    // A worker that cannot be made fails the start; the ones made so far run to their end at once.
    auto fail = [this]() -> HRESULT {
        session.StopGrabber();
        if (LogError()) LogPrint("%s: failed to create a thread", "start_step");
        return E_OUTOFMEMORY;
    };
    if (!CreateWorker(
            session.WorkerThread(StreamSession::Worker::Grabber), [this] { thread_grabber(); }, true))
        return fail();
    session.MarkWorker(StreamSession::Worker::Grabber);
    if (DataCallbacksSet() || eventSink().proc) {
        if (!CreateWorker(
                session.WorkerThread(StreamSession::Worker::Fill), [this] { thread_fillbuffer(); }, true))
            return fail();
        session.MarkWorker(StreamSession::Worker::Fill);
    }
    bool callbackThread = false;
    {
        std::lock_guard<std::mutex> c(callbackMutex_);
        callbackThread = callbackThreadOn && eventCallback_;
    }
    if (callbackThread) {
        if (!CreateWorker(
                session.WorkerThread(StreamSession::Worker::Callback), [this] { thread_callback(); }, true))
            return fail();
        session.MarkWorker(StreamSession::Worker::Callback);
    }
    if (model && (model->flags & ModelFlag::EventEndpoint)) {
        if ((model->flags & ModelFlag::FocusMotor) && helper) {
            VelkorFocusMotor motor{};
            helper->PLHlperGetFocusMotor(&motor);
            focusPosition = static_cast<std::uint16_t>(motor.position);
        }
        if (!CreateWorker(
                session.WorkerThread(StreamSession::Worker::Event), [this] { thread_event(); }, false))
            return fail();
        session.MarkWorker(StreamSession::Worker::Event);
    }
    session.ResumeWorkers();
    return r;
}

// ---- stop ----
void BaseImpl::stop_step(bool restarting) {
    // The threads joined here may be waiting for the contexts' lock in a callback.
    const PLHlperBase::ContextRelease unheld(helper);
    if (LogInfo()) LogPrint("%s: <--", "stop_step");
    session.RequestStop();
    triggerCredits.Replace(0);
    slotFreed.set();
    frameReady.set();
    if (triggerGate) triggerGate->set();
    backReturned_.set();
    eventQueueEvent_.set();
    session.SignalStop();
    // The interrupt read ends by the device's wake-up request and, should the device not answer (gone, or
    // too old to know the request), by being cancelled here.
    session.InterruptReads();
    if (session.WorkerMade(StreamSession::Worker::Event)) wake_Pipe(1);
    session.JoinWorkers();
    {
        // A pulled still ends with its stream (its read ends on the stop event): none reads, reports or
        // calls back after this stop.
        plat::UniqueLock<plat::Mutex> l(stillMutex);
        while (stillsInFlight_ > 0)
            stillsDone_.wait(l);
    }
    session.ForgetWorkers();
    {
        plat::LockGuard<plat::Mutex> p(pullMutex_);
        fini_frontbuffer(restarting);
        std::lock_guard<std::mutex> l(listMutex);
        while (!imageQueue_.empty()) {
            backPool_.push_back(imageQueue_.back());
            imageQueue_.pop_back();
        }
        for (VelkorImageRecord& r : stillQueue_) {
            stillSizes_.erase(r.data);
            DropRecordBuffer(r.data);
        }
        stillQueue_.clear();
    }
    backReturned_.set();
    {
        // Events of this stream never reach the next one.
        plat::LockGuard<plat::Mutex> q(eventQueueMutex_);
        eventQueue_.clear();
    }
    if (LogInfo())
        LogPrint("%s: ok = %u, retry = %u, error = %u, sequencegap = %u", "stop_step", framesOk.load(),
                 framesRetried.load(), errors.load(), sequenceGap.load());
}

HRESULT BaseImpl::stop() {
    if (OnOwnThread()) return RPC_E_WRONG_THREAD;
    const ControlLock g(session.Control(), helper);
    return stopLocked();
}

HRESULT BaseImpl::stopLocked() {
    if (LogInfo()) LogPrint("%s: <--", "stop");
    // Without a stream (stopped before, or never started) nothing reaches the sink of a stream that ended:
    // the application may have freed its context once that stop returned.
    if (!session.Started()) DisconnectEventSink();
    if (model && (model->flags & ModelFlag::FilterWheel)) {
        if (device) device->CloseUSB();
        DisconnectEventSink();
        if (LogInfo()) LogPrint("%s: -->", "stop");
        return S_OK;
    }
    stop_step();
    cpuPolicy_.release();
    if (helper) helper->FiniPLHlper();
    if (store && store->exists() && model && model->previewCount > 1) {
        store->put("PreviewSize", previewIndex);
        if (model->stillCount > 1) store->put("StillSize", stillIndex.load());
    }
    if (store && store->exists() && device) {
        CfbzEepromIo io = CfbzEepromIo::ForDevice(*device);
        store->dump(&io);
    }
    StopCamera();
    if (device) device->CloseUSB();
    callbackBuffer.reset();
    FreeRecordBuffers();
    {
        plat::LockGuard<plat::Mutex> g(stillMutex);
        stillRequests.clear();
        stillPending = 0;
    }
    session.MarkStopped();
    // The workers have ended: nothing of this stream reaches its sink from here on, neither from a call made
    // after this stop nor after a start that failed.
    DisconnectEventSink();
    if (LogInfo()) LogPrint("%s: -->", "stop");
    return S_OK;
}

void BaseImpl::DisconnectEventSink() {
    {
        std::lock_guard<std::mutex> c(callbackMutex_);
        sink_ = {};
        eventCallback_ = nullptr;
        eventCallbackCtx_ = nullptr;
        window = nullptr;
        windowMessage = 0;
    }
    if (helper) helper->SetEventSink(nullptr, nullptr);
    if (device) {
        device->deviceEventCallback = nullptr;
        device->deviceEventContext = nullptr;
    }
}

bool BaseImpl::DeviceGone() const {
    return session.GoneMarked() || (device && device->gone.load());
}

HRESULT BaseImpl::EndStreamIfGone() {
    if (!DeviceGone() && !(device && device->ProbeGone())) return S_OK;
    session.MarkGone(true);
    EndStream(-3);
    return kDeviceGone;
}

void BaseImpl::EndStream(int result) {
    grabStatus = result == -3 ? 3 : 2;
    session.EndWithResult(result);
    // The grabber may have ended without its end reaching the application (the stop came first): reported
    // here, once.
    if (!session.EndReported()) ReportStreamEnd(result);
}

void BaseImpl::FreeRecordBuffers() {
    std::lock_guard<std::mutex> l(listMutex);
    outstanding_.clear(); // buffers the application holds are its own now (freebuffer)
    for (const StillBuffer& b : stillPool_)
        DropRecordBuffer(b.data);
    stillPool_.clear();
    stillSizes_.clear();
    for (auto* q : {&backPool_, &imageQueue_, &stillQueue_}) {
        for (VelkorImageRecord& r : *q)
            DropRecordBuffer(r.data);
        q->clear();
    }
}

void* BaseImpl::MakeRecordBuffer(std::size_t bytes) {
    plat::AlignedBuffer b;
    if (!b.allocateZeroed(bytes) || !b) return nullptr;
    void* data = b.data();
    std::lock_guard<std::mutex> l(listMutex);
    recordBuffers_.emplace(data, std::move(b));
    return data;
}

void BaseImpl::DropRecordBuffer(void* data) {
    recordBuffers_.erase(data);
}

// ---- control ----
HRESULT BaseImpl::pause(std::int32_t on) {
    session.ApplicationPause(on != 0);
    return S_OK;
}

HRESULT BaseImpl::trigger(std::uint16_t n) {
    if (LogInfo()) LogPrint("%s: %hx", "trigger", n);
    if (model && (model->flags & ModelFlag::SingleTrigger) && n >= 2) return E_INVALIDARG;
    // A trigger while a frame is on its way queues behind it: the device's sequence (or a restart of the
    // sensor) would cut the frame off.
    AwaitFrameInTransit();
    // The device's own trigger sequence sends the gain, black level and exposure time the pipeline context
    // and the helper hold: it runs under the contexts' lock, so that a restart on another thread (which
    // replaces the context under that lock) waits for it. The lock is not held across a frame read: a trigger
    // gets through while the grabber waits for a triggered frame.
    const ContextGuard held(helper);
    if (!session.Started() || !device || !device->triggerMode) return E_UNEXPECTED;
    if (DeviceGone() || device->ProbeGone()) {
        if (triggerGate) triggerGate->set(); // the waiting grabber ends the stream
        return kDeviceGone;
    }
    if (model && (model->flags & kTriggerFlags)) {
        // Each request of the device's sequence counts, also one whose step answers nothing.
        const FailedRequestWatch watch;
        deviceTriggerOwed_ = n == 0xFFFF ? TriggerCredits::kEndless : n;
        const HRESULT hr = watch.Result(DeviceTrigger(n));
        if (FAILED(hr)) deviceTriggerOwed_ = 0;
        return hr;
    }
    // A trigger replaces the count of the one before. The count is emptied first, so that the grabber takes
    // no frame of the old count while the frames it left are flushed.
    triggerCredits.Replace(0);
    IVelkor_Flush();
    // With no credit held, no frame of the trigger before is being read and none can be: the sensor may
    // begin the exposure of this trigger's first frame now (the trigger's tick is taken first).
    const std::uint32_t now = Tick();
    const bool restarted = creditsHeld_.load(std::memory_order_acquire) == 0 && device->RestartExposure();
    hostTrigger_.Fire(now, restarted);
    triggerCredits.Replace(n == 0xFFFF ? TriggerCredits::kEndless : n);
    if (triggerGate) triggerGate->set();
    return S_OK;
}

void BaseImpl::AwaitFrameInTransit() {
    if (!device) return;
    // The grabber may need the contexts' lock to finish the frame.
    const PLHlperBase::ContextRelease unheld(helper);
    // A frame is on its way while its packets come. One whose packets have stopped (the device's count was
    // stopped in the middle of it, as by the end of a triggered stream sent just as the frame began) comes
    // no further until a trigger: waiting on for it would hold that very trigger back.
    std::uint32_t seen = device->packetCount.load();
    while (device->frameInTransit.load()) {
        plat::Event* waits[] = {&device->transitEnded, session.StopEvent(), session.StreamEnded()};
        const std::uint32_t w = plat::waitAny(waits, 3, kTransitStallMs);
        if (w == plat::kWaitTimeout) {
            const std::uint32_t now = device->packetCount.load();
            if (now == seen) break;
            seen = now;
            continue;
        }
        if (w != plat::kWaitObject0) break;
    }
}

std::uint32_t BaseImpl::TriggerFramesOwed() const {
    if (!device || !device->triggerMode) return 0;
    const bool own = model && (model->flags & kTriggerFlags) == 0;
    return own ? FramesAwaited() : deviceTriggerOwed_.load();
}

void BaseImpl::KeepTrigger(std::uint32_t owed) {
    if (owed == 0 || !device || !device->triggerMode) return;
    const auto n = static_cast<std::uint16_t>(owed >= 0xFFFF ? 0xFFFF : owed);
    if (LogInfo()) LogPrint("%s: %hx", "KeepTrigger", n);
    // The grabber's first read writes a region the restart left pending, which stops the device's count: the
    // trigger goes out once that write has ended.
    if (model && (model->flags & kTriggerFlags)) AwaitRoiWrite();
    trigger(n);
}

HRESULT BaseImpl::AwaitRoiWrite() {
    // A grabber that reads nothing (paused, stopped, its stream ended, or waiting for a trigger of the
    // engine's own) writes nothing: nothing is awaited then, nor once a read has ended without taking the
    // region (a link that writes regions another way). The wait looks again at the pause now and then.
    const bool awaitsTrigger = model && (model->flags & kTriggerFlags) == 0 && device->triggerMode;
    const auto reads = [this] { return framesOk.load() + framesRetried.load() + errors.load(); };
    const std::uint32_t readsBefore = reads();
    // The grabber may wait for a slot the delivery frees under the contexts' lock.
    const PLHlperBase::ContextRelease unheld(helper);
    for (;;) {
        device->roiWritten.reset();
        if (!device->RoiUnwritten()) return device->RoiWriteResult();
        if (awaitsTrigger || session.GrabberState() != kGrabberRunning || session.ApplicationPaused() ||
            session.Result() < 0 || reads() != readsBefore)
            return S_OK;
        plat::Event* waits[] = {&device->roiWritten, session.StopEvent(), session.StreamEnded()};
        const std::uint32_t w = plat::waitAny(waits, 3, kTriggerWaitProbeMs);
        if (w != plat::kWaitObject0 && w != plat::kWaitTimeout) return S_OK;
    }
}

HRESULT BaseImpl::DeviceTrigger(std::uint16_t n) {
    return device->Trigger(n);
}

HRESULT BaseImpl::IVelkor_Flush() {
    return FlushFrames(3);
}

HRESULT BaseImpl::FlushFrames(std::int32_t flags) {
    if (flags & 2) {
        for (FrontBufferSlot* s = PopFull(); s; s = PopFull()) {
            framesGivenUp.fetch_add(1, std::memory_order_relaxed);
            PushFree(s);
        }
        {
            std::lock_guard<std::mutex> l(listMutex);
            framesGivenUp.fetch_add(static_cast<std::uint32_t>(imageQueue_.size()),
                                    std::memory_order_relaxed);
            while (!imageQueue_.empty()) {
                backPool_.push_back(imageQueue_.back());
                imageQueue_.pop_back();
            }
        }
        backReturned_.set();
    }
    if ((flags & 1) && device && model && (model->flags & ModelFlag::Flush)) {
        // The device's flush sequence answers only some of its requests.
        const FailedRequestWatch watch;
        return watch.Result(device->Flush());
    }
    return S_OK;
}

HRESULT BaseImpl::SetFrameRateLimit(std::uint32_t fps) {
    std::lock_guard<std::mutex> g(frameRate.mutex);
    return limiter.SetTargetRate(fps) ? S_OK : E_INVALIDARG;
}

void BaseImpl::put_NoFrameRateLimit(std::int32_t on) {
    std::lock_guard<std::mutex> g(frameRate.mutex);
    limiter.SetNoLimit((on & 0xFF) != 0);
}

// ---- the grabber ----
void BaseImpl::thread_grabber() {
    if (LogInfo()) LogPrint("%s: <--", "thread_grabber");
    const StreamSession::PriorityScope priority(session);
    const std::uint8_t binning = helper ? helper->PLHlperGetBinning() : 1;
    const bool softTrigger = model && (model->flags & kTriggerFlags) == 0;
    HostTrigger::Gate triggered; // which frames of the last trigger go on
    // A frame this thread read whole stays on its way until this thread has handed it on.
    struct TransitHolder {
        CUsb* device;
        explicit TransitHolder(CUsb* d) : device(d) {
            if (device) device->transitHolder.store(plat::currentThreadId());
        }
        ~TransitHolder() {
            if (!device) return;
            device->transitHolder.store(0);
            device->EndTransit();
        }
    } const holdsTransit(device);
    while (session.GrabberState() != kGrabberStopped) {
        if (session.TakePause()) {
            plat::clock().sleep(100);
            continue;
        }
        if (session.TakeApplicationResume()) {
            lastGrabTick = 0;
            noFrameRefTick = 0;
            continue;
        }
        std::int32_t rearm = 0;
        if (noFrameRearm.compare_exchange_strong(rearm, 1)) {
            noFrameTimeoutActive = noFrameTimeout;
            lastGrabTick = 0;
            noFrameRefTick = 0;
        }
        if (session.ApplicationPaused() || session.GrabberState() == kGrabberPaused) {
            plat::Event* waits[] = {session.StopEvent()};
            plat::waitAny(waits, 1, 100);
            continue;
        }
        // A frame read whole stays on its way until this turn of the loop has judged it and handed it on (to
        // the still, the preview or the frames given up), and its credit has gone: a trigger that waited for
        // it goes out then, and its flush and its exposure restart see the frame where it went.
        struct FrameAnswered {
            CUsb* device;
            ~FrameAnswered() {
                if (device) device->EndTransit();
            }
        } const answered{device};
        bool credit = false;
        std::uint32_t creditRound = 0;
        // A credit the grabber holds is still a frame awaited until the frame is full or the credit goes
        // back: counted as held before it leaves the count, so that the two never both read empty meanwhile.
        struct HeldCredit {
            std::atomic<std::uint32_t>* held = nullptr;
            ~HeldCredit() {
                if (held) held->fetch_sub(1, std::memory_order_acq_rel);
            }
        } holding;
        if (softTrigger && device && device->triggerMode) {
            if (triggerCredits.Left() > 0) {
                creditsHeld_.fetch_add(1, std::memory_order_acq_rel);
                holding.held = &creditsHeld_;
            }
            if (!holding.held || !triggerCredits.Take(creditRound)) {
                // Waiting for a trigger reads nothing from the device: it is asked now and then whether it
                // is still there.
                if (triggerGate) {
                    triggerWaits.fetch_add(1, std::memory_order_relaxed);
                    plat::Event* waits[] = {triggerGate.get(), session.StopEvent()};
                    if (plat::waitAny(waits, 2, kTriggerWaitProbeMs) == plat::kWaitTimeout && device)
                        device->ProbeGone();
                }
                if (DeviceGone() && session.GrabberState() != kGrabberStopped) {
                    grabStatus = 3;
                    session.MarkGone(true);
                    session.SetResult(-3);
                    frameReady.set();
                    break;
                }
                continue;
            }
            credit = true;
        }
        FrontBufferSlot* slot = PopFree();
        if (!slot) {
            if (credit) triggerCredits.GiveBack(creditRound);
            plat::Event* waits[] = {&slotFreed, session.StopEvent()};
            plat::waitAny(waits, 2, plat::kInfinite);
            continue;
        }
        // A slot never carries the description of an earlier frame.
        slot->data = slot->buffer;
        slot->pixelFormat = 12;
        slot->roiValid = 0;
        slot->trailerBytes = 0;
        slot->flags = 0;
        slot->sequence = 0;
        slot->timestamp = 0;
        slot->roi = {};
        slot->dataRect = {};
        slot->binningFactor = static_cast<std::uint8_t>(binning & 0x7F ? binning & 0x7F : 1);
        slot->binningAverage = static_cast<std::uint8_t>(binning >> 7);
        const int r = ImplPreviewFrame(slot, session.GrabberReadEnd());
        // A wait for a region write looks again: this read wrote the region, or never will.
        if (device) device->roiWritten.set();
        if (r == -4) {
            PushFreeQuiet(slot);
            if (credit) triggerCredits.GiveBack(creditRound);
            VelkorGrabErrorCallback onError;
            void* errorCtx;
            {
                std::lock_guard<std::mutex> c(callbackMutex_);
                onError = grabErrorCallback_;
                errorCtx = grabErrorCtx_;
            }
            if (onError) onError(errorCtx, -4);
            continue;
        }
        if (r < 0 && r != -2) {
            PushFreeQuiet(slot);
            if (r == -3) session.MarkGone(true);
            session.SetResult(r);
            frameReady.set();
            break;
        }
        if (r == -2) {
            PushFreeQuiet(slot);
            if (credit) triggerCredits.GiveBack(creditRound);
            continue;
        }
        if (r == 0) {
            PushFreeQuiet(slot);
            if (credit) triggerCredits.GiveBack(creditRound);
            continue;
        }
        if (credit && !triggered.Pass(hostTrigger_, Tick(), helper ? helper->lastExpoTime.load() : 0)) {
            // Exposed, at least in part, before the trigger: given up, and the credit waits for the next one.
            framesGivenUp.fetch_add(1, std::memory_order_relaxed);
            PushFreeQuiet(slot);
            triggerCredits.GiveBack(creditRound);
            continue;
        }
        // A frame of the device's own trigger: one fewer owed.
        for (std::uint32_t owed = deviceTriggerOwed_.load();
             owed > 0 && owed < TriggerCredits::kEndless &&
             !deviceTriggerOwed_.compare_exchange_weak(owed, owed - 1);) {
        }
        const bool keepNewest =
            (realTime.load() != 0 || (store && store->god())) && !(device && device->triggerMode);
        {
            std::lock_guard<std::mutex> g(frameRate.mutex);
            frameRate.AddGrabbed(Tick());
        }
        // A still that awaits a frame takes it; else it goes to the preview.
        if (!session.HandToStill(slot)) PushFull(slot, keepNewest);
    }
    // A stream that ended on its own ends every wait on it.
    session.EndIfFailed();
    if (LogInfo()) LogPrint("%s: -->", "thread_grabber");
}

int BaseImpl::ImplPreviewFrame(FrontBufferSlot* slot, plat::Event* stop) {
    if (LogInfo()) LogPrint("%s: <--", "ImplPreviewFrame");
    const std::uint32_t t = Tick();
    int r = -1;
    if (helper) {
        // The grabber: one of the stream's own threads.
        const PLHlperBase::ContextRole stream(helper);
        r = helper->PL_AutoExposure(slot, stop);
    }
    if (r == -3 || r == -1) grabStatus = r == -3 ? 3 : 2;
    if (r == -6) {
        EvtCallback(EVENT_NOPACKET_TIMEOUT);
        r = 0;
    }
    if (r == 0) {
        std::uint32_t ref = noFrameRefTick.load();
        lastGrabTick = t;
        if (ref == 0) noFrameRefTick = ref = t;
        if (noFrameTimeoutActive && !(device && device->triggerMode)) {
            // Computed in 64 bits: exposure limits of hours stay exact.
            const std::uint64_t maxExpoUs = helper ? helper->expoRange[1] : 0;
            const std::uint64_t timeout = std::max<std::uint64_t>(10000, 2 * (maxExpoUs / 1000) + 2000);
            if (static_cast<std::uint32_t>(t - ref) > timeout) {
                if (LogError()) LogPrint("%s: no frame timeout: %d", "ImplPreviewFrame", 0);
                grabStatus = 1;
                const std::uint32_t n = ++errors;
                if (LogError()) LogPrint("%s: -->, %d, %u", "ImplPreviewFrame", -5, n);
                return -5;
            }
        }
        const std::uint32_t n = ++framesRetried;
        if (LogInfo()) LogPrint("%s: -->, %d, %u", "ImplPreviewFrame", 0, n);
        return 0;
    }
    if (r < 0) {
        const std::uint32_t n = r != -2 ? ++errors : errors.load();
        if (LogError()) LogPrint("%s: -->, %d, %u", "ImplPreviewFrame", r, n);
        return r;
    }
    lastGrabTick = t;
    grabStatus = 0;
    noFrameRefTick = t;
    if (slot->flags & FRAME_FLAG_SEQUENCE) {
        const std::uint32_t s = slot->sequence, l = lastSequence.load();
        // A gap only when the number moved forward by more than one; a device that starts counting again
        // is no gap.
        if (l != 0xFFFFFFFFu && s > l + 1 && l + 1 != 0) sequenceGap = s - l - 1;
        lastSequence = s;
    }
    const std::uint32_t n = ++framesOk;
    if (LogVerbose()) LogPrint("%s: -->, %d, %u", "ImplPreviewFrame", r, n);
    return r;
}

// ---- statistics ----
std::uint32_t BaseImpl::FramesGivenUp() const {
    return framesGivenUp.load(std::memory_order_relaxed) +
           (device ? device->framesGivenUp.load(std::memory_order_relaxed) : 0);
}

std::uint32_t BaseImpl::FramesAwaited() const {
    const bool own = model && (model->flags & kTriggerFlags) == 0;
    if (!own || !device || !device->triggerMode) return TriggerCredits::kEndless;
    // The count first: a credit that leaves it was counted as held before.
    const std::uint32_t left = triggerCredits.Left();
    return left + creditsHeld_.load(std::memory_order_acquire);
}

void BaseImpl::get_FrameStatistics(VelkorFrameStatistics* s) {
    if (!s) return;
    *s = {framesOk.load(),
          framesRetried.load(),
          errors.load(),
          sequenceGap.load(),
          device ? device->retryCount.load() : 0,
          device ? device->badPacketCount.load() : 0};
}

HRESULT BaseImpl::get_FrameRate(std::uint32_t* frames, std::uint32_t* ms, std::uint32_t* total) {
    if (!frames && !ms && !total) return E_POINTER;
    std::lock_guard<std::mutex> g(frameRate.mutex);
    frameRate.Read(Tick(), false, frames, ms, total);
    return S_OK;
}

HRESULT BaseImpl::get_FrameRateEx(std::uint32_t* frames, std::uint32_t* ms, std::uint32_t* total,
                                  std::uint32_t* delivered, std::uint32_t* totalDelivered) {
    std::lock_guard<std::mutex> g(frameRate.mutex);
    frameRate.Read(Tick(), false, frames, ms, total);
    frameRate.Read(Tick(), true, delivered, nullptr, totalDelivered);
    return S_OK;
}
