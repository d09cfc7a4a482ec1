// Typed reads, writes and binary values of the configuration store: the property tree (an EEPROM store
// before its camera is read, so no file is involved) and the registry.
#include "tests/core/config_fixtures.h"

#include "core/config/implcfg.h"

#include <cstring>

namespace {

using cfgtest::wide;

// The open texts below spell this path out again, so they must change together with it. It lies
// under the first key the fixture's RegistryScope names.
const plat::wchar16* const kKey = LVX_W("Software\\LumivexTestConfig\\Config");

// A store whose tree holds the given INI text.
std::unique_ptr<Implcfg> treeStore(const std::string& ini) {
    // An EEPROM store gets its tree from the camera's text when init runs, so the INI text goes in
    // through a fake camera. That camera ends with this function; a test that dumps to a camera
    // passes one of its own.
    auto cfg = std::make_unique<Implcfg>(LVX_W("Arvo1C"), LVX_W("eeprom"));
    cfgtest::FakeEeprom camera;
    camera.texts[0] = ini;
    cfg->init(&camera);
    return cfg;
}

// Reads a value past the store, straight from the registry. A missing key or value answers
// 0xDEADBEEF and data that is not four bytes long 0xBADBAD, so tests must not store those numbers.
// The type is filled in only when the value was found.
std::uint32_t dword(const plat::wstring16& key, const char* name, std::uint32_t* type = nullptr) {
    auto k = plat::RegKey::open(plat::RegRoot::CurrentUser, key);
    if (!k) return 0xDEADBEEF;
    std::uint32_t t = 0;
    std::vector<std::uint8_t> data;
    if (!k->query(wide(name), t, data)) return 0xDEADBEEF;
    if (type) *type = t;
    std::uint32_t v = 0;
    // Copies at most four bytes: shorter data is not read past its end, and longer data does not
    // overrun v.
    std::memcpy(&v, data.data(), std::min<std::size_t>(4, data.size()));
    return data.size() == 4 ? v : 0xBADBAD;
}

// Plants a raw value of any type and size, including ones the store would not write itself. ASSERT
// macros return from the function they stand in, so this must stay void, and a failure here does
// not stop the calling test.
void setValue(const plat::wstring16& key, const char* name, std::uint32_t type, const void* data,
              std::size_t n) {
    auto k = plat::RegKey::open(plat::RegRoot::CurrentUser, key, true);
    ASSERT_NE(k, nullptr);
    ASSERT_TRUE(k->set(wide(name), type, data, n));
}

TEST(ConfigTreeReads, ConversionDefaultsAndClamps) {
    auto cfg = treeStore("Text=abc\nTail=12abc\nBig=300\nNeg=-5\nWide=70000\nGamma=250\nEdge=-7\n"
                         "Huge=99999999999\nHeat=9\nSpace= 42\n");
    ASSERT_TRUE(cfg->exists());
    // Text that does not convert answers the default, which is then clamped like a stored value.
    EXPECT_EQ(cfg->get("Text", 0, -64, 64), 0);
    // The default of -100 is raised to the minimum of -64.
    EXPECT_EQ(cfg->get("Text", -100, -64, 64), -64);
    // The whole text has to convert; the leading 12 of "12abc" is not taken.
    EXPECT_EQ(cfg->get("Tail", 7), 7);
    EXPECT_EQ(cfg->get("Missing", 200, 20, 180), 180);
    EXPECT_EQ(cfg->get("Missing", 5), 5);
    // 8-bit values read as numbers; above 255 the conversion fails.
    EXPECT_EQ(cfg->get("Big", std::uint8_t(5), std::uint8_t(0), std::uint8_t(255)), 5);
    // 300 does not fit 8 bits, so the default 5 is used and then raised to the minimum 10.
    // Clamping the stored 300 would have given 20.
    EXPECT_EQ(cfg->get("Big", std::uint8_t(5), std::uint8_t(10), std::uint8_t(20)), 10);
    EXPECT_EQ(cfg->get("Gamma", std::uint8_t(1), std::uint8_t(0), std::uint8_t(255)), 250);
    EXPECT_EQ(cfg->getByte("Gamma"), 250);
    // getByte takes no default and answers 0 when the value does not convert.
    EXPECT_EQ(cfg->getByte("Big"), 0);
    EXPECT_EQ(cfg->get("Wide", std::uint16_t(3), std::uint16_t(0), std::uint16_t(65535)), 3);
    EXPECT_EQ(cfg->get("Huge", std::uint32_t(9), 0u, 0xFFFFFFFFu), 9u);
    EXPECT_EQ(cfg->get("Huge", 9), 9);
    EXPECT_EQ(cfg->get("Gamma", 100, 20, 180), 180);
    EXPECT_EQ(cfg->get("Neg", 0, -64, 64), -5);
    // The same value compared unsigned is far above the maximum.
    EXPECT_EQ(cfg->getUnsigned("Neg", 0, 0, 100), 100);
    EXPECT_EQ(cfg->getUnsigned("Gamma", 0, 2000, 15000), 2000);
    // A negative edge is raised to 0, while a missing or unconvertible one answers the second
    // argument.
    EXPECT_EQ(cfg->getRectEdge("Edge", 4000000), 0);
    EXPECT_EQ(cfg->getRectEdge("Missing", 6000000), 6000000);
    EXPECT_EQ(cfg->getRectEdge("Huge", 4000000), 4000000);
    EXPECT_EQ(cfg->getRectEdge("Gamma", 4000000), 250);
    EXPECT_EQ(cfg->getHeat(0, 4), 4);
    // The default is clamped as well: -3 becomes 0.
    EXPECT_EQ(treeStore("")->getHeat(-3, 4), 0);
    // -40000 is below the 16-bit range, so the conversion fails and the default 3 stands; a clamp
    // of the stored number would have given 0.
    EXPECT_EQ(treeStore("Heat=-40000")->getHeat(3, 4), 3);
    // The INI reader trims blanks around values.
    EXPECT_EQ(cfg->get("Space", 0), 42);
}

TEST(ConfigTreeReads, TryGetOnlyTakesPresentValuesInRange) {
    auto cfg = treeStore("A=5000000\nB=abc\nC=-1\n");
    // 17 is a marker: a refused read must leave out untouched, which is checked after the run of
    // failures.
    int out = 17;
    EXPECT_TRUE(cfg->tryGet("A", out, 0, 5000000));
    EXPECT_EQ(out, 5000000);
    out = 17;
    // Unlike get, tryGet refuses a value outside the range instead of clamping it. The bounds are
    // inclusive, as the read with a maximum of 5000000 shows.
    EXPECT_FALSE(cfg->tryGet("A", out, 0, 4999999));
    EXPECT_FALSE(cfg->tryGet("B", out, 0, 0xFFFFFFFF));
    EXPECT_FALSE(cfg->tryGet("Missing", out, 0, 0xFFFFFFFF));
    // The range is compared unsigned: -1 counts as 4294967295, far above 1000. With the maximum at
    // 0xFFFFFFFF the same value passes and arrives as -1.
    EXPECT_FALSE(cfg->tryGet("C", out, 0, 1000));
    EXPECT_EQ(out, 17);
    EXPECT_TRUE(cfg->tryGet("C", out, 0, 0xFFFFFFFF));
    EXPECT_EQ(out, -1);

    Implcfg none(LVX_W("Arvo1C"), nullptr);
    EXPECT_FALSE(none.tryGet("A", out, 0, 0xFFFFFFFF));
}

TEST(ConfigTreeReads, BinaryValuesAsHexPairs) {
    // Either letter case is read. An odd number of digits or a character that is not hex makes the
    // whole value empty, with no partial result.
    auto cfg = treeStore("Upper=AB01ff\nOdd=abc\nBad=zz\nEmpty=\n");
    EXPECT_EQ(cfg->getBinary("Upper"), (std::vector<std::uint8_t>{0xAB, 0x01, 0xFF}));
    EXPECT_TRUE(cfg->getBinary("Odd").empty());
    EXPECT_TRUE(cfg->getBinary("Bad").empty());
    EXPECT_TRUE(cfg->getBinary("Empty").empty());
    EXPECT_TRUE(cfg->getBinary("Missing").empty());

    const std::uint8_t bytes[] = {0xAB, 0x01};
    cfg->putBinary("pgt", bytes, 2);
    cfgtest::FakeEeprom camera;
    // The dump brings the tree's text out to where it can be inspected; the bytes are written as
    // lower-case pairs.
    ASSERT_GT(cfg->dump(&camera), 0);
    EXPECT_NE(camera.texts[0].find("pgt=ab01\n"), std::string::npos);
    EXPECT_EQ(cfg->getBinary("pgt"), (std::vector<std::uint8_t>{0xAB, 0x01}));
    // Null data stores an empty value, whatever length is passed with it.
    cfg->putBinary("pgt", nullptr, 5);
    EXPECT_TRUE(cfg->getBinary("pgt").empty());
}

TEST(ConfigTreeReads, PackedWrites) {
    auto cfg = treeStore("");
    const std::uint16_t low[4] = {1, 2, 3, 4};
    // Each element ends up as one byte, the first in the lowest place. 0x1FF is stored as 0xFF, so
    // the four give 0x8000FEFF, which reads as a negative int because the top bit is set.
    const std::uint16_t high[4] = {0x1FF, 0xFE, 0x00, 0x80};
    cfg->putLevelRange(2, low, high);
    EXPECT_EQ(cfg->get("LevelRange", std::uint16_t(0), std::uint16_t(0), std::uint16_t(65535)), 2);
    EXPECT_EQ(cfg->get("LevelRangeLow", 0), 0x04030201);
    EXPECT_EQ(cfg->get("LevelRangeHigh", 0), static_cast<int>(0x8000FEFFu));
    // A null array does not stop the mode from being stored.
    cfg->putLevelRange(1, low, nullptr);
    EXPECT_EQ(cfg->get("LevelRange", 0), 1);
    EXPECT_EQ(cfg->get("LevelRangeLow", 0), 0x04030201);

    // The flag picks the letter A or B in the name and the index follows it: PreciseA2 here,
    // PreciseB0 next.
    cfg->putPrecise(123456, 2, true);
    cfg->putPrecise(7, 0, false);
    EXPECT_EQ(cfg->get("PreciseA2", 0u, 0u, 0xFFFFFFFFu), 123456u);
    EXPECT_EQ(cfg->get("PreciseB0", 0u, 0u, 0xFFFFFFFFu), 7u);
}

class ConfigRegistry : public ::testing::Test {
  protected:
    // Names both the explicit key and the model's default key. GoogleTest builds a new fixture for
    // each test, so each gets its own scope.
    cfgtest::RegistryScope scope_{
        {LVX_W("Software\\LumivexTestConfig"), LVX_W("Software\\Norvale\\dshow\\LumivexTestCam")}};
};

TEST_F(ConfigRegistry, DefaultKeyOfTheModel) {
    // An empty value after "registry=" picks the default key, which ends in the model name given
    // to the constructor.
    Implcfg cfg(LVX_W("LumivexTestCam"), LVX_W("wb=rgb;ae=false;registry="));
    ASSERT_TRUE(cfg.exists());
    EXPECT_EQ(cfg.wbTempTint(), 0);
    EXPECT_EQ(cfg.aeDefault(), 0);
    cfg.put("Gamma", 150);
    EXPECT_EQ(dword(LVX_W("Software\\Norvale\\dshow\\LumivexTestCam"), "Gamma"), 150u);
    // Without "=" the default key as well.
    Implcfg again(LVX_W("LumivexTestCam"), LVX_W("registry"));
    // The first store is still open here, so its put must already have reached the registry
    // without a dump.
    EXPECT_EQ(again.get("Gamma", 100, 20, 180), 150);
}

TEST_F(ConfigRegistry, SubKeyFromTheOpenText) {
    Implcfg cfg(LVX_W("LumivexTestCam"), LVX_W("registry=Software\\LumivexTestConfig\\Config"));
    ASSERT_TRUE(cfg.exists());
    cfg.put("Hue", -5);
    // -5 is stored as its 32-bit two's complement, 0xFFFFFFFB.
    EXPECT_EQ(dword(kKey, "Hue"), 0xFFFFFFFBu);
    // The marker for a missing value: nothing went to the default key as well.
    EXPECT_EQ(dword(LVX_W("Software\\Norvale\\dshow\\LumivexTestCam"), "Hue"), 0xDEADBEEFu);
}

TEST_F(ConfigRegistry, ValueTypesAndWidths) {
    Implcfg cfg(LVX_W("LumivexTestCam"), LVX_W("registry=Software\\LumivexTestConfig\\Config"));
    cfg.put("U8", std::uint8_t(200));
    cfg.put("U16", std::uint16_t(65535));
    cfg.put("U32", std::uint32_t(4000000000u));
    cfg.put("Int", std::int32_t(-2));
    // Numbers of every width here become a DWORD, and signed ones are sign-extended: a 16-bit -1
    // is stored as 0xFFFFFFFF, not 0xFFFF.
    cfg.put("Heat", std::int16_t(-1));
    const std::uint8_t bytes[] = {0x00, 0xAB, 0xFF};
    cfg.putBinary("pgt", bytes, 3);
    std::uint32_t type = 0;
    EXPECT_EQ(dword(kKey, "U8", &type), 200u);
    EXPECT_EQ(type, plat::kRegDword);
    EXPECT_EQ(dword(kKey, "U16"), 65535u);
    EXPECT_EQ(dword(kKey, "U32"), 4000000000u);
    EXPECT_EQ(dword(kKey, "Int"), 0xFFFFFFFEu);
    EXPECT_EQ(dword(kKey, "Heat"), 0xFFFFFFFFu);
    auto k = plat::RegKey::open(plat::RegRoot::CurrentUser, kKey);
    std::vector<std::uint8_t> data;
    ASSERT_TRUE(k->query(LVX_W("pgt"), type, data));
    EXPECT_EQ(type, plat::kRegBinary);
    // The registry holds the raw bytes, zero byte included, where the tree holds hex text.
    EXPECT_EQ(data, (std::vector<std::uint8_t>{0x00, 0xAB, 0xFF}));
    EXPECT_EQ(cfg.getBinary("pgt"), data);
    // Written at once: dump has nothing to do.
    EXPECT_EQ(cfg.dump(nullptr), E_INVALIDARG);
}

TEST_F(ConfigRegistry, ReadsCutToWidthThenClamp) {
    const std::uint32_t fr = 0x10002, big = 0x1FF, minus = 0xFFFFFFFF, heat = 0xFFFF;
    setValue(kKey, "FrameRate", plat::kRegDword, &fr, 4);
    setValue(kKey, "Big", plat::kRegDword, &big, 4);
    setValue(kKey, "Minus", plat::kRegDword, &minus, 4);
    setValue(kKey, "Heat", plat::kRegDword, &heat, 4);
    setValue(kKey, "Text", plat::kRegSz, "5\0", 2);
    const std::uint8_t eight[8] = {1};
    setValue(kKey, "Qword", plat::kRegQword, eight, 8);
    Implcfg cfg(LVX_W("LumivexTestCam"), LVX_W("registry=Software\\LumivexTestConfig\\Config"));

    // 0x10002 is cut to 16 bits first, giving 2, which is in range. Clamping first would have
    // given 3.
    EXPECT_EQ(cfg.get("FrameRate", std::uint16_t(1), std::uint16_t(0), std::uint16_t(3)), 2);
    // The low byte of 0x1FF is kept, whereas a tree store fails to convert a number above 255 and
    // uses the default.
    EXPECT_EQ(cfg.get("Big", std::uint8_t(0), std::uint8_t(0), std::uint8_t(255)), 0xFF);
    EXPECT_EQ(cfg.getByte("Big"), 0xFF);
    EXPECT_EQ(cfg.get("Minus", 0, -64, 64), -1);
    EXPECT_EQ(cfg.getUnsigned("Minus", 0, 0, 100), 100);
    EXPECT_EQ(cfg.get("Minus", 0u, 0u, 7u), 7u);
    // 0xFFFF cut to a signed 16-bit number is -1, which is then raised to 0.
    EXPECT_EQ(cfg.getHeat(2, 4), 0);
    // Missing, wrong type or wrong size: the default, unclamped.
    EXPECT_EQ(cfg.get("Missing", 200, 20, 180), 200);
    EXPECT_EQ(cfg.get("Text", 300, 20, 180), 300);
    EXPECT_EQ(cfg.get("Qword", 300, 20, 180), 300);
    EXPECT_EQ(cfg.getByte("Text"), 0);
    // Binary values of any type.
    EXPECT_EQ(cfg.getBinary("Text"), (std::vector<std::uint8_t>{'5', 0}));
    setValue(kKey, "Empty", plat::kRegBinary, nullptr, 0);
    EXPECT_TRUE(cfg.getBinary("Empty").empty());
    int out = 0;
    // tryGet looks at the full 32 bits, so 0x1FF arrives as 511 and not cut to a byte.
    EXPECT_TRUE(cfg.tryGet("Big", out, 0, 511));
    EXPECT_EQ(out, 511);
    EXPECT_FALSE(cfg.tryGet("Text", out, 0, 0xFFFFFFFF));
}

TEST(ConfigRegistryMissing, NoKeyMeansNoStore) {
#ifndef _WIN32
    const char* old = std::getenv("LUMIVEX_REGISTRY");
    // Copied before the variable is removed, since the pointer from getenv may not outlive that
    // change.
    const std::string saved = old ? old : "";
    ::unsetenv("LUMIVEX_REGISTRY");
    // Off Windows, with the variable unset, no registry key can be opened, so the store does not
    // exist and the read below returns its default unclamped.
    Implcfg cfg(LVX_W("LumivexTestCam"), LVX_W("registry="));
    EXPECT_FALSE(cfg.exists());
    EXPECT_EQ(cfg.get("Gamma", 200, 20, 180), 200);
    // Puts the variable back for tests that run later in the same process; if it was not set
    // before, it stays unset.
    if (old) ::setenv("LUMIVEX_REGISTRY", saved.c_str(), 1);
#else
    GTEST_SKIP() << "the real registry is always there";
#endif
}

} // namespace
