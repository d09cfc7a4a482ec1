// ModelImpl<Dev>: one opened camera of a CSonyCmos model in one allocation: the camera object (BaseImpl with
// the VelkorImpl operations) first, then the model's pipeline helper PLHlper<Dev>, then its device part Dev.
// The helper is built before the device, which keeps a reference to the helper's pipeline link and its
// resolution-index byte (and, on a model with a binning/skipping choice, its skip link) but calls none of
// them while it is constructed. On destruction the stream is stopped first (by close, or else here), then
// the device closes (Dev's destructor), then the helper and the camera object go.
//
// A model's Impl class (ImplKelp1C, ...) derives from ModelImpl<C<model>> and its factory is
// CreateModelCamera<Impl>, which the catalog row holds.
#pragma once

#include "camera/base_impl.h"
#include "camera/slot_gate.h"
#include "core/config/implcfg.h"
#include "core/runtime/log.h"
#include "models/common/pl_hlper.h"

#include <atomic>
#include <mutex>
#include <new>
#include <type_traits>

// A device part whose constructor takes the helper's skip link after the resolution-index byte.
template <class Dev>
inline constexpr bool kDeviceTakesSkipLink =
    std::is_constructible_v<Dev, const ModelInfo*, const plat::wchar16*, PipelineLink&, std::uint8_t*,
                            SkipLink&>;

template <class Dev> class ModelImpl : public VelkorImpl<Dev> {
  public:
    // The store passes to the camera object only once every part is built, so that a part that fails to
    // build leaves it with the caller.
    ModelImpl(const ModelSpec& spec, const plat::wchar16* id, Implcfg* cfg, const ModelInfo* info)
        : VelkorImpl<Dev>(spec.frameBufferBytes, info, nullptr, spec.resolutions),
          helperPart(info, cfg, spec), devicePart(BuildDevice(helperPart, id, info)) {
        helperPart.Attach(&devicePart);
        helperPart.SetAfterDeviceCall(&ModelImpl::AfterDeviceCall, this);
        this->store = cfg;
        this->modelObject = &devicePart;
        this->device = &devicePart;
        this->helper = &helperPart;
        this->io = nullptr;          // no model has I/O lines
        this->filterWheel = nullptr; // nor a filter wheel
    }
    ~ModelImpl() override { this->StopUnlessClosed(); }

    HRESULT get_ExpoTimeRange(std::uint32_t* min, std::uint32_t* max, std::uint32_t* def) override {
        return devicePart.ExpoTimeRange(min, max, def);
    }
    HRESULT get_ExpoAGainRange(std::uint16_t* min, std::uint16_t* max, std::uint16_t* def) override {
        return devicePart.ExpoAGainRange(min, max, def);
    }
    // A start programs the whole window of the resolution; a region kept from an earlier run is written
    // again before the first frame is read into it.
    HRESULT StartCamera(std::uint32_t resolution) override {
        {
            std::lock_guard<std::mutex> g(devicePart.deviceMutex);
            const RECT& r = devicePart.pendingRoi;
            if (r.left || r.top || r.right || r.bottom) devicePart.roiPending = 1;
        }
        return helperPart.DeviceCall([&] { return devicePart.StartCamera(static_cast<int>(resolution)); });
    }
    void StopCamera() override {
        helperPart.DeviceCall([&] {
            devicePart.StopCamera();
            return 0;
        });
    }

    // An exposure change the pipeline reports from inside a device sequence (its lock held) waits until the
    // device call that led to it has returned.
    void OnExpo() override {
        if (DeviceSequenceDepth() > 0) {
            expoPending_.store(true);
            return;
        }
        BaseImpl::OnExpo();
    }

    PLHlper<Dev> helperPart;
    Dev devicePart;

  private:
    static Dev BuildDevice(PLHlper<Dev>& h, const plat::wchar16* id, const ModelInfo* info) {
        if constexpr (kDeviceTakesSkipLink<Dev>)
            return Dev(info, id, h.Link(), &h.resolutionIndex, h.Skip());
        else
            return Dev(info, id, h.Link(), &h.resolutionIndex);
    }
    static void AfterDeviceCall(void* ctx) {
        auto* self = static_cast<ModelImpl*>(ctx);
        if (self->expoPending_.exchange(false)) self->BaseImpl::OnExpo();
    }

    std::atomic<bool> expoPending_{false};
};

// The factory of a model: builds the camera and opens its device. The camera is answered also when the
// device did not open (its result stays in the device's USB result); null, with the store left to the
// caller, when the camera could not be built.
template <class Impl>
BaseImpl* CreateModelCamera(const plat::wchar16* id, Implcfg* store, const ModelInfo* info) {
    Impl* camera = nullptr;
    try {
        camera = new Impl(id, store, info);
    } catch (...) {
        if (LogError()) LogPrint("%s: the camera could not be built", "Create");
        return nullptr;
    }
    try {
        camera->FirstUSB();
    } catch (...) {
        if (LogError()) LogPrint("%s: the first open failed", "Create");
        camera->store = nullptr; // stays with the caller
        delete camera;
        return nullptr;
    }
    return camera;
}

// The camera object of one model: its device class and its constants; the application reaches it through the
// slots' gate.
template <class Dev, const ModelSpec& Spec> class ModelCamera final : public SlotGate<ModelImpl<Dev>> {
  public:
    ModelCamera(const plat::wchar16* id, Implcfg* store, const ModelInfo* info)
        : SlotGate<ModelImpl<Dev>>(Spec, id, store, info) {}
    static BaseImpl* Create(const plat::wchar16* id, Implcfg* store, const ModelInfo* info) {
        return CreateModelCamera<ModelCamera>(id, store, info);
    }
};

// The camera object `Impl` of device class `Dev` with constants `Spec`, and the factory CreateImpl... its
// catalog rows reach through the registered driver table (declared in models/common/model_factories.h).
#define LVX_MODEL_CAMERA(Impl, Dev, Spec)                                                                    \
    using Impl = ModelCamera<Dev, Spec>;                                                                     \
    BaseImpl* Create##Impl(const plat::wchar16* id, Implcfg* store, const ModelInfo* info) {                 \
        return Impl::Create(id, store, info);                                                                \
    }
