// The whole run's limit of the test watchdog: these cases end only by the watchdog, which must name the one
// that hangs (tests/watchdog/CMakeLists.txt checks its output).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Uses up most of the run's limit before the hang starts.
TEST(WatchdogLimit, EarlyCaseTakesItsTime) {
    std::this_thread::sleep_for(std::chrono::seconds(9));
}

TEST(WatchdogLimit, LateCaseHangs) {
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

} // namespace
