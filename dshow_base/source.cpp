/*
 * Keeps the filter's pin list, with every access under m_cStateLock. The list takes no references,
 * so a pin must call RemovePin before it is gone.
 */
#include "dshow_base/source.h"

#include "dshow_base/source_stream.h"

#include <algorithm>

namespace dsb {

// The base receives the lock's address before the lock is constructed, so its constructor must not
// enter it.
CSource::CSource(const wchar_t* name, IUnknown* outer, const CLSID& clsid)
    : CBaseFilter(name, outer, &m_cStateLock, clsid) {}

CSource::~CSource() = default;

int CSource::GetPinCount() {
    CAutoLock lock(&m_cStateLock);
    return static_cast<int>(m_pins.size());
}

CBasePin* CSource::GetPin(int n) {
    CAutoLock lock(&m_cStateLock);
    if (n < 0 || n >= static_cast<int>(m_pins.size())) return nullptr;
    return m_pins[static_cast<size_t>(n)];
}

HRESULT CSource::AddPin(CSourceStream* pin) {
    CAutoLock lock(&m_cStateLock);
    try {
        m_pins.push_back(pin);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void CSource::RemovePin(CSourceStream* pin) {
    CAutoLock lock(&m_cStateLock);
    // A pin that is not listed, as after a failed AddPin, changes nothing.
    m_pins.erase(std::remove(m_pins.begin(), m_pins.end(), pin), m_pins.end());
}

} // namespace dsb
