// The preset container: current layout round trips, the model check, every rejection, and the conversion of
// every older layout.
#include "core/presets/preset_container.h"

#include "platform/text.h"
#include "platform/types.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#ifndef _WIN32
#include "tests/support/path_swapper.h"
#include "tests/support/watchdog.h"

#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const plat::wchar16* const kModel = LVX_W("Arvo1C(USB2.0)");

// Bitwise CRC-32 (reflected 0xEDB88320), written out here so the container's CRC is checked independently.
std::uint32_t referenceCrc(const std::uint8_t* p, std::size_t n) {
    // Start from all ones and return the complement, as the usual CRC-32 does, so leading zero
    // bytes also change the result.
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // One pass per bit, lowest first. `0u - (c & 1u)` is all ones when the bit about to be
        // shifted out is 1 and zero otherwise, so the polynomial is xored in only for a 1 bit,
        // without a branch.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

std::uint32_t le32(const std::uint8_t* p) {
    // The lower three bytes fit in an int after their shifts. The top byte is widened to unsigned
    // first, because shifting a value of 0x80 or more by 24 would reach the sign bit of an int.
    return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
}
// Writes the low byte first whatever the host's byte order: 350000 is 0x00055730 and is stored as
// 30 57 05 00.
void putLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Fills a fixed field of `chars` UTF-16LE units. The field is cleared first, so the high byte of
// each unit and the padding are zero. A longer name is cut at `chars`, and a name of `chars`
// characters or more leaves no terminator.
void putName(std::uint8_t* field, std::size_t chars, const std::string& ascii) {
    std::memset(field, 0, chars * 2);
    for (std::size_t i = 0; i < ascii.size() && i < chars; ++i)
        field[2 * i] = static_cast<std::uint8_t>(ascii[i]);
}
// Stores the CRC of everything before the last four bytes into those four bytes. Call it after the
// last change to the content, and only on a buffer of at least four bytes, since `size() - 4` is
// unsigned and would wrap.
void sealCrc(Bytes& b) {
    putLe32(b.data() + b.size() - 4, referenceCrc(b.data(), b.size() - 4));
}

// Builds a record whose name, params and light source depend on the seed, so that records swapped
// or mixed up in a list compare unequal. The zero-initialised record supplies the name's
// terminator.
PresetRecord makeRecord(int seed) {
    PresetRecord r{};
    const std::string name = "preset " + std::to_string(seed);
    for (std::size_t i = 0; i < name.size(); ++i)
        r.name[i] = static_cast<plat::wchar16>(name[i]);
    // The pattern wraps at 256 and also runs over the auto-exposure policy and threshold, which
    // live inside params. With seed 1, params[144] becomes 433 - 256 = 177.
    for (std::size_t i = 0; i < PresetRecord::kParamsSize; ++i)
        r.params[i] = static_cast<std::uint8_t>(i * 3 + seed);
    r.speed = 2;
    r.binning = 0x82;
    r.blackLevel = 0x1234;
    r.tecTarget = -300;
    r.aeMaxTime = 350000;
    r.aeMaxGain = 500;
    r.usmStrength = 500;
    r.lightSource = static_cast<std::uint8_t>(seed);
    return r;
}

// Copies the result into a vector and releases the original at once. The buffer from
// PresetSerialize belongs to the caller and goes back through std::free.
Bytes serialize(const PresetList& list, const plat::wchar16* key) {
    std::uint32_t size = 0;
    std::uint8_t* p = PresetSerialize(list, key, &size);
    Bytes b(p, p + size);
    std::free(p);
    return b;
}

// A container of the current layout built by hand: magic, name, N records of pattern bytes, CRC.
Bytes currentContainer(const std::string& name, std::size_t n) {
    // 148 is 16 bytes of magic, 64 name characters of two bytes each, and 4 bytes of CRC. Each
    // record adds 480.
    Bytes b(148 + 480 * n, 0);
    std::memcpy(b.data(), kPresetMagic, 16);
    putName(b.data() + 16, 64, name);
    // Records begin at 16 + 128 = 144 and end where the CRC begins. Because the pattern follows
    // the offset in the container, record 1 does not repeat the bytes of record 0.
    for (std::size_t i = 144; i < b.size() - 4; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    sealCrc(b);
    return b;
}

// An older container: magic of the layout, 32-character name, N records of the layout's size.
Bytes oldContainer(std::size_t magicIndex, const std::string& name, std::size_t n) {
    const std::size_t s = PresetOldRecordSize(magicIndex);
    // 84 is 16 bytes of magic, 32 name characters of two bytes each, and 4 bytes of CRC, so the
    // records begin at offset 80.
    Bytes b(84 + s * n, 0);
    std::memcpy(b.data(), kPresetOldMagics[magicIndex], 16);
    putName(b.data() + 16, 32, name);
    // The `| 1` makes every record byte odd and therefore never zero. A byte that a conversion
    // forgets to move stays zero in the new record and cannot match by chance.
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t j = 0; j < s; ++j)
            b[80 + r * s + j] = static_cast<std::uint8_t>((j * 13 + r * 5 + 1) | 1);
    sealCrc(b);
    return b;
}

// Gives the stored 480-byte form of a record, so tests can compare whole records with one vector
// comparison and address fields by their offset in the container.
Bytes recordBytes(const PresetRecord& r) {
    Bytes b(480);
    PresetRecordToBytes(r, b.data());
    return b;
}

// The counter is put before the name, so two calls with the same name in this process give
// different paths.
fs::path tempFile(const std::string& name) {
    static std::atomic<int> n{0};
    return lvxtest::TempPath("lvx-preset", std::to_string(n++) + name);
}

// The stream is closed when the function returns, so the file is complete before a test reads it.
// An empty vector still creates an empty file.
void writeBytes(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

plat::wstring16 widePath(const fs::path& p) {
    // u8string gives UTF-8 as char8_t units. They are copied one by one into a plain std::string,
    // because plat::toWide is called here with ordinary char text.
    const std::u8string s = p.u8string();
    return plat::toWide(std::string(s.begin(), s.end()));
}

// Saves a container as a starting input for the fuzz target, in a folder of that target's name. It
// does nothing unless LUMIVEX_CORPUS_DIR is set and not empty. A folder that cannot be created
// does not fail the test, since the error code is ignored.
void writeSeed(const std::string& name, const Bytes& b) {
    const char* root = std::getenv("LUMIVEX_CORPUS_DIR");
    if (!root || !*root) return;
    std::error_code ec;
    fs::create_directories(fs::path(root) / "fuzz_preset_container", ec);
    writeBytes(fs::path(root) / "fuzz_preset_container" / name, b);
}

TEST(PresetRecordLayout, FieldsLandAtTheirOffsets) {
    PresetRecord r{};
    r.name[0] = 0x0041;
    // The last unit of the name field: its low byte AC must land at 254 and its high byte 20 at
    // 255, directly before params.
    r.name[127] = 0x20AC;
    r.params[0] = 0x11;
    r.params[159] = 0x22;
    // Policy and threshold have no bytes of their own after params: they are at 400 and 408 of the
    // record, which is params[144] and params[152].
    r.setAePolicy(3);
    r.setAeThreshold(15);
    r.speed = 1, r.skip = 2, r.lightFrequency = 3, r.fan = 4, r.tec = 5, r.binning = 0x88;
    r.blackLevel = 0xBEEF;
    r.tecTarget = -300;
    r.triggerModeTime = 5000000, r.videoModeTime = 0x01020304, r.aeMaxTime = 350000, r.aeMaxGain = 500;
    r.precise = 0xA1B2C3D4;
    r.bandwidth = 90, r.denoise = 100, r.heat = 4, r.globalReset = 1;
    r.usmStrength = 500, r.usmRadius = 10, r.usmThreshold = 255, r.levelRangeMode = 2, r.lightSource = 7;
    const Bytes b = recordBytes(r);
    EXPECT_EQ(b[0], 0x41);
    EXPECT_EQ(b[1], 0x00);
    EXPECT_EQ(b[254], 0xAC);
    EXPECT_EQ(b[255], 0x20);
    EXPECT_EQ(b[256], 0x11);
    EXPECT_EQ(b[415], 0x22);
    EXPECT_EQ(b[400], 3);
    EXPECT_EQ(le32(&b[408]), 15u);
    // Five single-byte fields and the binning, then the black level 0xBEEF low byte first at 422,
    // then -300 (0xFFFFFED4) at 424.
    const std::uint8_t bytes416[] = {1, 2, 3, 4, 5, 0x88, 0xEF, 0xBE, 0xD4, 0xFE, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(&b[416], bytes416, sizeof bytes416));
    EXPECT_EQ(le32(&b[428]), 5000000u);
    EXPECT_EQ(le32(&b[432]), 0x01020304u);
    EXPECT_EQ(le32(&b[436]), 350000u);
    EXPECT_EQ(le32(&b[440]), 500u);
    EXPECT_EQ(le32(&b[444]), 0xA1B2C3D4u);
    // Four single-byte fields, then the strength 500 (0x01F4) as two bytes, low byte first, and
    // four more single bytes.
    const std::uint8_t bytes448[] = {90, 100, 4, 1, 0xF4, 0x01, 10, 255, 2, 7};
    EXPECT_EQ(0, std::memcmp(&b[448], bytes448, sizeof bytes448));
    PresetRecord back{};
    PresetRecordFromBytes(b.data(), back);
    EXPECT_EQ(recordBytes(back), b);
}

TEST(PresetContainer, EmptyListIs148BytesWithTheCrcOfTheRest) {
    const Bytes b = serialize({}, kModel);
    ASSERT_EQ(b.size(), 148u);
    EXPECT_EQ(0, std::memcmp(b.data(), kPresetMagic, 16));
    const std::string model = "Arvo1C(USB2.0)";
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(b[16 + 2 * i], i < model.size() ? model[i] : 0) << i;
        EXPECT_EQ(b[17 + 2 * i], 0) << i;
    }
    EXPECT_EQ(le32(&b[144]), referenceCrc(b.data(), 144));
    // The list starts with a record, so finding it empty afterwards shows that a successful parse
    // replaces the old content instead of appending to it.
    PresetList list{makeRecord(1)};
    EXPECT_EQ(PresetParseContainer(b.data(), b.size(), kModel, list), PRESET_OK);
    EXPECT_TRUE(list.empty());
    writeSeed("current-empty", b);
}

TEST(PresetContainer, ListRoundTripsThroughAFile) {
    const PresetList list{makeRecord(1), makeRecord(2), makeRecord(3)};
    const Bytes b = serialize(list, kModel);
    ASSERT_EQ(b.size(), 148u + 3 * 480);
    // Checks each record at its own place, 144 + 480 * i, so a wrong order or a gap between
    // records shows up, which the round trip below could hide.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(Bytes(b.begin() + 144 + 480 * i, b.begin() + 144 + 480 * (i + 1)), recordBytes(list[i]));
    EXPECT_EQ(le32(&b[b.size() - 4]), referenceCrc(b.data(), b.size() - 4));
    const fs::path p = tempFile("round.pgt");
    writeBytes(p, b);
    PresetList back;
    EXPECT_EQ(PresetReadFile(widePath(p).c_str(), kModel, back), PRESET_OK);
    ASSERT_EQ(back.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(recordBytes(back[i]), recordBytes(list[i]));
    fs::remove(p);
    writeSeed("current-three", b);
}

TEST(PresetContainer, KeyIsBoundedAndPadded) {
    // Garbage after the NUL never reaches the container.
    plat::wchar16 key[64];
    // Both bytes of the filler are nonzero, so a unit that leaks into the container shows up in
    // either half.
    for (auto& c : key)
        c = 0x5A5A;
    plat::wideCopy(key, 64, LVX_W("Dune1C"));
    const Bytes b = serialize({}, key);
    // "Dune1C" takes units 0 to 5, so everything from unit 6 on must be zero. The two bytes of a
    // unit are ORed to check them together.
    for (std::size_t i = 6; i < 64; ++i)
        EXPECT_EQ(b[16 + 2 * i] | b[17 + 2 * i], 0) << i;
    // A key of 64 characters without a NUL keeps 63 and its terminator.
    for (auto& c : key)
        c = u'K';
    const Bytes full = serialize({}, key);
    EXPECT_EQ(full[16 + 2 * 62], 'K');
    EXPECT_EQ(full[16 + 2 * 63], 0);
}

TEST(PresetContainer, ModelCheck) {
    // The codes are ranked. Different base names give -6, the same base with another or no USB
    // part gives -7, and names that differ only in the "@WBRGB" suffix give -8. If both USB part
    // and suffix differ, the USB part decides: "Arvo1C(USB2.0)@WBRGB" against "Arvo1C(USB3.0)" is
    // -7.
    const struct {
        const char* stored;
        const char* own;
        int result;
    } cases[] = {
        {"Arvo1C(USB2.0)", "Arvo1C(USB2.0)", 0},
        {"Arvo1C@WBRGB", "Arvo1C", -8},
        {"Arvo1C", "Arvo1C@WBRGB", -8},
        {"Arvo1C(USB2.0)", "Arvo1C(USB3.0)", -7},
        {"Arvo1C(USB2.0)@WBRGB", "Arvo1C(USB3.0)", -7},
        {"Arvo1C(USB3.0)", "Arvo1C", -7},
        {"Arvo1C", "Arvo1M", -6},
        {"Arvo1C@WBRGB", "Arvo1M@WBRGB", -6},
        {"@WBRGB", "", -6}, // a name that is only the suffix keeps it
        {"(USB2.0)", "(USB3.0)", -6},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " / " + c.own);
        EXPECT_EQ(PresetCheckModel(plat::toWide(c.stored).c_str(), plat::toWide(c.own).c_str()), c.result);
    }
    // Through a container: the key decides before anything else.
    const Bytes b = currentContainer("Arvo1C(USB2.0)@WBRGB", 1);
    PresetList list;
    EXPECT_EQ(PresetParseContainer(b.data(), b.size(), LVX_W("Arvo1C(USB2.0)"), list), -8);
    EXPECT_EQ(PresetParseContainer(b.data(), b.size(), LVX_W("Arvo1C(USB3.0)"), list), -7);
    EXPECT_EQ(PresetParseContainer(b.data(), b.size(), LVX_W("Kelp1C"), list), -6);
    // One extra byte makes the size wrong, which for the right model would answer -5. Getting -6
    // shows that the model is compared before the size is checked.
    Bytes damaged = b;
    damaged.push_back(0);
    EXPECT_EQ(PresetParseContainer(damaged.data(), damaged.size(), LVX_W("Kelp1C"), list), -6);
    EXPECT_TRUE(list.empty());
}

TEST(PresetContainer, RejectionsLeaveTheListAlone) {
    const PresetList before{makeRecord(9)};
    const Bytes good = currentContainer("Arvo1C(USB2.0)", 1);
    // The container is passed by value and every call starts from a fresh copy of `before`, so one
    // case cannot influence the next. Each case checks the code and also that the one old record
    // is still there, byte for byte.
    auto expectCode = [&](Bytes b, int code, const char* what) {
        SCOPED_TRACE(what);
        PresetList list = before;
        EXPECT_EQ(PresetParseContainer(b.data(), b.size(), kModel, list), code);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(recordBytes(list[0]), recordBytes(before[0]));
    };
    Bytes b = currentContainer("Arvo1C(USB2.0)", 0);
    b.pop_back();
    expectCode(b, -5, "147 bytes");
    b = currentContainer("Arvo1C(USB2.0)", 0);
    b.push_back(0);
    expectCode(b, -5, "149 bytes");
    b = good;
    // Grows the container from 628 to 1108 bytes, a valid size for two records, and seals it while
    // whole. Dropping the last byte then leaves 1107, which fits no number of records.
    b.resize(b.size() + 480);
    sealCrc(b);
    b.pop_back();
    expectCode(b, -5, "one byte short of two records");
    b = good;
    b[0] ^= 0xFF;
    expectCode(b, -5, "unknown magic");
    expectCode({}, -5, "empty");
    expectCode(Bytes(83, 0), -5, "83 bytes");
    b = good;
    b[b.size() - 1] ^= 1;
    expectCode(b, -5, "CRC changed");

    // Every byte after the magic is covered: outside the name the CRC catches it, inside the name the model
    // check does first.
    for (std::size_t i = 16; i < good.size(); ++i) {
        Bytes c = good;
        // Bytes 16 to 143 are the name. The model text ends with its NUL at byte 44, so a change
        // from byte 46 on leaves the text as it was and falls to the CRC. That is why -5 is
        // accepted in this range as well.
        c[i] ^= 0x40;
        PresetList list = before;
        const int r = PresetParseContainer(c.data(), c.size(), kModel, list);
        if (i < 144)
            EXPECT_TRUE(r == -5 || r == -6 || r == -7 || r == -8) << i;
        else
            EXPECT_EQ(r, -5) << i;
        EXPECT_EQ(list.size(), 1u);
    }
}

// A short blob is never read past its end: each size is its own allocation, so an over-read is caught.
TEST(PresetContainer, ShortBlobsAreRejectedWithinTheirSize) {
    const Bytes full = currentContainer("Arvo1C(USB2.0)", 0);
    // 148 is the size of a container without records, so every smaller size must fail. Below 16
    // bytes even the magic is cut; from 16 on the magic is whole but the name or the CRC is
    // incomplete.
    for (std::size_t n = 0; n < 148; ++n) {
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[n ? n : 1]);
        std::memcpy(exact.get(), full.data(), n);
        PresetList list;
        EXPECT_EQ(PresetParseContainer(exact.get(), n, kModel, list), -5) << n;
    }
    const Bytes old = oldContainer(0, "Arvo1C(USB2.0)", 0);
    // The same for the older layout, whose smallest container has 84 bytes. Each size goes to the
    // layout's own parser and also through the entry point that picks the layout from the magic.
    for (std::size_t n = 0; n < 84; ++n) {
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[n ? n : 1]);
        std::memcpy(exact.get(), old.data(), n);
        PresetList list;
        EXPECT_EQ(PresetParseV1(exact.get(), n, kModel, list), -5) << n;
        EXPECT_EQ(PresetParseContainer(exact.get(), n, kModel, list), -5) << n;
    }
    PresetList list;
    // Null data is refused even with a size above the smallest container of either layout, 84 and
    // 148 bytes.
    EXPECT_EQ(PresetParseV1(nullptr, 100, kModel, list), -5);
    EXPECT_EQ(PresetParseContainer(nullptr, 200, kModel, list), -5);
}

TEST(PresetContainer, FileErrors) {
    PresetList list{makeRecord(1)};
    const fs::path missing = tempFile("missing.pgt");
    EXPECT_EQ(PresetReadFile(widePath(missing).c_str(), kModel, list), -4);
    EXPECT_EQ(PresetReadFile(nullptr, kModel, list), -4);
    // A directory exists but cannot be read as a file, so it counts as a failure to open, like a
    // missing path. The empty file further down does open, and fails on its content with -5.
    const fs::path folder = tempFile("folder.pgt");
    fs::create_directory(folder);
    EXPECT_EQ(PresetReadFile(widePath(folder).c_str(), kModel, list), -4);
    fs::remove(folder);
    const fs::path empty = tempFile("empty.pgt");
    writeBytes(empty, {});
    EXPECT_EQ(PresetReadFile(widePath(empty).c_str(), kModel, list), -5);
    const fs::path shortFile = tempFile("short.pgt");
    writeBytes(shortFile, Bytes(83, 1));
    EXPECT_EQ(PresetReadFile(widePath(shortFile).c_str(), kModel, list), -5);
    const fs::path other = tempFile("other.pgt");
    writeBytes(other, currentContainer("Kelp1C", 2));
    EXPECT_EQ(PresetReadFile(widePath(other).c_str(), kModel, list), -6);
    // The record put in at the start has survived every failure above, since they all used this
    // one list.
    EXPECT_EQ(list.size(), 1u);
    for (const auto& p : {empty, shortFile, other})
        fs::remove(p);
}

#ifndef _WIN32
// A pipe put in the file's place while it is read: every read answers at once, with the file's list or with
// PRESET_E_OPEN, and never waits for a writer on the pipe.
TEST(PresetContainer, FileSwappedWithAPipeIsNeverWaitedOn) {
    const PresetList list{makeRecord(1), makeRecord(2)};
    const Bytes b = serialize(list, kModel);
    const fs::path p = tempFile("swapped.pgt");
    const plat::wstring16 path = widePath(p);
    lvxtest::PathSwapper swapper(p, std::string(b.begin(), b.end()));
    lvxtest::Watchdog dog("3000 reads of a preset file swapped with a pipe");
    for (int i = 0; i < 3000; ++i) {
        PresetList back;
        const int r = PresetReadFile(path.c_str(), kModel, back);
        if (r == PRESET_OK) {
            ASSERT_EQ(back.size(), 2u);
            EXPECT_EQ(recordBytes(back[1]), recordBytes(list[1]));
        } else {
            // No other code is accepted. A bad-format answer, for example, would mean that the
            // pipe's content had been parsed as if it were a file.
            ASSERT_EQ(r, PRESET_E_OPEN) << "read " << i;
        }
    }
}
#endif

TEST(PresetContainer, ResultTexts) {
    EXPECT_STREQ(PresetResultText(0), "");
    EXPECT_STREQ(PresetResultText(-1), "Generic error.");
    EXPECT_STREQ(PresetResultText(-2), "Name cannot be empty.");
    EXPECT_STREQ(PresetResultText(-3), "Same name exist.");
    EXPECT_STREQ(PresetResultText(-4), "Failed to open file.");
    EXPECT_STREQ(PresetResultText(-5), "Bad file format.");
    EXPECT_STREQ(PresetResultText(-6), "Camera model mismatch.");
    EXPECT_STREQ(PresetResultText(-7), "USB version mismatch.");
    EXPECT_STREQ(PresetResultText(-8), "Mode mismatch.");
    EXPECT_STREQ(PresetResultText(-9), "Generic error.");
}

// The conversion table of the older layouts, row by row: byte ranges moved (old offset, new offset, length)
// and the defaults each layout lacks.
struct Conversion {
    int version;
    std::size_t size;
    // Applied in order to a zeroed 480-byte record, so old bytes that no range names are dropped
    // and new bytes that no range reaches stay zero.
    std::vector<std::array<std::size_t, 3>> moves;
    // Which defaults are written on top of the moves: auto-exposure policy 1 and threshold 5; a
    // binning of 1; a longest exposure of 350000 with a gain limit of 500.
    bool aeDefaults, binningOne, aeLimits;
};

// Row 1 as an example: bytes 0 to 367 keep their place, 368 to 370 become speed, skip and light
// frequency at 416 to 418, and 371 to 375 are dropped. From row 7 on the moved ranges include the
// binning at 421 and the limits at 436 and 440, so those defaults are off.
const Conversion kConversions[] = {
    {1, 376, {{0, 0, 368}, {368, 416, 3}}, true, true, true},
    {2, 384, {{0, 0, 376}, {376, 416, 3}}, true, true, true},
    {3, 392, {{0, 0, 376}, {376, 416, 5}, {384, 424, 4}}, true, true, true},
    {4, 400, {{0, 0, 376}, {376, 416, 5}, {384, 424, 4}, {388, 428, 4}, {392, 432, 4}}, true, true, true},
    {5,
     400,
     {{0, 0, 376}, {376, 416, 5}, {382, 422, 2}, {384, 424, 4}, {388, 428, 4}, {392, 432, 4}},
     true,
     true,
     true},
    {6,
     416,
     {{0, 0, 392}, {392, 416, 5}, {398, 422, 2}, {400, 424, 4}, {404, 428, 4}, {408, 432, 4}},
     true,
     true,
     true},
    {7,
     432,
     {{0, 0, 400},
      {400, 416, 6},
      {406, 422, 2},
      {408, 424, 4},
      {412, 428, 4},
      {416, 432, 4},
      {420, 436, 4},
      {424, 440, 4}},
     true,
     false,
     false},
    {8,
     440,
     {{0, 0, 408},
      {408, 416, 6},
      {414, 422, 2},
      {416, 424, 4},
      {420, 428, 4},
      {424, 432, 4},
      {428, 436, 4},
      {432, 440, 4}},
     true,
     false,
     false},
    {9, 448, {{0, 0, 444}}, true, false, false},
    {10, 456, {{0, 0, 444}, {449, 449, 1}}, true, false, false},
    {11, 456, {{0, 0, 456}}, false, false, false},
    {12, 464, {{0, 0, 464}}, false, false, false},
};

using Parser = int (*)(const std::uint8_t*, std::size_t, const plat::wchar16*, PresetList&);
// Indexed by layout version minus one, so the order must stay V1 to V12.
const Parser kParsers[] = {PresetParseV1, PresetParseV2,  PresetParseV3,  PresetParseV4,
                           PresetParseV5, PresetParseV6,  PresetParseV7,  PresetParseV8,
                           PresetParseV9, PresetParseV10, PresetParseV11, PresetParseV12};

// Builds the expected result from the table alone, without the container's own conversion code, so
// that the two are checked against each other.
Bytes expectedRecord(const Conversion& c, const std::uint8_t* old) {
    Bytes e(480, 0);
    for (const auto& m : c.moves)
        std::memcpy(&e[m[1]], old + m[0], m[2]);
    // Must come after the moves. Layouts 8 to 10 also copy old byte 400, and 9 and 10 copy 408 to
    // 411 as well; the defaults have to replace what was copied.
    if (c.aeDefaults) {
        e[400] = 1;
        putLe32(&e[408], 5);
    }
    if (c.binningOne) e[421] = 1;
    if (c.aeLimits) {
        putLe32(&e[436], 350000);
        putLe32(&e[440], 500);
    }
    return e;
}

TEST(PresetContainer, EveryOlderLayoutConverts) {
    for (std::size_t magic = 0; magic < kPresetOldMagicCount; ++magic) {
        // Magics after the twelfth share the last layout: index 12, for example, uses row 11,
        // which is V12, with records of 464 bytes.
        const Conversion& c = kConversions[magic < 12 ? magic : 11];
        SCOPED_TRACE("V" + std::to_string(c.version) + " magic " + std::to_string(magic));
        ASSERT_EQ(PresetOldRecordSize(magic), c.size);
        const Bytes b = oldContainer(magic, "Arvo1C(USB2.0)", 3);
        ASSERT_EQ(b.size(), 84 + 3 * c.size);
        // The same bytes go first to the parser of the version and then through
        // PresetParseContainer, which has to find the layout by the magic. Both must give the same
        // records and replace the one already in the list.
        for (int way = 0; way < 2; ++way) {
            PresetList list{makeRecord(7)};
            const int r = way == 0 ? kParsers[c.version - 1](b.data(), b.size(), kModel, list)
                                   : PresetParseContainer(b.data(), b.size(), kModel, list);
            ASSERT_EQ(r, PRESET_OK);
            ASSERT_EQ(list.size(), 3u);
            for (std::size_t i = 0; i < 3; ++i)
                EXPECT_EQ(recordBytes(list[i]), expectedRecord(c, b.data() + 80 + i * c.size)) << i;
        }
        // Size and CRC checks of the layout.
        PresetList list;
        Bytes longer = b;
        longer.push_back(0);
        EXPECT_EQ(PresetParseContainer(longer.data(), longer.size(), kModel, list), -5);
        Bytes flipped = b;
        // Byte 100 is 20 bytes into the first record, so magic, name and size stay valid and only
        // the CRC can reject the container.
        flipped[100] ^= 1;
        EXPECT_EQ(PresetParseContainer(flipped.data(), flipped.size(), kModel, list), -5);
        EXPECT_EQ(PresetParseContainer(b.data(), b.size(), LVX_W("Arvo1C(USB3.0)"), list), -7);
        EXPECT_TRUE(list.empty());
        // Named after the magic and not the version, so magics that share a layout still get a
        // seed file each.
        writeSeed("v" + std::to_string(magic + 1), b);
    }
}

TEST(PresetContainer, FirstLayoutWithThreeRecordsFromAFile) {
    const Bytes b = oldContainer(0, "Arvo1C(USB2.0)", 3);
    const fs::path p = tempFile("v1.pgt");
    writeBytes(p, b);
    PresetList list;
    ASSERT_EQ(PresetReadFile(widePath(p).c_str(), kModel, list), PRESET_OK);
    fs::remove(p);
    ASSERT_EQ(list.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Records of the first layout are 376 bytes long and follow the 80 bytes of magic and
        // name.
        const std::uint8_t* old = b.data() + 80 + i * 376;
        const PresetRecord& r = list[i];
        EXPECT_EQ(r.binning, 1);
        EXPECT_EQ(r.aePolicy(), 1);
        EXPECT_EQ(r.aeThreshold(), 5);
        EXPECT_EQ(r.aeMaxTime, 350000u);
        EXPECT_EQ(r.aeMaxGain, 500u);
        EXPECT_EQ(r.speed, old[368]);
        EXPECT_EQ(r.skip, old[369]);
        EXPECT_EQ(r.lightFrequency, old[370]);
        const Bytes rb = recordBytes(r);
        EXPECT_EQ(0, std::memcmp(rb.data(), old, 368));
        // Bytes the table does not name are zero.
        for (std::size_t k = 368; k < 480; ++k) {
            // The offsets from 368 on that are expected to be nonzero: policy 400, threshold 408,
            // the three moved bytes 416 to 418, binning 421, 350000 as 30 57 05 at 436 to 438, and
            // 500 as F4 01 at 440 and 441. The upper bytes of these numbers are zero and are
            // checked like the rest.
            if (k == 400 || k == 408 || (k >= 416 && k <= 418) || k == 421 || k == 436 || k == 437 ||
                k == 438 || k == 440 || k == 441)
                continue;
            EXPECT_EQ(rb[k], 0) << k;
        }
    }
}

} // namespace
