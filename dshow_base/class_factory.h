// The class factory served by DllGetClassObject for one row of the class table.
#pragma once

#include "dshow_base/factory_template.h"

#include "dshow_base/simple_object.h"

namespace dsb {

class CClassFactory final : public CSimpleObject<IClassFactory> {
  public:
    explicit CClassFactory(const CFactoryTemplate* row);
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

  private:
    ~CClassFactory() override;
    const CFactoryTemplate* m_row;
};

} // namespace dsb
