// Defect-pixel repair of a raw frame: the gate (DisableDefect switch, the context's defect flag), the choice
// of repair by pixel format and sensor, and the check of every entry against the frame it is applied to. The
// repair bodies belong to the raw-frame stages and are reached through RepairKernels.
#pragma once

#include "pipeline/context/pl_context.h"
#include "pipeline/defect/defect_tables.h"

#include <cstdint>
#include <vector>

struct PLDefectRepairKernels {
    void (*colorByte)(std::int32_t count, const DefectEntry* e, int w, int h, std::uint8_t* frame,
                      const RECT* roi) = nullptr;
    void (*monoByte)(std::int32_t count, const DefectEntry* e, int w, int h, std::uint8_t* frame,
                     const RECT* roi) = nullptr;
    void (*colorUshort)(std::int32_t count, const DefectEntry* e, int w, int h, std::uint16_t* frame,
                        const RECT* roi) = nullptr;
    void (*monoUshort)(std::int32_t count, const DefectEntry* e, int w, int h, std::uint16_t* frame,
                       const RECT* roi) = nullptr;
    void (*yuv)(std::int32_t count, const DefectEntry* e, int w, std::uint8_t* frame) = nullptr;
};
// The repair bodies in use; filled once at start-up, read-only afterwards.
PLDefectRepairKernels& RepairKernels();

// Keeps the entries that lie inside a w x h frame (and were not moved out when the table was prepared).
void PL_FilterDefects(std::int32_t count, const DefectEntry* entries, int width, int height,
                      std::vector<DefectEntry>* out);

// The frame is w x h samples (a region of interest, when given, lies inside it).
void PL_RepairDefects(PLContext8* ctx, std::int32_t count, const DefectEntry* entries, int width, int height,
                      std::uint8_t* frame, const RECT* roi);
void PL_RepairDefects(PLContext16* ctx, std::int32_t count, const DefectEntry* entries, int width, int height,
                      std::uint16_t* frame, const RECT* roi);
