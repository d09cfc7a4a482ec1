/*
 * Simulates two sensor boards by turning the driver's register traffic into frame geometry,
 * exposure time and stream control. The request and write hooks keep the sample depth, sensor
 * values and stream state; look() then derives the frame from the registers as they stand.
 * makeFrame() and drawAhead() both pass that look to picture_, so a frame drawn early and one
 * drawn on time follow the same rules. The Add functions at the end create a board, attach it to a
 * camera and preset the chip identification.
 */
#include "sim/boards/cmos_board.h"

#include <algorithm>

namespace sim {

namespace {
constexpr std::uint8_t kReqOutput = 0x22;

// 12-bit samples as the firmware sends them: the 8 high bits first, the 4 low bits in the top of the second
// byte (each little-endian word rotated right by 4).
void PackHighFirst(std::vector<std::uint8_t>& frame, std::size_t imageBytes) {
    // The caller must supply at least imageBytes bytes; an odd last byte stays as it is.
    for (std::size_t i = 0; i + 1 < imageBytes; i += 2) {
        const std::uint16_t v = static_cast<std::uint16_t>(frame[i] | (frame[i + 1] << 8));
        // Sample 0x0ABC becomes 0xC0AB, stored as bytes 0xAB, 0xC0.
        const std::uint16_t w = static_cast<std::uint16_t>((v >> 4) | (v << 12));
        frame[i] = static_cast<std::uint8_t>(w);
        frame[i + 1] = static_cast<std::uint8_t>(w >> 8);
    }
}

// Size of an inclusive window, so 0 to 1279 gives 1280. A reversed window gives 0 instead of
// wrapping around.
std::uint32_t Span(std::uint32_t first, std::uint32_t last, std::uint32_t limit) {
    return last >= first ? std::min(last - first + 1, limit) : 0;
}
} // namespace

void RenderHighFirst(const FrameLook& look, std::vector<std::uint8_t>& frame) {
    RenderFrame(look, frame);
    // Only the image bytes are repacked; anything after them, and every 8-bit frame, stays as
    // RenderFrame left it.
    if (look.bytesPerSample == 2) PackHighFirst(frame, static_cast<std::size_t>(look.width) * look.rows * 2);
}

bool Cmos1280Board::request(const ControlRecord& r, std::uint16_t, BoardAccess& a,
                            std::vector<std::uint8_t>&) {
    if (r.bRequest != kReqOutput || r.direction) return false;
    // Taken from each accepted request, so switching the output with wIndex other than 1 also
    // returns to 8 bits.
    deep_ = r.wIndex == 1;
    if (gated_) {
        // Output off stops the sensor's frames and gives up the one in progress, as the trigger counter's 0
        // does on the other boards; on starts an exposure afresh.
        a.stream = r.wValue ? BoardAccess::Stream::Continuous : BoardAccess::Stream::Stop;
        a.dropFrame = r.wValue == 0;
    }
    return true;
}

void Cmos1280Board::wroteSensor(std::uint16_t reg, std::uint16_t value, BoardAccess& a) {
    // Bit 2 must accompany the restart bit: 0x0006 restarts the exposure, 0x0002 alone does not.
    if (reg == 0x301A && (value & 0x2) && (value & 0x4)) a.exposeAfresh = true;
}

double Cmos1280Board::exposureUs(const BoardAccess& a) const {
    // Pixel clock = 24 MHz x multiplier 0x3030 / (pre-divider 0x302E x system divider 0x302C x pixel
    // divider 0x302A).
    const double dividers = static_cast<double>(a.sensor[0x302E]) * a.sensor[0x302C] * a.sensor[0x302A];
    // PLL registers still at zero give no clock; answering 0 avoids a division by zero.
    if (a.sensor[0x3030] == 0 || dividers == 0) return 0;
    const double mhz = 24.0 * a.sensor[0x3030] / dividers;
    // Lines times clocks per line over MHz gives microseconds: 100 lines of 1440 at 72 MHz last
    // 2000. The cast keeps the product out of integer range limits.
    return static_cast<double>(a.sensor[0x3012]) * a.sensor[0x300C] / mhz;
}

FrameLook Cmos1280Board::look(const BoardAccess& a) const {
    FrameLook l;
    const bool binned = a.sensor[0x3032] == 2;
    const std::uint32_t cols = Span(a.sensor[0x3004], a.sensor[0x3008], 2564);
    const std::uint32_t rows = Span(a.sensor[0x3002], a.sensor[0x3006], 1924);
    // Binning drops two columns before halving, so a span of 2562 gives 1280. The check for at
    // least 2 stops the unsigned subtraction from wrapping.
    l.width = std::min<std::uint32_t>(binned ? (cols >= 2 ? (cols - 2) / 2 : 0) : cols, 1280);
    l.rows = std::min<std::uint32_t>(binned ? (rows >= 2 ? (rows - 2) / 2 : 0) : rows, 960);
    l.bytesPerSample = deep_ ? 2 : 1;
    l.bits = deep_ ? 12 : 8;
    l.bayer = bayer_;
    return l;
}

void Cmos1280Board::makeFrame(std::vector<std::uint8_t>& frame, std::uint32_t, std::uint64_t,
                              BoardAccess& a) {
    picture_.show(look(a), frame);
}

std::function<void()> Cmos1280Board::drawAhead(std::vector<std::uint8_t>& frame, const BoardAccess& a) {
    // The look is computed now, so register writes made before the returned function runs do not
    // alter it.
    return picture_.drawing(look(a), frame);
}

bool YarrowSonyBoard::request(const ControlRecord& r, std::uint16_t, BoardAccess&,
                              std::vector<std::uint8_t>&) {
    if (r.bRequest != kReqOutput || r.direction) return false;
    // Other wValues are accepted but leave the depth alone. Only the newer Yarrow2C uses deep_;
    // look() reads word 0x0200 for the other kinds.
    if (r.wValue == 1) deep_ = r.wIndex == 1;
    return true;
}

void YarrowSonyBoard::wrote(std::uint16_t reg, std::uint16_t value, BoardAccess& a) {
    if (reg == 0x0A00) TriggerWrite(value, a);
    // The port word picks the register page, its high byte the address and its low byte the data:
    // 0x1003 = 0x2055 sets sensor register 0x3120 to 0x55.
    if (kind_ == YarrowBoardKind::Yarrow2CNew && reg >= 0x1002 && reg <= 0x1006)
        a.sensor[static_cast<std::uint16_t>(((0x30 + reg - 0x1002) << 8) | (value >> 8))] = value & 0xFF;
}

double YarrowSonyBoard::exposureUs(const BoardAccess& a) const {
    double ticks = 66.5; // per microsecond of the line length
    if (kind_ == YarrowBoardKind::Yarrow2CNew) ticks = 27.0;
    if (kind_ == YarrowBoardKind::Yarrow1CX) {
        // The 640 x 480 readout bins (0x3006 = 0x22) at a quarter of the line rate or skips (0x33) at half.
        const std::uint16_t mode = a.sensor[0x3006];
        ticks = 56.95 / (mode == 0x22 ? 4 : mode == 0x33 ? 2 : 1);
    }
    const std::uint32_t frame = (static_cast<std::uint32_t>(a.regs[0x4000]) << 16) | a.regs[0x5000];
    // A 17-bit value: two full bytes and one bit of the third.
    const std::uint32_t shutter =
        (a.sensor[0x3020] & 0xFF) | ((a.sensor[0x3021] & 0xFF) << 8) | ((a.sensor[0x3022] & 0x01) << 16);
    // A shutter line at or past the frame's end counts as one line, which also keeps the unsigned
    // difference from wrapping.
    const double lines = frame > shutter ? frame - shutter : 1;
    return lines * a.regs[0x8000] / ticks;
}

FrameLook YarrowSonyBoard::look(const BoardAccess& a) const {
    FrameLook l;
    const bool newer = kind_ == YarrowBoardKind::Yarrow2CNew;
    const std::uint32_t fullW = kind_ == YarrowBoardKind::Yarrow1CX ? 1280 : 1920;
    const std::uint32_t fullH = kind_ == YarrowBoardKind::Yarrow1CX ? 960 : 1080;
    // The newer board's width word counts groups of four pixels, so 480 means 1920.
    l.width = std::min<std::uint32_t>(newer ? a.regs[0xA200] * 4u : a.regs[0x8200], fullW);
    l.rows = std::min<std::uint32_t>(newer ? a.regs[0xA400] : a.regs[0x8400], fullH);
    const bool deep = newer ? deep_ : a.regs[0x0200] == 1;
    l.bytesPerSample = deep ? 2 : 1;
    l.bits = deep ? 12 : 8;
    l.bayer = kind_ == YarrowBoardKind::Yarrow2M ? 4 : 1;
    return l;
}

void YarrowSonyBoard::makeFrame(std::vector<std::uint8_t>& frame, std::uint32_t, std::uint64_t,
                                BoardAccess& a) {
    picture_.show(look(a), frame);
}

std::function<void()> YarrowSonyBoard::drawAhead(std::vector<std::uint8_t>& frame, const BoardAccess& a) {
    return picture_.drawing(look(a), frame);
}

SimCamera& AddCmos1280Camera(SimHost& host, std::uint16_t pid, std::uint32_t bayer, bool gatedOutput,
                             std::shared_ptr<Cmos1280Board>* out) {
    auto board = std::make_shared<Cmos1280Board>(bayer, gatedOutput);
    SimCamera& cam = AddBoardCamera(host, pid, 0, 0, board, Board::Cmos);
    cam.setSensorReg(0x3000, 0x2402); // chip identification
    if (out) *out = board;
    return cam;
}

SimCamera& AddYarrowSonyCamera(SimHost& host, std::uint16_t pid, YarrowBoardKind kind, std::uint16_t revision,
                               std::shared_ptr<YarrowSonyBoard>* out) {
    auto board = std::make_shared<YarrowSonyBoard>(kind);
    SimCamera& cam = AddBoardCamera(host, pid, 0x327A, revision, board, Board::Cmos);
    // Both identification registers are set whatever the kind.
    cam.setSensorReg(0x301E, 0xB200); // chip identification of the 1920 x 1080 sensor
    cam.setSensorReg(0x3382, 0x5700); // and of the 1280 x 960 one
    if (out) *out = board;
    return cam;
}

} // namespace sim
