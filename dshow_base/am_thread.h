// A worker thread that takes commands: the caller's CallWorker blocks until the worker replies. The request
// event is manual-reset and stays set until the reply. The interrupt event is set with every request and by
// Interrupt() from any thread: the worker clears it before it looks at its requests and at what else it
// watches, and hands it to the waits that must end when it is asked for something.
#pragma once

#include "dshow_base/sync.h"

namespace dsb {

class CAMThread {
  public:
    CAMThread();
    virtual ~CAMThread();
    CAMThread(const CAMThread&) = delete;
    CAMThread& operator=(const CAMThread&) = delete;

    // Starts the worker; false when one already runs or the thread cannot be created.
    bool Create();
    // Sends a command and waits for the reply; E_FAIL when there is no worker.
    DWORD CallWorker(DWORD request);
    // Wakes the worker's waits without a command. Virtual, so that a derived thread can follow its wake-ups.
    virtual void Interrupt() { SetEvent(m_eventInterrupt); }
    // Waits for the worker to end and closes its handle.
    void Close();
    bool ThreadExists() const { return m_thread != nullptr; }

    // Worker side.
    DWORD GetRequest();
    bool CheckRequest(DWORD* request);
    void Reply(DWORD result);
    HANDLE GetRequestHandle() const { return m_eventSend; }
    HANDLE GetInterruptHandle() const { return m_eventInterrupt; }
    void ClearInterrupt() { ResetEvent(m_eventInterrupt); }
    // The interrupt is set: given since the worker last cleared it.
    bool Interrupted() const { return WaitForSingleObject(m_eventInterrupt, 0) == WAIT_OBJECT_0; }
    // Takes the worker's handle, leaving none (for a caller that waits for the thread itself).
    HANDLE TakeThreadHandle() { return InterlockedExchangePointer(&m_thread, nullptr); }

  protected:
    virtual DWORD ThreadProc() = 0;

  private:
    static DWORD WINAPI InitialThreadProc(void* self);

    HANDLE m_eventSend;      // manual reset
    HANDLE m_eventComplete;  // auto reset
    HANDLE m_eventInterrupt; // manual reset
    DWORD m_param = 0;
    DWORD m_returnVal = 0;
    HANDLE m_thread = nullptr;
    CCritSec m_accessLock; // one caller at a time
    CCritSec m_workerLock; // held while the worker starts
};

} // namespace dsb
