/*
 * Answers questions about the host process and its processor, and wraps debug output, dynamic
 * libraries and module resources. Where a test can force an answer, the override is looked up
 * first and the system is asked only without one. Overrides that are strings or functions are
 * guarded by g_hostLock; the two plain numbers are atomics in which 0 means no override.
 */
#include "platform/host.h"

#include "platform/locks.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include <cpuid.h>

#ifdef _WIN32
#include "platform/module_values.h"

#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace plat {
namespace {

plat::Mutex g_hostLock;
std::optional<wstring16> g_modulePathOverride GUARDED_BY(g_hostLock);
std::function<void(const char*)> g_debugSink GUARDED_BY(g_hostLock);
std::atomic<std::uint32_t> g_cpuCountOverride{0};
std::function<CpuidRegs(std::uint32_t, std::uint32_t)> g_cpuidOverride GUARDED_BY(g_hostLock);
std::uint64_t g_xcr0Override GUARDED_BY(g_hostLock) = 0;
std::atomic<std::uint16_t> g_uiLanguageOverride{0};

} // namespace

wstring16 modulePath() {
    {
        plat::LockGuard g(g_hostLock);
        if (g_modulePathOverride) return *g_modulePathOverride;
    }
#ifdef _WIN32
    wchar_t buf[260];
    const DWORD n = GetModuleFileNameW(moduleInstance(), buf, 260);
    // A path that does not fit is cut and reported as 260, so 259 characters is the longest
    // accepted.
    if (n == 0 || n >= 260) return {};
    return wstring16(buf, n);
#else
    Dl_info info{};
    // dladdr may give the name the program was started with, which can be relative; only an
    // absolute one is taken, else the link to the executable is read.
    if (dladdr(reinterpret_cast<void*>(&modulePath), &info) && info.dli_fname && info.dli_fname[0] == '/')
        return toWide(info.dli_fname);
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    // readlink writes no terminator, so the length comes from n.
    return toWide(std::string_view(buf, static_cast<std::size_t>(n)));
#endif
}

void setModulePathOverride(const wstring16* path) {
    plat::LockGuard g(g_hostLock);
    if (path)
        g_modulePathOverride = *path;
    else
        g_modulePathOverride.reset();
}

void debugOutput(const char* text) {
    std::function<void(const char*)> sink;
    {
        plat::LockGuard g(g_hostLock);
        // The sink is copied and called after the lock is released, so it may itself call
        // functions that take g_hostLock.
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
    plat::LockGuard g(g_hostLock);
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
    // An empty resource is not loaded, and the null carries through to the empty result.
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
    // sysconf answers -1 on failure, which becomes 1, so callers never get 0 here.
    return n > 0 ? static_cast<std::uint32_t>(n) : 1;
#endif
}

void setProcessorCountOverride(std::uint32_t count) {
    g_cpuCountOverride.store(count);
}

CpuidRegs cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
    {
        plat::LockGuard g(g_hostLock);
        // The override runs with g_hostLock held, and that mutex is not recursive: it must not
        // call modulePath, debugOutput or cpuid.
        if (g_cpuidOverride) return g_cpuidOverride(leaf, subleaf);
    }
    CpuidRegs r;
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

std::uint64_t xcr0() {
    {
        plat::LockGuard g(g_hostLock);
        if (g_cpuidOverride) return g_xcr0Override;
    }
    // The scope above has released the lock by now; cpuid takes it again.
    const CpuidRegs l1 = cpuid(1, 0);
    // Without this bit, xgetbv raises an invalid-opcode fault.
    if (!(l1.ecx & (1u << 27))) return 0; // OSXSAVE
    std::uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    // For example, hi = 1 and lo = 7 give 0x100000007.
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
}

void setCpuidOverride(std::function<CpuidRegs(std::uint32_t, std::uint32_t)> fn, std::uint64_t xcr0Value) {
    // Both values change under one lock, so xcr0 never pairs a new function with an old value.
    plat::LockGuard g(g_hostLock);
    g_cpuidOverride = std::move(fn);
    g_xcr0Override = xcr0Value;
}

} // namespace plat
