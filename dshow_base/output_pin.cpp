/*
 * Links an output pin to a downstream input and passes samples to it. CheckConnect obtains the
 * input interface, CompleteConnect then settles on an allocator, and BreakConnect gives both up.
 * Between Active and Inactive the allocator is committed, so GetDeliveryBuffer can take samples
 * from it for Deliver to send on.
 */
#include "dshow_base/output_pin.h"

#include <uuids.h>

namespace dsb {

CBaseOutputPin::CBaseOutputPin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* hr,
                               const wchar_t* pinName)
    : CBasePin(objectName, filter, lock, hr, pinName, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
    // In a destructor this call reaches this class's BreakConnect, not an override in a derived
    // pin.
    BreakConnect();
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
    IMemInputPin* input = nullptr;
    const HRESULT hr = pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
    if (FAILED(hr) || !input) return E_NOINTERFACE;
    // An earlier attempt may have left an interface here; its reference is released before the new
    // one, already counted by QueryInterface, takes its place.
    if (m_input) m_input->Release();
    m_input = input;
    return S_OK;
}

// `props` is passed by value, so whatever DecideBufferSize changes in one attempt does not affect
// the next.
HRESULT CBaseOutputPin::TryAllocator(IMemInputPin* input, IMemAllocator* alloc, ALLOCATOR_PROPERTIES props) {
    HRESULT hr = DecideBufferSize(alloc, &props);
    if (SUCCEEDED(hr)) hr = input->NotifyAllocator(alloc, FALSE);
    if (SUCCEEDED(hr)) {
        // Stored only once both sides have accepted it. The pin needs its own reference because
        // DecideAllocator releases the one it holds.
        alloc->AddRef();
        m_allocator = alloc;
    }
    return hr;
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* input) {
    ALLOCATOR_PROPERTIES props{};
    input->GetAllocatorRequirements(&props);
    // Allocators refuse an alignment of 0.
    if (props.cbAlign == 0) props.cbAlign = 1;
    IMemAllocator* alloc = nullptr;
    HRESULT hr = input->GetAllocator(&alloc);
    if (SUCCEEDED(hr) && alloc) {
        hr = TryAllocator(input, alloc, props);
        alloc->Release();
        if (SUCCEEDED(hr)) return hr;
    }
    // The input offered no allocator, or the attempt with it failed: the standard memory allocator
    // is tried instead.
    alloc = nullptr;
    hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                          reinterpret_cast<void**>(&alloc));
    if (FAILED(hr)) return hr;
    hr = TryAllocator(input, alloc, props);
    alloc->Release();
    return hr;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
    if (!m_input) return E_UNEXPECTED;
    return DecideAllocator(m_input);
}

HRESULT CBaseOutputPin::BreakConnect() {
    if (m_allocator) {
        // The input pin may hold its own reference to the allocator, so releasing ours need not
        // end it; decommitting makes further GetBuffer calls fail.
        m_allocator->Decommit();
        m_allocator->Release();
        m_allocator = nullptr;
    }
    if (m_input) {
        m_input->Release();
        m_input = nullptr;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::Active() {
    if (!m_allocator) return VFW_E_NO_ALLOCATOR;
    return m_allocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
    if (!m_allocator) return VFW_E_NO_ALLOCATOR;
    return m_allocator->Decommit();
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                          DWORD flags) {
    if (!m_allocator) return VFW_E_NO_ALLOCATOR;
    return m_allocator->GetBuffer(sample, start, stop, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
    if (!m_input) return VFW_E_NOT_CONNECTED;
    return m_input->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    if (!m_connected) return VFW_E_NOT_CONNECTED;
    return m_connected->EndOfStream();
}

} // namespace dsb
