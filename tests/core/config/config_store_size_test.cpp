// The size of the settings text that the store keeps reckoned while values are put is the size of the text
// it writes, whatever the name a value is put under: a plain setting, an INI name beginning with the bytes
// of a byte order mark (its line comes after an empty one when it is first), or a name that holds a section
// or an object, which an empty value leaves in place.
#include "tests/core/config_fixtures.h"

#include "core/config/implcfg.h"

#include <optional>
#include <vector>

namespace {

using cfgtest::readFile;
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

} // namespace
