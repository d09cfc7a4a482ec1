// The watchdog of every test program: one thread watches the limits of the waits that are armed, and one
// limit is armed for each test from its start to its end.
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace lvxtest {

// Each test case's limit in seconds, set for each program by lvx_test (cmake/Testing.cmake).
extern const int kCaseSeconds;

namespace {

using Clock = std::chrono::steady_clock;

struct Armed {
    Clock::time_point deadline;
    int seconds;
    std::string test;
    std::string what;
};

// Never destroyed: its thread runs until the process ends, and static destruction must not pull the lock
// or the waiting condition away from under it.
class Monitor {
  public:
    static Monitor& Get() {
        static Monitor* const monitor = new Monitor;
        return *monitor;
    }

    unsigned long long Arm(std::string what, int seconds) {
        Armed armed{Clock::now() + std::chrono::seconds(seconds), seconds, CurrentTest(), std::move(what)};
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
            std::fflush(stdout);
            std::fprintf(stderr, "\n[ WATCHDOG ] %s: waited %d s for %s; the program ends here\n",
                         a.test.empty() ? "(no test)" : a.test.c_str(), a.seconds, a.what.c_str());
            std::fflush(stderr);
            std::_Exit(3);
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::map<unsigned long long, Armed> armed_;
    unsigned long long last_ = 0;
    bool started_ = false;
};

// Arms the test's own limit at its start and disarms it at its end.
class EachTest : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        id_ = Monitor::Get().Arm("the test to end", kCaseSeconds);
    }
    void OnTestEnd(const testing::TestInfo&) override { Monitor::Get().Disarm(id_); }
    unsigned long long id_ = 0;
};

[[maybe_unused]] const bool installed = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new EachTest);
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
