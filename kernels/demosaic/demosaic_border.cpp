/*
 * Works out demosaiced pixels near the frame's edge, where a 3x3 window can reach outside, from
 * whichever neighbours exist. The ring, small-frame and whole-frame passes differ only in the
 * pixels they visit, and apply the same per-pixel rule to each. The ring and the small-frame pass
 * divide frames by their shorter side, so no frame is handled by both. No state is kept and pixel
 * values come from the raw mosaic alone, so bands of rows can be done in any order.
 */
#include "kernels/demosaic/demosaic.h"
#include "kernels/demosaic/demosaic_image.h"

namespace lvx::demosaic {

namespace {

// The border rule's three samples of the pixel at (r, c). The in-frame neighbours of a pixel are its left and
// right ones, its upper and lower ones and its corners; each of those groups has one colour.
template <typename T>
void BorderValues(int pattern, const std::uint8_t* table, const RawView<T>& raw, int maxval, int r, int c,
                  T px[3]) {
    const bool left = c > 0, right = c<raw.width - 1, up = r> 0, down = r < raw.height - 1;
    const T* const mid = raw.row(r) + c;
    // Outside the frame the pointer falls back to the pixel's own row, so above[0] and below[0]
    // can be read without a test; add then drops the value because up or down is false.
    const T* const above = up ? mid - raw.stride : mid;
    const T* const below = down ? mid + raw.stride : mid;
    int sum[3] = {0, 0, 0};
    int count[3] = {0, 0, 0};
    auto add = [&](int k, bool has, int v) {
        sum[k] += has ? v : 0;
        count[k] += has ? 1 : 0;
    };
    // Columns c - 1 and c + 1 have the same parity, so one lookup serves both sides. ChannelAt
    // uses just the low bit, so c + 1 may equal the width.
    const int sides = ChannelAt(table, pattern, r, c + 1);
    add(sides, left, left ? mid[-1] : 0);
    add(sides, right, right ? mid[1] : 0);
    const int ends = ChannelAt(table, pattern, r + 1, c);
    add(ends, up, above[0]);
    add(ends, down, below[0]);
    const int corners = ChannelAt(table, pattern, r + 1, c + 1);
    // The corner reads need their own guards: at column 0, above[-1] would lie before the row.
    add(corners, up && left, up && left ? above[-1] : 0);
    add(corners, up && right, up && right ? above[1] : 0);
    add(corners, down && left, down && left ? below[-1] : 0);
    add(corners, down && right, down && right ? below[1] : 0);
    const int own = ChannelAt(table, pattern, r, c);
    const int v = *mid;
    for (int k = 0; k < 3; ++k) {
        if (k == own) {
            px[k] = static_cast<T>(v);
        } else if (count[k] == 0) {
            // Happens in frames one pixel wide or high, which have no corners: a 1 x 1 frame gives
            // its sample to all three colours.
            px[k] = ClampTo<T>(v, maxval);
        } else {
            // The truncated mean (the sums are not negative).
            const int m = sum[k] / count[k];
            // At a red top-left pixel with green 10 to the right and 13 below, sum is 23 and count
            // 2, so green becomes 11.
            px[k] = static_cast<T>(m > maxval ? maxval : m);
        }
    }
}

template <typename T>
void BorderPixel(int pattern, const std::uint8_t* table, const RawView<T>& raw, const OutView<T>& out,
                 int maxval, int r, int c) {
    T v[3];
    BorderValues(pattern, table, raw, maxval, r, c, v);
    T* px = out.px(r, c);
    // Three samples are written whatever the pixel size, so a fourth one keeps what the output
    // held.
    px[0] = v[0];
    px[1] = v[1];
    px[2] = v[2];
}

} // namespace

template <typename T>
void BorderSamples(int pattern, const std::uint8_t* table, const RawView<T>& raw, int maxval, int r, int c,
                   T px[3]) {
    BorderValues(pattern, table, raw, maxval, r, c, px);
}
template void BorderSamples<std::uint8_t>(int, const std::uint8_t*, const RawView<std::uint8_t>&, int, int,
                                          int, std::uint8_t*);
template void BorderSamples<std::uint16_t>(int, const std::uint8_t*, const RawView<std::uint16_t>&, int, int,
                                           int, std::uint16_t*);

template <typename T>
void BorderPass(int pattern, const std::uint8_t* table, const RawView<T>& raw, const OutView<T>& out,
                int maxval, bool everyPixel) {
    const int w = raw.width;
    const int h = raw.height;
    if (w <= 0 || h <= 0) return;
    if (everyPixel) {
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                BorderPixel(pattern, table, raw, out, maxval, r, c);
        return;
    }
    BorderRing(pattern, table, raw, out, maxval, 0, h);
}

template <typename T>
void BorderRing(int pattern, const std::uint8_t* table, const RawView<T>& raw, const OutView<T>& out,
                int maxval, int rowBegin, int rowEnd) {
    const int w = raw.width;
    const int h = raw.height;
    // True when the shorter side is under 4 (3 / 2 = 1, 4 / 2 = 2). With width 3, columns 1 and w
    // - 2 below would be the same pixel.
    if (w <= 0 || h <= 0 || std::min(w, h) / 2 < 2) return;
    for (int r = std::max(rowBegin, 0); r < std::min(rowEnd, h); ++r) {
        // With h = 6, rows 0, 1, 4 and 5 are written whole, and rows 2 and 3 only at two columns
        // on each side.
        if (r < 2 || r >= h - 2) {
            for (int c = 0; c < w; ++c)
                BorderPixel(pattern, table, raw, out, maxval, r, c);
        } else {
            BorderPixel(pattern, table, raw, out, maxval, r, 0);
            BorderPixel(pattern, table, raw, out, maxval, r, 1);
            BorderPixel(pattern, table, raw, out, maxval, r, w - 2);
            BorderPixel(pattern, table, raw, out, maxval, r, w - 1);
        }
    }
}

template <typename T>
bool SmallFrameRows(int pattern, const std::uint8_t* table, const RawView<T>& raw, const OutView<T>& out,
                    int maxval, int rowBegin, int rowEnd) {
    // The counterpart of the limit in BorderRing. The answer depends on the frame alone, so it is
    // true even for an empty row range.
    if (std::min(raw.width, raw.height) >= 4) return false;
    for (int r = std::max(rowBegin, 0); r < std::min(rowEnd, raw.height); ++r)
        for (int c = 0; c < raw.width; ++c)
            BorderPixel(pattern, table, raw, out, maxval, r, c);
    return true;
}
template bool SmallFrameRows<std::uint8_t>(int, const std::uint8_t*, const RawView<std::uint8_t>&,
                                           const OutView<std::uint8_t>&, int, int, int);
template bool SmallFrameRows<std::uint16_t>(int, const std::uint8_t*, const RawView<std::uint16_t>&,
                                            const OutView<std::uint16_t>&, int, int, int);

template void BorderPass<std::uint8_t>(int, const std::uint8_t*, const RawView<std::uint8_t>&,
                                       const OutView<std::uint8_t>&, int, bool);
template void BorderPass<std::uint16_t>(int, const std::uint8_t*, const RawView<std::uint16_t>&,
                                        const OutView<std::uint16_t>&, int, bool);
template void BorderRing<std::uint8_t>(int, const std::uint8_t*, const RawView<std::uint8_t>&,
                                       const OutView<std::uint8_t>&, int, int, int);
template void BorderRing<std::uint16_t>(int, const std::uint8_t*, const RawView<std::uint16_t>&,
                                        const OutView<std::uint16_t>&, int, int, int);

} // namespace lvx::demosaic

using namespace lvx::demosaic;

void DemosaicBorderByte(int pattern, const std::uint8_t* channelTable, const std::uint8_t* raw,
                        std::uint8_t* out, int width, int height, std::uint8_t bits, std::uint8_t spp,
                        bool topDown) {
    if (pattern < 0 || pattern > 3 || width <= 0 || height <= 0) return;
    // The raw rows are packed, with the width as stride. Passing false limits the work to the
    // ring, so a frame with a side under 4 is left unwritten.
    BorderPass(pattern, channelTable, RawView<std::uint8_t>{raw, width, height, width},
               OutView<std::uint8_t>::Make(out, width, height, spp, topDown), MaxValue(1, bits), false);
}

void DemosaicBorderUshort(int pattern, const std::uint8_t* channelTable, const std::uint16_t* raw,
                          std::uint16_t* out, int width, int height, std::uint8_t bits, std::uint8_t spp,
                          bool topDown) {
    if (pattern < 0 || pattern > 3 || width <= 0 || height <= 0) return;
    // With 10 bits the cap is 0xFFFF >> 6 = 1023.
    BorderPass(pattern, channelTable, RawView<std::uint16_t>{raw, width, height, width},
               OutView<std::uint16_t>::Make(out, width, height, spp, topDown), MaxValue(2, bits), false);
}
