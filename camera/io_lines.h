// The I/O-line codes the camera object checks and persists: one table serves the checks of IoControl and
// the restore at the first open. Odd codes read, even codes write.
#pragma once

#include <cstdint>
#include <cstdio>

namespace iolines {

struct Row {
    bool persist; // the value written is kept in the settings under "Io<line>x<code>"
    std::uint32_t code;
    std::uint32_t minimum, maximum; // compared unsigned
};

inline constexpr Row kRows[] = {
    {true, 4, 0, 1},        {true, 6, 0, 5},        {true, 8, 0, 1},
    {true, 10, 0, 1},       {true, 12, 0, 20000},   {true, 16, 0, 5000000},
    {true, 18, 1, 65535},   {true, 20, 0, 2},       {true, 22, 1, 65535},
    {true, 30, 0, 2},       {true, 32, 0, 3},       {true, 34, 0, 1},
    {true, 36, 0, 5000000}, {true, 38, 0, 5000000}, {true, 40, 0, 4294967295u},
    {true, 48, 0, 1},       {true, 50, 0, 16384},   {true, 52, 0, 16384},
    {false, 42, 0, 1},      {false, 46, 0, 1},      {false, 44, 0, 4},
};

// Codes that exist once for the camera: they act on line 0 whatever line is named.
inline constexpr std::uint32_t kGlobalCodes[] = {9,  10, 17, 18, 19, 20, 21, 22, 29,
                                                 30, 39, 40, 47, 48, 49, 50, 51, 52};

// The line-mode value the settings keep under the key formed with line 0 and code 14.
inline constexpr std::uint32_t kLineModeCode = 14;

inline const Row* Find(std::uint32_t code) {
    for (const Row& r : kRows)
        if (r.code == code) return &r;
    return nullptr;
}

inline bool IsGlobal(std::uint32_t code) {
    for (std::uint32_t c : kGlobalCodes)
        if (c == code) return true;
    return false;
}

// The settings key of a line's code ("Io%ux%u").
struct Key {
    char text[32];
    Key(std::uint32_t line, std::uint32_t code) { std::snprintf(text, sizeof text, "Io%ux%u", line, code); }
};

} // namespace iolines
