// The picture a simulated camera's frames carry (colour bars and a corner square through the Bayer mosaic)
// and the 68-byte trailer's sequence number and device tick.
#include "sim/sim_core.h"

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

void PatternColour(const FrameFormat& f, std::uint32_t x, std::uint32_t y, std::uint32_t rgb[3]) {
    const std::uint32_t full = (1u << f.bits) - 1;
    if (x < 4 && y < 4) {
        rgb[0] = rgb[1] = rgb[2] = full;
        return;
    }
    const std::uint32_t level = full / 4 * 3;
    const std::uint32_t bar = f.width ? x * 8 / f.width : 0;
    for (int c = 0; c < 3; ++c)
        rgb[c] = kBars[bar & 7][c] ? level : 0;
}

std::uint32_t PatternSample(const FrameFormat& f, std::uint32_t x, std::uint32_t y) {
    std::uint32_t rgb[3];
    PatternColour(f, x, y, rgb);
    if (f.bayer > 3) return (rgb[0] + rgb[1] + rgb[2]) / 3;
    return rgb[kCells[f.bayer][(y & 1) * 2 + (x & 1)]];
}

std::uint32_t PatternRowOf(std::uint32_t y) {
    constexpr std::uint32_t corner = 4; // rows of the corner square
    return y < corner + 2 ? y : corner + (y & 1);
}

void fillImage(const FrameFormat& f, std::vector<std::uint8_t>& out) {
    out.assign(f.bytes(), 0);
    std::size_t at = 0;
    for (std::uint32_t y = 0; y < f.height; ++y)
        for (std::uint32_t x = 0; x < f.width; ++x) {
            const std::uint32_t v = PatternSample(f, x, y);
            out[at++] = static_cast<std::uint8_t>(v);
            if (f.bytesPerSample == 2) out[at++] = static_cast<std::uint8_t>(v >> 8);
        }
}

void writeTrailer(const FrameFormat& f, std::vector<std::uint8_t>& frame, std::uint32_t seq,
                  std::uint64_t tick) {
    if (f.trailer != 68) return;
    const std::size_t end = frame.size();
    for (int i = 0; i < 4; ++i)
        frame[end - 20 + i] = static_cast<std::uint8_t>(seq >> (8 * i));
    for (int i = 0; i < 8; ++i)
        frame[end - 12 + i] = static_cast<std::uint8_t>(tick >> (8 * i));
}

std::vector<std::uint8_t> MakeFrame(const FrameFormat& f, std::uint32_t sequence, std::uint64_t tick) {
    std::vector<std::uint8_t> frame;
    fillImage(f, frame);
    writeTrailer(f, frame, sequence, tick);
    return frame;
}

} // namespace sim
