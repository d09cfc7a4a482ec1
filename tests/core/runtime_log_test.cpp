/*
 * Checks which log file start-up opens and what a logged line looks like. A typical test prepares
 * files in the fixture's folder and runs ReinitDll, which opens one of them or none and sets
 * g_logFile and g_optionFlags to match. It then logs through LogPrint or TraceApi and reads the
 * result back, from the file if one was opened and otherwise from the captured debug output. The
 * files have to be in place before ReinitDll, since the choice is made there.
 */
#include "runtime_fixture.h"

#include "core/runtime/log.h"
#include "core/runtime/log_file.h"
#include "core/runtime/module_globals.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "tests/support/watchdog.h"

namespace {

using namespace runtime_test;

const char* const kAllLogFiles[] = {"lumivex.verbose.log", "lumivex.debug.log", "lumivex.error.log",
                                    "lumivex.log"};

struct LogFileCase {
    const char* what;
    std::vector<std::string> present;
    const char* opened; // nullptr: none
    // Expected g_optionFlags. 0x6000 is there without any file, and the opened file adds its own
    // bits: 0x100 for error, 0x200 for debug, 0x8000 for verbose and plain.
    std::uint32_t flags;
};

class LogFiles : public RuntimeTest {};

TEST_F(LogFiles, FirstExistingRowWins) {
    const LogFileCase cases[] = {
        {"verbose and debug", {"lumivex.verbose.log", "lumivex.debug.log"}, "lumivex.verbose.log", 0xE000},
        {"all four",
         {"lumivex.verbose.log", "lumivex.debug.log", "lumivex.error.log", "lumivex.log"},
         "lumivex.verbose.log",
         0xE000},
        {"debug, error and plain",
         {"lumivex.debug.log", "lumivex.error.log", "lumivex.log"},
         "lumivex.debug.log",
         0x6200},
        {"error and plain", {"lumivex.error.log", "lumivex.log"}, "lumivex.error.log", 0x6100},
        {"only plain", {"lumivex.log"}, "lumivex.log", 0xE000},
        {"none", {}, nullptr, 0x6000},
    };
    for (const LogFileCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The state of the round before is dropped before its files are deleted, because Windows
        // can refuse to remove a file that is still open.
        ResetModuleState();
        for (const char* f : kAllLogFiles)
            fs::remove(dir_ / f);
        for (const std::string& f : c.present)
            writeFile(f, "old content\n");
        ReinitDll();
        EXPECT_EQ(g_optionFlags, c.flags);
        EXPECT_EQ(g_logFile != nullptr, c.opened != nullptr);
        // The marker shows where lines go. In a file a stamp and the thread id stand before it, so
        // the check below begins at the closing bracket.
        LogPrint("%s: marker %d", "Test", 7);
        for (const char* f : kAllLogFiles) {
            const bool present = std::find(c.present.begin(), c.present.end(), f) != c.present.end();
            EXPECT_EQ(fs::exists(dir_ / f), present) << f; // no file is ever created
            if (!present) continue;
            const std::string text = readFile(f);
            if (c.opened && std::string(f) == c.opened) {
                EXPECT_EQ(text.find("old content"), std::string::npos) << f; // the old content is discarded
                EXPECT_NE(text.find("]Test: marker 7\n"), std::string::npos) << f;
            } else {
                EXPECT_EQ(text, "old content\n") << f;
            }
        }
        // A line goes to one place only: debug output gets the marker just when no file was
        // opened.
        EXPECT_EQ(debugHas("Test: marker 7"), c.opened == nullptr);
        // Captured lines add up over the rounds, and an old marker would satisfy the check of a
        // later one.
        clearDebug();
    }
}

// Works on path strings alone, so no file is needed. The part up to the last dot is kept and the
// row's ending follows it: "lumivex.ax" becomes "lumivex.verbose.log", and "lumivex." with nothing
// after the dot still works. Without a dot the result is empty.
TEST_F(LogFiles, NameReplacesEverythingAfterTheLastDot) {
    const LogFileRow& verbose = LogFileTable[0];
    const LogFileRow& plain = LogFileTable[3];
    EXPECT_EQ(LogFileName(LVX_W("C:\\dir\\lumivex.ax"), verbose), LVX_W("C:\\dir\\lumivex.verbose.log"));
    EXPECT_EQ(LogFileName(LVX_W("C:\\dir\\lumivex.ax"), plain), LVX_W("C:\\dir\\lumivex.log"));
    EXPECT_EQ(LogFileName(LVX_W("C:\\dir\\lumivex"), verbose), LVX_W(""));
    EXPECT_EQ(LogFileName(LVX_W("lumivex."), LogFileTable[2]), LVX_W("lumivex.error.log"));
}

TEST_F(LogFiles, ModuleWithoutDotOpensNothing) {
    // The test needs a path without any dot; one in a folder name above could be taken for the
    // last dot.
    ASSERT_EQ(dir_.string().find('.'), std::string::npos) << "temporary folder with a dot";
    setModuleFile("lumivex");
    writeFile("lumivex", "module");
    // Both files are bait: the module file itself, and the name reached by adding "log" without a
    // dot. Opening either would set g_logFile.
    writeFile("lumivexlog", "");
    ReinitDll();
    EXPECT_EQ(g_logFile, nullptr);
    EXPECT_EQ(g_optionFlags, 0x6000u);
}

TEST_F(LogFiles, UnknownModulePathOpensNothing) {
    const plat::wstring16 empty;
    // Points the override at an empty path; nullptr would instead lift the override, as TearDown
    // does.
    plat::setModulePathOverride(&empty);
    ReinitDll();
    EXPECT_EQ(g_logFile, nullptr);
    EXPECT_EQ(g_optionFlags, 0x6000u);
}

class LogLines : public RuntimeTest {
  protected:
    // Lines carry the id of the thread that logs, so the expected text is built from the id of the
    // test's own thread.
    std::string tid() const { return std::to_string(plat::currentThreadId()); }
};

TEST_F(LogLines, FileLineCarriesTheTickCountUnreducedHours) {
    // Ticks are milliseconds. 3723004 is 3600000 + 2 * 60000 + 3 * 1000 + 4, giving 1:02:03.004.
    // Hours are not reduced to days, so 90000000 gives 25:00:00.000, and the largest 32-bit tick
    // gives 1193 hours.
    const struct {
        std::uint32_t tick;
        const char* stamp;
    } cases[] = {
        {0, "[0:00:00.000]"},         {59999, "[0:00:59.999]"},     {3723004, "[1:02:03.004]"},
        {86399999, "[23:59:59.999]"}, {90000000, "[25:00:00.000]"}, {0xFFFFFFFFu, "[1193:02:47.295]"},
    };
    writeFile("lumivex.log", "");
    ReinitDll();
    ASSERT_NE(g_logFile, nullptr);
    std::string expected;
    for (const auto& c : cases) {
        // The virtual clock is in force only while scope lives, so each round starts from its own
        // tick.
        plat::VirtualClock clock(c.tick);
        plat::ScopedClock scope(clock);
        LogPrint("%s: at %u", "Stamp", c.tick);
        expected += std::string(c.stamp) + "[" + tid() + "]Stamp: at " + std::to_string(c.tick) + "\n";
    }
    // The whole file is compared, so a line that start-up itself wrote would fail the test too.
    EXPECT_EQ(readFile("lumivex.log"), expected);
}

TEST_F(LogLines, WithoutFileTheLineGoesToDebugOutput) {
    ReinitDll();
    ASSERT_EQ(g_logFile, nullptr);
    LogPrint("%s: <--", "thread_grabber");
    // Exactly one line also means that start-up sent nothing to debug output. ASSERT stops here,
    // since the next line reads element 0.
    ASSERT_EQ(debugLines().size(), 1u);
    EXPECT_EQ(debugLines()[0], "#:[" + tid() + "] thread_grabber: <--\n");
}

TEST_F(LogLines, LongTextIsCutNotOverrun) {
    const std::string longArg(5000, 'x');
    // Debug output: the whole line fits 2047 characters and the terminator.
    ReinitDll();
    LogPrint("%s: %s", "Long", longArg.c_str());
    ASSERT_EQ(debugLines().size(), 1u);
    const std::string line = debugLines()[0];
    EXPECT_EQ(line.size(), 2047u);
    EXPECT_EQ(line.rfind("#:[" + tid() + "] Long: xxx", 0), 0u);
    // The search starts right after the six characters of "Long: ". Finding nothing but x up to
    // the end shows that the newline was cut off as well.
    EXPECT_EQ(line.find_first_not_of('x', line.find("Long: ") + 6), std::string::npos);

    // Log file: the text is cut at 2047 characters, the line keeps its stamp and its end.
    writeFile("lumivex.log", "");
    ReinitDll();
    LogPrint("%s: %s", "Long", longArg.c_str());
    const std::string text = readFile("lumivex.log");
    const std::size_t start = text.find("]Long: ");
    ASSERT_NE(start, std::string::npos);
    // start is the position of the bracket, so the count begins at "Long: ": 2047 characters of
    // text and the newline. The stamp and thread id do not count towards the limit.
    EXPECT_EQ(text.size() - (start + 1), 2047u + 1u);
    EXPECT_EQ(text.back(), '\n');
}

// The printed name is "Velkor" and everything from the first underscore on, so "Other_put_HZ"
// comes out as "Velkor_put_HZ". A name without an underscore logs nothing, which is why five calls
// give four lines.
TEST_F(LogLines, TraceApiNamesTheCallFromItsFirstUnderscore) {
    ReinitDll();
    const std::string head = "#:[" + tid() + "] ";
    TraceApi("Velkor_Open", "%ls", L"cam1");
    TraceApi("Other_put_HZ", "%p, %d", static_cast<void*>(nullptr), 2);
    TraceApi("Velkor_put_RealTime", "%d", 1);
    TraceApi("NoUnderscore", "%d", 1);
    TraceApi("Velkor_Stop", "%s", std::string(3000, 'y').c_str());
    const auto lines = debugLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], head + "Velkor_Open: arg = (cam1)\n");
    // C libraries print a null pointer differently, so only the text around it is checked.
    EXPECT_EQ(lines[1].rfind(head + "Velkor_put_HZ: arg = (", 0), 0u);
    EXPECT_NE(lines[1].find(", 2)\n"), std::string::npos);
    EXPECT_EQ(lines[2], head + "Velkor_put_RealTime: arg = (1)\n");
    EXPECT_EQ(lines[3].size(), 2047u);
    EXPECT_EQ(lines[3].rfind(head + "Velkor_Stop: arg = (yyy", 0), 0u);
}

TEST_F(LogLines, LinesOfSeveralThreadsStayWhole) {
    writeFile("lumivex.log", "");
    ReinitDll();
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    // t is captured by value, because the loop goes on changing it while earlier threads already
    // run.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                LogPrint("%s: thread %d line %d end", "Many", t, i);
        });
    // Every thread has to end before the file is read, or the count below could come out short.
    for (auto& th : threads)
        lvxtest::Join(th, "a logging thread to end");
    std::istringstream in(readFile("lumivex.log"));
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        EXPECT_NE(line.find("]Many: thread "), std::string::npos) << line;
        EXPECT_EQ(line.substr(line.size() - 4), " end") << line;
    }
    // The order of the lines is left open, but a lost, split or joined line changes the total of
    // 800.
    EXPECT_EQ(n, kThreads * kLines);
}

} // namespace
