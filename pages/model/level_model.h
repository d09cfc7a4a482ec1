// What the histogram page computes without a window: the level range of each channel as the edits show it,
// the rules for typed values, channel merges and dropped lines, and where the plot puts levels, ticks and
// curve points. Positions are computed in double; a plot without width or height never divides by zero.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pages {

// Channels of the page: 0 blue, 1 green, 2 red, 3 gray, 4 the three colour channels together.
constexpr int kChannelBlue = 0, kChannelGray = 3, kChannelRgb = 4;

// The camera's level range: lows and highs of blue, green, red and gray, 0 .. 255.
struct Levels {
    std::uint16_t low[4] = {0, 0, 0, 0};
    std::uint16_t high[4] = {255, 255, 255, 255};
    bool operator==(const Levels&) const = default;
};

struct LevelPair {
    int low = 0;
    int high = 255;
    bool operator==(const LevelPair&) const = default;
};

// The pair a channel shows: for channel 4 the smallest colour low and the largest colour high.
LevelPair ShownLevels(const Levels& levels, int channel);
// Channel 4 chosen: the colour lows all become their smallest value, the highs their largest (gray kept).
Levels MergeColourLevels(const Levels& levels);
// A pair put in order and, when equal, separated: low - 1 (not below 0), high + 1 (not above 255).
LevelPair OrderAndSeparate(LevelPair pair);

// An edit's text read as a signed decimal integer (blanks around it allowed) and clamped to 0 .. 255;
// nothing when it is not a number.
std::optional<int> ParseLevel(std::u16string_view text);
// A value typed into the low (or high) edit, applied to the range of a channel.
Levels ApplyTypedLow(const Levels& levels, int channel, int value);
Levels ApplyTypedHigh(const Levels& levels, int channel, int value);
// A level line dropped at `value` (0 .. 255): `lowLine` tells which line was dragged.
Levels ApplyDroppedLine(const Levels& levels, int channel, bool lowLine, int value);

// The plot rectangle of the canvas (right and bottom exclusive, as a client rectangle).
struct Plot {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right > left ? right - left : 0; }
    int Height() const { return bottom > top ? bottom - top : 0; }
};

// The x of a level v: left + trunc(v x width / 255).
int LevelX(const Plot& plot, int value);
// The level under x: trunc((x - left) x 255 / width) clamped to 0 .. 255; 0 on a plot without width.
int LevelAtX(const Plot& plot, int x);
// The x of a scale tick (50, 100, ...): left + (width x value) / 255 in integers.
int TickX(const Plot& plot, int value);
// Curve point i (0 .. 255) of a value with the curve's peak (above 0): x = left + trunc(i x (width / 255)),
// y = bottom - trunc(value / peak x height) - 1.
int CurveX(const Plot& plot, int i);
int CurveY(const Plot& plot, float value, float peak);

// Which line a point hits: 1 the low line, 2 the high line, 0 none. The lines stand at the shown levels of
// the channel; a hit lies within `tolerance` pixels of the line's x and within the plot's height.
int HitLevelLine(const Plot& plot, const Levels& levels, int channel, int x, int y, int tolerance);

} // namespace pages
