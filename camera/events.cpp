// Events of the camera object: the application's event callback (directly or on the callback thread) or window
// message, and the device's interrupt messages read by the event thread.
#include "camera/base_impl.h"
#include "camera/engine_internal.h"

#include "core/catalog/model_info.h"
#include "core/runtime/log.h"
#include "core/usb/usb_device.h"
#include "platform/usb.h"

#include <cstring>

// ---- events ----
void BaseImpl::EVENT_CALLBACK(std::uint32_t code, void* ctx) {
    auto* self = static_cast<BaseImpl*>(ctx);
    if (LogInfo()) LogPrint("%s: 0x%x", "EVENT_CALLBACK", code);
    if (self->session.callbackThreadId.load() != 0) {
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
    if (LogInfo()) LogPrint("%s: 0x%x", "HWND_CALLBACK", code);
    if (plat::WindowPoster post = plat::windowPoster()) post(self->window, self->windowMessage, code, 0);
}

void BaseImpl::QueueEvent(std::uint32_t code) {
    {
        plat::LockGuard<plat::Mutex> g(eventQueueMutex_);
        eventQueue_.push_back(code);
    }
    eventQueueEvent_.set();
}

void BaseImpl::thread_callback() {
    if (LogInfo()) LogPrint("%s: <--", "thread_callback");
    for (;;) {
        // A stream that ended by itself (a failed still) has what it queued delivered before this thread
        // leaves, its end event last; a stop drops the queue.
        const bool running = session.GrabberState() != kGrabberStopped;
        if (!running && session.Stopping()) break;
        plat::UniqueLock<plat::Mutex> g(eventQueueMutex_);
        if (eventQueue_.empty()) {
            g.unlock();
            if (!running) break;
            plat::Event* waits[] = {&eventQueueEvent_, session.StopEvent()};
            plat::waitAny(waits, 2, plat::kInfinite);
            continue;
        }
        const std::uint32_t code = eventQueue_.front();
        eventQueue_.pop_front();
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
    if (LogInfo()) LogPrint("%s: -->", "thread_callback");
}

// ---- device events (models with an interrupt endpoint) ----
void BaseImpl::thread_event() {
    if (LogInfo()) LogPrint("%s: <--", "thread_event");
    std::uint8_t message[256];
    HRESULT lastFailure = S_OK;
    while (session.GrabberState() != kGrabberStopped) {
        std::memset(message, 0, sizeof message);
        const HRESULT n =
            device ? device->PipeRead(1, message, sizeof message, session.InterruptCancel()) : E_UNEXPECTED;
        if (n < 0) {
            // A failure that repeats (a device gone) is logged once, not every millisecond.
            if (n != lastFailure && LogError())
                LogPrint("%s: hr = 0x%08x", "thread_event", static_cast<unsigned>(n));
            lastFailure = n;
            if (n == E_INVALIDARG) break;
            plat::Event* waits[] = {session.InterruptCancel()};
            plat::waitAny(waits, 1, 1);
            continue;
        }
        lastFailure = S_OK;
        if (n == 0 || message[0] == 0xFF) continue;
        OnInterruptMessage(message);
    }
    if (LogInfo()) LogPrint("%s: -->", "thread_event");
}

void BaseImpl::OnInterruptMessage(const std::uint8_t* m) {
    if (model && (model->flags & ModelFlag::Focuser)) {
        const auto p = static_cast<std::uint16_t>(device ? device->CheckFocusPos(m[0]) : 0);
        if (LogInfo()) LogPrint("%s: CheckFocusPos, %hu", "thread_event", p);
        if (p != focusPosition.exchange(p)) EvtCallback(EVENT_FOCUSPOS);
        return;
    }
    // The buffer is cleared before each read: a short message reads as zeros past its end.
    const std::uint32_t value = std::uint32_t{m[1]} | std::uint32_t{m[2]} << 8 | std::uint32_t{m[3]} << 16 |
                                std::uint32_t{m[4]} << 24;
    switch (m[0]) {
    case 1:
        if (LogInfo()) LogPrint("%s: expo start, %u", "thread_event", value);
        EvtCallback(EVENT_EXPO_START);
        break;
    case 2:
        if (LogInfo()) LogPrint("%s: expo stop, %u", "thread_event", value);
        EvtCallback(EVENT_EXPO_STOP);
        break;
    case 3:
        if (LogInfo()) LogPrint("%s: trigger allow", "thread_event");
        EvtCallback(EVENT_TRIGGER_ALLOW);
        break;
    case 0xEE:
        EvtCallback(EVENT_DEVICE_MESSAGE_EE);
        break;
    default:
        if (LogInfo()) LogPrint("%s: 0x%hhx", "thread_event", m[0]);
        break;
    }
}
