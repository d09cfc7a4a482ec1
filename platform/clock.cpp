/*
 * Supplies time through one replaceable global clock, backed by the operating system by default.
 * Installing a clock or advancing virtual time also notifies the waits, so that they look at the
 * time again.
 */
#include "platform/clock.h"

#include "platform/sync.h"

#include <chrono>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace plat {
namespace {

class SystemClock final : public Clock {
public:
    std::uint32_t tickCount() override {
#ifdef _WIN32
        return GetTickCount();
#else
        using namespace std::chrono;
        // Cutting to 32 bits makes the count wrap after about 49.7 days, so intervals must be
        // taken by unsigned subtraction.
        return static_cast<std::uint32_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
#endif
    }
    std::int64_t perfCounter() override {
#ifdef _WIN32
        LARGE_INTEGER v;
        QueryPerformanceCounter(&v);
        return v.QuadPart;
#else
        using namespace std::chrono;
        return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
#endif
    }
    std::int64_t perfFrequency() override {
#ifdef _WIN32
        LARGE_INTEGER v;
        QueryPerformanceFrequency(&v);
        return v.QuadPart;
#else
        // Matches perfCounter, which counts nanoseconds on this branch.
        return 1000000000;
#endif
    }
    void sleep(std::uint32_t ms) override {
#ifdef _WIN32
        Sleep(ms);
#else
        if (ms == 0)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
#endif
    }
};

SystemClock g_system;
std::atomic<Clock*> g_clock{&g_system};

} // namespace

Clock& clock() { return *g_clock.load(std::memory_order_acquire); }

void setClock(Clock* c) {
    g_clock.store(c ? c : &g_system, std::memory_order_release);
    // Notify only after the store, so that a woken wait reads the new clock.
    notifyClockChanged();
}

void VirtualClock::advance(std::uint32_t ms) {
    // Time moves before the wake-up; otherwise a wait could recheck against the old time.
    ms_.fetch_add(ms);
    notifyClockChanged();
}

} // namespace plat
