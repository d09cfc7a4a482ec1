#include "platform/sync.h"

#include "platform/clock.h"
#include "platform/locks.h"

#include <chrono>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace plat {
namespace {

// One lock and one condition for every event: sets are rare (per frame at most) and a wait-any needs to be
// woken by any of its events, which a shared condition gives without waiter lists.
// Never destroyed: a thread still waiting at process exit must not meet a destroyed condition.
// Event::state_ and Event::followed_ are read and written only under this lock (the header cannot name it).
Mutex& eventMutex() {
    static auto* m = new Mutex;
    return *m;
}
CondVar& eventCond() {
    static auto* c = new CondVar;
    return *c;
}

// Waits on the shared condition until `ready()` holds or the timeout passes on plat::clock().
template <class Ready> bool waitUntil(UniqueLock<Mutex>& lock, std::uint32_t timeoutMs, Ready ready) {
    if (ready()) return true;
    if (timeoutMs == 0) return false;
    if (timeoutMs == kInfinite) {
        eventCond().wait(lock, ready);
        return true;
    }
    Clock& c = clock();
    if (!c.isVirtual()) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        return eventCond().wait_until(lock, deadline, ready);
    }
    const std::uint32_t start = c.tickCount();
    while (!ready()) {
        if (static_cast<std::uint32_t>(clock().tickCount() - start) >= timeoutMs) return false;
        eventCond().wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

Event::Event(bool manualReset, bool initialState) : manual_(manualReset), state_(initialState) {}
Event::~Event() = default;

void Event::set() {
    {
        LockGuard g(eventMutex());
        state_ = true;
    }
    eventCond().notify_all();
}

void Event::reset() {
    LockGuard g(eventMutex());
    state_ = false;
}

bool Event::signalled() const {
    // One level only: a followed event's own followers are not looked at.
    return state_ || (followed_[0] && followed_[0]->state_) || (followed_[1] && followed_[1]->state_);
}

bool Event::isSet() const {
    LockGuard g(eventMutex());
    return signalled();
}

bool Event::wait(std::uint32_t timeoutMs) {
    UniqueLock lock(eventMutex());
    if (!waitUntil(lock, timeoutMs, [this] { return signalled(); })) return false;
    if (!manual_) state_ = false;
    return true;
}

void Event::follow(Event* a, Event* b) {
    LockGuard g(eventMutex());
    followed_[0] = a;
    followed_[1] = b;
}

std::uint32_t waitAny(Event* const* events, std::size_t count, std::uint32_t timeoutMs) {
    UniqueLock lock(eventMutex());
    std::size_t hit = count;
    auto ready = [&] {
        for (std::size_t i = 0; i < count; ++i)
            if (events[i]->signalled()) {
                hit = i;
                return true;
            }
        return false;
    };
    if (!waitUntil(lock, timeoutMs, ready)) return kWaitTimeout;
    if (!events[hit]->manual_) events[hit]->state_ = false;
    return kWaitObject0 + static_cast<std::uint32_t>(hit);
}

void notifyClockChanged() {
    { LockGuard g(eventMutex()); }
    eventCond().notify_all();
}

std::uint32_t currentThreadId() {
#ifdef _WIN32
    return GetCurrentThreadId();
#else
    return static_cast<std::uint32_t>(::syscall(SYS_gettid));
#endif
}

struct Thread::State {
    Mutex m;
    CondVar cv;
    bool go GUARDED_BY(m) = false;
    bool started GUARDED_BY(m) = false;
    std::uint32_t id GUARDED_BY(m) = 0;
    std::thread::id stdId GUARDED_BY(m);
};

Thread::~Thread() {
    if (thread_.joinable()) {
        resume();
        thread_.join();
    }
}

bool Thread::create(std::function<void()> body, bool suspended) {
    if (thread_.joinable()) return false;
    state_ = std::make_shared<State>();
    auto st = state_;
    {
        LockGuard l(st->m);
        st->go = !suspended;
    }
    try {
        thread_ = std::thread([st, body = std::move(body)] {
            {
                UniqueLock l(st->m);
                st->id = currentThreadId();
                st->stdId = std::this_thread::get_id();
                st->started = true;
                st->cv.notify_all();
                while (!st->go)
                    st->cv.wait(l);
            }
            body();
        });
    } catch (...) {
        state_.reset();
        return false;
    }
    UniqueLock l(st->m);
    while (!st->started)
        st->cv.wait(l);
    return true;
}

void Thread::resume() {
    if (!state_) return;
    {
        LockGuard l(state_->m);
        state_->go = true;
    }
    state_->cv.notify_all();
}

void Thread::join() {
    if (thread_.joinable()) thread_.join();
}

bool Thread::joinable() const {
    return thread_.joinable();
}

bool Thread::isCurrent() const {
    if (!state_) return false;
    LockGuard l(state_->m);
    return state_->stdId == std::this_thread::get_id();
}

std::uint32_t Thread::id() const {
    if (!state_) return 0;
    LockGuard l(state_->m);
    return state_->id;
}

} // namespace plat
