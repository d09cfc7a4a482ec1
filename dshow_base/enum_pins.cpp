/*
 * Walks a fixed list of pins with a cursor that Next and Skip advance and Reset rewinds. The
 * enumerator, like each clone, holds its own reference on every listed pin until it is destroyed.
 */
#include "dshow_base/enum_pins.h"

#include <new>

namespace dsb {

CEnumPins::CEnumPins(std::vector<IPin*> pins, size_t position)
    : CSimpleObject(IID_IEnumPins), m_pins(std::move(pins)), m_position(position) {
    for (IPin* p : m_pins)
        p->AddRef();
}

CEnumPins::~CEnumPins() {
    for (IPin* p : m_pins)
        p->Release();
}

HRESULT STDMETHODCALLTYPE CEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) {
    if (!pins) return E_POINTER;
    // Without `fetched`, a caller asking for several pins could not learn how many slots were
    // filled.
    if (count != 1 && !fetched) return E_INVALIDARG;
    ULONG n = 0;
    while (n < count && m_position < m_pins.size()) {
        pins[n] = m_pins[m_position++];
        pins[n]->AddRef();
        ++n;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CEnumPins::Skip(ULONG count) {
    // Unsigned subtraction: m_position must never exceed the size. With 3 pins at position 2,
    // Skip(1) succeeds and Skip(2) answers S_FALSE at the end.
    if (count > m_pins.size() - m_position) {
        m_position = m_pins.size();
        return S_FALSE;
    }
    m_position += count;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CEnumPins::Reset() {
    m_position = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CEnumPins::Clone(IEnumPins** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) CEnumPins(m_pins, m_position);
    return *out ? S_OK : E_OUTOFMEMORY;
}

} // namespace dsb
