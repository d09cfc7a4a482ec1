// The seams the module start-up and the CPU policy use: system times, module threads, power schemes.
#include "platform/module_thread.h"
#include "platform/power.h"
#include "platform/processor_load.h"
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Idle time is counted inside kernel time, so kernel plus user is the whole and busy time is that
// sum less idle.
TEST(SystemTimes, RealCountersMoveForwardAndKernelIncludesIdle) {
    plat::SystemTimes a, b;
    ASSERT_TRUE(plat::systemTimes(a));
    // Burn a little processor time so that the counters move.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    // Being volatile, the counter has to be written on each pass, so the loop stays real work.
    volatile unsigned sink = 0;
    while (std::chrono::steady_clock::now() < until)
        sink = sink + 1;
    ASSERT_TRUE(plat::systemTimes(b));
    EXPECT_GE(a.kernel, a.idle);
    EXPECT_GE(b.kernel, a.kernel);
    EXPECT_GE(b.user, a.user);
    EXPECT_GE(b.idle, a.idle);
    // Only the sum has to grow strictly: the burnt time may be booked as kernel or as user, so
    // either one alone may stand still.
    EXPECT_GT(b.kernel + b.user, a.kernel + a.user);
}

TEST(SystemTimes, OverrideAnswersUntilRemoved) {
    plat::setSystemTimesOverride([](plat::SystemTimes& t) {
        t = {30, 20, 10};
        return true;
    });
    plat::SystemTimes t;
    EXPECT_TRUE(plat::systemTimes(t));
    EXPECT_EQ(t.kernel, 30u);
    EXPECT_EQ(t.user, 20u);
    EXPECT_EQ(t.idle, 10u);
    plat::setSystemTimesOverride([](plat::SystemTimes&) { return false; });
    EXPECT_FALSE(plat::systemTimes(t));
    // The struct still held 30, 20 and 10 from the call before, so a sum of 0 shows that a failed
    // read clears its output.
    EXPECT_EQ(t.kernel + t.user + t.idle, 0u);
    // An empty function removes the override, which would otherwise outlive this case and answer
    // for later ones.
    plat::setSystemTimesOverride({});
}

TEST(ModuleThread, RunsAtOnceAndJoins) {
    std::atomic<int> ran{0};
    plat::ModuleThread t;
    EXPECT_FALSE(t.started());
    ASSERT_TRUE(t.start([&] { ran = 1; }));
    EXPECT_TRUE(t.started());
    lvxtest::Join(t, "the module thread to end");
    EXPECT_FALSE(t.started());
    EXPECT_EQ(ran.load(), 1);
    t.join(); // nothing left to wait for
}

TEST(ModuleThread, AbandonedThreadEndsOnItsOwn) {
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    {
        plat::ModuleThread t;
        ASSERT_TRUE(t.start([&] {
            while (!stop)
                std::this_thread::yield();
            ended = true;
        }));
        // The thread is still spinning here because stop is set only after the scope closes; a
        // destructor that waited for it would never return.
        t.abandon();
        EXPECT_FALSE(t.started());
    }
    stop = true;
    lvxtest::Watchdog dog("the abandoned thread to end");
    // This wait also keeps stop and ended alive until the thread has made its last use of them,
    // since it holds both by reference.
    while (!ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(ModuleThread, IdlePriorityIsAllowed) {
    plat::ModuleThread t;
    ASSERT_TRUE(t.start([] { plat::setCurrentThreadIdlePriority(); }));
    lvxtest::Join(t, "the idle thread to end");
}

TEST(PowerScheme, SystemFunctionsLoadOnlyWhereTheyExist) {
    plat::PowerScheme* system = plat::powerScheme();
#ifdef _WIN32
    ASSERT_NE(system, nullptr);
    // Wine lacks some of the entry points; Windows has them all. Either way a second load answers the same.
    const bool loaded = system->load();
    EXPECT_EQ(system->load(), loaded);
    if (loaded) {
        GUID active{};
        if (system->getActiveScheme(active)) {
            std::uint32_t type = 0, value = 0, size = 0;
            const GUID subgroup = {
                0x54533251, 0x82BE, 0x4824, {0x96, 0xC1, 0x47, 0xB6, 0x0B, 0x74, 0x0D, 0x00}};
            const GUID scaling = {
                0x6C2993B0, 0x8F48, 0x481F, {0xBC, 0xC6, 0x00, 0xDD, 0x27, 0x42, 0xAA, 0x06}};
            if (system->readValue(plat::PowerSource::AC, active, subgroup, scaling, type, value, size)) {
                // The value is read into 32 bits, so a longer one would not fit.
                EXPECT_LE(size, 4u);
            }
        }
    }
#else
    EXPECT_EQ(system, nullptr);
#endif
}

} // namespace
