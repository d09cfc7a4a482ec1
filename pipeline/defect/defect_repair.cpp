#include "pipeline/defect/defect_repair.h"

#include <mutex>

PLDefectRepairKernels& RepairKernels() {
    static PLDefectRepairKernels k;
    return k;
}

void PL_FilterDefects(std::int32_t count, const DefectEntry* entries, int width, int height,
                      std::vector<DefectEntry>* out) {
    out->clear();
    if (!entries || count <= 0) return;
    for (std::int32_t i = 0; i < count; ++i) {
        const DefectEntry& e = entries[i];
        if (e.interior == DEFECT_OUTSIDE) continue;
        if (e.x < 0 || e.y < 0 || e.x >= width || e.y >= height) continue;
        out->push_back(e);
    }
}

namespace {

thread_local std::vector<DefectEntry> t_filtered;

bool repairOn(PLContextBase* ctx) {
    if (!ctx->switches.defectFix) return false;
    std::lock_guard<std::mutex> g(ctx->paramMutex);
    return (ctx->params.flags & PL_FLAG_DEFECT) != 0;
}

} // namespace

void PL_RepairDefects(PLContext8* ctx, std::int32_t count, const DefectEntry* entries, int w, int h,
                      std::uint8_t* frame, const RECT* roi) {
    if (!ctx || !frame || count <= 0 || !entries || w <= 0 || h <= 0 || !repairOn(ctx)) return;
    const PLDefectRepairKernels& k = RepairKernels();
    const std::uint8_t f = ctx->pixelFormat;
    PL_FilterDefects(count, entries, w, h, &t_filtered);
    if (t_filtered.empty()) return;
    const auto n = static_cast<std::int32_t>(t_filtered.size());
    if (f <= 4 || f == 9 || f == 10) {
        auto fn = ctx->colour ? k.colorByte : k.monoByte;
        if (fn) fn(n, t_filtered.data(), w, h, frame, roi);
    } else if (f == 6 || f == 11) {
        if (k.yuv) k.yuv(n, t_filtered.data(), w, frame);
    }
}

void PL_RepairDefects(PLContext16* ctx, std::int32_t count, const DefectEntry* entries, int w, int h,
                      std::uint16_t* frame, const RECT* roi) {
    if (!ctx || !frame || count <= 0 || !entries || w <= 0 || h <= 0 || !repairOn(ctx)) return;
    const PLDefectRepairKernels& k = RepairKernels();
    const std::uint8_t f = ctx->pixelFormat;
    if (!(f <= 4 || f == 9 || f == 10)) return;
    PL_FilterDefects(count, entries, w, h, &t_filtered);
    if (t_filtered.empty()) return;
    auto fn = ctx->colour ? k.colorUshort : k.monoUshort;
    if (fn) fn(static_cast<std::int32_t>(t_filtered.size()), t_filtered.data(), w, h, frame, roi);
}
