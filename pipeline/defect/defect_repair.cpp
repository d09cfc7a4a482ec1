/*
 * Repairs defective pixels in place, in frames of 8-bit or 16-bit samples. A call passes the
 * on/off gate, reduces the defect list to the entries that apply to this frame, and hands the rest
 * to a repair function chosen by pixel format and by colour or mono sensor. The function table is
 * shared by the whole process, while the reduced list belongs to the calling thread.
 */
#include "pipeline/defect/defect_repair.h"

#include "pipeline/stages/raw_stages.h"

#include <mutex>

PLDefectRepairKernels DefaultRepairKernels() {
    PLDefectRepairKernels k;
    k.colorByte = &RepairDefectsColorByte;
    k.monoByte = &RepairDefectsMonoByte;
    k.colorUshort = &RepairDefectsColorUshort;
    k.monoUshort = &RepairDefectsMonoUshort;
    k.yuv = &RepairDefectsYuv;
    return k;
}

PLDefectRepairKernels& RepairKernels() {
    // Built once, on first use. Callers get a reference, so a replaced pointer affects later
    // repairs in every context.
    static PLDefectRepairKernels k = DefaultRepairKernels();
    return k;
}

void PL_FilterDefects(std::int32_t count, const DefectEntry* entries, int width, int height,
                      std::vector<DefectEntry>* out, const RECT* roi) {
    out->clear();
    if (!entries || count <= 0) return;
    // The region replaces the frame bounds; the two are not intersected.
    const RECT area = roi ? *roi : RECT{0, 0, width, height};
    for (std::int32_t i = 0; i < count; ++i) {
        const DefectEntry& e = entries[i];
        if (e.interior == DEFECT_OUTSIDE) continue;
        if (e.x < area.left || e.y < area.top || e.x >= area.right || e.y >= area.bottom) continue;
        out->push_back(e);
    }
}

namespace {

// Reused between calls to save allocations. Its contents last until the next repair on the same
// thread.
thread_local std::vector<DefectEntry> t_filtered;

bool repairOn(PLContextBase* ctx) {
    if (!ctx->switches.defectFix) return false;
    std::lock_guard<std::mutex> g(ctx->paramMutex);
    // The lock covers just this read, so a flag changed during a repair takes effect with the next
    // frame.
    return (ctx->params.flags & PL_FLAG_DEFECT) != 0;
}

} // namespace

void PL_RepairDefects(PLContext8* ctx, std::int32_t count, const DefectEntry* entries, int w, int h,
                      std::uint8_t* frame, const RECT* roi) {
    if (!ctx || !frame || count <= 0 || !entries || w <= 0 || h <= 0 || !repairOn(ctx)) return;
    const PLDefectRepairKernels& k = RepairKernels();
    const std::uint8_t f = ctx->pixelFormat;
    PL_FilterDefects(count, entries, w, h, &t_filtered, roi);
    if (t_filtered.empty()) return;
    const auto n = static_cast<std::int32_t>(t_filtered.size());
    if (f <= 4 || f == 9 || f == 10) {
        auto fn = ctx->colour ? k.colorByte : k.monoByte;
        // An empty slot in the table means the frame is left unrepaired.
        if (fn) fn(n, t_filtered.data(), w, h, frame, roi);
    } else if (f == 6 || f == 11) {
        // Packed YUV frames are repaired in the frame they hold, the region of interest included.
        if (k.yuv) k.yuv(n, t_filtered.data(), w, h, frame, roi);
    }
}

void PL_RepairDefects(PLContext16* ctx, std::int32_t count, const DefectEntry* entries, int w, int h,
                      std::uint16_t* frame, const RECT* roi) {
    if (!ctx || !frame || count <= 0 || !entries || w <= 0 || h <= 0 || !repairOn(ctx)) return;
    const PLDefectRepairKernels& k = RepairKernels();
    const std::uint8_t f = ctx->pixelFormat;
    // The yuv repair takes byte samples, so the packed YUV formats have no branch here.
    if (!(f <= 4 || f == 9 || f == 10)) return;
    PL_FilterDefects(count, entries, w, h, &t_filtered, roi);
    if (t_filtered.empty()) return;
    auto fn = ctx->colour ? k.colorUshort : k.monoUshort;
    if (fn) fn(static_cast<std::int32_t>(t_filtered.size()), t_filtered.data(), w, h, frame, roi);
}
