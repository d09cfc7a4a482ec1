// A settings file that another program has open while the store writes or reads it: a virus scanner or an
// indexer opens every file just written, and two capture programs can share one settings file. On Windows a
// file that any handle holds cannot be replaced (but with POSIX semantics, when every holder shares deletes),
// and one held without sharing cannot be opened: the store tries again for up to plat::kFileInUseWaitMs.
// Off Windows no open holds anything up, and the same cases pass without a wait.
#include "tests/core/config_fixtures.h"

#include "core/config/implcfg.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "tests/support/second_process.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using cfgtest::entriesOf;
using cfgtest::openStore;
using cfgtest::readFile;
using cfgtest::utf8;
using cfgtest::writeFile;

// How another program holds the settings file open.
enum class Hold {
    Reader,     // reading, sharing reads only
    CrtReader,  // a C stream opened "r" (on Windows sharing reads and writes)
    SharingAll, // reading, sharing reads, writes and deletes
    Alone,      // reading, sharing nothing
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
    }
    return "";
}

class Holder {
  public:
    Holder(const std::filesystem::path& path, Hold how) {
#ifdef _WIN32
        if (how != Hold::CrtReader) {
            const DWORD share = how == Hold::Reader ? FILE_SHARE_READ
                                : how == Hold::SharingAll
                                    ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                                    : 0;
            handle_ = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
            return;
        }
#else
        (void)how;
#endif
        stream_ = std::fopen(utf8(path).c_str(), "r");
    }
    ~Holder() {
        letGo();
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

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
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#endif
    std::FILE* stream_ = nullptr;
};

constexpr std::uint32_t kNever = std::numeric_limits<std::uint32_t>::max();

// Time that passes only in the store's waits: the holder lets the file go once `after` ms have passed, and so
// holds it exactly that long, whatever else the machine is doing.
class LettingGoClock final : public plat::Clock {
  public:
    LettingGoClock(Holder& holder, std::uint32_t after) : holder_(holder), after_(after) {}
    std::uint32_t tickCount() override { return waited_; }
    std::int64_t perfCounter() override { return std::int64_t{waited_} * 10000; }
    std::int64_t perfFrequency() override { return 10000000; }
    void sleep(std::uint32_t ms) override {
        waited_ += ms;
        if (waited_ >= after_) holder_.letGo();
    }
    bool isVirtual() const override { return true; }
    std::uint32_t waited() const { return waited_; }

  private:
    Holder& holder_;
    const std::uint32_t after_;
    std::uint32_t waited_ = 0;
};

bool onWindows() {
#ifdef _WIN32
    return true;
#else
    return false;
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

// A program that never lets the file go costs a dump about a second: then it answers the failure, and the
// file is left as it was, with nothing beside it.
TEST(SettingsFileInUse, AProgramThatNeverLetsGoCostsADumpAboutASecond) {
    cfgtest::TempDir dir;
    const auto path = dir / "cam.ini";
    writeFile(path, "Gamma=150\n");
    auto cfg = openStore("ini=" + utf8(path));
    cfg->put("Gamma", 160);
    Holder holder(path, Hold::Reader);
    ASSERT_TRUE(holder.holding());
    LettingGoClock clock(holder, kNever);
    cfgtest::LogCapture log;
    HRESULT hr = S_OK;
    {
        plat::ScopedClock scoped(clock);
        hr = cfg->dump(nullptr);
    }
    holder.letGo();
    if (onWindows()) {
        EXPECT_EQ(hr, E_INVALIDARG);
        EXPECT_EQ(readFile(path), "Gamma=150\n");
        EXPECT_TRUE(log.contains("dump: ex = " + utf8(path) + ": write error"));
        EXPECT_GE(clock.waited(), plat::kFileInUseWaitMs);
        EXPECT_LT(clock.waited(), plat::kFileInUseWaitMs + 64);
    } else {
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(clock.waited(), 0u);
    }
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"cam.ini"});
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
#endif

// The file two programs share, and where the second one says it has started.
constexpr char kSharedFile[] = "LUMIVEX_TEST_SHARED_SETTINGS";

std::string startedMark(const std::string& path) {
    return path + ".started";
}

struct Rounds {
    int onDefaults = 0;  // opens that did not read the file
    int failedDumps = 0; // dumps that did not write it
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
        if (cfg->dump(nullptr) != S_OK) ++r.failedDumps;
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        r.longestDumpMs = std::max(r.longestDumpMs, took.count());
    }
    return r;
}

constexpr int kRounds = 300;

// Two programs open and write one settings file, each 300 times, at the same time: every open reads the
// settings and every dump writes them.
TEST(SettingsFileInUse, TwoProgramsSharingOneFileLoseNothing) {
    cfgtest::TempDir dir;
    const std::string path = utf8(dir / "shared.ini");
    writeFile(path, "Gamma=150\n");
    lvxtest::SecondProcess second("SettingsFileInUseSecondProgram.*", kSharedFile, path);
    ASSERT_TRUE(second.waitForMark(startedMark(path)))
        << "the second program ended, or did not start in time (its output above)";
    const Rounds r = openAndDump(path, kRounds, 101);
    std::printf("[ INFO ] %d rounds: longest dump %.1f ms\n", kRounds, r.longestDumpMs);
    EXPECT_EQ(r.onDefaults, 0);
    EXPECT_EQ(r.failedDumps, 0);
    EXPECT_EQ(second.wait(), 0) << "the second program lost settings (its output above)";
}

// The second program of TwoProgramsSharingOneFileLoseNothing, run only by it.
TEST(SettingsFileInUseSecondProgram, DISABLED_OpensAndDumpsTheSharedFile) {
    const char* path = std::getenv(kSharedFile);
    ASSERT_NE(path, nullptr);
    writeFile(startedMark(path), "");
    const Rounds r = openAndDump(path, kRounds, 151);
    std::printf("[ INFO ] second program, %d rounds: longest dump %.1f ms\n", kRounds, r.longestDumpMs);
    EXPECT_EQ(r.onDefaults, 0);
    EXPECT_EQ(r.failedDumps, 0);
}

} // namespace
