// Policy 2: idle-priority threads that keep the processors busy in 1 ms spins while cameras stream, yielding
// on every turn while the machine is otherwise at least 20 % busy.
#include "core/runtime/cpu_policy.h"

#include "core/runtime/cpu_policy_internal.h"
#include "core/runtime/log.h"
#include "core/runtime/module_globals.h"
#include "platform/clock.h"
#include "platform/module_thread.h"

namespace {

constexpr std::uint32_t kMaxThreads = 4;
constexpr std::uint32_t kYieldBusyPercent = 20;

plat::ModuleThread g_threads[kMaxThreads];
std::atomic<std::uint32_t> g_running{0};

} // namespace

std::uint32_t CpuBusyPercent(const plat::SystemTimes& oldest, const plat::SystemTimes& newest) {
    // Differences as signed values: counters that went backwards give no load rather than a wrapped one.
    const auto delta = [](std::uint64_t a, std::uint64_t b) { return static_cast<std::int64_t>(b - a); };
    const std::int64_t kernel = delta(oldest.kernel, newest.kernel);
    const std::int64_t user = delta(oldest.user, newest.user);
    const std::int64_t idle = delta(oldest.idle, newest.idle);
    const std::int64_t total = kernel + user;
    if (kernel < 0 || user < 0 || total <= 0) return 0;
    std::int64_t busy = total - idle;
    if (busy <= 0) return 0;
    if (busy > total) busy = total;
    return static_cast<std::uint32_t>(static_cast<unsigned __int128>(busy) * 100 /
                                      static_cast<std::uint64_t>(total));
}

std::optional<std::uint32_t> CpuUsageRing::add(const plat::SystemTimes& sample) {
    ring_[next_] = sample;
    next_ = (next_ + 1) % kSize;
    if (count_ < kSize) ++count_;
    if (count_ < kSize) return std::nullopt;
    // The slot written next holds the oldest sample.
    return CpuBusyPercent(ring_[next_], sample);
}

void cpu_usage_spin(bool yield) {
    plat::Clock& clock = plat::clock();
    const std::int64_t start = clock.perfCounter();
    const std::int64_t turn = g_perfFrequency / 1000;
    // Also ends when the last camera releases the policy, so a release never waits on a stalled counter.
    while (clock.perfCounter() - start <= turn && g_cpuPolicyUsers.load(std::memory_order_relaxed) != 0) {
        if (yield) clock.sleep(0);
    }
}

void thread_cpu_usage() {
    ++g_running;
    if (LogExtra(LOG_MASK_INFO)) LogPrint("%s: <--", "thread_cpu_usage");
    plat::setCurrentThreadIdlePriority();
    CpuUsageRing ring;
    while (g_cpuPolicyUsers.load() != 0) {
        plat::SystemTimes sample;
        plat::systemTimes(sample);
        const std::optional<std::uint32_t> busy = ring.add(sample);
        cpu_usage_spin(busy && *busy >= kYieldBusyPercent);
    }
    if (LogExtra(LOG_MASK_INFO)) LogPrint("%s: -->", "thread_cpu_usage");
    --g_running;
}

namespace cpupolicy {

void startUsageThreads() {
    const std::uint32_t n = g_cpuUsageThreads < kMaxThreads ? g_cpuUsageThreads : kMaxThreads;
    // A thread that cannot be created is simply not there; the others run and are waited for.
    for (std::uint32_t i = 0; i < n; ++i)
        g_threads[i].start(&thread_cpu_usage);
}

} // namespace cpupolicy

void cleanup_cpu_usage(bool wait) {
    if (LogExtra(LOG_MASK_INFO)) LogPrint("%s", "cleanup_cpu_usage");
    for (plat::ModuleThread& t : g_threads) {
        if (wait)
            t.join();
        else
            t.abandon();
    }
}

std::uint32_t CpuUsageThreadsHeld() {
    std::uint32_t n = 0;
    for (const plat::ModuleThread& t : g_threads)
        n += t.started() ? 1 : 0;
    return n;
}

std::uint32_t CpuUsageThreadsRunning() {
    return g_running.load();
}
