// IEnumPins over a filter's pins, taken as a snapshot when the enumerator is made.
#pragma once

#include <windows.h>

#include <strmif.h>

#include <atomic>
#include <vector>

namespace dsb {

class CEnumPins final : public IEnumPins {
  public:
    // Holds a reference on each pin of the snapshot.
    CEnumPins(std::vector<IPin*> pins, size_t position);
    CEnumPins(const CEnumPins&) = delete;
    CEnumPins& operator=(const CEnumPins&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumPins** out) override;

  private:
    ~CEnumPins();
    std::vector<IPin*> m_pins;
    size_t m_position;
    std::atomic<long> m_refs{1};
};

} // namespace dsb
