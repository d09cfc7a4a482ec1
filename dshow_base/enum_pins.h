// IEnumPins over a filter's pins, taken as a snapshot when the enumerator is made.
#pragma once

#include <windows.h>

#include <strmif.h>

#include "dshow_base/simple_object.h"

#include <vector>

namespace dsb {

class CEnumPins final : public dsb::CSimpleObject<IEnumPins> {
  public:
    // Holds a reference on each pin of the snapshot.
    CEnumPins(std::vector<IPin*> pins, size_t position);
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumPins** out) override;

  private:
    ~CEnumPins() override;
    std::vector<IPin*> m_pins;
    size_t m_position;
};

} // namespace dsb
