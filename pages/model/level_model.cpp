/*
 * Applies edits to the level ranges and converts between levels and plot pixels. Each edit works
 * on a copy and returns it, leaving the caller's Levels unchanged. HitLevelLine takes the pair
 * from ShownLevels through LevelX, so hits are tested at the same pixels LevelX gives for drawing.
 * Typed and dropped values are clamped to 0 .. 255 before they are stored.
 */
#include "pages/model/level_model.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace pages {

namespace {

int Clamp255(long long v) {
    return static_cast<int>(std::clamp<long long>(v, 0, 255));
}

std::uint16_t U16(int v) {
    return static_cast<std::uint16_t>(Clamp255(v));
}

int SmallestColourLow(const Levels& l) {
    return std::min({l.low[0], l.low[1], l.low[2]});
}

int LargestColourHigh(const Levels& l) {
    return std::max({l.high[0], l.high[1], l.high[2]});
}

} // namespace

LevelPair ShownLevels(const Levels& levels, int channel) {
    // Channel 4 lies past the end of the four-element arrays, so it is answered before any
    // indexing. Other unknown channels get the default pair 0 .. 255.
    if (channel == kChannelRgb) return {SmallestColourLow(levels), LargestColourHigh(levels)};
    if (channel < 0 || channel > kChannelGray) return {};
    return {levels.low[channel], levels.high[channel]};
}

Levels MergeColourLevels(const Levels& levels) {
    Levels out = levels;
    const auto low = static_cast<std::uint16_t>(SmallestColourLow(levels));
    const auto high = static_cast<std::uint16_t>(LargestColourHigh(levels));
    for (int c = 0; c < 3; ++c) {
        out.low[c] = low;
        out.high[c] = high;
    }
    return out;
}

LevelPair OrderAndSeparate(LevelPair pair) {
    if (pair.low > pair.high) std::swap(pair.low, pair.high);
    // 100, 100 becomes 99, 101. At the ends only one side can move: 0, 0 gives 0, 1 and 255, 255
    // gives 254, 255.
    if (pair.low == pair.high) {
        pair.low = std::max(pair.low - 1, 0);
        pair.high = std::min(pair.high + 1, 255);
    }
    return pair;
}

std::optional<int> ParseLevel(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    const size_t digits = i;
    long long v = 0;
    // The running value is capped at 1000000, far above 255, so a long row of digits cannot
    // overflow and still clamps to 255.
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        v = std::min<long long>(v * 10 + (text[i] - u'0'), 1000000);
    // A sign or blanks without a digit are not a number, and neither is an empty text.
    if (i == digits) return std::nullopt;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    if (i != text.size()) return std::nullopt;
    return Clamp255(negative ? -v : v);
}

Levels ApplyTypedLow(const Levels& levels, int channel, int value) {
    Levels out = levels;
    const int v = Clamp255(value);
    if (channel == kChannelRgb) {
        // The typed low is weighed against the largest colour high: 200 against 150 gives all
        // three colours 150 .. 200, so the typed value becomes the high. Gray is kept.
        const int m = LargestColourHigh(levels);
        for (int c = 0; c < 3; ++c) {
            out.low[c] = U16(std::min(v, m));
            out.high[c] = U16(std::max(v, m));
        }
    } else if (channel >= 0 && channel <= kChannelGray) {
        out.low[channel] = U16(v);
        // A low typed above the high trades places with it. Equal values stay equal here, whereas
        // ApplyDroppedLine separates them.
        if (out.high[channel] < out.low[channel]) std::swap(out.low[channel], out.high[channel]);
    }
    return out;
}

Levels ApplyTypedHigh(const Levels& levels, int channel, int value) {
    Levels out = levels;
    const int v = Clamp255(value);
    if (channel == kChannelRgb) {
        // The mirror of ApplyTypedLow: 20 typed against a smallest low of 50 gives 20 .. 50.
        const int m = SmallestColourLow(levels);
        for (int c = 0; c < 3; ++c) {
            out.high[c] = U16(std::max(v, m));
            out.low[c] = U16(std::min(v, m));
        }
    } else if (channel >= 0 && channel <= kChannelGray) {
        out.high[channel] = U16(v);
        if (out.high[channel] < out.low[channel]) std::swap(out.low[channel], out.high[channel]);
    }
    return out;
}

Levels ApplyDroppedLine(const Levels& levels, int channel, bool lowLine, int value) {
    Levels out = levels;
    const std::uint16_t v = U16(value);
    if (channel == kChannelRgb) {
        for (int c = 0; c < 3; ++c)
            (lowLine ? out.low[c] : out.high[c]) = v;
    } else if (channel >= 0 && channel <= kChannelGray) {
        (lowLine ? out.low[channel] : out.high[channel]) = v;
        // A line dragged past the other takes over its role: the low line dropped at 180 with the
        // high at 150 gives 150 .. 180.
        const LevelPair p = OrderAndSeparate({out.low[channel], out.high[channel]});
        out.low[channel] = U16(p.low);
        out.high[channel] = U16(p.high);
    }
    return out;
}

int LevelX(const Plot& plot, int value) {
    return plot.left +
           static_cast<int>(std::trunc(Clamp255(value) * static_cast<double>(plot.Width()) / 255.0));
}

int LevelAtX(const Plot& plot, int x) {
    const int w = plot.Width();
    if (w <= 0) return 0;
    const double v = std::trunc((static_cast<double>(x) - plot.left) * 255.0 / w);
    // Limited as a double first so that a far-off x still fits the cast. Truncating in both
    // directions can lose a level: with left 10 and width 300, LevelX puts level 100 at x 127, but
    // x 127 reads back as 99.
    return Clamp255(static_cast<long long>(std::clamp(v, -1.0, 256.0)));
}

int TickX(const Plot& plot, int value) {
    // Multiplied before dividing, in 64 bits: width 300 and value 50 give 15000 / 255 = 58. Unlike
    // LevelX, the value is not clamped.
    return plot.left + static_cast<int>(static_cast<long long>(plot.Width()) * value / 255);
}

int CurveX(const Plot& plot, int i) {
    return plot.left + static_cast<int>(std::trunc(i * (plot.Width() / 255.0)));
}

int CurveY(const Plot& plot, float value, float peak) {
    // Written as "not above 0" so that a NaN peak is caught too; the curve then lies on the plot's
    // last row.
    if (!(peak > 0.0f) || !std::isfinite(peak)) return plot.bottom - 1;
    double ratio = static_cast<double>(value) / peak;
    if (!std::isfinite(ratio)) ratio = 0.0;
    ratio = std::clamp(ratio, 0.0, 1.0);
    return plot.bottom - static_cast<int>(std::trunc(ratio * plot.Height())) - 1;
}

int HitLevelLine(const Plot& plot, const Levels& levels, int channel, int x, int y, int tolerance) {
    if (plot.Width() <= 0 || y < plot.top || y > plot.bottom) return 0;
    const LevelPair shown = ShownLevels(levels, channel);
    // The low line is tested first, so it wins where both lines are within the tolerance.
    if (std::abs(x - LevelX(plot, shown.low)) <= tolerance) return 1;
    if (std::abs(x - LevelX(plot, shown.high)) <= tolerance) return 2;
    return 0;
}

} // namespace pages
