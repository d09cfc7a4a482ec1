// Fuzz target: the EEPROM settings blob decoder must refuse or decode any bytes without reading outside them.
#include "core/config/cfbz_blob.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text;
    if (DecodeCfbz(data, size, text)) {
        // A decoded text encodes back to a blob that decodes to the same text.
        std::vector<std::uint8_t> blob;
        if (EncodeCfbz(text, blob) == S_OK) {
            std::string again;
            if (!DecodeCfbz(blob.data(), blob.size(), again) || again != text) __builtin_trap();
        }
    }
    return 0;
}
