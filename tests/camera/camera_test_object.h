// A camera object without a model behind it (no device, no pipeline helper), for the tests of the interface
// family and of what the camera object does on its own. Vignetting settings are kept as plain doubles so
// that the integer forms can be checked through them.
#pragma once

#include "camera/base_impl.h"

#include <string>
#include <vector>

namespace camtest {

inline const ModelInfo& PlainModel() {
    static const ModelInfo m = [] {
        ModelInfo i{};
        i.name = LVX_W("TestCam");
        i.flags = ModelFlag::Base | ModelFlag::Raw8;
        i.maxSpeed = 3;
        i.previewCount = 2;
        i.res[0] = {64, 48};
        i.res[1] = {32, 24};
        return i;
    }();
    return m;
}

inline const ResolutionEntry kTestResolutions[] = {{64, 48, 1, 1}, {32, 24, 1, 2}};

class ObjectOnly final : public VelkorImpl<void> {
  public:
    explicit ObjectOnly(const ModelInfo& info = PlainModel(), Implcfg* cfg = nullptr, bool* destroyed = nullptr)
        : VelkorImpl<void>(64 * 49 + 512, &info, cfg, kTestResolutions), destroyed_(destroyed) {}
    ~ObjectOnly() override {
        if (destroyed_) *destroyed_ = true;
    }

    HRESULT StartCamera(std::uint32_t) override { return S_OK; }
    void StopCamera() override { ++stopCameraCalls; }
    void PreprocessRaw(std::uint8_t*, int, int, std::uint8_t) override {}
    void ProcessFrame(std::uint8_t*, std::uint8_t, std::uint8_t*, void*, RECT*, std::uint8_t, std::uint8_t,
                      std::uint32_t) override {}

    HRESULT put_VignetAmount(double v) override {
        amount = v;
        return S_OK;
    }
    HRESULT get_VignetAmount(double* v) override {
        if (!v) return E_POINTER;
        *v = amount;
        return getResult;
    }
    HRESULT put_VignetStart(double v) override {
        start = v;
        return S_OK;
    }
    HRESULT get_VignetStart(double* v) override {
        if (!v) return E_POINTER;
        *v = start;
        return getResult;
    }

    double amount = 0, start = 0;
    HRESULT getResult = S_OK;
    int stopCameraCalls = 0;

  private:
    bool* destroyed_;
};

} // namespace camtest
