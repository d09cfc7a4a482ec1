// Pieces the streaming tests of the model lines share: the front buffer held at its fewest slots, the band
// workers sized as on eight processors, and the arrival of each frame at the data callback; and the wait on a
// settled condition every test shares.
#pragma once

#include "camera/velkor_types.h"
#include "core/runtime/module_globals.h"
#include "tests/support/settled_wait.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace camtest {

using lvxtest::kSettleLimit;
using lvxtest::WaitUntil;

// A module global set to `value` for the life of the scope, and given its old value back at the end.
class ScopedGlobal {
  public:
    ScopedGlobal(std::uint32_t& global, std::uint32_t value) : global_(global), saved_(global) {
        global_ = value;
    }
    ~ScopedGlobal() { global_ = saved_; }
    ScopedGlobal(const ScopedGlobal&) = delete;
    ScopedGlobal& operator=(const ScopedGlobal&) = delete;

  private:
    std::uint32_t& global_;
    std::uint32_t saved_;
};

// The fewest frame slots a camera streams with (the "FrontEnd" switch at its minimum): every start
// allocates them at the model's whole frame size, the largest cost of a start.
class FewestSlots : ScopedGlobal {
  public:
    FewestSlots() : ScopedGlobal(g_frontEndCount, 2) {}
};

// Every processor count sizes the pipeline's band workers as on a machine with eight: three workers beside
// the frame's own thread.
class EightProcessors : ScopedGlobal {
  public:
    EightProcessors() : ScopedGlobal(g_cpuCount, 8) {}
};

// When each frame reached the data callback, and the camera's own time stamp of it (the device's tick at the
// start of the frame, which the host's load does not move).
class FrameArrivals {
  public:
    static void Callback(const void*, const VelkorFrameInfo* info, std::int32_t, void* ctx) {
        auto* a = static_cast<FrameArrivals*>(ctx);
        std::lock_guard<std::mutex> g(a->m_);
        a->at_.push_back(std::chrono::steady_clock::now());
        a->stamps_.push_back(info && (info->flags & kFrameTimestampValid) ? info->timestamp : 0);
        a->cv_.notify_all();
    }
    // Waits until `n` frames in all have arrived; false after `timeout`.
    bool WaitFor(std::size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, timeout, [&] { return at_.size() >= n; });
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> g(m_);
        return at_.size();
    }
    std::chrono::steady_clock::time_point At(std::size_t i) {
        std::lock_guard<std::mutex> g(m_);
        return at_.at(i);
    }
    // Microseconds between the camera's time stamps of frames i - 1 and i.
    double GapUs(std::size_t i) {
        std::lock_guard<std::mutex> g(m_);
        return static_cast<double>(stamps_.at(i)) - static_cast<double>(stamps_.at(i - 1));
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::chrono::steady_clock::time_point> at_;
    std::vector<std::uint64_t> stamps_;
};

} // namespace camtest
