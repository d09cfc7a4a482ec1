// A renderer's input pin of the test's own: it takes RGB24 samples through IMemInputPin and records them,
// with the stream time at which each arrived when the test gives it the filter's clock and start time. It can
// hold a sample in Receive until the test lets it go, as a paused renderer holds the one it shows.
#pragma once

#include <windows.h>

#include <dshow.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "tests/support/watchdog.h"

namespace dshowtest {

class TestSink final : public IPin, public IMemInputPin {
  public:
    struct Sample {
        long actual;
        long size;
        REFERENCE_TIME start, stop;
        HRESULT timeResult;
        REFERENCE_TIME arrival; // stream time at Receive; 0 without a clock
        int run;                // the value of `run` at Receive
    };

    std::mutex lock;
    std::vector<Sample> samples;
    std::atomic<int> endOfStream{0};
    std::function<void()> onEndOfStream; // called at each end of stream, when set
    std::atomic<HRESULT> receiveAnswer{S_OK};
    std::atomic<long> requestBuffers{0};
    std::atomic<long> allocatorBuffers{0}; // the count of the allocator the connection agreed on
    IPin* connected = nullptr;
    AM_MEDIA_TYPE mt{};
    // The filter's clock (not held) and the start time of its latest Run, for the arrival times.
    IReferenceClock* clock = nullptr;
    std::atomic<REFERENCE_TIME> streamStart{0};
    std::atomic<int> run{0};
    // While set, Receive records the sample, then waits until `letGo` is set.
    std::atomic<bool> hold{false};
    HANDLE letGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> holding{0};
    // The allocator of the latest connection, held, for a look at whether it is committed.
    IMemAllocator* allocator = nullptr;

    ~TestSink() {
        CloseHandle(letGo);
        if (allocator) allocator->Release();
    }

    size_t count() {
        std::lock_guard<std::mutex> g(lock);
        return samples.size();
    }
    std::vector<Sample> taken() {
        std::lock_guard<std::mutex> g(lock);
        return samples;
    }
    // Waits up to `ms` for at least `n` samples.
    bool waitFor(size_t n, DWORD ms) {
        for (DWORD t = 0; t < ms; t += 5) {
            if (count() >= n) return true;
            Sleep(5);
        }
        return count() >= n;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPin))
            *ppv = static_cast<IPin*>(this);
        else if (IsEqualIID(riid, IID_IMemInputPin))
            *ppv = static_cast<IMemInputPin*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; } // lives on the test's stack
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    // IPin
    HRESULT STDMETHODCALLTYPE Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override {
        if (connected) return VFW_E_ALREADY_CONNECTED;
        if (!IsEqualGUID(type->subtype, MEDIASUBTYPE_RGB24)) return VFW_E_TYPE_NOT_ACCEPTED;
        connected = connector;
        mt = *type;
        mt.pbFormat = nullptr; // the header is not kept
        mt.cbFormat = 0;
        mt.pUnk = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Disconnect() override {
        connected = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override {
        *pin = connected;
        return connected ? S_OK : VFW_E_NOT_CONNECTED;
    }
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* dir) override {
        *dir = PINDIR_INPUT;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EndOfStream() override {
        ++endOfStream;
        if (onEndOfStream) onEndOfStream();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE BeginFlush() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EndFlush() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    // IMemInputPin
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator**) override { return VFW_E_NO_ALLOCATOR; }
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* given, BOOL) override {
        ALLOCATOR_PROPERTIES props{};
        if (given && SUCCEEDED(given->GetProperties(&props))) allocatorBuffers = props.cBuffers;
        if (given) given->AddRef();
        if (allocator) allocator->Release();
        allocator = given;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override {
        if (requestBuffers == 0) return E_NOTIMPL;
        props->cBuffers = requestBuffers;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override {
        Sample s{};
        s.actual = sample->GetActualDataLength();
        s.size = sample->GetSize();
        s.timeResult = sample->GetTime(&s.start, &s.stop);
        REFERENCE_TIME now = 0;
        if (clock && SUCCEEDED(clock->GetTime(&now))) s.arrival = now - streamStart.load();
        s.run = run.load();
        {
            std::lock_guard<std::mutex> g(lock);
            samples.push_back(s);
        }
        if (hold) {
            ++holding;
            lvxtest::Watchdog dog("the held sample's release (letGo)");
            WaitForSingleObject(letGo, INFINITE);
            --holding;
        }
        return receiveAnswer.load();
    }
    HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** s, long n, long* done) override {
        *done = 0;
        for (long i = 0; i < n; ++i, ++*done)
            if (Receive(s[i]) != S_OK) break;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override { return S_FALSE; }
};

} // namespace dshowtest
