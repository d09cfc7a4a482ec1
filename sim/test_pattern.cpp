// The picture a simulated camera's frames carry (colour bars and a corner square through the Bayer mosaic),
// rendered here for the plain camera and every board, and the 68-byte trailer's sequence number and device
// tick.
#include "sim/test_pattern.h"

#include "sim/sim_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim {

namespace {

// Colour bars: R, G, B on/off.
constexpr std::uint8_t kBars[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                      {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
// Colour of each cell position (row-major 2x2) per pattern: 0 R, 1 G, 2 B.
constexpr std::uint8_t kCells[4][4] = {{1, 0, 2, 1},  // GRBG
                                       {0, 1, 1, 2},  // RGGB
                                       {2, 1, 1, 0},  // BGGR
                                       {1, 2, 0, 1}}; // GBRG

} // namespace

// Needs f.bits below 32 for the shift. The corner test comes first, so the 4x4 square replaces the
// bars there and stands out by its full-scale level.
void PatternColour(const FrameFormat& f, std::uint32_t x, std::uint32_t y, std::uint32_t rgb[3]) {
    const std::uint32_t full = (1u << f.bits) - 1;
    if (x < 4 && y < 4) {
        rgb[0] = rgb[1] = rgb[2] = full;
        return;
    }
    // Divides before multiplying, so the level is rounded down: 8 bits give 255 / 4 * 3 = 189, 12
    // bits give 3069.
    const std::uint32_t level = full / 4 * 3;
    // At width 64, x = 20 gives 160 / 64 = bar 2; a zero width falls back to bar 0 instead of
    // dividing by zero.
    const std::uint32_t bar = f.width ? x * 8 / f.width : 0;
    for (int c = 0; c < 3; ++c)
        rgb[c] = kBars[bar & 7][c] ? level : 0;
}

// A bayer code above 3 has no mosaic and yields the mean of the three channels. Otherwise the
// parities of x and y pick the cell: code 0 at x = 0, y = 1 reads entry 2, blue.
std::uint32_t PatternSample(const FrameFormat& f, std::uint32_t x, std::uint32_t y) {
    std::uint32_t rgb[3];
    PatternColour(f, x, y, rgb);
    if (f.bayer > 3) return (rgb[0] + rgb[1] + rgb[2]) / 3;
    return rgb[kCells[f.bayer][(y & 1) * 2 + (x & 1)]];
}

// Maps a row to an earlier one with the same samples. Below the square only the row's parity
// matters, so row 6 gives 4 and row 7 gives 5. The result never exceeds y, which lets RenderFrame
// copy a row it has already drawn.
std::uint32_t PatternRowOf(std::uint32_t y) {
    constexpr std::uint32_t corner = 4; // rows of the corner square
    return y < corner + 2 ? y : corner + (y & 1);
}

FrameLook LookOf(const FrameFormat& f) {
    FrameLook l;
    l.width = f.width;
    l.rows = f.height;
    l.bytesPerSample = f.bytesPerSample;
    l.bits = f.bits;
    l.bayer = f.bayer;
    l.trailer = f.trailer;
    return l;
}

void RenderFrame(const FrameLook& look, std::vector<std::uint8_t>& frame) {
    FrameFormat f;
    f.width = look.width;
    f.height = look.rows;
    f.bits = look.bits;
    f.bayer = look.bayer;
    const std::uint32_t full = (1u << look.bits) - 1;
    const std::size_t rowBytes = static_cast<std::size_t>(look.width) * look.bytesPerSample;
    const std::size_t imageBytes = rowBytes * look.rows;
    frame.resize(imageBytes + look.trailer);
    // A reused vector keeps its old bytes through resize, so the trailer is cleared explicitly.
    std::fill(frame.begin() + static_cast<std::ptrdiff_t>(imageBytes), frame.end(), std::uint8_t{0});
    for (std::uint32_t y = 0; y < look.rows; ++y) {
        std::uint8_t* row = frame.data() + rowBytes * y;
        if (const std::uint32_t like = PatternRowOf(y); like != y) {
            std::memcpy(row, frame.data() + rowBytes * like, rowBytes);
            continue;
        }
        for (std::uint32_t x = 0; x < look.width; ++x) {
            std::uint32_t s = PatternSample(f, x, y);
            // At 8 bits, 189 scaled by 1.5 is 283.5, floored to 283 and clipped to 255.
            if (look.scale != 1.0)
                s = static_cast<std::uint32_t>(std::min<double>(full, std::floor(s * look.scale)));
            *row++ = static_cast<std::uint8_t>(s);
            // Low byte first: 3069 (0x0BFD) is stored as FD 0B.
            if (look.bytesPerSample == 2) *row++ = static_cast<std::uint8_t>(s >> 8);
        }
    }
}

// Both fields are little-endian whatever the host; the other trailer bytes stay untouched. Only
// the size is checked, so the caller must know that the frame ends in such a trailer.
void WriteTrailer68(std::vector<std::uint8_t>& frame, std::uint32_t sequence, std::uint64_t tick) {
    if (frame.size() < 68) return;
    const std::size_t end = frame.size();
    for (int i = 0; i < 4; ++i)
        frame[end - 20 + i] = static_cast<std::uint8_t>(sequence >> (8 * i));
    for (int i = 0; i < 8; ++i)
        frame[end - 12 + i] = static_cast<std::uint8_t>(tick >> (8 * i));
}

void fillImage(const FrameFormat& f, std::vector<std::uint8_t>& out) {
    RenderFrame(LookOf(f), out);
}

std::vector<std::uint8_t> MakeFrame(const FrameFormat& f, std::uint32_t sequence, std::uint64_t tick) {
    std::vector<std::uint8_t> frame;
    fillImage(f, frame);
    // Without this test, a frame with no trailer would have its last image samples overwritten.
    if (f.trailer == 68) WriteTrailer68(frame, sequence, tick);
    return frame;
}

} // namespace sim
