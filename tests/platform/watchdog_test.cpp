// The test programs' watchdog: a test whose worker is never woken ends its program with a failure that names
// the test and what it waited for, instead of waiting for ever.
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

TEST(Watchdog, AWorkerNeverWokenEndsTheProgramNamingTheTestAndTheWait) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::mutex lock;
            std::condition_variable wake;
            bool woken = false;
            std::thread worker([&] {
                lvxtest::Watchdog dog("the worker's wake-up", 1);
                std::unique_lock<std::mutex> g(lock);
                wake.wait(g, [&] { return woken; }); // nobody wakes it
            });
            worker.join();
        },
        testing::ExitedWithCode(3),
        "Watchdog\\.AWorkerNeverWokenEndsTheProgramNamingTheTestAndTheWait: waited 1 s for the worker's "
        "wake-up");
}

TEST(Watchdog, AWaitThatEndsInTimeEndsNothing) {
    lvxtest::Watchdog outer("the outer wait", 1);
    { lvxtest::Watchdog inner("the inner wait", 1); }
    std::thread([] { lvxtest::Watchdog dog("a worker's short wait", 1); }).join();
    SUCCEED();
}

} // namespace
