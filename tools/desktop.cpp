// Holds Wine's desktop process for a test run. Wine starts its desktop process for the first program that
// needs the desktop; that process keeps the program's standard error and lives while any other Wine program
// runs, so that CTest, which reads a test's output up to its end, would wait on it long after the test. Run
// with no standard streams (tools/wine-desktop does so), --hold starts the desktop itself and stays until
// --end, so that no test program starts it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kUsage[] =
    "usage: lumivex_desktop --hold | --wait [SECONDS] | --end | --help\n"
    "Holds Wine's desktop process for a test run, so that no test program starts it (the desktop process\n"
    "keeps the standard error of the program that started it). Run it through tools/wine-desktop, which\n"
    "gives it no standard streams.\n"
    "  --hold           starts the desktop (or joins the one that runs) and stays until --end; ends at once\n"
    "                   when another one holds it already\n"
    "  --wait SECONDS   ends when the desktop is held: 0, or 1 after SECONDS (default 60)\n"
    "  --end            ends the holding program and waits for its end (at most 30 s); 0 also when\n"
    "                   none runs\n";

// The holding program owns the mutex while it runs (so that a second one knows), sets the ready event once
// the desktop runs, and ends when the end event is set.
const wchar_t kHolder[] = L"LumivexDesktopHolder";
const wchar_t kReady[] = L"LumivexDesktopReady";
const wchar_t kEnd[] = L"LumivexDesktopEnd";

int Usage(const char* error) {
    std::fprintf(stderr, "lumivex_desktop: %s\n%s", error, kUsage);
    return 2;
}

int Hold() {
    HANDLE holder = CreateMutexW(nullptr, TRUE, kHolder);
    if (!holder) return 1;
    if (GetLastError() == ERROR_ALREADY_EXISTS) return 0; // held already
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, kReady);
    HANDLE end = CreateEventW(nullptr, TRUE, FALSE, kEnd);
    if (!ready || !end) return 1;
    // Asking for the desktop window starts the desktop process and waits until it runs; this program, a
    // user of the desktop while it runs, keeps it from closing.
    if (!GetDesktopWindow()) return 1;
    SetEvent(ready);
    WaitForSingleObject(end, INFINITE);
    ReleaseMutex(holder);
    return 0;
}

int Wait(DWORD seconds) {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, kReady);
    if (!ready) return 1;
    if (WaitForSingleObject(ready, seconds * 1000) == WAIT_OBJECT_0) return 0;
    std::fprintf(stderr, "lumivex_desktop: the desktop was not held after %lu s\n", seconds);
    return 1;
}

int End() {
    HANDLE holder = CreateMutexW(nullptr, FALSE, kHolder);
    if (!holder) return 1;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return 0; // none runs
    HANDLE end = CreateEventW(nullptr, TRUE, FALSE, kEnd);
    if (!end) return 1;
    SetEvent(end);
    // The mutex is ours once the holding program has ended (released or abandoned).
    const DWORD gone = WaitForSingleObject(holder, 30000);
    if (gone != WAIT_OBJECT_0 && gone != WAIT_ABANDONED) {
        std::fputs("lumivex_desktop: the holding program did not end within 30 s\n", stderr);
        return 1;
    }
    ResetEvent(end);
    ReleaseMutex(holder);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage("no command");
    const char* command = argv[1];
    if (!std::strcmp(command, "--help") || !std::strcmp(command, "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!std::strcmp(command, "--wait")) {
        if (argc > 3) return Usage("too many arguments");
        long seconds = 60;
        if (argc == 3) {
            char* rest = nullptr;
            seconds = std::strtol(argv[2], &rest, 10);
            if (*rest || seconds < 1 || seconds > 3600) return Usage("--wait takes 1 to 3600 seconds");
        }
        return Wait(static_cast<DWORD>(seconds));
    }
    if (argc > 2) return Usage("too many arguments");
    if (!std::strcmp(command, "--hold")) return Hold();
    if (!std::strcmp(command, "--end")) return End();
    return Usage("unknown command");
}
