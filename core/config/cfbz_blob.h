// The settings blob kept in a camera's EEPROM user area: a 12-byte header ("CFBZ", packed length, text
// length, little-endian) and one bzip2 stream of the store's INI text.
#pragma once

#include "platform/types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct CfbzHeader {
    char magic[4];
    std::uint32_t packedLength;
    std::uint32_t textLength;
};
static_assert(sizeof(CfbzHeader) == 12);
static_assert(offsetof(CfbzHeader, packedLength) == 4);
static_assert(offsetof(CfbzHeader, textLength) == 8);

constexpr std::uint32_t kCfbzHeaderSize = 12;
constexpr std::uint32_t kCfbzLengthLimit = 0x10000; // both lengths must stay below it
// The EEPROM user data area: 0x10000 bytes, the first 192 hold the name block; a blob at address A lies at
// byte A + 192.
constexpr std::uint32_t kCfbzAreaSize = 0x10000;
constexpr std::uint32_t kCfbzAreaOffset = 192;

// The whole blob (header and data) for a narrow text; empty when bzip2 fails (block size 9, work factor 30).
std::vector<std::uint8_t> CompressCfbz(std::string_view text);

// The blob for a text, refused (E_INVALIDARG, `out` empty) when the text is empty, when compression fails,
// or when either length would reach 0x10000 so that the blob could never be read back.
HRESULT EncodeCfbz(std::string_view text, std::vector<std::uint8_t>& out);

// True when a blob of `size` bytes written at address A fits wholly in the user area.
bool CfbzFits(std::int32_t address, std::size_t size);

// Reads the header from the first 12 bytes: true when there are 12 bytes, the magic is "CFBZ" and both
// lengths are 1 to 0xFFFF.
bool ReadCfbzHeader(const std::uint8_t* bytes, std::size_t length, CfbzHeader* out);

// Decompresses the packed data of a checked header. `length` must equal the packed length; the text is
// returned only when bzip2 succeeds and gives exactly the text length.
bool DecompressCfbz(const CfbzHeader& header, const std::uint8_t* packed, std::size_t length,
                    std::string& text);

// Header and data in one buffer (at least 12 + packed length bytes; bytes after the data are ignored).
bool DecodeCfbz(const std::uint8_t* blob, std::size_t length, std::string& text);
