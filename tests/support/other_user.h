// Runs a part of a test as a user who is not root (POSIX only): in a child process of its own
// (tests/support/child_process.h), as the user nobody when the test runs as root (as CI does, where every
// right would be granted), else as the test's own user. The child answers through its exit code; the test
// looks at the files it left.
#pragma once

#include "tests/support/child_process.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

namespace lvxtest {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// The answer of RunAsAnotherUser when the child could not become nobody.
constexpr int kCouldNotBecomeOtherUser = 120;

// The bound of one body's run: far above any body of a passing test, and well under the CTest limit of the
// program (tests/CMakeLists.txt), so that a body that hangs fails its own test and the program goes on.
constexpr std::chrono::milliseconds kOtherUserBound = std::chrono::seconds(60);

inline bool RunningAsRoot() {
    return ::geteuid() == 0;
}

// Runs `body` in a child process (RunInChild), as nobody (with `groups` as its supplementary groups) when
// this process is root, and answers as RunInChild does, or kCouldNotBecomeOtherUser when the child could not
// become nobody (it says why on its standard error).
inline int RunAsAnotherUser(const std::function<int()>& body, const std::vector<gid_t>& groups = {},
                            std::chrono::milliseconds bound = kOtherUserBound) {
    return RunInChild(
        [&] {
            if (RunningAsRoot()) {
                const char* refused = ::setgroups(groups.size(), groups.data()) != 0 ? "setgroups"
                                      : ::setgid(kNoGroup) != 0                      ? "setgid"
                                      : ::setuid(kNobody) != 0                       ? "setuid"
                                                                                     : nullptr;
                if (refused) {
                    std::fprintf(stderr, "root could not become nobody: %s: %s\n", refused,
                                 std::strerror(errno));
                    return kCouldNotBecomeOtherUser;
                }
            }
            return body();
        },
        bound);
}

// Whether the user RunAsAnotherUser runs as may reach `folder`: search every folder on its way. As root, a
// folder closed to others on the way (a temporary folder made 0700) keeps nobody out of everything under it,
// and a test that runs as nobody there cannot test what it means to.
// When that user's process cannot run at all (it could not start, or root may not change its user), nothing
// tells whether it would reach the folder: this throws, saying why, which fails the test that asked.
inline bool OtherUserReaches(const std::string& folder) {
    const int answer = RunAsAnotherUser([&] { return ::access(folder.c_str(), X_OK) == 0 ? 0 : 1; });
    const int error = errno;
    switch (answer) {
    case 0:
    case 1:
        return answer == 0;
    case kChildNotStarted:
        throw std::runtime_error(std::string("the other user's process could not start: fork: ") +
                                 std::strerror(error));
    case kCouldNotBecomeOtherUser:
        throw std::runtime_error(
            "root could not become nobody to run as the other user: it lacks the right to "
            "change its user (CAP_SETUID and CAP_SETGID)");
    default:
        throw std::runtime_error("the other user's process did not answer whether it reaches " + folder +
                                 " (it answered " + std::to_string(answer) + ")");
    }
}

} // namespace lvxtest
