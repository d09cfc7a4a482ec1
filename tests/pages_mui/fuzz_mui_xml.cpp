// Fuzz target: our own reader of the MUI documents, and both load passes over what it reads. A document
// either reads or leaves the map as it was; every entry it leaves fits the text limit.
#include "pages/mui/mui_strings.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact copy, so a read past the end is caught.
    auto* copy = static_cast<std::uint8_t*>(std::malloc(size ? size : 1));
    if (!copy) return 0;
    if (size) std::memcpy(copy, data, size);
    const std::span<const std::uint8_t> bytes(copy, size);
    const MuiDocument doc = MuiReadXml(bytes);
    if (!doc.ok && !doc.nodes.empty()) std::abort();
    MuiStringMap map;
    std::vector<std::string> problems;
    map.apply(doc, true, problems);
    const MuiStringMap::Map base = map.entries();
    map.apply(doc, false, problems);
    if (map.entries().size() != base.size()) std::abort();
    for (const auto& [id, entry] : map.entries()) {
        if (entry.english != base.at(id).english || entry.english.empty()) std::abort();
        if (entry.english.size() > kMuiMaxText || entry.local.size() > kMuiMaxText) std::abort();
        if (!entry.local.empty() && MuiScanFormat(entry.local).kinds != MuiScanFormat(entry.english).kinds)
            std::abort();
        map.windowText(entry.english);
    }
    std::free(copy);
    return 0;
}
