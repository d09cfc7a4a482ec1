// The camera object over the fake model with a device whose optional capabilities a test chooses (heartbeat,
// denoise, sequencer). The model object's binning byte is the device's, as in a real model, where one
// object is both; the camera counts the worker threads it starts, so a test sees whether a change restarted
// the stream.
#pragma once

#include "tests/camera/engine_camera.h"

#include <atomic>
#include <functional>
#include <memory>

namespace enginetest {

// `base` with flags added and removed.
inline ModelInfo WithFlags(const ModelInfo& base, std::uint64_t add, std::uint64_t remove = 0) {
    ModelInfo m = base;
    m.flags = (m.flags | add) & ~remove;
    return m;
}

class CapableDevice final : public CUsb {
  public:
    explicit CapableDevice(const ModelInfo* m) : CUsb(&resolution, 512, 1, m, LVX_W("0-4321")) {
        hrusb = S_OK;
    }
    void CloseUSB() override {}
    HRESULT bSysInit(std::uint8_t) override { return S_OK; }
    void PrepareStream() override {}
    void SetTriggerMode() override {}
    HRESULT DdrRealtime(bool) override { return S_OK; }
    bool HasSequencer() override { return sequencer; }
    bool HasDenoise() override { return denoise; }
    HRESULT SetHeartbeat(std::uint16_t value) override {
        heartbeat = value;
        return S_OK;
    }
    HRESULT GetHeartbeat(std::int32_t* value) override {
        if (!value) return E_POINTER;
        *value = heartbeat;
        return S_OK;
    }
    std::uint8_t resolution = 0;
    bool sequencer = false, denoise = false;
    std::int32_t heartbeat = 0;
};

class CapableCamera : public EngineCamera {
  public:
    explicit CapableCamera(const ModelInfo& info, std::unique_ptr<Implcfg> store = nullptr)
        : EngineCamera(store ? std::move(store) : fakes::MemoryStore(info), info), capable(&info) {
        device = &capable;
    }
    ~CapableCamera() override {
        if (session.Started()) stop(); // a test that failed half way leaves no thread behind
    }

    using BaseImpl::ImplPreviewFrame;

    CapableDevice capable;
    std::atomic<int> workersStarted{0};

  protected:
    bool CreateWorker(plat::Thread& t, std::function<void()> body, bool suspended) override {
        fake.binning = capable.binning; // read by the grabber as it starts
        ++workersStarted;
        return EngineCamera::CreateWorker(t, std::move(body), suspended);
    }
};

} // namespace enginetest
