/*
 * Adapts one open camera object to the calls the filter makes, and lists and opens such cameras. A
 * provider's open() passes the camera object to a VelkorCamera, which holds it until close();
 * after that its methods answer an error or zero. Values are checked before they are narrowed to
 * the camera's types, and getters store a result after the camera call succeeds. Image and still
 * pulls each have their own Bridge, so one of each can wait at the same time. Guide ports take
 * another path: they send vendor requests on a USB device without creating a camera object.
 */
#include "dshow/velkor_camera.h"

#include "camera/base_impl.h"
#include "camera/enum/enum_device.h"
#include "core/catalog/model_info.h"
#include "core/usb/usb_device.h"
#include "core/usb/vendor_request.h"
#include "dshow/velkor_iid.h"
#include "platform/sync.h"
#include "platform/text.h"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

namespace dshow {
namespace {

constexpr std::uint64_t kModelFlagSt4 = 0x200;

// Leaves *out untouched when the value does not fit: 2147483647 passes, 2147483648 is refused.
bool toInt32(std::int64_t v, std::int32_t* out) {
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        return false;
    *out = static_cast<std::int32_t>(v);
    return true;
}

// Runs on the system's wait thread because of WT_EXECUTEINWAITTHREAD, so it has to stay short and
// must not block. The context is a Bridge's follow event, which has to outlive the registration.
VOID CALLBACK setFollower(PVOID ctx, BOOLEAN) {
    static_cast<plat::Event*>(ctx)->set();
}

} // namespace

// Each pull kind has its own: an event that is always set (a pull that must not wait) and one that follows
// the pin's interrupt event while a pull waits for a frame.
struct VelkorCamera::Bridge {
    plat::Event ready{true, true};
    // Reset before each registration, so that a signal left over from an earlier pull cannot end
    // the next one at once.
    plat::Event follow{true, false};
};

VelkorCamera::VelkorCamera(VelkorImplBase* camera)
    : m_cam(camera), m_image(std::make_unique<Bridge>()), m_still(std::make_unique<Bridge>()) {}

VelkorCamera::~VelkorCamera() {
    close();
}

// Clearing the pointer makes a second call harmless, including the one from the destructor.
// Pointers from sister() end with the object, and a pull still running uses it too, so pulls must
// have finished first.
void VelkorCamera::close() {
    if (m_cam) m_cam->close();
    m_cam = nullptr;
}

// Asks again on each call, so nothing stale is kept after close(). The result is borrowed, and
// null means closed or not supported.
template <class I> I* VelkorCamera::sister() {
    // The camera object is not reference counted: its interfaces are taken and never released.
    void* p = nullptr;
    if (!m_cam || FAILED(m_cam->QueryInterface(velkorIid<I>(), &p))) return nullptr;
    return static_cast<I*>(p);
}

namespace {

// The settings that are one 32-bit value each, with their getter and setter.
struct IntControl {
    Control control;
    HRESULT (IVelkor::*get)(std::int32_t*);
    HRESULT (IVelkor::*put)(std::int32_t);
};
// A row here serves both getControl and setControl. Exposure time, gain, temperature and tint are
// handled apart because their camera calls use other types or carry two values.
constexpr IntControl kIntControls[] = {
    {Control::AutoExposure, &IVelkor::get_AutoExpoEnable, &IVelkor::put_AutoExpoEnable},
    {Control::Brightness, &IVelkor::get_Brightness, &IVelkor::put_Brightness},
    {Control::Contrast, &IVelkor::get_Contrast, &IVelkor::put_Contrast},
    {Control::Hue, &IVelkor::get_Hue, &IVelkor::put_Hue},
    {Control::Saturation, &IVelkor::get_Saturation, &IVelkor::put_Saturation},
    {Control::Gamma, &IVelkor::get_Gamma, &IVelkor::put_Gamma},
    {Control::Chrome, &IVelkor::get_Chrome, &IVelkor::put_Chrome},
    {Control::LightFrequency, &IVelkor::get_HZ, &IVelkor::put_HZ},
    {Control::Vignette, &IVelkor::get_VignetEnable, &IVelkor::put_VignetEnable},
    {Control::RealTime, &IVelkor::get_RealTime, &IVelkor::put_RealTime},
};

// The pointer leads into the constant table and stays valid; null sends the caller on to the
// special cases.
const IntControl* findIntControl(Control c) {
    for (const IntControl& row : kIntControls)
        if (row.control == c) return &row;
    return nullptr;
}

} // namespace

// *value is written on success alone. The 64-bit result keeps a large unsigned exposure positive:
// 3000000000 would not fit a signed 32-bit value. A control that no branch knows keeps the initial
// E_NOTIMPL.
HRESULT VelkorCamera::getControl(Control c, std::int64_t* value) {
    if (!value) return E_POINTER;
    if (!m_cam) return E_UNEXPECTED;
    IVelkor* cam = m_cam;
    HRESULT hr = E_NOTIMPL;
    if (const IntControl* row = findIntControl(c)) {
        std::int32_t v = 0;
        hr = (cam->*row->get)(&v);
        if (SUCCEEDED(hr)) *value = v;
    } else if (c == Control::ExposureTime) {
        std::uint32_t us = 0;
        hr = cam->get_ExpoTime(&us);
        if (SUCCEEDED(hr)) *value = us;
    } else if (c == Control::Gain) {
        std::uint16_t g = 0;
        hr = cam->get_ExpoAGain(&g);
        if (SUCCEEDED(hr)) *value = g;
    } else if (c == Control::Temperature || c == Control::Tint) {
        std::int32_t t = 0, tint = 0;
        hr = cam->get_TempTint(&t, &tint);
        if (SUCCEEDED(hr)) *value = c == Control::Temperature ? t : tint;
    }
    return hr;
}

// Values out of range are refused, not clamped. Exposure time and gain come before the signed
// 32-bit check because an exposure of 3000000000 is valid for the camera's unsigned type but would
// fail toInt32.
HRESULT VelkorCamera::setControl(Control c, std::int64_t value) {
    if (!m_cam) return E_UNEXPECTED;
    IVelkor* cam = m_cam;
    if (c == Control::ExposureTime) {
        if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) return E_INVALIDARG;
        return cam->put_ExpoTime(static_cast<std::uint32_t>(value));
    }
    if (c == Control::Gain) {
        // The camera takes a 16-bit gain: without this check 65537 would be cut down to 1.
        if (value < 0 || value > std::numeric_limits<std::uint16_t>::max()) return E_INVALIDARG;
        return cam->put_ExpoAGain(static_cast<std::uint16_t>(value));
    }
    std::int32_t v = 0;
    // This comes before the lookup, so an unknown control with a value too large answers
    // E_INVALIDARG, not E_NOTIMPL.
    if (!toInt32(value, &v)) return E_INVALIDARG;
    if (const IntControl* row = findIntControl(c)) return (cam->*row->put)(v);
    if (c == Control::Temperature || c == Control::Tint) {
        // One call sets both: the other keeps its value.
        std::int32_t t = 0, tint = 0;
        // If the pair cannot be read, nothing is set; otherwise the other value would be
        // overwritten with 0.
        const HRESULT hr = cam->get_TempTint(&t, &tint);
        if (FAILED(hr)) return hr;
        return c == Control::Temperature ? cam->put_TempTint(v, tint) : cam->put_TempTint(t, v);
    }
    return E_NOTIMPL;
}

// Only exposure time and gain have a range here. Other controls answer E_NOTIMPL even when they
// can be read and set, and the three outputs are then left as they were.
HRESULT VelkorCamera::controlRange(Control c, std::int64_t* min, std::int64_t* max, std::int64_t* def) {
    if (!min || !max || !def) return E_POINTER;
    if (!m_cam) return E_UNEXPECTED;
    if (c == Control::ExposureTime) {
        std::uint32_t a = 0, b = 0, d = 0;
        const HRESULT hr = m_cam->get_ExpoTimeRange(&a, &b, &d);
        if (FAILED(hr)) return hr;
        *min = a, *max = b, *def = d;
        return S_OK;
    }
    if (c == Control::Gain) {
        std::uint16_t a = 0, b = 0, d = 0;
        const HRESULT hr = m_cam->get_ExpoAGainRange(&a, &b, &d);
        if (FAILED(hr)) return hr;
        *min = a, *max = b, *def = d;
        return S_OK;
    }
    return E_NOTIMPL;
}

int VelkorCamera::resolutionCount() {
    if (!m_cam) return 0;
    // The cap is applied while the number is still unsigned, so a huge value turns into 64 and not
    // into a negative int.
    return static_cast<int>(std::min<std::uint32_t>(m_cam->get_ResolutionNumber(), 64));
}

HRESULT VelkorCamera::resolution(int index, FrameSize* size) {
    if (!size) return E_POINTER;
    if (!m_cam) return E_UNEXPECTED;
    if (index < 0) return E_INVALIDARG;
    // Just the lower bound is checked here; an index that is too high is left to the camera
    // object, whose answer is returned.
    return m_cam->get_Resolution(static_cast<std::uint32_t>(index), &size->width, &size->height);
}

// The index is capped at 64, one past the last index that resolutionCount() can allow, so a capped
// value matches no listed size.
HRESULT VelkorCamera::currentResolution(int* index) {
    if (!index) return E_POINTER;
    if (!m_cam) return E_UNEXPECTED;
    std::uint32_t i = 0;
    const HRESULT hr = m_cam->get_eSize(&i);
    if (FAILED(hr)) return hr;
    *index = static_cast<int>(std::min<std::uint32_t>(i, 64));
    return S_OK;
}

HRESULT VelkorCamera::selectResolution(int index) {
    if (!m_cam) return E_UNEXPECTED;
    if (index < 0) return E_INVALIDARG;
    return m_cam->put_eSize(static_cast<std::uint32_t>(index));
}

HRESULT VelkorCamera::dropRegion() {
    if (!m_cam) return E_UNEXPECTED;
    return m_cam->put_Roi(0, 0, 0, 0);
}

HRESULT VelkorCamera::outputSize(FrameSize* size) {
    if (!size) return E_POINTER;
    if (!m_cam) return E_UNEXPECTED;
    // The size of the frames the camera delivers: the region of interest, binned and turned as the
    // camera's options say.
    std::int32_t w = 0, h = 0;
    const HRESULT hr = m_cam->get_FinalSize(&w, &h);
    if (FAILED(hr)) return hr;
    // A call that succeeds with an empty size is turned into an error, so S_OK guarantees positive
    // width and height.
    if (w <= 0 || h <= 0) return E_UNEXPECTED;
    size->width = w;
    size->height = h;
    return S_OK;
}

// Zero stands for no known rate: camera closed, interface not supported, negative index, or a rate
// that is not positive.
std::uint32_t VelkorCamera::nominalFrameRate(int index) {
    IVelkorInternal* internal = sister<IVelkorInternal>();
    if (!internal || index < 0) return 0;
    const std::int32_t fps = internal->get_NominalFrameRateOf(static_cast<std::uint32_t>(index));
    return fps > 0 ? static_cast<std::uint32_t>(fps) : 0;
}

// A camera without the still interface reports zero sizes, while the other still methods answer
// E_UNEXPECTED for it.
int VelkorCamera::stillCount() {
    IVelkorStillImage* still = sister<IVelkorStillImage>();
    return still ? static_cast<int>(std::min<std::uint32_t>(still->get_StillResolutionNumber(), 64)) : 0;
}

HRESULT VelkorCamera::stillResolution(int index, FrameSize* size) {
    if (!size) return E_POINTER;
    IVelkorStillImage* still = sister<IVelkorStillImage>();
    if (!still) return E_UNEXPECTED;
    if (index < 0) return E_INVALIDARG;
    return still->get_StillResolution(static_cast<std::uint32_t>(index), &size->width, &size->height);
}

HRESULT VelkorCamera::currentStill(int* index) {
    if (!index) return E_POINTER;
    IVelkorStillImage* still = sister<IVelkorStillImage>();
    if (!still) return E_UNEXPECTED;
    std::uint32_t i = 0;
    const HRESULT hr = still->get_eStillSize(&i);
    if (FAILED(hr)) return hr;
    *index = static_cast<int>(std::min<std::uint32_t>(i, 64));
    return S_OK;
}

HRESULT VelkorCamera::selectStill(int index) {
    IVelkorStillImage* still = sister<IVelkorStillImage>();
    if (!still) return E_UNEXPECTED;
    if (index < 0) return E_INVALIDARG;
    return still->put_eStillSize(static_cast<std::uint32_t>(index));
}

HRESULT VelkorCamera::stillSize(FrameSize* size) {
    if (!size) return E_POINTER;
    IVelkorStillImage* still = sister<IVelkorStillImage>();
    if (!still) return E_UNEXPECTED;
    return still->get_StillSize(&size->width, &size->height);
}

HRESULT VelkorCamera::start() {
    if (!m_cam) return E_UNEXPECTED;
    // Pull mode: no callback, no window.
    return m_cam->start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0);
}

HRESULT VelkorCamera::stop() {
    return m_cam ? m_cam->stop() : E_UNEXPECTED;
}

// The camera object renders the frame straight into the sample.
HRESULT VelkorCamera::pullImage(void* buffer, std::uint32_t size, HANDLE abort, std::uint64_t* timestampUs) {
    if (!m_cam) return E_FAIL;
    if (!buffer) return E_POINTER;
    // The camera takes the byte count as a signed 32-bit value, and a larger size would turn
    // negative in the cast below.
    if (size > 0x7FFFFFFF) return E_FAIL;
    Bridge& b = *m_image;
    const auto bytes = static_cast<std::int32_t>(size);
    std::int64_t ts = 0;
    // Each attempt writes to the same buffer and timestamp, so it does not matter which of them
    // brings the frame.
    auto pull = [&](plat::Event* ev) { return m_cam->pullaximage(buffer, bytes, ev, &ts); };
    // First without waiting: a frame that is already there is taken at once.
    HRESULT hr = pull(&b.ready);
    // S_FALSE means no frame yet. If the abort event is already set, neither branch runs and
    // S_FALSE goes back to the caller without a wait.
    if (hr == S_FALSE && abort && WaitForSingleObject(abort, 0) != WAIT_OBJECT_0) {
        // Wait for the next frame, or for the pin's next command.
        b.follow.reset();
        HANDLE wait = nullptr;
        // The camera waits on a plat::Event and the pin has a HANDLE, so a registered wait passes
        // the signal from one to the other. It fires once, since a handle that stays set would run
        // the callback again and again. If registration fails, the S_FALSE from the first attempt
        // is returned.
        if (RegisterWaitForSingleObject(&wait, abort, setFollower, &b.follow, INFINITE,
                                        WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD)) {
            hr = pull(&b.follow);
            // INVALID_HANDLE_VALUE makes this block until a running callback has ended. Without
            // it, a late callback could set the follow event after the next pull has reset it.
            UnregisterWaitEx(wait, INVALID_HANDLE_VALUE);
            // The wait brought no frame and there is no command, so one last attempt that does not
            // wait picks up a frame that came in meanwhile.
            if (hr == S_FALSE && WaitForSingleObject(abort, 0) != WAIT_OBJECT_0) hr = pull(&b.ready);
        }
    } else if (hr == S_FALSE && !abort) {
        hr = pull(nullptr);
    }
    // S_FALSE is a success code too, so a SUCCEEDED test would pass off an unfilled buffer as a
    // frame.
    if (hr != S_OK) return hr;
    // A negative time would become a huge unsigned number, so it is reported as 0.
    if (timestampUs) *timestampUs = ts > 0 ? static_cast<std::uint64_t>(ts) : 0;
    return S_OK;
}

// Unlike pullImage there is no first attempt without waiting: if the abort event is already set,
// the camera is not asked at all. A failed registration answers E_FAIL here, not S_FALSE.
HRESULT VelkorCamera::pullStill(void* buffer, std::uint32_t size, HANDLE abort) {
    if (!m_cam) return E_FAIL;
    if (!buffer) return E_POINTER;
    if (size > 0x7FFFFFFF) return E_FAIL;
    const auto bytes = static_cast<std::int32_t>(size);
    if (!abort) return m_cam->pullaxstill(buffer, bytes, nullptr);
    if (WaitForSingleObject(abort, 0) == WAIT_OBJECT_0) return S_FALSE;
    Bridge& b = *m_still;
    b.follow.reset();
    HANDLE wait = nullptr;
    if (!RegisterWaitForSingleObject(&wait, abort, setFollower, &b.follow, INFINITE,
                                     WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD))
        return E_FAIL;
    const HRESULT hr = m_cam->pullaxstill(buffer, bytes, &b.follow);
    UnregisterWaitEx(wait, INVALID_HANDLE_VALUE);
    return hr;
}

// ---- provider ----

namespace {

// The bare device of a camera opened for its ST4 port only.
class UsbGuidePort final : public GuidePort {
  public:
    explicit UsbGuidePort(std::unique_ptr<CUsb> device) : m_device(std::move(device)) {}
    // The handle is closed before the member is destroyed. The device must not be null and should
    // already be open, as openGuideCamera ensures.
    ~UsbGuidePort() override { m_device->CloseInternalHandle(); }
    UsbGuidePort(const UsbGuidePort&) = delete;
    UsbGuidePort& operator=(const UsbGuidePort&) = delete;
    HRESULT pulse(const St4Request& r) override {
        const VendorRequest request{kDirOut, r.request, r.value, r.index};
        return m_device->VenReq(&request, nullptr, 0, nullptr);
    }
    // The caller must pass a valid pointer. It is cleared first, so a request that fails without
    // writing data reads as not pulsing.
    HRESULT state(std::uint8_t* pulsing) override {
        *pulsing = 0;
        const VendorRequest request{kDirIn, kSt4StateRequest, 0, 0};
        return m_device->VenReq(&request, pulsing, 1, nullptr);
    }

  private:
    std::unique_ptr<CUsb> m_device;
};

// The connected cameras with an ST4 port, in enumeration order.
std::vector<DeviceEntry> guideCameras() {
    // EnumDevice is not told the size of the buffer, so the list is given its full kDeviceEntryMax
    // entries beforehand.
    std::vector<DeviceEntry> all(kDeviceEntryMax);
    const std::uint32_t n = EnumDevice(all.data());
    std::vector<DeviceEntry> st4;
    // The count is checked against the list as well, and entries without a model are skipped
    // because their flags cannot be read.
    for (std::uint32_t i = 0; i < n && i < all.size(); ++i)
        if (all[i].model && (all[i].model->flags & kModelFlagSt4)) st4.push_back(all[i]);
    return st4;
}

} // namespace

unsigned VelkorProvider::deviceCount() {
    return EnumDeviceV1(nullptr);
}

std::unique_ptr<CameraSource> VelkorProvider::open(unsigned index, std::string* displayName) {
    std::vector<DeviceEntry> list(kDeviceEntryMax);
    const std::uint32_t n = EnumCamera(list.data());
    // The cameras are listed afresh here, so an index taken from an earlier deviceCount() may be
    // out of range by now.
    if (index >= n || index >= list.size()) return nullptr;
    const DeviceEntry& entry = list[index];
    plat::wstring16 text = LVX_W("$");
    // The length is bounded at 64 because an id that fills its field may have no terminator.
    text += plat::wstring16(entry.id, plat::wideLength(entry.id, 64));
    text += LVX_W(";registry=");
    BaseImpl* camera = OpenInternal(text.c_str());
    if (!camera) return nullptr;
    auto source = std::unique_ptr<VelkorCamera>(new (std::nothrow) VelkorCamera(camera));
    // Until the VelkorCamera exists nothing owns the camera object, so it has to be closed by
    // hand.
    if (!source) {
        camera->close();
        return nullptr;
    }
    if (displayName)
        *displayName =
            plat::toUtf8(plat::wstring16_view(entry.displayName, plat::wideLength(entry.displayName, 64)));
    return source;
}

unsigned VelkorProvider::guideCameraCount() {
    return static_cast<unsigned>(guideCameras().size());
}

// The index counts ST4 cameras only: if the first and third of three cameras have the port, index
// 1 opens the third. The list is built again on each call, so plugging or unplugging can shift the
// indexes.
std::unique_ptr<GuidePort> VelkorProvider::openGuideCamera(unsigned index) {
    const std::vector<DeviceEntry> st4 = guideCameras();
    if (index >= st4.size()) return nullptr;
    // Room for 64 characters and a terminator.
    plat::wchar16 id[65] = {};
    plat::wideCopy(id, 65, plat::wstring16_view(st4[index].id, plat::wideLength(st4[index].id, 64)));
    auto device = std::make_unique<CUsb>(nullptr, 0, 0, nullptr, id);
    // The port object is made after a successful open, so its destructor does not close a handle
    // that was never opened.
    if (device->OpenInternalHandle() != S_OK) return nullptr;
    return std::make_unique<UsbGuidePort>(std::move(device));
}

VelkorProvider& velkorProvider() {
    // Created on the first call, and shared by all callers; it has no data members.
    static VelkorProvider provider;
    return provider;
}

} // namespace dshow
