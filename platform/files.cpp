#include "platform/files.h"

#include "platform/clock.h"
#include "platform/locks.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace plat {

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
wstring16 widePath(const NativePath& path) {
    return path;
}
#else
using NativePath = std::string;
NativePath nativePath(wstring16_view path) {
    return toUtf8(path);
}
wstring16 widePath(const NativePath& path) {
    return toWide(path);
}
#endif

// What stands at a path, not following a link there.
enum class Standing {
    Missing,
    File,  // a regular file that this process may write
    Other, // a folder, a pipe, a socket, a device, a link, a file that may not be written, ...
};

// What a step that other programs can hold up answered.
enum class Attempt {
    Done,
    InUse,       // another program holds the file: the same step may work a moment later
    Unexplained, // refused, with neither a holder nor missing rights to tell why: as a rename is refused
                 // beside a program that only looks at the file (its attributes), where the system has no
                 // rename with POSIX semantics. Tried again as for a holder; once the wait has run out, taken
                 // for Refused
    Refused,     // no new file may take the old one's place: this process lacks the right
    Failed,
};

// Runs `step` again while it answers InUse or Unexplained, as retryWhileFileSettles does.
template <class Step> Attempt whileInUse(Step step, const FileWait* wait = nullptr) {
    Attempt a = Attempt::Done;
    retryWhileFileSettles(
        kFileInUsePauseMs,
        [&] {
            a = step();
            return a != Attempt::InUse && a != Attempt::Unexplained;
        },
        wait);
    return a;
}

// What a reservation of blocks for a file answered.
enum class Reserve {
    Done,
    NoRoom,      // a full disk, a quota or a limit on the size of files
    Unsupported, // the file system reserves no blocks (ext2, NFSv3, many FUSE file systems, Wine)
};

// Why a new file was not made.
enum class NewFile {
    Made,
    Taken,   // a file of that name stands there already
    Refused, // the folder takes no new file from this process (its rights)
    Failed,  // anything else: a full disk, a quota, a name the file system does not take, ...
};

std::atomic<std::size_t> g_fileWriteLimit{SIZE_MAX};
std::atomic<NewFileFailure> g_newFileFailure{NewFileFailure::None};
std::atomic<bool> g_reserveUnsupported{false};

// A test's hook, set and called from any thread: called with no lock held.
template <class... Args> class TestHook {
  public:
    void set(std::function<void(Args...)> hook) {
        plat::LockGuard g(lock_);
        hook_ = std::move(hook);
    }
    void operator()(const Args&... args) {
        std::function<void(Args...)> hook;
        {
            plat::LockGuard g(lock_);
            hook = hook_;
        }
        if (hook) hook(args...);
    }

  private:
    plat::Mutex lock_;
    std::function<void(Args...)> hook_ GUARDED_BY(lock_);
};
TestHook<const wstring16&> g_newFileHook;
TestHook<FileStep, const wstring16&> g_fileStepHook;

// True, with the reason in `made`, when a test makes the new file fail to be made.
bool newFileFailsForTest(NewFile& made) {
    switch (g_newFileFailure.load()) {
    case NewFileFailure::None:
    case NewFileFailure::Unsecured:
        return false;
    case NewFileFailure::DiskFull:
        made = NewFile::Failed;
        return true;
    case NewFileFailure::FolderRefuses:
        made = NewFile::Refused;
        return true;
    }
    return false;
}

// A new file was made: false when a test makes it fail to take the old one's owner, bits or security.
bool newFileMade(const NativePath& path) {
    g_newFileHook(widePath(path));
    return g_newFileFailure.load() != NewFileFailure::Unsecured;
}

void stepReached(FileStep step, const NativePath& path) {
    g_fileStepHook(step, widePath(path));
}

#ifdef _WIN32
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The attributes a new file takes from the one it replaces (a read-only file is never replaced).
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

HANDLE handleOf(std::FILE* f) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
}

// A pipe or a device opens at once; its type tells it from a file on a disk.
bool isRegularFile(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
    return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A stream in byte mode (`mode` "rb" or "wb", which never empties the file) on a file just opened, when it is
// a regular file; anything else (a pipe, a device, a folder) is closed and gives null.
std::FILE* regularFileStream(HANDLE h, const char* mode) {
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info{};
    const int flags = (mode[0] == 'r' ? _O_RDONLY : _O_WRONLY) | _O_BINARY;
    const int fd = isRegularFile(h, info) ? _open_osfhandle(reinterpret_cast<intptr_t>(h), flags) : -1;
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, mode);
    if (!f) _close(fd);
    return f;
}

// Opens an existing file sharing everything, trying again while another program holds it without sharing
// (for what is left of `wait`, when one is given).
HANDLE openExisting(const NativePath& path, DWORD access, const FileWait* wait = nullptr) {
    HANDLE h = INVALID_HANDLE_VALUE;
    whileInUse(
        [&] {
            h = CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
            if (h != INVALID_HANDLE_VALUE) return Attempt::Done;
            return GetLastError() == ERROR_SHARING_VIOLATION ? Attempt::InUse : Attempt::Failed;
        },
        wait);
    return h;
}

// What an open of an existing file tells: the system checks the rights asked for before it checks the
// sharing of the handles that hold the file, so a refusal for want of rights (Denied) is never a holder's
// doing, and a holder's refusal (Held) means the rights were granted.
enum class OpenAnswer { Opened, Denied, Held, Failed };

OpenAnswer tryOpen(const NativePath& path, DWORD access, DWORD share) {
    HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return OpenAnswer::Opened;
    }
    const DWORD e = GetLastError();
    if (e == ERROR_ACCESS_DENIED) return OpenAnswer::Denied;
    return e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION ? OpenAnswer::Held : OpenAnswer::Failed;
}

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
    // The right to write it, which its access list may refuse as well as its read-only attribute.
    return file && tryOpen(path, FILE_WRITE_DATA, kShareAll) != OpenAnswer::Denied ? Standing::File
                                                                                   : Standing::Other;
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

// Gives the new file `to` the security descriptor of the file `from` as it stands, on a volume that keeps
// one: its access list (with the entries the folder lends it, which it lends the new file alike, and its
// protection), and its owner and group where the process may give them. False when the access list could
// not be read or given.
bool copySecurity(const NativePath& from, HANDLE to) {
    DWORD volumeFlags = 0;
    if (!GetVolumeInformationByHandleW(to, nullptr, 0, nullptr, nullptr, &volumeFlags, nullptr, 0) ||
        !(volumeFlags & FILE_PERSISTENT_ACLS))
        return true;
    HANDLE old = CreateFileW(from.c_str(), READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (old == INVALID_HANDLE_VALUE) return false;
    constexpr SECURITY_INFORMATION kParts =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD size = 0;
    GetKernelObjectSecurity(old, kParts, nullptr, 0, &size);
    std::vector<unsigned char> sd(size);
    const bool read = size > 0 && GetKernelObjectSecurity(old, kParts, sd.data(), size, &size);
    CloseHandle(old);
    if (!read || !SetKernelObjectSecurity(to, DACL_SECURITY_INFORMATION, sd.data())) return false;
    SetKernelObjectSecurity(to, OWNER_SECURITY_INFORMATION, sd.data());
    SetKernelObjectSecurity(to, GROUP_SECURITY_INFORMATION, sd.data());
    return true;
}

// Marks the file open as `h` (with the right to delete it) for deletion when the handle is closed.
bool deleteThrough(HANDLE h) {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = TRUE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

// A new file at `path`, empty, for writing in byte mode, with the attributes and security descriptor of the
// file `like` when one is given; null, with the reason in `made`, when none was made. Its handle shares
// nothing and holds the right to delete it, whatever rights the file takes afterwards.
std::FILE* createNewFile(const NativePath& path, const NativePath* like, NewFile& made) {
    if (newFileFailsForTest(made)) return nullptr;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if (like) {
        const DWORD a = GetFileAttributesW(like->c_str());
        if (a != INVALID_FILE_ATTRIBUTES && (a & kKeptAttributes)) attributes = a & kKeptAttributes;
    }
    // The right to give it an owner is asked where it is granted.
    constexpr DWORD kAccess = GENERIC_WRITE | DELETE | WRITE_DAC;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (const DWORD access : {kAccess | WRITE_OWNER, kAccess}) {
        h = CreateFileW(path.c_str(), access, 0, nullptr, CREATE_NEW, attributes, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        made = e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? NewFile::Taken
               : e == ERROR_ACCESS_DENIED                          ? NewFile::Refused
                                                                   : NewFile::Failed;
        return nullptr;
    }
    made = NewFile::Made;
    const bool secured = newFileMade(path) && (!like || copySecurity(*like, h));
    const int fd = secured ? _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY) : -1;
    std::FILE* f = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (!f) {
        made = NewFile::Failed;
        stepReached(FileStep::Discarding, path);
        deleteThrough(h);
        if (fd < 0)
            CloseHandle(h);
        else
            _close(fd);
    }
    return f;
}

// The old file itself, for writing over it in place; null when it is not a regular file.
std::FILE* openInPlace(const NativePath& path) {
    return regularFileStream(openExisting(path, GENERIC_WRITE), "wb");
}

// The byte that the lock of a file stands on: far past the end of any settings file. The system refuses the
// reads and writes of a locked range to everyone but the lock's holder, and no one reads or writes there, so
// the lock orders only the programs that take it.
OVERLAPPED lockedByte() {
    OVERLAPPED at{};
    at.OffsetHigh = 0x100; // 1 TiB
    return at;
}

Attempt tryLock(std::FILE* f, bool exclusive) {
    OVERLAPPED at = lockedByte();
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (LockFileEx(handleOf(f), flags, 0, 1, 0, &at)) return Attempt::Done;
    return GetLastError() == ERROR_LOCK_VIOLATION ? Attempt::InUse : Attempt::Failed;
}

void unlockFile(std::FILE* f) {
    OVERLAPPED at = lockedByte();
    UnlockFileEx(handleOf(f), 0, 1, 0, &at);
}

std::optional<std::uint64_t> fileSize(std::FILE* f) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handleOf(f), &size)) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

// Writes all of `bytes` at `offset` of the file open as `f`, past its stream's buffer.
bool writeBytesAt(std::FILE* f, std::uint64_t offset, std::string_view bytes) {
    while (!bytes.empty()) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD written = 0;
        const auto n = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), DWORD{1} << 30));
        if (!WriteFile(handleOf(f), bytes.data(), n, &written, &at) || written == 0) return false;
        bytes.remove_prefix(written);
        offset += written;
    }
    return true;
}

bool truncateAt(std::FILE* f, std::uint64_t size) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    return SetFilePointerEx(handleOf(f), at, nullptr, FILE_BEGIN) && SetEndOfFile(handleOf(f));
}

// Reserves the blocks of `size` bytes for the file open as `f` (shorter than that), leaving its end where it
// is.
Reserve reserveBlocks(std::FILE* f, std::size_t size) {
    FILE_ALLOCATION_INFO info{};
    info.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (SetFileInformationByHandle(handleOf(f), FileAllocationInfo, &info, sizeof info)) return Reserve::Done;
    const DWORD e = GetLastError();
    constexpr DWORD kErrorDiskQuotaExceeded = 1295;
    // Wine answers that the call is not implemented.
    return e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL || e == kErrorDiskQuotaExceeded
               ? Reserve::NoRoom
               : Reserve::Unsupported;
}

bool flushToDisk(std::FILE* f) {
    return FlushFileBuffers(handleOf(f)) != 0;
}

// The layout of FILE_RENAME_INFO that takes flags (Windows 10 1607 and later; before, its first member is the
// BOOLEAN ReplaceIfExists, which the flag kRenameReplaceIfExists sets alike), and the class and flags of a
// rename that replaces a file other handles hold, as POSIX does (Windows 10 1809 and later, on NTFS).
struct RenameInfo {
    DWORD flags;
    HANDLE rootDirectory;
    DWORD fileNameLength;
    WCHAR fileName[1];
};
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;
constexpr DWORD kErrorFileSystemLimitation = 665;

std::atomic<bool> g_posixRenameOverridden{false};
std::atomic<DWORD> g_posixRenameError{0};

// The answers of a system or a file system that has no such rename: an unknown class or flag, a call the
// file system does not take (exFAT answers a limitation of the file system), and a failure with no error at
// all (some Wine versions).
bool noSuchRename(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_FUNCTION || error == kErrorFileSystemLimitation || error == ERROR_SUCCESS;
}

// Renames the file open as `h` (with the right to delete it) to `to`, replacing the file there: with POSIX
// semantics where the system has them, else plainly. The system's answer, ERROR_SUCCESS once renamed;
// nullopt where the system has neither rename through a handle.
std::optional<DWORD> renameThrough(HANDLE h, const NativePath& to) {
    const DWORD full = GetFullPathNameW(to.c_str(), 0, nullptr, nullptr);
    std::wstring target(full, L'\0');
    const DWORD n = full ? GetFullPathNameW(to.c_str(), full, target.data(), nullptr) : 0;
    if (n == 0 || n >= full) return std::nullopt;
    target.resize(n);
    std::vector<unsigned char> buffer(offsetof(RenameInfo, fileName) + (target.size() + 1) * sizeof(WCHAR));
    auto* info = reinterpret_cast<RenameInfo*>(buffer.data());
    info->rootDirectory = nullptr;
    info->fileNameLength = static_cast<DWORD>(target.size() * sizeof(WCHAR));
    std::copy(target.begin(), target.end(), info->fileName);
    const struct {
        FILE_INFO_BY_HANDLE_CLASS kind;
        DWORD flags;
    } renames[] = {
        {kFileRenameInfoEx, kRenameReplaceIfExists | kRenamePosixSemantics},
        {FileRenameInfo, kRenameReplaceIfExists},
    };
    for (const auto& r : renames) {
        info->flags = r.flags;
        DWORD error = 0;
        if (r.kind == kFileRenameInfoEx && g_posixRenameOverridden.load()) {
            error = g_posixRenameError.load();
        } else {
            if (SetFileInformationByHandle(h, r.kind, info, static_cast<DWORD>(buffer.size())))
                return ERROR_SUCCESS;
            error = GetLastError();
        }
        if (!noSuchRename(error)) return error;
    }
    return std::nullopt;
}

// Why the file `to` was not replaced when the system answered `error`: another program holds it (or holds
// the new file `from`, when that is no longer open here), or this process may not replace it. An open to
// delete it that shares nothing tells the two apart. When that open is granted, the refusal is unexplained:
// a holder let go meanwhile, a program that only looks at the file (a handle that asks for no data takes no
// part in sharing, yet a plain rename is refused while any handle holds the file), or a refusal that the open
// does not see (a file in a sticky folder of the Unix host of Wine).
Attempt whyNotReplaced(DWORD error, const NativePath* from, const NativePath& to) {
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION)
        return Attempt::Failed;
    if (from && tryOpen(*from, DELETE, 0) == OpenAnswer::Held) return Attempt::InUse;
    switch (tryOpen(to, DELETE, 0)) {
    case OpenAnswer::Held:
        return Attempt::InUse;
    case OpenAnswer::Denied:
        return Attempt::Refused;
    case OpenAnswer::Opened:
        return Attempt::Unexplained;
    case OpenAnswer::Failed:
        break;
    }
    return Attempt::Failed;
}

// Puts the new file `from`, open as `f`, in the place of `to`: through its handle, or, where the system has
// no rename through a handle, closed and moved by its name.
Attempt swapIn(std::FILE*& f, const NativePath& from, const NativePath& to) {
    if (f) {
        stepReached(FileStep::Swapping, from);
        if (const std::optional<DWORD> error = renameThrough(handleOf(f), to))
            return *error == ERROR_SUCCESS ? Attempt::Done : whyNotReplaced(*error, nullptr, to);
        std::fclose(f);
        f = nullptr;
    }
    stepReached(FileStep::Swapping, from);
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? Attempt::Done
               : whyNotReplaced(GetLastError(), &from, to);
}

// The final path of what stands at `path` (its links followed, its folders' and its own long names, the
// drive letter the system gives its volume) without the "\\?\" prefix; empty when nothing opens there. An
// open that asks for no data, for a moment.
std::wstring finalPathOf(const std::wstring& path) {
    HANDLE h =
        CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    std::wstring name(GetFinalPathNameByHandleW(h, nullptr, 0, kFlags), L'\0');
    const DWORD n =
        name.empty() ? 0 : GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()), kFlags);
    CloseHandle(h);
    if (n == 0 || n >= name.size()) return {};
    name.resize(n);
    constexpr std::wstring_view kUnc = L"\\\\?\\UNC\\", kLong = L"\\\\?\\";
    if (name.starts_with(kUnc)) return L"\\\\" + name.substr(kUnc.size());
    if (name.starts_with(kLong)) return name.substr(kLong.size());
    return name;
}

// One name for the file at `path` whatever name it is reached by (its 8.3 short name, a link, a second drive
// letter for its folder, the "\\?\" form): its final path; for a file not there yet, its folder's final path
// and its own name. Case aside: the caller upper-cases it. The full path as given where neither opens.
std::wstring fileIdentity(const NativePath& path) {
    const DWORD full = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    std::wstring name(full, L'\0');
    wchar_t* leaf = nullptr;
    const DWORD n = full ? GetFullPathNameW(path.c_str(), full, name.data(), &leaf) : 0;
    if (n == 0 || n >= full) return {};
    name.resize(n);
    if (std::wstring file = finalPathOf(name); !file.empty()) return file;
    if (!leaf) return name;
    const std::size_t at = static_cast<std::size_t>(leaf - name.data());
    const std::wstring folder = finalPathOf(name.substr(0, at));
    if (folder.empty()) return name;
    return folder + (folder.ends_with(L'\\') ? L"" : L"\\") + name.substr(at);
}

// This program's turn among the programs replacing the file `path` (the stores of every program of the
// session that share it): one at a time. Without a rename with POSIX semantics, a swap is refused while any
// program has the file open, even only to look at it, and the replacements of several programs would
// otherwise hold up each other's swaps with their own looks and tries, until their waits ran out. The turn
// is one per file, whatever name each program reaches it by (fileIdentity). It is waited for as a holder of
// the file is; once that wait has run out, the replacement goes on without it, and givenUp() says so.
class ReplaceTurn {
  public:
    explicit ReplaceTurn(const NativePath& path) {
        std::wstring name = fileIdentity(path);
        if (name.empty()) return;
        const int n = static_cast<int>(name.size());
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.c_str(), n, name.data(), n, nullptr,
                      nullptr, 0);
        // One kernel object name per file, whatever the case its path is written in.
        std::uint64_t hash = 14695981039346656037ull;
        for (const wchar_t c : name)
            hash = (hash ^ static_cast<std::uint16_t>(c)) * 1099511628211ull;
        wchar_t object[64];
        swprintf(object, 64, L"Local\\Lumivex.SettingsFile.%016llx", static_cast<unsigned long long>(hash));
        mutex_ = CreateMutexW(nullptr, FALSE, object);
        if (!mutex_) return;
        held_ = whileInUse([&] {
                    const DWORD w = WaitForSingleObject(mutex_, 0);
                    return w == WAIT_OBJECT_0 || w == WAIT_ABANDONED ? Attempt::Done
                           : w == WAIT_TIMEOUT                       ? Attempt::InUse
                                                                     : Attempt::Failed;
                }) == Attempt::Done;
        givenUp_ = !held_;
    }
    ~ReplaceTurn() {
        if (held_) ReleaseMutex(mutex_);
        if (mutex_) CloseHandle(mutex_);
    }
    ReplaceTurn(const ReplaceTurn&) = delete;
    ReplaceTurn& operator=(const ReplaceTurn&) = delete;
    // The replacement went on without its turn: another program held it until the wait ran out.
    bool givenUp() const { return givenUp_; }

  private:
    HANDLE mutex_ = nullptr;
    bool held_ = false;
    bool givenUp_ = false;
};

// Removes the new file `path`: through its handle while it is open here, else by its name, waiting while
// another program holds it.
void discardNewFile(std::FILE*& f, const NativePath& path) {
    if (f) {
        stepReached(FileStep::Discarding, path);
        const bool deleted = deleteThrough(handleOf(f));
        std::fclose(f);
        f = nullptr;
        if (deleted) return;
    }
    stepReached(FileStep::Discarding, path);
    whileInUse([&] {
        if (DeleteFileW(path.c_str())) return Attempt::Done;
        const DWORD e = GetLastError();
        return e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION ? Attempt::InUse : Attempt::Failed;
    });
}

unsigned long processId() {
    return GetCurrentProcessId();
}

// Where a file's name begins in its path.
std::size_t nameStart(const NativePath& path) {
    const std::size_t separator = path.find_last_of(L"\\/:");
    return separator == NativePath::npos ? 0 : separator + 1;
}

// Cutting a name before `at` leaves no half of a character (a surrogate pair).
bool splitsCharacter(const NativePath& path, std::size_t at) {
    return at < path.size() && path[at] >= 0xDC00 && path[at] <= 0xDFFF;
}
#else
// A stream in byte mode (`mode` "rb" or "wb", which never empties the file) on a file just opened without
// waiting (O_NONBLOCK, for a pipe that may have taken the file's place), when it is a regular file; anything
// else is closed and gives null.
std::FILE* regularFileStream(int fd, const char* mode) {
    if (fd < 0) return nullptr;
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, mode);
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

// A new file at `path`, empty, for writing in byte mode, with the owner, group and permission bits of the
// file `like` when one is given; null, with the reason in `made`, when none was made.
std::FILE* createNewFile(const NativePath& path, const NativePath* like, NewFile& made) {
    if (newFileFailsForTest(made)) return nullptr;
    // Beside an old file, the owner's alone until it has that file's owner and bits: no one the old file kept
    // out opens it meanwhile. Else the process's default bits.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                          like ? 0600 : 0666);
    if (fd < 0) {
        made = errno == EEXIST ? NewFile::Taken
               : errno == EACCES || errno == EPERM ? NewFile::Refused
                                                   : NewFile::Failed;
        return nullptr;
    }
    made = NewFile::Made;
    bool ok = newFileMade(path);
    if (ok && like) {
        struct stat st {};
        ok = ::stat(like->c_str(), &st) == 0;
        // The owner and group where this process may give them, else the group alone where it may (before the
        // bits: a change of owner clears the set-id bits).
        if (ok && ::fchown(fd, st.st_uid, st.st_gid) != 0)
            (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
        ok = ok && ::fchmod(fd, st.st_mode & 07777) == 0;
    }
    std::FILE* f = ok ? ::fdopen(fd, "wb") : nullptr;
    if (!f) {
        made = NewFile::Failed;
        stepReached(FileStep::Discarding, path);
        ::unlink(path.c_str());
        ::close(fd);
    }
    return f;
}

std::FILE* openInPlace(const NativePath& path) {
    return regularFileStream(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC),
                             "wb");
}

Attempt tryLock(std::FILE* f, bool exclusive) {
    if (::flock(::fileno(f), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return Attempt::Done;
    return errno == EWOULDBLOCK || errno == EINTR ? Attempt::InUse : Attempt::Failed;
}

void unlockFile(std::FILE* f) {
    ::flock(::fileno(f), LOCK_UN);
}

std::optional<std::uint64_t> fileSize(std::FILE* f) {
    struct stat st {};
    if (::fstat(::fileno(f), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool writeBytesAt(std::FILE* f, std::uint64_t offset, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(::fileno(f), bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool truncateAt(std::FILE* f, std::uint64_t size) {
    return ::ftruncate(::fileno(f), static_cast<off_t>(size)) == 0;
}

// A length past the process's limit on the size of its files has no room. (posix_fallocate is no use: it
// moves the end of the file, and where the file system reserves nothing, glibc's stand-in reads each block
// through the write-only handle and fails.)
Reserve reserveBlocks(std::FILE* f, std::size_t size) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur)
        return Reserve::NoRoom;
#ifdef FALLOC_FL_KEEP_SIZE
    if (::fallocate(::fileno(f), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return Reserve::Done;
    return errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? Reserve::NoRoom : Reserve::Unsupported;
#else
    (void)f;
    return Reserve::Unsupported;
#endif
}

bool flushToDisk(std::FILE* f) {
    return ::fsync(::fileno(f)) == 0;
}

Attempt swapIn(std::FILE*& /*f*/, const NativePath& from, const NativePath& to) {
    stepReached(FileStep::Swapping, from);
    if (::rename(from.c_str(), to.c_str()) == 0) return Attempt::Done;
    // A folder with the sticky bit keeps another user's file from being replaced.
    return errno == EACCES || errno == EPERM ? Attempt::Refused : Attempt::Failed;
}

// A rename replaces a file whoever has it open: the programs replacing one file need no turns.
struct ReplaceTurn {
    explicit ReplaceTurn(const NativePath&) {}
    bool givenUp() const { return false; }
};

void discardNewFile(std::FILE*& f, const NativePath& path) {
    if (f) std::fclose(f);
    f = nullptr;
    stepReached(FileStep::Discarding, path);
    ::unlink(path.c_str());
}

unsigned long processId() {
    return static_cast<unsigned long>(::getpid());
}

std::size_t nameStart(const NativePath& path) {
    const std::size_t slash = path.rfind('/');
    return slash == NativePath::npos ? 0 : slash + 1;
}

// Cutting a name before `at` leaves no part of a UTF-8 sequence behind.
bool splitsCharacter(const NativePath& path, std::size_t at) {
    return at < path.size() && (static_cast<unsigned char>(path[at]) & 0xC0) == 0x80;
}
#endif

std::atomic<unsigned> g_newFiles{0};

// A name of up to this many characters takes the suffix of a new file as it is: every file system takes such
// a name.
constexpr std::size_t kShortName = 64;

// `path` with ".<process>-<n>.tmp" after it; past kShortName, the end of the file's name gives way to the
// suffix, so that the name is no longer than the file's own and fits wherever that one does.
NativePath besidePath(const NativePath& path, unsigned n) {
    NativePath suffix;
    for (const char c : "." + std::to_string(processId()) + "-" + std::to_string(n) + ".tmp")
        suffix.push_back(static_cast<NativePath::value_type>(c));
    const std::size_t start = nameStart(path);
    const std::size_t name = path.size() - start;
    const std::size_t room = std::max(name, kShortName) - suffix.size();
    std::size_t keep = std::min(name, room);
    while (keep > 0 && splitsCharacter(path, start + keep))
        --keep;
    return path.substr(0, start + keep) + suffix;
}

// Writes `bytes` at `offset` of the file open as `f`: all of them, or as many as a test lets the file hold
// before its writes fail, as on a full disk.
bool writeAt(std::FILE* f, std::uint64_t offset, std::string_view bytes) {
    const std::size_t limit = g_fileWriteLimit.load();
    const std::size_t room = offset >= limit ? 0 : static_cast<std::size_t>(limit - offset);
    return writeBytesAt(f, offset, bytes.substr(0, room)) && bytes.size() <= room;
}

// Reserves the blocks of `size` bytes for the file open as `f`; a test's full disk has no room for more than
// its write limit, whatever the system reserved.
Reserve reserve(std::FILE* f, std::size_t size) {
    const Reserve r = g_reserveUnsupported.load() ? Reserve::Unsupported : reserveBlocks(f, size);
    return r == Reserve::Done && size > g_fileWriteLimit.load() ? Reserve::NoRoom : r;
}

// A change to the file at `path`, open as `f` and written over in place: one write of `bytes` at `offset`,
// or (`bytes` null) its end cut at `offset`. Another program may meet the file as each change leaves it
// (FileStep::InPlace), and only so: the file is never changed by two writes where a reader would meet the
// state between them.
bool changeInPlace(std::FILE* f, const NativePath& path, std::uint64_t offset,
                   std::optional<std::string_view> bytes) {
    const bool ok = bytes ? writeAt(f, offset, *bytes) : truncateAt(f, offset);
    stepReached(FileStep::InPlace, path);
    return ok;
}

// Makes the file at `path`, open as `f` and `old` bytes long, able to take `size` bytes over it without
// meeting a full disk or a quota, changing nothing a reader sees but line ends past its text: its blocks
// reserved, then its end moved to `size` by line ends written past it (where the file system reserves no
// blocks, the same write finds the room). The end then stays where it is while the text is written over it:
// a reader that met the old end would read the longer new text cut there, which may well parse (a number cut
// short). False, with the file as it was (and the blocks a refused length took given back), where there is
// no room.
bool secureLength(std::FILE* f, const NativePath& path, std::uint64_t old, std::size_t size) {
    if (size <= old) return true;
    if (reserve(f, size) != Reserve::NoRoom &&
        changeInPlace(f, path, old, std::string(static_cast<std::size_t>(size - old), '\n')))
        return true;
    changeInPlace(f, path, old, std::nullopt);
    return false;
}

// Takes the lock that orders the programs reading a file and writing it over in place, open as `f`: shared to
// read it, exclusive to write it. While another program holds it, it is waited for as a holder of the file
// is (for what is left of `wait`, when one is given); once that wait has run out, or where the file system
// keeps no locks, the read or the write goes on without it (a reader that cannot parse what it read then
// reads again). False when the wait ran out.
bool lockFile(std::FILE* f, bool exclusive, const FileWait* wait = nullptr) {
    return whileInUse([&] { return tryLock(f, exclusive); }, wait) != Attempt::InUse;
}

// Writes `bytes` over the regular file at `path` in place, so that a reader meets the old text or the new one
// (with line ends after it) at each step, and never a NUL byte: its new length secured, then the bytes from
// its start with line ends over the rest of a longer old text, in one write, then, when the old text was
// longer, the file cut to their length. A file whose length stays is not cut.
FileReplaced writeInPlace(const NativePath& path, std::string_view bytes, bool* lockGivenUp) {
    std::FILE* f = openInPlace(path);
    if (!f) return FileReplaced::NotOpened;
    // A reader that takes the lock never meets a write midway (a mix of the old text and the new one, which
    // may parse: a number of the one before the rest of the other's).
    if (!lockFile(f, true) && lockGivenUp) *lockGivenUp = true;
    const std::optional<std::uint64_t> old = fileSize(f);
    if (!old || !secureLength(f, path, *old, bytes.size())) {
        unlockFile(f);
        std::fclose(f);
        return FileReplaced::NotWritten;
    }
    const bool shorter = *old > bytes.size();
    std::string text(bytes);
    if (shorter) text.append(static_cast<std::size_t>(*old - bytes.size()), '\n');
    bool ok = changeInPlace(f, path, 0, text);
    if (ok && shorter) ok = changeInPlace(f, path, bytes.size(), std::nullopt);
    // Readers meet the new text whole from here on: they need not wait for it to reach the disk.
    unlockFile(f);
    ok = ok && flushToDisk(f);
    ok = std::fclose(f) == 0 && ok;
    return ok ? FileReplaced::DoneInPlace : FileReplaced::InPlaceLeftPartly;
}

} // namespace

FileWait::FileWait() : since(plat::clock().tickCount()) {}

bool retryWhileFileSettles(std::uint32_t longestPause, const std::function<bool()>& step,
                           const FileWait* wait) {
    Clock& c = plat::clock();
    const std::uint32_t start = wait ? wait->since : c.tickCount();
    std::uint32_t pause = 1;
    for (;;) {
        const bool done = step();
        const std::uint32_t waited = c.tickCount() - start;
        if (done || waited >= kFileInUseWaitMs) return done;
        c.sleep(std::min(pause, kFileInUseWaitMs - waited));
        pause = std::min(pause * 2, longestPause);
    }
}

std::FILE* openRegularFile(wstring16_view path, FileWait* wait) {
    const wstring16 p(path);
#ifdef _WIN32
    std::FILE* f = regularFileStream(openExisting(p, GENERIC_READ, wait), "rb");
#else
    const std::string name = toUtf8(p);
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    std::FILE* f =
        regularFileStream(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), "rb");
#endif
    if (f && !lockFile(f, false, wait) && wait) wait->lockGivenUp = true;
    return f;
}

FileReplaced replaceRegularFile(wstring16_view path, std::string_view bytes, bool* lockGivenUp,
                                bool* turnGivenUp) {
    NativePath target = nativePath(path);
    if (!followLinks(target)) return FileReplaced::NotOpened;
    const Standing before = standing(target);
    if (before == Standing::Other) return FileReplaced::NotOpened;
    const ReplaceTurn turn(target);
    if (turn.givenUp() && turnGivenUp) *turnGivenUp = true;
    NativePath written;
    std::FILE* f = nullptr;
    NewFile made = NewFile::Taken;
    for (int tries = 0; made == NewFile::Taken && tries < 100; ++tries) {
        written = besidePath(target, g_newFiles++);
        f = createNewFile(written, before == Standing::File ? &target : nullptr, made);
    }
    // Where no new file may take the file's place for want of rights, beside a file this process may write (a
    // settings file given to the user in a folder that is not theirs), the file is written in place, as it
    // always was before the replacement could be made safe.
    const bool inPlace = before == Standing::File;
    if (!f)
        return made == NewFile::Refused && inPlace ? writeInPlace(target, bytes, lockGivenUp)
                                                   : FileReplaced::NotOpened;
    if (!writeAt(f, 0, bytes) || !flushToDisk(f)) {
        discardNewFile(f, written);
        return FileReplaced::NotWritten;
    }
    FileReplaced failed = FileReplaced::NotWritten;
    const Attempt swapped = whileInUse([&] {
        // Something else may have taken the file's place meanwhile: it stays.
        if (standing(target) == Standing::Other) {
            failed = FileReplaced::NotOpened;
            return Attempt::Failed;
        }
        return swapIn(f, written, target);
    });
    if (swapped == Attempt::Done) {
        if (f) std::fclose(f);
        return FileReplaced::Done;
    }
    discardNewFile(f, written);
    // A refusal still unexplained once the wait has run out is no holder's: it is taken for missing rights.
    const bool refused = swapped == Attempt::Refused || swapped == Attempt::Unexplained;
    return refused && inPlace ? writeInPlace(target, bytes, lockGivenUp) : failed;
}

void setFileWriteLimitOverride(std::size_t bytes) {
    g_fileWriteLimit.store(bytes);
}

void setNewFileFailureOverride(NewFileFailure failure) {
    g_newFileFailure.store(failure);
}

void setPosixRenameErrorOverride(std::optional<unsigned long> error) {
#ifdef _WIN32
    g_posixRenameError.store(static_cast<DWORD>(error.value_or(0)));
    g_posixRenameOverridden.store(error.has_value());
#else
    (void)error;
#endif
}

void setNewFileHook(std::function<void(const wstring16& path)> hook) {
    g_newFileHook.set(std::move(hook));
}

void setReserveUnsupportedOverride(bool unsupported) {
    g_reserveUnsupported.store(unsupported);
}

void setFileStepHook(std::function<void(FileStep step, const wstring16& path)> hook) {
    g_fileStepHook.set(std::move(hook));
}

} // namespace plat
