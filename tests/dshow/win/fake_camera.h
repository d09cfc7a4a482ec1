// A camera behind the filter's seam, fed by a synthetic pattern, whose behaviour a test sets and observes.
#pragma once

#include "camera/velkor_interfaces.h"
#include "dshow/camera_source.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace dshowtest {

using dshow::Control;
using dshow::FrameSize;

struct FakeCameraState;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define FAKE_NOTHING_SLOT(iface, kind, result, type, name, params, args)                                     \
    type name params override {                                                                              \
        LVX_SLOT_NONE_##result                                                                               \
    }
struct VelkorObjectNothing : VelkorImplBase {
    LVX_SLOTS_IVelkor(FAKE_NOTHING_SLOT) LVX_SLOTS_VelkorImplBase(FAKE_NOTHING_SLOT)
};
struct PresetNothing : IVelkorPreset {
    LVX_SLOTS_IVelkorPreset(FAKE_NOTHING_SLOT)
};
#undef FAKE_NOTHING_SLOT
#pragma GCC diagnostic pop

// The camera object behind the fake camera, for the filter's own bodies that reach one: a camera deeper than
// 8 bits whose depth and presets change (each change noted, and whether a pull was running meanwhile);
// every other slot answers E_NOTIMPL, 0 or nothing.
class FakeCameraObject final : public VelkorObjectNothing, public PresetNothing {
  public:
    explicit FakeCameraObject(FakeCameraState& s) : m_s(s) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    std::uint32_t get_MaxBitDepth() override { return 12; }
    HRESULT get_BitDepth(std::int32_t* depth) override;
    HRESULT put_BitDepth(std::int32_t depth) override;
    std::int32_t LoadPreset(std::int32_t index) override;

  private:
    void change();
    FakeCameraState& m_s;
    std::atomic<std::int32_t> m_depth{0};
};

struct FakeCameraState {
    std::mutex lock;
    std::vector<FrameSize> sizes{{320, 240}, {160, 120}, {64, 48}};
    std::vector<FrameSize> stillSizes;
    int current = 0;
    int currentStill = 0;
    FrameSize roi{}; // the output size when set, else the current resolution's
    std::uint32_t fps = 0;
    HRESULT selectAnswer = S_OK;
    std::map<Control, std::int64_t> controls;
    HRESULT exposureAnswer = S_OK;
    std::atomic<HRESULT> startAnswer{S_OK};
    std::atomic<HRESULT> pullAnswer{S_OK};
    std::atomic<std::uint64_t> timestampStep{0}; // 0: frames carry no timestamp
    // While set, a pull waits until the test arms the pause (`pauseArmed`), tells it is ready for it
    // (`pauseReady`), waits for its abort (the pause beginning) and then, as a camera that had its frame
    // already, converts it for `convertMs` and hands it over.
    std::atomic<bool> frameAfterAbort{false};
    std::atomic<bool> pauseArmed{false}, pauseReady{false};
    std::atomic<DWORD> convertMs{0};
    HRESULT exposureRangeAnswer = S_OK; // what reading the exposure range answers when it fails
    // While set, stop() sets `stopBegun` and waits until the test sets `stopGoOn` (both manual reset).
    std::atomic<bool> holdStop{false};
    HANDLE stopBegun = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE stopGoOn = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> starts{0}, stops{0}, closes{0}, pulls{0}, stillPulls{0}, opens{0};
    std::atomic<int> oversizedPulls{0}; // pulls asked to write more than the output size needs
    std::atomic<std::uint64_t> frame{0};
    std::atomic<int> pulling{0};       // pulls running now
    std::atomic<int> changes{0};       // depth changes and preset loads of the camera object
    std::atomic<int> changesInPull{0}; // ... of them while a pull ran
    FakeCameraObject object{*this};
    std::atomic<bool> hasObject{false}; // whether the camera shows the filter its camera object

    FakeCameraState() = default;
    ~FakeCameraState() {
        CloseHandle(stopBegun);
        CloseHandle(stopGoOn);
    }
    FakeCameraState(const FakeCameraState&) = delete;
    FakeCameraState& operator=(const FakeCameraState&) = delete;
};

// The number of the frame whose image begins at `image`, one of the latest 256 frames `s` pulled (the first
// frame is 1; the pattern carries the number's low byte).
std::uint64_t frameOfImage(const FakeCameraState& s, const void* image);

class FakeCamera final : public dshow::CameraSource {
  public:
    explicit FakeCamera(FakeCameraState& s) : m_s(s) {}
    VelkorImplBase* velkor() override { return m_s.hasObject ? &m_s.object : nullptr; }
    HRESULT getControl(Control c, std::int64_t* value) override;
    HRESULT setControl(Control c, std::int64_t value) override;
    HRESULT controlRange(Control c, std::int64_t* min, std::int64_t* max, std::int64_t* def) override;
    int resolutionCount() override;
    HRESULT resolution(int index, FrameSize* size) override;
    HRESULT currentResolution(int* index) override;
    HRESULT selectResolution(int index) override;
    HRESULT outputSize(FrameSize* size) override;
    std::uint32_t nominalFrameRate(int) override { return m_s.fps; }
    int stillCount() override;
    HRESULT stillResolution(int index, FrameSize* size) override;
    HRESULT currentStill(int* index) override;
    HRESULT selectStill(int index) override;
    HRESULT stillSize(FrameSize* size) override;
    HRESULT start() override;
    HRESULT stop() override;
    HRESULT pullImage(void* buffer, std::uint32_t size, HANDLE abort, std::uint64_t* timestampUs) override;
    HRESULT pullStill(void* buffer, std::uint32_t size, HANDLE abort) override;
    void close() override { ++m_s.closes; }

  private:
    FakeCameraState& m_s;
};

struct FakeGuideState {
    std::vector<dshow::St4Request> pulses;
    std::uint8_t pulsing = 0;
    std::vector<bool> opens; // per guide camera: whether it opens
    int openCalls = 0;
    int closed = 0;
};

class FakeProvider final : public dshow::CameraProvider {
  public:
    FakeCameraState camera;
    FakeGuideState guide;
    unsigned cameras = 1;

    unsigned deviceCount() override { return cameras; }
    std::unique_ptr<dshow::CameraSource> open(unsigned index, std::string* displayName) override;
    unsigned guideCameraCount() override { return static_cast<unsigned>(guide.opens.size()); }
    std::unique_ptr<dshow::GuidePort> openGuideCamera(unsigned index) override;
};

// Installs a fresh provider for one test and removes it afterwards.
class ProviderScope {
  public:
    ProviderScope() { dshow::setCameraProvider(&provider); }
    ~ProviderScope() { dshow::setCameraProvider(nullptr); }
    ProviderScope(const ProviderScope&) = delete;
    ProviderScope& operator=(const ProviderScope&) = delete;
    FakeProvider provider;
};

} // namespace dshowtest
