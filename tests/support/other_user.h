// Runs a part of a test as a user who is not root (POSIX only): in a child process of its own, as the user
// nobody when the test runs as root (as CI does, where every right would be granted), else as the test's own
// user. The child answers through its exit code; the test looks at the files it left.
#pragma once

#include <cstdio>
#include <functional>
#include <vector>

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lvxtest {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

inline bool RunningAsRoot() {
    return ::geteuid() == 0;
}

// Runs `body` in a child process, as nobody (with `groups` as its supplementary groups) when this process is
// root, and answers its exit code: the body's answer, 120 when the child could not become nobody, -1 when it
// did not end by itself.
inline int RunAsAnotherUser(const std::function<int()>& body, const std::vector<gid_t>& groups = {}) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (RunningAsRoot() && (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(kNoGroup) != 0 ||
                                ::setuid(kNobody) != 0))
            ::_exit(120);
        const int code = body();
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace lvxtest
