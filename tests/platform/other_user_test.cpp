// The POSIX test helpers of the rights tests: a part of a test run as another user
// (tests/support/other_user.h) answers whatever its body does, within its bound, and only the test goes on
// after it; where the other user cannot run at all, the test fails saying why; the umask a test sets is put
// back however the test ends (tests/support/scoped_umask.h).
#ifndef _WIN32
#include "tests/support/other_user.h"
#include "tests/support/scoped_umask.h"
#include "tests/support/temp_dir.h"
#include "tests/support/watchdog.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A body that answers, one that throws (as the code under test may) and bodies that never end, even one that
// stops itself or ignores the alarm: each answers this process within its bound, and this process goes on as
// itself; only this process runs the code after the call (the line written after it is written once, by this
// process's user).
TEST(OtherUser, EveryBodyAnswersAndOnlyTheTestGoesOn) {
    using std::chrono::milliseconds;
    constexpr milliseconds kShort(100); // the bound of the bodies that never end
    const struct {
        const char* what;
        std::function<int()> body;
        milliseconds bound;
        int answer;
    } cases[] = {
        {"a body that answers", [] { return 7; }, lvxtest::kOtherUserBound, 7},
        {"a body that throws", []() -> int { throw std::runtime_error("thrown by the code under test"); },
         lvxtest::kOtherUserBound, lvxtest::kBodyThrew},
        {"a body that never ends",
         []() -> int {
             for (;;)
                 ::pause();
         },
         kShort, lvxtest::kChildEnded},
        {"a body that stops itself",
         []() -> int {
             for (;;)
                 ::raise(SIGSTOP);
         },
         kShort, lvxtest::kChildEnded},
        {"a body that ignores the alarm",
         []() -> int {
             std::signal(SIGALRM, SIG_IGN);
             for (;;)
                 ::pause();
         },
         kShort, lvxtest::kChildEnded},
    };
    const uid_t user = ::geteuid();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lvxtest::TempDir dir;
        // Open to the other user, so that a child that went on after the call would leave its line too.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
        const auto after = dir / "after";
        int answer = -3;
        {
            // Far above every bound of the table: a body that is not ended at its bound ends the program
            // here.
            lvxtest::Watchdog dog(std::string(c.what) + " to answer", 90);
            try {
                answer = lvxtest::RunAsAnotherUser(c.body, {}, c.bound);
            } catch (...) {
                // Only in a child that let the body's exception out: it goes on below as the other user.
            }
        }
        std::ofstream(after, std::ios::app) << ::geteuid() << "\n";
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(::geteuid(), user);
        EXPECT_EQ(readAll(after), std::to_string(user) + "\n");
    }
}

// Takes from this process, which is root, the right to change its user (CAP_SETUID and CAP_SETGID, from its
// effective and permitted capabilities, for good); false when the system refuses.
bool dropTheRightToChangeUser() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    const std::uint32_t change = (1u << CAP_SETUID) | (1u << CAP_SETGID);
    data[0].effective &= ~change;
    data[0].permitted &= ~change;
    data[0].inheritable &= ~change;
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Where the other user's process cannot run at all, whether it reaches a folder is not known: the helper does
// not answer (which a test would take for a closed folder and skip, saying so) but fails the test, saying
// why. Each case runs in a process of its own, which it bars from running the other user's process: one that
// may start no process (its user's process limit set to 0; as root that is nobody, as the other user runs,
// since the limit does not hold for root), and, as root, one without the right to change its user.
TEST(OtherUser, WhereTheOtherUserCannotRunTheTestFailsSayingWhy) {
    const auto temp = std::filesystem::temp_directory_path().string();
    const struct {
        const char* what;
        bool asOtherUser; // the case's process runs as the other user, else as this process's user
        std::function<bool()> bar;
        const char* said;
    } cases[] = {
        {"no process may start", true,
         [] {
             const rlimit none{0, 0};
             return ::setrlimit(RLIMIT_NPROC, &none) == 0;
         },
         "the other user's process could not start: fork: "},
        {"root may not change its user", false, dropTheRightToChangeUser,
         "root could not become nobody to run as the other user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.asOtherUser && !lvxtest::RunningAsRoot()) {
            std::printf("skipped (%s): only root changes its user to run as the other user\n", c.what);
            continue;
        }
        const std::function<int()> barred = [&] {
            if (!c.bar()) return 3;
            try {
                lvxtest::OtherUserReaches(temp);
                return 1;
            } catch (const std::exception& e) {
                std::printf("%s\n", e.what());
                return std::string(e.what()).find(c.said) != std::string::npos ? 0 : 2;
            }
        };
        const int answer = c.asOtherUser ? lvxtest::RunAsAnotherUser(barred)
                                         : lvxtest::RunInChild(barred, lvxtest::kOtherUserBound);
        EXPECT_EQ(answer, 0) << "1: answered as if it knew, 2: said something else, 3: the bar was refused";
    }
}

// The other user reaches a folder only when it may search every folder on the way to it; as root, whom no
// folder is closed, the helper answers for nobody.
TEST(OtherUser, ReachesAFolderOnlyThroughFoldersItMaySearch) {
    if (!lvxtest::OtherUserReaches(std::filesystem::temp_directory_path().string()))
        GTEST_SKIP() << "the other user cannot reach the temporary folder: set TMPDIR to one it may search";
    const struct {
        mode_t mode; // of the folder on the way
        bool reached;
    } cases[] = {
        {0755, true},
        {0711, true},
        {0700, !lvxtest::RunningAsRoot()},
        {0000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        lvxtest::TempDir dir;
        const auto inner = dir / "inner";
        std::filesystem::create_directory(inner);
        ASSERT_EQ(::chmod(inner.c_str(), 0777), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), c.mode), 0);
        const bool reached = lvxtest::OtherUserReaches(inner.string());
        ::chmod(dir.path().c_str(), 0755);
        EXPECT_EQ(reached, c.reached);
    }
}

// Closes the umask for its scope, then fails as an ASSERT_* does: by returning at once.
void closeTheMaskThenFailEarly() {
    const lvxtest::ScopedUmask mask(0);
    ASSERT_TRUE(false) << "an early failure";
}

// A test that closes the umask and fails early leaves the program's mask as it was.
TEST(ScopedUmask, AnEarlyFailureLeavesTheMaskAsItWas) {
    const lvxtest::ScopedUmask program(027);
    EXPECT_FATAL_FAILURE(closeTheMaskThenFailEarly(), "an early failure");
    EXPECT_EQ(::umask(027), mode_t{027});
}

} // namespace
#endif
