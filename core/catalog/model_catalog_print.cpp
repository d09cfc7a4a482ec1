// A readable listing of the model catalog, one line per row.
#include "core/catalog/model_catalog_print.h"

#include "core/catalog/model_table.h"

#include <string>

void PrintModelCatalog(std::FILE* out) {
    // Row numbers printed below are positions in this span and are also passed to
    // ModelFactoryName, so the span must start at the table's first row.
    const auto rows = RegisteredModelRows();
    std::fprintf(out, "Model catalog: %zu rows, %zu product ids, %zu factories\n", rows.size(),
                 ModelProductIdCount(), ModelFactoryCount());
    std::fprintf(out, "%3s  %-16s %-11s %-18s %5s %3s %5s  %-32s %s\n", "row", "name", "product ids", "flags",
                 "speed", "fan", "pixel", "preview resolutions", "driver");
    std::size_t withDriver = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ModelTableEntry& row = rows[i];
        const ModelInfo& mi = *row.info;
        std::string pids;
        for (std::uint16_t pid : row.pid) {
            if (pid == 0) continue;
            // The longest piece is a comma, four hex digits and the terminator, 6 bytes in all. A
            // row with two ids gives "b134,b136".
            char buf[8];
            std::snprintf(buf, sizeof buf, "%s%04x", pids.empty() ? "" : ",", static_cast<unsigned>(pid));
            pids += buf;
        }
        std::string res;
        // The second bound keeps the loop inside res even if previewCount were larger than the
        // array.
        for (std::uint32_t r = 0; r < mi.previewCount && r < kModelMaxResolutions; ++r) {
            if (!res.empty()) res += ' ';
            res += std::to_string(mi.res[r].width) + 'x' + std::to_string(mi.res[r].height);
        }
        const char* factory = ModelFactoryName(i);
        if (row.factory != nullptr) ++withDriver;
        // Column widths repeat those of the header line and must change with it; 0x plus 16 digits
        // fills the 18 characters of the flags column.
        std::fprintf(out, "%3zu  %-16s %-11s 0x%016llx %5u %3u %5.2f  %-32s %s\n", i,
                     plat::toUtf8(mi.name).c_str(), pids.c_str(), static_cast<unsigned long long>(mi.flags),
                     mi.maxSpeed, mi.maxFan, static_cast<double>(mi.pixelWidth), res.c_str(),
                     factory ? factory : "?");
    }
    std::fprintf(out, "Rows whose driver is built in: %zu of %zu\n", withDriver, rows.size());
}
