// Shared pieces of the configuration-store tests: a scratch folder, a store of the test camera, a private
// registry, a log capture, a fake camera EEPROM and the seed corpus writer.
#pragma once

#include "core/config/eeprom_settings_io.h"
#include "core/config/implcfg.h"
#include "core/config/settings_file.h"
#include "core/runtime/log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/types.h"
#include "tests/support/file_seams.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace cfgtest {

namespace fs = std::filesystem;

inline std::string utf8(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

inline plat::wstring16 wide(const std::string& s) {
    return plat::toWide(s);
}

// Byte for byte, as the store writes a settings file on every system (no line end gains a carriage return).
inline std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeFile(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// The names in a folder, sorted.
inline std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(utf8(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

using lvxtest::TempDir;

// A store of the test camera opened with `text` (UTF-8). Where the test set no clock of its own, it is opened
// on virtual time: a settings file it cannot parse is read again for plat::kFileInUseWaitMs of that time, and
// the test does not sleep meanwhile.
inline std::unique_ptr<Implcfg> openStore(const std::string& text) {
    plat::VirtualClock clock;
    std::optional<plat::ScopedClock> scoped;
    if (!plat::clock().isVirtual()) scoped.emplace(clock);
    return std::make_unique<Implcfg>(LVX_W("LumivexTestCam"), wide(text).c_str());
}

// A session with a setting to write: "Gamma=150" written to the INI file `path`, a store opened on it and
// Gamma changed to 160.
inline std::unique_ptr<Implcfg> sessionChangingGamma(const fs::path& path) {
    writeFile(path, "Gamma=150\n");
    auto cfg = openStore("ini=" + utf8(path));
    cfg->put("Gamma", 160);
    return cfg;
}

// While it lives, a settings file is capped at the module's 66 MiB and 1 MiB of room scaled down to 66 KiB
// and 1 KiB: the cases measured at the cap write and read kilobytes, and catch the same mistakes.
class SmallFileCap {
  public:
    SmallFileCap() : saved_(cfg::CurrentSettingsFileCap()) { cfg::SetSettingsFileCap(cap); }
    ~SmallFileCap() { cfg::SetSettingsFileCap(saved_); }
    SmallFileCap(const SmallFileCap&) = delete;
    SmallFileCap& operator=(const SmallFileCap&) = delete;
    const cfg::SettingsFileCap cap{cfg::kMaxSettingsFile >> 10, cfg::kSettingsFileRoom >> 10};

  private:
    const cfg::SettingsFileCap saved_;
};

// Points the registry at a private hive (the real HKEY_CURRENT_USER of the Wine prefix on Windows) and
// removes the test's keys before and after.
class RegistryScope {
  public:
    explicit RegistryScope(std::vector<plat::wstring16> keys) : keys_(std::move(keys)) {
#ifndef _WIN32
        if (const char* old = std::getenv("LUMIVEX_REGISTRY")) {
            hadHive_ = true;
            oldHive_ = old;
        }
        hive_ = lvxtest::TempPath("lvx-cfg", "registry.hive");
        ::setenv("LUMIVEX_REGISTRY", hive_.c_str(), 1);
#endif
        clear();
    }
    ~RegistryScope() {
        clear();
#ifndef _WIN32
        std::error_code ec;
        fs::remove(hive_, ec);
        if (hadHive_)
            ::setenv("LUMIVEX_REGISTRY", oldHive_.c_str(), 1);
        else
            ::unsetenv("LUMIVEX_REGISTRY");
#endif
    }

  private:
    void clear() {
        for (const auto& k : keys_)
            plat::regDeleteTree(plat::RegRoot::CurrentUser, k);
    }
    std::vector<plat::wstring16> keys_;
    fs::path hive_;
    bool hadHive_ = false;
    std::string oldHive_;
};

// Collects log lines written through the debug output while the given levels (the informational one by
// default) are on.
class LogCapture {
  public:
    explicit LogCapture(std::uint32_t flags = FLAG_LOG_INFO)
        : savedFlags_(g_optionFlags), savedFile_(g_logFile) {
        g_optionFlags = flags;
        g_logFile = nullptr;
        plat::setDebugOutputSink([this](const char* text) {
            std::lock_guard<std::mutex> g(lock_);
            text_ += text;
        });
    }
    ~LogCapture() {
        plat::setDebugOutputSink({});
        g_optionFlags = savedFlags_;
        g_logFile = savedFile_;
    }
    std::string text() {
        std::lock_guard<std::mutex> g(lock_);
        return text_;
    }
    bool contains(const std::string& s) { return text().find(s) != std::string::npos; }

  private:
    std::uint32_t savedFlags_;
    std::FILE* savedFile_;
    std::mutex lock_;
    std::string text_;
};

// The camera side of the EEPROM back end: settings texts by address.
class FakeEeprom : public EepromSettingsIo {
  public:
    Stored readSettings(std::int32_t address, std::string& iniText) override {
        lastReadAddress = address;
        if (readFails) return Stored::Unreadable;
        const auto it = texts.find(address);
        if (it == texts.end()) return Stored::None;
        iniText = it->second;
        return Stored::Text;
    }
    std::int32_t writeSettings(std::int32_t address, std::string_view iniText) override {
        ++writes;
        lastWriteAddress = address;
        texts[address] = std::string(iniText);
        return writeAnswer ? writeAnswer : static_cast<std::int32_t>(iniText.size());
    }
    std::map<std::int32_t, std::string> texts;
    std::int32_t lastReadAddress = -1, lastWriteAddress = -1, writeAnswer = 0;
    bool readFails = false; // the device does not give the stored bytes
    int writes = 0;
};

// Writes one seed of a fuzz target's corpus when LUMIVEX_CORPUS_DIR is set.
inline void writeSeed(const std::string& target, const std::string& name, const std::string& bytes) {
    const char* root = std::getenv("LUMIVEX_CORPUS_DIR");
    if (!root || !*root) return;
    const fs::path dir = fs::path(root) / target;
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace cfgtest
