#include "core/usb/model_access.h"

namespace usbmodel {
namespace {

// The leading fields of the model record, in their order.
struct RecordLayout {
    const void* name;
    std::uint64_t flags;
    std::uint32_t maxSpeed;
    std::uint32_t previewCount;
    std::uint32_t stillCount;
    std::uint32_t maxFan;
    std::uint32_t ioCount;
    float pixelWidth;
    float pixelHeight;
    struct {
        std::uint32_t width;
        std::uint32_t height;
    } res[16];
};

const RecordLayout* layout(const ModelInfo* m) { return reinterpret_cast<const RecordLayout*>(m); }

} // namespace

std::uint64_t flags(const ModelInfo* model) { return model ? layout(model)->flags : 0; }

bool resolution(const ModelInfo* model, unsigned index, std::uint32_t* width, std::uint32_t* height) {
    if (!model) return false;
    const RecordLayout* r = layout(model);
    if (index >= 16 || index >= r->previewCount) return false;
    *width = r->res[index].width;
    *height = r->res[index].height;
    return true;
}

} // namespace usbmodel
