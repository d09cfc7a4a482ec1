// The module's option word and log sink. Call sites test g_optionFlags against the mask of their level
// before they call LogPrint, so a disabled level never formats.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr std::uint32_t FLAG_LOG_ERROR = 0x100;
constexpr std::uint32_t FLAG_LOG_INFO = 0x200;
constexpr std::uint32_t FLAG_LOG_LUT = 0x1000;
constexpr std::uint32_t FLAG_IPP = 0x2000;
constexpr std::uint32_t FLAG_SIMD = 0x4000;
constexpr std::uint32_t FLAG_LOG_VERBOSE = 0x8000;
constexpr std::uint32_t FLAG_LOG_EXTRA = 0x10000;

// Masks of the log levels, tested at the call site.
constexpr std::uint32_t LOG_MASK_ERROR = 0x8300;
constexpr std::uint32_t LOG_MASK_INFO = 0x8200;
constexpr std::uint32_t LOG_MASK_VERBOSE = 0x8000;

extern std::uint32_t g_optionFlags;
extern std::FILE* g_logFile;

inline bool LogError() {
    return (g_optionFlags & LOG_MASK_ERROR) != 0;
}
inline bool LogInfo() {
    return (g_optionFlags & LOG_MASK_INFO) != 0;
}
inline bool LogVerbose() {
    return (g_optionFlags & LOG_MASK_VERBOSE) != 0;
}
// Lookup-table dumps: the table switch and verbose logging together. Every dump asks here.
inline bool LogLut() {
    return (g_optionFlags & FLAG_LOG_LUT) && (g_optionFlags & FLAG_LOG_VERBOSE);
}
inline bool LogExtra(std::uint32_t levelMask) {
    return (g_optionFlags & FLAG_LOG_EXTRA) && (g_optionFlags & levelMask);
}

#if defined(__MINGW32__)
// The run time's printf family follows C99 there (%hhx, %llu), which the checker must know.
#define LVX_PRINTF(f, a) __attribute__((format(__MINGW_PRINTF_FORMAT, f, a)))
#elif defined(__GNUC__)
#define LVX_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define LVX_PRINTF(f, a)
#endif

// Writes one line: "[h:mm:ss.mmm][tid]text" to the log file, or "#:[tid] text" to the debug output.
void LogPrint(const char* format, ...) LVX_PRINTF(1, 2);

// Logs one API call as "Velkor<name from its first '_'>: arg = (<arguments>)"; nothing for a name without
// '_'.
void TraceApi(const char* apiName, const char* format, ...) LVX_PRINTF(2, 3);
