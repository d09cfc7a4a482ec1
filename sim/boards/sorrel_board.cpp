/*
 * Plays the Sorrel sensor bridge and derives frames from what the driver wrote. Sensor requests
 * are answered in request, which also hands the trace a decoded event, while trigger writes arrive
 * through wrote. Later look combines the window registers with exposureUs and the family's gain
 * registers, and makeFrame and drawAhead both draw from it. The families differ in register
 * addresses, masks and units, so a new one needs an entry in Shutter as well as a case in look.
 */
#include "sim/boards/sorrel_board.h"

#include "core/usb/vendor_request.h"

#include <cmath>

namespace sim {

namespace {
constexpr std::uint8_t kReqSensorReset = 0x25;
constexpr std::uint8_t kReqSensorWrite = 0x26;
constexpr std::uint8_t kReqSensorRead = 0x27;

// Where a family's sensor keeps its shutter line (three bytes, the top one masked) and its exposure ticks
// per microsecond of the line length.
struct ShutterOf {
    std::uint16_t reg;
    // Bits of the byte at reg + 2 that belong to the shutter line; 0x01 makes it a 17-bit number.
    std::uint8_t topMask;
    double factor;
};
ShutterOf Shutter(SorrelFamily family) {
    switch (family) {
    case SorrelFamily::Sorrel1:
        return {0x3034, 0x01, 27.0};
    case SorrelFamily::Sorrel3C:
    case SorrelFamily::Sorrel4:
        return {0x3020, 0x03, 36.923};
    case SorrelFamily::Sorrel5:
        return {0x308D, 0x0F, 72.0};
    // Leaves the switch for the return at the end, which also gives the function a result for a
    // value outside the enum.
    case SorrelFamily::Sorrel2C:
        break;
    }
    return {0x3020, 0x01, 27.0};
}
} // namespace

void SorrelBoard::setSensorReadFault(std::uint16_t address, std::uint8_t status, bool shortAnswer) {
    // A later call for the same address replaces the earlier fault; status 8 without a short
    // answer makes the register read normally again.
    readFaults_[address] = {status, shortAnswer};
}

bool SorrelBoard::request(const ControlRecord& r, std::uint16_t key, BoardAccess& a,
                          std::vector<std::uint8_t>& reply) {
    switch (r.bRequest) {
    case kReqSensorWrite: {
        // Address and value are both scrambled with the key here, unlike the read below, whose
        // index is plain.
        const std::uint16_t address = static_cast<std::uint16_t>(r.wIndex ^ key);
        const std::uint16_t value = static_cast<std::uint16_t>(r.wValue ^ key);
        a.sensor[address] = value;
        // The status byte is sent only when the request has a direction in which the board can
        // answer.
        if (r.direction) reply.push_back(usbproto::kStatusOk);
        event_ = {TraceEvent::Sensor, kReqSensorWrite, address, value};
        // The trace gets a pointer, so the event is a member that outlives this call; the next
        // sensor request overwrites it.
        a.traceAs = &event_;
        return true;
    }
    case kReqSensorRead: {
        if (!r.direction) return false;
        const auto fault = readFaults_.find(r.wIndex);
        event_ = {TraceEvent::Read, kReqSensorRead, r.wIndex, 0};
        a.traceAs = &event_;
        // The request counts as handled although the reply stays empty, which is how the short
        // answer reaches the host.
        if (fault != readFaults_.end() && fault->second.shortAnswer) return true;
        // The value goes first and the status second. A read with a faulty status still carries
        // the register's low byte.
        reply.push_back(static_cast<std::uint8_t>(a.sensor[r.wIndex]));
        reply.push_back(fault != readFaults_.end() ? fault->second.status : usbproto::kStatusOk);
        return true;
    }
    case kReqSensorReset:
        // Accepted only as a request without an answer; the stored sensor registers keep their
        // values.
        return !r.direction;
    default:
        return false;
    }
}

void SorrelBoard::wrote(std::uint16_t reg, std::uint16_t value, BoardAccess& a) {
    if (reg == 0x0A00) TriggerWrite(value, a);
}

// The lines between the shutter line and the frame's end, at the line length.
double SorrelBoard::exposureUs(const BoardAccess& a) const {
    const ShutterOf s = Shutter(family_);
    const std::uint32_t frame = (static_cast<std::uint32_t>(a.regs[0x4000]) << 16) | a.regs[0x5000];
    const std::uint32_t shutter = (a.sensor[s.reg] & 0xFF) | ((a.sensor[s.reg + 1] & 0xFF) << 8) |
                                  ((a.sensor[s.reg + 2] & s.topMask) << 16);
    // The shutter line must lie before the frame's end; otherwise the unsigned difference would
    // wrap, so one line is used.
    const double lines = frame > shutter ? frame - shutter : 1;
    // On a Sorrel1, frame length 1125, shutter 125 and line length 270 give 1000 * 270 / 27 =
    // 10000 us.
    return lines * a.regs[0x8000] / s.factor;
}

FrameLook SorrelBoard::look(const BoardAccess& a) const {
    FrameLook l;
    const std::uint16_t mode = a.regs[0x0200];
    bool deep = mode == 1;
    // Width unit for the families that set no other below, Sorrel2C and Sorrel5.
    std::uint32_t unit = 4;
    double db = 0;
    switch (family_) {
    case SorrelFamily::Sorrel1:
        unit = 10;
        // The two constants nearly cancel, as 20 * log10(1.42) is about 3.05: a raw gain of 120
        // comes out near 11.95 dB.
        db = (a.sensor[0x301F] | ((a.sensor[0x3020] & 1) << 8)) / 10.0 + 3.0 - 20.0 * std::log10(1.42);
        break;
    case SorrelFamily::Sorrel2C:
        deep = (mode & 1) != 0; // 1 full, 3 binned, 5 skipping
        // Ten bits in tenths of a decibel: 0x2C with upper bits 1 is 300, or 30.0 dB.
        db = (a.sensor[0x3014] | ((a.sensor[0x3015] & 3) << 8)) / 10.0;
        break;
    case SorrelFamily::Sorrel3C:
        unit = 8;
        db = (a.sensor[0x3014] | ((a.sensor[0x3015] & 3) << 8)) / 10.0;
        break;
    case SorrelFamily::Sorrel4: // units of 0.3 dB in one 16-bit value
        unit = 8;
        // The register is used whole, without a second byte: 40 means 12 dB.
        db = a.sensor[0x3014] * 0.3;
        break;
    case SorrelFamily::Sorrel5:
        db = (a.sensor[0x3204] | ((a.sensor[0x3205] & 1) << 8)) / 10.0;
        break;
    }
    // A register value of 128 is 1280 pixels on a Sorrel1 and 1024 on a Sorrel3C.
    l.width = a.regs[0xA200] * unit;
    l.rows = a.regs[0xA400];
    l.bytesPerSample = deep ? 2 : 1;
    l.bits = deep ? (family_ == SorrelFamily::Sorrel1 ? 14 : 12) : 8;
    l.bayer = mono_ ? 4 : 1;
    l.scale = SignalScale(exposureUs(a), db);
    l.trailer = 4;
    return l;
}

// Sequence and tick are not used, so unlike on the paged boards nothing is patched into the frame
// after the picture.
void SorrelBoard::makeFrame(std::vector<std::uint8_t>& frame, std::uint32_t, std::uint64_t, BoardAccess& a) {
    picture_.show(look(a), frame);
}

std::function<void()> SorrelBoard::drawAhead(std::vector<std::uint8_t>& frame, const BoardAccess& a) {
    return picture_.drawing(look(a), frame);
}

SimCamera& AddSorrelCamera(SimHost& host, std::uint16_t pid, SorrelFamily family, bool mono,
                           std::uint16_t readyCode, std::shared_ptr<SorrelBoard>* out) {
    auto board = std::make_shared<SorrelBoard>(family, mono);
    if (out) *out = board;
    SimCamera& cam = AddBoardCamera(host, pid, readyCode, 0x0100, board);
    // The Sorrel5 sensor's own thermometer reads 728 (25.0 degrees) until a test sets another reading.
    if (family == SorrelFamily::Sorrel5) {
        // Low byte first: 0x02D8 is 728. The registers are set through the camera, so it has to be
        // added before this.
        cam.setSensorReg(0x301E, 0xD8);
        cam.setSensorReg(0x301F, 0x02);
    }
    return cam;
}

} // namespace sim
