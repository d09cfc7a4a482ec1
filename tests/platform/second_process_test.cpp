// This test program run a second time (tests/support/second_process.h): the wait for the second process's
// start mark ends as soon as the process has ended without making it, and the wait for its end is bounded: a
// process that hangs is ended, and the test goes on.
#include "tests/support/second_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

// The start mark of the second process.
constexpr char kMark[] = "LUMIVEX_TEST_SECOND_PROCESS_MARK";

TEST(SecondProcess, TheWaitsEndWhateverTheSecondProcessDoes) {
    const struct {
        const char* filter; // the case the second process runs
        bool marked;        // the wait for its start mark answers
        int seconds;        // the bound of the wait for its end
        int code;           // the wait for its end answers
    } cases[] = {
        {"SecondProcessRun.DISABLED_MarksAndEnds", true, lvxtest::kWaitSeconds, 0},
        {"SecondProcessRun.DISABLED_EndsWithoutAMark", false, lvxtest::kWaitSeconds, 5},
        {"SecondProcessRun.DISABLED_MarksAndHangs", true, 1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        lvxtest::TempDir dir;
        const auto mark = dir / "started";
        lvxtest::SecondProcess second(c.filter, kMark, mark.string());
        EXPECT_EQ(second.waitForMark(mark), c.marked);
        EXPECT_EQ(second.wait(c.seconds), c.code);
    }
}

void makeTheMark() {
    const char* mark = std::getenv(kMark);
    ASSERT_NE(mark, nullptr);
    std::ofstream{mark};
}

// The second processes of TheWaitsEndWhateverTheSecondProcessDoes, run only by it.
TEST(SecondProcessRun, DISABLED_MarksAndEnds) {
    makeTheMark();
}

TEST(SecondProcessRun, DISABLED_EndsWithoutAMark) {
    std::fflush(nullptr);
    std::_Exit(5);
}

TEST(SecondProcessRun, DISABLED_MarksAndHangs) {
    makeTheMark();
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

} // namespace
