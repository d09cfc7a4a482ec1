// Takes and releases of the CPU policy, its preparation at load and its end at unload.
//
// Unload and the loader lock: the module's detach handler runs under the loader lock, and a thread's exit
// needs that lock, so the handler must never wait for the CPU-usage threads. Each of them holds a reference
// to the module while it runs (plat::ModuleThread), so an unload by FreeLibrary cannot happen while one
// exists; at process end the system has already ended them. The detach handler therefore clears the user
// count and forgets the thread handles without waiting, and never takes the lock at process end (a thread
// ended by the system may have held it).
#include "core/runtime/cpu_policy.h"

#include "core/runtime/cpu_policy_internal.h"
#include "core/runtime/log.h"
#include "core/runtime/module_globals.h"
#include "platform/clock.h"

std::mutex g_cpuPolicyLock;
std::atomic<std::int32_t> g_cpuPolicyUsers{0};
PowerSaved g_powerSaved{};

namespace cpupolicy {

PowerLoad g_powerLoad = PowerLoad::None;

plat::PowerScheme* loadedPowerScheme() {
    return g_powerLoad == PowerLoad::Loaded ? plat::powerScheme() : nullptr;
}

void prepareUsage() {
    g_cpuUsageThreads = g_cpuCount / 4 < 4 ? g_cpuCount / 4 : 4;
    if (LogExtra(LOG_MASK_INFO)) LogPrint("%s: num cpu usage thread, %u", "InitDll", g_cpuUsageThreads);
    g_perfFrequency = plat::clock().perfFrequency();
}

void fallBackToUsage() {
    if (LogExtra(LOG_MASK_ERROR))
        LogPrint("%s: failed to init powrprof, force cpu policy to usage", "InitDll");
    g_cpuPolicy = 2;
}

} // namespace cpupolicy

using namespace cpupolicy;

void PrepareCpuPolicy() {
    g_powerLoad = PowerLoad::None;
    if (g_cpuPolicy == 1) {
        if (plat::powerScheme()) {
            // Loaded by the first take, outside the module's entry point.
            g_powerLoad = PowerLoad::Pending;
            return;
        }
        fallBackToUsage();
    }
    if (g_cpuPolicy == 2) prepareUsage();
}

void cpu_policy_hold(bool start, std::uint64_t modelFlags) {
    if (modelFlags & kModelFlagNoCpuPolicy) return;
    std::lock_guard<std::mutex> lock(g_cpuPolicyLock);
    if (start && g_cpuPolicy == 1 && g_powerLoad == PowerLoad::Pending) {
        plat::PowerScheme* ps = plat::powerScheme();
        if (ps && ps->load()) {
            g_powerLoad = PowerLoad::Loaded;
        } else {
            g_powerLoad = PowerLoad::None;
            fallBackToUsage();
            prepareUsage();
        }
    }
    if (g_cpuPolicy == 1) {
        if (start) {
            if (g_cpuPolicyUsers.fetch_add(1) == 0) start_cpu_powrprof();
        } else if (g_cpuPolicyUsers.load() > 0 && g_cpuPolicyUsers.fetch_sub(1) == 1) {
            stop_cpu_powrprof();
        }
    } else if (g_cpuPolicy == 2) {
        if (g_cpuUsageThreads == 0 || (modelFlags & kModelFlagNoCpuUsage)) return;
        if (start) {
            if (g_cpuPolicyUsers.fetch_add(1) == 0) startUsageThreads();
        } else if (g_cpuPolicyUsers.load() > 0 && g_cpuPolicyUsers.fetch_sub(1) == 1) {
            cleanup_cpu_usage();
        }
    }
}

void CpuPolicyDetach(bool processEnding) {
    if (g_cpuPolicy != 2) return;
    if (processEnding) {
        g_cpuPolicyUsers = 0;
        cleanup_cpu_usage(false);
        return;
    }
    std::lock_guard<std::mutex> lock(g_cpuPolicyLock);
    g_cpuPolicyUsers = 0;
    cleanup_cpu_usage(false);
}

void CpuPolicyTicket::take(std::uint64_t modelFlags) {
    if (held_) return;
    held_ = true;
    flags_ = modelFlags;
    cpu_policy_hold(true, modelFlags);
}

void CpuPolicyTicket::release() {
    if (!held_) return;
    held_ = false;
    cpu_policy_hold(false, flags_);
}

void ResetCpuPolicy() {
    std::lock_guard<std::mutex> lock(g_cpuPolicyLock);
    g_cpuPolicyUsers = 0;
    cleanup_cpu_usage(true);
    g_powerSaved = PowerSaved{};
    g_powerLoad = PowerLoad::None;
}
