#include "dshow/camera_pins.h"

#include "dshow/guids.h"

#include "dshow/camera_filter.h"
#include "dshow/logic/rgb24_math.h"
#include "dshow/rgb24_media.h"

#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <cstdlib>

namespace dshow {

CCameraPin::CCameraPin(const wchar_t* objectName, HRESULT* hr, CCamera* filter, const wchar_t* pinName,
                       bool still)
    : dsb::CSourceStream(objectName, hr, filter, pinName), m_camera(filter), m_isStill(still) {}

HRESULT STDMETHODCALLTYPE CCameraPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IAMStreamConfig))
        return dsb::GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
    if (IsEqualIID(riid, IID_IKsPropertySet))
        return dsb::GetInterface(static_cast<IKsPropertySet*>(this), ppv);
    if (IsEqualIID(riid, IID_ISpecifyPropertyPages))
        return dsb::GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    // The camera interfaces; a pin does not answer IVelkorInternalInternal, IVelkorPreset nor
    // IVelkorProcessFlag.
    if (QueryVelkorInterfaces<IVelkor, IVelkorStillImage, IVelkorInternal, IVelkorSerialNumber,
                              IVelkorVersion, IVelkorST4, IVelkorIndex>(this, riid, ppv) == S_OK)
        return S_OK;
    if (QueryStandardControls(this, riid, ppv) == S_OK) return S_OK;
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

CameraControls* CCameraPin::ControlCamera() {
    return m_camera->Camera();
}

// ---- connection ----

HRESULT STDMETHODCALLTYPE CCameraPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) {
    // The state lock first, as the base pin takes it: the format lock is never held while the state lock
    // is waited for.
    dsb::CAutoLock state(m_lock);
    dsb::CAutoLock format(m_camera->FormatLock());
    return CSourceStream::Connect(receivePin, mt);
}

HRESULT STDMETHODCALLTYPE CCameraPin::Disconnect() {
    dsb::CAutoLock state(m_lock);
    dsb::CAutoLock format(m_camera->FormatLock());
    return CSourceStream::Disconnect();
}

// ---- stream configuration ----

HRESULT STDMETHODCALLTYPE CCameraPin::SetFormat(AM_MEDIA_TYPE* mt) {
    return m_camera->SetFormat(mt, m_isStill);
}

HRESULT STDMETHODCALLTYPE CCameraPin::GetFormat(AM_MEDIA_TYPE** mt) {
    return m_camera->GetFormat(mt, m_isStill);
}

HRESULT STDMETHODCALLTYPE CCameraPin::GetNumberOfCapabilities(int* count, int* size) {
    return m_camera->GetNumberOfCapabilities(count, size);
}

HRESULT STDMETHODCALLTYPE CCameraPin::GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) {
    return m_camera->GetStreamCaps(index, mt, caps);
}

// ---- pin category ----

HRESULT STDMETHODCALLTYPE CCameraPin::Set(REFGUID, DWORD, void*, DWORD, void*, DWORD) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CCameraPin::Get(REFGUID set, DWORD id, void*, DWORD, void* data, DWORD dataLength,
                                          DWORD* returned) {
    if (!IsEqualGUID(set, AMPROPSETID_Pin)) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (!data && !returned) return E_POINTER;
    if (returned) *returned = sizeof(GUID);
    if (!data) return S_OK;
    if (dataLength < sizeof(GUID)) return E_UNEXPECTED;
    *static_cast<GUID*>(data) = m_isStill ? PIN_CATEGORY_STILL : PIN_CATEGORY_CAPTURE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CCameraPin::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
    if (!IsEqualGUID(set, AMPROPSETID_Pin)) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (support) *support = KSPROPERTY_SUPPORT_GET;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CCameraPin::GetPages(CAUUID* pages) {
    if (!pages) return E_POINTER;
    CameraSource* cam = m_camera->Camera();
    if (!m_isStill && !cam) return E_UNEXPECTED;
    const int n = cam ? cam->resolutionCount() : 0;
    if (n <= 0) return E_FAIL;
    const bool stills = cam->stillCount() > 0;
    const CLSID* page = nullptr;
    switch (n) {
    case 1:
        page = m_isStill ? nullptr : &CLSID_LumivexSize10Page;
        break;
    case 2:
        page = m_isStill || stills ? &CLSID_LumivexSize22Page : &CLSID_LumivexSize20Page;
        break;
    case 3:
        page = m_isStill || stills ? &CLSID_LumivexSize33Page : &CLSID_LumivexSize30Page;
        break;
    case 4:
        page = &CLSID_LumivexSize40Page;
        break;
    case 8:
        page = &CLSID_LumivexSize88Page;
        break;
    default:
        break;
    }
    // Counts without a size page of their own: no page.
    if (!page) return FillPageList(pages, nullptr, 0);
    return FillPageList(pages, &page, 1);
}

HRESULT STDMETHODCALLTYPE CCameraPin::Notify(IBaseFilter*, Quality) {
    return E_FAIL;
}

// ---- media types ----

HRESULT CCameraPin::CheckMediaType(const dsb::CMediaType* mt) {
    HRESULT hr = CheckMediaTypeRGB24(mt);
    if (FAILED(hr)) return hr;
    CameraSource* cam = m_camera->Camera();
    if (!cam) return E_UNEXPECTED;
    FrameSize size;
    hr = m_isStill ? cam->stillSize(&size) : cam->outputSize(&size);
    if (FAILED(hr)) return hr;
    const BITMAPINFOHEADER* bmi = BitmapHeader(mt);
    if (bmi->biWidth != size.width || std::labs(bmi->biHeight) != size.height) return E_INVALIDARG;
    return S_OK;
}

HRESULT CCameraPin::SetMediaType(const dsb::CMediaType* mt) {
    HRESULT hr = CheckMediaTypeRGB24(mt);
    if (FAILED(hr)) return hr;
    CameraSource* cam = m_camera->Camera();
    if (!cam) return E_UNEXPECTED;
    const BITMAPINFOHEADER* bmi = BitmapHeader(mt);
    int current = 0;
    hr = m_isStill ? cam->currentStill(&current) : cam->currentResolution(&current);
    if (FAILED(hr)) return hr;
    const int count = m_isStill ? cam->stillCount() : cam->resolutionCount();
    for (int i = 0; i < count; ++i) {
        FrameSize size;
        if (m_isStill)
            hr = cam->stillResolution(i, &size);
        else
            hr = i == current ? cam->outputSize(&size) : cam->resolution(i, &size);
        if (FAILED(hr)) return hr;
        if (size.width != bmi->biWidth || size.height != bmi->biHeight) continue;
        if (i != current && m_camera->FormatFixed(m_isStill)) return E_INVALIDARG;
        if (m_isStill || i != current) {
            hr = m_isStill ? cam->selectStill(i) : cam->selectResolution(i);
            if (FAILED(hr)) return hr;
        }
        return CBasePin::SetMediaType(mt);
    }
    return E_INVALIDARG;
}

HRESULT CCameraPin::GetMediaType(int position, dsb::CMediaType* mt) {
    if (!mt) return E_POINTER;
    if (position < 0) return E_INVALIDARG;
    CameraSource* cam = m_camera->Camera();
    if (!cam) return E_UNEXPECTED;
    int index = position;
    if (m_camera->FormatFixed(m_isStill)) {
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        const HRESULT hr = m_isStill ? cam->currentStill(&index) : cam->currentResolution(&index);
        if (FAILED(hr)) return hr;
    }
    return m_isStill ? m_camera->GetStillMediaType(index, mt) : m_camera->GetMediaType(index, mt, true);
}

HRESULT CCameraPin::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
    if (!alloc || !request) return E_POINTER;
    if (m_isStill && !m_camera->Camera()) return E_UNEXPECTED;
    dsb::CAutoLock lock(m_camera->StateLock());
    if (request->cBuffers == 0) request->cBuffers = m_isStill ? 1 : 3;
    const BITMAPINFOHEADER* bmi = BitmapHeader(&m_mt);
    const std::uint32_t image = bmi ? Rgb24ImageSize(bmi->biWidth, bmi->biHeight) : 0;
    if (image == 0) return E_UNEXPECTED;
    request->cbBuffer = static_cast<long>(image);
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = alloc->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    if (actual.cbBuffer < request->cbBuffer) return E_FAIL;
    return S_OK;
}

// ---- streaming ----

HRESULT CCameraPin::Active() {
    m_startResult = S_OK;
    const HRESULT hr = CSourceStream::Active();
    if (FAILED(hr)) {
        // A thread whose start failed has ended or is ending; it must not block the next start.
        if (HANDLE thread = TakeThreadHandle()) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
        // The camera did not start: the graph is told, from the thread that asked for the state (a device
        // gone as a lost device, anything else as an aborted stream), and the Pause or Run answers the code.
        if (FAILED(m_startResult)) {
            if (m_startResult == HRESULT_FROM_WIN32(ERROR_GEN_FAILURE))
                m_camera->NotifyEvent(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(m_camera->GetOwner()), 0);
            else
                m_camera->NotifyEvent(EC_ERRORABORT, m_startResult, 0);
        }
    }
    return hr;
}

HRESULT CCameraPin::OnThreadCreate() {
    m_startResult = m_camera->StartStream();
    return m_startResult;
}

HRESULT CCameraPin::OnThreadDestroy() {
    m_camera->StopStream();
    return S_OK;
}

std::uint32_t CCameraPin::ConnectedImageSize() {
    CameraSource* cam = m_camera->Camera();
    const BITMAPINFOHEADER* bmi = BitmapHeader(&m_mt);
    if (!cam || !bmi) return 0;
    FrameSize size;
    if (FAILED(m_isStill ? cam->stillSize(&size) : cam->outputSize(&size))) return 0;
    if (size.width != bmi->biWidth || size.height != std::labs(bmi->biHeight)) return 0;
    return Rgb24ImageSize(bmi->biWidth, bmi->biHeight);
}

HRESULT CCameraPin::DoBufferProcessingLoop() {
    OnThreadStartPlay();
    for (;;) {
        HRESULT hr = S_OK, delivered = S_OK;
        if (!NextSample(&hr, &delivered)) return S_FALSE; // answered by the thread's command loop
        if (hr == S_OK) {
            if (delivered == S_OK) continue;
            // The downstream filter ends the stream quietly with S_FALSE; a failure is reported while the
            // filter runs. Once its Pause or Stop began, the downstream filters, paused and stopped before
            // it, refuse a sample in flight as a matter of course (not running, allocator decommitted): the
            // sample is dropped and the pin waits for the next Run or the Stop, as a paused pin does.
            if (SUCCEEDED(delivered)) return S_OK;
            if (!Running()) continue;
            hr = delivered;
        } else if (hr == S_FALSE) {
            // No frame now, or the wait was ended by a command or a state change.
            if (!m_isStill) Sleep(1);
            continue;
        }
        DeliverEndOfStream();
        m_camera->NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
    }
}

HRESULT CPushPinQor::FillBuffer(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    CameraSource* cam = m_camera->Camera();
    if (!cam) return E_FAIL;
    BYTE* buffer = nullptr;
    HRESULT hr = sample->GetPointer(&buffer);
    if (FAILED(hr)) return hr;
    const long capacity = sample->GetSize();
    // The camera writes the image of the connected size only; a changed output size ends the stream.
    const std::uint32_t image = ConnectedImageSize();
    if (image == 0) return VFW_E_TYPE_NOT_ACCEPTED;
    if (capacity < 0 || static_cast<std::uint32_t>(capacity) < image) return E_FAIL;
    std::uint64_t timestamp = 0;
    hr = cam->pullImage(buffer, image, GetInterruptHandle(), &timestamp);
    if (hr != S_OK) return hr;
    // The output size changed while the frame was pulled: the frame is not of the connected type's shape
    // (whatever its bytes) and is not delivered.
    if (ConnectedImageSize() != image) return VFW_E_TYPE_NOT_ACCEPTED;
    sample->SetActualDataLength(static_cast<long>(image));
    REFERENCE_TIME start = 0, stop = 0;
    m_camera->StampPreview(timestamp, &start, &stop);
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    return S_OK;
}

void CPushPinQor::OnDeliver(IMediaSample*) {
    m_camera->CommitPreviewStamp();
}

HRESULT CStillPinQor::FillBuffer(IMediaSample* sample) {
    CameraSource* cam = m_camera->Camera();
    if (!cam) return E_FAIL;
    if (!sample) return E_POINTER;
    BYTE* buffer = nullptr;
    HRESULT hr = sample->GetPointer(&buffer);
    if (FAILED(hr)) return hr;
    const long capacity = sample->GetSize();
    HANDLE waits[2] = {GetInterruptHandle(), m_camera->StillTrigger()};
    const DWORD w = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (w == WAIT_OBJECT_0) return S_FALSE;
    if (w != WAIT_OBJECT_0 + 1) return E_FAIL;
    const std::uint32_t image = ConnectedImageSize();
    if (image == 0) return VFW_E_TYPE_NOT_ACCEPTED;
    if (capacity < 0 || static_cast<std::uint32_t>(capacity) < image) return E_FAIL;
    hr = cam->pullStill(buffer, image, GetInterruptHandle());
    if (hr == S_OK && ConnectedImageSize() != image) return VFW_E_TYPE_NOT_ACCEPTED;
    if (hr == S_OK) {
        sample->SetActualDataLength(static_cast<long>(image));
        sample->SetSyncPoint(TRUE);
    }
    return hr;
}

} // namespace dshow
