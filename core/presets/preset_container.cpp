/*
 * Turns preset lists into a binary container and back. A container is a 16-byte magic, a UTF-16LE
 * model name, a run of fixed-size records and a CRC-32 of everything before it. PresetReadFile
 * loads the bytes, PresetParseContainer picks a parser by the magic, and older records are rebuilt
 * in the current layout from a table of byte moves and defaults. Parsing checks the model name,
 * then the length, then the checksum. PresetSerialize writes just the current layout.
 */
#include "core/presets/preset_container.h"

#include "platform/files.h"

#include <boost/crc.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// {f7b1eded-05f7-4400-b039-9bb91a08449f}
const std::uint8_t kPresetMagic[16] = {0xED, 0xED, 0xB1, 0xF7, 0xF7, 0x05, 0x00, 0x44,
                                       0xB0, 0x39, 0x9B, 0xB9, 0x1A, 0x08, 0x44, 0x9F};

// Entry i here belongs to entry i of kLayoutOfOldMagic, so a magic added or moved needs the same
// change there.
const std::uint8_t kPresetOldMagics[kPresetOldMagicCount][16] = {
    // V1 {569944d6-5c13-4a14-8d95-6a5b2aab319d}
    {0xD6, 0x44, 0x99, 0x56, 0x13, 0x5C, 0x14, 0x4A, 0x8D, 0x95, 0x6A, 0x5B, 0x2A, 0xAB, 0x31, 0x9D},
    // V2 {709a92a5-3351-427e-8ab8-d7717fe4c068}
    {0xA5, 0x92, 0x9A, 0x70, 0x51, 0x33, 0x7E, 0x42, 0x8A, 0xB8, 0xD7, 0x71, 0x7F, 0xE4, 0xC0, 0x68},
    // V3 {089b751b-54bf-402d-8486-0e2527dfe468}
    {0x1B, 0x75, 0x9B, 0x08, 0xBF, 0x54, 0x2D, 0x40, 0x84, 0x86, 0x0E, 0x25, 0x27, 0xDF, 0xE4, 0x68},
    // V4 {80a34118-350d-435a-b1e5-3e60b7d8b01e}
    {0x18, 0x41, 0xA3, 0x80, 0x0D, 0x35, 0x5A, 0x43, 0xB1, 0xE5, 0x3E, 0x60, 0xB7, 0xD8, 0xB0, 0x1E},
    // V5 {88ecbc1f-01fd-49c4-b0d3-d542ff349235}
    {0x1F, 0xBC, 0xEC, 0x88, 0xFD, 0x01, 0xC4, 0x49, 0xB0, 0xD3, 0xD5, 0x42, 0xFF, 0x34, 0x92, 0x35},
    // V6 {bdd654c8-1c4e-4b65-bec0-95f2a221d5a4}
    {0xC8, 0x54, 0xD6, 0xBD, 0x4E, 0x1C, 0x65, 0x4B, 0xBE, 0xC0, 0x95, 0xF2, 0xA2, 0x21, 0xD5, 0xA4},
    // V7 {45067249-1598-4aa6-ac5e-d7d71337baea}
    {0x49, 0x72, 0x06, 0x45, 0x98, 0x15, 0xA6, 0x4A, 0xAC, 0x5E, 0xD7, 0xD7, 0x13, 0x37, 0xBA, 0xEA},
    // V8 {b37a1534-8697-44bf-81e3-5a2ed9b5e9dd}
    {0x34, 0x15, 0x7A, 0xB3, 0x97, 0x86, 0xBF, 0x44, 0x81, 0xE3, 0x5A, 0x2E, 0xD9, 0xB5, 0xE9, 0xDD},
    // V9 {aa00ae8b-ecda-4f70-8928-a3d528e1f306}
    {0x8B, 0xAE, 0x00, 0xAA, 0xDA, 0xEC, 0x70, 0x4F, 0x89, 0x28, 0xA3, 0xD5, 0x28, 0xE1, 0xF3, 0x06},
    // V10 {3502e464-d21e-4252-bf75-654da6d52335}
    {0x64, 0xE4, 0x02, 0x35, 0x1E, 0xD2, 0x52, 0x42, 0xBF, 0x75, 0x65, 0x4D, 0xA6, 0xD5, 0x23, 0x35},
    // V11 {77124114-fbe1-41af-882b-c03bed871413}
    {0x14, 0x41, 0x12, 0x77, 0xE1, 0xFB, 0xAF, 0x41, 0x88, 0x2B, 0xC0, 0x3B, 0xED, 0x87, 0x14, 0x13},
    // V12 {e4e0d7b2-1d3b-47fe-a8c0-697da96f507d}
    {0xB2, 0xD7, 0xE0, 0xE4, 0x3B, 0x1D, 0xFE, 0x47, 0xA8, 0xC0, 0x69, 0x7D, 0xA9, 0x6F, 0x50, 0x7D},
    // V12, second magic {8b457a7b-0cc2-4342-95e2-fa96a93921b0}
    {0x7B, 0x7A, 0x45, 0x8B, 0xC2, 0x0C, 0x42, 0x43, 0x95, 0xE2, 0xFA, 0x96, 0xA9, 0x39, 0x21, 0xB0},
};

namespace {

// One older record layout: its size, the byte ranges that move into the current record, and which defaults
// the older record lacks.
struct Move {
    // Offset in the old record, offset in the current record, and byte count. parseOld copies
    // without checking them, so from + length must stay within the layout's size and to + length
    // within kPresetRecordSize.
    std::uint16_t from, to, length;
};
struct OldLayout {
    std::uint16_t size;
    std::array<Move, 5> moves;
    std::uint8_t moveCount;
    bool aeDefaults; // auto-exposure policy 1, threshold 5
    bool binningOne; // no binning byte: binning 1
    bool aeLimits;   // no auto-exposure limits: 350000 us, 500 %
};

// V4 and V5 records are both 400 bytes long, so only the magic tells them apart. Example V3: bytes
// 0-375 stay, 376-380 go to 416-420, 384-387 go to 424-427, and 381-383 and 388-391 are dropped.
constexpr OldLayout kLayouts[12] = {
    {376, {{{0, 0, 368}, {368, 416, 3}}}, 2, true, true, true},                                  // V1
    {384, {{{0, 0, 376}, {376, 416, 3}}}, 2, true, true, true},                                  // V2
    {392, {{{0, 0, 376}, {376, 416, 5}, {384, 424, 4}}}, 3, true, true, true},                   // V3
    {400, {{{0, 0, 376}, {376, 416, 5}, {384, 424, 12}}}, 3, true, true, true},                  // V4
    {400, {{{0, 0, 376}, {376, 416, 5}, {384, 424, 12}, {382, 422, 2}}}, 4, true, true, true},   // V5
    {416, {{{0, 0, 392}, {392, 416, 5}, {398, 422, 2}, {400, 424, 12}}}, 4, true, true, true},   // V6
    {432, {{{0, 0, 400}, {400, 416, 6}, {406, 422, 2}, {408, 424, 20}}}, 4, true, false, false}, // V7
    {440, {{{0, 0, 408}, {408, 416, 6}, {414, 422, 2}, {416, 424, 20}}}, 4, true, false, false}, // V8
    {448, {{{0, 0, 444}}}, 1, true, false, false},                                               // V9
    {456, {{{0, 0, 444}, {449, 449, 1}}}, 2, true, false, false},                                // V10
    {456, {{{0, 0, 456}}}, 1, false, false, false},                                              // V11
    {464, {{{0, 0, 464}}}, 1, false, false, false},                                              // V12
};

// The last two magics share layout 11, V12.
constexpr std::size_t kLayoutOfOldMagic[kPresetOldMagicCount] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 11};

std::uint32_t readLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
// Lowest byte first, whatever the host's order: 350000 (0x00055730) is stored as 30 57 05 00.
void writeLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A stored name: UTF-16LE up to its NUL, never past its field.
plat::wstring16 storedName(const std::uint8_t* field, std::size_t chars) {
    plat::wstring16 out;
    for (std::size_t i = 0; i < chars; ++i) {
        const auto c = static_cast<plat::wchar16>(field[2 * i] | field[2 * i + 1] << 8);
        if (c == 0) break;
        out.push_back(c);
    }
    return out;
}

// A null key becomes an empty name. The view borrows the caller's memory, so it is valid only
// while the key is.
plat::wstring16_view ownKey(const plat::wchar16* key) {
    return key ? plat::wstring16_view(key, plat::wideLength(key, kPresetKeyChars)) : plat::wstring16_view();
}

// The last four bytes hold the checksum of the rest. With a size under 4 the subtraction would
// wrap, so both parsers compare the size with the container overhead first.
bool crcMatches(const std::uint8_t* data, std::size_t size) {
    return readLe32(data + size - 4) == PresetCrc32(data, size - 4);
}

int parseOld(const OldLayout& layout, const std::uint8_t* data, std::size_t size, const plat::wchar16* key,
             PresetList& list) {
    // The name must lie inside the data before it is compared.
    if (!data || size < sizeof(PresetContainerHeaderOld)) return PRESET_E_FORMAT;
    // Checked ahead of the record length and the checksum, so a container of another model or mode
    // is reported as that even when its records are damaged.
    const int model = PresetCheckModel(storedName(data + 16, kPresetOldKeyChars), ownKey(key));
    if (model < 0) return model;
    // Whole records only: with 392-byte records, 784 bytes beyond the overhead are two presets,
    // and 800 are refused (16 left over). No records at all is valid and gives an empty list.
    if (size < kPresetOldContainerOverhead || (size - kPresetOldContainerOverhead) % layout.size != 0)
        return PRESET_E_FORMAT;
    if (!crcMatches(data, size)) return PRESET_E_FORMAT;
    const std::size_t n = (size - kPresetOldContainerOverhead) / layout.size;
    PresetList out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* old = data + sizeof(PresetContainerHeaderOld) + i * layout.size;
        // Starts as zeros, so a field that the old record lacks reads as zero unless a default
        // below fills it.
        std::uint8_t rec[kPresetRecordSize] = {};
        for (std::size_t m = 0; m < layout.moveCount; ++m)
            std::memcpy(rec + layout.moves[m].to, old + layout.moves[m].from, layout.moves[m].length);
        if (layout.aeDefaults) {
            rec[PresetRecord::kAePolicyOffset] = 1;
            writeLe32(rec + PresetRecord::kAeThresholdOffset, 5);
        }
        // The moves of V1 to V6 skip byte 421, while V7 and V8 copy six bytes to 416-421 and so
        // bring their own value.
        if (layout.binningOne) rec[421] = 1;
        // V1 to V6 move nothing past byte 435, while the 20 bytes that V7 and V8 copy to 424-443
        // already hold both limits.
        if (layout.aeLimits) {
            writeLe32(rec + 436, 350000);
            writeLe32(rec + 440, 500);
        }
        PresetRecordFromBytes(rec, out[i]);
    }
    // Reached only after every check, so a refused container leaves the caller's list untouched.
    list.swap(out);
    return PRESET_OK;
}

// Same order of checks as parseOld, but the records need no rebuilding. The caller has already
// compared the magic and ruled out a null `data`.
int parseCurrent(const std::uint8_t* data, std::size_t size, const plat::wchar16* key, PresetList& list) {
    // The caller measured the data only against the old overhead, so the current header needs its
    // own test before the name is read.
    if (size < sizeof(PresetContainerHeader)) return PRESET_E_FORMAT;
    const int model = PresetCheckModel(storedName(data + 16, kPresetKeyChars), ownKey(key));
    if (model < 0) return model;
    if (size < kPresetContainerOverhead || (size - kPresetContainerOverhead) % kPresetRecordSize != 0)
        return PRESET_E_FORMAT;
    if (!crcMatches(data, size)) return PRESET_E_FORMAT;
    const std::size_t n = (size - kPresetContainerOverhead) / kPresetRecordSize;
    PresetList out(n);
    for (std::size_t i = 0; i < n; ++i)
        PresetRecordFromBytes(data + sizeof(PresetContainerHeader) + i * kPresetRecordSize, out[i]);
    list.swap(out);
    return PRESET_OK;
}

bool endsWith(plat::wstring16_view s, plat::wstring16_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// A name that is nothing but the suffix is kept, so stripping never empties a name.
void stripSuffix(plat::wstring16_view& s, plat::wstring16_view tail) {
    if (s.size() > tail.size() && endsWith(s, tail)) s.remove_suffix(tail.size());
}

} // namespace

const char* PresetResultText(int code) {
    switch (code) {
    case PRESET_E_EMPTY_NAME:
        return "Name cannot be empty.";
    case PRESET_E_SAME_NAME:
        return "Same name exist.";
    case PRESET_E_OPEN:
        return "Failed to open file.";
    case PRESET_E_FORMAT:
        return "Bad file format.";
    case PRESET_E_MODEL:
        return "Camera model mismatch.";
    case PRESET_E_USB:
        return "USB version mismatch.";
    case PRESET_E_MODE:
        return "Mode mismatch.";
    default:
        return code < 0 ? "Generic error." : "";
    }
}

std::size_t PresetOldRecordSize(std::size_t oldMagicIndex) {
    return oldMagicIndex < kPresetOldMagicCount ? kLayouts[kLayoutOfOldMagic[oldMagicIndex]].size : 0;
}

std::uint32_t PresetCrc32(const std::uint8_t* data, std::size_t size) {
    boost::crc_32_type crc;
    crc.process_bytes(data, size);
    return crc.checksum();
}

// The buffer comes from calloc and belongs to the caller, who releases it with std::free. Null
// means too many records or no memory, and `size` is not written then.
std::uint8_t* PresetSerialize(const PresetList& list, const plat::wchar16* key, std::uint32_t* size) {
    // Keeps `total` within 32 bits, since the length is reported as a uint32; dividing here avoids
    // an overflow in the test itself.
    if (list.size() > (0xFFFFFFFFu - kPresetContainerOverhead) / kPresetRecordSize) return nullptr;
    const std::size_t total = kPresetContainerOverhead + kPresetRecordSize * list.size();
    auto* out = static_cast<std::uint8_t*>(std::calloc(total, 1));
    if (!out) return nullptr;
    std::memcpy(out, kPresetMagic, 16);
    // The key keeps its terminating NUL; the rest of the field stays zero.
    const plat::wstring16_view k = ownKey(key).substr(0, kPresetKeyChars - 1);
    for (std::size_t i = 0; i < k.size(); ++i) {
        out[16 + 2 * i] = static_cast<std::uint8_t>(k[i]);
        out[17 + 2 * i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(k[i]) >> 8);
    }
    for (std::size_t i = 0; i < list.size(); ++i)
        PresetRecordToBytes(list[i], out + sizeof(PresetContainerHeader) + i * kPresetRecordSize);
    // Must be the last step, as it covers the magic, the key and the records.
    writeLe32(out + total - 4, PresetCrc32(out, total - 4));
    if (size) *size = static_cast<std::uint32_t>(total);
    return out;
}

// Compares the names again after each group of suffixes is taken off; 0 is an exact match.
// "A(USB3.0)@WBRGB" against "A(USB3.0)" gives PRESET_E_MODE; "A(USB2.0)" against "A(USB3.0)"
// becomes "A" twice and gives PRESET_E_USB.
int PresetCheckModel(plat::wstring16_view stored, plat::wstring16_view own) {
    if (stored == own) return 0;
    // Taken off before the USB marks, since "(USB3.0)" is found only at the very end of a name.
    stripSuffix(stored, LVX_W("@WBRGB"));
    stripSuffix(own, LVX_W("@WBRGB"));
    if (stored == own) return PRESET_E_MODE;
    for (const plat::wchar16* usb : {LVX_W("(USB2.0)"), LVX_W("(USB3.0)")}) {
        stripSuffix(stored, usb);
        stripSuffix(own, usb);
    }
    return stored == own ? PRESET_E_USB : PRESET_E_MODEL;
}

// Null counts as an empty name, so two nulls match.
int PresetCheckModel(const plat::wchar16* stored, const plat::wchar16* own) {
    return PresetCheckModel(ownKey(stored), ownKey(own));
}

// One parser per layout number, n from 1 to 12, using entry n - 1 of kLayouts. The caller has
// chosen the layout by calling it, so the magic is not compared.
#define LVX_PRESET_PARSER(n)                                                                                 \
    int PresetParseV##n(const std::uint8_t* data, std::size_t size, const plat::wchar16* key,                \
                        PresetList& list) {                                                                  \
        return parseOld(kLayouts[(n)-1], data, size, key, list);                                             \
    }
LVX_PRESET_PARSER(1)
LVX_PRESET_PARSER(2)
LVX_PRESET_PARSER(3)
LVX_PRESET_PARSER(4)
LVX_PRESET_PARSER(5)
LVX_PRESET_PARSER(6)
LVX_PRESET_PARSER(7)
LVX_PRESET_PARSER(8)
LVX_PRESET_PARSER(9)
LVX_PRESET_PARSER(10)
LVX_PRESET_PARSER(11)
LVX_PRESET_PARSER(12)
#undef LVX_PRESET_PARSER

int PresetParseContainer(const std::uint8_t* data, std::size_t size, const plat::wchar16* key,
                         PresetList& list) {
    if (!data || size < kPresetOldContainerOverhead) return PRESET_E_FORMAT;
    if (std::memcmp(data, kPresetMagic, 16) == 0) return parseCurrent(data, size, key, list);
    for (std::size_t i = 0; i < kPresetOldMagicCount; ++i)
        if (std::memcmp(data, kPresetOldMagics[i], 16) == 0)
            return parseOld(kLayouts[kLayoutOfOldMagic[i]], data, size, key, list);
    return PRESET_E_FORMAT;
}

int PresetReadFile(const plat::wchar16* path, const plat::wchar16* key, PresetList& list) {
    if (!path || !*path) return PRESET_E_OPEN;
    const plat::wstring16 p(path, plat::wideLength(path, 32768));
    // Only a regular file: a folder, a device or a pipe is refused without waiting on it, also when it takes
    // the file's place while the file is opened.
    std::FILE* f = plat::openRegularFile(p);
    if (!f) return PRESET_E_OPEN;
    std::vector<std::uint8_t> bytes;
    bool tooLarge = false, failed = false;
    std::uint8_t buf[65536];
    for (;;) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, f);
        bytes.insert(bytes.end(), buf, buf + n);
        if (bytes.size() > kPresetMaxFileSize) {
            tooLarge = true;
            break;
        }
        if (n < sizeof buf) {
            failed = std::ferror(f) != 0;
            break;
        }
    }
    std::fclose(f);
    // PRESET_E_OPEN is kept for files that never opened; once open, a read error, an oversized
    // file and an empty one all count as bad format.
    if (tooLarge || failed || bytes.empty()) return PRESET_E_FORMAT;
    return PresetParseContainer(bytes.data(), bytes.size(), key, list);
}
