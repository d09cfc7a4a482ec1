// The POSIX test helpers of the rights tests: a part of a test run as another user
// (tests/support/other_user.h) answers whatever its body does, and only the test goes on after it; the umask
// a test sets is put back however the test ends (tests/support/scoped_umask.h).
#ifndef _WIN32
#include "tests/support/other_user.h"
#include "tests/support/scoped_umask.h"
#include "tests/support/temp_dir.h"
#include "tests/support/watchdog.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A body that answers, one that throws (as the code under test may) and one that never ends: each answers
// this process, which goes on as itself, and only this process runs the code after the call (the line written
// after it is written once, by this process's user).
TEST(OtherUser, EveryBodyAnswersAndOnlyTheTestGoesOn) {
    const struct {
        const char* what;
        std::function<int()> body;
        unsigned seconds; // the bound of the body's run
        int answer;
    } cases[] = {
        {"a body that answers", [] { return 7; }, lvxtest::kOtherUserSeconds, 7},
        {"a body that throws", []() -> int { throw std::runtime_error("thrown by the code under test"); },
         lvxtest::kOtherUserSeconds, lvxtest::kBodyThrew},
        {"a body that never ends",
         []() -> int {
             for (;;)
                 ::pause();
         },
         1, -1},
    };
    const uid_t user = ::geteuid();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lvxtest::TempDir dir;
        // Open to the other user, so that a child that went on after the call would leave its line too.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
        const auto after = dir / "after";
        int answer = -2;
        {
            lvxtest::Watchdog dog(std::string(c.what) + " to answer");
            try {
                answer = lvxtest::RunAsAnotherUser(c.body, {}, c.seconds);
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
