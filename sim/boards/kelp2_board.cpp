#include "sim/boards/kelp2_board.h"

#include "core/usb/vendor_request.h"

namespace sim {

bool Kelp2Board::request(const ControlRecord& r, std::uint16_t key, BoardAccess& a,
                         std::vector<std::uint8_t>&) {
    if (r.bRequest == usbproto::kReqReadReg && static_cast<std::uint16_t>(r.wIndex ^ key) == 0x6000)
        a.regs[0x6000] = static_cast<std::uint16_t>(temperature_);
    return false;
}

void Kelp2Board::wrote(std::uint16_t reg, std::uint16_t value, BoardAccess& a) {
    if ((reg & 0xFF00) == 0x1000)
        a.sensor[SensorIndex(static_cast<std::uint8_t>(reg & 0xFF), static_cast<std::uint8_t>(value >> 8))] =
            value & 0xFF;
    if (reg == 0x0A00) TriggerWrite(value, a);
}

FrameLook Kelp2Board::look(const BoardAccess& a) const {
    FrameLook l;
    const bool deep = a.regs[0x0200] != 0;
    l.width = a.regs[0xA200] * 4u;
    l.rows = a.regs[0xA400];
    l.bytesPerSample = deep ? 2 : 1;
    l.bits = deep ? 12 : 8;
    l.bayer = mono_ ? 4 : 1;
    const std::uint32_t shs = a.sensor[SensorIndex(4, 0x40)] | (a.sensor[SensorIndex(4, 0x41)] << 8) |
                              (a.sensor[SensorIndex(4, 0x42)] << 16);
    const std::uint32_t vmax = (static_cast<std::uint32_t>(a.regs[0x4000]) << 16) | a.regs[0x5000];
    const std::uint32_t hmax = a.regs[0x8000];
    const double lines = vmax > shs ? vmax - shs : 1;
    const double us = lines * hmax / 20.0 + 5.0;
    const int tenths = a.sensor[SensorIndex(7, 0x14)] | ((a.sensor[SensorIndex(7, 0x15)] & 1) << 8);
    l.scale = SignalScale(us, tenths / 10.0);
    l.trailer = 68;
    return l;
}

void Kelp2Board::makeFrame(std::vector<std::uint8_t>& frame, std::uint32_t sequence, std::uint64_t tick,
                           BoardAccess& a) {
    const FrameLook l = look(a);
    RenderIfChanged(l, last_, frame);
    WriteTrailer68(frame, sequence, tick);
}

SimCamera& AddKelp2Camera(SimHost& host, std::uint16_t pid, bool mono, std::uint16_t fpgaVersion,
                          std::shared_ptr<Kelp2Board>* out) {
    auto board = std::make_shared<Kelp2Board>(mono);
    if (out) *out = board;
    return AddBoardCamera(host, pid, 0x432A, fpgaVersion, board);
}

} // namespace sim
