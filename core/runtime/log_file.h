// The log file next to the module: opened at load only when a file of one of the table's names already
// exists there (the module's path with everything after its last '.' replaced by the suffix).
#pragma once

#include "platform/text.h"

#include <cstdint>

struct LogFileRow {
    const plat::wchar16* suffix;
    std::uint32_t bits; // ORed into g_optionFlags when this row's file is opened
};

extern const LogFileRow LogFileTable[4];

// The name a row looks for next to `modulePath`; empty when the path has no '.'.
plat::wstring16 LogFileName(plat::wstring16_view modulePath, const LogFileRow& row);

// Tries the rows in order; the first existing file that opens (mode "wt", old content discarded) becomes
// g_logFile and its bits are ORed into g_optionFlags. Never creates a file.
void OpenLogFile();
