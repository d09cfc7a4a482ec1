/*
 * Streams a pin's samples on a worker thread steered by commands that are each answered with a
 * result. Active starts the thread and sends INIT, then PAUSE, which already begins delivery;
 * Inactive decommits, then sends STOP and EXIT. ThreadProc answers commands between streams,
 * DoBufferProcessingLoop during one.
 */
#include "dshow/base/source_stream.h"

#include "dshow/base/source.h"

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
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    if (ThreadExists()) return E_UNEXPECTED;
    if (!Create()) return E_FAIL;
    hr = static_cast<HRESULT>(CallWorker(CMD_INIT));
    if (FAILED(hr)) return hr;
    return static_cast<HRESULT>(CallWorker(CMD_PAUSE));
}

HRESULT CSourceStream::Inactive() {
    CAutoLock lock(m_lock);
    if (!IsConnected()) return S_OK;
    // Decommitting first releases a thread that waits for a buffer.
    HRESULT hr = CBaseOutputPin::Inactive();
    if (ThreadExists()) {
        // STOP must come first: the buffer loop answers EXIT with E_UNEXPECTED and goes on
        // streaming.
        CallWorker(CMD_STOP);
        CallWorker(CMD_EXIT);
        Close();
    }
    return hr;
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
    do {
        cmd = GetRequest();
        switch (cmd) {
        case CMD_EXIT:
        case CMD_STOP:
            Reply(S_OK);
            break;
        case CMD_RUN:
        case CMD_PAUSE:
            // Replying before the loop frees the caller, which would otherwise wait for the whole
            // stream.
            Reply(S_OK);
            DoBufferProcessingLoop();
            break;
        default:
            Reply(static_cast<DWORD>(E_NOTIMPL));
            break;
        }
    } while (cmd != CMD_EXIT);
    OnThreadDestroy();
    return 0;
}

HRESULT CSourceStream::DoBufferProcessingLoop() {
    OnThreadStartPlay();
    DWORD cmd = 0;
    for (;;) {
        while (!CheckRequest(&cmd)) {
            IMediaSample* sample = nullptr;
            HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
            if (FAILED(hr)) {
                // A failed request for a buffer does not end the stream: after a decommit the loop
                // keeps retrying, with a short sleep, until it sees STOP.
                Sleep(1);
                continue;
            }
            hr = FillBuffer(sample);
            if (hr == S_OK) {
                hr = Deliver(sample);
                sample->Release();
                // Any other result from downstream ends the loop without an end of stream; the
                // thread then waits in ThreadProc for its next command.
                if (hr != S_OK) return S_OK;
            } else if (hr == S_FALSE) {
                sample->Release();
                DeliverEndOfStream();
                return S_OK;
            } else {
                sample->Release();
                DeliverEndOfStream();
                m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
                return hr;
            }
        }
        // While streaming, RUN and PAUSE are only acknowledged and the filling goes on.
        if (cmd == CMD_RUN || cmd == CMD_PAUSE) {
            Reply(S_OK);
        } else if (cmd != CMD_STOP) {
            Reply(static_cast<DWORD>(E_UNEXPECTED));
        } else {
            // STOP is left unanswered here, so that ThreadProc's next GetRequest takes it and
            // sends the one reply.
            return S_FALSE;
        }
    }
}

} // namespace dsb
