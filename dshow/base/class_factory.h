// The class factory served by DllGetClassObject for one row of the class table.
#pragma once

#include "dshow/base/factory_template.h"

#include <atomic>

namespace dsb {

class CClassFactory final : public IClassFactory {
  public:
    explicit CClassFactory(const CFactoryTemplate* row);
    CClassFactory(const CClassFactory&) = delete;
    CClassFactory& operator=(const CClassFactory&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

  private:
    // Private, so outside code can neither delete a factory nor put one on the stack.
    ~CClassFactory() = default;
    // The defaulted destructor leaves the row alone; it must outlive the factory.
    const CFactoryTemplate* m_row;
    // Starts at 1: the creator already owns a reference and balances it with Release.
    std::atomic<long> m_refs{1};
};

} // namespace dsb
