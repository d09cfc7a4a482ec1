#include "platform/host.h"

#include <atomic>
#include <mutex>
#include <optional>

#include <cpuid.h>

#ifdef _WIN32
#include "platform/module_values.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace plat {
namespace {

std::mutex g_hostLock;
std::optional<wstring16> g_modulePathOverride;
std::function<void(const char*)> g_debugSink;
std::atomic<std::uint32_t> g_cpuCountOverride{0};
std::function<CpuidRegs(std::uint32_t, std::uint32_t)> g_cpuidOverride;
std::uint64_t g_xcr0Override = 0;
std::atomic<std::uint16_t> g_uiLanguageOverride{0};

} // namespace

wstring16 modulePath() {
    {
        std::lock_guard<std::mutex> g(g_hostLock);
        if (g_modulePathOverride) return *g_modulePathOverride;
    }
#ifdef _WIN32
    wchar_t buf[260];
    const DWORD n = GetModuleFileNameW(moduleInstance(), buf, 260);
    if (n == 0 || n >= 260) return {};
    return wstring16(buf, n);
#else
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&modulePath), &info) && info.dli_fname && info.dli_fname[0] == '/')
        return toWide(info.dli_fname);
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return toWide(std::string_view(buf, static_cast<std::size_t>(n)));
#endif
}

void setModulePathOverride(const wstring16* path) {
    std::lock_guard<std::mutex> g(g_hostLock);
    if (path)
        g_modulePathOverride = *path;
    else
        g_modulePathOverride.reset();
}

bool fileExists(wstring16_view path) {
    const wstring16 p(path);
#ifdef _WIN32
    const DWORD a = GetFileAttributesW(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat st {};
    return ::stat(toUtf8(p).c_str(), &st) == 0 && S_ISREG(st.st_mode);
#endif
}

std::FILE* openFile(wstring16_view path, const char* mode) {
    const wstring16 p(path);
#ifdef _WIN32
    const std::wstring m(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(p.c_str(), m.c_str());
#else
    return std::fopen(toUtf8(p).c_str(), mode);
#endif
}

namespace {

// A stream on a file just opened, when it is a regular file (emptied first for `writing`); anything else
// (a pipe, a device, a folder) is closed and gives null. Both ways are in byte mode.
#ifdef _WIN32
std::FILE* regularFileStream(HANDLE h, bool writing) {
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    // A pipe or a device opens at once; its type tells it from a file on a disk.
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (writing && !SetEndOfFile(h))) {
        CloseHandle(h);
        return nullptr;
    }
    const int fd =
        _open_osfhandle(reinterpret_cast<intptr_t>(h), (writing ? _O_WRONLY : _O_RDONLY) | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, writing ? "wb" : "rb");
    if (!f) _close(fd);
    return f;
}
#else
// `fd` was opened without waiting (O_NONBLOCK), for a pipe that may have taken the file's place.
std::FILE* regularFileStream(int fd, bool writing) {
    if (fd < 0) return nullptr;
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || (writing && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, writing ? "wb" : "rb");
    if (!f) ::close(fd);
    return f;
}
#endif

} // namespace

std::FILE* openRegularFile(wstring16_view path) {
    const wstring16 p(path);
#ifdef _WIN32
    return regularFileStream(CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                             false);
#else
    const std::string name = toUtf8(p);
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    return regularFileStream(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), false);
#endif
}

std::FILE* createRegularFile(wstring16_view path) {
    const wstring16 p(path);
#ifdef _WIN32
    return regularFileStream(CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
                             true);
#else
    return regularFileStream(
        ::open(toUtf8(p).c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666), true);
#endif
}

void debugOutput(const char* text) {
    std::function<void(const char*)> sink;
    {
        std::lock_guard<std::mutex> g(g_hostLock);
        sink = g_debugSink;
    }
    if (sink) {
        sink(text);
        return;
    }
#ifdef _WIN32
    OutputDebugStringA(text);
#else
    std::fputs(text, stderr);
#endif
}

void setDebugOutputSink(std::function<void(const char*)> sink) {
    std::lock_guard<std::mutex> g(g_hostLock);
    g_debugSink = std::move(sink);
}

void* loadLibrary(const char* name) {
#ifdef _WIN32
    return reinterpret_cast<void*>(LoadLibraryA(name));
#else
    return dlopen(name, RTLD_NOW | RTLD_LOCAL);
#endif
}

void* findSymbol(void* library, const char* name) {
    if (!library) return nullptr;
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

void freeLibrary(void* library) {
    if (!library) return;
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(library));
#else
    dlclose(library);
#endif
}

std::span<const std::uint8_t> moduleResource(wstring16_view name, wstring16_view type) {
#ifdef _WIN32
    const std::wstring n(name), t(type);
    const HMODULE module = resourceInstance();
    HRSRC found = FindResourceW(module, n.c_str(), t.c_str());
    if (!found) return {};
    const DWORD size = SizeofResource(module, found);
    HGLOBAL loaded = size ? LoadResource(module, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes) return {};
    return {static_cast<const std::uint8_t*>(bytes), size};
#else
    (void)name;
    (void)type;
    return {};
#endif
}

std::uint16_t userUiLanguage() {
    if (const auto o = g_uiLanguageOverride.load()) return o;
#ifdef _WIN32
    return GetUserDefaultUILanguage();
#else
    return 0x0409;
#endif
}

void setUserUiLanguageOverride(std::uint16_t langid) {
    g_uiLanguageOverride.store(langid);
}

std::uint32_t processorCount() {
    if (const auto o = g_cpuCountOverride.load()) return o;
#ifdef _WIN32
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwNumberOfProcessors;
#else
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<std::uint32_t>(n) : 1;
#endif
}

void setProcessorCountOverride(std::uint32_t count) {
    g_cpuCountOverride.store(count);
}

CpuidRegs cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
    {
        std::lock_guard<std::mutex> g(g_hostLock);
        if (g_cpuidOverride) return g_cpuidOverride(leaf, subleaf);
    }
    CpuidRegs r;
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

std::uint64_t xcr0() {
    {
        std::lock_guard<std::mutex> g(g_hostLock);
        if (g_cpuidOverride) return g_xcr0Override;
    }
    const CpuidRegs l1 = cpuid(1, 0);
    if (!(l1.ecx & (1u << 27))) return 0; // OSXSAVE
    std::uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
}

void setCpuidOverride(std::function<CpuidRegs(std::uint32_t, std::uint32_t)> fn, std::uint64_t xcr0Value) {
    std::lock_guard<std::mutex> g(g_hostLock);
    g_cpuidOverride = std::move(fn);
    g_xcr0Override = xcr0Value;
}

} // namespace plat
