/*
 * Reads the accumulated processor times, from an override if one is set and otherwise from the
 * system, in one common form where kernel includes idle. Busy time over an interval is therefore
 * the growth of kernel plus user minus idle.
 */
#include "platform/processor_load.h"

#include "platform/locks.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#endif

namespace plat {
namespace {

plat::Mutex g_lock;
std::function<bool(SystemTimes&)> g_override GUARDED_BY(g_lock);

#ifdef _WIN32
std::uint64_t fromFiletime(const FILETIME& f) {
    // Widened before the shift, as shifting a 32-bit value by 32 is undefined. High 1 and low 5
    // give 4294967301.
    return (static_cast<std::uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
}
#endif

} // namespace

bool systemTimes(SystemTimes& out) {
    out = SystemTimes{};
    {
        plat::LockGuard g(g_lock);
        if (g_override) return g_override(out);
    }
#ifdef _WIN32
    FILETIME idle, kernel, user;
    if (!GetSystemTimes(&idle, &kernel, &user)) return false;
    out.kernel = fromFiletime(kernel);
    out.user = fromFiletime(user);
    out.idle = fromFiletime(idle);
    return true;
#else
    // First line of /proc/stat: cpu user nice system idle iowait irq softirq steal ...
    std::FILE* f = std::fopen("/proc/stat", "r");
    if (!f) return false;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
    const int n = std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu", &user, &nice, &system, &idle,
                              &iowait, &irq, &softirq);
    std::fclose(f);
    // The first four counts are required; later ones that are absent stay 0.
    if (n < 4) return false;
    out.idle = idle + iowait;
    // Linux counts idle apart from system, so it is added here: system 30, irq 1, softirq 2, idle
    // 100 and iowait 7 give idle 107 and kernel 140.
    out.kernel = system + irq + softirq + out.idle;
    out.user = user + nice;
    return true;
#endif
}

void setSystemTimesOverride(std::function<bool(SystemTimes&)> fn) {
    plat::LockGuard g(g_lock);
    g_override = std::move(fn);
}

void setCurrentThreadIdlePriority() {
#ifdef _WIN32
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE);
#else
    sched_param p{};
    // SCHED_IDLE accepts no priority other than 0.
    p.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &p);
#endif
}

} // namespace plat
