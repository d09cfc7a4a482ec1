// The injectable clock: tick count in milliseconds (32-bit, wraps like GetTickCount), the performance
// counter and sleeping. Library code asks plat::clock() for time; tests install a VirtualClock so that long
// polls, timeouts and frame rates run on virtual time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace plat {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::uint32_t tickCount() = 0;
    virtual std::int64_t perfCounter() = 0;
    virtual std::int64_t perfFrequency() = 0;
    virtual void sleep(std::uint32_t ms) = 0;
    virtual bool isVirtual() const { return false; }
};

// The clock in force (the system clock unless a test installed another).
Clock& clock();
// Installs `c` (nullptr restores the system clock). The caller keeps `c` alive while it is installed.
void setClock(Clock* c);

// Time that moves only when told: advance() or a sleep() on any thread moves it forward. Waits with a
// timeout (plat::Event) end when virtual time passes their deadline.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(std::uint32_t startTick = 0) : ms_(startTick) {}
    std::uint32_t tickCount() override { return static_cast<std::uint32_t>(ms_.load()); }
    std::int64_t perfCounter() override { return static_cast<std::int64_t>(ms_.load()) * 10000; }
    std::int64_t perfFrequency() override { return 10000000; }
    void sleep(std::uint32_t ms) override { advance(ms); }
    bool isVirtual() const override { return true; }
    // Moves time forward and wakes every wait that is watching the clock.
    void advance(std::uint32_t ms);
    // Elapsed virtual milliseconds, not wrapped.
    std::uint64_t now() const { return ms_.load(); }

private:
    std::atomic<std::uint64_t> ms_;
};

// Installs a clock for the life of the scope.
class ScopedClock {
public:
    explicit ScopedClock(Clock& c) { setClock(&c); }
    ~ScopedClock() { setClock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

} // namespace plat
