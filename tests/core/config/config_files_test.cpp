// The INI, JSON and EEPROM back ends of the configuration store: exact file text, round trips of every value
// type through every back end, and the protection of files the store could not read. The cases with threads
// of their own are in tests/core/config_files_threads_test.cpp, run under ThreadSanitizer too.
#include "tests/core/config_fixtures.h"

#include "core/config/cfbz_blob.h"
#include "core/config/cfbz_eeprom_io.h"
#include "core/config/implcfg.h"
#include "core/config/settings_file.h"
#include "core/config/settings_text.h"
#include "platform/clock.h"
#include "tests/support/file_facts.h"
#include "tests/support/watchdog.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using cfgtest::entriesOf;
using cfgtest::openStore;
using cfgtest::readFile;
using cfgtest::SmallFileCap;
using cfgtest::utf8;
using cfgtest::writeFile;
using lvxtest::FactsOf;

void putEveryType(Implcfg& cfg) {
    cfg.put("U32", std::uint32_t(4000000000u));
    cfg.put("Int", std::int32_t(-123));
    cfg.put("U16", std::uint16_t(65535));
    cfg.put("U8", std::uint8_t(255));
    cfg.put("Heat", std::int16_t(-7));
    const std::uint8_t bytes[] = {0x00, 0xAB, 0xFF};
    cfg.putBinary("pgt", bytes, 3);
}

void expectEveryType(const Implcfg& cfg) {
    EXPECT_EQ(cfg.get("U32", 0u, 0u, 0xFFFFFFFFu), 4000000000u);
    EXPECT_EQ(cfg.get("Int", 0), -123);
    EXPECT_EQ(cfg.get("U16", std::uint16_t(0), std::uint16_t(0), std::uint16_t(65535)), 65535);
    EXPECT_EQ(cfg.get("U8", std::uint8_t(0), std::uint8_t(0), std::uint8_t(255)), 255);
    EXPECT_EQ(cfg.getHeat(0, 100), 0); // clamped to 0..max
    EXPECT_EQ(cfg.get("Heat", 0), -7);
    EXPECT_EQ(cfg.getBinary("pgt"), (std::vector<std::uint8_t>{0x00, 0xAB, 0xFF}));
    // A u32 beyond the int range is taken only by the u32 reader, and only within its range.
    std::uint32_t u = 1;
    EXPECT_TRUE(cfg.tryGet("U32", u, 0u, 0xFFFFFFFFu));
    EXPECT_EQ(u, 4000000000u);
    u = 1;
    EXPECT_FALSE(cfg.tryGet("U32", u, 0u, 3600000000u));
    EXPECT_EQ(u, 1u);
}

TEST(ConfigFiles, IniTextIsExact) {
    cfgtest::TempDir dir;
    const auto path = dir / "cam.ini";
    auto cfg = openStore("wb=temptint;ae=true;ini=" + utf8(path));
    ASSERT_TRUE(cfg->exists());
    putEveryType(*cfg);
    cfg->put("Int", std::int32_t(5)); // replaced in place
    EXPECT_EQ(cfg->dump(nullptr), S_OK);
    EXPECT_EQ(readFile(path), "U32=4000000000\nInt=5\nU16=65535\nU8=255\nHeat=-7\npgt=00abff\n");
}

TEST(ConfigFiles, JsonTextIsExact) {
    cfgtest::TempDir dir;
    const auto path = dir / "cam.json";
    auto cfg = openStore("json=" + utf8(path));
    cfg->put("Gamma", 100);
    cfg->put("U8", std::uint8_t(7));
    const std::uint8_t bytes[] = {0x01, 0xFE};
    cfg->putBinary("pgt@WBRGB", bytes, 2);
    EXPECT_EQ(cfg->dump(nullptr), S_OK);
    EXPECT_EQ(readFile(path),
              "{\n    \"Gamma\": \"100\",\n    \"U8\": \"7\",\n    \"pgt@WBRGB\": \"01fe\"\n}\n");
}

// The store measures the text it writes against what its reader takes, and the reader measures the file: the
// file holds the text's bytes exactly, on every system (its lines end in LF alone, which the readers take as
// they take CRLF).
TEST(ConfigFiles, TheFileHoldsTheMeasuredTextByteForByte) {
    const struct {
        const char* backend;
        std::string text;
    } cases[] = {
        {"ini", "Gamma=150\nHue=-3\npgt=00abff\n"},
        {"json", "{\n    \"Gamma\": \"150\",\n    \"Hue\": \"-3\",\n    \"pgt\": \"00abff\"\n}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backend);
        cfgtest::TempDir dir;
        const auto path = dir / "lines.cfg";
        auto cfg = openStore(std::string(c.backend) + "=" + utf8(path));
        cfg->put("Gamma", 150);
        cfg->put("Hue", -3);
        const std::uint8_t bytes[] = {0x00, 0xAB, 0xFF};
        cfg->putBinary("pgt", bytes, 3);
        EXPECT_EQ(cfg->dump(nullptr), S_OK);
        EXPECT_EQ(std::filesystem::file_size(path), c.text.size());
        EXPECT_EQ(readFile(path), c.text);
    }
}

TEST(ConfigFiles, EveryTypeRoundTripsThroughEveryBackEnd) {
    cfgtest::TempDir dir;
    cfgtest::RegistryScope reg({LVX_W("Software\\LumivexTestConfig")});
    cfgtest::FakeEeprom camera;
    const std::string texts[] = {"ini=" + utf8(dir / "a.ini"), "json=" + utf8(dir / "a.json"),
                                 "registry=Software\\LumivexTestConfig\\RoundTrip", "eeprom=32"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        {
            auto cfg = openStore(text);
            ASSERT_TRUE(cfg->exists());
            cfg->init(&camera);
            putEveryType(*cfg);
            expectEveryType(*cfg);
            const HRESULT hr = cfg->dump(&camera);
            if (cfg->backend() == 'r')
                EXPECT_EQ(hr, E_INVALIDARG);
            else
                EXPECT_GE(hr, 0);
        }
        auto back = openStore(text);
        back->init(&camera);
        expectEveryType(*back);
    }
    EXPECT_EQ(camera.lastWriteAddress, 32);
    EXPECT_EQ(camera.lastReadAddress, 32);
}

TEST(ConfigFiles, MissingFileStartsEmptyAndIsCreated) {
    cfgtest::TempDir dir;
    const auto path = dir / "new.ini";
    cfgtest::LogCapture log;
    auto cfg = openStore("ini=" + utf8(path));
    ASSERT_TRUE(cfg->exists());
    EXPECT_TRUE(log.contains("Implcfg: ex = " + utf8(path) + ": cannot open file, i, " + utf8(path)));
    EXPECT_EQ(cfg->get("Gamma", 100), 100);
    cfg->put("Gamma", 120);
    EXPECT_EQ(cfg->dump(nullptr), S_OK);
    EXPECT_EQ(readFile(path), "Gamma=120\n");
    EXPECT_TRUE(log.contains("dump: i, " + utf8(path)));
}

TEST(ConfigFiles, EmptyPathGivesNoStore) {
    auto cfg = openStore("ini=");
    EXPECT_FALSE(cfg->exists());
    cfg->put("Gamma", 120);
    EXPECT_EQ(cfg->get("Gamma", 100), 100);
    EXPECT_EQ(cfg->dump(nullptr), E_INVALIDARG);
}

// Files the store cannot read hold the user's settings: the camera runs on defaults and nothing is written.
TEST(ConfigFiles, UnreadableFileIsNeverOverwritten) {
    const struct {
        const char* backend;
        const char* content;
    } cases[] = {
        {"ini", "Gamma=150\nGamma=160\n"},  // duplicate key
        {"ini", "[Camera\nGamma=150\n"},    // unclosed section
        {"ini", "Gamma 150\n"},             // no "="
        {"json", "{ \"Gamma\": \"150\", "}, // cut short
        {"json", "Gamma=150\n"},            // an INI file named as JSON
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        cfgtest::TempDir dir;
        const auto path = dir / "user.cfg";
        writeFile(path, c.content);
        cfgtest::LogCapture log;
        auto cfg = openStore(std::string(c.backend) + "=" + utf8(path));
        ASSERT_TRUE(cfg->exists());
        EXPECT_EQ(cfg->get("Gamma", 100), 100);
        cfg->put("Gamma", 120);
        EXPECT_EQ(cfg->get("Gamma", 100), 120);
        EXPECT_EQ(cfg->dump(nullptr), E_INVALIDARG);
        EXPECT_EQ(readFile(path), c.content);
        EXPECT_TRUE(log.contains("Implcfg: ex = " + utf8(path) + "("));
        EXPECT_TRUE(log.contains("Implcfg: settings file left as it is, running on defaults"));
        EXPECT_TRUE(log.contains("dump: settings file left as it is, not written"));
    }
}

std::string nestedArrays(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

// `depth` levels in all: the top-level object holds "Gamma" and a chain of objects below "Extra".
std::string nestedObjects(int depth) {
    std::string text = "{\"Gamma\": \"150\"";
    for (int i = 1; i < depth; ++i)
        text += ", \"Extra\": {\"k\": \"]}\\\"[{\"";
    text += std::string(static_cast<std::size_t>(depth - 1), '}');
    return text + "}";
}

// A JSON file that is not one object, or nests deeper than a settings file does, is refused before the
// recursive reader meets it: the camera runs on defaults, nothing is written, the log says why.
TEST(ConfigFiles, JsonOfTheWrongShapeIsRefusedAndKept) {
    const struct {
        const char* name;
        std::string content;
        const char* why;
    } cases[] = {
        {"arrays 100000 deep", nestedArrays(100000), "(1): settings are not one JSON object"},
        {"objects 100000 deep", nestedObjects(100000), "(1): settings nested too deeply"},
        {"objects 5000 deep", nestedObjects(5000), "(1): settings nested too deeply"},
        {"one level too deep", nestedObjects(cfg::kMaxJsonSettingsDepth + 1),
         "(1): settings nested too deeply"},
        {"top-level array", "[1,2,3]", "(1): settings are not one JSON object"},
        {"top-level string", "\n\n \"Gamma\"", "(3): settings are not one JSON object"},
        {"array in an object", "{\"a\":\n" + nestedArrays(100000) + "}", "(2): settings nested too deeply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cfgtest::TempDir dir;
        const auto path = dir / "user.json";
        writeFile(path, c.content);
        cfgtest::LogCapture log;
        auto cfg = openStore("json=" + utf8(path));
        ASSERT_TRUE(cfg->exists());
        EXPECT_EQ(cfg->get("Gamma", 100), 100);
        cfg->put("Gamma", 120);
        EXPECT_EQ(cfg->dump(nullptr), E_INVALIDARG);
        EXPECT_TRUE(readFile(path) == c.content);
        EXPECT_TRUE(log.contains("Implcfg: ex = " + utf8(path) + c.why)) << log.text().substr(0, 300);
        EXPECT_TRUE(log.contains("Implcfg: settings file left as it is, running on defaults"));
    }
}

// Nesting up to the limit is a hand-written file's own content: it loads and is written back.
TEST(ConfigFiles, JsonNestedToTheLimitLoadsAndIsWrittenBack) {
    cfgtest::TempDir dir;
    const auto path = dir / "deep.json";
    writeFile(path, nestedObjects(cfg::kMaxJsonSettingsDepth));
    auto cfg = openStore("json=" + utf8(path));
    EXPECT_EQ(cfg->get("Gamma", 100), 150);
    cfg->put("Gamma", 120);
    EXPECT_EQ(cfg->dump(nullptr), S_OK);
    auto back = openStore("json=" + utf8(path));
    EXPECT_EQ(back->get("Gamma", 100), 120);
    EXPECT_EQ(back->dump(nullptr), S_OK);
}

TEST(ConfigFiles, PathIsOpenedAsAPlainFileOnly) {
    cfgtest::TempDir dir;
    // A folder is neither read nor written.
    const auto folder = dir / "folder.ini";
    std::filesystem::create_directory(folder);
    auto a = openStore("ini=" + utf8(folder));
    a->put("Gamma", 120);
    EXPECT_EQ(a->dump(nullptr), E_INVALIDARG);
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    // Device names are refused wherever they stand, so nothing is created.
    for (const char* name : {"con.ini", "NUL", "Com3.json", "aux", "LPT1.txt", "conin$"}) {
        SCOPED_TRACE(name);
        auto d = openStore("json=" + utf8(dir / name));
        d->put("Gamma", 120);
        EXPECT_EQ(d->dump(nullptr), E_INVALIDARG);
        EXPECT_FALSE(std::filesystem::exists(dir / name));
    }

    // Nothing in the path is expanded or run: the file gets exactly that name.
    const std::string literal = "$HOME %TEMP% ~ $(echo x) `id`.ini";
    auto l = openStore("ini=" + utf8(dir / literal));
    l->put("Gamma", 120);
    EXPECT_EQ(l->dump(nullptr), S_OK);
    EXPECT_EQ(readFile(dir / literal), "Gamma=120\n");
    std::size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2u); // the folder and the literal file
}

// The store never writes a settings file its reader would refuse. A value that would take the file past
// that is refused where it is put, and the value stored before stays; should the file's own content grow
// past it when written back (the JSON writer escapes each "/" of a hand-written member as two characters),
// that member is left out and every other setting is written.
TEST(ConfigFiles, ASettingsFileIsNeverWrittenBeyondWhatItsReaderTakes) {
    const SmallFileCap capped;
    cfgtest::TempDir dir;
    const auto ini = dir / "big.ini";
    {
        auto cfg = openStore("ini=" + utf8(ini));
        const std::vector<std::uint8_t> small(100, 0x5A);
        EXPECT_TRUE(cfg->putBinary("pgt", small.data(), small.size()));
        const std::vector<std::uint8_t> huge(capped.cap.maxFile / 2 + 1, 0xA5);
        cfgtest::LogCapture log;
        EXPECT_FALSE(cfg->putBinary("pgt", huge.data(), huge.size()));
        EXPECT_FALSE(cfg->putBinary("pgt@WBRGB", huge.data(), huge.size()));
        EXPECT_TRUE(log.contains("putBinary: pgt not kept, the settings would not fit, i, "));
        EXPECT_EQ(cfg->getBinary("pgt"), small);
        EXPECT_TRUE(cfg->getBinary("pgt@WBRGB").empty());
        cfg->put("Gamma", 150);
        EXPECT_EQ(cfg->dump(nullptr), S_OK);
    }
    std::string hex;
    for (int i = 0; i < 100; ++i)
        hex += "5a";
    EXPECT_EQ(readFile(ini), "pgt=" + hex + "\nGamma=150\n");
    auto back = openStore("ini=" + utf8(ini));
    EXPECT_EQ(back->get("Gamma", 100), 150);
    EXPECT_EQ(back->getBinary("pgt").size(), 100u);

    const auto json = dir / "notes.json";
    const std::string notes(capped.cap.maxFile / 2 + 16, '/');
    writeFile(json, "{\"Notes\": \"" + notes + "\", \"Hue\": \"-3\"}");
    {
        auto cfg = openStore("json=" + utf8(json));
        EXPECT_EQ(cfg->get("Hue", 0), -3);
        cfg->put("Gamma", 150);
        cfgtest::LogCapture log;
        EXPECT_EQ(cfg->dump(nullptr), S_OK);
        EXPECT_TRUE(log.contains("dump: Notes left out, the settings would not fit, j, "));
    }
    EXPECT_LE(std::filesystem::file_size(json), capped.cap.maxFile);
    auto reread = openStore("json=" + utf8(json));
    EXPECT_EQ(reread->get("Gamma", 100), 150);
    EXPECT_EQ(reread->get("Hue", 0), -3);
}

// The store writes files of up to the cap, so its reader takes a file of exactly the cap; one byte more is a
// file it did not write: left as it is, with the camera on its defaults.
TEST(ConfigFiles, TheReaderTakesAFileOfExactlyTheCapAndNoMore) {
    const SmallFileCap capped;
    for (const std::size_t size : {capped.cap.maxFile, capped.cap.maxFile + 1}) {
        SCOPED_TRACE(size);
        cfgtest::TempDir dir;
        const auto path = dir / "full.ini";
        const std::string text = "Gamma=150\nNotes=" + std::string(size - 17, 'a') + "\n";
        ASSERT_EQ(text.size(), size);
        writeFile(path, text);
        cfgtest::LogCapture log;
        auto cfg = openStore("ini=" + utf8(path));
        const bool taken = size == capped.cap.maxFile;
        EXPECT_EQ(cfg->get("Gamma", 100), taken ? 150 : 100);
        EXPECT_EQ(log.contains(utf8(path) + ": file too large"), !taken);
        EXPECT_EQ(cfg->dump(nullptr), taken ? S_OK : E_INVALIDARG);
        EXPECT_EQ(std::filesystem::file_size(path), size);
    }
}

// The new file is made beside the settings file under a name of its own: for a file whose name is as long
// as the folder takes (255 bytes on the usual file systems, ASCII or not), that name is no longer than the
// file's, so every settings file that can be made can be written.
TEST(ConfigFiles, AFileWithTheLongestNameIsWrittenToo) {
    std::string accented;
    for (int i = 0; i < 125; ++i)
        accented += "\xC3\xA9"; // é
    const std::string names[] = {
        std::string(200, 'a') + ".ini",
        std::string(241, 'b') + ".ini",
        std::string(246, 'c') + ".ini",
        std::string(251, 'd') + ".ini",
        accented + ".ini",
        accented + "e.ini", // cut at an odd byte in one
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        cfgtest::TempDir dir;
        const auto path = dir.path() / std::filesystem::u8path(name);
        writeFile(path, "Gamma=150\n");
        if (!std::filesystem::exists(path)) continue; // a name this file system does not take
        auto cfg = openStore("ini=" + utf8(path));
        ASSERT_EQ(cfg->get("Gamma", 100), 150);
        cfg->put("Gamma", 160);
        std::vector<plat::wstring16> made;
        {
            const lvxtest::NewFileHook hook([&](const plat::wstring16& p) { made.push_back(p); });
            EXPECT_EQ(cfg->dump(nullptr), S_OK);
        }
        EXPECT_EQ(readFile(path), "Gamma=160\n");
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{name});
        // The new file's name holds whole characters only (no byte of a character cut in two).
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0].find(plat::wchar16{0xFFFD}), plat::wstring16::npos);
    }
}

// Writes of files fail partway while it lives, as on a full disk: by the seam of the platform layer, or
// (POSIX) by a limit on the size of the files the process writes, with SIGXFSZ ignored so that the write
// answers an error instead of ending the process. The limit is taken away again before anything else is
// written (the test's own output included).
class WriteFailure {
  public:
    enum class How { Seam, FileSizeLimit };
    WriteFailure(How how, std::size_t bytes) : how_(how) {
        if (how_ == How::Seam) {
            limit_.emplace(bytes);
            return;
        }
#ifndef _WIN32
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        savedSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
#endif
    }
    ~WriteFailure() {
        if (how_ == How::Seam) return;
#ifndef _WIN32
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, savedSignal_);
#endif
    }
    WriteFailure(const WriteFailure&) = delete;
    WriteFailure& operator=(const WriteFailure&) = delete;

  private:
    How how_;
    std::optional<lvxtest::FileWriteLimit> limit_;
#ifndef _WIN32
    rlimit saved_{};
    void (*savedSignal_)(int) = SIG_DFL;
#endif
};

// A write of the settings file that fails partway (a full disk, a quota) leaves the file as it was, readable
// with every setting it held, and nothing else beside it: the dump answers the failure and logs it, and a
// later dump writes the session's settings.
TEST(ConfigFiles, AWriteThatFailsPartwayLeavesTheFileAsItWas) {
    using How = WriteFailure::How;
    const std::string ini = "Gamma=150\npgt=00112233445566778899\n";
    const std::string json = "{\n    \"Gamma\": \"150\",\n    \"pgt\": \"00112233445566778899\"\n}\n";
    const struct {
        const char* what;
        const char* backend;
        const std::string& stored; // as the writer makes it, as large as the text written over it
        How how;
        std::size_t bytes; // written before the failure
    } cases[] = {
        {"INI, 20 bytes", "ini", ini, How::Seam, 20},
        {"INI, none", "ini", ini, How::Seam, 0},
        {"INI, all but the last", "ini", ini, How::Seam, ini.size() - 1},
        {"JSON, 20 bytes", "json", json, How::Seam, 20},
        {"JSON, all but the last", "json", json, How::Seam, json.size() - 1},
#ifndef _WIN32
        {"INI, a file size limit of 20 bytes", "ini", ini, How::FileSizeLimit, 20},
        {"JSON, a file size limit of 20 bytes", "json", json, How::FileSizeLimit, 20},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cfgtest::TempDir dir;
        const auto path = dir / "cam.cfg";
        const std::string item = std::string(c.backend) + "=" + utf8(path);
        writeFile(path, c.stored);
        auto cfg = openStore(item);
        ASSERT_EQ(cfg->get("Gamma", 100), 150);
        cfg->put("Gamma", 160);
        cfgtest::LogCapture log;
        HRESULT hr = S_OK;
        {
            WriteFailure failure(c.how, c.bytes);
            hr = cfg->dump(nullptr);
        }
        EXPECT_EQ(hr, E_INVALIDARG);
        EXPECT_EQ(readFile(path), c.stored);
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"cam.cfg"});
        EXPECT_TRUE(log.contains("dump: settings not written, the file left as it was, " +
                                 std::string(1, c.backend[0]) + ", " + utf8(path)));
        EXPECT_TRUE(log.contains("dump: ex = " + utf8(path) + ": write error"));
        auto back = openStore(item);
        EXPECT_EQ(back->get("Gamma", 100), 150);
        EXPECT_EQ(back->getBinary("pgt").size(), 10u);

        EXPECT_EQ(cfg->dump(nullptr), S_OK);
        EXPECT_EQ(openStore(item)->get("Gamma", 100), 160);
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"cam.cfg"});
    }
}

// A text as a test failure shows it: its bytes escaped, and cut short past 60 of them.
std::string shown(const std::string& text) {
    std::string out;
    for (const char c : text.substr(0, 60))
        out += c == '\0' ? std::string("\\0") : c == '\n' ? std::string("\\n") : std::string(1, c);
    if (text.size() > 60) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

// What a reader meets in a settings file after each change of its write in place (each write to it, and the
// cut of its end): the text, its length, the bytes the file system holds for it, and the Gamma that a store
// opened on it then reads (150, the old one, or 160, the new one; 100, the default, when it could not read
// the file, having read it again for as long as it waits for a writer midway), with the time that store
// waited on virtual time: the writer holds the file's lock, so the store waits for it until the wait runs
// out, and then reads what is there, as a store that takes no lock would.
class InPlaceSteps {
  public:
    explicit InPlaceSteps(char format)
        : hook_([this, format](plat::FileStep step, const plat::wstring16& path) {
              if (step != plat::FileStep::InPlace) return;
              const std::string file = plat::toUtf8(path);
              const std::string text = readFile(file);
              if (steps_++ == 0) firstRoom_ = FactsOf(file).allocated;
              lengths_.push_back(text.size());
              nul_ = nul_ || text.find('\0') != std::string::npos;
              plat::VirtualClock clock;
              {
                  const plat::ScopedClock scoped(clock);
                  const int gamma =
                      openStore(std::string(format == 'j' ? "json=" : "ini=") + file)->get("Gamma", 100);
                  if (gamma != 150 && gamma != 160) unreadable_.push_back(shown(text));
              }
              readerWaits_.push_back(clock.now());
          }) {}
    int steps() const { return steps_; }
    bool sawNul() const { return nul_; }
    // The texts met on which a store read neither the old settings nor the new ones, as shown().
    const std::vector<std::string>& unreadable() const { return unreadable_; }
    // What the file system held for the file at the first step.
    std::uintmax_t firstRoom() const { return firstRoom_; }
    // The file's length at each step.
    const std::vector<std::size_t>& lengths() const { return lengths_; }
    // Whether the store opened at each step waited for the writer's lock as long as it waits for a holder.
    bool readersWaited() const {
        return std::all_of(readerWaits_.begin(), readerWaits_.end(),
                           [](std::uint64_t ms) { return ms >= plat::kFileInUseWaitMs; });
    }

  private:
    int steps_ = 0;
    bool nul_ = false;
    std::vector<std::string> unreadable_;
    std::uintmax_t firstRoom_ = 0;
    std::vector<std::size_t> lengths_;
    std::vector<std::uint64_t> readerWaits_;
    lvxtest::FileStepHook hook_;
};

// Where no new file may take the settings file's place (its folder takes none from the user), the file is
// written over in place. A reader meets the old settings or the new ones after each write, never a NUL byte:
// the blocks of a longer text are reserved, and its end is moved to the new length by line ends written past
// it before the text is written (whether the file system reserved blocks or not), so that the end never moves
// while the text is written; a shorter text goes with the line ends over the rest of the old one in one write
// until the file is cut to it, and a file whose length stays is not cut at all. Where the new length has no
// room (a full disk, a file size limit), the file is left as it was, with the blocks it had; a write that
// fails partway over the secured length says that it left the file cut. A new file that cannot be made for
// want of room (a full disk) writes nothing, in place or not.
TEST(ConfigFiles, WhereNoNewFileMayTakeItsPlaceTheFileIsWrittenInPlace) {
    using Failure = plat::NewFileFailure;
    using How = WriteFailure::How;
    enum Logged { InPlace, AsItWas, Cut };
    const std::string shorter = "Gamma=150\n; a comment the writer drops, so that the new text is shorter\n";
    const std::string shorterJson = "{\"Gamma\": \"150\"" + std::string(80, ' ') + "}\n";
    const std::string same = "Gamma=150\nBrightness=20\n";
    const std::string longer = "Gamma=150\n";
    // What the dump writes: Gamma=160 and Brightness=20, and in the rows that grow, a binary value of 3000
    // bytes, which takes more than the file's first block.
    const std::string text = "Gamma=160\nBrightness=20\n";
    const std::string json = "{\n    \"Gamma\": \"160\",\n    \"Brightness\": \"20\"\n}\n";
    std::string grown = text + "Big=";
    for (int i = 0; i < 3000; ++i)
        grown += "5a";
    grown += "\n";
    const std::string partly = text.substr(0, 12) + shorter.substr(12);
    const struct {
        const char* what;
        char format;
        const std::string& stored;
        bool grows; // the binary value put too
        Failure failure;
        bool noReserving;       // the file system reserves no blocks
        std::optional<How> how; // a write that fails at byte `bytes` of the file
        std::size_t bytes;
        HRESULT answer;
        const std::string& file; // after the dump
        Logged logged;
        int steps;     // the changes of the write in place (where the system reserves blocks)
        bool readable; // the old settings or the new ones at each step
    } cases[] = {
        {"shorter", 'i', shorter, false, Failure::FolderRefuses, false, std::nullopt, 0, S_OK, text, InPlace,
         2, true},
        {"shorter, JSON", 'j', shorterJson, false, Failure::FolderRefuses, false, std::nullopt, 0, S_OK, json,
         InPlace, 2, true},
        {"the same length", 'i', same, false, Failure::FolderRefuses, false, std::nullopt, 0, S_OK, text,
         InPlace, 1, true},
        {"longer", 'i', longer, true, Failure::FolderRefuses, false, std::nullopt, 0, S_OK, grown, InPlace, 2,
         true},
        {"longer, no blocks reserved", 'i', longer, true, Failure::FolderRefuses, true, std::nullopt, 0, S_OK,
         grown, InPlace, 2, true},
        // Where the system reserves no blocks, the line ends meet the full disk first: two changes.
        {"longer than the disk has room for", 'i', longer, true, Failure::FolderRefuses, false, How::Seam, 16,
         E_INVALIDARG, longer, AsItWas, 1, true},
        {"longer than the disk has room for, no blocks reserved", 'i', longer, true, Failure::FolderRefuses,
         true, How::Seam, 16, E_INVALIDARG, longer, AsItWas, 2, true},
#ifndef _WIN32
        {"longer than the file size limit", 'i', longer, true, Failure::FolderRefuses, false,
         How::FileSizeLimit, 16, E_INVALIDARG, longer, AsItWas, 1, true},
        {"longer than the file size limit, no blocks reserved", 'i', longer, true, Failure::FolderRefuses,
         true, How::FileSizeLimit, 16, E_INVALIDARG, longer, AsItWas, 2, true},
#endif
        {"failing partway", 'i', shorter, false, Failure::FolderRefuses, false, How::Seam, 12, E_INVALIDARG,
         partly, Cut, 1, false},
        {"no new file on a full disk", 'i', longer, true, Failure::DiskFull, false, std::nullopt, 0,
         E_INVALIDARG, longer, AsItWas, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cfgtest::TempDir dir;
        const auto path = dir / "cam.cfg";
        writeFile(path, c.stored);
        const bool reserves = lvxtest::ReservesBlocks(path);
        const int steps = c.steps + (c.how == How::Seam && c.grows && !c.noReserving && !reserves ? 1 : 0);
        auto cfg = openStore(std::string(c.format == 'j' ? "json=" : "ini=") + utf8(path));
        ASSERT_EQ(cfg->get("Gamma", 100), 150);
        cfg->put("Gamma", 160);
        cfg->put("Brightness", 20);
        const std::vector<std::uint8_t> big(3000, 0x5A);
        if (c.grows) {
            ASSERT_TRUE(cfg->putBinary("Big", big.data(), big.size()));
        }
        const std::uintmax_t roomBefore = FactsOf(path).allocated;
        cfgtest::LogCapture log;
        HRESULT hr = S_OK;
        const InPlaceSteps seen(c.format);
        {
            const lvxtest::NewFileFailure failure(c.failure);
            std::optional<lvxtest::ReserveUnsupported> noReserving;
            if (c.noReserving) noReserving.emplace();
            std::optional<WriteFailure> writeFailure;
            if (c.how) writeFailure.emplace(*c.how, c.bytes);
            hr = cfg->dump(nullptr);
        }
        EXPECT_EQ(hr, c.answer);
        const std::string file = readFile(path);
        EXPECT_TRUE(file == c.file) << shown(file);
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"cam.cfg"});
        const std::string logged =
            std::string(
                c.logged == InPlace   ? "dump: settings written in place, the file may not be replaced: the "
                                        "write could not be made safe, "
                : c.logged == AsItWas ? "dump: settings not written, the file left as it was, "
                                      : "dump: settings not written whole, the write in place left the "
                                        "file cut, ") +
            c.format + ", " + utf8(path);
        EXPECT_TRUE(log.contains(logged)) << log.text();
        EXPECT_EQ(log.contains("written in place"), c.logged == InPlace) << log.text();
        EXPECT_EQ(seen.steps(), steps);
        EXPECT_TRUE(seen.readersWaited()) << "a store met the write midway without waiting for it";
        EXPECT_FALSE(seen.sawNul());
        if (c.readable) {
            EXPECT_EQ(seen.unreadable(), std::vector<std::string>{});
        }
        if (c.grows && hr == S_OK) {
            EXPECT_GE(seen.firstRoom(), c.file.size()) << "the new length was not secured at the first step";
            EXPECT_EQ(seen.lengths(), std::vector<std::size_t>(steps, c.file.size()))
                << "the end of the file moved while the text was written";
        }
        if (c.file == c.stored) {
            EXPECT_EQ(FactsOf(path).allocated, roomBefore) << "the blocks a refused length took were kept";
        }
    }
}

// A file that a write in place cut short (a crash, a power cut) may end in NUL bytes: the store reads the
// settings up to them, says so, and its next dump writes the file whole, whether it replaces the file or
// writes it in place. NUL bytes that anything follows (before the text, within it, a line of them, a JSON
// text broken by them) make a file the store cannot read, which it leaves as it is: read, such NUL bytes
// would become part of the first name, and the next dump would write them back within the text.
TEST(ConfigFiles, AFileEndingInNulBytesIsReadUpToThemAndWrittenWhole) {
    const std::string nuls(30, '\0');
    const std::string ini = "Gamma=150\nBrightness=20\n";
    const std::string json = "{\n    \"Gamma\": \"150\",\n    \"Brightness\": \"20\"\n}\n";
    const struct {
        const char* what;
        const char* backend;
        std::string stored;
        bool inPlace;
        const char* written; // by the next dump; null: the file is not read, and left as it is
    } cases[] = {
        {"INI", "ini", ini + nuls, false, "Gamma=160\nBrightness=20\n"},
        {"INI, written in place", "ini", ini + nuls, true, "Gamma=160\nBrightness=20\n"},
        {"a single NUL byte", "ini", ini + std::string(1, '\0'), false, "Gamma=160\nBrightness=20\n"},
        {"JSON", "json", json + nuls, false, "{\n    \"Gamma\": \"160\",\n    \"Brightness\": \"20\"\n}\n"},
        {"NUL bytes alone", "ini", nuls, false, "Gamma=160\n"},
        {"NUL bytes before the text", "ini", nuls + ini, false, nullptr},
        {"NUL bytes at both ends", "ini", nuls + ini + nuls, false, nullptr},
        {"NUL bytes at both ends, JSON", "json", nuls + json + nuls, false, nullptr},
        {"NUL bytes within a line", "ini", "Gamma=150\n" + nuls + "Brightness=20\n", false, nullptr},
        {"a line of NUL bytes within the text", "ini", "Gamma=150\n" + nuls + "\nBrightness=20\n", false,
         nullptr},
        {"a line of NUL bytes before the last line end", "ini", ini + nuls + "\n", false, nullptr},
        {"NUL bytes within a JSON text", "json", json.substr(0, json.size() - 2) + nuls + "}\n", false,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cfgtest::TempDir dir;
        const auto path = dir / "cam.cfg";
        writeFile(path, c.stored);
        cfgtest::LogCapture log(FLAG_LOG_ERROR);
        auto cfg = openStore(std::string(c.backend) + "=" + utf8(path));
        const bool read = c.written != nullptr;
        const bool text = read && c.stored != nuls;
        EXPECT_EQ(cfg->get("Gamma", 100), text ? 150 : 100);
        EXPECT_EQ(cfg->get("Brightness", 0), text ? 20 : 0);
        const std::size_t trailing = c.stored.size() - (c.stored.find_last_not_of('\0') + 1);
        EXPECT_EQ(log.contains("Implcfg: settings file ends in " + std::to_string(trailing) +
                               " NUL bytes, read up to them, " + std::string(1, c.backend[0]) + ", " +
                               utf8(path)),
                  read)
            << log.text();
        EXPECT_EQ(log.contains("Implcfg: settings file left as it is, running on defaults"), !read)
            << log.text();
        cfg->put("Gamma", 160);
        {
            const lvxtest::NewFileFailure failure(c.inPlace ? plat::NewFileFailure::FolderRefuses
                                                            : plat::NewFileFailure::None);
            EXPECT_EQ(cfg->dump(nullptr), read ? S_OK : E_INVALIDARG);
        }
        EXPECT_TRUE(readFile(path) == (read ? std::string(c.written) : c.stored)) << shown(readFile(path));
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"cam.cfg"});
    }
}

#ifndef _WIN32
// A file system of the test's own, mounted on a folder while it lives (as root; elsewhere mounted() is false
// and why() says why): a tmpfs of 32 KiB, or an ext2 file system of 256 KiB, which reserves no blocks ahead
// of a write, made by mke2fs in an image file beside the folder and mounted through a loop device.
class SmallFileSystem {
  public:
    enum class Kind { Tmpfs, Ext2 };
    SmallFileSystem(const std::filesystem::path& at, Kind kind) : at_(at) {
        if (kind == Kind::Tmpfs) {
            mounted_ =
                ::mount("lvx-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=32k,mode=0755") == 0;
            if (!mounted_) why_ = std::string("mount: ") + std::strerror(errno);
            return;
        }
        const std::string image = at.string() + ".img";
        const std::string make = "mke2fs -q -F -t ext2 -b 4096 -m 0 '" + image + "' 64 >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) {
            why_ = "mke2fs could not make an ext2 image";
            return;
        }
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        const int number = control < 0 ? -1 : ::ioctl(control, LOOP_CTL_GET_FREE);
        if (control >= 0) ::close(control);
        const std::string device = "/dev/loop" + std::to_string(number);
        loop_ = number < 0 ? -1 : ::open(device.c_str(), O_RDWR | O_CLOEXEC);
        const int file = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
        if (loop_ < 0 || file < 0 || ::ioctl(loop_, LOOP_SET_FD, file) != 0) {
            why_ = "no loop device: " + std::string(std::strerror(errno));
            if (file >= 0) ::close(file);
            return;
        }
        ::close(file);
        attached_ = true;
        mounted_ = ::mount(device.c_str(), at.c_str(), "ext2", MS_NOSUID | MS_NODEV, nullptr) == 0;
        if (!mounted_) why_ = "mount of " + device + ": " + std::strerror(errno);
        std::error_code ec;
        std::filesystem::remove(at / "lost+found", ec); // the folder holds what the test makes alone
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(at_.c_str(), 0);
        if (attached_) ::ioctl(loop_, LOOP_CLR_FD, 0);
        if (loop_ >= 0) ::close(loop_);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    // Takes the room left with a file of that name.
    void fill(const std::string& name) const {
        std::FILE* f = std::fopen((at_ / name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::string block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
        }
        std::fclose(f);
        std::FILE* more = std::fopen((at_ / name).c_str(), "ab");
        ASSERT_NE(more, nullptr);
        while (std::fputc('x', more) != EOF && std::fflush(more) == 0) {
        }
        std::fclose(more);
    }

  private:
    std::filesystem::path at_;
    int loop_ = -1;
    bool attached_ = false;
    bool mounted_ = false;
    std::string why_;
};

// On a file system that is full, a dump whose text grows (a larger binary value put) leaves the settings file
// as it was, whether the text is written beside it or in place, also where the file system reserves no
// blocks: the next session has every setting it held. While there is room, the dump writes the file (the
// file takes more than one block, as a settings file with a preset list does).
TEST(ConfigFiles, AFullFileSystemLeavesTheFileAsItWas) {
    using Kind = SmallFileSystem::Kind;
    std::string stored = "Big=";
    for (int i = 0; i < 2500; ++i)
        stored += "ab";
    stored += "\nGamma=120\nBrightness=20\n";
    const std::string saved = stored + "Contrast=5\n";
    int mounted = 0;
    std::string unmounted;
    for (const Kind kind : {Kind::Tmpfs, Kind::Ext2})
        for (const bool inPlace : {false, true}) {
            const char* const name = kind == Kind::Tmpfs ? "tmpfs" : "ext2";
            SCOPED_TRACE(std::string(name) + (inPlace ? ", in place" : ", beside it"));
            cfgtest::TempDir dir;
            const auto disk = dir / "disk";
            std::filesystem::create_directory(disk);
            const SmallFileSystem small(disk, kind);
            if (!small.mounted()) {
                if (!inPlace) unmounted += std::string(" ") + name + ": " + small.why() + ";";
                continue;
            }
            ++mounted;
            const auto path = disk / "cam.ini";
            writeFile(path, stored);
            auto cfg = openStore("ini=" + utf8(path));
            ASSERT_EQ(cfg->get("Gamma", 100), 120);
            const lvxtest::NewFileFailure refused(inPlace ? plat::NewFileFailure::FolderRefuses
                                                          : plat::NewFileFailure::None);
            cfg->put("Contrast", 5);
            EXPECT_EQ(cfg->dump(nullptr), S_OK);
            EXPECT_TRUE(readFile(path) == saved) << shown(readFile(path));
            small.fill("filler");
            const std::vector<std::uint8_t> big(8000, 0x5A);
            ASSERT_TRUE(cfg->putBinary("Big", big.data(), big.size()));
            cfgtest::LogCapture log;
            EXPECT_EQ(cfg->dump(nullptr), E_INVALIDARG);
            EXPECT_TRUE(readFile(path) == saved) << shown(readFile(path));
            EXPECT_EQ(entriesOf(disk), (std::vector<std::string>{"cam.ini", "filler"}));
            EXPECT_TRUE(
                log.contains("dump: settings not written, the file left as it was, i, " + utf8(path)));
            auto next = openStore("ini=" + utf8(path));
            EXPECT_EQ(next->get("Gamma", 100), 120);
            EXPECT_EQ(next->get("Brightness", 0), 20);
            EXPECT_EQ(next->get("Contrast", 0), 5);
        }
    if (mounted == 0) GTEST_SKIP() << "no file system of the test's own:" << unmounted;
    if (!unmounted.empty()) std::printf("[ NOTE ] not run on:%s\n", unmounted.c_str());
}

// What takes the settings file's place while its new text is written (a pipe, here) stays: the dump answers
// that it could not write, and leaves nothing beside it.
TEST(ConfigFiles, WhatTakesTheFilesPlaceWhileItIsWrittenStays) {
    cfgtest::TempDir dir;
    const auto path = dir / "cam.ini";
    auto cfg = cfgtest::sessionChangingGamma(path);
    HRESULT hr = S_OK;
    {
        const lvxtest::NewFileHook swap([&](const plat::wstring16&) {
            std::filesystem::remove(path);
            ::mkfifo(path.c_str(), 0600);
        });
        hr = cfg->dump(nullptr);
    }
    EXPECT_EQ(hr, E_INVALIDARG);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"cam.ini"});
}

#endif

#ifndef _WIN32
// The file that takes the settings file's place keeps what the user gave the old one: a symbolic link stays
// the same link, the file it names (through any chain of links, to a file there or not yet there) is
// replaced, and the permission bits stay.
TEST(ConfigFiles, TheReplacedFileKeepsItsLinksAndPermissionBits) {
    struct Link {
        const char* name;
        const char* to;
        bool absolute; // `to` within the test's folder, as an absolute path
    };
    const struct {
        const char* what;
        std::vector<Link> links;
        const char* file; // what the links name, in the test's folder
        mode_t mode;      // 0: the file is missing, and made with the process's default bits
    } cases[] = {
        {"a file of its own", {}, "cam.ini", 0600},
        {"a link to a file", {{"cam.ini", "real.ini", false}}, "real.ini", 0640},
        {"links to a file in another folder",
         {{"cam.ini", "mid.ini", true}, {"mid.ini", "sub/real.ini", false}},
         "sub/real.ini",
         0604},
        {"a link to a file not there yet", {{"cam.ini", "sub/new.ini", false}}, "sub/new.ini", 0},
    };
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cfgtest::TempDir dir;
        std::filesystem::create_directory(dir / "sub");
        for (const Link& l : c.links)
            std::filesystem::create_symlink(l.absolute ? dir / l.to : std::filesystem::path(l.to),
                                            dir / l.name);
        const auto file = dir / c.file;
        if (c.mode) {
            writeFile(file, "Gamma=150\n");
            ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        }
        auto cfg = openStore("ini=" + utf8(dir / "cam.ini"));
        cfg->put("Gamma", 160);
        EXPECT_EQ(cfg->dump(nullptr), S_OK);
        EXPECT_EQ(readFile(file), "Gamma=160\n");
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, c.mode ? c.mode : 0666 & ~mask);
        std::size_t entries = 2; // the folder sub and the file
        for (const Link& l : c.links) {
            EXPECT_TRUE(std::filesystem::is_symlink(dir / l.name)) << l.name;
            EXPECT_EQ(std::filesystem::read_symlink(dir / l.name),
                      l.absolute ? dir / l.to : std::filesystem::path(l.to));
            ++entries;
        }
        std::size_t found = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
            (void)e;
            ++found;
        }
        EXPECT_EQ(found, entries);
    }
}

// What is not a regular file in the settings file's place, or at the end of the links there, is never
// written, replaced or waited on, and nothing is left beside it.
TEST(ConfigFiles, WhatIsNotAFileIsNeverReplaced) {
    enum class Thing { Pipe, Folder, Nothing };
    const struct {
        const char* what;
        const char* linkTo; // the settings path is a link to this; null: the thing stands at the path itself
        Thing thing;        // at linkTo, or at the path
    } cases[] = {
        {"a pipe", nullptr, Thing::Pipe},
        {"a folder", nullptr, Thing::Folder},
        {"a link to a pipe", "pipe", Thing::Pipe},
        {"a link to a folder", "folder", Thing::Folder},
        {"a link to itself", "cam.ini", Thing::Nothing},
    };
    lvxtest::Watchdog dog("writes of settings files in the place of things that are not files");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cfgtest::TempDir dir;
        const auto path = dir / "cam.ini";
        const auto thing = c.linkTo ? dir / c.linkTo : path;
        if (c.linkTo) std::filesystem::create_symlink(c.linkTo, path);
        if (c.thing == Thing::Pipe) {
            ASSERT_EQ(::mkfifo(thing.c_str(), 0600), 0);
        } else if (c.thing == Thing::Folder) {
            std::filesystem::create_directory(thing);
        }
        const std::vector<std::string> before = entriesOf(dir.path());
        std::string error;
        EXPECT_FALSE(cfg::WriteSettingsFile(utf8(path), "Gamma=150\n", error));
        EXPECT_EQ(error, utf8(path) + ": cannot open file");
        EXPECT_EQ(entriesOf(dir.path()), before);
        if (c.linkTo) {
            EXPECT_EQ(std::filesystem::read_symlink(path), c.linkTo);
        }
        if (c.thing != Thing::Nothing) {
            struct stat st {};
            ASSERT_EQ(::lstat(thing.c_str(), &st), 0);
            EXPECT_EQ(S_ISFIFO(st.st_mode), c.thing == Thing::Pipe);
            EXPECT_EQ(S_ISDIR(st.st_mode), c.thing == Thing::Folder);
        }
    }
}
#endif

// A binary value is measured to the byte against what the reader takes, with room for the other settings
// when it grows the text: the largest value that leaves that room exactly is kept, one byte more is not. Once
// other settings have taken some of the room, a value of the same size or smaller still replaces it; a larger
// one does not.
TEST(ConfigFiles, RoomIsAskedOfGrowthAndMeasuredToTheByte) {
    const struct {
        const char* backend;
        std::size_t around; // bytes of the text beside the value's digits, "Gamma" 15 included
    } cases[] = {
        {"ini", 9 + 5},            // Gamma=15, a/b=...
        {"json", 2 + 19 + 15 + 2}, // {, "Gamma": "15", "a\/b": "...", }
    };
    const SmallFileCap capped;
    const std::size_t limit = capped.cap.maxFile - capped.cap.room;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backend);
        cfgtest::TempDir dir;
        const auto path = dir / "room.cfg";
        const std::string item = std::string(c.backend) + "=" + utf8(path);
        auto cfg = openStore(item);
        cfg->put("Gamma", 15);
        ASSERT_EQ((limit - c.around) % 2, 0u);
        const std::size_t most = (limit - c.around) / 2;
        EXPECT_FALSE(cfg->putBinary("a/b", std::vector<std::uint8_t>(most + 1, 0x11).data(), most + 1));
        const std::vector<std::uint8_t> first(most, 0x22);
        EXPECT_TRUE(cfg->putBinary("a/b", first.data(), first.size()));
        cfg->put("Hue", 5); // takes some of the room
        const std::vector<std::uint8_t> same(most, 0x33);
        EXPECT_TRUE(cfg->putBinary("a/b", same.data(), same.size()));
        const std::vector<std::uint8_t> smaller(most - 1, 0x44);
        EXPECT_TRUE(cfg->putBinary("a/b", smaller.data(), smaller.size()));
        EXPECT_FALSE(cfg->putBinary("a/b", same.data(), same.size()));
        EXPECT_EQ(cfg->getBinary("a/b"), smaller);
        EXPECT_EQ(cfg->dump(nullptr), S_OK);
        EXPECT_EQ(readFile(path).size(), limit - 2 + (c.backend[0] == 'i' ? 6 : 16)); // and Hue
        auto back = openStore(item);
        EXPECT_EQ(back->get("Hue", 0), 5);
        EXPECT_EQ(back->getBinary("a/b"), smaller);
    }
}

// A hand-written file whose members take more, written back, than the reader takes (the JSON writer escapes
// each "/" as two characters): what stays out is ranked by the bytes it takes as written, so with the file
// capped at 66 KiB the member of 22 KiB of "/" (44 KiB written) goes, and the one of 23 KiB of letters stays
// with the session's settings.
TEST(ConfigFiles, WhatStaysOutIsRankedByTheBytesItTakesAsWritten) {
    const SmallFileCap capped;
    ASSERT_EQ(capped.cap.maxFile, 66u << 10);
    cfgtest::TempDir dir;
    const auto json = dir / "members.json";
    const std::size_t letters = 23u << 10;
    writeFile(json, "{\"Slashes\": \"" + std::string(22u << 10, '/') + "\", \"Letters\": \"" +
                        std::string(letters, 'b') + "\"}");
    auto cfg = openStore("json=" + utf8(json));
    cfg->put("Gamma", 150);
    cfgtest::LogCapture log;
    EXPECT_EQ(cfg->dump(nullptr), S_OK);
    EXPECT_TRUE(log.contains("dump: Slashes left out, the settings would not fit, j, "));
    EXPECT_FALSE(log.contains("dump: Letters left out"));
    EXPECT_FALSE(log.contains("dump: Gamma left out"));
    // {, "Letters": "bb...b", "Gamma": "150", }
    EXPECT_EQ(readFile(json).size(), 2 + (12 + 7 + letters) + (12 + 5 + 3) - 1 + 2);
}

TEST(ConfigEeprom, InitLoadsAndDumpWritesAtTheAddress) {
    cfgtest::FakeEeprom camera;
    camera.texts[-12] = "Gamma=150\nHue=-3\n";
    cfgtest::LogCapture log;
    auto cfg = openStore("eeprom=  -12x");
    ASSERT_TRUE(cfg->exists());
    EXPECT_EQ(cfg->get("Gamma", 100), 100); // empty until init
    cfg->init(&camera);
    EXPECT_TRUE(log.contains("init: e,   -12x"));
    EXPECT_EQ(cfg->get("Gamma", 100), 150);
    EXPECT_EQ(cfg->get("Hue", 0), -3);
    cfg->put("Gamma", 160);
    camera.writeAnswer = 77;
    EXPECT_EQ(cfg->dump(&camera), 77);
    EXPECT_EQ(camera.texts[-12], "Gamma=160\nHue=-3\n");
}

TEST(ConfigEeprom, FailedReadKeepsTreeAndBadTextClearsIt) {
    cfgtest::FakeEeprom camera;
    auto cfg = openStore("eeprom=8");
    cfg->put("Marker", 1);
    cfg->init(&camera); // nothing stored at 8
    EXPECT_EQ(cfg->get("Marker", 0), 1);
    cfg->init(nullptr);
    EXPECT_EQ(cfg->get("Marker", 0), 1);

    camera.texts[8] = "Gamma=1\nGamma=2\n";
    cfgtest::LogCapture log;
    cfg->init(&camera);
    EXPECT_EQ(cfg->get("Marker", 0), 0);
    EXPECT_TRUE(log.contains("init: ex = <unspecified file>(2): duplicate key name, e, 8"));
}

// Settings the device failed to give at init, or was never asked for (its open failed), are still the user's:
// nothing is written over them in that session (a binary value is refused, the dump answers E_INVALIDARG
// and writes nothing), until a later init reads the device.
TEST(ConfigEeprom, SettingsNotReadFromTheEepromAreLeftAlone) {
    const struct {
        const char* what;
        bool initRuns;
        const char* logged; // by the init
    } cases[] = {
        {"the read failed", true, "init: settings in the EEPROM could not be read, left as they are"},
        {"the device was never read", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cfgtest::FakeEeprom camera;
        camera.texts[0] = "Gamma=150\n";
        auto cfg = openStore("eeprom=0");
        camera.readFails = true;
        cfgtest::LogCapture log;
        if (c.initRuns) cfg->init(&camera);
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged));
        }
        EXPECT_EQ(cfg->get("Gamma", 100), 100);
        cfg->put("Gamma", 120);
        const std::uint8_t bytes[] = {1, 2};
        EXPECT_FALSE(cfg->putBinary("pgt", bytes, 2));
        EXPECT_EQ(cfg->dump(&camera), E_INVALIDARG);
        EXPECT_EQ(camera.writes, 0);
        EXPECT_TRUE(log.contains("dump: settings in the EEPROM left as they are, not written, e, 0"));
        EXPECT_EQ(camera.texts[0], "Gamma=150\n");

        camera.readFails = false;
        cfg->init(&camera);
        EXPECT_EQ(cfg->get("Gamma", 100), 150);
        EXPECT_TRUE(cfg->putBinary("pgt", bytes, 2));
        EXPECT_GT(cfg->dump(&camera), 0);
        EXPECT_EQ(camera.texts[0], "Gamma=150\npgt=0102\n");
    }
}

// The EEPROM keeps a text below 64 KiB, packed, within the user area behind its address. A binary value is
// kept only when the settings with it still leave room for the others there; else it is refused.
TEST(ConfigEeprom, ABinaryValueMustLeaveRoomForTheOtherSettings) {
    std::uint32_t seed = 12345;
    auto noise = [&](std::size_t n) { // packs to about its own size as hexadecimal text
        std::vector<std::uint8_t> v(n);
        for (auto& b : v) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<std::uint8_t>(seed >> 24);
        }
        return v;
    };
    const struct {
        const char* what;
        const char* item;
        std::size_t bytes;
        bool kept;
    } cases[] = {
        {"a text well below 64 KiB", "eeprom=0", 28000, true},
        {"a text near 64 KiB", "eeprom=0", 31000, false},
        {"a text past 64 KiB", "eeprom=0", 40000, false},
        {"a small value at the end of the area", "eeprom=64000", 200, false},
        {"a small value with room behind it", "eeprom=58000", 200, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cfgtest::FakeEeprom camera;
        auto cfg = openStore(c.item);
        cfg->init(&camera);
        cfg->put("Gamma", 150);
        const std::vector<std::uint8_t> value = noise(c.bytes);
        EXPECT_EQ(cfg->putBinary("pgt", value.data(), value.size()), c.kept);
        EXPECT_EQ(cfg->getBinary("pgt"), c.kept ? value : std::vector<std::uint8_t>{});
        EXPECT_GT(cfg->dump(&camera), 0);
    }
}

// A text just below the blob's 64 KiB, as earlier versions wrote them, and a setting this session adds: the
// dump leaves the new setting out, not the preset list that was read, and writes what the session changed.
TEST(ConfigEeprom, TheDumpLeavesOutWhatTheSessionAddedBeforeWhatWasRead) {
    std::string hex;
    std::uint32_t seed = 777;
    while (hex.size() < 65520 - 15) {
        seed = seed * 1103515245u + 12345u;
        hex.push_back("0123456789abcdef"[seed >> 28]);
    }
    const std::string stored = "Gamma=150\npgt=" + hex + "\n";
    ASSERT_EQ(stored.size(), 65520u);
    cfgtest::FakeEeprom camera;
    camera.texts[0] = stored;
    auto cfg = openStore("eeprom=0");
    cfg->init(&camera);
    cfg->put("Gamma", 160);
    cfg->put("TriggerModeTime", 3000000000u); // the text would reach 64 KiB
    cfgtest::LogCapture log;
    EXPECT_GT(cfg->dump(&camera), 0);
    EXPECT_EQ(camera.texts[0], "Gamma=160\npgt=" + hex + "\n");
    EXPECT_TRUE(log.contains("dump: TriggerModeTime left out, the settings would not fit, e, 0"));
    EXPECT_FALSE(log.contains("dump: pgt left out"));
}

// Text of many different bytes (a value another program kept in the blob) packs to more than its own size:
// a text below 64 KiB whose blob would not fit the user area is measured packed, and the dump leaves out what
// the session added until the blob can be written, instead of handing the camera a text it must refuse.
TEST(ConfigEeprom, TextThatPacksLargerThanItselfIsMeasuredPacked) {
    std::vector<std::uint8_t> area(kCfbzAreaSize, 0);
    CfbzEepromIo io(
        [&](std::int32_t a, void* b, std::uint32_t n) {
            std::memcpy(b, area.data() + kCfbzAreaOffset + a, n);
            return static_cast<std::int32_t>(n);
        },
        [&](std::int32_t a, const void* b, std::uint32_t n) {
            std::memcpy(area.data() + kCfbzAreaOffset + a, b, n);
            return static_cast<std::int32_t>(n);
        });
    std::string added;
    for (int i = 0; i < 20; ++i)
        added += "Extra" + std::to_string(10 + i) + "=123456789\n";
    const auto blobFits = [](const std::string& text) { return CfbzFits(0, CompressCfbz(text).size()); };
    // Noise as large as the blob at address 0 can hold it, with the session's settings still below 64 KiB of
    // text but packed too large for the area.
    std::uint32_t seed = 99;
    std::string noise = "x";
    std::string stored, session;
    for (;;) {
        for (int i = 0; i < (noise.size() < 62000 ? 62000 : 25); ++i) {
            seed = seed * 1103515245u + 12345u;
            const char c = static_cast<char>(1 + (seed >> 24) % 255);
            noise.push_back(c == '\n' ? 'n' : c);
        }
        stored = "Gamma=150\nNoise=" + noise + "x\n";
        session = "Gamma=160\nNoise=" + noise + "x\n" + added;
        if (!blobFits(session)) break;
    }
    ASSERT_LT(session.size(), kCfbzAreaSize - kCfbzAreaOffset - kCfbzHeaderSize);
    ASSERT_TRUE(blobFits(stored));
    ASSERT_GT(io.writeSettings(0, stored), 0);

    auto cfg = openStore("eeprom=0");
    cfg->init(&io);
    ASSERT_EQ(cfg->get("Gamma", 100), 150);
    cfg->put("Gamma", 160);
    for (int i = 0; i < 20; ++i)
        cfg->put("Extra" + std::to_string(10 + i), 123456789);
    EXPECT_GT(cfg->dump(&io), 0);
    auto back = openStore("eeprom=0");
    back->init(&io);
    EXPECT_EQ(back->get("Gamma", 100), 160);
    std::string text;
    ASSERT_EQ(io.readSettings(0, text), EepromSettingsIo::Stored::Text);
    EXPECT_EQ(text.substr(0, stored.size()), session.substr(0, stored.size()));
    EXPECT_LT(text.size(), session.size());
}

TEST(ConfigEeprom, EmptyStoreWritesNothing) {
    cfgtest::FakeEeprom camera;
    auto cfg = openStore("eeprom");
    cfg->init(&camera);
    EXPECT_EQ(cfg->dump(&camera), E_INVALIDARG);
    EXPECT_EQ(camera.writes, 0);
    cfg->put("Gamma", 1);
    EXPECT_EQ(cfg->dump(nullptr), E_INVALIDARG);
    EXPECT_EQ(cfg->dump(&camera), 8);
    EXPECT_EQ(camera.lastWriteAddress, 0);
}

TEST(ConfigEeprom, InitIgnoredOnOtherBackEnds) {
    cfgtest::TempDir dir;
    cfgtest::FakeEeprom camera;
    camera.texts[0] = "Gamma=150\n";
    auto cfg = openStore("ini=" + utf8(dir / "x.ini"));
    cfg->init(&camera);
    EXPECT_EQ(cfg->get("Gamma", 100), 100);
}

TEST(ConfigSeeds, WriteFuzzCorpus) {
    cfgtest::writeSeed("fuzz_config_load", "ini", "Gamma=100\nHue=-5\npgt=00abff\n");
    cfgtest::writeSeed("fuzz_config_load", "ini-sections", "Top=1\n[Cam]\nGamma=1\n; note\n# other\n");
    cfgtest::writeSeed("fuzz_config_load", "json", "{\n    \"Gamma\": \"100\",\n    \"pgt\": \"ab01\"\n}\n");
    cfgtest::writeSeed("fuzz_config_load", "json-nested",
                       "{\"a\": {\"b\": [1, 2, {\"c\": null}]}, \"d\": true}");
    cfgtest::writeSeed("fuzz_config_load", "json-deep", "{\"a\": [{\"b\": ");
    cfgtest::writeSeed("fuzz_config_load", "dupe", "A=1\nA=2\n");
    SUCCEED();
}

} // namespace

namespace {

// Files as editors on other systems write them are read byte for byte: CRLF line ends, a UTF-8 byte order
// mark before the first setting and the Ctrl-Z that old Windows editors put at the end (with line ends or
// white space after it) are no part of a name or value, and the file is written back in the store's own form
// (one line for each setting). A Ctrl-Z with a setting after it is a value's own byte.
TEST(ConfigFiles, ByteOrderMarkCrLfLineEndsAndCtrlZAreNoPartOfTheSettings) {
    const struct {
        const char* backend;
        const char* content;
        const char* written;
    } cases[] = {
        {"ini", "; my camera\r\nGamma = 150\r\n\r\n[Notes]\r\nwho=me\r\n",
         "Gamma=150\nHue=5\n[Notes]\nwho=me\n"},
        {"ini", "\xEF\xBB\xBFGamma=150\n", "Gamma=150\nHue=5\n"},
        {"ini", "Gamma=150\r\n\x1A", "Gamma=150\nHue=5\n"},
        {"ini", "Gamma=150\x1A\x1A", "Gamma=150\nHue=5\n"},
        {"ini", "Gamma=150\n\x1A\r\n", "Gamma=150\nHue=5\n"},
        {"ini", "Gamma=150\x1A\r\n", "Gamma=150\nHue=5\n"},
        {"ini", "Gamma=150\r\n\x1A \t\x1A\n\n", "Gamma=150\nHue=5\n"},
        {"ini", "Gamma=150\nNote=ab\x1Ayz\n\x1A\n", "Gamma=150\nNote=ab\x1Ayz\nHue=5\n"},
        {"json", "{\"Gamma\": \"150\"}\x1A\n", "{\n    \"Gamma\": \"150\",\n    \"Hue\": \"5\"\n}\n"},
        {"json", "{\"Gamma\": \"150\"}\r\n\x1A", "{\n    \"Gamma\": \"150\",\n    \"Hue\": \"5\"\n}\n"},
        {"json", "\xEF\xBB\xBF{\"Gamma\": \"150\"}", "{\n    \"Gamma\": \"150\",\n    \"Hue\": \"5\"\n}\n"},
        {"json",
         "\r\n{\r\n    \"Gamma\": \"150\",\r\n    \"Notes\": {\r\n        \"who\": \"me\"\r\n    }\r\n}\r\n",
         "{\n    \"Gamma\": \"150\",\n    \"Notes\": {\n        \"who\": \"me\"\n    },\n    \"Hue\": "
         "\"5\"\n}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        cfgtest::TempDir dir;
        const auto path = dir / "edited.cfg";
        std::ofstream(path, std::ios::binary) << c.content;
        auto cfg = openStore(std::string(c.backend) + "=" + utf8(path));
        EXPECT_EQ(cfg->get("Gamma", 100), 150);
        cfg->put("Hue", 5);
        EXPECT_EQ(cfg->dump(nullptr), S_OK);
        EXPECT_EQ(readFile(path), c.written);
    }
}

// A section (INI) or an object (JSON) written by hand under the name of a setting stays as the user wrote it:
// a number put under that name is not kept (no writer takes a value beside a section), and every other
// setting of the session is written.
TEST(ConfigFiles, ASectionUnderASettingsNameStaysAndTheRestIsWritten) {
    const struct {
        const char* backend;
        const char* stored;
        const char* written;
    } cases[] = {
        {"ini", "Brightness=10\n[PreviewSize]\nnote=kept by hand\n",
         "Brightness=10\nGamma=150\n[PreviewSize]\nnote=kept by hand\n"},
        {"json", "{\"Brightness\": \"10\", \"PreviewSize\": {\"note\": \"kept by hand\"}}",
         "{\n    \"Brightness\": \"10\",\n    \"PreviewSize\": {\n        \"note\": \"kept by hand\"\n    "
         "},\n"
         "    \"Gamma\": \"150\"\n}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backend);
        cfgtest::TempDir dir;
        const auto path = dir / "hand.cfg";
        const std::string item = std::string(c.backend) + "=" + utf8(path);
        writeFile(path, c.stored);
        {
            auto cfg = openStore(item);
            cfgtest::LogCapture log;
            cfg->put("Gamma", 150);
            cfg->put("PreviewSize", 2u);
            EXPECT_TRUE(log.contains("put: PreviewSize not kept, a section of that name stays, " +
                                     std::string(1, c.backend[0]) + ", " + utf8(path)));
            EXPECT_EQ(cfg->get("PreviewSize", 1u, 0u, 5u), 1u);
            EXPECT_EQ(cfg->dump(nullptr), S_OK);
        }
        EXPECT_EQ(readFile(path), c.written);
        EXPECT_EQ(openStore(item)->get("Gamma", 100), 150);
    }
}

TEST(ConfigFiles, HandWrittenFilesLoadAndKeepTheirOtherContent) {
    cfgtest::TempDir dir;
    const auto json = dir / "hand.json";
    writeFile(json, "{ \"Gamma\": 150, \"Hue\": \"-20\", \"Extra\": { \"x\": [1, 2] } }");
    auto j = openStore("json=" + utf8(json));
    EXPECT_EQ(j->get("Gamma", 100, 20, 180), 150);
    EXPECT_EQ(j->get("Hue", 0, -180, 180), -20);
    j->put("Gamma", 90);
    EXPECT_EQ(j->dump(nullptr), S_OK);
    auto j2 = openStore("json=" + utf8(json));
    EXPECT_EQ(j2->get("Gamma", 100), 90);
    EXPECT_NE(readFile(json).find("\"Extra\""), std::string::npos);

    const auto ini = dir / "hand.ini";
    writeFile(ini, "; my camera\nGamma = 150\r\n\n[Notes]\nwho=me\n");
    auto i = openStore("ini=" + utf8(ini));
    EXPECT_EQ(i->get("Gamma", 100), 150);
    i->put("Hue", 5);
    EXPECT_EQ(i->dump(nullptr), S_OK);
    EXPECT_EQ(readFile(ini), "Gamma=150\nHue=5\n[Notes]\nwho=me\n");
}

} // namespace
