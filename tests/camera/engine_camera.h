// The camera object over the fake model and a fake device, and what an application sees of it: shared by
// the capture-engine tests.
#pragma once

#include "camera/base_impl.h"
#include "core/config/implcfg.h"
#include "core/usb/usb_device.h"
#include "platform/clock.h"
#include "tests/fakes/fake_model.h"
#include "tests/support/settled_wait.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace enginetest {

inline const ResolutionEntry kRes[] = {{64, 48, 1, 1},
                                       {32, 24, 1, 2}}; // as many entries as the model records list

// `base` with two preview resolutions, the second w x h, both of them still resolutions too (no catalogued
// model has any).
inline ModelInfo WithStills(const ModelInfo& base, std::uint32_t w, std::uint32_t h) {
    ModelInfo i = base;
    i.previewCount = 2;
    i.stillCount = 2;
    i.res[1] = {w, h};
    return i;
}

// A device that is open as far as the engine asks.
class FakeDevice final : public CUsb {
  public:
    explicit FakeDevice(const ModelInfo* m) : CUsb(&resolution, 512, 1, m, LVX_W("0-1234")) { hrusb = S_OK; }
    void CloseUSB() override { ++closes; }
    HRESULT bSysInit(std::uint8_t) override { return S_OK; }
    void PrepareStream() override {}
    HRESULT Flush() override {
        ++flushes;
        return flushResult;
    }
    HRESULT DdrRealtime(bool on) override {
        std::lock_guard<std::mutex> g(m);
        realtimeWrites.push_back(on);
        return S_OK;
    }
    bool HasSequencer() override { return sequencer; }
    void OnRoiChanged() override { ++roiChanges; }
    // Every region update of the device aligns the region first.
    RECT* AlignRoi(RECT* out, const RECT* in) override {
        ++roiAligns;
        return CUsb::AlignRoi(out, in);
    }
    std::vector<bool> RealtimeWrites() {
        std::lock_guard<std::mutex> g(m);
        return realtimeWrites;
    }
    std::uint8_t resolution = 0;
    std::atomic<int> closes{0}, flushes{0}, roiChanges{0}, roiAligns{0};
    HRESULT flushResult = S_OK;
    bool sequencer = false;
    std::mutex m;
    std::vector<bool> realtimeWrites;
};

// Waits until `done()` holds, looking every millisecond (false after 20 s): for a count nothing signals.
template <class P> bool PollUntil(P done) {
    return lvxtest::WaitUntil(done, std::chrono::seconds(20));
}

// The camera object joined to the fake model (its helper) and the fake device.
class EngineCamera : public VelkorImpl<fakes::FakeModel> {
  public:
    explicit EngineCamera(std::unique_ptr<Implcfg> cfg, const ModelInfo& info = fakes::Plain8BitModel(),
                          CIo* ioLines = nullptr)
        : VelkorImpl<fakes::FakeModel>(64 * 48 * 2, &info, cfg.release(), kRes), fake(info, store),
          dev(&info) {
        helper = &fake;
        device = &dev;
        io = ioLines;
        modelObject = &fake;
        FirstUSB();
    }
    // A test that ends early (a failed assertion) would leave its stream running, and the stream's threads
    // would use the fake model and device after they are gone and keep the camera's end waiting: stopped
    // here, as close() does.
    ~EngineCamera() override {
        if (session.Started()) stop();
    }
    HRESULT StartCamera(std::uint32_t index) override {
        fake.InitPipeLineStep1(static_cast<std::uint8_t>(index), model->res[index].width,
                               model->res[index].height);
        return S_OK;
    }
    void StopCamera() override {}
    // Bytes of the buffer the pull renders a frame aside in (0 while no pull needed one).
    std::size_t PullScratchBytes() {
        const plat::LockGuard<plat::Mutex> l(pullMutex_);
        return pullScratch_.size();
    }
    // Queues a frame record as delivery would (pull tests).
    void Queue(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& bytes) {
        VelkorImageRecord r{};
        r.data = MakeRecordBuffer(bytes.size());
        std::memcpy(r.data, bytes.data(), bytes.size());
        r.info = {w, h, 3, 9, 9000};
        std::lock_guard<std::mutex> g(listMutex);
        imageQueue_.push_back(r);
    }
    std::size_t QueuedEvents() {
        plat::LockGuard<plat::Mutex> g(eventQueueMutex_);
        return eventQueue_.size();
    }
    // Fails the n-th worker creation from now (0: none).
    std::atomic<int> failCreateAt{0};
    // Worker threads made, and of those the ones whose work has begun and has ended: a stream whose workers
    // have all ended raises nothing more. Shared with the workers, which may outlive this part of the object.
    struct Workers {
        std::atomic<int> made{0}, begun{0}, ended{0};
    };
    const std::shared_ptr<Workers> workers = std::make_shared<Workers>();
    // Waits until every worker made so far has begun (false after 20 s).
    bool WaitWorkersBegun() {
        return PollUntil([w = workers] { return w->begun.load() == w->made.load(); });
    }
    // Waits until every worker made so far has ended by itself.
    bool WaitWorkersEnded() {
        return PollUntil([w = workers] { return w->ended.load() == w->made.load(); });
    }

    fakes::FakeModel fake;
    FakeDevice dev;

  protected:
    bool CreateWorker(plat::Thread& t, std::function<void()> body, bool suspended) override {
        if (failCreateAt.load() > 0 && --failCreateAt == 0) return false;
        ++workers->made; // before the thread can run
        auto counted = [w = workers, body = std::move(body)] {
            ++w->begun;
            body();
            ++w->ended;
        };
        if (BaseImpl::CreateWorker(t, std::move(counted), suspended)) return true;
        --workers->made;
        return false;
    }
};

// What the application saw.
struct Seen {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::uint32_t> sequences;
    std::vector<std::uint64_t> timestamps;
    std::vector<std::uint32_t> events;
    int nullFrames = 0;
    VelkorFrameInfo lastInfo{};

    void frame(const VelkorFrameInfo* info) {
        std::lock_guard<std::mutex> g(m);
        if (!info) {
            ++nullFrames;
        } else {
            sequences.push_back(info->sequence);
            timestamps.push_back(info->timestamp);
            lastInfo = *info;
        }
        cv.notify_all();
    }
    void event(std::uint32_t code) {
        std::lock_guard<std::mutex> g(m);
        events.push_back(code);
        cv.notify_all();
    }
    template <class P> bool waitFor(P pred, int seconds = 20) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(seconds), pred);
    }
    std::size_t frames() {
        std::lock_guard<std::mutex> g(m);
        return sequences.size();
    }
    int count(std::uint32_t code) {
        std::lock_guard<std::mutex> g(m);
        int n = 0;
        for (auto c : events)
            n += c == code;
        return n;
    }
};

// A call that does not return would hang the program: after 20 seconds (a bound on liveness, not on speed) it
// ends the program with a failure that names the call, and what `detail` tells of the moment, instead.
template <class F>
auto MustReturn(const char* what, F call, const std::function<std::string()>& detail = {}) {
    auto result = std::async(std::launch::async, call);
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: %s did not return%s%s\n", what, detail ? ": " : "",
                     detail ? detail().c_str() : "");
        std::fflush(stderr);
        std::_Exit(3);
    }
    return result.get();
}

inline void OnFrameV2(const void*, const VelkorFrameInfo* info, std::int32_t, void* ctx) {
    static_cast<Seen*>(ctx)->frame(info);
}
inline void OnEvent(std::uint32_t code, void* ctx) {
    static_cast<Seen*>(ctx)->event(code);
}

} // namespace enginetest
