/*
 * Simulates two generations of one board, chosen by v3_, which differ in register addresses, line
 * clock, width units and trailer. request() and wrote() keep the registers and trigger state
 * current, and look() turns them into geometry and brightness. makeFrame() draws that look and
 * then adds the trailer data.
 */
#include "sim/boards/kelp1_board.h"

#include "core/usb/vendor_request.h"

#include <cmath>

namespace sim {

bool Kelp1Board::request(const ControlRecord& r, std::uint16_t key, BoardAccess& a,
                         std::vector<std::uint8_t>& reply) {
    if (!v3_ && r.bRequest == usbproto::kReqBoardWrite) { // the older board takes this one unscrambled
        a.regs[r.wIndex] = r.wValue;
        if (r.direction) reply.push_back(usbproto::kStatusOk);
        plainEvent_ = {TraceEvent::Write, usbproto::kReqBoardWrite, r.wIndex, r.wValue};
        // traceAs keeps a pointer, so the event is a member; a local would be gone once this
        // returns.
        a.traceAs = &plainEvent_;
        return true;
    }
    if (r.bRequest == usbproto::kReqReadReg) {
        // The index arrives scrambled with the key. This branch only refreshes the stored value
        // and still answers false, leaving the reply empty.
        const std::uint16_t reg = static_cast<std::uint16_t>(r.wIndex ^ key);
        if (v3_ && (reg == 0xE200 || reg == 0xE400)) a.regs[reg] = footer_;
        if (reg == 0x6000) a.regs[reg] = static_cast<std::uint16_t>(temperature_);
    }
    return false;
}

void Kelp1Board::wrote(std::uint16_t reg, std::uint16_t value, BoardAccess& a) {
    if (reg == 0xE600) {
        // While the output is off, any trigger count is replaced by 0. Writing a nonzero value
        // here lifts that but restarts nothing; a new write to 0x0A00 is needed.
        outputOff_ = value == 0 && !outputSwitchIgnored_;
        if (outputOff_) TriggerWrite(0, a);
    }
    if (reg == 0x0A00) TriggerWrite(outputOff_ ? 0 : value, a);
}

// The lines between the shutter and the frame's end, at the programmed line length.
double Kelp1Board::exposureUs(const BoardAccess& a) const {
    const std::uint32_t vmax =
        (static_cast<std::uint32_t>(a.regs[0x4000]) << 16) | a.regs[v3_ ? 0x4100 : 0x5000];
    const std::uint32_t shs = a.sensor[0x0057];
    const std::uint32_t hmax = a.regs[v3_ ? 0x4200 : 0x8000];
    // At least one line, even when the shutter value reaches the frame length.
    const double lines = vmax > shs ? vmax - shs : 1;
    return lines * hmax / (v3_ ? 54.0 : 53.539);
}

FrameLook Kelp1Board::look(const BoardAccess& a) const {
    FrameLook l;
    const std::uint16_t mode = a.regs[0x2000];
    const bool deep = a.regs[0x0200] != 0;
    // Modes 1 and 2 have fixed sizes and take precedence over the depth. The window registers
    // count only for 8-bit frames outside those modes.
    if (mode == 1) {
        l.width = 2304, l.rows = 1770;
    } else if (mode == 2) {
        l.width = 1536, l.rows = 1180;
    } else if (deep) {
        l.width = 4640, l.rows = 3526;
    } else {
        l.width = a.regs[0xA200] * (v3_ ? 4u : 8u);
        l.rows = a.regs[0xA400];
    }
    l.bytesPerSample = deep ? 2 : 1;
    l.bits = deep ? 12 : 8;
    l.bayer = mono_ ? 4 : 2;
    // Code 256 gives 9 dB and code 160 gives 0 dB; lower codes go negative.
    const double db = (static_cast<int>(a.sensor[0x0052]) - 256) * 0.09375 + 9.0;
    l.scale = SignalScale(exposureUs(a), db);
    l.trailer = v3_ ? (a.regs[usbproto::kRegFpgaVersion] >= 0x300 ? 68 : 20) : 4;
    return l;
}

void Kelp1Board::makeFrame(std::vector<std::uint8_t>& frame, std::uint32_t sequence, std::uint64_t tick,
                           BoardAccess& a) {
    const FrameLook l = look(a);
    picture_.show(l, frame);
    // Trailer data must follow show(), which draws into the same buffer.
    if (l.trailer == 68) WriteTrailer68(frame, sequence, tick);
    // The size check keeps the index from wrapping on a tiny frame.
    if (l.trailer == 4 && frame.size() >= 4) frame[frame.size() - 4] = footer_;
}

std::function<void()> Kelp1Board::drawAhead(std::vector<std::uint8_t>& frame, const BoardAccess& a) {
    // Prepares the picture only; the trailer needs the sequence and tick that makeFrame()
    // receives.
    return picture_.drawing(look(a), frame);
}

SimCamera& AddKelp1Camera(SimHost& host, std::uint16_t pid, bool v3, bool mono, std::uint16_t fpgaVersion,
                          std::shared_ptr<Kelp1Board>* out) {
    auto board = std::make_shared<Kelp1Board>(v3, mono);
    if (out) *out = board;
    return AddBoardCamera(host, pid, 0x1200, fpgaVersion, board);
}

} // namespace sim
