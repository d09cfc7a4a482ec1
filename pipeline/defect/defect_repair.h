// Defect-pixel repair of a raw frame: the gate (DisableDefect switch, the context's defect flag), the choice
// of repair by pixel format and sensor, and the check of every entry against the frame it is applied to. The
// repair bodies are the raw-frame stages'; RepairKernels holds them, so that a test can watch the dispatch.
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
    void (*yuv)(std::int32_t count, const DefectEntry* e, int w, int h, std::uint8_t* frame,
                const RECT* roi) = nullptr;
};
// The repair bodies of the raw-frame stages.
PLDefectRepairKernels DefaultRepairKernels();
// The repair bodies in use: the defaults unless a test replaced them.
PLDefectRepairKernels& RepairKernels();

// Keeps the entries that lie inside a w x h frame (and were not moved out when the table was prepared); with
// a region of interest, the entries inside the region (sensor coordinates, right and bottom exclusive).
void PL_FilterDefects(std::int32_t count, const DefectEntry* entries, int width, int height,
                      std::vector<DefectEntry>* out, const RECT* roi = nullptr);

// The frame is w x h samples; with a region of interest it holds the region (at most w x h samples).
void PL_RepairDefects(PLContext8* ctx, std::int32_t count, const DefectEntry* entries, int width, int height,
                      std::uint8_t* frame, const RECT* roi);
void PL_RepairDefects(PLContext16* ctx, std::int32_t count, const DefectEntry* entries, int width, int height,
                      std::uint16_t* frame, const RECT* roi);
