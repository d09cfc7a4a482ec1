// IEnumMediaTypes over a pin's GetMediaType positions. The pin is asked at each step, so a pin whose list
// changes (a format fixed meanwhile) answers with its current list.
#pragma once

#include <windows.h>

#include <strmif.h>

#include "dshow_base/simple_object.h"

namespace dsb {

class CBasePin;

class CEnumMediaTypes final : public dsb::CSimpleObject<IEnumMediaTypes> {
  public:
    // Holds a reference on the pin.
    CEnumMediaTypes(CBasePin* pin, int position);
    HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** out) override;

  private:
    ~CEnumMediaTypes() override;
    CBasePin* m_pin;
    int m_position;
};

} // namespace dsb
