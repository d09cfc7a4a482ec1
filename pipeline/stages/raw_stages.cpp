/*
 * Corrects samples of a frame in place, through three kinds of pass: replacing listed defects from
 * their neighbours, subtracting an offset per colour, and mapping each sample through a table per
 * colour. The exported functions for 8-bit and 16-bit raw frames only choose the sample type, and
 * for repairs the neighbour distance, then hand over to one template per pass; the YUV repair has
 * its own loop. Both repair loops first settle the frame size and origin through repairFrameOf,
 * then shift each entry from sensor to frame coordinates. No state is kept between calls, and bad
 * arguments leave the samples untouched.
 */
#include "pipeline/stages/raw_stages.h"

#include <algorithm>
#include <cstddef>

namespace {

// The frame a repair works on: its size and the origin of its first sample in sensor coordinates.
struct RepairFrame {
    int w = 0, h = 0;
    int left = 0, top = 0;
};

// Without a ROI the frame is the whole width x height at origin 0,0. With one, the size is the
// ROI's, cut to width and height, while the origin stays the ROI's own corner. An empty or
// inverted ROI gives false, and the callers then change nothing.
bool repairFrameOf(int width, int height, const RECT* roi, RepairFrame* out) {
    if (width <= 0 || height <= 0) return false;
    if (!roi) {
        *out = RepairFrame{width, height, 0, 0};
        return true;
    }
    if (roi->right <= roi->left || roi->bottom <= roi->top) return false;
    // The subtraction is done in 64 bits because the edges of a RECT can lie so far apart that a
    // 32-bit difference would overflow.
    const std::int64_t W = std::int64_t{roi->right} - roi->left;
    const std::int64_t H = std::int64_t{roi->bottom} - roi->top;
    *out = RepairFrame{static_cast<int>(std::min<std::int64_t>(W, width)),
                       static_cast<int>(std::min<std::int64_t>(H, height)), roi->left, roi->top};
    return true;
}

template <class S>
void repairImpl(std::int32_t count, const DefectEntry* entries, int width, int height, S* frame,
                const RECT* roi, int d) {
    RepairFrame f;
    if (count <= 0 || !entries || !frame || !repairFrameOf(width, height, roi, &f)) return;
    const int w = f.w, h = f.h;
    // The row step is the width of the repair frame, not the width argument: a 100-wide ROI in a
    // 640-wide call has rows of 100 samples.
    auto at = [&](int x, int y) -> S& { return frame[static_cast<std::size_t>(y) * w + x]; };
    // Repairs are written straight into the frame in table order, so an entry next to an earlier
    // one reads the already repaired value. Reordering the table can change the result.
    for (std::int32_t i = 0; i < count; ++i) {
        const DefectEntry& e = entries[i];
        if (e.interior == DEFECT_OUTSIDE) continue;
        // With a ROI origin of 100,50 the sensor position 105,52 becomes 5,2; positions left of or
        // above the origin turn negative and are skipped.
        const int x = e.x - f.left, y = e.y - f.top;
        if (x < 0 || y < 0 || x >= w || y >= h) continue;
        // The interior flag was set for the frame the table was prepared for, which need not be this one:
        // the mean is taken only when all four neighbours lie inside this frame (an entry away from every
        // border gets the mean under both the flag and the border rules).
        const bool inside = x >= d && x < w - d && y >= d && y < h - d;
        if (inside) {
            // Four 16-bit samples add up to at most 262140, which fits the 32-bit sum. The shift
            // drops the fraction: 10, 11, 11 and 11 give 43 >> 2 = 10.
            at(x, y) = static_cast<S>(
                (static_cast<std::uint32_t>(at(x, y - d)) + at(x, y + d) + at(x - d, y) + at(x + d, y)) >> 2);
        } else if (x < d) {
            // Columns are tested before rows, so a corner takes its horizontal neighbour. In a
            // frame too narrow to have one (w = 2, d = 2, x = 0) the sample stays as it is.
            if (x + d < w) at(x, y) = at(x + d, y);
        } else if (x >= w - d) {
            at(x, y) = at(x - d, y); // x >= d here
        } else if (y < d) {
            if (y + d < h) at(x, y) = at(x, y + d);
        } else if (y >= h - d) {
            at(x, y) = at(x, y - d); // y >= d here
        }
    }
}

template <class S>
void subtractImpl(std::uint32_t pattern, const S offsets[3], int width, int height, S* raw) {
    // BayerSiteColour masks its pattern to two bits, so without this test pattern 4 would be
    // handled as pattern 0.
    if (pattern > 3 || !raw || !offsets || width <= 0 || height <= 0) return;
    for (int y = 0; y < height; ++y) {
        S* row = raw + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        // A Bayer row alternates between two colours, so two offsets picked by column parity serve
        // the whole row. For pattern 0, even rows use green then red, odd rows blue then green.
        const S o[2] = {offsets[BayerSiteColour(pattern, y, 0)], offsets[BayerSiteColour(pattern, y, 1)]};
        for (int x = 0; x < width; ++x) {
            const S v = row[x], off = o[x & 1];
            // The comparison comes first because 5 - 8 cast back to a byte would wrap to 253
            // instead of stopping at 0.
            row[x] = v > off ? static_cast<S>(v - off) : S{0};
        }
    }
}

template <class S>
void wbLutImpl(std::uint32_t pattern, const S* red, const S* green, const S* blue, int width, int height,
               S* raw) {
    if (pattern > 3 || !raw || !red || !green || !blue || width <= 0 || height <= 0) return;
    const S* luts[3] = {red, green, blue};
    for (int y = 0; y < height; ++y) {
        S* row = raw + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        const S* l[2] = {luts[BayerSiteColour(pattern, y, 0)], luts[BayerSiteColour(pattern, y, 1)]};
        for (int x = 0; x < width; ++x)
            row[x] = l[x & 1][row[x]];
    }
}

} // namespace

void RepairDefectsColorByte(std::int32_t n, const DefectEntry* e, int w, int h, std::uint8_t* f,
                            const RECT* r) {
    repairImpl(n, e, w, h, f, r, 2);
}
void RepairDefectsMonoByte(std::int32_t n, const DefectEntry* e, int w, int h, std::uint8_t* f,
                           const RECT* r) {
    repairImpl(n, e, w, h, f, r, 1);
}
void RepairDefectsColorUshort(std::int32_t n, const DefectEntry* e, int w, int h, std::uint16_t* f,
                              const RECT* r) {
    repairImpl(n, e, w, h, f, r, 2);
}
void RepairDefectsMonoUshort(std::int32_t n, const DefectEntry* e, int w, int h, std::uint16_t* f,
                             const RECT* r) {
    repairImpl(n, e, w, h, f, r, 1);
}

void RepairDefectsYuv(std::int32_t count, const DefectEntry* entries, int width, int height,
                      std::uint8_t* frame, const RECT* roi) {
    RepairFrame f;
    if (count <= 0 || !entries || !frame || !repairFrameOf(width, height, roi, &f)) return;
    const std::size_t stride = static_cast<std::size_t>(f.w) * 2;
    for (std::int32_t i = 0; i < count; ++i) {
        const DefectEntry& e = entries[i];
        // Stricter than the raw repair, which drops only DEFECT_OUTSIDE: an entry with a flag
        // other than 1 is left alone, and there is no border replacement.
        if (e.interior != 1) continue;
        const int x = e.x - f.left, y = e.y - f.top;
        // Rows above and below, and for even x the pixels on either side, must lie in this frame.
        if (x < 1 || x >= f.w - 1 || y < 1 || y >= f.h - 1) continue;
        std::uint8_t* p = frame + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 2;
        // The stride is unsigned, so it is made signed before it is negated to step one row back.
        const unsigned above = p[-static_cast<std::ptrdiff_t>(stride)], below = p[stride];
        // Only the first byte of the pixel changes. Odd x with 100 above and 103 below gives 101;
        // even x with 90 and 92 at the sides as well gives 385 >> 2 = 96.
        if (x & 1)
            *p = static_cast<std::uint8_t>((above + below) >> 1);
        else
            *p = static_cast<std::uint8_t>((p[-2] + p[2] + above + below) >> 2);
    }
}

void SubtractBlackBalanceByte(std::uint32_t pattern, const std::uint8_t offsets[3], int width, int height,
                              std::uint8_t* raw) {
    subtractImpl(pattern, offsets, width, height, raw);
}
void SubtractBlackBalanceUshort(std::uint32_t pattern, const std::uint16_t offsets[3], int width, int height,
                                std::uint16_t* raw) {
    subtractImpl(pattern, offsets, width, height, raw);
}
void ApplyRawWBLutByte(std::uint32_t pattern, const std::uint8_t* red, const std::uint8_t* green,
                       const std::uint8_t* blue, int width, int height, std::uint8_t* raw) {
    wbLutImpl(pattern, red, green, blue, width, height, raw);
}
void ApplyRawWBLutUshort(std::uint32_t pattern, const std::uint16_t* red, const std::uint16_t* green,
                         const std::uint16_t* blue, int width, int height, std::uint16_t* raw) {
    wbLutImpl(pattern, red, green, blue, width, height, raw);
}
