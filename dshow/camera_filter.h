// The capture filter: one open camera, its preview pin (and a still pin when the camera has still sizes),
// the RGB24 formats both offer, the start and stop of the camera with the pins' streaming threads, and the
// standard controls.
#pragma once

#include "dshow/camera_source.h"
#include "dshow/logic/stream_clock.h"
#include "dshow/standard_controls_com.h"
#include "dshow/velkor_forward.h"
#include "dshow/velkor_iid.h"
#include "dshow_base/media_type.h"
#include "dshow_base/source.h"

#include <strmif.h>

#include <atomic>
#include <memory>
#include <string>
#include <type_traits>

namespace dshow {

// Fills a property-page list with `count` class ids (task memory, freed by the caller).
HRESULT FillPageList(CAUUID* pages, const CLSID* const* clsids, ULONG count);

class CPushPinQor;
class CStillPinQor;

class CCamera : public dsb::CSource,
                public ISpecifyPropertyPages,
                public IAMFilterMiscFlags,
                public IAMVideoControl,
                public AMVideoProcAmpImpl,
                public VideoProcAmpImpl,
                public CameraControlImpl,
                public AMCameraControlImpl,
                public FilterVelkor<CCamera>,
                public Forward_IVelkorInternal<CCamera>,
                public Forward_IVelkorStillImage<CCamera>,
                public Forward_IVelkorSerialNumber<CCamera>,
                public Forward_IVelkorVersion<CCamera>,
                public Forward_IVelkorPreset<CCamera>,
                public Forward_IVelkorST4<CCamera>,
                public Forward_IVelkorIndex<CCamera>,
                public Forward_IVelkorInternalInternal<CCamera> {
  public:
    // Below 128 the argument is a camera index; from 128 on it is the aggregating object's IUnknown and the
    // camera index is 0. Returns the filter holding one reference for the caller (also when opening failed:
    // the caller releases it when *hr is a failure).
    static dsb::CUnknown* CreateInstance(IUnknown* indexOrOuter, HRESULT* hr);

    DSB_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    HRESULT STDMETHODCALLTYPE GetState(DWORD timeout, FILTER_STATE* state) override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
    // ISpecifyPropertyPages
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override;
    // IAMFilterMiscFlags
    ULONG STDMETHODCALLTYPE GetMiscFlags() override;
    // IAMVideoControl
    HRESULT STDMETHODCALLTYPE GetCaps(IPin* pin, long* caps) override;
    HRESULT STDMETHODCALLTYPE SetMode(IPin* pin, long mode) override;
    HRESULT STDMETHODCALLTYPE GetMode(IPin* pin, long* mode) override;
    HRESULT STDMETHODCALLTYPE GetCurrentActualFrameRate(IPin* pin, LONGLONG* rate) override;
    HRESULT STDMETHODCALLTYPE GetMaxAvailableFrameRate(IPin* pin, long index, SIZE dimensions,
                                                       LONGLONG* rate) override;
    HRESULT STDMETHODCALLTYPE GetFrameRateList(IPin* pin, long index, SIZE dimensions, long* count,
                                               LONGLONG** rates) override;
    // ---- camera interfaces with bodies of their own (the others forward to the camera object) ----
    // While the preview pin is connected a region may move but keep its size; (0, 0, 0, h) asks for the
    // whole frame of the current resolution.
    HRESULT put_Roi(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) override;
    // A change between 8 bits and more pauses the pins around it.
    HRESULT put_BitDepth(std::int32_t depth) override;
    // The enumerated name of the camera, at most 63 characters and the terminator (`name` holds 64 bytes).
    HRESULT get_ModelName(char* name) override;
    // Pauses the pins around the load on cameras deeper than 8 bits.
    std::int32_t LoadPreset(std::int32_t index) override;
    HRESULT get_Index(std::int32_t* index) override;
    HRESULT reserved() override { return E_NOTIMPL; }

    // The camera object's interface I, or null without a camera or interface. The camera object is not
    // reference counted: nothing is released.
    template <class I> I* targetOf() {
        VelkorImplBase* cam = m_camera ? m_camera->velkor() : nullptr;
        if (!cam) return nullptr;
        if constexpr (std::is_same_v<I, IVelkor>) {
            return cam;
        } else {
            void* p = nullptr;
            return SUCCEEDED(cam->QueryInterface(velkorIid<I>(), &p)) ? static_cast<I*>(p) : nullptr;
        }
    }

    // Fires one still capture on the still pin.
    HRESULT TriggerStill(IPin* pin);

    // Formats shared by the pins.
    HRESULT GetMediaType(int index, dsb::CMediaType* mt, bool useRoi);
    HRESULT GetStillMediaType(int index, dsb::CMediaType* mt);
    HRESULT SetFormat(const AM_MEDIA_TYPE* mt, bool still);
    HRESULT GetFormat(AM_MEDIA_TYPE** mt, bool still);
    HRESULT GetNumberOfCapabilities(int* count, int* size);
    HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps);
    bool FormatFixed(bool still) const { return still ? m_stillFixed : m_previewFixed; }
    // Held by a pin's Connect and Disconnect (inside the state lock, never the other way round), by
    // SetFormat and GetFormat and by the building of media types: a format set or read never meets a
    // connection half made. A Stop does not take it, so the stream configuration answers during a Stop.
    dsb::CCritSec* FormatLock() { return &m_formatLock; }

    // The streaming threads of the pins start the camera with the first and stop it with the last; the start
    // answers what the camera's start answered.
    HRESULT StartStream();
    void StopStream();
    // Sample times of the preview pin: StampPreview times a sample without changing the stream clock, and
    // CommitPreviewStamp makes the latest times the clock's once that sample is to be delivered (a sample
    // that is dropped leaves the clock, and whether the next sample is the first of its Run, as they were).
    void StampPreview(std::uint64_t timestampUs, REFERENCE_TIME* start, REFERENCE_TIME* stop);
    void CommitPreviewStamp();

    CameraSource* Camera() const { return m_camera.get(); }
    HANDLE StillTrigger() const { return m_stillTrigger; }
    CPushPinQor* PreviewPin() const { return m_preview; }
    CStillPinQor* StillPin() const { return m_still; }
    unsigned CameraIndex() const { return m_index; }

  protected:
    CameraControls* ControlCamera() override { return m_camera.get(); }

  private:
    CCamera(IUnknown* outer);
    ~CCamera() override;
    void Open(unsigned index, HRESULT* hr);
    HRESULT FindSize(const BITMAPINFOHEADER& bmi, bool still, int* index);
    class PinsHeld;

    CPushPinQor* m_preview = nullptr;
    CStillPinQor* m_still = nullptr;
    unsigned m_index = 0;
    std::unique_ptr<CameraSource> m_camera;
    int m_activePins = 0;
    dsb::CCritSec m_streamLock;
    dsb::CCritSec m_formatLock;
    std::atomic<bool> m_previewFixed{false};
    std::atomic<bool> m_stillFixed{false};
    SampleStamps m_stamps; // of the preview pin's samples
    HANDLE m_stillTrigger = nullptr;
    std::string m_displayName;
};

} // namespace dshow
