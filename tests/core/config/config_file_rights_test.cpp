// Who may write a settings file, and what the file keeps when the store replaces it: its owner, group and
// permission bits (POSIX), its attributes and security descriptor (Windows). On POSIX the cases that turn on
// rights run the store as another user (tests/support/other_user.h): CI runs as root, whom no right is
// refused.
#include "tests/core/config_fixtures.h"

#include "core/config/implcfg.h"
#include "platform/files.h"

#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/clock.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#else
#include "tests/support/other_user.h"
#include "tests/support/scoped_umask.h"

#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using cfgtest::entriesOf;
using cfgtest::openStore;
using cfgtest::readFile;
using cfgtest::utf8;
using cfgtest::writeFile;

#ifndef _WIN32
// The other user runs the store in a folder of the temporary folder, which must be open to it on the way.
bool otherUserReachesTheTempFolder() {
    return lvxtest::OtherUserReaches(std::filesystem::temp_directory_path().string());
}

constexpr char kTempFolderClosed[] =
    "the other user cannot reach the temporary folder (a folder on its way is closed to others): "
    "set TMPDIR to a folder it may search";

struct stat statOf(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

// The settings file may be written but its folder takes no new file from the user (as root: nobody's file in
// root's folder, 0755; as another user: the user's own folder, made 0555): the file is written in place, as
// the store wrote it before its writes were made safe, and the log says that the write could not be made
// safe. The file keeps its owner and is cut to the new text.
TEST(SettingsFileRights, AFileInAFolderThatTakesNoNewFileIsWrittenInPlace) {
    if (!otherUserReachesTheTempFolder()) GTEST_SKIP() << kTempFolderClosed;
    const struct {
        const char* backend;
        const char* stored;
        const char* written;
    } cases[] = {
        {"ini", "Gamma=150\n; a comment the writer drops, so that the new text is shorter\n", "Gamma=160\n"},
        {"json", "{\"Gamma\": \"150\"}", "{\n    \"Gamma\": \"160\"\n}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backend);
        cfgtest::TempDir dir;
        const auto path = dir / "cam.cfg";
        const std::string item = std::string(c.backend) + "=" + utf8(path);
        writeFile(path, c.stored);
        if (lvxtest::RunningAsRoot()) {
            ASSERT_EQ(::chown(path.c_str(), lvxtest::kNobody, lvxtest::kNoGroup), 0);
            ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        } else {
            ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
        }
        const struct stat before = statOf(path);
        const std::string logged =
            "dump: settings written in place, the file may not be replaced: the write could "
            "not be made safe, " +
            std::string(1, c.backend[0]) + ", " + utf8(path);
        const int answer = lvxtest::RunAsAnotherUser([&] {
            cfgtest::LogCapture log;
            auto cfg = openStore(item);
            if (cfg->get("Gamma", 100) != 150) return 1;
            cfg->put("Gamma", 160);
            if (cfg->dump(nullptr) != S_OK) return 2;
            return log.contains(logged) ? 0 : 3;
        });
        ::chmod(dir.path().c_str(), 0755);
        EXPECT_EQ(answer, 0) << "1: not read, 2: not written, 3: not logged";
        EXPECT_EQ(readFile(path), c.written);
        const struct stat after = statOf(path);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"cam.cfg"});
    }
}

// A settings file the user may not write is never replaced, also in a folder where the user may make files
// (as root: root's file, 0644, in a folder open to all; as another user: the user's own file, made 0444).
TEST(SettingsFileRights, AFileTheUserMayNotWriteIsNeverReplaced) {
    if (!otherUserReachesTheTempFolder()) GTEST_SKIP() << kTempFolderClosed;
    cfgtest::TempDir dir;
    const auto path = dir / "cam.ini";
    writeFile(path, "Gamma=150\n");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(path.c_str(), lvxtest::RunningAsRoot() ? 0644 : 0444), 0);
    const struct stat before = statOf(path);
    const int answer = lvxtest::RunAsAnotherUser([&] {
        auto cfg = openStore("ini=" + utf8(path));
        if (cfg->get("Gamma", 100) != 150) return 1;
        cfg->put("Gamma", 160);
        return cfg->dump(nullptr) == E_INVALIDARG ? 0 : 2;
    });
    EXPECT_EQ(answer, 0) << "1: not read, 2: the dump did not answer the refusal";
    EXPECT_EQ(readFile(path), "Gamma=150\n");
    const struct stat after = statOf(path);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"cam.ini"});
}

// The new file is its owner's alone from the moment it is made until it has the old file's owner, group and
// permission bits, so that no one the old file kept out opens it meanwhile (whatever the process's umask);
// then it has them all. Another user's file that root writes keeps its owner and group.
TEST(SettingsFileRights, TheNewFileIsClosedToOthersUntilItHasTheOldOnesOwnerAndBits) {
    const lvxtest::ScopedUmask mask(0);
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0664}}) {
        SCOPED_TRACE(mode);
        cfgtest::TempDir dir;
        const auto path = dir / "cam.ini";
        writeFile(path, "Gamma=150\n");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        if (lvxtest::RunningAsRoot()) {
            ASSERT_EQ(::chown(path.c_str(), 1234, 4321), 0);
        }
        const struct stat before = statOf(path);
        std::vector<mode_t> made;
        auto cfg = openStore("ini=" + utf8(path));
        cfg->put("Gamma", 160);
        {
            const lvxtest::NewFileHook hook(
                [&](const plat::wstring16& p) { made.push_back(statOf(plat::toUtf8(p)).st_mode); });
            EXPECT_EQ(cfg->dump(nullptr), S_OK);
        }
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0] & 07777, 0600u);
        EXPECT_EQ(readFile(path), "Gamma=160\n");
        const struct stat after = statOf(path);
        EXPECT_EQ(after.st_mode & 07777, mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
    }
}

// A user who may not give the new file the old one's owner gives it the old one's group, as a member of that
// group: the file's group keeps its right to write it.
TEST(SettingsFileRights, TheGroupIsKeptWhereTheUserMaySetIt) {
    if (!lvxtest::RunningAsRoot()) GTEST_SKIP() << "making a file of another owner and group needs root";
    if (!otherUserReachesTheTempFolder()) GTEST_SKIP() << kTempFolderClosed;
    cfgtest::TempDir dir;
    const auto path = dir / "cam.ini";
    writeFile(path, "Gamma=150\n");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(::chown(path.c_str(), 1234, 4321), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
    const int answer = lvxtest::RunAsAnotherUser(
        [&] {
            auto cfg = openStore("ini=" + utf8(path));
            cfg->put("Gamma", 160);
            return cfg->dump(nullptr) == S_OK ? 0 : 1;
        },
        {4321});
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(readFile(path), "Gamma=160\n");
    const struct stat after = statOf(path);
    EXPECT_EQ(after.st_uid, lvxtest::kNobody);
    EXPECT_EQ(after.st_gid, 4321u);
    EXPECT_EQ(after.st_mode & 07777, 0664u);
}

// A settings file the user may write but not replace (another user's file, open to all, in a folder with the
// sticky bit: the user may make files there but not put one in another's place) is written in place, as where
// the folder takes no new file, without a wait and with nothing left beside it.
TEST(SettingsFileRights, AFileTheUserMayWriteButNotReplaceIsWrittenInPlace) {
    if (!lvxtest::RunningAsRoot()) GTEST_SKIP() << "making another user's file needs root";
    if (!otherUserReachesTheTempFolder()) GTEST_SKIP() << kTempFolderClosed;
    cfgtest::TempDir dir;
    const auto path = dir / "cam.ini";
    writeFile(path, "Gamma=150\n");
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    const struct stat before = statOf(path);
    const std::string logged =
        "dump: settings written in place, the file may not be replaced: the write could "
        "not be made safe, i, " +
        utf8(path);
    const int answer = lvxtest::RunAsAnotherUser([&] {
        cfgtest::LogCapture log;
        auto cfg = openStore("ini=" + utf8(path));
        if (cfg->get("Gamma", 100) != 150) return 1;
        cfg->put("Gamma", 170);
        if (cfg->dump(nullptr) != S_OK) return 2;
        return log.contains(logged) ? 0 : 3;
    });
    EXPECT_EQ(answer, 0) << "1: not read, 2: not written, 3: not logged";
    EXPECT_EQ(readFile(path), "Gamma=170\n");
    const struct stat after = statOf(path);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"cam.ini"});
}
#else
// The DACL, owner and group of a file as security descriptor text.
std::wstring securityOf(const std::filesystem::path& p) {
    constexpr SECURITY_INFORMATION kWhat =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, kWhat, nullptr, nullptr, nullptr, nullptr, &sd) !=
        ERROR_SUCCESS)
        return L"(unreadable)";
    LPWSTR text = nullptr;
    std::wstring out = L"(no text)";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, kWhat, &text, nullptr)) {
        out = text;
        LocalFree(text);
    }
    LocalFree(sd);
    return out;
}

bool setAccessList(const std::filesystem::path& p, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr))
        return false;
    const bool ok = SetFileSecurityW(p.c_str(), DACL_SECURITY_INFORMATION, sd) != 0;
    LocalFree(sd);
    return ok;
}

// A file with the read-only attribute is never replaced: the dump answers the refusal and the file keeps its
// text and its attribute.
TEST(SettingsFileRights, AReadOnlyFileIsNeverReplaced) {
    cfgtest::TempDir dir;
    const auto path = dir / "cam.ini";
    writeFile(path, "Gamma=150\n");
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    auto cfg = openStore("ini=" + utf8(path));
    EXPECT_EQ(cfg->get("Gamma", 100), 150);
    cfg->put("Gamma", 160);
    EXPECT_EQ(cfg->dump(nullptr), E_INVALIDARG);
    EXPECT_EQ(readFile(path), "Gamma=150\n");
    EXPECT_TRUE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"cam.ini"});
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The replaced file keeps the attributes the user gave the old one (a hidden file stays hidden) and its
// security descriptor: rights given to others, so that they may save too, stay theirs.
TEST(SettingsFileRights, TheReplacedFileKeepsItsAttributesAndSecurity) {
    const struct {
        const char* what;
        DWORD attributes;
        const wchar_t* access; // null: the folder's
    } cases[] = {
        {"hidden", FILE_ATTRIBUTE_HIDDEN, nullptr},
        {"hidden and system, not indexed",
         FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, nullptr},
        {"an access list of its own", FILE_ATTRIBUTE_ARCHIVE, L"D:P(A;;FA;;;SY)(A;;FRFW;;;BU)(A;;FA;;;BA)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cfgtest::TempDir dir;
        const auto path = dir / "cam.ini";
        writeFile(path, "Gamma=150\n");
        if (c.access) {
            ASSERT_TRUE(setAccessList(path, c.access));
        }
        ASSERT_TRUE(SetFileAttributesW(path.c_str(), c.attributes));
        // What the system keeps of what the file was given must stay. What it does not keep cannot be shown
        // here: Wine keeps no not-indexed attribute, and takes no access list as it is given (it sets the
        // Unix mode bits that come nearest, and answers the list it derives from them).
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if ((attributes | FILE_ATTRIBUTE_ARCHIVE) != (c.attributes | FILE_ATTRIBUTE_ARCHIVE))
            std::printf("[ NOTE ] %s: the system keeps the attributes %#lx of the %#lx given\n", c.what,
                        static_cast<unsigned long>(attributes), static_cast<unsigned long>(c.attributes));
        const std::wstring security = securityOf(path);
        if (c.access && security.find(L"D:P(") == std::wstring::npos)
            std::printf("[ NOTE ] %s: the system did not take the access list given, it holds %ls\n", c.what,
                        security.c_str());
        auto cfg = openStore("ini=" + utf8(path));
        cfg->put("Gamma", 160);
        EXPECT_EQ(cfg->dump(nullptr), S_OK);
        EXPECT_EQ(readFile(path), "Gamma=160\n");
        EXPECT_EQ(GetFileAttributesW(path.c_str()), attributes);
        EXPECT_EQ(securityOf(path), security);
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"cam.ini"});
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// The cases whose rights root cannot be refused under Wine (Wine grants what the Unix rights grant): the
// script rights_as_another_user.sh makes their files as root, in the folder that kRightsCases names, and runs
// them as the user nobody, in a Wine prefix of that user's.
constexpr char kRightsCases[] = "LUMIVEX_TEST_RIGHTS_CASES";

// The settings file of one of those cases, as a path of the Wine drive of the Unix root.
std::filesystem::path caseFile(const char* name) {
    const char* root = std::getenv(kRightsCases);
    if (!root) return {};
    std::string unix = std::string(root) + "/" + name + "/cam.ini";
    std::replace(unix.begin(), unix.end(), '/', '\\');
    return std::filesystem::path(cfgtest::wide("Z:" + unix));
}

// What a dump of Gamma=170 over a file holding Gamma=150 answered, how long it waited and what it logged.
struct Dumped {
    HRESULT answer = S_OK;
    std::uint32_t waited = 0;
    std::string log;
};

Dumped dumpOver(const std::filesystem::path& path) {
    auto cfg = openStore("ini=" + utf8(path));
    EXPECT_EQ(cfg->get("Gamma", 100), 150);
    cfg->put("Gamma", 170);
    cfgtest::LogCapture log;
    plat::VirtualClock clock; // time passes only in the store's waits
    Dumped d;
    {
        plat::ScopedClock scoped(clock);
        d.answer = cfg->dump(nullptr);
    }
    d.waited = static_cast<std::uint32_t>(clock.now());
    d.log = log.text();
    return d;
}

// Root's file (0644) in a folder open to all: its rights refuse the user's write at once, with no wait for
// a holder, and nothing is left beside it.
TEST(SettingsFileRightsAsAnotherUser, DISABLED_AFileTheUserMayNotWriteIsNeverWaitedOnNorReplaced) {
    const auto path = caseFile("not-writable");
    ASSERT_FALSE(path.empty()) << kRightsCases << " names no folder";
    const Dumped d = dumpOver(path);
    EXPECT_EQ(d.answer, E_INVALIDARG);
    EXPECT_EQ(d.waited, 0u);
    EXPECT_EQ(readFile(path), "Gamma=150\n");
    EXPECT_EQ(entriesOf(path.parent_path()), std::vector<std::string>{"cam.ini"});
}

// Root's file open to all (0666) in a folder with the sticky bit, and the user's own file in root's folder
// (0755): no new file may take its place, so it is written in place, with nothing left beside it. The folder
// that refuses the new file is known at once. The sticky folder's refusal of the swap is one that Wine's open
// to delete the file does not explain (that open is granted), as a program that looks at the file causes one:
// it is taken for missing rights once the wait for such a program has run out.
TEST(SettingsFileRightsAsAnotherUser, DISABLED_AFileNoNewFileMayReplaceIsWrittenInPlace) {
    const struct {
        const char* name;
        bool waits;
    } cases[] = {{"sticky", true}, {"no-new-file", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = caseFile(c.name);
        ASSERT_FALSE(path.empty()) << kRightsCases << " names no folder";
        const Dumped d = dumpOver(path);
        EXPECT_EQ(d.answer, S_OK);
        if (c.waits) {
            EXPECT_GE(d.waited, plat::kFileInUseWaitMs);
            EXPECT_LT(d.waited, plat::kFileInUseWaitMs + 64);
        } else {
            EXPECT_EQ(d.waited, 0u);
        }
        EXPECT_EQ(readFile(path), "Gamma=170\n");
        EXPECT_NE(d.log.find("dump: settings written in place, the file may not be replaced"),
                  std::string::npos)
            << d.log;
        EXPECT_EQ(entriesOf(path.parent_path()), std::vector<std::string>{"cam.ini"});
    }
}
#endif

} // namespace
