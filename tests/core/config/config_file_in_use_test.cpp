// A settings file that another program has open while the store writes or reads it: a virus scanner or an
// indexer opens every file just written, and two capture programs can share one settings file. On Windows a
// file that any handle holds cannot be replaced (but with POSIX semantics, when every holder shares deletes),
// and one held without sharing cannot be opened: the store tries again for up to plat::kFileInUseWaitMs.
// Off Windows no open holds anything up, and the same cases pass without a wait.
#include "tests/core/config_fixtures.h"

#include "core/config/implcfg.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "tests/support/file_facts.h"
#include "tests/support/second_process.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/file.h>
#endif

namespace {

using cfgtest::entriesOf;
using cfgtest::openStore;
using cfgtest::readFile;
using cfgtest::utf8;
using cfgtest::writeFile;
using lvxtest::FactsOf;

// How another program holds the settings file open.
enum class Hold {
    Reader,     // reading, sharing reads only
    CrtReader,  // a C stream opened "r" (on Windows sharing reads and writes)
    SharingAll, // reading, sharing reads, writes and deletes
    Alone,      // reading, sharing nothing
    Attributes, // for its attributes alone, sharing everything (as Explorer and indexers look at files)
    Store,      // reading it as a store does (plat::openRegularFile), holding its shared lock
    Writer,     // writing over it in place as another store does, holding its exclusive lock
};

const char* nameOf(Hold how) {
    switch (how) {
    case Hold::Reader:
        return "a reader sharing reads";
    case Hold::CrtReader:
        return "a C stream";
    case Hold::SharingAll:
        return "a reader sharing everything";
    case Hold::Alone:
        return "a reader sharing nothing";
    case Hold::Attributes:
        return "a program looking at its attributes";
    case Hold::Store:
        return "a store reading it";
    case Hold::Writer:
        return "a store writing over it in place";
    }
    return "";
}

class Holder {
  public:
    Holder(const std::filesystem::path& path, Hold how) : path_(path), how_(how) { take(); }
    ~Holder() { letGo(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // Opens the file again, once let go.
    void take() {
        if (holding()) return;
        if (how_ == Hold::Store) {
            stream_ = plat::openRegularFile(plat::toWide(utf8(path_)));
            return;
        }
        if (how_ == Hold::Writer) {
            takeWritersLock();
            return;
        }
#ifdef _WIN32
        if (how_ != Hold::CrtReader) {
            const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
            const DWORD share = how_ == Hold::Reader                                   ? FILE_SHARE_READ
                                : how_ == Hold::SharingAll || how_ == Hold::Attributes ? shareAll
                                                                                       : 0;
            const DWORD access = how_ == Hold::Attributes ? FILE_READ_ATTRIBUTES : GENERIC_READ;
            handle_ = CreateFileW(path_.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
            return;
        }
#endif
        stream_ = std::fopen(utf8(path_).c_str(), "r");
    }
    bool holding() const {
#ifdef _WIN32
        if (handle_ != INVALID_HANDLE_VALUE) return true;
#endif
        return stream_ != nullptr;
    }
    void letGo() {
#ifdef _WIN32
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
#endif
        if (stream_) std::fclose(stream_);
        stream_ = nullptr;
    }

  private:
    // The lock every store's write in place takes, exclusive (another build of the module takes the same):
    // on Windows the byte at 1 TiB, far past the text; elsewhere the whole file's flock.
    void takeWritersLock() {
#ifdef _WIN32
        const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        handle_ = CreateFileW(path_.c_str(), GENERIC_WRITE, shareAll, nullptr, OPEN_EXISTING, 0, nullptr);
        OVERLAPPED at{};
        at.OffsetHigh = 0x100;
        if (handle_ != INVALID_HANDLE_VALUE &&
            !LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
            letGo();
#else
        stream_ = std::fopen(utf8(path_).c_str(), "r+");
        if (stream_ && ::flock(::fileno(stream_), LOCK_EX | LOCK_NB) != 0) letGo();
#endif
    }

    const std::filesystem::path path_;
    const Hold how_;
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#endif
    std::FILE* stream_ = nullptr;
};

constexpr std::uint32_t kNever = std::numeric_limits<std::uint32_t>::max();

// Time that passes only in the store's waits, beside another program: act() does what that program has done
// by the time passed, whenever the store looks at the clock or waits on it. The program's doings fall at the
// same points of the store's work whatever else the machine is doing.
class ProgramClock : public plat::Clock {
  public:
    std::uint32_t tickCount() override {
        act(waited_);
        return waited_;
    }
    std::int64_t perfCounter() override { return std::int64_t{waited_} * 10000; }
    std::int64_t perfFrequency() override { return 10000000; }
    void sleep(std::uint32_t ms) override {
        waited_ += ms;
        act(waited_);
    }
    bool isVirtual() const override { return true; }
    std::uint32_t waited() const { return waited_; }

  protected:
    virtual void act(std::uint32_t waited) = 0;

  private:
    std::uint32_t waited_ = 0;
};

// The holder lets the file go once `after` ms have passed, and so holds it exactly that long; with `takesAt`,
// it takes the file only once that many ms have passed.
class LettingGoClock final : public ProgramClock {
  public:
    LettingGoClock(Holder& holder, std::uint32_t after, std::uint32_t takesAt = 0)
        : holder_(holder), after_(after), takesAt_(takesAt) {}

  private:
    void act(std::uint32_t waited) override {
        if (waited >= after_)
            holder_.letGo();
        else if (waited >= takesAt_)
            holder_.take();
    }
    Holder& holder_;
    const std::uint32_t after_, takesAt_;
};

// A program writing over the file in place is done `after` ms into the store's waits: it then holds `text`.
class WritingClock final : public ProgramClock {
  public:
    WritingClock(std::filesystem::path path, std::string text, std::uint32_t after)
        : path_(std::move(path)), text_(std::move(text)), after_(after) {}

  private:
    void act(std::uint32_t waited) override {
        if (waited < after_ || done_) return;
        writeFile(path_, text_);
        done_ = true;
    }
    const std::filesystem::path path_;
    const std::string text_;
    const std::uint32_t after_;
    bool done_ = false;
};

// How many times `what` stands in `text`.
int timesIn(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

bool onWindows() {
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

#ifdef _WIN32
// The system's answer to a rename with POSIX semantics of a file of `folder` over another (0 when it
// renamed).
DWORD posixRenameAnswer(const std::filesystem::path& folder) {
    writeFile(folder / "old.probe", "old");
    writeFile(folder / "new.probe", "new");
    HANDLE h = CreateFileW((folder / "new.probe").c_str(), DELETE | SYNCHRONIZE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    const std::wstring to = (folder / "old.probe").wstring();
    struct RenameInfo {
        DWORD flags;
        HANDLE rootDirectory;
        DWORD fileNameLength;
        WCHAR fileName[1];
    };
    std::vector<unsigned char> buffer(offsetof(RenameInfo, fileName) + (to.size() + 1) * sizeof(WCHAR));
    auto* info = reinterpret_cast<RenameInfo*>(buffer.data());
    info->flags = 0x1 | 0x2; // replace if it exists, with POSIX semantics
    info->fileNameLength = static_cast<DWORD>(to.size() * sizeof(WCHAR));
    std::copy(to.begin(), to.end(), info->fileName);
    const DWORD answer = SetFileInformationByHandle(h, static_cast<FILE_INFO_BY_HANDLE_CLASS>(22), info,
                                                    static_cast<DWORD>(buffer.size()))
                             ? 0
                             : GetLastError();
    CloseHandle(h);
    std::filesystem::remove(folder / "old.probe");
    std::filesystem::remove(folder / "new.probe");
    return answer;
}
#endif

// Whether the system replaces a file that another program holds open, sharing deletes, as POSIX does.
bool renamesAsPosix(const std::filesystem::path& folder) {
#ifdef _WIN32
    return posixRenameAnswer(folder) == 0;
#else
    (void)folder;
    return true;
#endif
}

// Another program holds the file for 0.3 s while the store writes it: the dump waits for it and writes the
// settings, and nothing is left beside the file.
TEST(SettingsFileInUse, ADumpWaitsForAProgramThatHoldsTheFile) {
    for (const Hold how : {Hold::Reader, Hold::CrtReader, Hold::SharingAll}) {
        SCOPED_TRACE(nameOf(how));
        cfgtest::TempDir dir;
        const auto path = dir / "cam.ini";
        writeFile(path, "Gamma=150\n");
        auto cfg = openStore("ini=" + utf8(path));
        ASSERT_EQ(cfg->get("Gamma", 100), 150);
        cfg->put("Gamma", 160);
        Holder holder(path, how);
        ASSERT_TRUE(holder.holding());
        LettingGoClock clock(holder, 300);
        {
            plat::ScopedClock scoped(clock);
            EXPECT_EQ(cfg->dump(nullptr), S_OK);
        }
        holder.letGo();
        EXPECT_EQ(readFile(path), "Gamma=160\n");
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"cam.ini"});
        EXPECT_LE(clock.waited(), onWindows() ? plat::kFileInUseWaitMs : 0u);
    }
}

// A program that never lets the file go costs a dump about a second. A reader is a holder: the dump then
// answers the failure, and the file is left as it was. A program that only looks at its attributes is no
// holder the system names (an open to delete the file is granted beside it), yet where the system has no
// rename with POSIX semantics it refuses the swap as long as that program has the file open: the dump takes
// it for missing rights only once it has waited, and writes the file in place. Nothing is left beside the
// file. Where no program holds the swap up, the file is replaced at once.
TEST(SettingsFileInUse, AProgramThatNeverLetsGoCostsADumpAboutASecond) {
    for (const Hold how : {Hold::Reader, Hold::Attributes}) {
        SCOPED_TRACE(nameOf(how));
        cfgtest::TempDir dir;
        const auto path = dir / "cam.ini";
        auto cfg = cfgtest::sessionChangingGamma(path);
        const std::uint64_t index = FactsOf(path).index;
        Holder holder(path, how);
        ASSERT_TRUE(holder.holding());
        LettingGoClock clock(holder, kNever);
        cfgtest::LogCapture log;
        HRESULT hr = S_OK;
        {
            plat::ScopedClock scoped(clock);
            hr = cfg->dump(nullptr);
        }
        holder.letGo();
        if (onWindows() && (how == Hold::Reader || !renamesAsPosix(dir.path()))) {
            const bool inPlace = how == Hold::Attributes;
            EXPECT_EQ(hr, inPlace ? S_OK : E_INVALIDARG);
            EXPECT_EQ(readFile(path), inPlace ? "Gamma=160\n" : "Gamma=150\n");
            EXPECT_EQ(FactsOf(path).index, index);
            EXPECT_EQ(log.contains("dump: ex = " + utf8(path) + ": write error"), !inPlace) << log.text();
            EXPECT_EQ(log.contains("dump: settings written in place"), inPlace) << log.text();
            EXPECT_GE(clock.waited(), plat::kFileInUseWaitMs);
            EXPECT_LT(clock.waited(), plat::kFileInUseWaitMs + 64);
        } else {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(readFile(path), "Gamma=160\n");
            EXPECT_NE(FactsOf(path).index, index);
            EXPECT_EQ(clock.waited(), 0u);
        }
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"cam.ini"});
    }
}

// Another program holds the file alone (sharing nothing) for 0.3 s while the store opens it: the open waits
// and reads the settings, and the session can write them. One that never lets go leaves the store on its
// defaults, and the file, which it could not read, is never written over.
TEST(SettingsFileInUse, AnOpenWaitsForAProgramThatHoldsTheFileAlone) {
    const struct {
        std::uint32_t letGoAfter;
        bool read; // the store has the file's settings
    } cases[] = {
        {300, true},
        {kNever, !onWindows()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.letGoAfter);
        cfgtest::TempDir dir;
        const auto path = dir / "cam.ini";
        writeFile(path, "Gamma=150\n");
        Holder holder(path, Hold::Alone);
        ASSERT_TRUE(holder.holding());
        LettingGoClock clock(holder, c.letGoAfter);
        std::unique_ptr<Implcfg> cfg;
        {
            plat::ScopedClock scoped(clock);
            cfg = openStore("ini=" + utf8(path));
        }
        holder.letGo();
        EXPECT_EQ(cfg->get("Gamma", 100), c.read ? 150 : 100);
        cfg->put("Gamma", 160);
        EXPECT_EQ(cfg->dump(nullptr), c.read ? S_OK : E_INVALIDARG);
        EXPECT_EQ(readFile(path), c.read ? "Gamma=160\n" : "Gamma=150\n");
    }
}

// A store reading the settings file holds off another program writing over it in place (where no new file may
// take its place) until it has read it: the write waits for it as for a holder, and is never met midway. One
// that never lets go costs the write the holder wait, and the write goes on. The other way round, a store
// opened while a write in place is midway waits for it: see the table of the writes in place.
TEST(SettingsFileInUse, AWriteInPlaceWaitsForAStoreReadingTheFile) {
    for (const std::uint32_t letGoAfter : {300u, kNever}) {
        SCOPED_TRACE(letGoAfter);
        cfgtest::TempDir dir;
        const auto path = dir / "cam.ini";
        auto cfg = cfgtest::sessionChangingGamma(path);
        Holder holder(path, Hold::Store);
        ASSERT_TRUE(holder.holding());
        LettingGoClock clock(holder, letGoAfter);
        cfgtest::LogCapture log;
        {
            plat::ScopedClock scoped(clock);
            const lvxtest::NewFileFailure refused(plat::NewFileFailure::FolderRefuses);
            EXPECT_EQ(cfg->dump(nullptr), S_OK);
        }
        holder.letGo();
        EXPECT_EQ(readFile(path), "Gamma=160\n");
        EXPECT_TRUE(log.contains("dump: settings written in place")) << log.text();
        const std::uint32_t wait = std::min(letGoAfter, plat::kFileInUseWaitMs);
        EXPECT_GE(clock.waited(), wait);
        EXPECT_LE(clock.waited(), wait + plat::kFileInUsePauseMs);
        EXPECT_EQ(
            timesIn(log.text(), "dump: settings written in place without the file's lock, another program "
                                "held it too long, i, " +
                                    utf8(path)),
            letGoAfter == kNever ? 1 : 0)
            << log.text();
    }
}

// A store opened on a file that does not settle (its text damaged, while another program writing over it in
// place takes the file's lock from `takesLockAt` ms on and keeps it) waits about one holder wait in all: the
// reads again share the one wait with their opens and locks, so that a read begun late in it does not wait
// for the lock anew. It says once that it read the file without the lock, and runs on defaults.
TEST(SettingsFileInUse, AnOpenOnAFileThatNeverSettlesWaitsOneHolderWaitInAll) {
    for (const std::uint32_t takesLockAt : {0u, plat::kFileInUseWaitMs / 2, plat::kFileInUseWaitMs - 10}) {
        SCOPED_TRACE(takesLockAt);
        cfgtest::TempDir dir;
        const auto path = dir / "cam.ini";
        writeFile(path, std::string(64, '\0') + "Gamma=160\n");
        Holder writer(path, Hold::Writer);
        writer.letGo();
        LettingGoClock clock(writer, kNever, takesLockAt);
        cfgtest::LogCapture log(FLAG_LOG_ERROR);
        std::unique_ptr<Implcfg> cfg;
        {
            plat::ScopedClock scoped(clock);
            cfg = openStore("ini=" + utf8(path));
        }
        ASSERT_TRUE(writer.holding());
        writer.letGo();
        EXPECT_EQ(cfg->get("Gamma", 100), 100);
        EXPECT_GE(clock.waited(), plat::kFileInUseWaitMs);
        EXPECT_LE(clock.waited(), plat::kFileInUseWaitMs + plat::kReadAgainLongestPauseMs);
        EXPECT_EQ(
            timesIn(log.text(), "Implcfg: settings file read without its lock, another program held it too "
                                "long, i, " +
                                    utf8(path)),
            1)
            << log.text();
        EXPECT_TRUE(log.contains("running on defaults")) << log.text();
    }
}

// A program that keeps opening the file holds it all but `gap` ms of every `period` (from `gapAt` ms into
// each period).
class ReopeningClock final : public ProgramClock {
  public:
    ReopeningClock(Holder& holder, std::uint32_t period, std::uint32_t gapAt, std::uint32_t gap)
        : holder_(holder), period_(period), gapAt_(gapAt), gap_(gap) {}

  private:
    void act(std::uint32_t waited) override {
        const std::uint32_t at = waited % period_;
        if (at >= gapAt_ && at < gapAt_ + gap_)
            holder_.letGo();
        else
            holder_.take();
    }
    Holder& holder_;
    const std::uint32_t period_, gapAt_, gap_;
};

// A program that keeps opening the settings file leaves it only for moments: the dump meets the first of
// them, and replaces the file. Here it lets the file go for 2 ms of every 32 (a pause of 32 ms at the same
// point of each period would miss them all). A program that only looks at the file's attributes (as Explorer,
// indexers and the store itself do) is waited for alike: the file is replaced, not written in place.
TEST(SettingsFileInUse, ADumpMeetsTheMomentsAProgramThatKeepsOpeningTheFileLetsItGo) {
    for (const Hold how : {Hold::Reader, Hold::Attributes}) {
        SCOPED_TRACE(nameOf(how));
        cfgtest::TempDir dir;
        const auto path = dir / "cam.ini";
        auto cfg = cfgtest::sessionChangingGamma(path);
        const std::uint64_t index = FactsOf(path).index;
        Holder holder(path, how);
        ASSERT_TRUE(holder.holding());
        ReopeningClock clock(holder, 32, 20, 2);
        cfgtest::LogCapture log;
        {
            plat::ScopedClock scoped(clock);
            EXPECT_EQ(cfg->dump(nullptr), S_OK);
        }
        holder.letGo();
        EXPECT_EQ(readFile(path), "Gamma=160\n");
        EXPECT_NE(FactsOf(path).index, index) << "the file was written in place";
        EXPECT_FALSE(log.contains("written in place")) << log.text();
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"cam.ini"});
        EXPECT_LE(clock.waited(), onWindows() ? 22u : 0u);
    }
}

// A scanner that opens every new file in the folder the moment it can (sharing reads and writes, not
// deletes), here whenever the store looks at the clock and at each moment of its writes at which another
// program may meet the files, and keeps it until it is told to let go.
class ScanningClock final : public ProgramClock {
  public:
    explicit ScanningClock(std::filesystem::path folder) : folder_(std::move(folder)) {}
    ~ScanningClock() override { letGo(); }
    ScanningClock(const ScanningClock&) = delete;
    ScanningClock& operator=(const ScanningClock&) = delete;
    void letGo() {
#ifdef _WIN32
        for (HANDLE h : held_)
            CloseHandle(h);
#else
        for (std::FILE* f : held_)
            std::fclose(f);
#endif
        held_.clear();
    }

  private:
    void act(std::uint32_t) override {
        for (const auto& e : std::filesystem::directory_iterator(folder_)) {
            const std::string name = e.path().filename().string();
            if (e.path().extension() != ".tmp" || caught_.count(name)) continue;
#ifdef _WIN32
            HANDLE h = CreateFileW(e.path().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
            if (h == INVALID_HANDLE_VALUE) continue; // tried again at the next look
            held_.push_back(h);
#else
            std::FILE* f = std::fopen(e.path().c_str(), "r");
            if (!f) continue;
            held_.push_back(f);
#endif
            caught_.insert(name);
        }
    }

    const std::filesystem::path folder_;
    const lvxtest::NewFileHook made_{[this](const plat::wstring16&) { act(0); }};
    const lvxtest::FileStepHook step_{[this](plat::FileStep, const plat::wstring16&) { act(0); }};
    std::set<std::string> caught_;
#ifdef _WIN32
    std::vector<HANDLE> held_;
#else
    std::vector<std::FILE*> held_;
#endif
};

// A scanner that opens each new file and keeps it never holds up a dump nor leaves the new file beside the
// settings file: the store holds the new file, sharing nothing, until it has taken the old one's place or,
// when its write failed or it could not take the old one's owner and security, has been removed.
TEST(SettingsFileInUse, AScannerThatKeepsEveryNewFileHoldsNothingUp) {
    enum class Ends { Replaced, WriteFails, Unsecured };
    for (const Ends ends : {Ends::Replaced, Ends::WriteFails, Ends::Unsecured}) {
        SCOPED_TRACE(ends == Ends::Replaced     ? "the file is replaced"
                     : ends == Ends::WriteFails ? "the write fails"
                                                : "the new file cannot take the old one's security");
        cfgtest::TempDir dir;
        const auto path = dir / "cam.ini";
        auto cfg = cfgtest::sessionChangingGamma(path);
        ScanningClock scanner(dir.path());
        {
            plat::ScopedClock scoped(scanner);
            std::optional<lvxtest::FileWriteLimit> limit;
            if (ends == Ends::WriteFails) limit.emplace(4);
            const lvxtest::NewFileFailure failure(ends == Ends::Unsecured ? plat::NewFileFailure::Unsecured
                                                                          : plat::NewFileFailure::None);
            EXPECT_EQ(cfg->dump(nullptr), ends == Ends::Replaced ? S_OK : E_INVALIDARG);
        }
        EXPECT_EQ(scanner.waited(), 0u);
        scanner.letGo();
        EXPECT_EQ(readFile(path), ends == Ends::Replaced ? "Gamma=160\n" : "Gamma=150\n");
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"cam.ini"});
    }
}

// Another program writing over the settings file in place (where no new file may take its place) may show,
// for a moment, a text that is neither its old one nor its new one: the new text before the rest of the old
// one, NUL bytes where the file is being cut, a JSON text cut short. A store opened then reads the file again
// after short pauses, and takes the settings the writer leaves once done. A file still damaged once the
// holder wait has run out is left as it is, and the session runs on defaults.
TEST(SettingsFileInUse, AnOpenThatMeetsAWriteMidwayReadsTheFileAgain) {
    const std::string before = "Gamma=150\nExposure=12345\n";
    const std::string after = "Gamma=160\nExposure=99\n";
    const std::string json = "{\n    \"Gamma\": \"160\",\n    \"Exposure\": \"99\"\n}\n";
    const std::string nuls(4096, '\0');
    const struct {
        const char* what;
        const char* backend;
        std::string midway; // what the open meets first
        const std::string& done;
        std::uint32_t doneAfter; // ms on the clock
        bool read;
    } cases[] = {
        {"the new text before the old one's tail", "ini", after + before.substr(after.size()), after, 1,
         true},
        {"NUL bytes, then line ends", "ini", nuls + "\n\n\n", after, 1, true},
        {"a JSON text cut short", "json", json.substr(0, 30), json, 1, true},
        {"done late in the wait", "ini", nuls + after, after, plat::kFileInUseWaitMs - 2, true},
        {"still damaged when the wait runs out", "ini", nuls + after, after, plat::kFileInUseWaitMs + 2,
         false},
        {"damaged for good", "ini", nuls + "\n", after, kNever, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cfgtest::TempDir dir;
        const auto path = dir / "cam.cfg";
        writeFile(path, c.midway);
        WritingClock clock(path, c.done, c.doneAfter);
        cfgtest::LogCapture log(FLAG_LOG_ERROR);
        std::unique_ptr<Implcfg> cfg;
        {
            plat::ScopedClock scoped(clock);
            cfg = openStore(std::string(c.backend) + "=" + utf8(path));
        }
        EXPECT_EQ(cfg->get("Gamma", 100), c.read ? 160 : 100);
        EXPECT_EQ(cfg->get("Exposure", 0), c.read ? 99 : 0);
        EXPECT_EQ(log.contains("running on defaults"), !c.read) << log.text();
        if (c.read) {
            EXPECT_GE(clock.waited(), std::min(c.doneAfter, plat::kFileInUseWaitMs));
            EXPECT_LE(clock.waited(), c.doneAfter + plat::kReadAgainLongestPauseMs);
        } else {
            EXPECT_GE(clock.waited(), plat::kFileInUseWaitMs);
            EXPECT_LT(clock.waited(), plat::kFileInUseWaitMs + 64);
        }
        const std::string left = readFile(path);
        cfg->put("Gamma", 170);
        EXPECT_EQ(cfg->dump(nullptr), c.read ? S_OK : E_INVALIDARG);
        EXPECT_EQ(openStore(std::string(c.backend) + "=" + utf8(path))->get("Gamma", 100),
                  c.read ? 170 : 100);
        if (!c.read) {
            EXPECT_EQ(readFile(path), left);
        }
    }
}

#ifdef _WIN32
// A file the module reads is opened sharing deletes, so that a program may replace it (with POSIX semantics)
// or rename it while the module reads it.
TEST(SettingsFileInUse, AFileTheModuleReadsMayBeReplacedMeanwhile) {
    cfgtest::TempDir dir;
    const auto path = dir / "cam.ini";
    writeFile(path, "Gamma=150\n");
    std::FILE* reading = plat::openRegularFile(path.wstring());
    ASSERT_NE(reading, nullptr);
    HANDLE replacing =
        CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(replacing, INVALID_HANDLE_VALUE) << GetLastError();
    if (replacing != INVALID_HANDLE_VALUE) CloseHandle(replacing);
    std::fclose(reading);
}

// Where the system replaces a file as POSIX does, a program that holds the settings file sharing deletes
// (as the module's own reads do) holds up no dump: the file is replaced at once.
TEST(SettingsFileInUse, AProgramSharingDeletesIsNeverWaitedForWhereTheSystemRenamesAsPosixDoes) {
    cfgtest::TempDir dir;
    if (const DWORD answer = posixRenameAnswer(dir.path()))
        GTEST_SKIP() << "this system has no rename with POSIX semantics (it answers error " << answer
                     << "): a program holding the file is waited for whatever it shares";
    const auto path = dir / "cam.ini";
    auto cfg = cfgtest::sessionChangingGamma(path);
    Holder holder(path, Hold::SharingAll);
    ASSERT_TRUE(holder.holding());
    LettingGoClock clock(holder, kNever);
    {
        plat::ScopedClock scoped(clock);
        EXPECT_EQ(cfg->dump(nullptr), S_OK);
    }
    EXPECT_EQ(clock.waited(), 0u);
    holder.letGo();
    EXPECT_EQ(readFile(path), "Gamma=160\n");
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"cam.ini"});
}

// Where the system or the file system has no rename with POSIX semantics, whatever it answers for it (an
// unknown class or flag, a call the file system does not take, exFAT's limitation of the file system, a
// failure with no error, as some Wine versions give), the file is replaced by a plain rename.
TEST(SettingsFileInUse, WithoutARenameWithPosixSemanticsTheFileIsReplacedPlainly) {
    struct RenameAnswer {
        explicit RenameAnswer(DWORD error) { plat::setPosixRenameErrorOverride(error); }
        ~RenameAnswer() { plat::setPosixRenameErrorOverride(std::nullopt); }
    };
    const DWORD errors[] = {ERROR_INVALID_PARAMETER, ERROR_NOT_SUPPORTED, ERROR_INVALID_FUNCTION, 665,
                            ERROR_SUCCESS};
    for (const DWORD error : errors) {
        SCOPED_TRACE(error);
        cfgtest::TempDir dir;
        const auto path = dir / "cam.ini";
        auto cfg = cfgtest::sessionChangingGamma(path);
        const RenameAnswer answer(error);
        EXPECT_EQ(cfg->dump(nullptr), S_OK);
        EXPECT_EQ(readFile(path), "Gamma=160\n");
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"cam.ini"});
    }
}
#endif

// The file two programs share, and where the second one says it has started.
constexpr char kSharedFile[] = "LUMIVEX_TEST_SHARED_SETTINGS";

std::string startedMark(const std::string& path) {
    return path + ".started";
}

struct Rounds {
    int onDefaults = 0;  // opens that did not read the file
    int failedDumps = 0; // dumps that did not write it
    int inPlace = 0;     // dumps that wrote it in place, which only missing rights call for
    double longestDumpMs = 0;
};

// Rounds of a capture program's session on the shared file: the store opened (it must read the settings one
// of the two programs wrote), a setting changed and the store written.
Rounds openAndDump(const std::string& path, int rounds, int firstGamma) {
    Rounds r;
    for (int i = 0; i < rounds; ++i) {
        auto cfg = openStore("ini=" + path);
        if (cfg->get("Gamma", 100) == 100) ++r.onDefaults;
        cfg->put("Gamma", firstGamma + i % 50);
        const auto start = std::chrono::steady_clock::now();
        cfgtest::LogCapture log;
        if (cfg->dump(nullptr) != S_OK) ++r.failedDumps;
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        if (log.contains("written in place")) ++r.inPlace;
        r.longestDumpMs = std::max(r.longestDumpMs, took.count());
    }
    return r;
}

constexpr int kRounds = 300;

// Two programs open and write one settings file, each 300 times, at the same time: every open reads the
// settings and every dump replaces the file (each program's own looks at the file hold the other's swap up
// only a moment: none is taken for missing rights).
TEST(SettingsFileInUse, TwoProgramsSharingOneFileLoseNothing) {
    cfgtest::TempDir dir;
    const std::string path = utf8(dir / "shared.ini");
    writeFile(path, "Gamma=150\n");
    lvxtest::SecondProcess second("SettingsFileInUseSecondProgram.*", kSharedFile, path);
    ASSERT_TRUE(second.waitForMark(startedMark(path)))
        << "the second program ended, or did not start in time (its output above)";
    const Rounds r = openAndDump(path, kRounds, 101);
    std::printf("[ INFO ] %d rounds: longest dump %.1f ms, %d in place\n", kRounds, r.longestDumpMs,
                r.inPlace);
    EXPECT_EQ(r.onDefaults, 0);
    EXPECT_EQ(r.failedDumps, 0);
    EXPECT_EQ(r.inPlace, 0);
    EXPECT_EQ(second.wait(), 0) << "the second program lost settings (its output above)";
}

// The second program of TwoProgramsSharingOneFileLoseNothing, run only by it.
TEST(SettingsFileInUseSecondProgram, DISABLED_OpensAndDumpsTheSharedFile) {
    const char* path = std::getenv(kSharedFile);
    ASSERT_NE(path, nullptr);
    writeFile(startedMark(path), "");
    const Rounds r = openAndDump(path, kRounds, 151);
    std::printf("[ INFO ] second program, %d rounds: longest dump %.1f ms, %d in place\n", kRounds,
                r.longestDumpMs, r.inPlace);
    EXPECT_EQ(r.onDefaults, 0);
    EXPECT_EQ(r.failedDumps, 0);
    EXPECT_EQ(r.inPlace, 0);
}

} // namespace
