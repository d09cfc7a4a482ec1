// This test program run a second time, beside the test that starts it, on test cases of its own: a second
// program using the same files at the same time, as a second capture program does.
#pragma once

#include "tests/support/watchdog.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include "tests/support/child_process.h"

#include <spawn.h>

extern char** environ;
#endif

namespace lvxtest {

class SecondProcess {
  public:
    // Runs the cases that `filter` names (disabled ones too: a case that only a second process runs is named
    // DISABLED_...), with the environment variable `name` set to `value`.
    SecondProcess(const std::string& filter, const std::string& name, const std::string& value) {
        const std::string gtestFilter = "--gtest_filter=" + filter;
#ifdef _WIN32
        SetEnvironmentVariableA(name.c_str(), value.c_str());
        wchar_t exe[MAX_PATH];
        const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
        std::wstring line = L"\"" + std::wstring(exe, n) + L"\" " +
                            std::wstring(gtestFilter.begin(), gtestFilter.end()) +
                            L" --gtest_also_run_disabled_tests --gtest_brief=1";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (n > 0 && n < MAX_PATH &&
            CreateProcessW(exe, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
            CloseHandle(pi.hThread);
            process_ = pi.hProcess;
        }
        SetEnvironmentVariableA(name.c_str(), nullptr);
#else
        std::vector<std::string> args = {"/proc/self/exe", gtestFilter, "--gtest_also_run_disabled_tests",
                                         "--gtest_brief=1"};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string setting = name + "=" + value;
        std::vector<char*> envp;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind(name + "=", 0) != 0) envp.push_back(*e);
        envp.push_back(setting.data());
        envp.push_back(nullptr);
        if (::posix_spawn(&pid_, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
#endif
    }
    ~SecondProcess() {
        wait();
    }
    SecondProcess(const SecondProcess&) = delete;
    SecondProcess& operator=(const SecondProcess&) = delete;

    // Waits for `mark`, a file the second process makes once it has started: true once it is there; false at
    // once when the process has ended (or never started) without making it, and false when it has not made it
    // after `seconds`, when the process is ended here.
    bool waitForMark(const std::filesystem::path& mark, int seconds = kWaitSeconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            std::error_code ec;
            if (std::filesystem::exists(mark, ec)) return true;
            if (ended(10)) return std::filesystem::exists(mark, ec);
            if (std::chrono::steady_clock::now() >= deadline) {
                end();
                return false;
            }
        }
    }

    // Its exit code, once it has ended; -1 when it could not start or did not end by itself, and -1 when it
    // has not ended after `seconds`, when it is ended here.
    int wait(int seconds = kWaitSeconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!ended(10))
            if (std::chrono::steady_clock::now() >= deadline) end();
        return code_;
    }

  private:
    // Whether the process has ended (or never started), keeping its exit code once it has; when it has not,
    // this first waits up to `ms` for it.
    bool ended(unsigned ms) {
#ifdef _WIN32
        if (!process_) return true;
        if (WaitForSingleObject(process_, ms) == WAIT_TIMEOUT) return false;
        DWORD code = 0;
        code_ = GetExitCodeProcess(process_, &code) ? static_cast<int>(code) : -1;
        CloseHandle(process_);
        process_ = nullptr;
#else
        if (pid_ <= 0) return true;
        if (!ChildEnded(pid_, std::chrono::milliseconds(ms), code_)) return false;
        pid_ = -1;
#endif
        return true;
    }

    // Ends the process, which has not ended by itself: its exit code is -1.
    void end() {
#ifdef _WIN32
        Watchdog dog("the second process of the test to end once it was ended");
        if (process_) {
            TerminateProcess(process_, static_cast<UINT>(-1));
            WaitForSingleObject(process_, INFINITE);
            CloseHandle(process_);
            process_ = nullptr;
        }
#else
        if (pid_ > 0) {
            EndChild(pid_);
            pid_ = -1;
        }
#endif
        code_ = -1;
    }

#ifdef _WIN32
    HANDLE process_ = nullptr;
#else
    pid_t pid_ = -1;
#endif
    int code_ = -1;
};

} // namespace lvxtest
