// Scratch files of the tests in the temporary folder. Every name holds the process id, so that two runs of
// one program at once (two builds' test runs, or one program started twice by hand) never share a file.
#pragma once

#include "tests/support/watchdog.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace lvxtest {

inline long ProcessId() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(::getpid());
#endif
}

// "<prefix>-<process id>-<name>" in the temporary folder.
inline std::filesystem::path TempPath(const std::string& prefix, const std::string& name) {
    return std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(ProcessId()) + "-" + name);
}

// A scratch folder for the test that runs, empty at the start and removed afterwards:
// "<prefix>-<process id>-<serial>-<Suite.Name>".
class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "lvx-test") {
        static std::atomic<int> n{0};
        std::string test = CurrentTest(); // "Suite/Instance.Name/0" for a parameterised one
        std::replace(test.begin(), test.end(), '/', '_');
        dir_ = TempPath(prefix, std::to_string(n++) + "-" + test);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return dir_; }
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

  private:
    std::filesystem::path dir_;
};

} // namespace lvxtest
