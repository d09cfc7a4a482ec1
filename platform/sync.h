// Events with the Win32 meaning (manual or auto reset, wait with timeout, wait for any of several) and
// threads that are created suspended and resumed in a fixed order. Timeouts count on plat::clock().
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace plat {

constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;
constexpr std::uint32_t kWaitObject0 = 0;
constexpr std::uint32_t kWaitTimeout = 0x102;

class Event {
public:
    explicit Event(bool manualReset = false, bool initialState = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    // Set, or one of the events it follows is.
    bool isSet() const;
    // True when the event was signalled within the timeout; an auto-reset event is consumed by the wait.
    bool wait(std::uint32_t timeoutMs = kInfinite);
    // From now on the event also reads as set while `a` or `b` (either may be null) is: a wait on it ends
    // when any of them is set, for one frame read that must end on two events. The events followed are
    // never consumed, and must outlive the following (follow(nullptr) ends it).
    void follow(Event* a, Event* b = nullptr);

private:
    friend std::uint32_t waitAny(Event* const* events, std::size_t count, std::uint32_t timeoutMs);
    bool signalled() const;
    bool manual_;
    bool state_;
    Event* followed_[2] = {nullptr, nullptr};
};

// Waits until one of the events is signalled: answers kWaitObject0 + the lowest index signalled (consuming it
// if auto-reset) or kWaitTimeout.
std::uint32_t waitAny(Event* const* events, std::size_t count, std::uint32_t timeoutMs);

// Wakes every timed wait so that it looks at the clock again (called when virtual time moves).
void notifyClockChanged();

// The operating system's id of the calling thread (GetCurrentThreadId on Windows).
std::uint32_t currentThreadId();

class Thread {
public:
    Thread() = default;
    ~Thread(); // joins a thread that is still joinable (resuming it first if it never ran)
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Creates the thread; it runs `body` once resume() is called (at once when `suspended` is false).
    bool create(std::function<void()> body, bool suspended = true);
    void resume();
    void join();
    bool joinable() const;
    // True when the caller is this thread.
    bool isCurrent() const;
    std::uint32_t id() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace plat
