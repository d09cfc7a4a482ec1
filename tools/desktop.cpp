// Holds Wine's desktop process for a test run. Wine starts its desktop process for the first program that
// needs the desktop; that process keeps the program's standard error and lives while any other Wine program
// runs, so that CTest, which reads a test's output up to its end, would wait on it long after the test. Run
// with no standard streams (tools/wine-desktop does so), --hold starts the desktop itself and stays until
// --end, so that no test program starts it. Each hold belongs to the owner that started it, and only that
// owner's --end ends it: a CTest run's cleanup leaves the holds of other runs, and one made by hand, alone.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kUsage[] =
    "usage: lumivex_desktop --hold OWNER | --wait OWNER [SECONDS] | --held OWNER | --end OWNER | --help\n"
    "Holds Wine's desktop process for a test run, so that no test program starts it (the desktop process\n"
    "keeps the standard error of the program that started it). Run it through tools/wine-desktop, which\n"
    "gives it no standard streams. Each hold belongs to its OWNER (up to 64 letters, digits, '-', '_' or\n"
    "'.'; tools/wine-desktop names the process that runs it), and holds of other owners run beside it.\n"
    "  --hold OWNER           starts the desktop (or joins the one that runs) and stays until --end OWNER;\n"
    "                         ends at once when OWNER holds it already\n"
    "  --wait OWNER [SECONDS] ends when OWNER holds the desktop: 0, or 1 after SECONDS (default 60)\n"
    "  --held OWNER           0 when OWNER holds the desktop, 1 when not\n"
    "  --end OWNER            ends OWNER's holding program and waits for its end (at most 30 s); 0 also\n"
    "                         when none runs\n";

// The names of one owner's objects: the holding program owns the mutex while it runs (so that a second one
// of the same owner knows), sets the ready event while it holds the desktop, and ends when the end event is
// set.
struct Names {
    std::wstring holder, ready, end;
};

Names OwnerNames(const char* owner) {
    const std::wstring suffix = L"." + std::wstring(owner, owner + std::strlen(owner));
    return {L"LumivexDesktopHolder" + suffix, L"LumivexDesktopReady" + suffix, L"LumivexDesktopEnd" + suffix};
}

bool ValidOwner(const char* owner) {
    const size_t n = std::strlen(owner);
    if (n == 0 || n > 64) return false;
    for (size_t i = 0; i < n; ++i) {
        const char c = owner[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

int Usage(const char* error) {
    std::fprintf(stderr, "lumivex_desktop: %s\n%s", error, kUsage);
    return 2;
}

int Hold(const Names& names) {
    HANDLE holder = CreateMutexW(nullptr, TRUE, names.holder.c_str());
    if (!holder) return 1;
    if (GetLastError() == ERROR_ALREADY_EXISTS) return 0; // held already by this owner
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, names.ready.c_str());
    HANDLE end = CreateEventW(nullptr, TRUE, FALSE, names.end.c_str());
    if (!ready || !end) return 1;
    // Asking for the desktop window starts the desktop process and waits until it runs; this program, a
    // user of the desktop while it runs, keeps it from closing.
    if (!GetDesktopWindow()) return 1;
    SetEvent(ready);
    WaitForSingleObject(end, INFINITE);
    ResetEvent(ready);
    ReleaseMutex(holder);
    return 0;
}

int Wait(const Names& names, DWORD seconds) {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, names.ready.c_str());
    if (!ready) return 1;
    if (WaitForSingleObject(ready, seconds * 1000) == WAIT_OBJECT_0) return 0;
    std::fprintf(stderr, "lumivex_desktop: the desktop was not held after %lu s\n", seconds);
    return 1;
}

int Held(const Names& names) {
    HANDLE ready = OpenEventW(SYNCHRONIZE, FALSE, names.ready.c_str());
    return ready && WaitForSingleObject(ready, 0) == WAIT_OBJECT_0 ? 0 : 1;
}

int End(const Names& names) {
    HANDLE holder = CreateMutexW(nullptr, FALSE, names.holder.c_str());
    if (!holder) return 1;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return 0; // none runs
    HANDLE end = CreateEventW(nullptr, TRUE, FALSE, names.end.c_str());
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
    const bool wait = !std::strcmp(command, "--wait");
    if (!wait && std::strcmp(command, "--hold") && std::strcmp(command, "--held") &&
        std::strcmp(command, "--end"))
        return Usage("unknown command");
    if (argc < 3 || !ValidOwner(argv[2])) return Usage("no valid OWNER");
    if (argc > (wait ? 4 : 3)) return Usage("too many arguments");
    const Names names = OwnerNames(argv[2]);
    if (wait) {
        long seconds = 60;
        if (argc == 4) {
            char* rest = nullptr;
            seconds = std::strtol(argv[3], &rest, 10);
            if (*rest || seconds < 1 || seconds > 3600) return Usage("--wait takes 1 to 3600 seconds");
        }
        return Wait(names, static_cast<DWORD>(seconds));
    }
    if (!std::strcmp(command, "--hold")) return Hold(names);
    if (!std::strcmp(command, "--held")) return Held(names);
    return End(names);
}
