/*
 * Answers the filter's camera calls from a FakeCameraState that the test writes and inspects, so
 * faults, pauses and sizes can be scripted without hardware. FakeProvider hands out cameras and
 * guide ports that hold references into its own state, so the provider must outlive them. A frame
 * pull waits on the abort event, takes the scripted answer, sizes the image through outputSize,
 * then writes a pattern from which frameOfImage recovers the frame number. The state's mutex
 * guards its plain settings such as sizes and controls, while counters and switches are atomics
 * used without it.
 */
#include "fake_camera.h"

#include "dshow/logic/rgb24_math.h"
#include "tests/support/watchdog.h"

#include <cstring>

namespace dshowtest {

HRESULT FakeCamera::getControl(Control c, std::int64_t* value) {
    if (!value) return E_POINTER;
    // Even this read needs the lock: operator[] inserts a zero entry for a control not set before.
    std::lock_guard<std::mutex> g(m_s.lock);
    *value = m_s.controls[c];
    return S_OK;
}

HRESULT FakeCamera::setControl(Control c, std::int64_t value) {
    std::lock_guard<std::mutex> g(m_s.lock);
    if (c == Control::ExposureTime) {
        // The scripted failure comes before the range check and leaves the stored exposure as it
        // was.
        if (FAILED(m_s.exposureAnswer)) return m_s.exposureAnswer;
        // These bounds must match those controlRange reports for the exposure.
        if (value < 50 || value > 2000000) return E_INVALIDARG;
    }
    m_s.controls[c] = value;
    return S_OK;
}

HRESULT FakeCamera::controlRange(Control c, std::int64_t* min, std::int64_t* max, std::int64_t* def) {
    if (c == Control::ExposureTime) {
        std::lock_guard<std::mutex> g(m_s.lock);
        if (FAILED(m_s.exposureRangeAnswer)) return m_s.exposureRangeAnswer;
        *min = 50, *max = 2000000, *def = 10000;
        return S_OK;
    }
    if (c == Control::Gain) {
        *min = 100, *max = 300, *def = 100;
        return S_OK;
    }
    return E_NOTIMPL;
}

int FakeCamera::resolutionCount() {
    std::lock_guard<std::mutex> g(m_s.lock);
    return static_cast<int>(m_s.sizes.size());
}

HRESULT FakeCamera::resolution(int index, FrameSize* size) {
    std::lock_guard<std::mutex> g(m_s.lock);
    if (index < 0 || index >= static_cast<int>(m_s.sizes.size())) return E_INVALIDARG;
    *size = m_s.sizes[static_cast<size_t>(index)];
    return S_OK;
}

HRESULT FakeCamera::currentResolution(int* index) {
    std::lock_guard<std::mutex> g(m_s.lock);
    *index = m_s.current;
    return S_OK;
}

HRESULT FakeCamera::selectResolution(int index) {
    std::lock_guard<std::mutex> g(m_s.lock);
    if (FAILED(m_s.selectAnswer)) return m_s.selectAnswer;
    if (index < 0 || index >= static_cast<int>(m_s.sizes.size())) return E_INVALIDARG;
    m_s.current = index;
    // outputSize prefers the region, so one left set would hide the newly selected size.
    m_s.roi = {};
    return S_OK;
}

HRESULT FakeCamera::outputSize(FrameSize* size) {
    std::lock_guard<std::mutex> g(m_s.lock);
    if (m_s.roi.width) {
        *size = m_s.roi;
        return S_OK;
    }
    // A test can set the index directly, for example to 3 with three sizes, so it is checked again
    // here.
    if (m_s.current < 0 || m_s.current >= static_cast<int>(m_s.sizes.size())) return E_UNEXPECTED;
    *size = m_s.sizes[static_cast<size_t>(m_s.current)];
    return S_OK;
}

int FakeCamera::stillCount() {
    std::lock_guard<std::mutex> g(m_s.lock);
    return static_cast<int>(m_s.stillSizes.size());
}

HRESULT FakeCamera::stillResolution(int index, FrameSize* size) {
    std::lock_guard<std::mutex> g(m_s.lock);
    if (index < 0 || index >= static_cast<int>(m_s.stillSizes.size())) return E_INVALIDARG;
    *size = m_s.stillSizes[static_cast<size_t>(index)];
    return S_OK;
}

HRESULT FakeCamera::currentStill(int* index) {
    std::lock_guard<std::mutex> g(m_s.lock);
    *index = m_s.currentStill;
    return S_OK;
}

HRESULT FakeCamera::selectStill(int index) {
    std::lock_guard<std::mutex> g(m_s.lock);
    if (index < 0 || index >= static_cast<int>(m_s.stillSizes.size())) return E_INVALIDARG;
    m_s.currentStill = index;
    return S_OK;
}

HRESULT FakeCamera::stillSize(FrameSize* size) {
    std::lock_guard<std::mutex> g(m_s.lock);
    if (m_s.stillSizes.empty()) return E_UNEXPECTED;
    *size = m_s.stillSizes[static_cast<size_t>(m_s.currentStill)];
    return S_OK;
}

HRESULT FakeCamera::start() {
    // Failed starts count too, which lets a test match starts against stops.
    ++m_s.starts;
    return m_s.startAnswer.load();
}

HRESULT FakeCamera::stop() {
    if (m_s.holdStop) {
        // Tells the test that the stop is under way before blocking; the stop is counted only once
        // stopGoOn releases it.
        SetEvent(m_s.stopBegun);
        lvxtest::Watchdog dog("the test to let the camera's stop go on (stopGoOn)");
        WaitForSingleObject(m_s.stopGoOn, INFINITE);
    }
    ++m_s.stops;
    return S_OK;
}

namespace {

// The synthetic pattern: each byte from its position and the frame number.
void fillPattern(void* buffer, std::uint32_t size, std::uint64_t frame) {
    // The sum wraps at 256: in frame 300 byte 0 is 44 and byte 1 is 51. Byte 0 is purely the
    // frame's low byte, which frameOfImage relies on.
    auto* p = static_cast<std::uint8_t*>(buffer);
    for (std::uint32_t i = 0; i < size; ++i)
        p[i] = static_cast<std::uint8_t>(i * 7 + frame);
}

} // namespace

std::uint64_t frameOfImage(const FakeCameraState& s, const void* image) {
    const std::uint64_t latest = s.frame;
    // The 8-bit difference is the image's age in frames, right across a wrap: with latest 600 and
    // a first byte of 80, 520 wraps to 8, giving frame 592.
    const auto low = static_cast<std::uint8_t>(latest - *static_cast<const std::uint8_t*>(image));
    return latest - low;
}

// Each interface needs its own cast because the two bases sit at different addresses. No reference
// is taken, as the object is a member of the state and its counts are constants.
HRESULT FakeCameraObject::QueryInterface(REFIID iid, void** ppv) {
    *ppv = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IVelkor))
        *ppv = static_cast<VelkorImplBase*>(this);
    if (IsEqualIID(iid, IID_IVelkorPreset)) *ppv = static_cast<IVelkorPreset*>(this);
    return *ppv ? S_OK : E_NOINTERFACE;
}

// Looks for a running pull on both sides of a yield, so that a pull starting beside the change can
// be seen. One change may therefore add two to changesInPull; tests expect zero.
void FakeCameraObject::change() {
    ++m_s.changes;
    if (m_s.pulling > 0) ++m_s.changesInPull;
    Sleep(0);
    if (m_s.pulling > 0) ++m_s.changesInPull;
}

HRESULT FakeCameraObject::get_BitDepth(std::int32_t* depth) {
    if (!depth) return E_POINTER;
    *depth = m_depth;
    return S_OK;
}

HRESULT FakeCameraObject::put_BitDepth(std::int32_t depth) {
    change();
    m_depth = depth;
    return S_OK;
}

std::int32_t FakeCameraObject::LoadPreset(std::int32_t) {
    change();
    return S_OK;
}

namespace {

// Counts the pull running on the calling thread for its lifetime.
struct Pulling {
    explicit Pulling(std::atomic<int>& n) : m_n(n) { ++m_n; }
    ~Pulling() { --m_n; }
    Pulling(const Pulling&) = delete;
    Pulling& operator=(const Pulling&) = delete;
    std::atomic<int>& m_n;
};

} // namespace

HRESULT FakeCamera::pullImage(void* buffer, std::uint32_t size, HANDLE abort, std::uint64_t* timestampUs) {
    // Covers the wait for the abort as well, so a camera change during that wait also counts as
    // meeting a pull.
    const Pulling pulling(m_s.pulling);
    if (m_s.frameAfterAbort) {
        // Only the abort of the pause the test begins counts: once the test arms it (its Run has returned),
        // an earlier wake-up of the pin's own is taken back, and the next one is the pause's.
        for (int t = 0; t < 10000 && !m_s.pauseArmed; ++t)
            Sleep(1);
        ResetEvent(abort);
        // Must follow the reset: a test told earlier could begin its pause, and the reset would
        // wipe out that abort.
        m_s.pauseReady = true;
        if (WaitForSingleObject(abort, 10000) != WAIT_OBJECT_0) return S_FALSE;
        Sleep(m_s.convertMs);
    } else if (WaitForSingleObject(abort, 1) == WAIT_OBJECT_0) {
        return S_FALSE; // about one frame a millisecond
    }
    const HRESULT answer = m_s.pullAnswer.load();
    if (answer != S_OK) return answer;
    FrameSize out;
    // Read afresh for each pull, so a region set while streaming takes effect at once: 640x480
    // needs 921600 bytes, a 320x240 buffer has 230400, and the pull fails with nothing written.
    if (FAILED(outputSize(&out))) return E_FAIL;
    const std::uint32_t need = dshow::Rgb24ImageSize(out.width, out.height);
    if (size < need) return E_FAIL;
    if (size > need) ++m_s.oversizedPulls;
    // Only a pull that delivers takes a number, so failures leave no gaps. With a timestamp step
    // of 33333, frame 2 is stamped 66666.
    const std::uint64_t n = ++m_s.frame;
    fillPattern(buffer, need, n);
    *timestampUs = m_s.timestampStep ? n * m_s.timestampStep : 0;
    ++m_s.pulls;
    return S_OK;
}

HRESULT FakeCamera::pullStill(void* buffer, std::uint32_t size, HANDLE) {
    FrameSize out;
    if (FAILED(stillSize(&out))) return E_FAIL;
    const std::uint32_t need = dshow::Rgb24ImageSize(out.width, out.height);
    if (size < need) return E_FAIL;
    // Stills use frame number 0 and leave the preview's count alone.
    fillPattern(buffer, need, 0);
    ++m_s.stillPulls;
    return S_OK;
}

std::unique_ptr<dshow::CameraSource> FakeProvider::open(unsigned index, std::string* displayName) {
    if (index >= cameras) return nullptr;
    // Refused indexes are not counted, and every index opened shares the one camera state.
    ++camera.opens;
    if (displayName) *displayName = "Fake camera";
    return std::make_unique<FakeCamera>(camera);
}

namespace {

class FakeGuidePort final : public dshow::GuidePort {
  public:
    explicit FakeGuidePort(FakeGuideState& s) : m_s(s) {}
    // Destroying the port is what counts as closing it.
    ~FakeGuidePort() override { ++m_s.closed; }
    FakeGuidePort(const FakeGuidePort&) = delete;
    FakeGuidePort& operator=(const FakeGuidePort&) = delete;
    HRESULT pulse(const dshow::St4Request& r) override {
        m_s.pulses.push_back(r);
        return S_OK;
    }
    HRESULT state(std::uint8_t* pulsing) override {
        *pulsing = m_s.pulsing;
        return S_OK;
    }

  private:
    FakeGuideState& m_s;
};

} // namespace

std::unique_ptr<dshow::GuidePort> FakeProvider::openGuideCamera(unsigned index) {
    // Unlike the camera's opens, this counts refused attempts too. A false entry in guide.opens is
    // a camera that is listed but does not open.
    ++guide.openCalls;
    if (index >= guide.opens.size() || !guide.opens[index]) return nullptr;
    return std::make_unique<FakeGuidePort>(guide);
}

} // namespace dshowtest
