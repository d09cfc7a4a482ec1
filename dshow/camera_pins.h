// The filter's output pins: "Preview" pulls one processed frame per sample, "~Still" waits for a still
// trigger and pulls one still frame. Both offer the filter's RGB24 formats and the standard controls.
#pragma once

#include "dshow/camera_filter.h"
#include "dshow/standard_controls_com.h"
#include "dshow/velkor_forward.h"
#include "dshow_base/source_stream.h"

#include <strmif.h>

namespace dshow {

class CCameraPin : public dsb::CSourceStream,
                   public IAMStreamConfig,
                   public IKsPropertySet,
                   public ISpecifyPropertyPages,
                   public AMVideoProcAmpImpl,
                   public VideoProcAmpImpl,
                   public CameraControlImpl,
                   public AMCameraControlImpl,
                   public PinVelkor<CCameraPin>,
                   public Forward_IVelkorStillImage<CCameraPin>,
                   public Forward_IVelkorInternal<CCameraPin>,
                   public Forward_IVelkorSerialNumber<CCameraPin>,
                   public Forward_IVelkorVersion<CCameraPin>,
                   public Forward_IVelkorST4<CCameraPin>,
                   public Forward_IVelkorIndex<CCameraPin>,
                   public Forward_IVelkorInternalInternal<CCameraPin> {
  public:
    CCameraPin(const wchar_t* objectName, HRESULT* hr, CCamera* filter, const wchar_t* pinName, bool still);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return CBasePin::QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return CBasePin::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return CBasePin::Release(); }
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPin: a connection is made and broken under the filter's format lock, as a format is set.
    HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) override;
    HRESULT STDMETHODCALLTYPE Disconnect() override;

    // IAMStreamConfig
    HRESULT STDMETHODCALLTYPE SetFormat(AM_MEDIA_TYPE* mt) override;
    HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE** mt) override;
    HRESULT STDMETHODCALLTYPE GetNumberOfCapabilities(int* count, int* size) override;
    HRESULT STDMETHODCALLTYPE GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) override;
    // IKsPropertySet
    HRESULT STDMETHODCALLTYPE Set(REFGUID set, DWORD id, void* instance, DWORD instanceLength, void* data,
                                  DWORD dataLength) override;
    HRESULT STDMETHODCALLTYPE Get(REFGUID set, DWORD id, void* instance, DWORD instanceLength, void* data,
                                  DWORD dataLength, DWORD* returned) override;
    HRESULT STDMETHODCALLTYPE QuerySupported(REFGUID set, DWORD id, DWORD* support) override;
    // ISpecifyPropertyPages
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override;
    // IQualityControl
    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* sender, Quality q) override;

    // The camera interfaces go to the filter's (its own bodies and checks included). The vignetting's integer
    // forms are computed on the pin's own slots, which forward.
    template <class I> I* targetOf() { return static_cast<I*>(m_camera); }

    HRESULT Active() override;
    HRESULT CheckMediaType(const dsb::CMediaType* mt) override;
    HRESULT SetMediaType(const dsb::CMediaType* mt) override;
    HRESULT GetMediaType(int position, dsb::CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;

  protected:
    CameraControls* ControlCamera() override;
    HRESULT OnThreadCreate() override;
    HRESULT OnThreadDestroy() override;
    HRESULT DoBufferProcessingLoop() override;
    // The image bytes of the connection type, or 0 when the camera's output no longer matches it.
    std::uint32_t ConnectedImageSize();

    CCamera* m_camera;
    const bool m_isStill;
    // What the camera's start answered on this pin's thread: written by the thread before its reply to the
    // start, read by Active after that reply.
    HRESULT m_startResult = S_OK;
};

class CPushPinQor final : public CCameraPin {
  public:
    CPushPinQor(const wchar_t* objectName, HRESULT* hr, CCamera* filter, const wchar_t* pinName)
        : CCameraPin(objectName, hr, filter, pinName, false) {}

  protected:
    // Times the sample tentatively: the stream clock moves only when the sample is delivered.
    HRESULT FillBuffer(IMediaSample* sample) override;
    void OnDeliver(IMediaSample* sample) override;
};

class CStillPinQor final : public CCameraPin {
  public:
    CStillPinQor(const wchar_t* objectName, HRESULT* hr, CCamera* filter, const wchar_t* pinName)
        : CCameraPin(objectName, hr, filter, pinName, true) {}

  protected:
    HRESULT FillBuffer(IMediaSample* sample) override;
};

} // namespace dshow
