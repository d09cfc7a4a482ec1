/*
 * Connects a pin to a peer by finding a media type both accept, and holds the result in
 * m_connected and m_mt. Connect chooses where candidate types come from, TryMediaTypes filters
 * them against the caller's partial type, and AttemptConnection carries one candidate through the
 * derived pin's hooks and the peer's ReceiveConnection, undoing everything on failure. Connect and
 * Disconnect work under the pin's lock and require a stopped filter. References taken on a pin
 * count on its filter, so holding a pin keeps the whole filter alive.
 */
#include "dshow_base/base_pin.h"

#include "dshow_base/base_filter.h"
#include "dshow_base/enum_media_types.h"

#include <cstring>
#include <cwchar>
#include <new>

namespace dsb {

// The wildcard works one way: GUID_NULL in `partial` matches anything, while GUID_NULL in `mt`
// matches only a wildcard. A partial type with just the video major type set accepts every video
// type. The format block is not compared.
bool MediaTypeMatchesPartial(const AM_MEDIA_TYPE& mt, const AM_MEDIA_TYPE* partial) {
    if (!partial) return true;
    if (!IsEqualGUID(partial->majortype, GUID_NULL) && !IsEqualGUID(partial->majortype, mt.majortype))
        return false;
    if (!IsEqualGUID(partial->subtype, GUID_NULL) && !IsEqualGUID(partial->subtype, mt.subtype)) return false;
    if (!IsEqualGUID(partial->formattype, GUID_NULL) && !IsEqualGUID(partial->formattype, mt.formattype))
        return false;
    return true;
}

namespace {

// The subtype is not required: a type with major and format types set but a null subtype still
// gets a single attempt, without a search.
bool fullySpecified(const AM_MEDIA_TYPE* mt) {
    return mt && !IsEqualGUID(mt->majortype, GUID_NULL) && !IsEqualGUID(mt->formattype, GUID_NULL);
}

} // namespace

CBasePin::CBasePin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT*,
                   const wchar_t* pinName, PIN_DIRECTION direction)
    : CUnknown(objectName, nullptr), m_filter(filter), m_lock(lock), m_pinName(pinName ? pinName : L""),
      m_direction(direction) {}

CBasePin::~CBasePin() {
    if (m_connected) m_connected->Release();
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryInterface(REFIID riid, void** ppv) {
    return NonDelegatingQueryInterface(riid, ppv);
}

ULONG STDMETHODCALLTYPE CBasePin::AddRef() {
    return m_filter->AddRef();
}

ULONG STDMETHODCALLTYPE CBasePin::Release() {
    return m_filter->Release();
}

ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingAddRef() {
    return m_filter->AddRef();
}

ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingRelease() {
    return m_filter->Release();
}

HRESULT STDMETHODCALLTYPE CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // The pin answers IUnknown with its own pointer, not the filter's, so it has a COM identity of
    // its own although it shares the filter's count.
    if (IsEqualIID(riid, IID_IPin) || IsEqualIID(riid, IID_IUnknown))
        return GetInterface(static_cast<IPin*>(this), ppv);
    if (IsEqualIID(riid, IID_IQualityControl)) return GetInterface(static_cast<IQualityControl*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// The order is CheckConnect, type check, SetMediaType, the peer's ReceiveConnection, then
// CompleteConnect. A failure at any step ends in BreakConnect, even when CheckConnect itself
// failed, so an override must cope with a connection that was only partly made. By then
// m_connected is null again.
HRESULT CBasePin::AttemptConnection(IPin* receivePin, const AM_MEDIA_TYPE* mt) {
    HRESULT hr = CheckConnect(receivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType type;
    hr = type.Set(*mt);
    if (SUCCEEDED(hr)) hr = CheckMediaType(&type);
    // Only S_OK accepts a type. S_FALSE is a success code but means refusal here, so it is turned
    // into VFW_E_TYPE_NOT_ACCEPTED.
    if (hr == S_OK)
        hr = SetMediaType(&type);
    else if (SUCCEEDED(hr))
        hr = VFW_E_TYPE_NOT_ACCEPTED;
    if (SUCCEEDED(hr)) {
        // Set before the peer is called, so that a peer asking back during ReceiveConnection
        // already finds the connection and its type.
        m_connected = receivePin;
        m_connected->AddRef();
        hr = receivePin->ReceiveConnection(static_cast<IPin*>(this), &m_mt);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(receivePin);
            if (SUCCEEDED(hr)) return hr;
            // The peer has already accepted, so it must be told to drop its side as well.
            receivePin->Disconnect();
        }
        m_connected->Release();
        m_connected = nullptr;
    }
    BreakConnect();
    m_mt.Clear();
    return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
}

// Returns the latest telling failure: if the first type doesn't match, the second is refused with
// VFW_E_TYPE_NOT_ACCEPTED and the third doesn't match, the second's code is returned. The
// enumerator remains the caller's to release.
HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const AM_MEDIA_TYPE* partial, IEnumMediaTypes* types) {
    HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
    for (;;) {
        AM_MEDIA_TYPE* mt = nullptr;
        ULONG got = 0;
        if (types->Next(1, &mt, &got) != S_OK || got != 1 || !mt) return last;
        HRESULT hr = VFW_E_NO_ACCEPTABLE_TYPES;
        if (MediaTypeMatchesPartial(*mt, partial)) hr = AttemptConnection(receivePin, mt);
        DeleteMediaType(mt);
        if (SUCCEEDED(hr)) return hr;
        if (hr != VFW_E_NO_ACCEPTABLE_TYPES) last = hr;
    }
}

HRESULT STDMETHODCALLTYPE CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) {
    if (!receivePin) return E_POINTER;
    CAutoLock lock(m_lock);
    if (m_connected) return VFW_E_ALREADY_CONNECTED;
    if (!m_filter->IsStopped()) return VFW_E_NOT_STOPPED;
    PIN_DIRECTION dir = PINDIR_OUTPUT;
    if (FAILED(receivePin->QueryDirection(&dir)) || dir == m_direction) return VFW_E_INVALID_DIRECTION;
    // A complete type leaves nothing to negotiate, so its result is final and neither pin's list
    // is tried.
    if (fullySpecified(mt)) return AttemptConnection(receivePin, mt);
    HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
    // The receiver's types first, then our own.
    IEnumMediaTypes* theirs = nullptr;
    if (SUCCEEDED(receivePin->EnumMediaTypes(&theirs)) && theirs) {
        const HRESULT hr = TryMediaTypes(receivePin, mt, theirs);
        theirs->Release();
        if (SUCCEEDED(hr)) return hr;
        if (hr != VFW_E_NO_ACCEPTABLE_TYPES) result = hr;
    }
    auto* ours = new (std::nothrow) CEnumMediaTypes(this, 0);
    if (!ours) return E_OUTOFMEMORY;
    const HRESULT hr = TryMediaTypes(receivePin, mt, ours);
    ours->Release();
    if (SUCCEEDED(hr)) return hr;
    if (hr != VFW_E_NO_ACCEPTABLE_TYPES) result = hr;
    return result;
}

HRESULT STDMETHODCALLTYPE CBasePin::ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) {
    // Only input pins receive connections.
    return E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE CBasePin::Disconnect() {
    CAutoLock lock(m_lock);
    if (!m_filter->IsStopped()) return VFW_E_NOT_STOPPED;
    if (!m_connected) return S_FALSE;
    // BreakConnect runs while m_connected is still set, so an override can reach the peer here,
    // unlike after a failed attempt. The peer itself is not told; its side needs its own
    // Disconnect.
    BreakConnect();
    m_connected->Release();
    m_connected = nullptr;
    m_mt.Clear();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    CAutoLock lock(m_lock);
    *pin = m_connected;
    if (!m_connected) return VFW_E_NOT_CONNECTED;
    m_connected->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    CAutoLock lock(m_lock);
    if (!m_connected) {
        *mt = AM_MEDIA_TYPE{};
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(mt, &m_mt);
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    info->pFilter = static_cast<IBaseFilter*>(m_filter);
    m_filter->AddRef();
    std::wcsncpy(info->achName, m_pinName.c_str(), MAX_PIN_NAME - 1);
    info->achName[MAX_PIN_NAME - 1] = 0;
    info->dir = m_direction;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryDirection(PIN_DIRECTION* dir) {
    if (!dir) return E_POINTER;
    *dir = m_direction;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryId(LPWSTR* id) {
    if (!id) return E_POINTER;
    // Counts the terminator: "Out" takes (3 + 1) * 2 = 8 bytes. The caller frees the copy with
    // CoTaskMemFree.
    const size_t bytes = (m_pinName.size() + 1) * sizeof(wchar_t);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*id) return E_OUTOFMEMORY;
    std::memcpy(*id, m_pinName.c_str(), bytes);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryAccept(const AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    CMediaType type;
    if (FAILED(type.Set(*mt))) return E_OUTOFMEMORY;
    const HRESULT hr = CheckMediaType(&type);
    // Any answer but S_OK, failures included, becomes a plain S_FALSE refusal.
    return hr == S_OK ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CBasePin::EnumMediaTypes(IEnumMediaTypes** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) CEnumMediaTypes(this, 0);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryInternalConnections(IPin**, ULONG*) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CBasePin::EndOfStream() {
    return S_OK;
}
HRESULT STDMETHODCALLTYPE CBasePin::BeginFlush() {
    return S_OK;
}
HRESULT STDMETHODCALLTYPE CBasePin::EndFlush() {
    return S_OK;
}
HRESULT STDMETHODCALLTYPE CBasePin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::Notify(IBaseFilter*, Quality) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CBasePin::SetSink(IQualityControl* sink) {
    m_qualitySink = sink;
    return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* mt) {
    return m_mt.Set(*mt);
}

HRESULT CBasePin::CheckConnect(IPin*) {
    return S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin*) {
    return S_OK;
}

// Both callers ignore this result, so an override cannot stop a disconnection by failing.
HRESULT CBasePin::BreakConnect() {
    return S_OK;
}

} // namespace dsb
