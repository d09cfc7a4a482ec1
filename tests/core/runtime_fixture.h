// Start-up tests: a temporary folder standing for the module's folder, the switches under HKLM "SYSTEM"
// (a temporary file hive off Windows, the real registry on Windows), the debug output captured, and every
// module value put back to its load value afterwards.
#pragma once

#include "core/runtime/init_dll.h"
#include "platform/host.h"
#include "platform/power.h"
#include "platform/processor_load.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/types.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace runtime_test {

namespace fs = std::filesystem;

// clearSwitches walks this list and nothing else, so a switch that a test sets has to be named
// here, or its value stays in the key for the next test.
inline const plat::wchar16* const kSwitchNames[] = {
    LVX_W("DisableSIMD"),   LVX_W("DisableIPP"),     LVX_W("CpuPolicy"),  LVX_W("LogLut"),
    LVX_W("DisableDefect"), LVX_W("LogLevel"),       LVX_W("SlowGrab"),   LVX_W("FrontEnd"),
    LVX_W("BackEnd"),       LVX_W("RealTime"),       LVX_W("IspGamma"),   LVX_W("IspMatrix"),
    LVX_W("IspWB"),         LVX_W("PipelineMatrix"), LVX_W("PipelineWB"),
};

// A Windows path already holds wide characters; elsewhere the path is narrow and has to be
// converted.
inline plat::wstring16 widePath(const fs::path& p) {
#ifdef _WIN32
    return p.wstring();
#else
    return plat::toWide(p.string());
#endif
}

// SetUp does not run the start-up itself. A test first places the log files and switches that
// start-up reads and then calls ReinitDll, as often as it needs.
class RuntimeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static std::atomic<int> serial{0};
        // The counter gives each test of the process a new folder name. remove_all clears what an
        // earlier run with the same name left, since a stale log file would change which one
        // start-up opens.
        dir_ = fs::temp_directory_path() /
               ("lvx_runtime_" + std::to_string(plat::currentThreadId()) + "_" + std::to_string(serial++));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
#ifndef _WIN32
        // The old value is copied because the setenv below may invalidate the pointer from getenv.
        // hadHive_ keeps an empty value apart from an unset one, which are restored differently.
        if (const char* old = std::getenv("LUMIVEX_REGISTRY")) oldHive_ = old;
        hadHive_ = std::getenv("LUMIVEX_REGISTRY") != nullptr;
        setenv("LUMIVEX_REGISTRY", (dir_ / "hive.txt").string().c_str(), 1);
#endif
        // Comes after the variable points to the new hive; before that, off Windows, it would
        // remove values from the caller's hive.
        clearSwitches();
        setModuleFile("lumivex.ax");
        // Lines can arrive from several threads, hence the lock. The sink holds this, so TearDown
        // has to replace it before the fixture is destroyed.
        plat::setDebugOutputSink([this](const char* text) {
            std::lock_guard<std::mutex> g(debugLock_);
            debug_.emplace_back(text);
        });
        plat::setProcessorCountOverride(2);
    }

    void TearDown() override {
        // Runs while the folder, the sink and the overrides are still in place, so whatever use it
        // makes of them meets the test's own.
        ResetModuleState();
        clearSwitches();
        plat::setModulePathOverride(nullptr);
        plat::setDebugOutputSink({});
        plat::setProcessorCountOverride(0);
        plat::setCpuidOverride({}, 0);
        plat::setPowerSchemeOverride(nullptr);
        plat::setSystemTimesOverride({});
        // With an error code remove_all does not throw, so a file that cannot be deleted neither
        // fails the test nor skips the restore of the variable below.
        std::error_code ec;
        fs::remove_all(dir_, ec);
#ifndef _WIN32
        if (hadHive_)
            setenv("LUMIVEX_REGISTRY", oldHive_.c_str(), 1);
        else
            unsetenv("LUMIVEX_REGISTRY");
#endif
    }

    // A failed ASSERT leaves only this function; the caller goes on with the failure recorded.
    static void clearSwitches() {
        auto key = plat::RegKey::open(plat::RegRoot::LocalMachine, LVX_W("SYSTEM"), true);
        ASSERT_TRUE(key);
        for (const plat::wchar16* name : kSwitchNames)
            key->remove(name);
    }

    // Type and bytes are given separately so that a test can store values that do not fit
    // together, such as a DWORD of two bytes.
    static void setRaw(const plat::wchar16* name, std::uint32_t type,
                       const std::vector<std::uint8_t>& bytes) {
        auto key = plat::RegKey::open(plat::RegRoot::LocalMachine, LVX_W("SYSTEM"), true);
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->set(name, type, bytes.data(), bytes.size()));
    }

    static void setSwitch(const plat::wchar16* name, std::uint32_t v) {
        // Lowest byte first on any host: 5000 (0x1388) is stored as 88 13 00 00.
        setRaw(name, plat::kRegDword,
               {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)});
    }

    void setModuleFile(const std::string& name) {
        // The override gets a pointer, so the string is kept in the fixture and not in a local
        // variable.
        module_ = widePath(dir_ / name);
        plat::setModulePathOverride(&module_);
    }

    void writeFile(const std::string& name, const std::string& text) {
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before a following ReinitDll looks for it.
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }

    // A file that cannot be opened gives an empty string, the same as an empty file.
    std::string readFile(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string s = ss.str();
        std::erase(s, '\r'); // text mode on Windows
        return s;
    }

    std::vector<std::string> debugLines() {
        // Returns a copy, so that callers can walk the lines without holding the lock.
        std::lock_guard<std::mutex> g(debugLock_);
        return debug_;
    }

    bool debugHas(const std::string& text) {
        for (const std::string& l : debugLines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    std::size_t debugCount(const std::string& text) {
        // Counts lines, not occurrences: a line holding the text twice adds one.
        std::size_t n = 0;
        for (const std::string& l : debugLines())
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }

    void clearDebug() {
        std::lock_guard<std::mutex> g(debugLock_);
        debug_.clear();
    }

    fs::path dir_;
    plat::wstring16 module_;

  private:
    std::mutex debugLock_;
    std::vector<std::string> debug_;
#ifndef _WIN32
    std::string oldHive_;
    bool hadHive_ = false;
#endif
};

// A power scheme that records what is done to it. Settings are keyed by (source, setting GUID's first word).
class FakePowerScheme final : public plat::PowerScheme {
  public:
    // The defaults describe a well-formed value, a readable four-byte DWORD of 0, so a test
    // changes only the field it wants to be wrong.
    struct Value {
        bool readable = true;
        std::uint32_t type = plat::kRegDword;
        std::uint32_t size = 4;
        std::uint32_t value = 0;
    };
    struct Write {
        bool ac;
        GUID scheme;
        std::uint32_t setting; // first word of the setting GUID
        std::uint32_t value;
    };

    bool loads = true;
    int loadCalls = 0;
    bool hasActive = true;
    GUID active{0xA1, 0, 0, {0}};
    std::vector<Write> writes;
    std::vector<GUID> applied;
    // AC then DC; scaling (0x6C2993B0), demote (0x4B92D758), promote (0x7B224883).
    Value values[2][3];

    bool load() override {
        ++loadCalls;
        return loads;
    }
    bool getActiveScheme(GUID& scheme) override {
        if (!hasActive) return false;
        scheme = active;
        return true;
    }
    // Only records the call; active keeps its value, so getActiveScheme goes on returning the old
    // scheme.
    bool setActiveScheme(const GUID& scheme) override {
        applied.push_back(scheme);
        return true;
    }
    bool readValue(plat::PowerSource source, const GUID&, const GUID& subgroup, const GUID& setting,
                   std::uint32_t& type, std::uint32_t& value, std::uint32_t& size) override {
        // A read with another subgroup is reported as a failure but still answered.
        EXPECT_EQ(subgroup.Data1, 0x54533251u);
        const Value& v = values[source == plat::PowerSource::AC ? 0 : 1][index(setting)];
        if (!v.readable) return false;
        type = v.type;
        value = v.value;
        size = v.size;
        return true;
    }
    bool writeValueIndex(plat::PowerSource source, const GUID& scheme, const GUID&, const GUID& setting,
                         std::uint32_t value) override {
        // Writes do not reach values, so a later read returns the preset value and not the written
        // one.
        writes.push_back({source == plat::PowerSource::AC, scheme, setting.Data1, value});
        return true;
    }
    static int index(const GUID& setting) {
        switch (setting.Data1) {
        case 0x6C2993B0:
            return 0;
        case 0x4B92D758:
            return 1;
        case 0x7B224883:
            return 2;
        }
        // ADD_FAILURE does not leave the function, so an index valid for values still has to be
        // returned.
        ADD_FAILURE() << "unexpected setting";
        return 0;
    }
};

} // namespace runtime_test
