// Fuzz target: the preset container reader, on any bytes as the stored list or a file's content. A container
// that loads serialises again to the same records.
#include "core/presets/preset_container.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact copy, so a read past the end is caught.
    auto* copy = static_cast<std::uint8_t*>(std::malloc(size ? size : 1));
    if (!copy) return 0;
    if (size) std::memcpy(copy, data, size);
    for (const plat::wchar16* key : {LVX_W("Arvo1C(USB2.0)"), LVX_W("Arvo1C(USB3.0)@WBRGB")}) {
        PresetList list;
        if (PresetParseContainer(copy, size, key, list) != PRESET_OK) continue;
        std::uint32_t n = 0;
        std::uint8_t* again = PresetSerialize(list, key, &n);
        if (!again) std::abort();
        PresetList back;
        if (PresetParseContainer(again, n, key, back) != PRESET_OK || back.size() != list.size())
            std::abort();
        for (std::size_t i = 0; i < list.size(); ++i)
            if (std::memcmp(&back[i], &list[i], sizeof(PresetRecord)) != 0) std::abort();
        std::free(again);
    }
    for (int v = 1; v <= 12; ++v) {
        PresetList list;
        using Parser = int (*)(const std::uint8_t*, std::size_t, const plat::wchar16*, PresetList&);
        static const Parser parsers[] = {PresetParseV1, PresetParseV2,  PresetParseV3,  PresetParseV4,
                                         PresetParseV5, PresetParseV6,  PresetParseV7,  PresetParseV8,
                                         PresetParseV9, PresetParseV10, PresetParseV11, PresetParseV12};
        (void)parsers[v - 1](copy, size, LVX_W("Arvo1C(USB2.0)"), list);
    }
    std::free(copy);
    return 0;
}
