// A limit on every wait of a test: a test that waits for ever ends the program with a failure that names
// the test and what it waited for, instead of stalling the run.
//
// The whole run of a program made by lvx_test has a limit, counted from the program's start: its CTest time
// limit (LVX_TEST_SECONDS, set on every CTest test by cmake/Testing.cmake; the program's own TIMEOUT when run
// by hand) less a margin, so that the watchdog names the test that runs before CTest ends the program without
// a word. A wait that could last for ever (a thread join, an event, a frame count) is bounded too: a
// `Watchdog` in its scope names it.
#pragma once

#include <string>

namespace lvxtest {

// The limit of one wait, in seconds: far above any wait of a passing test, also under ThreadSanitizer or
// Wine on a slow machine.
constexpr int kWaitSeconds = 120;

// While it lives, the program ends (exit code 3) when `seconds` have passed, after printing
// "[ WATCHDOG ] <test>: waited <seconds> s for <what>". Nests; each one keeps its own limit.
class Watchdog {
  public:
    explicit Watchdog(std::string what, int seconds = kWaitSeconds);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

  private:
    unsigned long long id_;
};

// Joins `thread` (anything with a join()), bounded as a wait for `what`.
template <class Thread> void Join(Thread& thread, const std::string& what, int seconds = kWaitSeconds) {
    Watchdog dog(what, seconds);
    thread.join();
}

// The test that runs now, "Suite.Name" (empty outside a test).
std::string CurrentTest();

} // namespace lvxtest
