// Fuzz target: numbers typed into the pages. Whatever the text, an accepted exposure time lies within the
// camera's range and an accepted cooling target within -300 .. 300 tenths; nothing reads past the text.
#include "pages/model/cooling_model.h"
#include "pages/model/exposure_model.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto* copy = static_cast<char*>(std::malloc(size ? size : 1));
    if (!copy) return 0;
    if (size) std::memcpy(copy, data, size);
    const std::string_view text(copy, size);
    const pages::TimeInput time = pages::ParseExposureMs(text, 100, 15000000);
    if (time.status == pages::TimeInputStatus::Ok && (time.us < 100 || time.us > 15000000)) std::abort();
    const pages::TargetInput target = pages::ParseCoolingTarget(text);
    if (target.status == pages::TargetInputStatus::Ok &&
        (target.tenths < pages::kCoolingTargetMin || target.tenths > pages::kCoolingTargetMax))
        std::abort();
    std::u16string wide(text.begin(), text.end());
    if (pages::ParseCoolingTarget(std::u16string_view(wide)).status != target.status) std::abort();
    std::free(copy);
    return 0;
}
