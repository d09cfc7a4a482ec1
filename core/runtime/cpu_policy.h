// The CPU policy: while at least one camera streams, keep the processors out of deep idle states, either by
// changing the processor idle settings of the active power scheme (policy 1) or by running a few idle-
// priority threads that spin in 1 ms turns (policy 2). Policy 0 does nothing. Chosen at load by CpuPolicy.
#pragma once

#include "platform/processor_load.h"
#include "platform/types.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

// Model flags that concern the policy.
constexpr std::uint64_t kModelFlagNoCpuUsage = 0x1000000;  // bit 24: never takes policy 2
constexpr std::uint64_t kModelFlagNoCpuPolicy = 0x2000000; // bit 25: never takes any policy

// Guards takes, releases and the unload clean-up. A std::mutex is ready from static initialisation, so it
// exists before InitDll runs and needs no deletion at unload.
extern std::mutex g_cpuPolicyLock;
// Started cameras holding the policy; the CPU-usage threads run while it is nonzero.
extern std::atomic<std::int32_t> g_cpuPolicyUsers;

// What policy 1 changed: AC scaling, AC demote, AC promote, DC scaling, DC demote, DC promote, and the
// scheme.
struct PowerSaved {
    std::uint8_t changed[6];
    std::uint32_t saved[6];
    GUID scheme;
};
extern PowerSaved g_powerSaved;

// The last step of InitDll: policy 1 keeps the power functions to be loaded at the first take (loading a
// library from the module's entry point can deadlock), or falls back to policy 2 on a system without them;
// policy 2 counts its threads and reads the performance-counter frequency.
void PrepareCpuPolicy();

// Takes (start) or releases the policy for one camera with the given model flags.
void cpu_policy_hold(bool start, std::uint64_t modelFlags);

// Policy 1: applies the streaming idle settings (first take) and restores them (last release).
void start_cpu_powrprof();
void stop_cpu_powrprof();

// Policy 2: body of one CPU-usage thread; one 1 ms spin on the performance counter, with Sleep(0) on every
// turn when `yield`; waits for the threads to end (or, with wait false, forgets them) and clears them.
void thread_cpu_usage();
void cpu_usage_spin(bool yield);
void cleanup_cpu_usage(bool wait = true);

// Busy percent between two samples: (dKernel + dUser - dIdle) * 100 / (dKernel + dUser); 0 when no time
// has passed between them (or the counters went backwards).
std::uint32_t CpuBusyPercent(const plat::SystemTimes& oldest, const plat::SystemTimes& newest);

// The last 50 samples of the system times; from the 50th sample on, add() answers the busy percent between
// the newest and the oldest sample.
class CpuUsageRing {
  public:
    static constexpr std::size_t kSize = 50;
    std::optional<std::uint32_t> add(const plat::SystemTimes& sample);

  private:
    plat::SystemTimes ring_[kSize]{};
    std::size_t next_ = 0;
    std::size_t count_ = 0;
};

// Module unload: with policy 2, clears the user count and lets the CPU-usage threads end without waiting for
// them (see cpu_policy.cpp). `processEnding`: the system has already ended every other thread.
void CpuPolicyDetach(bool processEnding);

// One camera's hold on the policy: take() and release() pair up whatever order they are called in (a second
// take without a release, or a release without a take, does nothing), so restarts stay balanced.
class CpuPolicyTicket {
  public:
    CpuPolicyTicket() = default;
    ~CpuPolicyTicket() { release(); }
    CpuPolicyTicket(const CpuPolicyTicket&) = delete;
    CpuPolicyTicket& operator=(const CpuPolicyTicket&) = delete;

    void take(std::uint64_t modelFlags);
    void release();
    bool held() const { return held_; }

  private:
    bool held_ = false;
    std::uint64_t flags_ = 0;
};

// For tests: CPU-usage threads started and not yet cleaned up, and those still inside thread_cpu_usage.
std::uint32_t CpuUsageThreadsHeld();
std::uint32_t CpuUsageThreadsRunning();
// For tests: ends the threads (waiting), clears the user count and what policy 1 saved or loaded.
void ResetCpuPolicy();
