#include "platform/host.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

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

// The native form of a path: UTF-16 on Windows, UTF-8 elsewhere.
#ifdef _WIN32
using NativePath = std::wstring;
NativePath nativePath(wstring16_view path) {
    return NativePath(path);
}
#else
using NativePath = std::string;
NativePath nativePath(wstring16_view path) {
    return toUtf8(path);
}
#endif

// What stands at a path, not following a link there.
enum class Standing {
    Missing,
    File,  // a regular file that may be written
    Other, // a folder, a pipe, a socket, a device, a link, a file that may not be written, ...
};

#ifdef _WIN32
// A pipe or a device opens at once; its type tells it from a file on a disk.
bool isRegularFile(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
    return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A stream in byte mode on a file just opened for reading, when it is a regular file; anything else (a
// pipe, a device, a folder) is closed and gives null.
std::FILE* regularFileStream(HANDLE h) {
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info{};
    const int fd =
        isRegularFile(h, info) ? _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY) : -1;
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "rb");
    if (!f) _close(fd);
    return f;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Standing standing(const NativePath& path) {
    HANDLE h = CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? Standing::Missing : Standing::Other;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool file = isRegularFile(h, info) &&
                      !(info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT));
    CloseHandle(h);
    return file ? Standing::File : Standing::Other;
}

// The file that the links at `path` name, in its place; false when they name none.
bool followLinks(NativePath& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    HANDLE h =
        CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    NativePath target(GetFinalPathNameByHandleW(h, nullptr, 0, kFlags), L'\0');
    const DWORD n = target.empty() ? 0
                                   : GetFinalPathNameByHandleW(h, target.data(),
                                                               static_cast<DWORD>(target.size()), kFlags);
    CloseHandle(h);
    if (n == 0 || n >= target.size()) return false;
    target.resize(n);
    path = std::move(target);
    return true;
}

// A new file at `path`, empty, for writing in byte mode; null with `taken` when a file stood there already.
std::FILE* createNewFile(const NativePath& path, const NativePath*, bool& taken) {
    HANDLE h =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        taken = e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    std::FILE* f = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (!f) {
        if (fd < 0)
            CloseHandle(h);
        else
            _close(fd);
        DeleteFileW(path.c_str());
    }
    return f;
}

bool flushToDisk(std::FILE* f) {
    return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)))) != 0;
}

bool moveOver(const NativePath& from, const NativePath& to) {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void removeFile(const NativePath& path) {
    DeleteFileW(path.c_str());
}

unsigned long processId() {
    return GetCurrentProcessId();
}
#else
// A stream in byte mode on a file just opened for reading, without waiting (O_NONBLOCK, for a pipe that may
// have taken the file's place), when it is a regular file; anything else is closed and gives null.
std::FILE* regularFileStream(int fd) {
    if (fd < 0) return nullptr;
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) ::close(fd);
    return f;
}

Standing standing(const NativePath& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Standing::Missing : Standing::Other;
    return S_ISREG(st.st_mode) && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0
               ? Standing::File
               : Standing::Other;
}

// The file that the links at `path` name, in its place (whether it exists or not); false when they name none.
bool followLinks(NativePath& path) {
    for (int links = 0; links < 40; ++links) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return false;
        const std::size_t slash = path.rfind('/');
        NativePath target(buf, static_cast<std::size_t>(n));
        if (target[0] != '/' && slash != NativePath::npos) target.insert(0, path, 0, slash + 1);
        path = std::move(target);
    }
    return false;
}

// A new file at `path`, empty, for writing in byte mode, with the permission bits and owner of the file
// `like` when one is given; null with `taken` when a file stood there already.
std::FILE* createNewFile(const NativePath& path, const NativePath* like, bool& taken) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        taken = errno == EEXIST;
        return nullptr;
    }
    struct stat st {};
    bool ok = true;
    if (like) {
        ok = ::stat(like->c_str(), &st) == 0;
        // The owner where this process may give it (it clears set-id bits, so before the permission bits).
        if (ok && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()))
            (void)::fchown(fd, st.st_uid, st.st_gid);
        ok = ok && ::fchmod(fd, st.st_mode & 07777) == 0;
    }
    std::FILE* f = ok ? ::fdopen(fd, "wb") : nullptr;
    if (!f) {
        ::close(fd);
        ::unlink(path.c_str());
    }
    return f;
}

bool flushToDisk(std::FILE* f) {
    return ::fsync(::fileno(f)) == 0;
}

bool moveOver(const NativePath& from, const NativePath& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

void removeFile(const NativePath& path) {
    ::unlink(path.c_str());
}

unsigned long processId() {
    return static_cast<unsigned long>(::getpid());
}
#endif

std::atomic<std::size_t> g_fileWriteLimit{SIZE_MAX};
std::atomic<unsigned> g_newFiles{0};

// `path` with ".<process>-<n>.tmp" after it.
NativePath besidePath(const NativePath& path, unsigned n) {
    NativePath out = path;
    for (const char c : "." + std::to_string(processId()) + "-" + std::to_string(n) + ".tmp")
        out.push_back(static_cast<NativePath::value_type>(c));
    return out;
}

} // namespace

std::FILE* openRegularFile(wstring16_view path) {
    const wstring16 p(path);
#ifdef _WIN32
    return regularFileStream(CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
#else
    const std::string name = toUtf8(p);
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    return regularFileStream(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
#endif
}

FileReplaced replaceRegularFile(wstring16_view path, std::string_view bytes) {
    NativePath target = nativePath(path);
    if (!followLinks(target)) return FileReplaced::NotOpened;
    const Standing before = standing(target);
    if (before == Standing::Other) return FileReplaced::NotOpened;
    NativePath written;
    std::FILE* f = nullptr;
    bool taken = true;
    for (int tries = 0; !f && taken && tries < 100; ++tries) {
        taken = false;
        written = besidePath(target, g_newFiles++);
        f = createNewFile(written, before == Standing::File ? &target : nullptr, taken);
    }
    if (!f) return FileReplaced::NotOpened;
    const std::size_t n = std::min(bytes.size(), g_fileWriteLimit.load());
    bool ok = std::fwrite(bytes.data(), 1, n, f) == bytes.size() && std::fflush(f) == 0 && flushToDisk(f);
    ok = std::fclose(f) == 0 && ok;
    FileReplaced result = ok ? FileReplaced::Done : FileReplaced::NotWritten;
    // Something else may have taken the file's place meanwhile: it stays.
    if (result == FileReplaced::Done && standing(target) == Standing::Other) result = FileReplaced::NotOpened;
    if (result == FileReplaced::Done && !moveOver(written, target)) result = FileReplaced::NotWritten;
    if (result != FileReplaced::Done) removeFile(written);
    return result;
}

void setFileWriteLimitOverride(std::size_t bytes) {
    g_fileWriteLimit.store(bytes);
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
