/*
 * Formats log text in fixed stack buffers and writes each line to g_logFile or, while that is
 * null, to the debug output. TraceApi goes through LogPrint, and neither tests g_optionFlags: the
 * level check belongs to the caller.
 */
#include "core/runtime/log.h"

#include "platform/clock.h"
#include "platform/host.h"
#include "platform/sync.h"

#include <cstdarg>
#include <cstring>

std::uint32_t g_optionFlags = 0;
std::FILE* g_logFile = nullptr;

// Texts longer than the line buffers are cut on purpose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif

namespace {

void writeLine(const char* text) {
    if (g_logFile) {
        const std::uint32_t t = plat::clock().tickCount();
        // A tick count of 3723004 prints as 1:02:03.004. The 32-bit count wraps after about 49
        // days, and the hours then start again from 0.
        std::fprintf(g_logFile, "[%u:%02u:%02u.%03u][%u]%s\n", t / 3600000u, t / 1000u % 3600u / 60u,
                     t / 1000u % 60u, t % 1000u, plat::currentThreadId(), text);
        std::fflush(g_logFile);
        return;
    }
    char line[2048];
    std::snprintf(line, sizeof line, "#:[%u] %s\n", plat::currentThreadId(), text);
    plat::debugOutput(line);
}

} // namespace

void LogPrint(const char* format, ...) {
    char text[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    writeLine(text);
}

void TraceApi(const char* apiName, const char* format, ...) {
    // The part before the first '_' is replaced: "Abc_Open" is logged as "Velkor_Open".
    const char* tail = apiName ? std::strchr(apiName, '_') : nullptr;
    if (!tail) return;
    char args[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(args, sizeof args, format, ap);
    va_end(ap);
    LogPrint("%s%s: arg = (%s)", "Velkor", tail, args);
}
