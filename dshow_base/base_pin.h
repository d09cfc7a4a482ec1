// A pin: connection (with media-type negotiation), the queries of IPin and the quality-control defaults.
// Its reference count is its filter's.
#pragma once

#include "dshow_base/media_type.h"
#include "dshow_base/sync.h"
#include "dshow_base/unknown.h"

#include <strmif.h>
#include <vfwmsgs.h>

#include <string>

namespace dsb {

class CBaseFilter;

class CBasePin : public CUnknown, public IPin, public IQualityControl {
  public:
    CBasePin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* hr,
             const wchar_t* pinName, PIN_DIRECTION direction);
    ~CBasePin() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    // IPin
    HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) override;
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override;
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override;
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* dir) override;
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* mt) override;
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** out) override;
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** pins, ULONG* count) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    // IQualityControl
    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* sender, Quality q) override;
    HRESULT STDMETHODCALLTYPE SetSink(IQualityControl* sink) override;

    // What a derived pin decides.
    virtual HRESULT CheckMediaType(const CMediaType* mt) = 0;
    // Position `position` of the pin's own list; VFW_S_NO_MORE_ITEMS past its end.
    virtual HRESULT GetMediaType(int position, CMediaType* mt) = 0;
    virtual HRESULT SetMediaType(const CMediaType* mt);
    virtual HRESULT CheckConnect(IPin* pin);
    virtual HRESULT CompleteConnect(IPin* receivePin);
    virtual HRESULT BreakConnect();
    // The filter's state changes: stopped to paused (Active), to stopped (Inactive), to running and from
    // running to paused.
    virtual HRESULT Active() { return S_OK; }
    virtual HRESULT Inactive() { return S_OK; }
    virtual HRESULT Run(REFERENCE_TIME) { return S_OK; }
    virtual HRESULT Pause() { return S_OK; }

    bool IsConnected() const { return m_connected != nullptr; }
    IPin* GetConnected() const { return m_connected; }
    const CMediaType& CurrentMediaType() const { return m_mt; }
    const wchar_t* PinName() const { return m_pinName.c_str(); }
    CBaseFilter* Filter() const { return m_filter; }

  protected:
    CBaseFilter* m_filter;
    CCritSec* m_lock;
    IPin* m_connected = nullptr;
    CMediaType m_mt;
    IQualityControl* m_qualitySink = nullptr; // not held

  private:
    HRESULT AttemptConnection(IPin* receivePin, const AM_MEDIA_TYPE* mt);
    HRESULT TryMediaTypes(IPin* receivePin, const AM_MEDIA_TYPE* partial, IEnumMediaTypes* types);
    std::wstring m_pinName;
    PIN_DIRECTION m_direction;
};

// True when `mt` fits the partly given `partial` (GUID_NULL fields match anything).
bool MediaTypeMatchesPartial(const AM_MEDIA_TYPE& mt, const AM_MEDIA_TYPE* partial);

} // namespace dsb
