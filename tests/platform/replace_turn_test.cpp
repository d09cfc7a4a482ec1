// The turn that the programs replacing one settings file take (Windows; off Windows a rename replaces a file
// whoever has it open, and there is no turn): one per file, whatever name each program reaches it by.
#include "platform/clock.h"
#include "platform/files.h"
#include "tests/support/file_seams.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// A folder of its own under the temporary folder, removed with what it holds.
class TempFolder {
  public:
    TempFolder() {
        wchar_t temp[MAX_PATH + 1];
        const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
        static int made = 0;
        path_ = std::wstring(temp, n) + L"lvx turn folder " + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(++made);
        CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~TempFolder() {
        WIN32_FIND_DATAW f;
        HANDLE h = FindFirstFileW((path_ + L"\\*").c_str(), &f);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = f.cFileName;
                if (name != L"." && name != L"..") DeleteFileW((path_ + L"\\" + name).c_str());
            } while (FindNextFileW(h, &f));
            FindClose(h);
        }
        RemoveDirectoryW(path_.c_str());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::wstring& path() const { return path_; }

  private:
    std::wstring path_;
};

plat::wstring16 wide(const std::wstring& s) {
    return plat::wstring16(s.begin(), s.end());
}

// While a replacement of the file `path` holds its turn (held at its swap), a replacement of the file named
// `other` runs on another thread: how long it waited, and whether it went on without its turn.
struct Second {
    std::uint64_t waited = 0;
    bool turnGivenUp = false;
    plat::FileReplaced answer = plat::FileReplaced::NotOpened;
};
Second whileTurnHeld(const std::wstring& path, const std::wstring& other) {
    plat::VirtualClock clock;
    const plat::ScopedClock scoped(clock);
    Second second;
    bool heldUp = false;
    const lvxtest::FileStepHook hook([&](plat::FileStep step, const plat::wstring16&) {
        if (step != plat::FileStep::Swapping || heldUp) return;
        heldUp = true;
        std::thread t([&] {
            const std::uint64_t start = clock.now();
            second.answer = plat::replaceRegularFile(wide(other), "second\n", nullptr, &second.turnGivenUp);
            second.waited = clock.now() - start;
        });
        t.join();
    });
    EXPECT_EQ(plat::replaceRegularFile(wide(path), "first\n"), plat::FileReplaced::Done);
    EXPECT_TRUE(heldUp);
    return second;
}

// A replacement that waited for the turn the whole wait, then went on without it and said so.
void ExpectHeldBack(const Second& s) {
    EXPECT_EQ(s.answer, plat::FileReplaced::Done);
    EXPECT_GE(s.waited, plat::kFileInUseWaitMs);
    EXPECT_LE(s.waited, plat::kFileInUseWaitMs + plat::kFileInUsePauseMs);
    EXPECT_TRUE(s.turnGivenUp);
}

std::wstring shortName(const std::wstring& path) {
    const DWORD n = GetShortPathNameW(path.c_str(), nullptr, 0);
    std::wstring s(n, L'\0');
    const DWORD got = n ? GetShortPathNameW(path.c_str(), s.data(), n) : 0;
    s.resize(got < n ? got : 0);
    return s;
}

bool underWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll"), "wine_get_version") != nullptr;
}

// Under Wine: the Unix path of a Windows path (empty elsewhere).
std::string unixPath(const std::wstring& path) {
    using UnixName = char* (*)(const wchar_t*);
    const auto toUnix = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    char* name = toUnix ? toUnix(path.c_str()) : nullptr;
    if (!name) return {};
    std::string s = name;
    HeapFree(GetProcessHeap(), 0, name);
    return s;
}

// Waits until `done` answers true, for at most 30 s of real time: for what another process does.
template <class Done> bool cameAbout(Done done) {
    for (int i = 0; i < 3000; ++i) {
        if (done()) return true;
        Sleep(10);
    }
    return done();
}

// Under Wine: runs a program of the Unix host, `program` with `args` (Unix paths, each one argument), and
// waits until `done` tells that it did its work (the handle of a Unix process tells nothing of its end).
template <class Done> bool onHost(const wchar_t* program, const std::vector<std::string>& args, Done done) {
    std::wstring command = program;
    for (const std::string& a : args)
        command += L" \"" + std::wstring(a.begin(), a.end()) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const std::wstring exe = L"Z:" + std::wstring(program);
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return cameAbout(done);
}

// The final path of the folder or file at `path`, as the system names it.
std::wstring finalPath(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    wchar_t name[1024];
    const DWORD n = GetFinalPathNameByHandleW(h, name, 1024, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(h);
    return n && n < 1024 ? std::wstring(name, n) : std::wstring();
}

// Symbolic links and drive letters made for a test, removed when it ends. Wine's links are the Unix host's
// (its CreateSymbolicLinkW makes none) and its drives the links in its prefix's dosdevices folder: under
// Wine they are made and removed by the host's ln and rm. Elsewhere the system's own, where the process may
// make them.
class Links {
  public:
    Links() = default;
    ~Links() {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            const std::wstring& p = it->first;
            if (!it->second.empty())
                onHost(L"/bin/rm", {it->second},
                       [&] { return GetFileAttributesW(p.c_str()) == INVALID_FILE_ATTRIBUTES; });
            else if (p.size() == 2)
                DefineDosDeviceW(DDD_REMOVE_DEFINITION, p.c_str(), nullptr);
            else
                RemoveDirectoryW(p.c_str()) || DeleteFileW(p.c_str());
        }
    }
    Links(const Links&) = delete;
    Links& operator=(const Links&) = delete;

    // A link at `link` to `target`, a file or (`folder`) a folder; false where none could be made.
    bool link(const std::wstring& link, const std::wstring& target, bool folder) {
        auto there = [&] { return GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; };
        if (underWine()) {
            const std::string from = unixPath(target), to = unixPath(link);
            if (from.empty() || to.empty() || !onHost(L"/bin/ln", {"-s", from, to}, there)) return false;
            made_.emplace_back(link, to);
            return true;
        }
        const DWORD flags =
            (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
        if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) return false;
        made_.emplace_back(link, std::string());
        return there();
    }

    // A drive letter for `folder`, by which the system then names the folder's files (Wine, which looks at
    // its drives again at most once a second, is waited for); its root, or empty where none could be made.
    std::wstring drive(const std::wstring& folder) {
        const DWORD used = GetLogicalDrives();
        wchar_t letter = 0;
        for (wchar_t d = L'Q'; d <= L'Y' && !letter; ++d)
            if (!(used & (1u << (d - L'A')))) letter = d;
        if (!letter) return {};
        const std::wstring drive = std::wstring(1, letter) + L":";
        if (underWine()) {
            // The prefix's drive C is the link dosdevices/c:.
            const std::string c = unixPath(L"C:\\"), from = unixPath(folder);
            if (!c.ends_with("/c:/") || from.empty()) return {};
            const std::string to = c.substr(0, c.size() - 3) + static_cast<char>(letter - L'A' + 'a') + ":";
            const std::wstring unixLink = L"Z:" + std::wstring(to.begin(), to.end());
            if (!onHost(L"/bin/ln", {"-s", from, to},
                        [&] { return GetFileAttributesW(unixLink.c_str()) != INVALID_FILE_ATTRIBUTES; }))
                return {};
            made_.emplace_back(unixLink, to);
        } else {
            if (!DefineDosDeviceW(0, drive.c_str(), folder.c_str())) return {};
            made_.emplace_back(drive, std::string());
        }
        const std::wstring named = L"\\\\?\\" + drive;
        if (!cameAbout([&] { return finalPath(folder).starts_with(named); })) return {};
        return drive + L"\\";
    }

  private:
    std::vector<std::pair<std::wstring, std::string>> made_; // each link, with its Unix path under Wine
};

// A folder whose path is longer than MAX_PATH, made under `dir` (with the "\\?\" prefix) and removed with
// what it holds; its path without the prefix.
class LongFolder {
  public:
    explicit LongFolder(const std::wstring& dir) : path_(dir + L"\\" + std::wstring(240, L'l')) {
        CreateDirectoryW((L"\\\\?\\" + path_).c_str(), nullptr);
    }
    ~LongFolder() {
        for (const wchar_t* leaf : {L"camera settings.ini", L"new settings.ini"})
            DeleteFileW((L"\\\\?\\" + path_ + L"\\" + leaf).c_str());
        RemoveDirectoryW((L"\\\\?\\" + path_).c_str());
    }
    LongFolder(const LongFolder&) = delete;
    LongFolder& operator=(const LongFolder&) = delete;
    const std::wstring& path() const { return path_; }

  private:
    std::wstring path_;
};

// A file with a long name in a folder with a long name, reached by the plain path, its 8.3 short name, the
// "\\?\" form, the name in another case, a symbolic link to it, a symbolic link to its folder and a hard link
// to it: every name waits for the turn the plain path holds, and once that wait has run out goes on without
// it, saying so. Another file of the folder does not wait.
TEST(ReplaceTurn, EveryNameOfAFileSharesItsTurn) {
    TempFolder dir;
    const std::wstring leaf = L"camera settings.ini";
    const std::wstring path = dir.path() + L"\\" + leaf;
    ASSERT_EQ(plat::replaceRegularFile(wide(path), "start\n"), plat::FileReplaced::Done);
    const std::wstring shortPath = shortName(path);
    ASSERT_FALSE(shortPath.empty());
    ASSERT_NE(shortPath, path);
    const std::wstring fileLink = dir.path() + L"\\link.ini";
    const std::wstring folderLink = dir.path() + L" link";
    Links links;
    const bool linked = links.link(fileLink, path, false) && links.link(folderLink, dir.path(), true);
    // Wine's links are always made; the system's need the right to make them.
    EXPECT_TRUE(linked || !underWine());
    struct Name {
        const char* what;
        std::wstring name;
    };
    std::vector<Name> names = {
        {"the same name", path},
        {"the 8.3 short name", shortPath},
        {"the \\\\?\\ form", L"\\\\?\\" + path},
        {"the name in another case", dir.path() + L"\\CAMERA SETTINGS.INI"},
    };
    if (linked) {
        names.push_back({"a link to its folder", folderLink + L"\\" + leaf});
        names.push_back({"a link to the file", fileLink});
    }
    for (const Name& n : names) {
        SCOPED_TRACE(n.what);
        ExpectHeldBack(whileTurnHeld(path, n.name));
    }
    {
        // Made now: each replacement puts a new file in the name's place, and a hard link made earlier would
        // name the file as it was.
        SCOPED_TRACE("a hard link to the file");
        const std::wstring hardLink = dir.path() + L"\\hard link.ini";
        ASSERT_TRUE(CreateHardLinkW(hardLink.c_str(), path.c_str(), nullptr));
        ExpectHeldBack(whileTurnHeld(path, hardLink));
    }
    const Second other = whileTurnHeld(path, dir.path() + L"\\other.ini");
    EXPECT_EQ(other.answer, plat::FileReplaced::Done);
    EXPECT_EQ(other.waited, 0u);
    EXPECT_FALSE(other.turnGivenUp);
}

// A file whose path is longer than MAX_PATH, reached by the plain path and by the "\\?\" form, either
// holding the turn: one turn. So is the new file's own, not there yet.
TEST(ReplaceTurn, ALongNameSharesItsTurn) {
    TempFolder dir;
    const LongFolder folder(dir.path());
    for (const wchar_t* leaf : {L"camera settings.ini", L"new settings.ini"}) {
        const std::wstring path = folder.path() + L"\\" + leaf;
        ASSERT_GT(path.size(), static_cast<std::size_t>(MAX_PATH));
        const bool there = leaf[0] == L'c';
        if (there) {
            ASSERT_EQ(plat::replaceRegularFile(wide(path), "start\n"), plat::FileReplaced::Done);
        }
        SCOPED_TRACE(there ? "the file" : "a file not there yet");
        {
            SCOPED_TRACE("the \\\\?\\ form while the plain name holds the turn");
            ExpectHeldBack(whileTurnHeld(path, L"\\\\?\\" + path));
        }
        if (!there) {
            ASSERT_TRUE(DeleteFileW((L"\\\\?\\" + path).c_str()));
        }
        {
            SCOPED_TRACE("the plain name while the \\\\?\\ form holds the turn");
            ExpectHeldBack(whileTurnHeld(L"\\\\?\\" + path, path));
        }
    }
}

// A file not there yet: the replacement that makes it holds the turn of its name, which the "\\?\" form and
// a second drive letter for its folder share.
TEST(ReplaceTurn, AFileNotThereYetHasOneTurnToo) {
    TempFolder dir;
    const std::wstring leaf = L"new settings.ini";
    const std::wstring path = dir.path() + L"\\" + leaf;
    {
        SCOPED_TRACE("the \\\\?\\ form");
        ExpectHeldBack(whileTurnHeld(path, L"\\\\?\\" + path));
    }
    ASSERT_TRUE(DeleteFileW(path.c_str()));
    Links links;
    const std::wstring root = links.drive(dir.path());
    // Wine's drives are always made; the system's need the right to define them.
    EXPECT_TRUE(!root.empty() || !underWine());
    if (!root.empty()) {
        SCOPED_TRACE("a second drive letter");
        ExpectHeldBack(whileTurnHeld(path, root + leaf));
    }
}

} // namespace
#endif
