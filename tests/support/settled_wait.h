// A test's wait on a settled condition (a count, the device's own time stamp): it looks until the condition
// holds, with a limit far above any machine's time to reach it, and never waits for a moment of real time.
#pragma once

#include <chrono>
#include <thread>

namespace lvxtest {

// Long enough for any settled condition to come however busy the machine is: a limit, never a pause.
constexpr std::chrono::milliseconds kSettleLimit{60000};

// Looks at `done` every millisecond until it holds; false after `limit`.
template <class Done> bool WaitUntil(Done done, std::chrono::milliseconds limit = kSettleLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace lvxtest
