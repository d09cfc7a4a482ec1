// A source filter: the pins it owns register themselves, and its state lock guards them and the state.
#pragma once

#include "dshow_base/base_filter.h"

#include <vector>

namespace dsb {

class CSourceStream;

class CSource : public CBaseFilter {
  public:
    CSource(const wchar_t* name, IUnknown* outer, const CLSID& clsid);
    ~CSource() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    // Called by a pin's constructor and destructor.
    HRESULT AddPin(CSourceStream* pin);
    void RemovePin(CSourceStream* pin);

  protected:
    CCritSec m_cStateLock;

  private:
    std::vector<CSourceStream*> m_pins;
};

} // namespace dsb
