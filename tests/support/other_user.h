// Runs a part of a test as a user who is not root (POSIX only): in a child process of its own, as the user
// nobody when the test runs as root (as CI does, where every right would be granted), else as the test's own
// user. The child answers through its exit code; the test looks at the files it left.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lvxtest {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// The answers of RunAsAnotherUser that are not the body's own.
constexpr int kCouldNotBecomeOtherUser = 120;
constexpr int kBodyThrew = 121;

// The bound of one body's run, in seconds: far above any body of a passing test, and well under the CTest
// limit of the program (tests/CMakeLists.txt), so that a body that hangs fails its own test and the program
// goes on.
constexpr unsigned kOtherUserSeconds = 60;

inline bool RunningAsRoot() {
    return ::geteuid() == 0;
}

// Runs `body` in a child process, as nobody (with `groups` as its supplementary groups) when this process is
// root, and answers its exit code:
// - the body's answer;
// - kCouldNotBecomeOtherUser when the child could not become nobody;
// - kBodyThrew when the body threw: the child ends there, and never goes on with the rest of the test program
//   as the other user;
// - -1 when the child could not start or did not end by itself, as when the body is still running after
//   `seconds`: the child is then ended by SIGALRM.
inline int RunAsAnotherUser(const std::function<int()>& body, const std::vector<gid_t>& groups = {},
                            unsigned seconds = kOtherUserSeconds) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The alarm's default action ends the child, whatever this thread's signal mask was.
        std::signal(SIGALRM, SIG_DFL);
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        ::sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
        ::alarm(seconds);
        if (RunningAsRoot() && (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(kNoGroup) != 0 ||
                                ::setuid(kNobody) != 0))
            ::_exit(kCouldNotBecomeOtherUser);
        int code = kBodyThrew;
        try {
            code = body();
        } catch (...) {
        }
        std::fflush(nullptr);
        ::_exit(code);
    }
    if (pid < 0) return -1;
    int status = 0;
    pid_t ended = 0;
    do {
        ended = ::waitpid(pid, &status, 0);
    } while (ended < 0 && errno == EINTR);
    if (ended != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether the user RunAsAnotherUser runs as may reach `folder`: search every folder on its way. As root, a
// folder closed to others on the way (a temporary folder made 0700) keeps nobody out of everything under it,
// and a test that runs as nobody there cannot test what it means to.
inline bool OtherUserReaches(const std::string& folder) {
    return RunAsAnotherUser([&] { return ::access(folder.c_str(), X_OK) == 0 ? 0 : 1; }) == 0;
}

} // namespace lvxtest
