/*
 * Lets the user choose logging by placing an empty or old file beside the module: the name that is
 * found decides both the file and the log bits.
 */
#include "core/runtime/log_file.h"

#include "core/runtime/log.h"
#include "platform/files.h"
#include "platform/host.h"

// Order is priority: when several of these files exist, the first that opens wins.
const LogFileRow LogFileTable[4] = {
    {LVX_W("verbose.log"), FLAG_LOG_VERBOSE},
    {LVX_W("debug.log"), FLAG_LOG_INFO},
    {LVX_W("error.log"), FLAG_LOG_ERROR},
    {LVX_W("log"), FLAG_LOG_VERBOSE},
};

plat::wstring16 LogFileName(plat::wstring16_view modulePath, const LogFileRow& row) {
    const std::size_t dot = modulePath.rfind(plat::wchar16('.'));
    if (dot == plat::wstring16_view::npos) return {};
    // The dot is kept, so "C:\a\cam.dll" gives "C:\a\cam.verbose.log".
    plat::wstring16 name(modulePath.substr(0, dot + 1));
    name += row.suffix;
    return name;
}

void OpenLogFile() {
    const plat::wstring16 module = plat::modulePath();
    if (module.empty()) return;
    for (const LogFileRow& row : LogFileTable) {
        const plat::wstring16 name = LogFileName(module, row);
        if (name.empty() || !plat::fileExists(name)) continue;
        // A file that exists but cannot be opened passes the search on to the next row.
        if (std::FILE* f = plat::openFile(name, "wt")) {
            g_logFile = f;
            g_optionFlags |= row.bits;
            return;
        }
    }
}
