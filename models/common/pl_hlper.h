// PLHlper<Dev>: the pipeline helper of a model, written once for every model of both board families. It is
// the PLHlperBase part of the composed camera (model_impl.h) and implements the helper's 54 model operations
// on the device part `Dev` (a CSonyModel on a CSonyCmos board, a CCmosModel on a CCmos board): the per-model
// ones through the device's Dev* calls, the rest as forwarders to the transport, with the answers the helper
// expects when the device is closed. Where the families differ (open sequence, speed, fan and cooler, model
// values) the device's Dev* call holds the difference. A device with a binning/skipping choice has
// DevSetSkip and takes the helper's SkipLink (Skip()) in its constructor.
//
// The device reaches the pipeline through the helper's PipelineLink adapter (Link()). The device calls the
// adapter inside its register sequences, with its sequence lock held; an exposure notification the pipeline
// raises there is held back (DeviceSequenceDepth) and delivered by the camera object once the outermost
// device call made through this helper has returned.
#pragma once

#include "core/config/implcfg.h"
#include "core/usb/failed_requests.h"
#include "models/common/helper_defaults.h"
#include "models/common/skip_link.h"
#include "models/common/sony_model.h"
#include "pipeline/ae/auto_exposure.h"
#include "pipeline/context/pl_context.h"
#include "pipeline/helper/helper_drivers.h"
#include "pipeline/helper/pl_helper.h"

#include <algorithm>
#include <concepts>
#include <cstring>
#include <mutex>
#include <type_traits>

// Depth of device calls on this thread made through a model helper (the device's own calls back into the
// pipeline count too). While it is above 0 the device's sequence lock may be held.
int& DeviceSequenceDepth();

// Counts one level of device calls for as long as it lives; when the outermost level ends it runs `done`.
class DeviceCallScope {
  public:
    using Done = void (*)(void* ctx);
    DeviceCallScope(Done done = nullptr, void* ctx = nullptr) : done_(done), ctx_(ctx) {
        ++DeviceSequenceDepth();
    }
    ~DeviceCallScope() {
        if (--DeviceSequenceDepth() == 0 && done_) done_(ctx_);
    }
    DeviceCallScope(const DeviceCallScope&) = delete;
    DeviceCallScope& operator=(const DeviceCallScope&) = delete;

  private:
    Done done_;
    void* ctx_;
};

// The model's helper constants: constructor arguments and the defaults every model sets after it.
inline HelperDefaults ModelHelperDefaults(const ModelSpec& spec, const ModelInfo* info) {
    return HelperDefaultsOf(spec, info ? info->flags : 0);
}
// The same for device class `Dev`: a board that sets further defaults gives them with a static
// `Dev::HelperDefaultsOf(spec, flags)`.
template <class Dev> HelperDefaults ModelHelperDefaults(const ModelSpec& spec, const ModelInfo* info) {
    const std::uint64_t flags = info ? info->flags : 0;
    if constexpr (requires { Dev::HelperDefaultsOf(spec, flags); })
        return Dev::HelperDefaultsOf(spec, flags);
    else
        return HelperDefaultsOf(spec, flags);
}

// The optional operations a device class may have: low noise, the heater.
template <class Dev>
concept HasLowNoise = requires(Dev& d) {
    { d.DevSetLowNoise() } -> std::same_as<HRESULT>;
};
template <class Dev>
concept HasHeater = requires(Dev& d, std::uint16_t level) {
    { d.DevSetHeat(level) } -> std::same_as<HRESULT>;
    d.DevGetHeatMax();
};

template <class Dev> class PLHlper final : public PLHlperBase {
  public:
    PLHlper(const ModelInfo* info, Implcfg* store, const ModelSpec& spec)
        : PLHlper(info, store, ModelHelperDefaults<Dev>(spec, info)) {}

    // The device part, set by the composed camera right after both parts are built.
    void Attach(Dev* dev) { dev_ = dev; }
    Dev* Device() const { return dev_; }
    PipelineLink& Link() { return link_; }
    SkipLink& Skip() { return skipLink_; }
    // Run when the outermost device call made through this helper returns (deferred notifications).
    void SetAfterDeviceCall(DeviceCallScope::Done done, void* ctx) {
        afterDone_ = done;
        afterCtx_ = ctx;
    }

    // ---- the 54 model operations ----
    HRESULT PLHlperOpenUSB() override {
        return DeviceCall([&] { return dev_->DevOpenUSB(); });
    }
    int PLHlperGrabFrame(FrontBufferSlot* slot, std::uint32_t width, std::uint32_t height, RECT* dataRect,
                         plat::Event* stopEvent, std::uint8_t) override {
        if (!slot) return -1;
        auto s = scope();
        FrameSlot f;
        f.buffer = slot->buffer ? slot->buffer : slot->data;
        f.capacity = slot->bufferBytes;
        f.image = f.buffer;
        f.pixelFormat = slot->pixelFormat;
        const RECT* roi = dataRect && !IsZero(*dataRect) ? dataRect : nullptr;
        const int r = dev_->DevGrabFrame(f, width, height, roi, stopEvent);
        slot->data = f.image;
        slot->trailerBytes = f.trailerLength;
        slot->flags = f.flags;
        slot->sequence = f.sequence;
        slot->timestamp = f.timestamp;
        return r;
    }
    bool PLHlperIsCalc2630() override { return dev_->calc2630 != 0; }
    // A new requested region becomes the frame ROI, is aligned and written to the device. The slot gets the
    // requested region as its region and the aligned sensor ROI, the window the buffer holds, as its read
    // rectangle: the delivery cuts the region out of that window.
    HRESULT PLHlperUpdateRoi(FrontBufferSlot* slot, plat::Event*) override {
        RECT frame;
        {
            std::lock_guard<std::mutex> g(dev_->deviceMutex);
            if (!dev_->roiPending) {
                if (slot) {
                    slot->roi = dev_->requestedRoi;
                    slot->dataRect = dev_->appliedRoi;
                }
                return S_OK;
            }
            dev_->roiPending = 0;
            dev_->roiWriting = true;
            dev_->requestedRoi = dev_->pendingRoi;
            frame = dev_->requestedRoi;
        }
        struct WriteEnd {
            Dev* dev;
            HRESULT result = E_UNEXPECTED; // until the write has answered
            ~WriteEnd() {
                {
                    std::lock_guard<std::mutex> g(dev->deviceMutex);
                    dev->roiWriting = false;
                    dev->roiWriteResult = result;
                }
                dev->roiWritten.set();
            }
        } writeEnd{dev_};
        auto s = scope();
        RECT aligned{};
        dev_->AlignRoi(&aligned, &frame);
        {
            std::lock_guard<std::mutex> g(dev_->deviceMutex);
            dev_->appliedRoi = aligned;
        }
        if (slot) {
            slot->roi = frame;
            slot->dataRect = aligned;
        }
        // Written on the stream's own thread: a second failure is the frame read's (the stream ends and says
        // so), and the answer of a put_Roi that waits for this write.
        writeEnd.result = WrittenOnceMore([&] { dev_->bWriteRoi(aligned); });
        return writeEnd.result;
    }
    void PLHlperSetBitDepth(bool high) override {
        auto s = scope();
        dev_->DevSetBitDepth(high ? 1 : 0);
    }
    bool PLHlperIsTriggerMode() override { return dev_->triggerMode != 0; }
    void PLHlperGetSensorRoi(RECT* out) override {
        if (!out) return;
        const RECT copy = Requested();
        dev_->AlignRoi(out, &copy);
    }
    void PLHlperGetRoi(RECT* out) override {
        if (out) *out = Requested();
    }
    HRESULT PLHlperSetHZ(int mode) override REQUIRES_SHARED(Contexts()) {
        return PL_SetLightFrquency(static_cast<std::uint32_t>(mode));
    }
    HRESULT PLHlperSetSpeed(std::uint16_t level, int force) override {
        return DeviceCall([&] {
            dev_->DevSetSpeed(level, force != 0);
            return S_OK;
        });
    }
    HRESULT PLHlperSetSkip([[maybe_unused]] int flag) override {
        if constexpr (requires(Dev & d) { d.DevSetSkip(0); }) {
            return DeviceCall([&] {
                dev_->DevSetSkip(flag);
                return S_OK;
            });
        }
        return S_OK;
    }
    HRESULT PLHlperSetBlackLevel(std::uint16_t value) override {
        return DeviceCall([&] { return dev_->DevSetBlackLevel(value); });
    }
    HRESULT PLHlperSetCG(std::uint8_t mode) override {
        return DeviceCall([&] { return dev_->DevSetCG(mode); });
    }
    // Low noise on a device that has it: the context's flag has changed; S_FALSE while the device is closed.
    HRESULT PLHlperSetLowNoise() override {
        if constexpr (HasLowNoise<Dev>)
            return DeviceCall([&] { return dev_->DevSetLowNoise(); });
        else
            return E_NOTIMPL;
    }
    HRESULT PLHlperSetExpoTime(std::uint32_t us) override {
        return DeviceCall([&] { return dev_->DevSetExpoTime(us); });
    }
    HRESULT PLHlperSetExpoAGain(std::uint16_t percent) override {
        return DeviceCall([&] { return dev_->DevSetExpoAGain(percent); });
    }
    HRESULT PLHlperSetFan(std::uint16_t level) override {
        return DeviceCall([&] { return dev_->DevSetFan(level); });
    }
    HRESULT PLHlperSetTEC(int on) override {
        return DeviceCall([&] { return dev_->DevSetTEC(on != 0); });
    }
    HRESULT PLHlperGetTemperature(std::int16_t* out) override {
        return DeviceCall([&] { return dev_->DevGetTemperature(out); });
    }
    HRESULT PLHlperSetTECTarget(std::int32_t target) override {
        return DeviceCall([&] {
            return dev_->DevSetTECTarget(
                static_cast<std::int16_t>(std::clamp<std::int32_t>(target, -32768, 32767)));
        });
    }
    HRESULT PLHlperIspSetMatrix(const double matrix[9]) override {
        return Isp() ? dev_->IspSetMatrix(matrix) : S_OK;
    }
    HRESULT PLHlperIspSetWB(const std::int32_t gains[3]) override {
        return Isp() ? dev_->IspSetWB(gains) : S_OK;
    }
    HRESULT PLHlperIspSetBB(const std::int32_t levels[3]) override {
        if (!Isp() || !levels) return S_OK;
        std::uint16_t l[3];
        for (int i = 0; i < 3; ++i)
            l[i] = static_cast<std::uint16_t>(std::clamp<std::int32_t>(levels[i], 0, 0xFFFF));
        return dev_->IspSetBB(l);
    }
    HRESULT PLHlperIspSetGamma(const std::uint16_t* table) override {
        if (!Isp()) return S_OK;
        if (dev_->IsSoftGamma()) return 1;
        const std::uint32_t bits = MaxBitDepth();
        return dev_->IspSetGamma(table, 1u << bits, bits);
    }
    HRESULT PLHlperIspSetAWBRect(std::uint16_t x, std::uint16_t w, std::uint16_t y,
                                 std::uint16_t h) override {
        return Isp() ? dev_->IspSetAWBRect(x, w, y, h) : S_OK;
    }
    HRESULT PLHlperIspSetAERect(std::uint16_t x, std::uint16_t w, std::uint16_t y, std::uint16_t h) override {
        return Isp() ? dev_->IspSetAERect(x, w, y, h) : S_OK;
    }
    HRESULT PLHlperIspSetABBRect(std::uint16_t x, std::uint16_t w, std::uint16_t y,
                                 std::uint16_t h) override {
        return Isp() ? dev_->IspSetABBRect(x, w, y, h) : S_OK;
    }
    bool PLHlperIspHasBB() override { return dev_->IspHasBB(); }
    bool PLHlperIsSoftGamma() override { return dev_->IsSoftGamma(); }
    bool PLHlperHasUSM() override { return dev_->HasUSM(); }
    bool PLHlperHasDenoise() override { return dev_->HasDenoise(); }
    void PLHlperSetPixelFormat(std::uint8_t) override {}
    HRESULT PLHlperIspEnWB(bool on) override { return Open() ? dev_->IspEnWB(on) : S_OK; }
    HRESULT PLHlperIspEnMatrix(bool on) override { return Open() ? dev_->IspEnMatrix(on) : S_OK; }
    std::uint32_t PLHlperEEPROMRead(std::uint8_t* buffer) override {
        return buffer ? dev_->bEEPROMRead(buffer, PL_EEPROM_BLOCK_BYTES) : 0;
    }
    void PLHlperDefaultPreset(PresetRecord* record) override {
        if (!record) return;
        dev_->DevDefaultPreset(record);
        std::uint32_t flags;
        std::memcpy(&flags, record->params + 116, 4);
        flags = (flags & ~PL_FLAG_PRESET_FORMAT_MASK) |
                ((std::uint32_t{DefaultPixelFormat()} << PL_FLAG_PRESET_FORMAT_SHIFT) &
                 PL_FLAG_PRESET_FORMAT_MASK);
        std::memcpy(record->params + 116, &flags, 4);
    }
    std::uint8_t PLHlperGetBinning() override { return dev_->binning; }
    void PLHlperSetBinning(std::uint8_t binning) override { dev_->binning = binning; }
    int PLHlperGetCoolingPowerMax() override { return dev_->DevCoolingPowerMax(); }
    void PLHlperGetModelValues(int* a, int* b, int* c) override { dev_->DevModelValues(a, b, c); }
    HRESULT PLHlperSetBandwidth(std::uint8_t percent, int flag) override {
        bandwidth = std::clamp<std::uint8_t>(percent, 1, 100);
        return dev_->SetBandwidth(bandwidth, static_cast<std::uint8_t>(flag));
    }
    std::uint32_t PLHlperGetPreciseMax() override {
        const std::uint32_t max = dev_->GetPreciseMax();
        const std::uint32_t min = PLHlperGetPreciseMin();
        return min < max ? max : min + 1;
    }
    std::uint32_t PLHlperGetPreciseMin() override {
        return std::max<std::uint32_t>(dev_->GetPreciseMin(), 1);
    }
    HRESULT PLHlperSetDenoise(std::uint8_t level) override {
        return Open() ? dev_->SetDenoise(level) : S_FALSE;
    }
    HRESULT PLHlperSetUSM(std::uint16_t strength, std::uint8_t radius, std::uint8_t threshold) override {
        return Open() ? dev_->SetUSM(strength, radius, threshold) : S_FALSE;
    }
    HRESULT PLHlperSetHeat(std::uint16_t level) override {
        if constexpr (HasHeater<Dev>)
            return DeviceCall([&] { return dev_->DevSetHeat(level); });
        else
            return E_NOTIMPL;
    }
    int PLHlperGetHeatMax() override {
        if constexpr (HasHeater<Dev>)
            return static_cast<int>(dev_->DevGetHeatMax());
        else
            return 0;
    }
    HRESULT PLHlperSetLightSource(std::uint16_t) override { return E_NOTIMPL; }
    std::uint16_t PLHlperGetLightSourceMax() override { return 0; }
    HRESULT PLHlperSetLevelRange(std::uint16_t, const RECT*, const std::uint16_t*,
                                 const std::uint16_t*) override {
        return E_NOTIMPL;
    }
    HRESULT PLHlperGetGlobalResetMode(int* out) override {
        std::int32_t v = 0;
        const HRESULT hr = dev_->GetGlobalResetMode(&v);
        if (out) *out = v;
        return hr;
    }
    HRESULT PLHlperSetGlobalResetMode(int mode) override { return dev_->SetGlobalResetMode(mode); }

    // Runs a call of the camera object into the device (start, stop) as one device call. A call that answers
    // an HRESULT answers the failure of any of its requests, also of one that its steps pass over.
    template <class F> auto DeviceCall(F&& f) {
        auto s = scope();
        if constexpr (std::is_same_v<decltype(f()), HRESULT>) {
            const FailedRequestWatch watch;
            return watch.Result(f());
        } else {
            return f();
        }
    }

  protected:
    // The device's register sequences call back into the exposure writes with their sequence lock held: the
    // exposure writes take that same lock, so the two never wait for each other in opposite orders.
    plat::CountedRecursiveMutex& ExposureWriteMutex() override {
        return dev_ ? dev_->sequenceMutex : PLHlperBase::ExposureWriteMutex();
    }

  private:
    // What the device reads of and asks from the pipeline.
    class LinkAdapter final : public PipelineLink {
      public:
        explicit LinkAdapter(PLHlper& h) : h_(h) {}
        // The model's device sequences ask: a setting, a start or a trigger runs them under the contexts'
        // lock, the grabber as one of the stream's threads.
        PLContextBase* Active() const {
            const PLHlperBase::ContextRole role(&h_);
            return h_.ActiveContext();
        }
        std::uint16_t SpeedLevel() const override { return h_.speedLevel.load(); }
        void SetSpeedLevel(std::uint16_t speed) override { h_.speedLevel = speed; }
        bool Is16BitFormat() const override { return h_.PLHlperBase::Is16BitFormat(); }
        bool UpdateFw() const override { return h_.store && h_.store->updatefw(); }
        bool HasContext() const override { return Active() != nullptr; }
        std::uint32_t ContextExpoTime() const override {
            PLContextBase* c = Active();
            if (!c) return 0;
            std::lock_guard<std::mutex> g(c->paramMutex);
            return c->params.expoTime;
        }
        std::uint16_t ContextGain() const override {
            PLContextBase* c = Active();
            if (!c) return 0;
            std::lock_guard<std::mutex> g(c->paramMutex);
            return c->params.gain;
        }
        std::uint8_t ContextCG() const override {
            const PLHlperBase::ContextRole role(&h_);
            return h_.ActiveContext() ? h_.PL_GetCG() : 0;
        }
        bool ContextLowNoise() const override {
            PLContextBase* c = Active();
            if (!c) return false;
            std::lock_guard<std::mutex> g(c->paramMutex);
            return (c->params.flags & PL_FLAG_LOWNOISE) != 0;
        }
        std::uint32_t RoundExpoTimeToHZ(std::uint32_t us) const override {
            PLContextBase* c = Active();
            const auto round = HelperDrivers().roundExpoTimeToHZ;
            if (!c || !round) return us;
            std::lock_guard<std::mutex> g(c->paramMutex);
            return round(c, us);
        }
        void InitPipeLineStep1(std::uint8_t resolution, std::uint32_t width, std::uint32_t height) override {
            DeviceCallScope inner;
            h_.PLHlperBase::InitPipeLineStep1(resolution, width, height);
        }
        void ExpoProcTime(bool force) override {
            DeviceCallScope inner;
            const PLHlperBase::ContextRole role(&h_);
            h_.PLHlperBase::ExpoProcTime(force);
        }
        void ExpoProcAGain(std::uint16_t gain, bool force) override {
            DeviceCallScope inner;
            h_.PLHlperBase::ExpoProcAGain(gain, force);
        }
        void ApplyBlackLevel() override {
            DeviceCallScope inner;
            const PLHlperBase::ContextRole role(&h_);
            h_.PLHlperBase::ApplyBlackLevel();
        }

      private:
        PLHlper& h_;
    };

    // The helper's stored skip setting and defect-table choice, as a device with a binning/skipping choice
    // reads and changes them.
    class SkipAdapter final : public SkipLink {
      public:
        explicit SkipAdapter(PLHlper& h) : h_(h) {}
        int SkipFlag() const override { return static_cast<int>(h_.skip); }
        void SetSkipFlag(int flag) override { h_.skip = static_cast<std::uint32_t>(flag); }
        void SelectDefectTable() override {
            DeviceCallScope inner;
            h_.PLHlperBase::SelectDefectTable();
        }

      private:
        PLHlper& h_;
    };

    PLHlper(const ModelInfo* info, Implcfg* store, const HelperDefaults& d)
        : PLHlperBase(info, store, d.bayerPattern, d.fullWidth, d.fullHeight, d.defectTables,
                      d.frameBufferBytes, d.cgDefault, d.lowNoiseDefault, d.aces[0], d.aces[1], d.aces[2]) {
        speedLevel = d.speed;
        blackLevel = d.blackLevel;
        tecTarget = d.tecTarget;
        heatLevel = d.heaterLevel;
        gainRange[0] = d.gainMin;
        gainRange[1] = d.gainMax;
        gainRange[2] = d.gainDefault;
        expoRange[0] = d.expoMin;
        expoRange[1] = d.expoMax;
        expoRange[2] = d.expoDefault;
        aeMaxTime = d.aeMaxTime;
        aeMinTime = d.aeMinTime;
        aeMaxGain = d.aeMaxGain;
        aeMinGain = d.aeMinGain;
        triggerModeTime = d.triggerModeTime;
        videoModeTime = d.videoModeTime;
        resolutionIndex = 0;
        if (info) {
            frameWidth = outputWidth = info->res[0].width;
            frameHeight = outputHeight = info->res[0].height;
        }
    }

    DeviceCallScope scope() { return DeviceCallScope(afterDone_, afterCtx_); }
    static bool IsZero(const RECT& r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }
    bool Open() const { return dev_->hrusb == S_OK && dev_->isOpen(); }
    bool Isp() const { return Open() && ispRunning; }
    RECT Requested() const {
        std::lock_guard<std::mutex> g(dev_->deviceMutex);
        return dev_->pendingRoi;
    }

    Dev* dev_ = nullptr;
    LinkAdapter link_{*this};
    SkipAdapter skipLink_{*this};
    DeviceCallScope::Done afterDone_ = nullptr;
    void* afterCtx_ = nullptr;
};
