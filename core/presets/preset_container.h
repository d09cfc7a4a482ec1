// The preset container: the byte image of a camera's preset list, kept in the camera's settings store
// ("pgt", "pgt@WBRGB") and in ".pgt" preset files. A 16-byte format magic, the preset key (the model's
// display name, with "@WBRGB" in RGB white-balance mode) as 64 UTF-16 characters, the records, then the
// CRC-32 of everything before it. Older containers (a 32-character key and shorter records) are read and
// converted; only the current layout is written.
#pragma once

#include "core/presets/preset_record.h"
#include "platform/text.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using PresetList = std::vector<PresetRecord>;

// Result codes of the readers and of the camera's preset list.
constexpr int PRESET_OK = 0;
constexpr int PRESET_E_GENERIC = -1; // no memory, nothing stored
constexpr int PRESET_E_EMPTY_NAME = -2;
constexpr int PRESET_E_SAME_NAME = -3;
constexpr int PRESET_E_OPEN = -4;   // the file cannot be opened
constexpr int PRESET_E_FORMAT = -5; // bad size, unknown magic or CRC mismatch
constexpr int PRESET_E_MODEL = -6;  // another camera model
constexpr int PRESET_E_USB = -7;    // the same model on the other USB generation
constexpr int PRESET_E_MODE = -8;   // the same model in the other white-balance mode

// The text the preset page shows for a result code ("" for success; "Generic error." for unknown codes).
const char* PresetResultText(int code);

constexpr std::size_t kPresetKeyChars = 64;    // current layout
constexpr std::size_t kPresetOldKeyChars = 32; // older layouts
constexpr std::size_t kPresetRecordSize = 480;

// Current layout: magic, key, N records, CRC.
struct PresetContainerHeader {
    std::uint8_t magic[16];
    plat::wchar16 model[kPresetKeyChars];
};
static_assert(sizeof(PresetContainerHeader) == 144);
static_assert(offsetof(PresetContainerHeader, model) == 16);
constexpr std::size_t kPresetContainerOverhead = sizeof(PresetContainerHeader) + 4; // 148

// Older layouts: magic, 32-character key, N records of the layout's size, CRC.
struct PresetContainerHeaderOld {
    std::uint8_t magic[16];
    plat::wchar16 model[kPresetOldKeyChars];
};
static_assert(sizeof(PresetContainerHeaderOld) == 80);
static_assert(offsetof(PresetContainerHeaderOld, model) == 16);
constexpr std::size_t kPresetOldContainerOverhead = sizeof(PresetContainerHeaderOld) + 4; // 84

// The format magics: the current one, and one per older layout (the last layout has two).
extern const std::uint8_t kPresetMagic[16];
constexpr std::size_t kPresetOldMagicCount = 13;
extern const std::uint8_t kPresetOldMagics[kPresetOldMagicCount][16];
// Record size of the older layout that a magic of kPresetOldMagics marks (376 .. 464).
std::size_t PresetOldRecordSize(std::size_t oldMagicIndex);

// The standard CRC-32 (reflected 0x04C11DB7, initial 0xFFFFFFFF, final complement).
std::uint32_t PresetCrc32(const std::uint8_t* data, std::size_t size);

// Builds a current-layout container of the list under `key` (at most 63 characters are kept; the field is
// NUL-padded). Returns a block of 148 + 480 N bytes allocated with malloc (the caller frees it with free)
// and its size, or null when it cannot be allocated.
std::uint8_t* PresetSerialize(const PresetList& list, const plat::wchar16* key, std::uint32_t* size);

// 0 when the names are equal; -8 when they differ only by a trailing "@WBRGB"; -7 when they then differ only
// by a trailing "(USB2.0)" or "(USB3.0)"; otherwise -6. Names are read up to their NUL, at most 64
// characters.
int PresetCheckModel(const plat::wchar16* stored, const plat::wchar16* own);
int PresetCheckModel(plat::wstring16_view stored, plat::wstring16_view own);

// One older layout each: checks the key, the size and the CRC and converts the records into 480-byte
// records that replace the list. 0, a model code, or -5. The list is untouched on failure.
int PresetParseV1(const std::uint8_t* data, std::size_t size, const plat::wchar16* key, PresetList& list);
int PresetParseV2(const std::uint8_t* data, std::size_t size, const plat::wchar16* key, PresetList& list);
int PresetParseV3(const std::uint8_t* data, std::size_t size, const plat::wchar16* key, PresetList& list);
int PresetParseV4(const std::uint8_t* data, std::size_t size, const plat::wchar16* key, PresetList& list);
int PresetParseV5(const std::uint8_t* data, std::size_t size, const plat::wchar16* key, PresetList& list);
int PresetParseV6(const std::uint8_t* data, std::size_t size, const plat::wchar16* key, PresetList& list);
int PresetParseV7(const std::uint8_t* data, std::size_t size, const plat::wchar16* key, PresetList& list);
int PresetParseV8(const std::uint8_t* data, std::size_t size, const plat::wchar16* key, PresetList& list);
int PresetParseV9(const std::uint8_t* data, std::size_t size, const plat::wchar16* key, PresetList& list);
int PresetParseV10(const std::uint8_t* data, std::size_t size, const plat::wchar16* key, PresetList& list);
int PresetParseV11(const std::uint8_t* data, std::size_t size, const plat::wchar16* key, PresetList& list);
int PresetParseV12(const std::uint8_t* data, std::size_t size, const plat::wchar16* key, PresetList& list);

// A container of any layout (the stored preset list or a file's bytes): dispatches on the magic. Fewer
// than 84 bytes or an unknown magic give -5. The list is replaced only on success.
int PresetParseContainer(const std::uint8_t* data, std::size_t size, const plat::wchar16* key,
                         PresetList& list);

// The largest preset file read.
constexpr std::size_t kPresetMaxFileSize = 16u << 20;

// Reads a ".pgt" file of any layout: -4 when it cannot be opened as a regular file, -5 when it is empty or
// too large, else what PresetParseContainer answers.
int PresetReadFile(const plat::wchar16* path, const plat::wchar16* key, PresetList& list);
