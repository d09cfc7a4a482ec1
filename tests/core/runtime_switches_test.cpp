/*
 * Checks how start-up turns registry values into the module's globals. A Switches test stores
 * values under the SYSTEM key, runs ReinitDll and looks at the globals, often all at once by
 * comparing current() with a Globals. The defaults of Globals are the state after a start-up
 * without switches, so a test changes only what its switch should change, and a switch that
 * touches something else shows up as well. The SwitchRecords test goes around registry and
 * start-up: it passes encoded records through a MemoryKey straight to ReadSwitches, and can write
 * them out as seed files.
 */
#include "runtime_fixture.h"
#include "runtime_switch_records.h"

#include "core/runtime/log.h"
#include "core/runtime/module_globals.h"
#include "core/runtime/switches.h"

namespace {

using namespace runtime_test;

// current() fills the members by position, so both lists have to keep the same order; swapping two
// members of one type would still compile. flags and cpuCount are set during start-up, the latter
// from the fixture's override of 2, while the others are load values.
struct Globals {
    std::uint32_t flags = 0x6000, cpuCount = 2;
    std::int32_t policy = 1;
    std::uint32_t defect = 1, slowGrab = 0xFFFFFFFF, frontEnd = 4, backEnd = 3;
    std::int32_t realTime = 0;
    std::uint32_t ispGamma = 1, ispMatrix = 1, ispWB = 1, pipelineMatrix = 1, pipelineWB = 1,
                  usageThreads = 0;
    // Being defaulted, the comparison takes in a newly added member without further change.
    bool operator==(const Globals&) const = default;
};

Globals current() {
    return {g_optionFlags,   g_cpuCount,       g_cpuPolicy,       g_defectFix,      g_slowGrabMs,
            g_frontEndCount, g_backEndCount,   g_realTimeDefault, g_ispGamma,       g_ispMatrix,
            g_ispWB,         g_pipelineMatrix, g_pipelineWB,      g_cpuUsageThreads};
}

// GoogleTest uses this to print both sides of a failed comparison. Only the flags are in hex, so
// the stream is set back to decimal right after them.
std::ostream& operator<<(std::ostream& os, const Globals& g) {
    return os << std::hex << "flags 0x" << g.flags << std::dec << " cpus " << g.cpuCount << " policy "
              << g.policy << " defect " << g.defect << " slowGrab " << g.slowGrab << " front " << g.frontEnd
              << " back " << g.backEnd << " realTime " << g.realTime << " isp " << g.ispGamma << g.ispMatrix
              << g.ispWB << " pipeline " << g.pipelineMatrix << g.pipelineWB << " threads " << g.usageThreads;
}

// Returns the bytes instead of storing them, so a case can pair them with another type, as
// "FrontEnd as 4 binary bytes" does.
std::vector<std::uint8_t> dword(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

struct SwitchCase {
    const char* what;
    // nullptr stores no value at all, as in the "nothing set" case.
    const plat::wchar16* name;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
    // Changes a default Globals into the expected one. An empty body means that the stored value
    // has no effect.
    void (*expect)(Globals&);
};

class Switches : public RuntimeTest {
  protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // Policy 1 stays policy 1 (its functions are loaded later), whatever the system.
        plat::setPowerSchemeOverride(&power_);
    }
    // As a member of the fixture it is still alive when TearDown lifts the override that points to
    // it.
    FakePowerScheme power_;
};

// FrontEnd and BackEnd are held between 2 and 1024: 0 and 1 become 2, while 5000 and 7000 become
// 1024. CpuPolicy stops at 2, even for 0xFFFFFFFF, which would be -1 if compared as a signed
// number. RealTime 9 also becomes 2.
TEST_F(Switches, EachValueWithItsClamp) {
    // Only a DWORD of exactly four bytes counts; text, binary data and DWORDs of two or eight
    // bytes leave the default. DisableSIMD and DisableIPP need the exact guard value and then
    // clear 0x4000 and 0x2000 of the flags. LogLut 5 adds 0x1000. LogLevel 1 adds 0x100, 2 adds
    // 0x10200, and 3 or 9 adds 0x18000, so 0x6000 becomes 0x1E000.
    const SwitchCase cases[] = {
        {"nothing set", nullptr, 0, {}, [](Globals&) {}},
        {"FrontEnd 0", LVX_W("FrontEnd"), plat::kRegDword, dword(0), [](Globals& g) { g.frontEnd = 2; }},
        {"FrontEnd 1", LVX_W("FrontEnd"), plat::kRegDword, dword(1), [](Globals& g) { g.frontEnd = 2; }},
        {"FrontEnd 3", LVX_W("FrontEnd"), plat::kRegDword, dword(3), [](Globals& g) { g.frontEnd = 3; }},
        {"FrontEnd 1024", LVX_W("FrontEnd"), plat::kRegDword, dword(1024),
         [](Globals& g) { g.frontEnd = 1024; }},
        {"FrontEnd 5000", LVX_W("FrontEnd"), plat::kRegDword, dword(5000),
         [](Globals& g) { g.frontEnd = 1024; }},
        {"FrontEnd as text", LVX_W("FrontEnd"), plat::kRegSz, {'5', 0, 0, 0}, [](Globals&) {}},
        {"FrontEnd as 4 binary bytes", LVX_W("FrontEnd"), plat::kRegBinary, dword(5), [](Globals&) {}},
        {"FrontEnd as a 2-byte dword", LVX_W("FrontEnd"), plat::kRegDword, {5, 0}, [](Globals&) {}},
        {"FrontEnd as an 8-byte dword",
         LVX_W("FrontEnd"),
         plat::kRegDword,
         {5, 0, 0, 0, 0, 0, 0, 0},
         [](Globals&) {}},
        {"BackEnd 1", LVX_W("BackEnd"), plat::kRegDword, dword(1), [](Globals& g) { g.backEnd = 2; }},
        {"BackEnd 7000", LVX_W("BackEnd"), plat::kRegDword, dword(7000),
         [](Globals& g) { g.backEnd = 1024; }},
        {"BackEnd 9", LVX_W("BackEnd"), plat::kRegDword, dword(9), [](Globals& g) { g.backEnd = 9; }},
        {"CpuPolicy 0", LVX_W("CpuPolicy"), plat::kRegDword, dword(0), [](Globals& g) { g.policy = 0; }},
        {"CpuPolicy 2", LVX_W("CpuPolicy"), plat::kRegDword, dword(2), [](Globals& g) { g.policy = 2; }},
        {"CpuPolicy 7", LVX_W("CpuPolicy"), plat::kRegDword, dword(7), [](Globals& g) { g.policy = 2; }},
        {"CpuPolicy 0xFFFFFFFF", LVX_W("CpuPolicy"), plat::kRegDword, dword(0xFFFFFFFF),
         [](Globals& g) { g.policy = 2; }},
        {"DisableSIMD 1", LVX_W("DisableSIMD"), plat::kRegDword, dword(1), [](Globals&) {}},
        {"DisableSIMD guard", LVX_W("DisableSIMD"), plat::kRegDword, dword(0x1D15AB1E),
         [](Globals& g) { g.flags = 0x2000; }},
        {"DisableIPP 1", LVX_W("DisableIPP"), plat::kRegDword, dword(1), [](Globals&) {}},
        {"DisableIPP guard", LVX_W("DisableIPP"), plat::kRegDword, dword(0x1D15AB1E),
         [](Globals& g) { g.flags = 0x4000; }},
        {"LogLut 5", LVX_W("LogLut"), plat::kRegDword, dword(5), [](Globals& g) { g.flags = 0x7000; }},
        {"LogLut 0", LVX_W("LogLut"), plat::kRegDword, dword(0), [](Globals&) {}},
        {"DisableDefect 1", LVX_W("DisableDefect"), plat::kRegDword, dword(1),
         [](Globals& g) { g.defect = 0; }},
        {"DisableDefect 0", LVX_W("DisableDefect"), plat::kRegDword, dword(0), [](Globals&) {}},
        {"LogLevel 0", LVX_W("LogLevel"), plat::kRegDword, dword(0), [](Globals&) {}},
        {"LogLevel 1", LVX_W("LogLevel"), plat::kRegDword, dword(1), [](Globals& g) { g.flags = 0x6100; }},
        {"LogLevel 2", LVX_W("LogLevel"), plat::kRegDword, dword(2), [](Globals& g) { g.flags = 0x16200; }},
        {"LogLevel 3", LVX_W("LogLevel"), plat::kRegDword, dword(3), [](Globals& g) { g.flags = 0x1E000; }},
        {"LogLevel 9", LVX_W("LogLevel"), plat::kRegDword, dword(9), [](Globals& g) { g.flags = 0x1E000; }},
        {"SlowGrab 0", LVX_W("SlowGrab"), plat::kRegDword, dword(0), [](Globals& g) { g.slowGrab = 0; }},
        {"SlowGrab 250", LVX_W("SlowGrab"), plat::kRegDword, dword(250),
         [](Globals& g) { g.slowGrab = 250; }},
        {"RealTime 1", LVX_W("RealTime"), plat::kRegDword, dword(1), [](Globals& g) { g.realTime = 1; }},
        {"RealTime 9", LVX_W("RealTime"), plat::kRegDword, dword(9), [](Globals& g) { g.realTime = 2; }},
        {"IspGamma 0", LVX_W("IspGamma"), plat::kRegDword, dword(0), [](Globals& g) { g.ispGamma = 0; }},
        {"IspGamma 7", LVX_W("IspGamma"), plat::kRegDword, dword(7), [](Globals&) {}},
        {"IspMatrix 0", LVX_W("IspMatrix"), plat::kRegDword, dword(0), [](Globals& g) { g.ispMatrix = 0; }},
        {"IspWB 0", LVX_W("IspWB"), plat::kRegDword, dword(0), [](Globals& g) { g.ispWB = 0; }},
        {"PipelineMatrix 0", LVX_W("PipelineMatrix"), plat::kRegDword, dword(0),
         [](Globals& g) { g.pipelineMatrix = 0; }},
        {"PipelineWB 0", LVX_W("PipelineWB"), plat::kRegDword, dword(0),
         [](Globals& g) { g.pipelineWB = 0; }},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the value of the row before, so that each row tests its switch alone.
        clearSwitches();
        if (c.name) setRaw(c.name, c.type, c.data);
        // Nothing else resets the globals between rows, so the table also relies on ReinitDll
        // starting from the load values: "FrontEnd as text" expects 4 although the row before it
        // left 1024.
        ReinitDll();
        Globals expected;
        c.expect(expected);
        EXPECT_EQ(current(), expected);
    }
}

TEST_F(Switches, SeveralTogetherAndReadOnlyOnce) {
    setSwitch(LVX_W("LogLevel"), 1);
    setSwitch(LVX_W("LogLut"), 1);
    setSwitch(LVX_W("DisableSIMD"), kSwitchDisableGuard);
    setSwitch(LVX_W("DisableIPP"), kSwitchDisableGuard);
    setSwitch(LVX_W("FrontEnd"), 16);
    setSwitch(LVX_W("BackEnd"), 0);
    ReinitDll();
    Globals expected;
    // The two guards clear 0x4000 and 0x2000 of 0x6000, then LogLevel 1 adds 0x100 and LogLut adds
    // 0x1000.
    expected.flags = 0x1100;
    expected.frontEnd = 16;
    expected.backEnd = 2;
    EXPECT_EQ(current(), expected);

    // A change in the registry takes effect at the next start-up only.
    setSwitch(LVX_W("FrontEnd"), 8);
    EXPECT_EQ(g_frontEndCount, 16u);
    ReinitDll();
    EXPECT_EQ(g_frontEndCount, 8u);
}

TEST_F(Switches, LogLevelAddsToWhatTheLogFileSet) {
    writeFile("lumivex.error.log", "");
    setSwitch(LVX_W("LogLevel"), 2);
    ReinitDll();
    // The error log file gives 0x6100 and LogLevel 2 adds 0x10200. The level keeps the 0x100 that
    // came from the file.
    EXPECT_EQ(g_optionFlags, 0x16300u);
    EXPECT_NE(g_logFile, nullptr);
}

TEST_F(Switches, NoRegistryKeepsEveryLoadValue) {
#ifdef _WIN32
    GTEST_SKIP() << "the system registry always has the key";
#else
    // Copied into a string first, since the pointer from getenv need not survive unsetenv.
    const std::string hive = std::getenv("LUMIVEX_REGISTRY");
    unsetenv("LUMIVEX_REGISTRY");
    ReinitDll();
    // The flags and the processor count do not come from the registry, so they still have their
    // start-up values here.
    EXPECT_EQ(current(), Globals{});
    // Has to be back before TearDown, whose clearSwitches opens the key through this variable and
    // asserts that it succeeds.
    setenv("LUMIVEX_REGISTRY", hive.c_str(), 1);
#endif
}

TEST_F(Switches, ResetPutsLoadValuesBack) {
    // Both values differ from the load values 4 and 1, so the reset has something to undo.
    setSwitch(LVX_W("FrontEnd"), 99);
    setSwitch(LVX_W("CpuPolicy"), 0);
    ReinitDll();
    ResetModuleState();
    Globals loadValues;
    // Start-up sets these two, so before it runs they are 0 and not the defaults of Globals.
    loadValues.flags = 0;
    loadValues.cpuCount = 0;
    EXPECT_EQ(current(), loadValues);
    // With the comparison above, this ties kSlowGrabOff to 0xFFFFFFFF.
    EXPECT_EQ(g_slowGrabMs, kSlowGrabOff);
}

} // namespace

namespace {

using namespace runtime_test;

// Runs without the fixture, so it resets the globals itself, before each seed and once at the end
// for the tests that follow.
TEST(SwitchRecords, ReaderTakesOnlyFourByteDwordsAndWritesSeeds) {
    // These are positions in kRecordNames and have to follow any change to its order.
    const std::uint8_t kFrontEnd = 7, kCpuPolicy = 2, kLogLevel = 5, kUnknown = 15;
    std::vector<std::vector<std::uint8_t>> seeds(4);
    encodeSwitchRecord(seeds[0], kFrontEnd, plat::kRegDword, {0x88, 0x13, 0, 0}); // 5000
    encodeSwitchRecord(seeds[0], kCpuPolicy, plat::kRegDword, {7, 0, 0, 0});
    encodeSwitchRecord(seeds[1], kLogLevel, plat::kRegSz, {'3', 0, 0, 0});
    encodeSwitchRecord(seeds[1], kUnknown, plat::kRegDword, {1, 0, 0, 0});
    encodeSwitchRecord(seeds[2], kFrontEnd, plat::kRegDword, {9, 0});
    encodeSwitchRecord(seeds[3], 0, plat::kRegDword, {0x1E, 0xAB, 0x15, 0x1D}); // DisableSIMD guard

    // One row per seed. In seed 0, 5000 is cut to 1024 and policy 7 to 2. Seeds 1 and 2 hold text,
    // an unknown name and a two-byte DWORD, so the defaults stay. Seed 3 holds the guard, which
    // clears 0x4000.
    const struct {
        std::uint32_t frontEnd;
        std::int32_t policy;
        std::uint32_t flags;
    } expected[] = {{1024, 2, 0x6000}, {4, 1, 0x6000}, {4, 1, 0x6000}, {4, 1, 0x2000}};
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        SCOPED_TRACE(i);
        MemoryKey key;
        decodeSwitchRecords(seeds[i].data(), seeds[i].size(), key);
        ResetModuleGlobals();
        // Start-up does not run here and the reset leaves the flags at 0, so the 0x6000 that the
        // guard clears a bit from is set by hand.
        g_optionFlags = 0x6000;
        ReadSwitches(key);
        EXPECT_EQ(g_frontEndCount, expected[i].frontEnd);
        EXPECT_EQ(g_cpuPolicy, expected[i].policy);
        EXPECT_EQ(g_optionFlags, expected[i].flags);
    }
    ResetModuleGlobals();

    // Seed files are written only when the variable names a folder, so an ordinary run leaves
    // nothing on disk.
    if (const char* dir = std::getenv("LUMIVEX_CORPUS_DIR")) {
        const fs::path out = fs::path(dir) / "fuzz_switches";
        fs::create_directories(out);
        for (std::size_t i = 0; i < seeds.size(); ++i)
            std::ofstream(out / ("seed" + std::to_string(i)), std::ios::binary)
                .write(reinterpret_cast<const char*>(seeds[i].data()),
                       static_cast<std::streamsize>(seeds[i].size()));
    }
}

} // namespace

namespace {

using namespace runtime_test;

TEST_F(Switches, DamagedHiveLinesAreSkipped) {
#ifdef _WIN32
    GTEST_SKIP() << "the file hive exists off Windows only";
#else
    // The first line has digits that are not hex and the second has seven digits instead of eight.
    // The third is whole and has to be read although it follows damaged ones. The temporary stream
    // closes at the end of the statement, before ReinitDll reads the hive.
    std::ofstream(std::getenv("LUMIVEX_REGISTRY"), std::ios::app)
        << "HKLM\tSYSTEM\tFrontEnd\t4\tzz000000\n"
        << "HKLM\tSYSTEM\tBackEnd\t4\t0900000\n"
        << "HKLM\tSYSTEM\tRealTime\t4\t01000000\n";
    ReinitDll();
    EXPECT_EQ(g_frontEndCount, 4u);
    EXPECT_EQ(g_backEndCount, 3u);
    // The bytes 01 00 00 00 are read lowest first, giving 1, which differs from the default 0 and
    // so proves that the line was used.
    EXPECT_EQ(g_realTimeDefault, 1);
#endif
}

} // namespace
