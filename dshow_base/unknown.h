// COM object basics: the non-delegating IUnknown that aggregation needs, the module's object count and
// the helper that hands out an interface with a reference.
#pragma once

#include <windows.h>

#include <unknwn.h>

#include <atomic>

namespace dsb {

// The inner IUnknown of an aggregatable object; its vtable has the layout of IUnknown.
struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};

// Live COM objects and server locks of the module, read by DllCanUnloadNow.
extern std::atomic<long> g_activeObjects;
extern std::atomic<long> g_serverLocks;

class CUnknown : public INonDelegatingUnknown {
  public:
    // `outer` is the aggregating object's IUnknown, or null for a stand-alone object.
    CUnknown(const wchar_t* name, IUnknown* outer);
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;
    virtual ~CUnknown();

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    // The object that answers IUnknown calls: the outer object when aggregated, else this one.
    IUnknown* GetOwner() const { return m_owner; }
    IUnknown* NonDelegating() {
        return reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(this));
    }
    const wchar_t* Name() const { return m_name; }

  protected:
    // Drops one reference and answers how many are left, without deleting the object.
    long ReleaseReference() { return --m_refs; }
    // Deletes the object once its last reference is gone.
    void DeleteSelf();

  private:
    const wchar_t* m_name;
    IUnknown* m_owner;
    std::atomic<long> m_refs{0};
};

// Stores `itf` with one reference added in *ppv; S_OK.
HRESULT GetInterface(IUnknown* itf, void** ppv);

} // namespace dsb

// The delegating IUnknown of a class built on CUnknown.
#define DSB_DECLARE_IUNKNOWN                                                                                 \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {                             \
        return GetOwner()->QueryInterface(riid, ppv);                                                        \
    }                                                                                                        \
    ULONG STDMETHODCALLTYPE AddRef() override {                                                              \
        return GetOwner()->AddRef();                                                                         \
    }                                                                                                        \
    ULONG STDMETHODCALLTYPE Release() override {                                                             \
        return GetOwner()->Release();                                                                        \
    }
