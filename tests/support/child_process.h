// A child process of the test program (POSIX only): a part of a test run in a forked copy of the program,
// answering through its exit code, and a bounded wait for a child's end that ends the child at the bound,
// whatever it does meanwhile (it may hang, stop itself or ignore signals).
#pragma once

#include "tests/support/watchdog.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <thread>

#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lvxtest {

// The answers of RunInChild that are not the body's own.
constexpr int kChildEnded = -1;      // it did not end by itself within its bound: it was ended
constexpr int kChildNotStarted = -2; // fork failed; errno tells why
constexpr int kBodyThrew = 121;

// Whether the child `pid` has ended, reaping it and keeping its exit code in `code` (kChildEnded when a
// signal ended it); when it has not, this first waits up to `pause` for it.
inline bool ChildEnded(pid_t pid, std::chrono::milliseconds pause, int& code) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR)) {
        std::this_thread::sleep_for(pause);
        return false;
    }
    code = r == pid && WIFEXITED(status) ? WEXITSTATUS(status) : kChildEnded;
    return true;
}

// Ends the child `pid`, which has not ended by itself (SIGKILL ends a stopped child too), and reaps it.
inline void EndChild(pid_t pid) {
    Watchdog dog("the child process of the test to end once it was ended");
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Waits for the child `pid` to end, at most `bound`: its exit code, or kChildEnded when a signal ended it or
// it had not ended by then (it is then ended here).
inline int WaitForChild(pid_t pid, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int code = kChildEnded;
    while (!ChildEnded(pid, std::chrono::milliseconds(2), code))
        if (std::chrono::steady_clock::now() >= deadline) {
            EndChild(pid);
            return kChildEnded;
        }
    return code;
}

// Runs `body` in a child process and answers its exit code: the body's answer; kBodyThrew when it threw (the
// child ends there and never goes on with the rest of the test program); kChildEnded when it did not end
// within `bound`; kChildNotStarted when the child could not start.
inline int RunInChild(const std::function<int()>& body, std::chrono::milliseconds bound) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child also ends by itself at the bound (the timer's default action), should this process be
        // gone before it: whatever this thread's signal mask was.
        std::signal(SIGALRM, SIG_DFL);
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        ::sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
        itimerval timer{};
        timer.it_value.tv_sec = static_cast<time_t>(bound.count() / 1000);
        timer.it_value.tv_usec = static_cast<suseconds_t>(bound.count() % 1000 * 1000);
        ::setitimer(ITIMER_REAL, &timer, nullptr);
        int code = kBodyThrew;
        try {
            code = body();
        } catch (...) {
        }
        std::fflush(nullptr);
        ::_exit(code);
    }
    if (pid < 0) return kChildNotStarted;
    return WaitForChild(pid, bound);
}

} // namespace lvxtest
