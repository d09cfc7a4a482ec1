// One go signal for the threads of a test that must run together: each thread arrives and waits until all
// of them have arrived, then all go at once.
//
// Not std::latch: in the MinGW-w64 build of libstdc++ (GCC 12) a latch waits through the library's atomic
// wait, which now and then loses its wake-up. One thread then waits for ever while the other runs on alone,
// which under Wine showed as a program that stopped, or one that spun for many minutes on its own loop.
// A mutex and a condition variable lose no wake-up on any runtime.
#pragma once

#include "tests/support/watchdog.h"

#include <condition_variable>
#include <mutex>
#include <string>

namespace lvxtest {

class StartGate {
  public:
    explicit StartGate(int threads) : waiting_(threads) {}
    StartGate(const StartGate&) = delete;
    StartGate& operator=(const StartGate&) = delete;

    // Arrives, and returns once every thread has arrived. A thread that never arrives ends the program,
    // named by the watchdog.
    void ArriveAndWait() {
        std::unique_lock<std::mutex> l(m_);
        if (--waiting_ <= 0) {
            open_.notify_all();
            return;
        }
        Watchdog dog("the other threads to reach the start gate");
        open_.wait(l, [this] { return waiting_ <= 0; });
    }

  private:
    std::mutex m_;
    std::condition_variable open_;
    int waiting_;
};

} // namespace lvxtest
