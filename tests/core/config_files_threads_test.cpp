// The configuration store's settings files with threads beside the store: a dump racing the puts and reads of
// other threads, and a file swapped with a pipe while the store opens and writes it. The store's other cases
// run on one thread, in a program of their own (tests/core/config).
#include "tests/core/config_fixtures.h"

#include "core/config/implcfg.h"
#include "core/config/settings_file.h"
#include "platform/clock.h"
#include "tests/support/file_seams.h"
#include "tests/support/watchdog.h"

#include <thread>

#ifndef _WIN32
#include "tests/support/path_swapper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using cfgtest::openStore;
using cfgtest::utf8;

#ifndef _WIN32
// A pipe put in the settings file's place while the store opens it: every open answers at once, with the
// file's settings or on defaults, and never waits for a writer on the pipe.
TEST(ConfigFiles, FileSwappedWithAPipeIsNeverWaitedOn) {
    for (const char* backend : {"ini", "json"}) {
        SCOPED_TRACE(backend);
        cfgtest::TempDir dir;
        const auto path = dir / "swapped.cfg";
        const std::string text = backend[0] == 'i' ? "Gamma=150\n" : "{\"Gamma\": \"150\"}\n";
        lvxtest::PathSwapper swapper(path, text);
        lvxtest::Watchdog dog("2000 opens of a settings file swapped with a pipe");
        for (int i = 0; i < 2000; ++i) {
            // The file's settings, or the defaults when the pipe was met.
            auto cfg = openStore(std::string(backend) + "=" + utf8(path));
            const int gamma = cfg->get("Gamma", 100);
            ASSERT_TRUE(gamma == 150 || gamma == 100) << "open " << i << ": " << gamma;
        }
    }
    // The writes of the settings: each dump writes the file or answers that it could not, at once.
    for (const char* backend : {"ini", "json"}) {
        SCOPED_TRACE(backend);
        cfgtest::TempDir dir;
        const auto path = dir / "swapped.cfg";
        auto cfg = openStore(std::string(backend) + "=" + utf8(dir / "missing.cfg"));
        cfg->put("Gamma", 150);
        const std::string text = backend[0] == 'i' ? "Gamma=100\n" : "{\"Gamma\": \"100\"}\n";
        lvxtest::PathSwapper swapper(path, text);
        lvxtest::Watchdog dog("2000 dumps to a settings file swapped with a pipe");
        for (int i = 0; i < 2000; ++i) {
            std::string error;
            const bool written = cfg::WriteSettingsFile(utf8(path), text, error);
            ASSERT_TRUE(written || error == utf8(path) + ": cannot open file")
                << "write " << i << ": " << error;
        }
    }
    // The reader and the writer themselves, given a pipe (with no one at its other end, and with a reader
    // there): refused at once, with the message the store logs, and nothing is sent down the pipe.
    cfgtest::TempDir dir;
    const std::string fifo = utf8(dir / "pipe.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string text = "kept", error;
    lvxtest::Watchdog dog("a settings file read from and written to a pipe");
    EXPECT_FALSE(cfg::ReadSettingsFile(fifo, text, error));
    EXPECT_EQ(error, fifo + ": cannot open file");
    EXPECT_EQ(text, "kept");
    error.clear();
    EXPECT_FALSE(cfg::WriteSettingsFile(fifo, "Gamma=150\n", error));
    EXPECT_EQ(error, fifo + ": cannot open file");
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    error.clear();
    EXPECT_FALSE(cfg::WriteSettingsFile(fifo, "Gamma=150\n", error));
    EXPECT_EQ(error, fifo + ": cannot open file");
    char got[16];
    EXPECT_LE(::read(reader, got, sizeof got), 0);
    ::close(reader);
}
#endif

TEST(ConfigFiles, WriteRacingDumpsLosesNothing) {
    cfgtest::TempDir dir;
    const auto path = dir / "race.json";
    auto cfg = openStore("json=" + utf8(path));
    constexpr int kKeys = 400;
    std::thread writer([&] {
        for (int i = 0; i < kKeys; ++i) {
            cfg->put("Key" + std::to_string(i), i);
            const std::uint8_t b = static_cast<std::uint8_t>(i);
            cfg->putBinary("Bin" + std::to_string(i % 7), &b, 1);
        }
    });
    std::thread reader([&] {
        for (int i = 0; i < kKeys; ++i)
            (void)cfg->get("Key" + std::to_string(i), -1);
    });
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(cfg->dump(nullptr), S_OK);
    lvxtest::Join(writer, "the config writer to end");
    lvxtest::Join(reader, "the config reader to end");
    EXPECT_EQ(cfg->dump(nullptr), S_OK);
    auto back = openStore("json=" + utf8(path));
    for (int i = 0; i < kKeys; ++i)
        EXPECT_EQ(back->get("Key" + std::to_string(i), -1), i);
}

// Two stores replacing one settings file take turns (on Windows, where without a rename with POSIX semantics
// every look at the file and every try of one would hold up the other's swap): while one is midway through
// its replacement, here held at its swap, the other waits for its turn as for a holder of the file, and once
// that wait has run out goes on without it, saying so once in the log. Both replacements are whole, and
// nothing is left beside the file. Off Windows a rename replaces the file whoever has it open, and neither
// waits.
TEST(ConfigFiles, StoresReplacingOneFileTakeTurns) {
    cfgtest::TempDir dir;
    const auto path = dir / "cam.ini";
    auto first = cfgtest::sessionChangingGamma(path);
    auto second = openStore("ini=" + utf8(path));
    second->put("Gamma", 170);
    plat::VirtualClock clock;
    const plat::ScopedClock scoped(clock);
    HRESULT secondAnswer = E_FAIL;
    std::uint64_t secondWaited = 0;
    bool heldUp = false;
    const lvxtest::FileStepHook hook([&](plat::FileStep step, const plat::wstring16&) {
        if (step != plat::FileStep::Swapping || heldUp) return;
        heldUp = true;
        std::thread other([&] {
            const std::uint64_t start = clock.now();
            secondAnswer = second->dump(nullptr);
            secondWaited = clock.now() - start;
        });
        other.join();
    });
    cfgtest::LogCapture log(FLAG_LOG_ERROR);
    EXPECT_EQ(first->dump(nullptr), S_OK);
    EXPECT_EQ(secondAnswer, S_OK);
    const std::string givenUp =
        "dump: settings written without the file's turn, another program held it too long, i, " + utf8(path);
    std::size_t said = 0;
    for (std::size_t at = log.text().find(givenUp); at != std::string::npos;
         at = log.text().find(givenUp, at + 1))
        ++said;
#ifdef _WIN32
    EXPECT_EQ(said, 1u) << log.text();
    EXPECT_GE(secondWaited, plat::kFileInUseWaitMs);
    EXPECT_LE(secondWaited, plat::kFileInUseWaitMs + plat::kFileInUsePauseMs);
#else
    EXPECT_EQ(said, 0u) << log.text();
    EXPECT_EQ(secondWaited, 0u);
#endif
    EXPECT_EQ(cfgtest::readFile(path), "Gamma=160\n");
    EXPECT_EQ(cfgtest::entriesOf(dir.path()), std::vector<std::string>{"cam.ini"});
}

// A store that went on without its turn and then could not write (a full disk) wrote nothing: it says that
// the file was left as it was, and not that the settings were written without the turn.
TEST(ConfigFiles, AFailedWriteWithoutTheTurnSaysOnlyThatItFailed) {
    cfgtest::TempDir dir;
    const auto path = dir / "cam.ini";
    auto first = cfgtest::sessionChangingGamma(path);
    auto second = openStore("ini=" + utf8(path));
    second->put("Gamma", 170);
    plat::VirtualClock clock;
    const plat::ScopedClock scoped(clock);
    HRESULT secondAnswer = S_OK;
    bool heldUp = false;
    const lvxtest::FileStepHook hook([&](plat::FileStep step, const plat::wstring16&) {
        if (step != plat::FileStep::Swapping || heldUp) return;
        heldUp = true;
        std::thread other([&] {
            const lvxtest::FileWriteLimit full(0);
            secondAnswer = second->dump(nullptr);
        });
        other.join();
    });
    cfgtest::LogCapture log(FLAG_LOG_ERROR);
    EXPECT_EQ(first->dump(nullptr), S_OK);
    EXPECT_EQ(secondAnswer, E_INVALIDARG);
    EXPECT_TRUE(log.contains("dump: settings not written, the file left as it was, i, " + utf8(path)))
        << log.text();
    EXPECT_FALSE(log.contains("without the file's turn")) << log.text();
    EXPECT_EQ(cfgtest::readFile(path), "Gamma=160\n");
    EXPECT_EQ(cfgtest::entriesOf(dir.path()), std::vector<std::string>{"cam.ini"});
}

} // namespace
