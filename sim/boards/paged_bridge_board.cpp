/*
 * Keeps the sensor registers in step with the driver's bridge writes and builds frames from the
 * window registers. Settings come in through request and wrote; makeFrame and drawAhead then ask
 * the derived board's look for the result. Both use one picture, so a frame drawn ahead is not
 * drawn again unless the look changed.
 */
#include "sim/boards/paged_bridge_board.h"

#include "core/usb/vendor_request.h"

namespace sim {

bool PagedBridgeBoard::request(const ControlRecord& r, std::uint16_t key, BoardAccess& a,
                               std::vector<std::uint8_t>&) {
    // The index comes scrambled with the key, so it is unscrambled before the comparison.
    if (r.bRequest == usbproto::kReqReadReg && static_cast<std::uint16_t>(r.wIndex ^ key) == temperatureRegister_)
        a.regs[temperatureRegister_] = static_cast<std::uint16_t>(temperature_);
    // The reading is only stored in the register; answering the request is left to the caller.
    return false;
}

void PagedBridgeBoard::wrote(std::uint16_t reg, std::uint16_t value, BoardAccess& a) {
    // Word 0x1007 with value 0x142C stores 0x2C at page 7, address 0x14. Pages above lastPage_ are
    // ignored.
    if ((reg & 0xFF00) == 0x1000 && (reg & 0xFF) <= lastPage_)
        a.sensor[SensorIndex(static_cast<std::uint8_t>(reg & 0xFF), static_cast<std::uint8_t>(value >> 8))] =
            value & 0xFF;
    if (reg == 0x0A00) TriggerWrite(value, a);
}

FrameLook PagedBridgeBoard::WindowLook(const BoardAccess& a, std::uint32_t deepBits, bool mono) {
    FrameLook l;
    const bool deep = a.regs[0x0200] != 0;
    l.width = a.regs[0xA200] * 4u;
    l.rows = a.regs[0xA400];
    l.bytesPerSample = deep ? 2 : 1;
    l.bits = deep ? deepBits : 8;
    l.bayer = mono ? 4 : 1;
    l.trailer = 68;
    return l;
}

void PagedBridgeBoard::makeFrame(std::vector<std::uint8_t>& frame, std::uint32_t sequence, std::uint64_t tick,
                                 BoardAccess& a) {
    picture_.show(look(a), frame);
    // Written after the picture and for each frame, because the picture may be kept while sequence
    // and tick move on.
    WriteTrailer68(frame, sequence, tick);
}

std::function<void()> PagedBridgeBoard::drawAhead(std::vector<std::uint8_t>& frame, const BoardAccess& a) {
    return picture_.drawing(look(a), frame);
}

} // namespace sim
