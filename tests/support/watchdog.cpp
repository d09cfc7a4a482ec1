// The watchdog of every test program: one thread watches the limits of the waits that are armed, and one
// limit is armed for the whole run at the program's start.
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace lvxtest {

// The program's CTest time limit in seconds, compiled in by lvx_test (cmake/Testing.cmake): the limit of a
// run outside CTest. Constant-initialised, so it is set before any code of the program runs.
extern const int kTestSeconds;

namespace {

using Clock = std::chrono::steady_clock;

struct Armed {
    Clock::time_point deadline;
    int seconds;
    std::string test;
    std::string what;
    bool name_running = false; // names the test that runs when the limit runs out, not `test`
};

// Never destroyed: its thread runs until the process ends, and static destruction must not pull the lock
// or the waiting condition away from under it.
class Monitor {
  public:
    static Monitor& Get() {
        static Monitor* const monitor = new Monitor;
        return *monitor;
    }

    unsigned long long Arm(std::string what, int seconds, bool name_running = false) {
        Armed armed{Clock::now() + std::chrono::seconds(seconds), seconds, CurrentTest(), std::move(what),
                    name_running};
        std::lock_guard<std::mutex> g(lock_);
        const unsigned long long id = ++last_;
        armed_[id] = std::move(armed);
        if (!started_) {
            started_ = true;
            std::thread([this] { Watch(); }).detach();
        }
        changed_.notify_one();
        return id;
    }

    void Disarm(unsigned long long id) {
        std::lock_guard<std::mutex> g(lock_);
        armed_.erase(id);
        changed_.notify_one();
    }

    // The test that runs now (empty between tests), for a limit that names it when it runs out.
    void SetRunning(std::string test) {
        std::lock_guard<std::mutex> g(lock_);
        running_ = std::move(test);
    }

  private:
    void Watch() {
        std::unique_lock<std::mutex> g(lock_);
        for (;;) {
            if (armed_.empty()) {
                changed_.wait(g);
                continue;
            }
            auto first = armed_.begin();
            for (auto it = armed_.begin(); it != armed_.end(); ++it)
                if (it->second.deadline < first->second.deadline) first = it;
            // A copy: the entry may be disarmed (and erased) while this thread waits.
            const Clock::time_point deadline = first->second.deadline;
            if (Clock::now() < deadline) {
                changed_.wait_until(g, deadline);
                continue;
            }
            const Armed& a = first->second;
            const std::string& test = a.name_running ? running_ : a.test;
            std::fflush(stdout);
            std::fprintf(stderr, "\n[ WATCHDOG ] %s: waited %d s for %s; the program ends here\n",
                         test.empty() ? "(no test)" : test.c_str(), a.seconds, a.what.c_str());
            std::fflush(stderr);
            std::_Exit(3);
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::map<unsigned long long, Armed> armed_;
    std::string running_;
    unsigned long long last_ = 0;
    bool started_ = false;
};

// Tells the monitor which test runs, for the whole run's limit to name it.
class EachTest : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& test) override {
        Monitor::Get().SetRunning(std::string(test.test_suite_name()) + "." + test.name());
    }
    void OnTestEnd(const testing::TestInfo&) override { Monitor::Get().SetRunning(std::string()); }
};

// The CTest time limit of this run: LVX_TEST_SECONDS, which every CTest test of the project carries
// (cmake/Testing.cmake; the same program may run as several CTest tests, each with a limit of its own), else
// the program's own.
int CTestSeconds() {
    if (const char* text = std::getenv("LVX_TEST_SECONDS")) {
        char* end = nullptr;
        const long seconds = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && seconds > 0 && seconds <= 1000000)
            return static_cast<int>(seconds);
    }
    return kTestSeconds;
}

// The whole run's limit, armed at static initialisation, so that it counts from (near) the program's start as
// CTest's does: a hang in a late case, after the earlier cases used up most of the time, still ends named.
// The margin (a tenth, and 5 s) covers the process start before this point and the teardown after the last
// test (under Wine a process start alone costs about a second, more on a loaded machine).
[[maybe_unused]] const bool installed = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new EachTest);
    const int ctest = CTestSeconds();
    const int seconds = std::max(1, ctest * 9 / 10 - 5);
    Monitor::Get().Arm("the program to end (its CTest limit of " + std::to_string(ctest) +
                           " s, less a margin for start-up and teardown)",
                       seconds, true);
    return true;
}();

} // namespace

std::string CurrentTest() {
    const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
    return t ? std::string(t->test_suite_name()) + "." + t->name() : std::string();
}

Watchdog::Watchdog(std::string what, int seconds) : id_(Monitor::Get().Arm(std::move(what), seconds)) {}

Watchdog::~Watchdog() {
    Monitor::Get().Disarm(id_);
}

} // namespace lvxtest
