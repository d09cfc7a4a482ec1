/*
 * Answers queries on a ModelInfo record, treating null as having nothing, and ties the usbmodel
 * flag constants to ModelFlag at compile time.
 */
#include "core/usb/model_access.h"

#include "core/catalog/model_info.h"

namespace usbmodel {

std::uint64_t flags(const ModelInfo* model) {
    return model ? model->flags : 0;
}

bool resolution(const ModelInfo* model, unsigned index, std::uint32_t* width, std::uint32_t* height) {
    if (!model || index >= kModelMaxResolutions || index >= model->previewCount) return false;
    *width = model->res[index].width;
    *height = model->res[index].height;
    return true;
}

} // namespace usbmodel

// A ModelFlag bit that moves without its usbmodel copy stops the build here.
static_assert(usbmodel::kFlagRoi == ModelFlag::Roi);
static_assert(usbmodel::kFlagMono == ModelFlag::Mono);
static_assert(usbmodel::kFlagLevelRange == ModelFlag::LevelRange);
static_assert(usbmodel::kFlagInterruptPipe == ModelFlag::EventEndpoint);
