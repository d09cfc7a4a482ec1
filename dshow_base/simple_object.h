// A COM object with one interface and its own reference count, created with one reference: the base of the
// class factory and the enumerators.
#pragma once

#include "dshow_base/unknown.h"

namespace dsb {

template <class I> class CSimpleObject : public I {
  public:
    CSimpleObject(const CSimpleObject&) = delete;
    CSimpleObject& operator=(const CSimpleObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, m_iid)) {
            *ppv = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_refs); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long left = --m_refs;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

  protected:
    explicit CSimpleObject(const IID& iid) : m_iid(iid) {}
    virtual ~CSimpleObject() = default;

  private:
    const IID& m_iid;
    std::atomic<long> m_refs{1};
};

} // namespace dsb
