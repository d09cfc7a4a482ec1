// Shared pieces of the pipeline-helper tests: a camera of the fake model with its settings store, and
// stand-ins for the frame drivers and the auto-exposure step that record what they were given.
#pragma once

#include "pipeline/helper/helper_drivers.h"
#include "pipeline/helper/pl_helper.h"
#include "tests/fakes/fake_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace helpertest {

// A fake camera with its store, opened (LoadConfig) and, when asked, started at its first resolution.
struct Camera {
    std::unique_ptr<Implcfg> store;
    std::unique_ptr<fakes::FakeModel> model;

    explicit Camera(const ModelInfo& info, fakes::FakeOptions options = {}, bool rgb = false,
                    bool god = false)
        : store(fakes::MemoryStore(info, rgb, god)),
          model(std::make_unique<fakes::FakeModel>(info, store.get(), options)) {}

    fakes::FakeModel* operator->() { return model.get(); }
    fakes::FakeModel& operator*() { return *model; }

    void Open() { model->LoadConfig(); }
    void Start(std::uint8_t resolution = 0) {
        const ModelInfo& m = *model->model;
        model->InitPipeLineStep1(resolution, m.res[resolution].width, m.res[resolution].height);
        model->InitPipeLineStep2();
    }
    void OpenAndStart() {
        Open();
        Start();
    }
    // A second camera object on the same store (as after closing and opening again).
    std::unique_ptr<fakes::FakeModel> Reopen(fakes::FakeOptions options = {}) {
        return std::make_unique<fakes::FakeModel>(*model->model, store.get(), options);
    }
};

// What the stand-in drivers saw.
struct DriverLog {
    std::mutex m;
    std::vector<std::string> calls;
    RECT lastAeRect{};
    bool lastAeHadRect = false;
    std::atomic<int> aeRuns{0};
    void add(std::string s) {
        std::lock_guard<std::mutex> g(m);
        calls.push_back(std::move(s));
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> g(m);
        return calls;
    }
};

// The auto-exposure stand-in: moves the wanted time toward `aeTargetTime` (under the context's lock, as the
// real step does) and answers `aeStable` once.
struct AeScript {
    std::uint32_t targetTime = 0; // 0: leave the time alone
    std::uint16_t targetGain = 0; // 0: leave the gain alone
    bool stableOnce = false;
};

// Installs recording stand-ins in the helper's driver table for the life of the scope.
class ScopedDrivers {
  public:
    ScopedDrivers();
    ~ScopedDrivers();
    ScopedDrivers(const ScopedDrivers&) = delete;
    ScopedDrivers& operator=(const ScopedDrivers&) = delete;

    static DriverLog& Log();
    static AeScript& Ae();

  private:
    PLHelperDrivers saved_;
};

} // namespace helpertest
