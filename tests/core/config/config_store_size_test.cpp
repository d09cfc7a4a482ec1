// The size of the settings text that the store keeps reckoned while values are put is the size of the text
// it writes, whatever the name a value is put under: a plain setting, an INI name beginning with the bytes
// of a byte order mark (its line comes after an empty one when it is first), or a name that holds a section
// or an object, which an empty value leaves in place.
#include "tests/core/config_fixtures.h"

#include "core/config/implcfg.h"

#include <optional>
#include <string>
#include <vector>

namespace {

using cfgtest::openStore;
using cfgtest::readFile;
using cfgtest::SmallFileCap;
using cfgtest::utf8;
using cfgtest::wide;
using cfgtest::writeFile;

TEST(ConfigStoreSize, ReckonedTextSizeIsTheWrittenSizeAfterEveryPut) {
    struct Put {
        const char* key;
        std::size_t length; // bytes of the binary value (0: no data)
    };
    const struct {
        const char* what;
        const char* backend;
        const char* stored; // the file's text at open (null: no file yet)
        std::vector<Put> puts;
        bool measured; // the store keeps the size reckoned throughout
    } cases[] = {
        {"INI, plain names", "ini", "Gamma=150\n", {{"pgt", 2}, {"pgt", 1}, {"Hue", 0}, {"pgt", 5}}, true},
        {"JSON, plain names", "json", "{\"Gamma\": \"150\"}", {{"pgt", 2}, {"pgt", 1}, {"Hue", 0}}, true},
        {"INI, a byte order mark first", "ini", nullptr, {{"\xEF\xBB\xBFMarked", 1}, {"pgt", 2}}, false},
        {"INI, empty over a section", "ini", "[big]\nx=1\n", {{"big", 0}, {"pgt", 2}}, true},
        {"JSON, empty over an object", "json", "{\"big\": {\"x\": \"1\"}}", {{"big", 0}, {"pgt", 2}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cfgtest::TempDir dir;
        const auto path = dir / "settings.cfg";
        if (c.stored) writeFile(path, c.stored);
        Implcfg cfg(LVX_W("LumivexTestCam"), wide(std::string(c.backend) + "=" + utf8(path)).c_str());
        for (const Put& p : c.puts) {
            SCOPED_TRACE(p.key);
            const std::vector<std::uint8_t> bytes(p.length, 0xA5);
            EXPECT_TRUE(cfg.putBinary(p.key, p.length ? bytes.data() : nullptr, p.length));
            ASSERT_EQ(cfg.dump(nullptr), S_OK);
            const std::optional<std::size_t> reckoned = cfg.reckonedTextSize();
            if (c.measured) {
                EXPECT_TRUE(reckoned);
            }
            if (reckoned) {
                EXPECT_EQ(*reckoned, readFile(path).size()) << readFile(path);
            }
        }
    }
}

// An empty value put over a large section leaves the section in place: the room a later value takes is
// asked beside all of it, so a value the store answers as kept is in the file it writes.
TEST(ConfigStoreSize, AValueKeptBesideASectionAnEmptyPutLeftIsWritten) {
    const SmallFileCap capped;
    const std::string big(capped.cap.maxFile * 6 / 10, 'a');                   // 40 of the 66 KiB
    const std::vector<std::uint8_t> list(capped.cap.maxFile * 23 / 100, 0x5A); // its hex text: 30 more
    const struct {
        const char* backend;
        std::string stored;
    } cases[] = {
        {"ini", "[big]\nx=" + big + "\n"},
        {"json", "{\"big\": {\"x\": \"" + big + "\"}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backend);
        cfgtest::TempDir dir;
        const auto path = dir / "settings.cfg";
        writeFile(path, c.stored);
        const std::string open = std::string(c.backend) + "=" + utf8(path);
        bool kept = false;
        {
            auto cfg = openStore(open);
            EXPECT_TRUE(cfg->putBinary("big", nullptr, 0));
            kept = cfg->putBinary("pgt", list.data(), list.size());
            EXPECT_FALSE(kept) << "70 KiB of settings do not fit a 66 KiB file";
            ASSERT_EQ(cfg->dump(nullptr), S_OK);
        }
        auto reopened = openStore(open);
        EXPECT_EQ(reopened->getBinary("pgt").size(), kept ? list.size() : 0u);
        EXPECT_NE(readFile(path).find(big), std::string::npos) << "the section was lost";
    }
}

// A binary value no larger than the one it replaces needs no room beside it, whatever its name: under an INI
// name beginning with the bytes of a byte order mark as under a plain one. One that grows the text still
// asks for the room.
TEST(ConfigStoreSize, AValueNoLargerThanTheOneItReplacesNeedsNoRoom) {
    const SmallFileCap capped;
    const std::size_t limit = capped.cap.maxFile - capped.cap.room;
    for (const std::string key : {"pgt", "\xEF\xBB\xBFpgt"}) {
        SCOPED_TRACE(key);
        cfgtest::TempDir dir;
        const auto path = dir / "room.ini";
        auto cfg = openStore("ini=" + utf8(path));
        cfg->put("Gamma", 15);
        const std::size_t most = (limit - (9 + key.size() + 2)) / 2; // Gamma=15, key=...
        const std::vector<std::uint8_t> first(most, 0x22), smaller(most - 1, 0x33);
        EXPECT_TRUE(cfg->putBinary(key, first.data(), first.size()));
        cfg->put("Hue", 5); // takes some of the room
        EXPECT_TRUE(cfg->putBinary(key, smaller.data(), smaller.size()));
        EXPECT_FALSE(cfg->putBinary(key, first.data(), first.size()));
        EXPECT_EQ(cfg->dump(nullptr), S_OK);
        EXPECT_EQ(openStore("ini=" + utf8(path))->getBinary(key), smaller);
    }
}

} // namespace
