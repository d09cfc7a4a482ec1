#include "dshow_base/source_stream.h"

#include "dshow_base/source.h"

#include <evcode.h>

namespace dsb {

CSourceStream::CSourceStream(const wchar_t* objectName, HRESULT* hr, CSource* filter, const wchar_t* pinName)
    : CBaseOutputPin(objectName, filter, filter->StateLock(), hr, pinName), m_pFilter(filter) {
    const HRESULT added = filter->AddPin(this);
    if (hr && FAILED(added)) *hr = added;
}

CSourceStream::~CSourceStream() {
    m_pFilter->RemovePin(this);
}

HRESULT CSourceStream::Active() {
    CAutoLock lock(m_lock);
    if (ThreadExists()) return E_UNEXPECTED;
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    m_wanted = Wanted::Paused;
    hr = Create() ? static_cast<HRESULT>(CallWorker(CMD_INIT)) : E_FAIL;
    if (SUCCEEDED(hr)) return hr;
    // The pin stays stopped, and no Inactive follows: it gives back what it took. A thread whose start
    // failed has replied and ends by itself.
    m_wanted = Wanted::Stopped;
    if (ThreadExists()) Close();
    CBaseOutputPin::Inactive();
    return hr;
}

HRESULT CSourceStream::Inactive() {
    CAutoLock lock(m_lock);
    m_wanted = Wanted::Stopped;
    if (!IsConnected()) return S_OK;
    // Decommitting first releases a thread that waits for a buffer.
    HRESULT hr = CBaseOutputPin::Inactive();
    if (ThreadExists()) {
        CallWorker(CMD_STOP);
        CallWorker(CMD_EXIT);
        Close();
    }
    return hr;
}

void CSourceStream::AwaitNoFill() {
    Interrupt();
    CAutoLock fill(&m_fillLock);
}

HRESULT CSourceStream::Run(REFERENCE_TIME) {
    // The woken thread may fill at once, and its fill may wait for a frame that only a trigger brings, with
    // the interrupt already cleared: the Run must not wait for it.
    m_wanted = Wanted::Running;
    Interrupt();
    return S_OK;
}

HRESULT CSourceStream::Pause() {
    m_wanted = Wanted::Paused;
    AwaitNoFill();
    return S_OK;
}

void CSourceStream::HoldFill() {
    ++m_holds;
    AwaitNoFill();
}

void CSourceStream::ReleaseFill() {
    --m_holds;
    Interrupt();
}

DWORD CSourceStream::ThreadProc() {
    DWORD cmd = 0;
    for (;;) {
        cmd = GetRequest();
        if (cmd == CMD_INIT) break;
        if (cmd == CMD_EXIT) {
            Reply(S_OK);
            return 0;
        }
        Reply(static_cast<DWORD>(E_UNEXPECTED));
    }
    HRESULT hr = OnThreadCreate();
    if (FAILED(hr)) {
        OnThreadDestroy();
        Reply(static_cast<DWORD>(hr));
        return 1;
    }
    Reply(S_OK);
    // The loop runs until a command comes (or the stream ended); after CMD_STOP the pin is stopped and the
    // loop fills nothing until CMD_EXIT.
    for (;;) {
        DoBufferProcessingLoop();
        cmd = GetRequest();
        if (cmd == CMD_EXIT) {
            Reply(S_OK);
            break;
        }
        Reply(cmd == CMD_STOP ? S_OK : static_cast<DWORD>(E_UNEXPECTED));
    }
    OnThreadDestroy();
    return 0;
}

bool CSourceStream::NextSample(HRESULT* filled, HRESULT* delivered) {
    *filled = S_FALSE;
    *delivered = S_OK;
    for (;;) {
        ClearInterrupt();
        if (CheckRequest(nullptr)) return false;
        if (!MayFill()) {
            WaitForSingleObject(GetInterruptHandle(), INFINITE);
            continue;
        }
        IMediaSample* sample = nullptr;
        if (FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) || !sample) {
            Sleep(1);
            continue;
        }
        {
            CAutoLock fill(&m_fillLock);
            if (!MayFill()) {
                sample->Release();
                continue;
            }
            *filled = FillBuffer(sample);
            // Paused or held while it was filled: the sample is not delivered.
            if (*filled == S_OK && !MayFill()) {
                sample->Release();
                continue;
            }
            if (*filled == S_OK) OnDeliver(sample);
        }
        if (*filled == S_OK) *delivered = Deliver(sample);
        sample->Release();
        return true;
    }
}

HRESULT CSourceStream::DoBufferProcessingLoop() {
    OnThreadStartPlay();
    for (;;) {
        HRESULT filled = S_OK, delivered = S_OK;
        if (!NextSample(&filled, &delivered)) return S_FALSE;
        if (filled == S_OK) {
            if (delivered != S_OK) return S_OK;
        } else if (filled == S_FALSE) {
            // A fill that ended on the interrupt gave no sample this time (the interrupt stays set until the
            // next turn clears it): the turn goes back to the requests and states.
            if (Interrupted()) continue;
            DeliverEndOfStream();
            return S_OK;
        } else {
            DeliverEndOfStream();
            m_pFilter->NotifyEvent(EC_ERRORABORT, filled, 0);
            return filled;
        }
    }
}

} // namespace dsb
