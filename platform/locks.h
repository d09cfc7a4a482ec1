// The tree's locks, annotated for Clang's thread-safety analysis (platform/thread_annotations.h): a mutex, a
// recursive mutex, a scoped guard, a unique lock that can be released and taken again, a condition variable
// that waits with that unique lock, and a role for state that is handed between threads without a lock. The
// locks are the std types inside, with nothing added (the same size, the same code once inlined); the role
// is empty.
//
//   plat::Mutex m_;
//   int n_ GUARDED_BY(m_);
//   { plat::LockGuard g(m_); ++n_; }
//   { plat::UniqueLock l(m_); while (n_ == 0) cv_.wait(l); --n_; }
//
// The analysis looks at one function at a time and does not see into a lambda's caller: a predicate that
// reads guarded fields is written as a loop around wait(), or carries REQUIRES(m_) itself.
#pragma once

#include "platform/thread_annotations.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define LVX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LVX_THREAD_SANITIZER 1
#endif
#endif
#ifdef LVX_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace plat {

// Tells ThreadSanitizer that the mutex at `lock` is gone, to be called as its owner dies. The std mutexes
// end without a word to it (their destructors do nothing), so a later mutex at the same address, one of
// another object on the same stack, would inherit the order this one was taken in and make a cycle of
// locks that never met. A no-op in other builds.
inline void ForgetLock([[maybe_unused]] void* lock) {
#ifdef LVX_THREAD_SANITIZER
    __tsan_mutex_destroy(lock, 0);
#endif
}

class CAPABILITY("mutex") Mutex {
  public:
    Mutex() = default;
    ~Mutex() { ForgetLock(&m_); }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { m_.lock(); }
    void unlock() RELEASE() { m_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

    // Tells the analysis that the caller holds the lock, where it cannot see it (no check at run time).
    void assertHeld() const ASSERT_CAPABILITY(this) {}

    // The std mutex inside, for a std type that needs one.
    std::mutex& native() RETURN_CAPABILITY(this) { return m_; }

  private:
    std::mutex m_;
};

// Taken again by the thread that holds it. The analysis does not count: a function that takes it while its
// caller may already hold it says so with a comment, not with REQUIRES.
class CAPABILITY("mutex") RecursiveMutex {
  public:
    RecursiveMutex() = default;
    ~RecursiveMutex() { ForgetLock(&m_); }
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void lock() ACQUIRE() { m_.lock(); }
    void unlock() RELEASE() { m_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

    void assertHeld() const ASSERT_CAPABILITY(this) {}

    std::recursive_mutex& native() RETURN_CAPABILITY(this) { return m_; }

  private:
    std::recursive_mutex m_;
};

// A recursive mutex that counts the threads held up waiting for it, so that a thread waiting for another's
// hold shows (tests wait on the count, not on a pause). Taken with the std guards, as std::recursive_mutex.
class CountedRecursiveMutex {
  public:
    CountedRecursiveMutex() = default;
    ~CountedRecursiveMutex() { ForgetLock(&m_); }
    CountedRecursiveMutex(const CountedRecursiveMutex&) = delete;
    CountedRecursiveMutex& operator=(const CountedRecursiveMutex&) = delete;

    void lock() {
        if (m_.try_lock()) return;
        waiting_.fetch_add(1, std::memory_order_relaxed);
        m_.lock();
        waiting_.fetch_sub(1, std::memory_order_relaxed);
    }
    bool try_lock() { return m_.try_lock(); }
    void unlock() { m_.unlock(); }

    // Threads in lock() that found it held by another thread.
    int waiting() const { return waiting_.load(std::memory_order_relaxed); }

  private:
    std::recursive_mutex m_;
    std::atomic<int> waiting_{0};
};

// Holds `M` (Mutex or RecursiveMutex) from its construction to the end of its scope.
template <class M> class SCOPED_CAPABILITY LockGuard {
  public:
    explicit LockGuard(M& m) ACQUIRE(m) : m_(m) { m_.lock(); }
    // Takes over a lock the caller already holds.
    LockGuard(M& m, std::adopt_lock_t) REQUIRES(m) : m_(m) {}
    ~LockGuard() RELEASE() { m_.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

  private:
    M& m_;
};

// Holds `M` from its construction, or from lock() / a try_lock() that succeeds when constructed with
// std::defer_lock, to unlock() or the end of its scope; it may be released and taken again in between, and
// CondVar waits with it. Not movable: the analysis follows a lock only within the scope that holds it.
template <class M> class SCOPED_CAPABILITY UniqueLock {
    using Native = std::remove_reference_t<decltype(std::declval<M&>().native())>;

  public:
    explicit UniqueLock(M& m) ACQUIRE(m) : l_(m.native()) {}
    UniqueLock(M& m, std::defer_lock_t) EXCLUDES(m) : l_(m.native(), std::defer_lock) {}
    UniqueLock(M& m, std::adopt_lock_t) REQUIRES(m) : l_(m.native(), std::adopt_lock) {}
    ~UniqueLock() RELEASE() {}
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

    void lock() ACQUIRE() { l_.lock(); }
    bool try_lock() TRY_ACQUIRE(true) { return l_.try_lock(); }
    void unlock() RELEASE() { l_.unlock(); }
    bool owns_lock() const noexcept { return l_.owns_lock(); }

    // The std lock inside, for a std type that waits with one.
    std::unique_lock<Native>& native() noexcept { return l_; }

  private:
    std::unique_lock<Native> l_;
};

// A claim the analysis follows where no lock is taken: state handed from one thread to another by other means
// (an event, one thread's turn) is GUARDED_BY a Role, and the code that may touch it claims the role with a
// RoleScope (SharedRoleScope to only read it) for as long as it does. It costs
// nothing and excludes nothing: the comment beside the role says what orders its holders.
class CAPABILITY("role") Role {
  public:
    Role() = default;
    Role(const Role&) = delete;
    Role& operator=(const Role&) = delete;

    void claim() ACQUIRE() {}
    void drop() RELEASE() {}
    void claimShared() const ACQUIRE_SHARED() {}
    void dropShared() const RELEASE_SHARED() {}
};

// Claims a role (exclusively: the one thread that writes what it guards) for the rest of its scope.
class SCOPED_CAPABILITY RoleScope {
  public:
    explicit RoleScope(Role& r) ACQUIRE(r) : r_(r) { r_.claim(); }
    ~RoleScope() RELEASE() { r_.drop(); }
    RoleScope(const RoleScope&) = delete;
    RoleScope& operator=(const RoleScope&) = delete;

  private:
    Role& r_;
};

// Claims a role to read what it guards, for the rest of its scope.
class SCOPED_CAPABILITY SharedRoleScope {
  public:
    explicit SharedRoleScope(const Role& r) ACQUIRE_SHARED(r) : r_(r) { r_.claimShared(); }
    ~SharedRoleScope() RELEASE() { r_.dropShared(); }
    SharedRoleScope(const SharedRoleScope&) = delete;
    SharedRoleScope& operator=(const SharedRoleScope&) = delete;

  private:
    const Role& r_;
};

// A std::condition_variable that waits with a UniqueLock<Mutex>. The lock is held again when a wait returns,
// which is all the analysis needs to know.
class CondVar {
  public:
    CondVar() = default;
    CondVar(const CondVar&) = delete;
    CondVar& operator=(const CondVar&) = delete;

    void notify_one() noexcept { cv_.notify_one(); }
    void notify_all() noexcept { cv_.notify_all(); }

    void wait(UniqueLock<Mutex>& l) { cv_.wait(l.native()); }
    template <class Pred> void wait(UniqueLock<Mutex>& l, Pred ready) { cv_.wait(l.native(), ready); }
    template <class Rep, class Period>
    std::cv_status wait_for(UniqueLock<Mutex>& l, const std::chrono::duration<Rep, Period>& d) {
        return cv_.wait_for(l.native(), d);
    }
    template <class Rep, class Period, class Pred>
    bool wait_for(UniqueLock<Mutex>& l, const std::chrono::duration<Rep, Period>& d, Pred ready) {
        return cv_.wait_for(l.native(), d, ready);
    }
    template <class Clock, class Duration>
    std::cv_status wait_until(UniqueLock<Mutex>& l, const std::chrono::time_point<Clock, Duration>& t) {
        return cv_.wait_until(l.native(), t);
    }
    template <class Clock, class Duration, class Pred>
    bool wait_until(UniqueLock<Mutex>& l, const std::chrono::time_point<Clock, Duration>& t, Pred ready) {
        return cv_.wait_until(l.native(), t, ready);
    }

  private:
    std::condition_variable cv_;
};

} // namespace plat
