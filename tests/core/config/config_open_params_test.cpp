// The open-parameter text of the configuration store.
#include "tests/core/config_fixtures.h"

#include "core/config/implcfg.h"

#include <climits>

namespace {

using cfgtest::wide;

// One open text and what parsing must make of it. A backend of 0 means that no back-end item was
// taken; otherwise it is the letter the store reports, such as 'i' for ini. The text is UTF-8 and
// is widened before it is parsed.
struct OpenCase {
    const char* text;
    char backend;
    const char* value;
    int wbTempTint, aeDefault, updatefw, god;
};

// Each text as open hands it over, defaults first.
const OpenCase kOpenCases[] = {
    {"wb=temptint;ae=true", 0, "", 1, 1, 0, 0},
    {"wb=rgb;ae=false;registry=", 'r', "", 0, 0, 0, 0},
    {"wb=rgb;ae=true;ini=C:\\cams\\a.ini", 'i', "C:\\cams\\a.ini", 0, 1, 0, 0},
    {"wb=temptint;ae=true;json=/home/u/cam.json", 'j', "/home/u/cam.json", 1, 1, 0, 0},
    {"wb=temptint;ae=true;eeprom=64", 'e', "64", 1, 1, 0, 0},
    {"registry=Software\\Lab\\Cam7", 'r', "Software\\Lab\\Cam7", 1, 1, 0, 0},
    // The last back-end item decides; one without "=" keeps the value.
    {"registry;ini=C:\\a.ini", 'i', "C:\\a.ini", 1, 1, 0, 0},
    {"ini=C:\\a.ini;registry", 'r', "C:\\a.ini", 1, 1, 0, 0},
    {"registry=Software\\X;json", 'j', "Software\\X", 1, 1, 0, 0},
    {"ini=", 'i', "", 1, 1, 0, 0},
    // Prefixes cannot be turned back.
    {"wb=rgb;ae=false;wb=temptint;ae=true", 0, "", 0, 0, 0, 0},
    {"wb=RGB;ae=FALSE", 0, "", 1, 1, 0, 0},
    // "updatefw" and "god" need "=", whatever follows it.
    {"updatefw=1;registry=", 'r', "", 1, 1, 1, 0},
    {"updatefw;registry=", 'r', "", 1, 1, 0, 0},
    {"god=", 0, "", 1, 1, 0, 1},
    {"god;wb", 0, "", 1, 1, 0, 0},
    // Items with more than one "=", empty items, unknown keys, other case, blanks: ignored.
    {"a=b=c;;", 0, "", 1, 1, 0, 0},
    {"ini=a=b", 0, "", 1, 1, 0, 0},
    {"wb=rgb=1", 0, "", 1, 1, 0, 0},
    {";;;", 0, "", 1, 1, 0, 0},
    {"Ini=x;REGISTRY=y;zz=1", 0, "", 1, 1, 0, 0},
    {" ini=x;wb= rgb;ae =false", 0, "", 1, 1, 0, 0},
    {"ini=path with blanks ;", 'i', "path with blanks ", 1, 1, 0, 0},
};

TEST(ConfigOpenParams, TableOfTexts) {
    for (const OpenCase& c : kOpenCases) {
        SCOPED_TRACE(c.text);
        // Built with null text, so the parse below is the sole source of the fields. Parsing only
        // records the back end and its value: exists stays false even for rows that name an ini or
        // json path.
        Implcfg cfg(LVX_W("Arvo1C(USB2.0)"), nullptr);
        cfg.parse(wide(c.text).c_str());
        EXPECT_EQ(cfg.backend(), c.backend);
        EXPECT_EQ(cfg.value(), c.value);
        EXPECT_EQ(cfg.wbTempTint(), c.wbTempTint);
        EXPECT_EQ(cfg.aeDefault(), c.aeDefault);
        EXPECT_EQ(cfg.updatefw(), c.updatefw);
        EXPECT_EQ(cfg.god(), c.god);
        EXPECT_FALSE(cfg.exists());
    }
}

TEST(ConfigOpenParams, NoTextMeansDefaultsAndNoStore) {
    // The cast gives both list elements one type; with a bare nullptr the list's element type
    // could not be deduced.
    for (const plat::wchar16* text : {static_cast<const plat::wchar16*>(nullptr), LVX_W("")}) {
        Implcfg cfg(LVX_W("Arvo1C"), text);
        EXPECT_FALSE(cfg.exists());
        EXPECT_EQ(cfg.backend(), 0);
        EXPECT_EQ(cfg.wbTempTint(), 1);
        EXPECT_EQ(cfg.aeDefault(), 1);
        EXPECT_EQ(cfg.raw(), 0);
        // With no store the default comes back unclamped: 200, although the maximum is 180. A tree
        // store clamps its default.
        EXPECT_EQ(cfg.get("Gamma", 200, 20, 180), 200);
        // A put without a store is dropped, so the next read answers its own default of 100, not
        // 150.
        cfg.put("Gamma", 150);
        EXPECT_EQ(cfg.get("Gamma", 100), 100);
        EXPECT_EQ(cfg.dump(nullptr), E_INVALIDARG);
        EXPECT_TRUE(plat::wstring16(cfg.modelName()) == LVX_W("Arvo1C"));
    }
}

TEST(ConfigOpenParams, UpdateFirmwareOpensNoStore) {
    cfgtest::TempDir dir;
    const std::string path = cfgtest::utf8(dir / "a.ini");
    // The path is valid and the back end is recorded, yet updatefw keeps the store from being
    // opened.
    Implcfg cfg(LVX_W("Arvo1C"), wide("updatefw=1;ini=" + path).c_str());
    EXPECT_EQ(cfg.updatefw(), 1);
    EXPECT_EQ(cfg.backend(), 'i');
    EXPECT_FALSE(cfg.exists());
}

TEST(ConfigOpenParams, OverlongTextIsRefusedWhole) {
    // 4095 bytes are taken; one more byte and nothing is.
    std::string ok = "wb=rgb;ini=";
    // Pads the text to exactly the limit. The prefix "wb=rgb;ini=" is 11 bytes, so the value gets
    // 4095 - 11 = 4084 letters, the size checked below.
    ok += std::string(Implcfg::kMaxOpenText - ok.size(), 'a');
    Implcfg a(LVX_W("Arvo1C"), nullptr);
    a.parse(wide(ok).c_str());
    EXPECT_EQ(a.backend(), 'i');
    EXPECT_EQ(a.value().size(), Implcfg::kMaxOpenText - 11);
    EXPECT_EQ(a.wbTempTint(), 0);

    Implcfg b(LVX_W("Arvo1C"), nullptr);
    // The wb=rgb at the front would be valid by itself; that it has no effect shows the length is
    // judged before any item is applied.
    b.parse(wide(ok + "b").c_str());
    EXPECT_EQ(b.backend(), 0);
    EXPECT_EQ(b.wbTempTint(), 1);

    // Counted in narrow bytes: 2048 two-byte characters are over the limit.
    std::string twoByte = "ini=";
    // 4 + 2048 * 2 = 4100 bytes, but only 2052 wide characters, so a limit counted in wide
    // characters would let this text through.
    for (int i = 0; i < 2048; ++i)
        twoByte += "\xC3\xA9";
    Implcfg c(LVX_W("Arvo1C"), nullptr);
    c.parse(wide(twoByte).c_str());
    EXPECT_EQ(c.backend(), 0);
}

TEST(ConfigOpenParams, NonAsciiPathKeptAsUtf8) {
    Implcfg cfg(LVX_W("Arvo1C"), nullptr);
    // Holds a two-byte and a three-byte character; the value must come back from the wide text
    // with the same UTF-8 bytes.
    cfg.parse(wide("json=C:\\K\xC3\xA4mera\\\xE6\x98\x9F.json").c_str());
    EXPECT_EQ(cfg.value(), "C:\\K\xC3\xA4mera\\\xE6\x98\x9F.json");
}

TEST(ConfigOpenParams, EepromAddressFromValue) {
    const struct {
        const char* text;
        // Blanks and tabs are skipped, then a sign and decimal digits are read up to the first
        // other character. "0x40" therefore stops at the x and gives 0. Numbers beyond 32 bits
        // stick at the nearest limit instead of wrapping.
        std::int32_t address;
    } cases[] = {
        {"eeprom", 0},
        {"eeprom=", 0},
        {"eeprom=  -12x", -12},
        {"eeprom=+5", 5},
        {"eeprom=abc", 0},
        {"eeprom=0x40", 0},
        {"eeprom=2147483647", INT_MAX},
        {"eeprom=99999999999", INT_MAX},
        {"eeprom=-2147483648", INT_MIN},
        {"eeprom=-99999999999", INT_MIN},
        {"eeprom=\t 300 ", 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Implcfg cfg(LVX_W("Arvo1C"), nullptr);
        cfg.parse(wide(c.text).c_str());
        EXPECT_EQ(cfg.eepromAddress(), c.address);
    }
}

TEST(ConfigOpenParams, ParseLogsBackEndItems) {
    // The capture has to exist before the parse, or the line would be logged with nothing
    // collecting it.
    cfgtest::LogCapture log;
    Implcfg cfg(LVX_W("Arvo1C"), nullptr);
    cfg.parse(LVX_W("wb=rgb;json=x.json"));
    EXPECT_TRUE(log.contains("parse: j, x.json"));
}

TEST(ConfigOpenParams, RawIsStateOnly) {
    Implcfg cfg(LVX_W("Arvo1C"), LVX_W("eeprom"));
    // No camera is attached here, so the flag has to read back from the store object itself.
    cfg.setRaw(1);
    EXPECT_EQ(cfg.raw(), 1);
    cfg.setRaw(0);
    EXPECT_EQ(cfg.raw(), 0);
}

} // namespace
