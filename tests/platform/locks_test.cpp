#include "platform/locks.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <type_traits>

namespace {

// The annotated locks are the std types inside, nothing more.
static_assert(sizeof(plat::Mutex) == sizeof(std::mutex));
static_assert(sizeof(plat::RecursiveMutex) == sizeof(std::recursive_mutex));
static_assert(sizeof(plat::UniqueLock<plat::Mutex>) == sizeof(std::unique_lock<std::mutex>));
static_assert(sizeof(plat::CondVar) == sizeof(std::condition_variable));
static_assert(std::is_empty_v<plat::Role>);

// A counter handed between two threads: each guarded field is read and written only under its lock, which the
// thread-safety pass checks in this file as in the product's.
struct HandOff {
    plat::Mutex m;
    plat::CondVar cv;
    int value GUARDED_BY(m) = 0;
    bool taken GUARDED_BY(m) = false;

    void Put(int v) EXCLUDES(m) {
        {
            plat::LockGuard g(m);
            value = v;
        }
        cv.notify_all();
    }
    int Take() EXCLUDES(m) {
        plat::UniqueLock l(m);
        while (value == 0)
            cv.wait(l);
        taken = true;
        const int v = value;
        l.unlock();
        cv.notify_all();
        return v;
    }
    bool Taken() EXCLUDES(m) {
        plat::LockGuard g(m);
        return taken;
    }
};

TEST(Locks, ConditionHandsAValueBetweenThreads) {
    HandOff h;
    int got = 0;
    std::thread t([&] { got = h.Take(); });
    h.Put(7);
    t.join();
    EXPECT_EQ(got, 7);
    EXPECT_TRUE(h.Taken());
}

TEST(Locks, UniqueLockReleasesAndTakesAgain) {
    plat::Mutex m;
    plat::UniqueLock l(m);
    EXPECT_TRUE(l.owns_lock());
    EXPECT_FALSE(m.try_lock()); // held by this thread's lock
    l.unlock();
    EXPECT_FALSE(l.owns_lock());
    const bool free = m.try_lock();
    if (free) m.unlock();
    EXPECT_TRUE(free);
    l.lock();
    EXPECT_TRUE(l.owns_lock());
}

TEST(Locks, DeferredLockTakesOnlyAFreeMutex) {
    plat::Mutex m;
    bool tookHeld = true;
    {
        plat::LockGuard g(m);
        std::thread([&] {
            plat::UniqueLock l(m, std::defer_lock);
            tookHeld = l.try_lock();
        }).join();
    }
    EXPECT_FALSE(tookHeld);
    plat::UniqueLock l(m, std::defer_lock);
    EXPECT_FALSE(l.owns_lock());
    EXPECT_TRUE(l.try_lock());
}

// Answers whether the holder of `r` takes it again; the analysis does not count a recursive mutex's holds, so
// the second hold is hidden from it.
bool TakeAgain(plat::RecursiveMutex& r) NO_THREAD_SAFETY_ANALYSIS {
    if (!r.try_lock()) return false;
    r.unlock();
    return true;
}

TEST(Locks, RecursiveMutexIsTakenAgainByItsHolder) {
    plat::RecursiveMutex r;
    plat::LockGuard outer(r);
    EXPECT_TRUE(TakeAgain(r));
    bool other = true;
    std::thread([&] {
        const bool took = r.try_lock();
        if (took) r.unlock();
        other = took;
    }).join();
    EXPECT_FALSE(other);
}

} // namespace
