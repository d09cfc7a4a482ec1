// IEnumMediaTypes over a pin's GetMediaType positions. The pin is asked at each step, so a pin whose list
// changes (a format fixed meanwhile) answers with its current list.
#pragma once

#include <windows.h>

#include <strmif.h>

#include <atomic>

namespace dsb {

class CBasePin;

class CEnumMediaTypes final : public IEnumMediaTypes {
  public:
    // Holds a reference on the pin.
    CEnumMediaTypes(CBasePin* pin, int position);
    CEnumMediaTypes(const CEnumMediaTypes&) = delete;
    CEnumMediaTypes& operator=(const CEnumMediaTypes&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** out) override;

  private:
    ~CEnumMediaTypes();
    CBasePin* m_pin;
    int m_position;
    std::atomic<long> m_refs{1};
};

} // namespace dsb
