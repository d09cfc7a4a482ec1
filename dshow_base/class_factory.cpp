/*
 * Finds the class table row for a requested class id and creates objects through that row's
 * creation function. Living factories and LockServer calls are counted in module-wide counters,
 * which DllCanUnloadNow reads to decide whether the module may go.
 */
#include "dshow_base/class_factory.h"

#include <new>

namespace dsb {

CClassFactory::CClassFactory(const CFactoryTemplate* row) : CSimpleObject(IID_IClassFactory), m_row(row) {
    ++g_activeObjects;
}

CClassFactory::~CClassFactory() {
    --g_activeObjects;
}

HRESULT STDMETHODCALLTYPE CClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An aggregating caller may only ask for the inner IUnknown.
    if (outer && !IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    HRESULT hr = S_OK;
    CUnknown* obj = nullptr;
    // A constructor may throw, and no exception may cross the COM boundary.
    try {
        obj = m_row->m_lpfnNew(outer, &hr);
    } catch (...) {
        hr = E_OUTOFMEMORY;
    }
    if (!obj) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    // The object comes with one reference, which ends here.
    if (FAILED(hr)) {
        obj->NonDelegatingRelease();
        return hr;
    }
    // The query takes the caller's reference before the creation reference is dropped. If the
    // query fails, that release ends the object, so nothing leaks.
    hr = obj->NonDelegatingQueryInterface(riid, ppv);
    obj->NonDelegatingRelease();
    return hr;
}

HRESULT STDMETHODCALLTYPE CClassFactory::LockServer(BOOL lock) {
    if (lock)
        ++g_serverLocks;
    else
        --g_serverLocks;
    return S_OK;
}

} // namespace dsb

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The pointer is handed out below without a QueryInterface, so only interfaces that an
    // IClassFactory pointer itself satisfies may pass.
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
    for (int i = 0; i < g_cTemplates; ++i) {
        if (!IsEqualCLSID(clsid, *g_Templates[i].m_ClsID)) continue;
        auto* factory = new (std::nothrow) dsb::CClassFactory(&g_Templates[i]);
        if (!factory) return E_OUTOFMEMORY;
        *ppv = static_cast<IClassFactory*>(factory);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return dsb::g_activeObjects == 0 && dsb::g_serverLocks == 0 ? S_OK : S_FALSE;
}
