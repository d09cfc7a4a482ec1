#include "dshow/camera_filter.h"
#include "dshow/page_list.h"

#include "core/runtime/log.h"
#include "dshow/camera_pins.h"
#include "dshow/guids.h"
#include "dshow/logic/rgb24_math.h"
#include "dshow/logic/stream_caps.h"
#include "dshow/rgb24_media.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace dshow {
namespace {

// Host programs that expect every creation to give the same filter.
const wchar_t* const kSingleInstanceHosts[] = {L"FireCapture.exe", L"halcon.dll", L"Ocularis.exe"};

// The most recent stand-alone filter that opened its camera. Guarded by g_cameraLock, which also covers
// the filter's last release, so the pointer never names a filter on its way out.
CCamera* g_pCamera = nullptr;
dsb::CCritSec g_cameraLock;

bool singleInstanceHost() {
    for (const wchar_t* name : kSingleInstanceHosts)
        if (GetModuleHandleW(name)) return true;
    return false;
}

} // namespace

CCamera::CCamera(IUnknown* outer)
    : dsb::CSource(L"Lumivex", outer, CLSID_Lumivex),
      m_stillTrigger(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

CCamera::~CCamera() {
    // A host that lets go of a running filter: the streaming threads end before the pins go.
    Stop();
    delete m_preview;
    delete m_still;
    if (m_camera) {
        if (LogInfo()) TraceApi("Velkor_Close", "%p", static_cast<void*>(m_camera.get()));
        m_camera->close();
        m_camera.reset();
    }
    if (m_stillTrigger) CloseHandle(m_stillTrigger);
}

dsb::CUnknown* CCamera::CreateInstance(IUnknown* indexOrOuter, HRESULT* hr) {
    if (hr) *hr = S_OK;
    const auto value = reinterpret_cast<std::uintptr_t>(indexOrOuter);
    IUnknown* outer = value >= 128 ? indexOrOuter : nullptr;
    // An aggregating caller always gets an object of its own.
    if (!outer) {
        dsb::CAutoLock lock(&g_cameraLock);
        if (g_pCamera && singleInstanceHost()) {
            g_pCamera->NonDelegatingAddRef();
            return g_pCamera;
        }
    }
    CCamera* filter = new (std::nothrow) CCamera(outer);
    if (!filter) {
        if (hr) *hr = E_OUTOFMEMORY;
        return nullptr;
    }
    filter->NonDelegatingAddRef();
    HRESULT local = S_OK;
    try {
        filter->Open(value < 128 ? static_cast<unsigned>(value) : 0u, &local);
    } catch (...) {
        local = E_OUTOFMEMORY;
    }
    if (hr) *hr = local;
    if (SUCCEEDED(local) && !outer) {
        dsb::CAutoLock lock(&g_cameraLock);
        g_pCamera = filter;
    }
    return filter;
}

ULONG STDMETHODCALLTYPE CCamera::NonDelegatingRelease() {
    long left = 0;
    {
        dsb::CAutoLock lock(&g_cameraLock);
        left = ReleaseReference();
        if (left == 0 && g_pCamera == this) g_pCamera = nullptr;
    }
    if (left == 0) {
        DeleteSelf();
        return 0;
    }
    return static_cast<ULONG>(left > 0 ? left : 0);
}

void CCamera::Open(unsigned index, HRESULT* hr) {
    m_activePins = 0;
    m_index = index;
    std::string name;
    m_camera = cameraProvider().open(index, &name);
    if (!m_camera) {
        *hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        return;
    }
    if (LogInfo()) TraceApi("Velkor_Open", "%s", name.c_str());
    m_displayName = name;
    // Every new filter starts without auto exposure and vignetting, in real-time mode, with direct current.
    const struct {
        const char* trace;
        Control control;
        int value;
    } initial[] = {{"Velkor_put_AutoExpoEnable", Control::AutoExposure, 0},
                   {"Velkor_put_VignetEnable", Control::Vignette, 0},
                   {"Velkor_put_RealTime", Control::RealTime, 1},
                   {"Velkor_put_HZ", Control::LightFrequency, 2}};
    for (const auto& step : initial) {
        if (LogInfo()) TraceApi(step.trace, "%p, %d", static_cast<void*>(m_camera.get()), step.value);
        m_camera->setControl(step.control, step.value);
    }
    m_preview = new (std::nothrow) CPushPinQor(L"LumivexPreview", hr, this, L"Preview");
    const bool stills = m_camera->stillCount() > 0;
    if (stills) m_still = new (std::nothrow) CStillPinQor(L"LumivexStill", hr, this, L"~Still");
    if (!m_preview || (stills && !m_still)) *hr = E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE CCamera::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // The camera interfaces, all but IVelkorProcessFlag.
    if (QueryVelkorInterfaces<IVelkor, IVelkorStillImage, IVelkorInternal, IVelkorSerialNumber, IVelkorPreset,
                              IVelkorVersion, IVelkorST4, IVelkorIndex, IVelkorInternalInternal>(this, riid,
                                                                                                 ppv) == S_OK)
        return S_OK;
    if (IsEqualIID(riid, IID_ISpecifyPropertyPages))
        return dsb::GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    if (IsEqualIID(riid, IID_IAMFilterMiscFlags))
        return dsb::GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    if (IsEqualIID(riid, IID_IAMVideoControl))
        return dsb::GetInterface(static_cast<IAMVideoControl*>(this), ppv);
    if (QueryStandardControls(this, riid, ppv) == S_OK) return S_OK;
    return dsb::CSource::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CCamera::Run(REFERENCE_TIME start) {
    dsb::CAutoLock lock(m_lock);
    if (m_state != State_Running) m_stamps.newRun();
    return dsb::CSource::Run(start);
}

HRESULT STDMETHODCALLTYPE CCamera::GetState(DWORD timeout, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    // Never waits for the state lock: a Stop holds it while the streaming threads stop the camera.
    if (ShownState(timeout, state)) return VFW_S_STATE_INTERMEDIATE;
    return *state == State_Paused ? VFW_S_CANT_CUE : S_OK;
}

HRESULT FillPageList(CAUUID* pages, const CLSID* const* clsids, ULONG count) {
    pages->cElems = 0;
    pages->pElems = nullptr;
    if (count == 0) return S_OK;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(count * sizeof(GUID)));
    if (!pages->pElems) return E_OUTOFMEMORY;
    for (ULONG i = 0; i < count; ++i)
        pages->pElems[i] = *clsids[i];
    pages->cElems = count;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CCamera::GetPages(CAUUID* pages) {
    if (!pages) return E_POINTER;
    if (!m_camera) return E_UNEXPECTED;
    // The camera decides the list through the filter's own camera interface; without one the filter reads
    // as a camera that answers nothing.
    void* own = nullptr;
    if (FAILED(NonDelegatingQueryInterface(IID_IVelkor, &own))) own = nullptr;
    const HRESULT hr = FillFilterPages(static_cast<IVelkor*>(own), pages);
    if (own) static_cast<IVelkor*>(own)->Release();
    return hr;
}

ULONG STDMETHODCALLTYPE CCamera::GetMiscFlags() {
    return AM_FILTER_MISC_FLAGS_IS_SOURCE;
}

HRESULT STDMETHODCALLTYPE CCamera::GetCaps(IPin*, long* caps) {
    if (!caps) return E_POINTER;
    *caps = m_camera && m_camera->stillCount() > 0 ? VideoControlFlag_Trigger : 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CCamera::SetMode(IPin* pin, long mode) {
    if (!(mode & VideoControlFlag_Trigger)) return S_OK;
    return TriggerStill(pin);
}

HRESULT STDMETHODCALLTYPE CCamera::GetMode(IPin*, long* mode) {
    if (!mode) return E_POINTER;
    *mode = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CCamera::GetCurrentActualFrameRate(IPin*, LONGLONG*) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CCamera::GetMaxAvailableFrameRate(IPin*, long, SIZE, LONGLONG*) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CCamera::GetFrameRateList(IPin*, long, SIZE, long*, LONGLONG**) {
    return E_NOTIMPL;
}

HRESULT CCamera::TriggerStill(IPin* pin) {
    if (!m_camera) return E_UNEXPECTED;
    // Only the still pin takes a trigger; without one nothing would ever wait on it.
    if (!m_still || pin != static_cast<IPin*>(m_still)) return E_FAIL;
    SetEvent(m_stillTrigger);
    return S_OK;
}

HRESULT CCamera::GetMediaType(int index, dsb::CMediaType* mt, bool useRoi) {
    if (!mt) return E_POINTER;
    if (index < 0) return E_INVALIDARG;
    if (!m_camera) return E_UNEXPECTED;
    if (index >= m_camera->resolutionCount()) return VFW_S_NO_MORE_ITEMS;
    dsb::CAutoLock lock(&m_formatLock);
    const std::uint32_t fps = m_camera->nominalFrameRate(index);
    FrameSize size;
    HRESULT hr = S_OK;
    if (useRoi) {
        int current = 0;
        hr = m_camera->currentResolution(&current);
        if (FAILED(hr)) return hr;
        hr = index == current ? m_camera->outputSize(&size) : m_camera->resolution(index, &size);
    } else {
        hr = m_camera->resolution(index, &size);
    }
    if (FAILED(hr)) return hr;
    return BuildRgb24MediaType(mt, size.width, size.height, fps);
}

HRESULT CCamera::GetStillMediaType(int index, dsb::CMediaType* mt) {
    if (!mt) return E_POINTER;
    if (index < 0) return E_INVALIDARG;
    if (!m_camera) return E_UNEXPECTED;
    if (index >= m_camera->stillCount()) return VFW_S_NO_MORE_ITEMS;
    dsb::CAutoLock lock(&m_formatLock);
    FrameSize size;
    const HRESULT hr = m_camera->stillResolution(index, &size);
    if (FAILED(hr)) return hr;
    return BuildRgb24MediaType(mt, size.width, size.height, 0);
}

HRESULT CCamera::FindSize(const BITMAPINFOHEADER& bmi, bool still, int* index) {
    const int count = still ? m_camera->stillCount() : m_camera->resolutionCount();
    for (int i = 0; i < count; ++i) {
        FrameSize size;
        const HRESULT hr = still ? m_camera->stillResolution(i, &size) : m_camera->resolution(i, &size);
        if (FAILED(hr)) return hr;
        if (size.width == bmi.biWidth && size.height == bmi.biHeight) {
            *index = i;
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

HRESULT CCamera::SetFormat(const AM_MEDIA_TYPE* mt, bool still) {
    HRESULT hr = CheckMediaTypeRGB24(mt);
    if (FAILED(hr)) return hr;
    if (!m_camera) return E_UNEXPECTED;
    dsb::CBasePin* pin =
        still ? static_cast<dsb::CBasePin*>(m_still) : static_cast<dsb::CBasePin*>(m_preview);
    if (!pin) return E_UNEXPECTED;
    // A Connect holds the format lock from its choice of the type to its end: the pin is either connected
    // with its type or not connected and unchanged until the selection below is made.
    dsb::CAutoLock lock(&m_formatLock);
    int found = 0;
    hr = FindSize(*BitmapHeader(mt), still, &found);
    if (FAILED(hr)) return hr;
    int current = 0;
    hr = still ? m_camera->currentStill(&current) : m_camera->currentResolution(&current);
    if (FAILED(hr)) return hr;
    std::atomic<bool>& fixed = still ? m_stillFixed : m_previewFixed;
    if (pin->IsConnected()) {
        if (!IsStopped()) return VFW_E_WRONG_STATE;
        if (found != current) return VFW_E_ALREADY_CONNECTED;
        // The pin delivers the size it is connected with: with a region of interest that is not the whole
        // resolution asked for.
        const BITMAPINFOHEADER* connected = BitmapHeader(&pin->CurrentMediaType());
        const BITMAPINFOHEADER* asked = BitmapHeader(mt);
        if (connected && (connected->biWidth != asked->biWidth || connected->biHeight != asked->biHeight))
            return VFW_E_ALREADY_CONNECTED;
        fixed = true;
        return S_OK;
    }
    // A size the camera refuses is reported, not taken as set. The whole size of the current resolution
    // drops the region of interest, as choosing another resolution does.
    if (found != current)
        hr = still ? m_camera->selectStill(found) : m_camera->selectResolution(found);
    else if (!still)
        hr = m_camera->dropRegion();
    if (FAILED(hr)) return hr;
    fixed = true;
    return S_OK;
}

HRESULT CCamera::GetFormat(AM_MEDIA_TYPE** out, bool still) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!m_camera) return E_UNEXPECTED;
    dsb::CAutoLock lock(&m_formatLock); // the index and its type of one moment, never in a Connect's midst
    int current = 0;
    const HRESULT hr = still ? m_camera->currentStill(&current) : m_camera->currentResolution(&current);
    if (FAILED(hr)) return hr;
    const int count = still ? m_camera->stillCount() : m_camera->resolutionCount();
    if (current < 0 || current >= count) return E_INVALIDARG;
    dsb::CMediaType mt;
    const HRESULT built = still ? GetStillMediaType(current, &mt) : GetMediaType(current, &mt, true);
    if (built != S_OK) return FAILED(built) ? built : E_UNEXPECTED;
    *out = dsb::CreateMediaType(&mt);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CCamera::GetNumberOfCapabilities(int* count, int* size) {
    if (count) *count = m_camera ? m_camera->resolutionCount() : 0;
    if (size) *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
}

HRESULT CCamera::GetStreamCaps(int index, AM_MEDIA_TYPE** out, BYTE* capsBytes) {
    if (index < 0) return E_INVALIDARG;
    if (!m_camera) return E_UNEXPECTED;
    if (index >= m_camera->resolutionCount()) return S_FALSE;
    dsb::CMediaType mt;
    HRESULT hr = GetMediaType(index, &mt, false);
    if (hr != S_OK) return FAILED(hr) ? hr : S_FALSE;
    if (out) {
        *out = dsb::CreateMediaType(&mt);
        if (!*out) return E_OUTOFMEMORY;
    }
    if (capsBytes) {
        auto* caps = reinterpret_cast<VIDEO_STREAM_CONFIG_CAPS*>(capsBytes);
        *caps = VIDEO_STREAM_CONFIG_CAPS{};
        const BITMAPINFOHEADER* bmi = BitmapHeader(&mt);
        const SIZE size{bmi->biWidth, std::labs(bmi->biHeight)};
        // Clients choose a capability whose ranges hold the size and rate they ask for: one fixed size, and
        // the intervals from the nominal rate's to the longest exposure's.
        std::int64_t shortest = 0, longest = 0, usual = 0;
        const bool exposureKnown =
            SUCCEEDED(m_camera->controlRange(Control::ExposureTime, &shortest, &longest, &usual));
        const CapabilityRange range =
            StreamCapability(size.cx, size.cy, m_camera->nominalFrameRate(index), exposureKnown, longest);
        caps->guid = mt.formattype;
        caps->InputSize = size;
        caps->MinCroppingSize = size;
        caps->MaxCroppingSize = size;
        caps->MinOutputSize = SIZE{range.minWidth, range.minHeight};
        caps->MaxOutputSize = SIZE{range.maxWidth, range.maxHeight};
        caps->MinFrameInterval = range.minFrameInterval;
        caps->MaxFrameInterval = range.maxFrameInterval;
        caps->MinBitsPerSecond = MinBitsPerSecond(bmi->biSizeImage);
        caps->MaxBitsPerSecond = MaxBitsPerSecond(bmi->biSizeImage);
    }
    return S_OK;
}

HRESULT CCamera::StartStream() {
    dsb::CAutoLock lock(&m_streamLock);
    if (!m_camera) return S_OK;
    if (m_activePins++ == 0) {
        const HRESULT hr = m_camera->start();
        if (FAILED(hr)) return hr;
        m_stamps.reset(GetTickCount());
    }
    return S_OK;
}

void CCamera::StopStream() {
    dsb::CAutoLock lock(&m_streamLock);
    if (!m_camera) return;
    if (m_activePins-- == 1) {
        if (LogInfo()) TraceApi("Velkor_Stop", "%p", static_cast<void*>(m_camera.get()));
        m_camera->stop();
    }
}

void CCamera::StampPreview(std::uint64_t timestampUs, REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    REFERENCE_TIME now = 0;
    const bool inStreamTime = StreamTime(&now) == S_OK;
    m_stamps.stamp(timestampUs, GetTickCount(), inStreamTime, now, start, stop);
}

void CCamera::CommitPreviewStamp() {
    m_stamps.commit();
}

// ---- camera interfaces with bodies of their own ----

// Keeps the preview pin, then the still pin, from filling samples for its lifetime (each waits for a sample
// being filled), so that the camera's pixel format never changes under a running FillBuffer. A pin that is
// delivering a sample is not waited for.
class CCamera::PinsHeld {
  public:
    PinsHeld(CCamera& filter, bool hold) : m_filter(filter), m_hold(hold) {
        if (!m_hold) return;
        if (m_filter.m_preview) m_filter.m_preview->HoldFill();
        if (m_filter.m_still) m_filter.m_still->HoldFill();
    }
    ~PinsHeld() {
        if (!m_hold) return;
        if (m_filter.m_preview) m_filter.m_preview->ReleaseFill();
        if (m_filter.m_still) m_filter.m_still->ReleaseFill();
    }
    PinsHeld(const PinsHeld&) = delete;
    PinsHeld& operator=(const PinsHeld&) = delete;

  private:
    CCamera& m_filter;
    const bool m_hold;
};

HRESULT CCamera::put_Roi(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
    IVelkor* cam = targetOf<IVelkor>();
    if (!cam) return E_UNEXPECTED;
    if (!m_preview || !m_preview->IsConnected()) return cam->put_Roi(x, y, width, height);
    // The connected media type fixes the output size.
    std::uint32_t curW = 0, curH = 0;
    if (FAILED(cam->get_Roi(nullptr, nullptr, &curW, &curH))) return E_UNEXPECTED;
    if (x == 0 && y == 0 && width == 0) {
        std::int32_t w = 0, h = 0;
        const HRESULT hr = cam->get_Size(&w, &h);
        if (FAILED(hr)) return hr;
        width = static_cast<std::uint32_t>(w);
        height = static_cast<std::uint32_t>(h);
    }
    if (width != curW || height != curH) return E_UNEXPECTED;
    return cam->put_Roi(x, y, width, height);
}

HRESULT CCamera::put_BitDepth(std::int32_t depth) {
    IVelkor* cam = targetOf<IVelkor>();
    if (!cam) return E_UNEXPECTED;
    if (cam->get_MaxBitDepth() <= 8) return S_OK;
    std::int32_t current = 0;
    HRESULT hr = cam->get_BitDepth(&current);
    if (FAILED(hr)) return hr;
    if ((current != 0) == (depth != 0)) return S_OK;
    {
        const PinsHeld held(*this, true);
        hr = cam->put_BitDepth(depth);
    }
    // A change the camera refuses is reported as refused.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CCamera::get_ModelName(char* name) {
    if (!name) return E_POINTER;
    if (!m_camera) return E_UNEXPECTED;
    const std::size_t n = std::min<std::size_t>(m_displayName.size(), kVelkorNameBytes - 1);
    std::memcpy(name, m_displayName.data(), n);
    name[n] = '\0';
    return S_OK;
}

std::int32_t CCamera::LoadPreset(std::int32_t index) {
    IVelkorPreset* preset = targetOf<IVelkorPreset>();
    if (!preset) return E_UNEXPECTED;
    const PinsHeld held(*this, static_cast<IVelkor*>(this)->get_MaxBitDepth() > 8);
    return preset->LoadPreset(index);
}

HRESULT CCamera::get_Index(std::int32_t* index) {
    if (!index) return E_POINTER;
    *index = static_cast<std::int32_t>(m_index);
    return S_OK;
}

} // namespace dshow
