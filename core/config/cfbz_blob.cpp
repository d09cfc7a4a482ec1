/*
 * Packs settings text into one buffer, a 12-byte header followed by a bzip2 stream, and unpacks it
 * again. Encoding compresses first and then applies the length limits; decoding checks the header
 * before its lengths size any buffer. Failed decoding leaves the caller's text untouched, while
 * failed encoding leaves the output vector empty.
 */
#include "core/config/cfbz_blob.h"

#include <bzlib.h>

#include <cstring>
#include <limits>

namespace {

// Low byte first whatever the host's byte order: 0x1234 is stored as 34 12 00 00.
void putU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t getU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

} // namespace

std::vector<std::uint8_t> CompressCfbz(std::string_view text) {
    // Keeps n * 11 below from overflowing unsigned int.
    if (text.size() > std::numeric_limits<unsigned int>::max() / 11) return {};
    const unsigned int n = static_cast<unsigned int>(text.size());
    unsigned int capacity = n * 11 / 10 + 1024;
    std::vector<std::uint8_t> blob(kCfbzHeaderSize + capacity);
    // capacity goes in as the room after the header and comes back as the packed size, which the
    // resize and the header then use.
    const int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(blob.data() + kCfbzHeaderSize), &capacity,
                                            const_cast<char*>(text.data()), n, 9, 0, 30);
    if (rc != BZ_OK) return {};
    blob.resize(kCfbzHeaderSize + capacity);
    std::memcpy(blob.data(), "CFBZ", 4);
    putU32(blob.data() + 4, capacity);
    putU32(blob.data() + 8, n);
    return blob;
}

HRESULT EncodeCfbz(std::string_view text, std::vector<std::uint8_t>& out) {
    out.clear();
    if (text.empty() || text.size() >= kCfbzLengthLimit) return E_INVALIDARG;
    std::vector<std::uint8_t> blob = CompressCfbz(text);
    // The first test catches the empty vector of a failed compression and keeps the subtraction
    // from wrapping.
    if (blob.size() <= kCfbzHeaderSize || blob.size() - kCfbzHeaderSize >= kCfbzLengthLimit)
        return E_INVALIDARG;
    out = std::move(blob);
    return S_OK;
}

bool CfbzFits(std::int32_t address, std::size_t size) {
    if (address < 0) return false;
    // Summed in 64 bits so that a large address cannot wrap. At address 0 the largest blob that
    // fits is 65536 - 192 = 65344 bytes.
    const std::uint64_t end = static_cast<std::uint64_t>(address) + kCfbzAreaOffset + size;
    return end <= kCfbzAreaSize;
}

bool ReadCfbzHeader(const std::uint8_t* bytes, std::size_t length, CfbzHeader* out) {
    if (!bytes || length < kCfbzHeaderSize || std::memcmp(bytes, "CFBZ", 4) != 0) return false;
    const std::uint32_t packed = getU32(bytes + 4);
    const std::uint32_t text = getU32(bytes + 8);
    if (packed == 0 || packed >= kCfbzLengthLimit || text == 0 || text >= kCfbzLengthLimit) return false;
    std::memcpy(out->magic, bytes, 4);
    out->packedLength = packed;
    out->textLength = text;
    return true;
}

bool DecompressCfbz(const CfbzHeader& header, const std::uint8_t* packed, std::size_t length,
                    std::string& text) {
    if (!packed || length != header.packedLength || header.packedLength == 0 ||
        header.packedLength >= kCfbzLengthLimit || header.textLength == 0 ||
        header.textLength >= kCfbzLengthLimit)
        return false;
    std::string out(header.textLength, '\0');
    unsigned int produced = header.textLength;
    const int rc = BZ2_bzBuffToBuffDecompress(out.data(), &produced,
                                              reinterpret_cast<char*>(const_cast<std::uint8_t*>(packed)),
                                              header.packedLength, 0, 0);
    // A stream longer than the declared text fails in bzip2 for lack of room; a shorter one
    // succeeds, and only the count reveals it.
    if (rc != BZ_OK || produced != header.textLength) return false;
    text = std::move(out);
    return true;
}

bool DecodeCfbz(const std::uint8_t* blob, std::size_t length, std::string& text) {
    CfbzHeader h;
    if (!ReadCfbzHeader(blob, length, &h)) return false;
    // Cannot wrap, as the header check has already required 12 bytes.
    if (length - kCfbzHeaderSize < h.packedLength) return false;
    return DecompressCfbz(h, blob + kCfbzHeaderSize, h.packedLength, text);
}
