// What the file system tells of a file, for the tests of how files are written: its index (its inode: a file
// replaced has a new one, a file written over in place keeps its own) and the bytes it holds for it (the
// blocks it reserved, past the file's end too), both 0 for a file that cannot be looked at; and whether it
// reserves blocks at all.
#pragma once

#include <cstdint>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lvxtest {

struct FileFacts {
    std::uint64_t index = 0;
    std::uintmax_t allocated = 0;
};

inline FileFacts FactsOf(const std::filesystem::path& p) {
    FileFacts facts;
#ifdef _WIN32
    // Attributes only, sharing everything: the look neither waits for a program that holds the file nor
    // holds up one.
    HANDLE h =
        CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return facts;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(h, &info))
        facts.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    FILE_STANDARD_INFO standard{};
    if (GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard))
        facts.allocated = static_cast<std::uintmax_t>(standard.AllocationSize.QuadPart);
    CloseHandle(h);
#else
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
        facts.index = static_cast<std::uint64_t>(st.st_ino);
        facts.allocated = static_cast<std::uintmax_t>(st.st_blocks) * 512;
    }
#endif
    return facts;
}

// Whether the file system reserves blocks for the file `p`, which the test may write, past its end without
// moving it, as a write in place asks it to (ext4 and NTFS do; ext2 and Wine do not). The blocks are given
// back.
inline bool ReservesBlocks(const std::filesystem::path& p) {
#ifdef _WIN32
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FILE_STANDARD_INFO standard{};
    FILE_ALLOCATION_INFO info{};
    bool reserved = false;
    if (GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
        info.AllocationSize.QuadPart = standard.EndOfFile.QuadPart + (1 << 16);
        reserved = SetFileInformationByHandle(h, FileAllocationInfo, &info, sizeof info) != 0;
        info.AllocationSize = standard.AllocationSize;
        SetFileInformationByHandle(h, FileAllocationInfo, &info, sizeof info);
    }
    CloseHandle(h);
    return reserved;
#else
    struct stat st {};
    const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool reserved =
        ::fstat(fd, &st) == 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, st.st_size + (1 << 16)) == 0;
    if (reserved) (void)::ftruncate(fd, st.st_size);
    ::close(fd);
    return reserved;
#endif
}

} // namespace lvxtest
