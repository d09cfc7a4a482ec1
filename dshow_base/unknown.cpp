/*
 * Keeps two counts for COM objects: references per object and live objects per module.
 * Construction raises the module count; the last release destroys the object, which lowers it.
 */
#include "dshow_base/unknown.h"

namespace dsb {

std::atomic<long> g_activeObjects{0};
std::atomic<long> g_serverLocks{0};

// References start at 0, so the creator must take the first one.
CUnknown::CUnknown(const wchar_t* name, IUnknown* outer)
    : m_name(name), m_owner(outer ? outer : NonDelegating()) {
    ++g_activeObjects;
}

CUnknown::~CUnknown() {
    --g_activeObjects;
}

HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // Hands out the inner interface, so an aggregating owner can control this object's own
    // lifetime.
    if (IsEqualIID(riid, IID_IUnknown)) return GetInterface(NonDelegating(), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef() {
    return static_cast<ULONG>(++m_refs);
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease() {
    const long left = ReleaseReference();
    if (left == 0) {
        DeleteSelf();
        return 0;
    }
    return static_cast<ULONG>(left > 0 ? left : 0);
}

void CUnknown::DeleteSelf() {
    // A destructor that hands the object out again (a QueryInterface on itself) must not free it twice.
    m_refs = 1;
    delete this;
}

HRESULT GetInterface(IUnknown* itf, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = itf;
    itf->AddRef();
    return S_OK;
}

} // namespace dsb
