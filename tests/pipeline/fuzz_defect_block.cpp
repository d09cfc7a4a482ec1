// Fuzz target: the EEPROM defect block parser on arbitrary bytes.
#include "pipeline/defect/defect_tables.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SerialIdSource fixed;
    // A fixed time and GUID make each run depend on the input alone, so a crash can be replayed.
    fixed.localTime = [] { return std::tm{}; };
    fixed.newGuid = [] { return GUID{}; };
    for (std::uint32_t tables : {1u, 2u, 3u}) {
        DefectTables t(tables, fixed);
        t.OnReadDefect(data, static_cast<std::uint32_t>(size));
        t.SelectDefectTable(0, false, false, 64, 48);
        // These arguments map to index 2, which exists only when there are three tables.
        t.SelectDefectTable(1, true, true, 1280, 960);
        for (std::int32_t i = 0; i < t.activeCount(); ++i) {
            // The volatile copy keeps the entry reads from being optimised away.
            volatile std::int16_t x = t.activeEntries()[i].x;
            (void)x;
        }
    }
    return 0;
}
