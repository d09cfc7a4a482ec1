// What the file system tells of a file, for the tests of how files are written: its index (its inode: a file
// replaced has a new one, a file written over in place keeps its own) and the bytes it holds for it (the
// blocks it reserved, past the file's end too). Both 0 for a file that cannot be looked at.
#pragma once

#include <cstdint>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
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

} // namespace lvxtest
