// This test program run a second time, beside the test that starts it, on test cases of its own: a second
// program using the same files at the same time, as a second capture program does.
#pragma once

#include "tests/support/watchdog.h"

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

    // Its exit code, once it has ended; -1 when it could not start or did not end by itself.
    int wait() {
        Watchdog dog("the second process of the test to end");
#ifdef _WIN32
        if (process_) {
            DWORD code = static_cast<DWORD>(-1);
            WaitForSingleObject(process_, INFINITE);
            GetExitCodeProcess(process_, &code);
            CloseHandle(process_);
            process_ = nullptr;
            code_ = static_cast<int>(code);
        }
#else
        if (pid_ > 0) {
            int status = 0;
            if (::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) code_ = WEXITSTATUS(status);
            pid_ = -1;
        }
#endif
        return code_;
    }

  private:
#ifdef _WIN32
    HANDLE process_ = nullptr;
#else
    pid_t pid_ = -1;
#endif
    int code_ = -1;
};

} // namespace lvxtest
