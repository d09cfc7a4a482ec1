/*
 * Walks a pin's media types by position, handing each one out as a separately allocated copy that
 * the caller must free. m_position is the only progress kept, so a clone continues from the same
 * place.
 */
#include "dshow_base/enum_media_types.h"

#include "dshow_base/base_pin.h"
#include "dshow_base/media_type.h"

#include <new>

namespace dsb {

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin, int position)
    : CSimpleObject(IID_IEnumMediaTypes), m_pin(pin), m_position(position) {
    // Through the pin this holds its filter, so both outlive the enumerator.
    m_pin->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes() {
    m_pin->Release();
}

HRESULT STDMETHODCALLTYPE CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
    if (!types) return E_POINTER;
    // Without `fetched`, a caller asking for several could not tell how many arrived.
    if (count != 1 && !fetched) return E_INVALIDARG;
    ULONG n = 0;
    while (n < count) {
        CMediaType mt;
        if (m_pin->GetMediaType(m_position, &mt) != S_OK) break;
        AM_MEDIA_TYPE* copy = CreateMediaType(&mt);
        // The position has not moved yet, so the next call offers this type again.
        if (!copy) break;
        types[n++] = copy;
        ++m_position;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CEnumMediaTypes::Skip(ULONG count) {
    while (count > 0) {
        CMediaType mt;
        if (m_pin->GetMediaType(m_position, &mt) != S_OK) return S_FALSE;
        ++m_position;
        --count;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CEnumMediaTypes::Reset() {
    m_position = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CEnumMediaTypes::Clone(IEnumMediaTypes** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) CEnumMediaTypes(m_pin, m_position);
    return *out ? S_OK : E_OUTOFMEMORY;
}

} // namespace dsb
