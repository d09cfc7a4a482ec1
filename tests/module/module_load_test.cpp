// Loads the module with switches under HKLM "SYSTEM" and log files prepared next to it, then reads back what
// the start-up wrote. On Windows a copy of lumivex.ax is loaded and unloaded; elsewhere the start-up and the
// unload run directly, with the file hive as the registry.
#include "platform/host.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include "core/runtime/init_dll.h"
#endif

namespace {

namespace fs = std::filesystem;

// One registry value as the raw bytes handed to RegKey::set, so the type tag and the byte layout
// have to agree; dword() and text() build matching pairs.
struct Value {
    const plat::wchar16* name;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
};

// Splits the number lowest byte first, the layout of a REG_DWORD: 0x0102 becomes 02 01 00 00.
Value dword(const plat::wchar16* name, std::uint32_t v) {
    return {name,
            plat::kRegDword,
            {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)}};
}

// Widens each char to a 16-bit unit with a zero high byte, which is right for ASCII only. "3"
// becomes 33 00 00 00, four bytes like a DWORD, so in the "LogLevel as text" case only the type
// tells the two apart.
Value text(const plat::wchar16* name, const std::string& s) {
    Value v{name, plat::kRegSz, {}};
    for (char c : s)
        v.data.insert(v.data.end(), {static_cast<std::uint8_t>(c), 0});
    // The terminating 16-bit zero is part of the data and counts in its size.
    v.data.insert(v.data.end(), {0, 0});
    return v;
}

// Every switch a case writes has to be listed here, or it stays in the registry and reaches the
// cases that follow.
const plat::wchar16* const kUsedSwitches[] = {LVX_W("CpuPolicy"), LVX_W("LogLevel")};

// The result of remove is ignored, so a switch that was never set does no harm. A failed
// ASSERT_TRUE leaves only this function; the caller carries on.
void removeSwitches() {
    auto key = plat::RegKey::open(plat::RegRoot::LocalMachine, LVX_W("SYSTEM"), true);
    ASSERT_TRUE(key);
    for (const plat::wchar16* name : kUsedSwitches)
        key->remove(name);
}

// Carriage returns are dropped so that the same expected text fits both line endings. A file that
// can't be opened also reads as an empty string.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    std::erase(s, '\r');
    return s;
}

// True when a line of `content` is "[h:mm:ss.mmm][tid]" followed by `text`.
bool hasStampedLine(const std::string& content, const std::string& text) {
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < text.size() || line.compare(line.size() - text.size(), text.size(), text) != 0)
            continue;
        const std::string stamp = line.substr(0, line.size() - text.size());
        unsigned h = 0, m = 0, s = 0, ms = 0, tid = 0;
        int end = 0;
        // %n is not counted among the five conversions; it records how far the scan got, so stray
        // characters between stamp and text are refused. Because %2u also takes one digit, the
        // second colon must stand three places after the first: in "[9:05:07.012][12]" they are at
        // 2 and 5, while "[9:5:07.012][12]" fails.
        if (std::sscanf(stamp.c_str(), "[%u:%2u:%2u.%3u][%u]%n", &h, &m, &s, &ms, &tid, &end) == 5 &&
            static_cast<std::size_t>(end) == stamp.size() && stamp[stamp.find(':') + 3] == ':' && m < 60 &&
            s < 60)
            return true;
    }
    return false;
}

// A quarter of the processors, rounded down and capped at 4: 6 give 1, 32 give 4. Below four
// processors the result is 0, and the expected line then ends in 0.
std::uint32_t expectedUsageThreads() {
    const std::uint32_t n = plat::processorCount() / 4;
    return n < 4 ? n : 4;
}

class ModuleLoad : public ::testing::Test {
  protected:
    void SetUp() override {
        // Thread id and serial number together keep the folders of successive tests apart;
        // leftovers under the same name are cleared first.
        static std::atomic<int> serial{0};
        dir_ = fs::temp_directory_path() /
               ("lvx_module_" + std::to_string(plat::currentThreadId()) + "_" + std::to_string(serial++));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
#ifndef _WIN32
        // The hive lies beside the folder, not in it, because the tests count and delete
        // everything inside. The variable has to be set before removeSwitches opens the registry.
        setenv("LUMIVEX_REGISTRY",
               (dir_.parent_path() / (dir_.filename().string() + ".hive")).string().c_str(), 1);
        plat::setDebugOutputSink([](const char*){}); // lines written while no log file is open
#endif
        removeSwitches();
    }
    void TearDown() override {
        // Comes first because off Windows it still needs LUMIVEX_REGISTRY to find the hive.
        removeSwitches();
        std::error_code ec;
        // Windows normally refuses to delete a file that is still open, which turns a log handle
        // left behind by the unload into an error here.
        fs::remove_all(dir_, ec);
        EXPECT_FALSE(ec) << "the module left a file open: " << ec.message();
#ifndef _WIN32
        // The path is read from the variable, so the hive has to go before unsetenv.
        fs::remove(std::getenv("LUMIVEX_REGISTRY"), ec);
        unsetenv("LUMIVEX_REGISTRY");
        plat::setDebugOutputSink({});
#endif
    }

    // Places the module in the folder, loads it and unloads it.
    void loadModule() {
        const fs::path copy = dir_ / "lumivex.ax";
#ifdef _WIN32
        std::string source = LUMIVEX_MODULE_FILE;
        if (!source.empty() && source[0] == '/') source = "Z:" + source; // the build folder, seen from Wine
        std::replace(source.begin(), source.end(), '/', '\\');
        ASSERT_TRUE(CopyFileA(source.c_str(), copy.string().c_str(), FALSE)) << source;
        HMODULE module = LoadLibraryW(copy.wstring().c_str());
        ASSERT_NE(module, nullptr) << GetLastError();
        EXPECT_EQ(GetProcAddress(module, "InitDll"), nullptr); // nothing but the module's own exports
        // Unloading happens before the caller reads the folder, so the logs are checked in their
        // final state.
        EXPECT_TRUE(FreeLibrary(module));
#else
        // A placeholder keeps the number of files in the folder the same as on Windows.
        std::ofstream(copy, std::ios::binary) << "module";
        // The override gets the address of this string, so it stays in scope until the override is
        // cleared below.
        const plat::wstring16 path = plat::toWide(copy.string());
        plat::setModulePathOverride(&path);
        ReinitDll();
        UninitDll(false);
        ResetModuleState();
        plat::setModulePathOverride(nullptr);
#endif
    }

    fs::path dir_;
};

// `written` has to be one of `logFiles`, otherwise no file is checked as the chosen one. With
// `threadLine` false the chosen file must end up empty.
struct LoadCase {
    const char* what;
    std::vector<Value> switches;
    std::vector<const char*> logFiles; // prepared next to the module, each holding "old"
    const char* written;               // the file the start-up writes to; nullptr: none
    bool threadLine;                   // "InitDll: num cpu usage thread, N" expected in it
};

TEST_F(ModuleLoad, SwitchesAndLogFilesTakeEffect) {
    const LoadCase cases[] = {
        {"LogLevel 3, CpuPolicy 2, plain log",
         {dword(LVX_W("LogLevel"), 3), dword(LVX_W("CpuPolicy"), 2)},
         {"lumivex.log"},
         "lumivex.log",
         true},
        {"LogLevel 2, CpuPolicy 7, error log",
         {dword(LVX_W("LogLevel"), 2), dword(LVX_W("CpuPolicy"), 7)},
         {"lumivex.error.log"},
         "lumivex.error.log",
         true},
        {"LogLevel 1 has no extended lines",
         {dword(LVX_W("LogLevel"), 1), dword(LVX_W("CpuPolicy"), 2)},
         {"lumivex.verbose.log"},
         "lumivex.verbose.log",
         false},
        {"verbose log wins over debug log",
         {dword(LVX_W("CpuPolicy"), 2)},
         {"lumivex.debug.log", "lumivex.verbose.log"},
         "lumivex.verbose.log",
         false},
        {"debug log alone gives no extended lines",
         {dword(LVX_W("CpuPolicy"), 2)},
         {"lumivex.debug.log", "lumivex.log"},
         "lumivex.debug.log",
         false},
        {"LogLevel as text is ignored",
         {text(LVX_W("LogLevel"), "3"), dword(LVX_W("CpuPolicy"), 2)},
         {"lumivex.log"},
         "lumivex.log",
         false},
        {"CpuPolicy 0",
         {dword(LVX_W("LogLevel"), 3), dword(LVX_W("CpuPolicy"), 0)},
         {"lumivex.log"},
         "lumivex.log",
         false},
        {"no log file: nothing is created",
         {dword(LVX_W("LogLevel"), 3), dword(LVX_W("CpuPolicy"), 2)},
         {},
         nullptr,
         false},
    };
    const std::string threadLine = "InitDll: num cpu usage thread, " + std::to_string(expectedUsageThreads());
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts clean: the LogLevel 1 of the third case would otherwise still apply to
        // the fourth, which sets no LogLevel.
        removeSwitches();
        for (const fs::directory_entry& e : fs::directory_iterator(dir_))
            fs::remove(e.path());
        {
            // The inner block closes the key before the module starts.
            auto key = plat::RegKey::open(plat::RegRoot::LocalMachine, LVX_W("SYSTEM"), true);
            ASSERT_TRUE(key);
            for (const Value& v : c.switches)
                ASSERT_TRUE(key->set(v.name, v.type, v.data.data(), v.data.size()));
        }
        for (const char* f : c.logFiles)
            std::ofstream(dir_ / f, std::ios::binary) << "old\n";

        loadModule();
        // An ASSERT inside loadModule returns only from loadModule, so the failure has to be
        // picked up here.
        if (HasFatalFailure()) return;

        std::vector<std::string> present;
        for (const fs::directory_entry& e : fs::directory_iterator(dir_))
            present.push_back(e.path().filename().string());
        // The extra one is the module copy; the case without log files therefore expects exactly
        // one entry.
        EXPECT_EQ(present.size(), c.logFiles.size() + 1) << "no file is created";
        for (const char* f : c.logFiles) {
            const std::string content = readFile(dir_ / f);
            if (c.written && std::string(f) == c.written) {
                // The old text must be gone, which shows that the file is emptied and not appended
                // to.
                EXPECT_EQ(content.find("old"), std::string::npos) << f;
                // The line end is part of the search, so a count of 1 is not found in a line
                // ending in 12.
                const bool hasLine = content.find(threadLine + "\n") != std::string::npos;
                EXPECT_EQ(hasLine, c.threadLine) << f << ":\n" << content;
                if (c.threadLine) {
                    EXPECT_TRUE(hasStampedLine(content, threadLine)) << content;
                }
                if (!c.threadLine) {
                    // An empty file still proves the choice, since it held "old" before the load.
                    EXPECT_EQ(content, "") << f;
                }
            } else {
                // Log files that were not chosen keep their content untouched.
                EXPECT_EQ(content, "old\n") << f;
            }
        }
    }
}

// Reopens the key without the write argument and expects each query to fail, which confirms that
// removeSwitches, on which the other cases depend, really deletes.
TEST_F(ModuleLoad, SwitchesAreRemovedAfterwards) {
    removeSwitches();
    auto key = plat::RegKey::open(plat::RegRoot::LocalMachine, LVX_W("SYSTEM"));
    ASSERT_TRUE(key);
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    for (const plat::wchar16* name : kUsedSwitches)
        EXPECT_FALSE(key->query(name, type, data));
}

} // namespace
