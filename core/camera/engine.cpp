// The capture engine and frame delivery of the camera object: start and stop, the worker threads, the
// front buffers, the frame counters and the no-frame timeout, the event sinks, callbacks and pull queues, and
// the region of interest with its restart.
#include "core/camera/base_impl.h"
#include "core/camera/engine_internal.h"

#include "core/catalog/model_info.h"
#include "core/config/cfbz_eeprom_io.h"
#include "core/config/implcfg.h"
#include "core/runtime/log.h"
#include "core/usb/usb_device.h"
#include "format/pixel_format.h"
#include "kernels/binning/software_binning.h"
#include "kernels/geometry/crop.h"
#include "platform/clock.h"
#include "platform/thread_priority.h"
#include "platform/usb.h"

#include <algorithm>
#include <cstring>

namespace {

using engine::Dib;
bool logInfo() {
    return engine::LogInfoLine();
}

// Models with either flag take triggers in the device: trigger passes the request on to it. For
// models with neither, trigger adds to triggerCredits and thread_grabber uses up one credit for
// each frame it reads.
constexpr std::uint64_t kTriggerFlags = ModelFlag::SoftTrigger | ModelFlag::ExtTrigger;
// How long a region change without a restart waits for the grabber to write the region.
constexpr std::uint32_t kRoiAbortWaitMs = 1000;

// The tick is a 32-bit millisecond count that wraps round. Ages are taken by unsigned subtraction,
// so they stay right across the wrap: from 0xFFFFFF00 to 0x100 is 0x200, or 512 ms.
std::uint32_t tick() {
    return plat::clock().tickCount();
}

} // namespace

// ---- threads ----
bool BaseImpl::CreateWorker(plat::Thread& thread, std::function<void()> body, bool suspended) {
    // An exception from moving the body or making the thread becomes false, so start_step has one
    // failure path and can undo a half-made set of threads.
    try {
        return thread.create(std::move(body), suspended);
    } catch (...) {
        return false;
    }
}

bool BaseImpl::OnOwnThread() const {
    // An id of 0 means that no such thread runs, so an unknown caller id of 0 must not match.
    // start, stop and put_Roi refuse a call from these threads because stopping joins them, and a
    // thread that joins itself would wait for ever.
    const std::uint32_t me = plat::currentThreadId();
    return me != 0 && (me == grabberThreadId_.load() || me == fillThreadId.load() ||
                       me == callbackThreadId_.load() || me == eventThreadId_.load());
}

// ---- thread priority ----
void BaseImpl::ApplyThreadPriority(std::uint32_t threadId, std::int32_t level) {
    // A level outside 0 to 3 leaves the thread's priority as it is.
    if (level < 0 || level > 3) return;
    plat::setThreadPriority(threadId, level);
}

// Each worker makes one of these at its start. Reading the level and registering the id happen
// under one lock, so a level change from another thread either is already seen here or finds the
// id in the list.
BaseImpl::PriorityScope::PriorityScope(BaseImpl& camera) : camera_(camera), id_(plat::currentThreadId()) {
    std::lock_guard<std::mutex> g(camera_.priorityMutex_);
    ApplyThreadPriority(id_, camera_.threadPriority);
    camera_.priorityThreads_.push_back(id_);
}

BaseImpl::PriorityScope::~PriorityScope() {
    // Leaving the list and going back to normal are one step under the lock; otherwise
    // SetThreadPriorityLevel could raise the thread again after its reset.
    std::lock_guard<std::mutex> g(camera_.priorityMutex_);
    auto& ids = camera_.priorityThreads_;
    ids.erase(std::remove(ids.begin(), ids.end(), id_), ids.end());
    // Back to normal as it ends: where the level is only recorded, a later thread with the same id starts
    // from normal.
    plat::setThreadPriority(id_, plat::kThreadPriorityNormal);
}

HRESULT BaseImpl::SetThreadPriorityLevel(std::int32_t level) {
    if (level < 0 || level > 3) return E_INVALIDARG;
    // The threads register themselves under this mutex for as long as they run, so every id here names a
    // running thread; no thread handle is involved that stop could be closing.
    std::lock_guard<std::mutex> g(priorityMutex_);
    // An unchanged level is reported as S_FALSE and no thread is touched.
    if (level == threadPriority) return S_FALSE;
    threadPriority = level;
    for (const std::uint32_t id : priorityThreads_)
        ApplyThreadPriority(id, level);
    return S_OK;
}

std::int32_t BaseImpl::ThreadPriorityLevel() const {
    std::lock_guard<std::mutex> g(priorityMutex_);
    return threadPriority;
}

// Size of one output buffer for the current preview resolution. It takes the larger of the two
// orientations, so a frame turned by 90 degrees fits too. With raw output a 1920 x 1080 frame
// needs at least 1920 * 1080 * 3 = 6,220,800 bytes. Without a valid resolution the result is 0.
std::uint32_t BaseImpl::OutputBufferBytes() const {
    if (!model || previewIndex >= model->previewCount) return 0;
    const std::uint64_t w = model->res[previewIndex].width, h = model->res[previewIndex].height;
    const std::uint32_t mode = helper ? helper->outputMode : 0;
    const std::uint64_t bits = engine::OutputModeBits(mode);
    std::uint64_t bytes = std::max(Dib(bits, w, h), Dib(bits, h, w));
    if (store && store->raw()) {
        // Raw output holds the packed frame of any pixel format (up to three bytes a pixel).
        const std::uint64_t widest =
            *std::max_element(PixelFormatBytes, PixelFormatBytes + kPixelFormatCount);
        bytes = std::max<std::uint64_t>(bytes, w * h * widest);
    }
    // A size that does not fit in 32 bits becomes 0 rather than being cut short. Code that
    // allocates by this size takes 0 as "allocate nothing".
    return bytes > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(bytes);
}

std::size_t BaseImpl::QueuedImages() {
    std::lock_guard<std::mutex> g(listMutex);
    return imageQueue_.size();
}

// ---- start ----
HRESULT BaseImpl::start(VelkorDataCallback data, VelkorDataCallbackV2 dataV2, VelkorDataCallbackV3 dataV3,
                        VelkorBufferCallback buffer, void* ctx, VelkorEventCallback event, void* eventCtx,
                        plat::WindowHandle win, std::uint32_t message, std::int32_t paused) {
    // A failed start joins the threads it made, so a start from one of the camera's own threads is
    // refused like a stop.
    if (OnOwnThread()) return RPC_E_WRONG_THREAD;
    try {
        const ControlLock g(*this);
        if (logInfo()) LogPrint("%s", "start");
        // These models have no stream. The call returns before started is set, and stopLocked has
        // the matching branch that only closes the USB device.
        if (model && (model->flags & ModelFlag::FilterWheel)) return S_FALSE;
        // One start at a time, and only one of two concurrent starts gets through.
        std::uint8_t expected = 0;
        if (!started.compare_exchange_strong(expected, 1)) {
            if (logInfo()) LogPrint("%s: already started, E_UNEXPECTED", "start");
            return E_UNEXPECTED;
        }
        // E_UNEXPECTED, which also stands for a missing device object here, does not refuse the
        // start. start_step lets the helper open the device and then looks at hrusb again. Other
        // failures are final at this point.
        const HRESULT hrUsb = device ? device->hrusb : E_UNEXPECTED;
        if (hrUsb < 0 && hrUsb != E_UNEXPECTED) {
            if (LogError()) LogPrint("%s: hrUsb = 0x%08x", "start", static_cast<unsigned>(hrUsb));
            // Nothing else has been set up yet, so giving back the started mark is the whole undo.
            started.store(0);
            return hrUsb;
        }
        {
            // The limiter shares the mutex of the frame counters, and the fill thread uses both
            // under it.
            std::lock_guard<std::mutex> s(frameRate.mutex);
            frameRate.Reset();
            limiter.Restart();
        }
        // 0xFFFFFFFF stands for "no sequence number seen yet", so the first frame of a stream
        // cannot count as a gap.
        lastSequence = 0xFFFFFFFFu;
        framesOk = framesRetried = errors = sequenceGap = 0;
        pauseState = paused ? kPausePaused : kPauseRunning;
        noFrameTimeoutActive = noFrameTimeout;
        // 1 means that nothing is waiting to be re-armed. A 0 stored here later makes the grabber
        // reload noFrameTimeout and start its time count afresh.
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
            // An event callback wins over a window when both are given; the window is then not
            // recorded at all.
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
        // The size is fixed here for the whole start. The pool buffers below, the callback buffer
        // made by the fill thread and the copy limit of raw output all rely on it, so it must be
        // set before any of them.
        outputBytes_ = OutputBufferBytes();
        // Pull mode means that images are queued for popimage and popstill, and that the event
        // sink tells the application when to fetch them.
        const bool pullMode = !DataCallbacksSet() && eventSink().proc;
        if (pullMode) {
            setExpoCallback(nullptr, nullptr);
            setChromeCallback(nullptr, nullptr);
            if (logInfo()) LogPrint("%s: backend = %d", "start", static_cast<int>(backEndCount));
            std::lock_guard<std::mutex> l(listMutex);
            // The number of buffers bounds how many images can wait or be held by the application.
            // With backEndCount at 3 and none returned, the fourth image makes the fill thread
            // wait in TakeBackRecord.
            for (std::uint32_t i = 0; i < backEndCount; ++i) {
                VelkorImageRecord r{};
                r.data = outputBytes_ ? plat::alignedAlloc(outputBytes_, 256) : nullptr;
                if (r.data) std::memset(r.data, 0, outputBytes_);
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
            // The device gets the sink by value, so the sink has to be chosen before this point.
            // EVENT_CALLBACK looks up the application's function itself at each event.
            device->deviceEventCallback = s.proc;
            device->deviceEventContext = s.ctx;
        }
        const HRESULT r = start_step(true, false);
        // stopLocked undoes whatever part of the start was done, ends threads that were made but
        // not yet resumed, and clears started. The control lock is already held here.
        if (FAILED(r)) {
            stopLocked();
            if (LogError()) LogPrint("%s: failed, hr = 0x%08x", "start", static_cast<unsigned>(r));
        } else if (logInfo()) {
            LogPrint("%s: ok, hr = 0x%08x", "start", static_cast<unsigned>(r));
        }
        return r;
    } catch (...) {
        // Leaving the try block has released the control lock, so stop, which takes the lock
        // itself, is called and not stopLocked.
        stop();
        return E_OUTOFMEMORY;
    }
}

// Begins one stream: clears its state, makes the slots, sets the events to their first state and
// creates the threads. With startCamera false the opening of the device and the pipeline set-up
// are skipped, which leaves just the per-stream part.
HRESULT BaseImpl::start_step(bool startCamera, bool roiChanged) {
    if (logInfo())
        LogPrint("%s: startcamera = %s, roi = %s", "start_step", startCamera ? "1" : "0", roiChanged ? "1" : "0");
    {
        // Still requests left from an earlier stream are dropped before the new fill thread can
        // see them.
        std::lock_guard<std::mutex> g(stillMutex);
        stillRequests.clear();
        stillPending = 0;
    }
    triggerCredits = 0;
    lastGrabTick = 0;
    noFrameRefTick = 0;
    grabStatus = 0;
    // The slots must exist before the grabber runs, since PopFree takes from them. Each has room
    // for the frame and for the trailer behind it.
    AllocateSlots(std::max<std::uint32_t>(frameBytes, 1) + PL_FRAME_TRAILER_SLACK);
    slotFreed.set();
    frameReady.reset();
    if (triggerGate) triggerGate->reset();
    // stop_step leaves its events set to wake the threads. The stop and cancel events have to be
    // cleared before new threads start, or their waits would return at once and their reads would
    // be aborted.
    stopEvent.reset();
    interruptCancel_.reset();
    HRESULT r = S_OK;
    if (startCamera) {
        if (model) cpuPolicy_.take(model->flags);
        // The result of opening is not returned but is read from hrusb, so the check must come
        // after this call.
        if (helper) helper->PLHlperOpenUSB();
        const HRESULT hrUsb = device ? device->hrusb : S_OK;
        if (FAILED(hrUsb)) {
            if (LogError()) LogPrint("%s: hrusb = 0x%08x", "start_step", static_cast<unsigned>(hrUsb));
            return hrUsb;
        }
        r = StartCamera(previewIndex);
        if (FAILED(r)) {
            if (LogError()) LogPrint("%s: startcamera = 0x%08x", "start_step", static_cast<unsigned>(r));
            return r;
        }
        UpdateDeviceRealtime();
        if (helper) helper->InitPipeLineStep2();
        if (device) {
            device->PrepareStream();
            device->bSysInit(3);
        }
    }
    if (roiChanged && helper) {
        helper->PL_SetDfcStatus(-1);
        helper->PL_SetFfcStatus(-1);
    }
    {
        // What the start raised while holding the contexts' lock reaches the application now, before any
        // event of the stream it starts.
        const PLHlperBase::ContextRelease raised(helper);
    }
    // Set before the threads are created, because their loops end when they see kGrabberStopped,
    // and the event thread starts to run as soon as it is made.
    grabberState = kGrabberRunning;
    // A negative value means that the stream has ended. The fill thread tests it on each pass, so
    // the result of an earlier stream must be gone first.
    streamResult = 1;
    // A worker that cannot be made fails the start; the ones made so far run to their end at once.
    auto fail = [this]() -> HRESULT {
        grabberState = kGrabberStopped;
        if (LogError()) LogPrint("%s: failed to create a thread", "start_step");
        return E_OUTOFMEMORY;
    };
    // Created suspended, so that the id is stored before the body runs. OnOwnThread compares
    // against these ids and would otherwise miss an early call from the thread. The same holds for
    // the fill and callback threads.
    if (!CreateWorker(grabberThread_, [this] { thread_grabber(); }, true)) return fail();
    grabberThreadId_ = grabberThread_.id();
    // Without a data callback or an event sink there is nobody to deliver to. No fill thread is
    // made then, and full slots stay for pullaximage to take.
    if (DataCallbacksSet() || eventSink().proc) {
        if (!CreateWorker(fillThread_, [this] { thread_fillbuffer(); }, true)) return fail();
        fillThreadId = fillThread_.id();
    }
    bool callbackThread = false;
    {
        std::lock_guard<std::mutex> c(callbackMutex_);
        // With this thread EVENT_CALLBACK queues the event codes; without it the callback does not
        // go through the queue.
        callbackThread = callbackThreadOn && eventCallback_;
    }
    if (callbackThread) {
        if (!CreateWorker(callbackThread_, [this] { thread_callback(); }, true)) return fail();
        callbackThreadId_ = callbackThread_.id();
    }
    if (model && (model->flags & ModelFlag::EventEndpoint)) {
        if ((model->flags & ModelFlag::FocusMotor) && helper) {
            VelkorFocusMotor motor{};
            helper->PLHlperGetFocusMotor(&motor);
            // The starting position is recorded before the event thread exists, so a first message
            // with the same position raises no event.
            focusPosition = static_cast<std::uint16_t>(motor.position);
        }
        if (!CreateWorker(
                eventThread_, [this] { thread_event(); }, false))
            return fail();
        eventThreadId_ = eventThread_.id();
    }
    // The suspended threads are let go only when all of them exist, so a failure further up never
    // leaves a stream half running.
    grabberThread_.resume();
    if (fillThread_.joinable()) fillThread_.resume();
    if (callbackThread_.joinable()) callbackThread_.resume();
    return r;
}

// ---- stop ----
void BaseImpl::stop_step() {
    // The threads joined here may be waiting for the contexts' lock in a callback.
    const PLHlperBase::ContextRelease unheld(helper);
    if (logInfo()) LogPrint("%s: <--", "stop_step");
    // The state changes before the events are set. A woken thread checks grabberState again, and
    // if it still saw the old state it could go back into an endless wait.
    grabberState = kGrabberStopped;
    triggerCredits = 0;
    // Each of these events ends one possible wait: the grabber's for a free slot or a trigger, the
    // fill thread's for a frame or a returned buffer, and the callback thread's for an event.
    // stopEvent is in most of those waits as well and also aborts a frame read.
    slotFreed.set();
    frameReady.set();
    if (triggerGate) triggerGate->set();
    backReturned_.set();
    eventQueueEvent_.set();
    stopEvent.set();
    // The interrupt read ends by the device's wake-up request and, should the device not answer (gone, or
    // too old to know the request), by being cancelled here.
    interruptCancel_.set();
    if (eventThread_.joinable()) wake_Pipe(1);
    // A thread made but never resumed (a start that failed half way) is resumed to run to its end.
    for (plat::Thread* t : {&grabberThread_, &fillThread_, &callbackThread_, &eventThread_})
        if (t->joinable()) {
            t->resume();
            t->join();
        }
    // Cleared only after the joins. An old id could match an unrelated later thread in
    // OnOwnThread, and a non-zero callbackThreadId_ would make EVENT_CALLBACK queue events that
    // nobody takes.
    fillThreadId = 0;
    grabberThreadId_ = 0;
    callbackThreadId_ = 0;
    eventThreadId_ = 0;
    {
        // pullaximage works on a slot while it holds pullMutex_, so the slots cannot be freed
        // under it. The order is pullMutex_ first, then listMutex.
        std::lock_guard<std::mutex> p(pullMutex_);
        FreeSlots();
        std::lock_guard<std::mutex> l(listMutex);
        // Preview images that were not fetched go back to the pool for the next stream, while
        // queued stills are freed with their size entries. outstanding_ stays as it is, so buffers
        // held by the application can still be returned after a restart.
        while (!imageQueue_.empty()) {
            backPool_.push_back(imageQueue_.back());
            imageQueue_.pop_back();
        }
        for (VelkorImageRecord& r : stillQueue_) {
            stillSizes_.erase(r.data);
            plat::alignedFree(r.data);
        }
        stillQueue_.clear();
    }
    backReturned_.set();
    {
        // Events of this stream never reach the next one.
        std::lock_guard<std::mutex> q(eventQueueMutex_);
        eventQueue_.clear();
    }
    if (logInfo())
        LogPrint("%s: ok = %u, retry = %u, error = %u, sequencegap = %u", "stop_step", framesOk.load(),
                 framesRetried.load(), errors.load(), sequenceGap.load());
}

HRESULT BaseImpl::stop() {
    // Stopping joins the camera's threads, so a call from one of them is refused before the
    // control lock is taken.
    if (OnOwnThread()) return RPC_E_WRONG_THREAD;
    const ControlLock g(*this);
    return stopLocked();
}

// The caller holds the control lock. The order matters: the threads are joined first, then the
// pipeline is finished, the settings are stored and the device is closed.
HRESULT BaseImpl::stopLocked() {
    if (logInfo()) LogPrint("%s: <--", "stop");
    if (model && (model->flags & ModelFlag::FilterWheel)) {
        if (device) device->CloseUSB();
        if (logInfo()) LogPrint("%s: -->", "stop");
        return S_OK;
    }
    stop_step();
    cpuPolicy_.release();
    // The threads call into the helper, so it is finished only after stop_step has joined them.
    if (helper) helper->FiniPLHlper();
    if (store && store->exists() && model && model->previewCount > 1) {
        // An index is stored only where the model offers a choice, and the still index only when
        // there is also more than one preview size.
        store->put("PreviewSize", previewIndex);
        if (model->stillCount > 1) store->put("StillSize", stillIndex);
    }
    if (store && store->exists() && device) {
        // The settings are dumped through the device, which is why this comes before CloseUSB.
        CfbzEepromIo io = CfbzEepromIo::ForDevice(*device);
        store->dump(&io);
    }
    StopCamera();
    if (device) device->CloseUSB();
    std::free(callbackBuffer);
    callbackBuffer = nullptr;
    FreeRecordBuffers();
    {
        std::lock_guard<std::mutex> g(stillMutex);
        stillRequests.clear();
        stillPending = 0;
    }
    // Cleared as the last step. trigger and put_Roi read started without the control lock and take
    // a zero as "no stream".
    started = 0;
    if (logInfo()) LogPrint("%s: -->", "stop");
    return S_OK;
}

void BaseImpl::FreeRecordBuffers() {
    std::lock_guard<std::mutex> l(listMutex);
    outstanding_.clear(); // buffers the application holds are its own now (freebuffer)
    for (const StillBuffer& b : stillPool_)
        plat::alignedFree(b.data);
    stillPool_.clear();
    stillSizes_.clear();
    for (auto* q : {&backPool_, &imageQueue_, &stillQueue_}) {
        for (VelkorImageRecord& r : *q)
            plat::alignedFree(r.data);
        q->clear();
    }
}

// ---- control ----
HRESULT BaseImpl::pause(std::int32_t on) {
    // Resuming does not go straight to running. The grabber sees kPauseResume, clears its time
    // references and then switches to kPauseRunning, so the paused time does not count towards the
    // no-frame timeout.
    pauseState = on ? kPausePaused : kPauseResume;
    return S_OK;
}

HRESULT BaseImpl::trigger(std::uint16_t n) {
    if (logInfo()) LogPrint("%s: %hx", "trigger", n);
    // These models take at most one frame for each call, so a count of 2 or more, including
    // 0xFFFF, is refused.
    if (model && (model->flags & ModelFlag::SingleTrigger) && n >= 2) return E_INVALIDARG;
    if (!started.load() || !device || !device->triggerMode) return E_UNEXPECTED;
    // The device counts the triggers itself here, so the credits below are not touched.
    if (model && (model->flags & kTriggerFlags)) return device->Trigger(n);
    // Frames of an earlier trigger that wait for delivery are kept; the credits are added, not replaced.
    if (n == 0) {
        // A count of 0 cancels the frames that are still owed; 0xFFFF below sets the largest
        // count, which is as good as continuous.
        triggerCredits = 0;
    } else if (n == 0xFFFF) {
        triggerCredits = 0x7FFFFFFF;
    } else {
        // The grabber changes the count at the same time. If it does so between the load and the
        // exchange, the exchange fails and the sum is made again from the fresh value. The sum is
        // formed in 64 bits and capped: 0x7FFFFFFE plus 5 gives 0x7FFFFFFF instead of wrapping to
        // a negative count.
        std::int32_t cur = triggerCredits.load();
        std::int32_t next;
        do {
            next = cur < 0 ? n : static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{cur} + n, 0x7FFFFFFF));
        } while (!triggerCredits.compare_exchange_weak(cur, next));
    }
    // Wakes a grabber that found no credit. It goes round its loop and tests the count again.
    if (triggerGate) triggerGate->set();
    return S_OK;
}

HRESULT BaseImpl::IVelkor_Flush() {
    // 3 sets both bits: bit 1 empties the frames and images waiting in the camera object, bit 0
    // flushes the device where the model supports it.
    return FlushFrames(3);
}

HRESULT BaseImpl::FlushFrames(std::int32_t flags) {
    if (flags & 2) {
        // Full slots go back to the free list undelivered, then the queued preview images go back
        // to their pool. Queued stills are kept.
        for (FrontBufferSlot* s = PopFull(); s; s = PopFull())
            PushFree(s);
        {
            std::lock_guard<std::mutex> l(listMutex);
            while (!imageQueue_.empty()) {
                backPool_.push_back(imageQueue_.back());
                imageQueue_.pop_back();
            }
        }
        // The fill thread may be waiting in TakeBackRecord for one of the buffers just put back.
        backReturned_.set();
    }
    if ((flags & 1) && device && model && (model->flags & ModelFlag::Flush)) return device->Flush();
    return S_OK;
}

HRESULT BaseImpl::SetFrameRateLimit(std::uint32_t fps) {
    std::lock_guard<std::mutex> g(frameRate.mutex);
    return limiter.SetTargetRate(fps) ? S_OK : E_INVALIDARG;
}

void BaseImpl::put_NoFrameRateLimit(std::int32_t on) {
    std::lock_guard<std::mutex> g(frameRate.mutex);
    limiter.SetNoLimit(on != 0);
}

void BaseImpl::put_RawCallback(VelkorRawCallback fn, void* ctx) {
    // The function and its context change under one lock, so a delivery thread never reads a new
    // function with an old context.
    std::lock_guard<std::mutex> c(callbackMutex_);
    rawCallback_ = fn;
    rawCtx_ = ctx;
}

// ---- the grabber ----
void BaseImpl::thread_grabber() {
    // Each pass deals with pause and re-arm requests first, then takes a trigger credit if one is
    // needed, then a free slot, and reads one frame into it. Each of these steps can send the loop
    // back to the top, where the state is tested again.
    if (logInfo()) LogPrint("%s: <--", "thread_grabber");
    const PriorityScope priority(*this);
    // Read once for each run of the thread. The low seven bits are the factor and bit 7 chooses
    // averaging: 0x82 means a factor of 2, averaged.
    const std::uint8_t binning = helper ? helper->PLHlperGetBinning() : 1;
    const bool softTrigger = model && (model->flags & kTriggerFlags) == 0;
    while (grabberState.load() != kGrabberStopped) {
        std::int32_t st = kGrabberPauseRequested;
        // The grabber itself confirms the pause, and only between two reads, so whoever sees
        // kGrabberPaused knows that it is not reading the device. The exchange succeeds only from
        // the requested state and so cannot overwrite a stop.
        if (grabberState.compare_exchange_strong(st, kGrabberPaused)) {
            plat::clock().sleep(100);
            continue;
        }
        std::int32_t ps = kPauseResume;
        if (pauseState.compare_exchange_strong(ps, kPauseRunning)) {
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
        if (pauseState.load() == kPausePaused || grabberState.load() == kGrabberPaused) {
            plat::Event* waits[] = {&stopEvent};
            // The wait is cut to 100 ms because no event announces the end of a pause; a stop
            // still ends it at once.
            plat::waitAny(waits, 1, 100);
            continue;
        }
        bool credit = false;
        if (softTrigger && device && device->triggerMode) {
            // fetch_sub returns the count before the subtraction. With 1 credit it returns 1 and
            // the frame is read; with 0 it returns 0, the credit is put back and the thread sleeps
            // until a trigger or a stop.
            if (triggerCredits.fetch_sub(1) < 1) {
                triggerCredits.fetch_add(1);
                if (triggerGate) {
                    plat::Event* waits[] = {triggerGate.get(), &stopEvent};
                    plat::waitAny(waits, 2, plat::kInfinite);
                }
                continue;
            }
            credit = true;
        }
        FrontBufferSlot* slot = PopFree();
        if (!slot) {
            // The credit belongs to a delivered frame, so it goes back on each path that leads to
            // another try. Only an error that ends the stream keeps it.
            if (credit) triggerCredits.fetch_add(1);
            plat::Event* waits[] = {&slotFreed, &stopEvent};
            // Every slot is full or in use. The grabber waits here for the delivery side to free
            // one before it reads on.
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
        // The low bits give the factor, with 0 taken as 1. For 0x82 the slot records factor 2 and
        // average 1; PrepareRawFrame does the binning later, on the delivery side.
        slot->binningFactor = static_cast<std::uint8_t>(binning & 0x7F ? binning & 0x7F : 1);
        slot->binningAverage = static_cast<std::uint8_t>(binning >> 7);
        // A positive result is a frame and 0 means none yet. -2 and -4 lead to another try, the
        // latter after the grab-error callback. Any other negative value ends the stream.
        const int r = ImplPreviewFrame(slot, &stopEvent);
        if (r == -4) {
            PushFreeQuiet(slot);
            if (credit) triggerCredits.fetch_add(1);
            VelkorGrabErrorCallback onError;
            void* errorCtx;
            {
                // The pair is copied under the lock and called after it is released, so
                // application code does not run with callbackMutex_ held.
                std::lock_guard<std::mutex> c(callbackMutex_);
                onError = grabErrorCallback_;
                errorCtx = grabErrorCtx_;
            }
            if (onError) onError(errorCtx, -4);
            continue;
        }
        if (r < 0 && r != -2) {
            PushFreeQuiet(slot);
            // The result is stored before the event is set, so the woken fill thread finds it. It
            // delivers the full slots that are left and then reports the end. Only this thread
            // ends here; grabberState stays as it is until a stop.
            streamResult = r;
            frameReady.set();
            break;
        }
        if (r == -2) {
            PushFreeQuiet(slot);
            if (credit) triggerCredits.fetch_add(1);
            continue;
        }
        if (r == 0) {
            PushFreeQuiet(slot);
            if (credit) triggerCredits.fetch_add(1);
            continue;
        }
        // Keeping the newest frame is an option for free-running streams only. In trigger mode
        // each frame was asked for, so the flag stays false.
        const bool keepNewest = (realTime.load() != 0 || (store && store->god())) && !(device && device->triggerMode);
        {
            std::lock_guard<std::mutex> g(frameRate.mutex);
            frameRate.AddGrabbed(tick());
        }
        PushFull(slot, keepNewest);
    }
    if (logInfo()) LogPrint("%s: -->", "thread_grabber");
}

// Reads one frame through the helper and turns its result into counters, grabStatus, sequence gaps
// and the no-frame timeout. The return value tells thread_grabber whether to deliver, retry or
// end.
int BaseImpl::ImplPreviewFrame(FrontBufferSlot* slot, plat::Event* stop) {
    // Taken before the read, so the times below count from the start of a read and not from its
    // end.
    const std::uint32_t t = tick();
    int r = helper ? helper->PL_AutoExposure(slot, stop) : -1;
    if (r == -3 || r == -1) grabStatus = r == -3 ? 3 : 2;
    // The missing packets are reported, and the read then counts as one without a frame, so the
    // no-frame timeout goes on counting.
    if (r == -6) {
        EvtCallback(EVENT_NOPACKET_TIMEOUT);
        r = 0;
    }
    if (r == 0) {
        std::uint32_t ref = noFrameRefTick.load();
        lastGrabTick = t;
        // 0 means that no reference time is set. The first read without a frame sets it, so the
        // timeout counts from there after a start, a resume or a re-arm.
        if (ref == 0) noFrameRefTick = ref = t;
        if (noFrameTimeoutActive && !(device && device->triggerMode)) {
            // Computed in 64 bits: exposure limits of hours stay exact.
            const std::uint64_t maxExpoUs = helper ? helper->expoRange[1] : 0;
            // Twice the longest exposure plus two seconds, but at least ten. A limit of 2,000,000
            // us gives 2 * 2000 + 2000 = 6000, so 10000 ms applies; 15,000,000 us gives 32000 ms.
            const std::uint64_t timeout = std::max<std::uint64_t>(10000, 2 * (maxExpoUs / 1000) + 2000);
            if (static_cast<std::uint32_t>(t - ref) > timeout) {
                if (LogError()) LogPrint("%s: no frame timeout: %d", "ImplPreviewFrame", 0);
                grabStatus = 1;
                ++errors;
                // -5 ends the grabber loop and reaches the application as EVENT_NOFRAME_TIMEOUT
                // through ReportStreamEnd.
                return -5;
            }
        }
        ++framesRetried;
        return 0;
    }
    if (r < 0) {
        // -2 is left out of the error count because the grabber simply tries again after it.
        if (r != -2) ++errors;
        return r;
    }
    lastGrabTick = t;
    grabStatus = 0;
    // Each frame moves the reference, so the timeout measures the time since the last good frame.
    noFrameRefTick = t;
    if (slot->flags & FRAME_FLAG_SEQUENCE) {
        // With 10 as the last number and 14 now, frames 11 to 13 are missing and the gap is 14 -
        // 10 - 1 = 3. The value replaces the previous gap and is not added to it.
        const std::uint32_t s = slot->sequence, l = lastSequence.load();
        // A gap only when the number moved forward by more than one; a device that starts counting again
        // is no gap.
        if (l != 0xFFFFFFFFu && s > l + 1 && l + 1 != 0) sequenceGap = s - l - 1;
        lastSequence = s;
    }
    ++framesOk;
    return r;
}

// ---- delivery ----
bool BaseImpl::TakeBackRecord(VelkorImageRecord& out) {
    // Blocks until a buffer is in the pool and gives up only on a stop. While the fill thread
    // waits here, no slots are freed, and the grabber in turn runs out of them. The pool is tested
    // again after each wake, since a set event does not prove that a buffer is there.
    while (grabberState.load() != kGrabberStopped) {
        {
            std::lock_guard<std::mutex> l(listMutex);
            if (!backPool_.empty()) {
                out = backPool_.back();
                backPool_.pop_back();
                out.info = {};
                return true;
            }
        }
        plat::Event* waits[] = {&backReturned_, &stopEvent};
        plat::waitAny(waits, 2, plat::kInfinite);
    }
    return false;
}

// Takes full slots in turn, decides whether a frame is a still, applies the rate limit, finds an
// output buffer and calls DeliverFrame. Still requests for another resolution are handed to
// still_grabber, which runs on this thread.
void BaseImpl::thread_fillbuffer() {
    if (logInfo()) LogPrint("%s: <--", "thread_fillbuffer");
    const PriorityScope priority(*this);
    // A start that failed half way resumes this thread just so that it can end; it must not touch
    // any frame then.
    if (grabberState.load() == kGrabberStopped) return;
    std::uint32_t stillCount = 0;
    bool still = false;
    std::uint64_t stillUser = 0;
    StillRequest other{};
    for (;;) {
        // Frames grabbed before the stream ended are still delivered, then the end is reported.
        if (streamResult.load() < 0 && FullCount() == 0) break;
        // A new request is looked at only when no still series is in progress, so requests are
        // served one after another. One for the current resolution marks the next accepted preview
        // frames as stills; one for another resolution is kept in `other` for the step below.
        if (!still || stillCount == 0) {
            still = false;
            std::lock_guard<std::mutex> g(stillMutex);
            if (stillPending && !stillRequests.empty()) {
                const StillRequest req = stillRequests.front();
                stillRequests.pop_front();
                stillPending = !stillRequests.empty();
                if (req.count != 0 && req.index == previewIndex) {
                    still = true;
                    stillCount = req.count;
                    stillUser = req.user;
                } else if (req.count != 0) {
                    other = req;
                }
            }
        }
        if (other.count != 0) {
            // Another resolution: the grabber pauses while the still grab reads the device itself.
            for (FrontBufferSlot* s = PopFull(); s; s = PopFull())
                PushFree(s);
            still_grabber(other.index, other.count, other.user);
            other = {};
            if (grabberState.load() == kGrabberStopped) break;
            continue;
        }
        FrontBufferSlot* slot = nullptr;
        // While paused, frames that were already grabbed are thrown away, so no old image appears
        // after the resume.
        if (pauseState.load() == kPausePaused) {
            for (FrontBufferSlot* s = PopFull(); s; s = PopFull())
                PushFree(s);
        } else {
            slot = PopFull();
        }
        if (slot) {
            bool accept;
            {
                std::lock_guard<std::mutex> g(frameRate.mutex);
                // Each frame that is not paused passes the limiter, which is told whether the
                // frame is a still. Only accepted frames count as delivered.
                accept = limiter.Accept(tick(), still);
                if (accept) frameRate.AddDelivered(tick());
            }
            if (accept) {
                void* output = nullptr;
                void* rawCopy = nullptr;
                void* out48 = nullptr;
                VelkorImageRecord record{};
                bool pooled = false;
                const DataCallbacks cb = dataCallbacks();
                // The output comes from one of three places, in this order: the application's
                // provider, one buffer shared by the data callbacks, or a pool record in pull
                // mode.
                if (cb.provider) {
                    cb.provider(still ? 1 : 0, &output, &rawCopy, &out48, cb.ctx);
                } else if (DataCallbacksSet()) {
                    // Made at the first frame and used again for each later one, so a data
                    // callback has to copy what it wants to keep before it returns.
                    if (!callbackBuffer && outputBytes_) {
                        callbackBuffer = plat::alignedAlloc(outputBytes_, 256);
                        if (callbackBuffer) std::memset(callbackBuffer, 0, outputBytes_);
                    }
                    if (!callbackBuffer) {
                        PushFree(slot);
                        // Without a buffer no frame can be delivered. The negative result makes
                        // the code after the loop report EVENT_ERROR.
                        streamResult = -1;
                        break;
                    }
                    output = callbackBuffer;
                } else if (TakeBackRecord(record)) {
                    output = record.data;
                    pooled = true;
                }
                if (output) DeliverFrame(slot, pooled ? &record : nullptr, output, out48, rawCopy, still, stillUser);
                // A request for 3 stills marks three accepted frames; after the third the next
                // frame is a preview again. Frames dropped by the limiter do not lower the count.
                if (still && stillCount > 0 && --stillCount == 0) still = false;
            } else {
                // The limiter holds back only the finished image; a raw callback still gets the
                // frame.
                DeliverDroppedFrame(slot);
            }
            PushFree(slot);
        } else {
            // No frame was ready in the middle of a still series. The rest goes back to the front
            // of the queue, ahead of newer requests: of 5 stills with 2 delivered, a request for 3
            // is put back.
            if (still && stillCount > 0) {
                std::lock_guard<std::mutex> g(stillMutex);
                stillRequests.push_front({previewIndex, stillCount, stillUser});
                stillPending = 1;
                still = false;
                stillCount = 0;
            }
            plat::Event* waits[] = {&frameReady, &stopEvent};
            // The wait is limited to a second, so a still request is noticed even when no frame
            // arrives to set the event.
            plat::waitAny(waits, 2, 1000);
        }
        if (grabberState.load() == kGrabberStopped) break;
    }
    const int result = streamResult.load();
    // An end that the application caused by stopping is not reported; only a stream that ended by
    // itself is.
    if (result < 0 && grabberState.load() != kGrabberStopped) ReportStreamEnd(result);
    if (logInfo()) LogPrint("%s: -->", "thread_fillbuffer");
}

// ---- raw frames before the pipeline ----
bool engine::SoftwareBinning(std::uint8_t* buffer, std::uint32_t& w, std::uint32_t& h, std::uint8_t k,
                             bool average, std::uint8_t bits, bool colour) {
    // Bins in place and changes w and h only on success. On false the caller goes on with the
    // unbinned frame and its old size.
    if (k < 2 || k > 8) return false;
    if (w > 0x7FFFFFFF || h > 0x7FFFFFFF) return false;
    const auto W = static_cast<std::int32_t>(w), H = static_cast<std::int32_t>(h);
    // Formats with more than 8 bits are stored as 16-bit samples and need the other set of
    // kernels.
    if (bits > 8) {
        BinUshortKernel bin = BinKernelUshort(k, average);
        if (!bin) return false;
        bin(reinterpret_cast<std::uint16_t*>(buffer), W, H, bits, colour ? 1 : 0);
    } else {
        BinByteKernel bin = BinKernelByte(k, average);
        if (!bin) return false;
        bin(buffer, W, H, bits, colour ? 1 : 0);
    }
    // The sides are divided and then rounded down to even numbers: a width of 1000 with factor 3
    // gives 333 and then 332.
    w /= k;
    h /= k;
    w &= ~1u;
    h &= ~1u;
    return true;
}

// Brings the raw frame in the slot into the form that the callbacks and the pipeline expect:
// cropped to the region, preprocessed if asked, then binned, all in the slot's own buffer. False
// means that the frame cannot be used.
bool BaseImpl::PrepareRawFrame(FrontBufferSlot& slot, RawFrame& f, bool preprocess, bool bin) {
    // An unknown format number falls back to 0, so the table look-ups below stay in range.
    f.format = slot.pixelFormat < kPixelFormatCount ? slot.pixelFormat : 0;
    f.binning = 1;
    f.regionPtr = nullptr;
    std::uint32_t W = 0, H = 0;
    if (model && previewIndex < model->previewCount) {
        W = model->res[previewIndex].width;
        H = model->res[previewIndex].height;
    }
    f.w = W;
    f.h = H;
    const std::uint8_t bytes = PixelFormatBytes[f.format];
    if (slot.roiValid) {
        // What the buffer holds: its own rectangle, or the whole preview resolution.
        RECT d = slot.dataRect;
        if (d.left == 0 && d.top == 0 && d.right == 0 && d.bottom == 0)
            d = RECT{0, 0, static_cast<std::int32_t>(W), static_cast<std::int32_t>(H)};
        const RECT& r = slot.roi;
        // With a region the frame takes the region's size. An empty region makes the frame
        // unusable.
        f.w = engine::Extent(r.left, r.right);
        f.h = engine::Extent(r.top, r.bottom);
        if (f.w == 0 || f.h == 0) return false;
        if (r.left != d.left || r.top != d.top || r.right != d.right || r.bottom != d.bottom) {
            // The device read a larger window than asked for: keep only the region (and the trailer behind
            // it).
            const std::uint32_t dw = engine::Extent(d.left, d.right), dh = engine::Extent(d.top, d.bottom);
            // The region's corner relative to the window that was read. For a window of 0,0 to
            // 1920,1080 and a region of 100,50 to 740,530 the crop starts at x 100, y 50 and keeps
            // 640 x 480. A region that begins outside the window gives a negative offset and is
            // refused.
            const std::int64_t x = std::int64_t{r.left} - d.left, y = std::int64_t{r.top} - d.top;
            const std::uint64_t need = std::uint64_t{dw} * dh * bytes + slot.trailerBytes;
            if (dw > 0x7FFFFFFF || dh > 0x7FFFFFFF || x < 0 || y < 0 || x > 0x7FFFFFFF || y > 0x7FFFFFFF ||
                (slot.bufferBytes && need > slot.bufferBytes) ||
                !CropRoiInPlace(slot.data, static_cast<std::int32_t>(dw), static_cast<std::int32_t>(dh),
                                static_cast<std::int32_t>(f.w), static_cast<std::int32_t>(f.h),
                                static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), bytes,
                                slot.trailerBytes))
                return false;
            // The buffer now holds just the region. Recording that keeps a second call for the
            // same slot from cropping again.
            slot.dataRect = r;
        }
        f.region = r;
        if (helper && helper->upsideDown.load()) {
            // An upside-down image counts rows from the other end, so top and bottom change
            // places. With H at 1080, rows 50 to 530 become 550 to 1030, the same mirroring that
            // put_Roi uses.
            const auto h = static_cast<std::int32_t>(H);
            f.region.top = h - r.bottom;
            f.region.bottom = h - r.top;
        }
        // The pointer leads into f itself, so f must stay in place and alive while regionPtr is in
        // use. A copy of f would still point at the first one.
        f.regionPtr = &f.region;
    }
    // Runs on the cropped frame at full resolution, before samples are merged by binning.
    if (preprocess) PreprocessRaw(slot.data, static_cast<int>(f.w), static_cast<int>(f.h), f.format);
    if (bin) {
        // The factor actually applied goes into f.binning for the pipeline; it stays 1 when no
        // binning was done. f.region is not scaled and keeps the unbinned coordinates.
        const std::uint8_t k = slot.binningFactor;
        const bool colour = !(model && (model->flags & ModelFlag::Mono));
        if (engine::SoftwareBinning(slot.data, f.w, f.h, k, slot.binningAverage != 0,
                                    PixelFormatBits[f.format], colour))
            f.binning = k;
        slot.binningFactor = 1; // a frame is binned once
    }
    return f.w > 0 && f.h > 0;
}

// Serves only the raw callback, and the frame is not even prepared without one. The pointer handed
// over leads into the slot, which is freed right after the call, so the application must copy what
// it needs.
void BaseImpl::DeliverDroppedFrame(FrontBufferSlot* slot) {
    VelkorRawCallback raw;
    void* rawCtx;
    {
        std::lock_guard<std::mutex> c(callbackMutex_);
        raw = rawCallback_;
        rawCtx = rawCtx_;
    }
    if (!raw) return;
    RawFrame f{};
    if (PrepareRawFrame(*slot, f, true, true)) raw(slot->data, f.regionPtr, f.format, rawCtx);
}

void BaseImpl::DeliverFrame(FrontBufferSlot* slot, VelkorImageRecord* record, void* output, void* output48,
                            void* rawCopy, bool still, std::uint64_t user) {
    RawFrame f{};
    if (!PrepareRawFrame(*slot, f, true, true)) {
        if (LogError()) LogPrint("%s: region outside the frame read", "DeliverFrame");
        // The record was already taken from the pool, so it has to go back or the pool would lose
        // a buffer with each refused frame.
        if (record) GiveBack(*record);
        return;
    }
    const std::uint8_t fmt = f.format;
    // Formed after PrepareRawFrame, so it counts the cropped and binned samples.
    const std::size_t rawBytes = std::size_t{f.w} * f.h * PixelFormatBytes[fmt];
    // The corner in the device's coordinates is used, not the mirrored region, because its odd or
    // even position picks the colour order of the first pixel.
    const std::uint32_t fourCC =
        RawFourCC(fmt, f.regionPtr ? slot->roi.left : 0, f.regionPtr ? slot->roi.top : 0);
    if (store && store->raw()) {
        // Raw output: the frame's samples after cropping and binning. Output buffers (the engine's and a
        // provider's) hold OutputBufferBytes, which covers every raw sample size; nothing is written past it.
        std::memcpy(output, slot->data, std::min<std::size_t>(rawBytes, outputBytes_));
    } else {
        VelkorRawCallback raw;
        void* rawCtx;
        {
            std::lock_guard<std::mutex> c(callbackMutex_);
            raw = rawCallback_;
            rawCtx = rawCtx_;
        }
        if (raw) raw(slot->data, f.regionPtr, fmt, rawCtx);
        // The provider's raw buffer must hold the whole raw frame: 640 x 480 samples of two bytes
        // take 614,400 bytes.
        if (rawCopy) std::memcpy(rawCopy, slot->data, rawBytes);
        ProcessFrame(slot->data, fmt, static_cast<std::uint8_t*>(output), output48, f.regionPtr, f.binning,
                     still ? 1 : 0, slot->trailerBytes);
    }
    const BITMAPINFOHEADER header = FrameHeader(f.w, f.h, fmt, fourCC);
    // Width and height come from the header because FrameHeader swaps them for a rotated image: a
    // 640 x 480 frame turned by 90 degrees is reported as 480 x 640.
    const auto w = static_cast<std::uint32_t>(header.biWidth),
               h = static_cast<std::uint32_t>(header.biHeight);
    VelkorFrameInfo info{w, h, slot->flags, slot->sequence, slot->timestamp};
    const DataCallbacks cb = dataCallbacks();
    const std::int32_t s = still ? 1 : 0;
    // The callbacks run on the fill thread, one after another, and the slot is not freed until
    // they return.
    if (cb.d) cb.d(output, &header, s, cb.ctx);
    if (cb.d2) cb.d2(output, &info, s, cb.ctx);
    if (cb.d3) cb.d3(output, &header, s, rawCopy, output48, &info, fmt, fourCC, still ? user : 0, cb.ctx);
    if (record) {
        // The record is filled and queued before the event is raised, so an application that calls
        // popimage or popstill on the event finds the image.
        record->info = info;
        record->pixelFormat = fmt;
        {
            std::lock_guard<std::mutex> l(listMutex);
            (still ? stillQueue_ : imageQueue_).push_back(*record);
        }
        EvtCallback(still ? EVENT_STILLIMAGE : EVENT_IMAGE);
    } else if (cb.provider && !cb.d && !cb.d2 && !cb.d3) {
        // Pull mode with the application's own buffers: the image is in the buffer it gave for this frame.
        // Nothing is queued, since the camera never keeps or pools a buffer it does not own; the event says
        // the buffer is filled.
        EvtCallback(still ? EVENT_STILLIMAGE : EVENT_IMAGE);
    }
}

// Tells every data callback once (null data) and raises the end event of the stream's result.
void BaseImpl::ReportStreamEnd(int result) {
    const DataCallbacks cb = dataCallbacks();
    if (cb.d) cb.d(nullptr, nullptr, 0, cb.ctx);
    if (cb.d2) cb.d2(nullptr, nullptr, 0, cb.ctx);
    if (cb.d3) cb.d3(nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 0, cb.ctx);
    // -3 and -5 have events of their own; every other negative result is reported as a general
    // error.
    EvtCallback(result == -3 ? EVENT_DEVICEGONE : result == -5 ? EVENT_NOFRAME_TIMEOUT : EVENT_ERROR);
}

BITMAPINFOHEADER BaseImpl::FrameHeader(std::uint32_t w, std::uint32_t h, std::uint8_t fmt,
                                       std::uint32_t fourCC) const {
    BITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biPlanes = 1;
    // Swapped before any size is worked out, so the byte count below belongs to the rotated image.
    if (helper && helper->IsRotated90()) std::swap(w, h);
    header.biWidth = static_cast<std::int32_t>(w);
    header.biHeight = static_cast<std::int32_t>(h);
    std::uint64_t bytes;
    if (store && store->raw()) {
        // Raw output is described by the sample's bits and its four-character code, while the size
        // counts the stored bytes of each pixel, which can be more than the bits suggest.
        header.biBitCount = fmt < kPixelFormatCount ? PixelFormatBits[fmt] : 0;
        header.biCompression = fourCC;
        bytes = std::uint64_t{w} * h * (fmt < kPixelFormatCount ? PixelFormatBytes[fmt] : 0);
    } else {
        header.biBitCount =
            static_cast<std::uint16_t>(engine::OutputModeBits(helper ? helper->outputMode : 0));
        bytes = Dib(header.biBitCount, w, h);
    }
    // The header field has 32 bits, so a larger size is held at the maximum instead of wrapping.
    header.biSizeImage = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu));
    return header;
}

std::uint32_t BaseImpl::RawFourCC(std::uint8_t fmt, std::int64_t x, std::int64_t y) const {
    return fmt < kPixelFormatCount ? PixelFormatFourCC(fmt, helper ? static_cast<int>(helper->colourCode) : 4,
                                                       model && (model->flags & ModelFlag::Mono),
                                                       static_cast<int>(x & 1), static_cast<int>(y & 1))
                                   : 0;
}

BaseImpl::DataCallbacks BaseImpl::dataCallbacks() const {
    // A copy of all the callbacks with their context, taken under one lock, so a delivery works
    // with one consistent set and calls it without the lock.
    std::lock_guard<std::mutex> c(callbackMutex_);
    return {data_, dataV2_, dataV3_, bufferCallback_, dataCtx_};
}

// ---- events ----
void BaseImpl::EVENT_CALLBACK(std::uint32_t code, void* ctx) {
    auto* self = static_cast<BaseImpl*>(ctx);
    if (logInfo()) LogPrint("%s: 0x%x", "EVENT_CALLBACK", code);
    // With a callback thread the raising thread only queues the code and never runs the
    // application's function, so a slow callback does not hold up frames.
    if (self->callbackThreadId_.load() != 0) {
        self->QueueEvent(code);
        return;
    }
    VelkorEventCallback fn;
    void* c;
    {
        std::lock_guard<std::mutex> g(self->callbackMutex_);
        fn = self->eventCallback_;
        c = self->eventCallbackCtx_;
    }
    if (!fn) return;
    // Raised by a setting operation: the application hears of it once the operation has let go of its lock.
    if (self->helper)
        self->helper->Notify([fn, code, c] { fn(code, c); });
    else
        fn(code, c);
}

void BaseImpl::HWND_CALLBACK(std::uint32_t code, void* ctx) {
    auto* self = static_cast<BaseImpl*>(ctx);
    if (logInfo()) LogPrint("%s: 0x%x", "HWND_CALLBACK", code);
    // The event code travels as wParam. Where the platform offers no way to post to windows, the
    // event is dropped.
    if (plat::WindowPoster post = plat::windowPoster()) post(self->window, self->windowMessage, code, 0);
}

void BaseImpl::QueueEvent(std::uint32_t code) {
    {
        std::lock_guard<std::mutex> g(eventQueueMutex_);
        eventQueue_.push_back(code);
    }
    eventQueueEvent_.set();
}

void BaseImpl::thread_callback() {
    if (logInfo()) LogPrint("%s: <--", "thread_callback");
    while (grabberState.load() != kGrabberStopped) {
        // Events are delivered one at a time in the order they were raised. Those still queued
        // when the camera stops are not delivered.
        std::unique_lock<std::mutex> g(eventQueueMutex_);
        if (eventQueue_.empty()) {
            g.unlock();
            plat::Event* waits[] = {&eventQueueEvent_, &stopEvent};
            plat::waitAny(waits, 2, plat::kInfinite);
            continue;
        }
        const std::uint32_t code = eventQueue_.front();
        eventQueue_.pop_front();
        // Unlocked before the callback runs, so other threads can go on queueing events while the
        // application handles this one.
        g.unlock();
        VelkorEventCallback fn;
        void* c;
        {
            std::lock_guard<std::mutex> l(callbackMutex_);
            fn = eventCallback_;
            c = eventCallbackCtx_;
        }
        if (fn) fn(code, c);
    }
    if (logInfo()) LogPrint("%s: -->", "thread_callback");
}

// ---- device events (models with an interrupt endpoint) ----
void BaseImpl::thread_event() {
    if (logInfo()) LogPrint("%s: <--", "thread_event");
    std::uint8_t message[256];
    HRESULT lastFailure = S_OK;
    while (grabberState.load() != kGrabberStopped) {
        std::memset(message, 0, sizeof message);
        const HRESULT n =
            device ? device->PipeRead(1, message, sizeof message, &interruptCancel_) : E_UNEXPECTED;
        if (n < 0) {
            // A failure that repeats (a device gone) is logged once, not every millisecond.
            if (n != lastFailure && LogError())
                LogPrint("%s: hr = 0x%08x", "thread_event", static_cast<unsigned>(n));
            lastFailure = n;
            // The only failure that ends the thread. After any other the read is tried again.
            if (n == E_INVALIDARG) break;
            plat::Event* waits[] = {&interruptCancel_};
            // A pause of about a millisecond between failed reads keeps the loop from spinning,
            // and a stop cuts it short.
            plat::waitAny(waits, 1, 1);
            continue;
        }
        lastFailure = S_OK;
        // An empty read, or a message that starts with 0xFF, carries no event.
        if (n == 0 || message[0] == 0xFF) continue;
        OnInterruptMessage(message);
    }
    if (logInfo()) LogPrint("%s: -->", "thread_event");
}

void BaseImpl::OnInterruptMessage(const std::uint8_t* m) {
    if (model && (model->flags & ModelFlag::Focuser)) {
        const auto p = static_cast<std::uint16_t>(device ? device->CheckFocusPos(m[0]) : 0);
        if (logInfo()) LogPrint("%s: CheckFocusPos, %hu", "thread_event", p);
        // exchange stores the new position and returns the old one, so the event is raised only
        // when the position has changed.
        if (p != focusPosition.exchange(p)) EvtCallback(EVENT_FOCUSPOS);
        return;
    }
    // The buffer is cleared before each read: a short message reads as zeros past its end.
    const std::uint32_t value = std::uint32_t{m[1]} | std::uint32_t{m[2]} << 8 | std::uint32_t{m[3]} << 16 |
                                std::uint32_t{m[4]} << 24;
    // The first byte picks the event. The next four form a number with the lowest byte first, so
    // 0x10 0x27 0 0 reads as 10000; it is only logged.
    switch (m[0]) {
    case 1:
        if (logInfo()) LogPrint("%s: expo start, %u", "thread_event", value);
        EvtCallback(EVENT_EXPO_START);
        break;
    case 2:
        if (logInfo()) LogPrint("%s: expo stop, %u", "thread_event", value);
        EvtCallback(EVENT_EXPO_STOP);
        break;
    case 3:
        if (logInfo()) LogPrint("%s: trigger allow", "thread_event");
        EvtCallback(EVENT_TRIGGER_ALLOW);
        break;
    case 0xEE:
        EvtCallback(EVENT_DEVICE_MESSAGE_EE);
        break;
    default:
        if (logInfo()) LogPrint("%s: 0x%hhx", "thread_event", m[0]);
        break;
    }
}

// ---- pull ----
HRESULT BaseImpl::PopRecord(std::deque<VelkorImageRecord>& queue, VelkorImageRecord* record) {
    // An empty queue is not an error: the call returns S_OK with data set to null, and the caller
    // has to test data.
    if (!record) return E_POINTER;
    record->data = nullptr;
    record->info = {};
    std::lock_guard<std::mutex> l(listMutex);
    if (!queue.empty()) {
        *record = queue.front();
        queue.pop_front();
        // Only addresses in this set are accepted by returnbuffer, so a buffer has to be entered
        // before the caller can see it.
        if (record->data) outstanding_.insert(record->data); // the application's until it gives it back
    }
    return S_OK;
}

HRESULT BaseImpl::popimage(VelkorImageRecord* record) {
    return PopRecord(imageQueue_, record);
}

HRESULT BaseImpl::popstill(VelkorImageRecord* record) {
    return PopRecord(stillQueue_, record);
}

HRESULT BaseImpl::returnbuffer(VelkorImageRecord* record) {
    if (!record) return E_POINTER;
    if (record->data) {
        // Only a buffer this start's pool handed out goes back, and only once: a record of an earlier start
        // (sized for other settings) or a second return is refused and the record left as it is.
        std::unique_lock<std::mutex> l(listMutex);
        if (!outstanding_.erase(record->data)) return E_INVALIDARG;
        if (record->stillPool) {
            // listMutex is not recursive, so it is released before the still pool's own function
            // is called.
            l.unlock();
            ReturnStillBuffer(record->data);
        } else {
            // Only the address goes back; the old description is not carried into the pool.
            VelkorImageRecord back{};
            back.data = record->data;
            backPool_.push_back(back);
        }
    }
    // Wakes a fill thread waiting for a buffer. A record with null data also gets here and returns
    // S_OK.
    backReturned_.set();
    *record = VelkorImageRecord{};
    return S_OK;
}

HRESULT BaseImpl::freebuffer(VelkorImageRecord* record) {
    if (!record) return E_POINTER;
    if (record->data) {
        {
            // Taken out of the set so that a later return of the same address is refused. Unlike
            // returnbuffer, this also accepts buffers of an earlier start. A pool buffer freed
            // here is not replaced until the next start.
            std::lock_guard<std::mutex> l(listMutex);
            outstanding_.erase(record->data);
        }
        plat::alignedFree(record->data);
    }
    *record = VelkorImageRecord{};
    return S_OK;
}

HRESULT BaseImpl::pullaximage(void* sample, std::int32_t size, plat::Event* abort, std::int64_t* timestamp) {
    // A stream that ended by itself gives E_FAIL, a stopped camera S_FALSE.
    if (streamResult.load() < 0) return grabberState.load() != kGrabberStopped ? E_FAIL : S_FALSE;
    if (grabberState.load() == kGrabberStopped) return S_FALSE;
    // Held until the slot is given back. stop_step takes the same mutex before it frees the slots.
    std::unique_lock<std::mutex> p(pullMutex_);
    FrontBufferSlot* slot = PopFull();
    if (!slot) {
        // Released before the wait, so a stop or another caller is not held up. After a wake the
        // call returns S_FALSE even if a frame has arrived; the caller asks again to fetch it.
        p.unlock();
        plat::Event* waits[3] = {&frameReady, &stopEvent, abort};
        // abort is optional, so the third entry is counted only when it is there.
        plat::waitAny(waits, abort ? 3 : 2, plat::kInfinite);
        return S_FALSE;
    }
    // The frame is cropped and binned as for the other deliveries; the pipeline takes it as binned.
    RawFrame f{};
    const bool ready = PrepareRawFrame(*slot, f, false, true);
    // What the pipeline writes: the output mode's bits in either orientation.
    const std::uint32_t mode = helper ? helper->outputMode : 0;
    const std::uint64_t bits = engine::OutputModeBits(mode);
    const std::uint64_t need = std::max(Dib(bits, f.w, f.h), Dib(bits, f.h, f.w));
    // The buffer must hold the image in either orientation. On failure the frame is used up: its
    // slot is freed and the next call gets a later frame.
    if (!ready || !sample || size < 0 || static_cast<std::uint64_t>(size) < need) {
        PushFree(slot);
        return E_FAIL;
    }
    ProcessFrame(slot->data, f.format, static_cast<std::uint8_t*>(sample), nullptr, f.regionPtr, f.binning, 0,
                 slot->trailerBytes);
    // Without a valid timestamp the caller gets 0 and not a leftover value.
    if (timestamp) *timestamp = (slot->flags & FRAME_FLAG_TIMESTAMP) ? static_cast<std::int64_t>(slot->timestamp) : 0;
    PushFree(slot);
    return S_OK;
}

// ---- statistics ----
void BaseImpl::get_FrameStatistics(VelkorFrameStatistics* s) {
    if (!s) return;
    *s = {framesOk.load(), framesRetried.load(), errors.load(), sequenceGap.load(),
          device ? device->retryCount.load() : 0, device ? device->badPacketCount.load() : 0};
}

HRESULT BaseImpl::get_FrameRate(std::uint32_t* frames, std::uint32_t* ms, std::uint32_t* total) {
    std::lock_guard<std::mutex> g(frameRate.mutex);
    // false reads the counters of grabbed frames; get_FrameRateEx reads them a second time with
    // true for the delivered ones.
    frameRate.Read(tick(), false, frames, ms, total);
    return S_OK;
}

HRESULT BaseImpl::get_FrameRateEx(std::uint32_t* frames, std::uint32_t* ms, std::uint32_t* total,
                                  std::uint32_t* delivered, std::uint32_t* totalDelivered) {
    std::lock_guard<std::mutex> g(frameRate.mutex);
    frameRate.Read(tick(), false, frames, ms, total);
    frameRate.Read(tick(), true, delivered, nullptr, totalDelivered);
    return S_OK;
}

// ---- resolution and region of interest ----
HRESULT BaseImpl::get_eSize(std::uint32_t* index) {
    if (!index) return E_POINTER;
    *index = previewIndex;
    return S_OK;
}

HRESULT BaseImpl::get_Resolution(std::uint32_t index, std::int32_t* width, std::int32_t* height) {
    if (!model || index >= model->previewCount || index >= kModelMaxResolutions) return E_INVALIDARG;
    if (width) *width = static_cast<std::int32_t>(model->res[index].width);
    if (height) *height = static_cast<std::int32_t>(model->res[index].height);
    return S_OK;
}

HRESULT BaseImpl::get_ResolutionRatio(std::uint32_t index, std::int32_t* numerator, std::int32_t* denominator) {
    if (!model || index >= model->previewCount || !resolutions) return E_INVALIDARG;
    if (numerator) *numerator = static_cast<std::int32_t>(resolutions[index].ratioNumerator);
    if (denominator) *denominator = static_cast<std::int32_t>(resolutions[index].ratioDenominator);
    return S_OK;
}

HRESULT BaseImpl::get_Size(std::int32_t* width, std::int32_t* height) {
    std::uint32_t index = 0;
    const HRESULT hr = get_eSize(&index);
    return FAILED(hr) ? hr : get_Resolution(index, width, height);
}

// Checks the region against the preview resolution, turns it into device coordinates and applies
// it, by restarting the stream or, with god set, while the stream runs. A region equal to the
// present one changes nothing.
HRESULT BaseImpl::put_Roi(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    if (logInfo()) LogPrint("%s: %u, %u, %u, %u", "put_Roi", x, y, w, h);
    if (!model || previewIndex >= model->previewCount || !device) return E_UNEXPECTED;
    const std::uint64_t W = model->res[previewIndex].width, H = model->res[previewIndex].height;
    // One odd value is enough to set bit 0 of the combined number, so this refuses any odd
    // position or size.
    if ((x | y | w | h) & 1) return E_INVALIDARG;
    // All zeros asks for the full frame. A height on its own is refused as a mistake.
    const bool none = x == 0 && y == 0 && w == 0;
    if (none) {
        if (h != 0) return E_INVALIDARG;
    } else if (w < 16 || h < 16 || x >= W || y >= H || w > W || h > H || std::uint64_t{x} + w > W ||
               std::uint64_t{y} + h > H) {
        return E_INVALIDARG;
    }
    RECT next{};
    // The full frame is stored as an empty rectangle, whether asked for by zeros or by its exact
    // size, so both compare equal to each other below.
    if (!none && !(x == 0 && y == 0 && w == W && h == H)) {
        const bool flip = helper && helper->upsideDown.load();
        const auto X = static_cast<std::int32_t>(x), Y = static_cast<std::int32_t>(y);
        const auto Wd = static_cast<std::int32_t>(w), Ht = static_cast<std::int32_t>(h);
        const auto HH = static_cast<std::int32_t>(H);
        // For an upside-down image the rows are mirrored: with H at 1080, y 50 and height 480, top
        // is 1080 - 50 - 480 = 550 and bottom is 1030.
        next = flip ? RECT{X, HH - Y - Ht, X + Wd, HH - Y} : RECT{X, Y, X + Wd, Y + Ht};
    }
    // The restart joins the camera's threads, so it cannot be asked for from one of them. The path
    // without a restart has no such limit.
    if (!(store && store->god()) && OnOwnThread()) return RPC_E_WRONG_THREAD;
    {
        std::lock_guard<std::mutex> g(device->deviceMutex);
        const RECT& cur = device->pendingRoi;
        if (cur.left == next.left && cur.top == next.top && cur.right == next.right && cur.bottom == next.bottom)
            return S_OK;
    }
    auto change = [&]() -> HRESULT {
        device->SetPendingRoi(next);
        device->OnRoiChanged();
        if (helper) {
            helper->PL_SetDfcStatus(-1);
            helper->PL_SetFfcStatus(-1);
        }
        return S_OK;
    };
    if (!(store && store->god())) return RestartStream(change, true);
    // Without a restart: the grabber's next read writes the region. In trigger mode that read may wait for a
    // trigger, so it is aborted and the region written before the next triggered frame.
    change();
    if (device->triggerMode && started.load() && grabberState.load() != kGrabberStopped) {
        // Not while a start or stop runs: that one applies the region, and the stop event stays its own.
        std::unique_lock<std::recursive_mutex> control(controlMutex_, std::try_to_lock);
        if (control.owns_lock() && grabberState.load() != kGrabberStopped) {
            auto pending = [&] {
                std::lock_guard<std::mutex> d(device->deviceMutex);
                return device->roiPending != 0;
            };
            // Set without changing grabberState, so it aborts the present read while the grabber
            // keeps running and can write the region on its next pass.
            stopEvent.set();
            // Bounded: a grabber that waits for a software trigger reads nothing until the next one.
            const std::uint32_t begin = tick();
            while (grabberState.load() != kGrabberStopped && pending() &&
                   static_cast<std::uint32_t>(tick() - begin) < kRoiAbortWaitMs)
                plat::clock().sleep(10);
            // Cleared again so that later reads are not aborted. After a stop it is left set,
            // since the threads that are ending still need it.
            if (grabberState.load() != kGrabberStopped) stopEvent.reset();
            if (helper && model && (model->flags & ModelFlag::Isp)) helper->IspPushRects();
        }
    }
    return S_OK;
}

HRESULT BaseImpl::get_Roi(std::uint32_t* x, std::uint32_t* y, std::uint32_t* w, std::uint32_t* h) {
    if (!model || previewIndex >= model->previewCount || !device) return E_UNEXPECTED;
    const std::int32_t W = static_cast<std::int32_t>(model->res[previewIndex].width);
    const std::int32_t H = static_cast<std::int32_t>(model->res[previewIndex].height);
    RECT r;
    {
        std::lock_guard<std::mutex> g(device->deviceMutex);
        // This is the region last asked for, which the device may not have taken over yet.
        r = device->pendingRoi;
    }
    // An empty rectangle stands for the full frame, so the caller gets the full size and not
    // zeros.
    if (r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0) r = {0, 0, W, H};
    const bool flip = helper && helper->upsideDown.load();
    if (x) *x = static_cast<std::uint32_t>(r.left);
    // Undoes the mirroring of put_Roi: with H at 1080 and a stored bottom of 1030 the caller gets
    // back the y of 50 it had set.
    if (y) *y = static_cast<std::uint32_t>(flip ? H - r.bottom : r.top);
    if (w) *w = static_cast<std::uint32_t>(r.right - r.left);
    if (h) *h = static_cast<std::uint32_t>(r.bottom - r.top);
    return S_OK;
}
