/*
 * Runs one worker thread that takes one request at a time. CallWorker stores a request, sets the
 * send and interrupt events and blocks until the worker replies or ends. The worker reads the
 * request with GetRequest or CheckRequest and has to call Reply to release the caller.
 */
#include "dshow_base/am_thread.h"

namespace dsb {

// Send is manual-reset, so looking at a request does not consume it; complete resets itself on
// waking the caller.
CAMThread::CAMThread()
    : m_eventSend(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_eventComplete(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_eventInterrupt(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

// The worker may use the events until it ends, so Close comes first.
CAMThread::~CAMThread() {
    Close();
    if (m_eventSend) CloseHandle(m_eventSend);
    if (m_eventComplete) CloseHandle(m_eventComplete);
    if (m_eventInterrupt) CloseHandle(m_eventInterrupt);
}

DWORD WINAPI CAMThread::InitialThreadProc(void* self) {
    auto* thread = static_cast<CAMThread*>(self);
    // Wait until Create has stored the handle.
    thread->m_workerLock.Lock();
    thread->m_workerLock.Unlock();
    return thread->ThreadProc();
}

bool CAMThread::Create() {
    CAutoLock lock(&m_workerLock);
    if (ThreadExists() || !m_eventSend || !m_eventComplete || !m_eventInterrupt) return false;
    ResetEvent(m_eventSend);
    DWORD id = 0;
    m_thread = CreateThread(nullptr, 0, InitialThreadProc, this, 0, &id);
    return m_thread != nullptr;
}

DWORD CAMThread::CallWorker(DWORD request) {
    CAutoLock lock(&m_accessLock);
    if (!ThreadExists()) return static_cast<DWORD>(E_FAIL);
    m_param = request;
    m_returnVal = 0;
    SetEvent(m_eventSend);
    SetEvent(m_eventInterrupt);
    // A worker that ends without replying must not hang the caller.
    HANDLE waits[2] = {m_eventComplete, m_thread};
    // If both are signalled the lower index wins, so a reply sent just before the thread ends
    // still counts.
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        ResetEvent(m_eventSend);
        return static_cast<DWORD>(E_FAIL);
    }
    return m_returnVal;
}

DWORD CAMThread::GetRequest() {
    WaitForSingleObject(m_eventSend, INFINITE);
    return m_param;
}

bool CAMThread::CheckRequest(DWORD* request) {
    if (WaitForSingleObject(m_eventSend, 0) != WAIT_OBJECT_0) return false;
    if (request) *request = m_param;
    return true;
}

void CAMThread::Reply(DWORD result) {
    m_returnVal = result;
    // Must come before the wake-up: a later reset could wipe out the next request.
    ResetEvent(m_eventSend);
    SetEvent(m_eventComplete);
}

// This sends no request; the worker must already be on its way out, or the wait does not end.
void CAMThread::Close() {
    HANDLE thread = TakeThreadHandle();
    if (thread) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}

} // namespace dsb
