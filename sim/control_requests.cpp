// The vendor requests a simulated camera answers: the faults armed for them, the request hook and the board's
// dialect before the default one, the board and sensor register writes (descrambled with the last nonce) and
// reads, the EEPROM block, the user data area and the other small requests; each traced, and recorded while a
// test records.
#include "sim/sim_core.h"

#include <algorithm>
#include <cstring>

namespace sim {

using namespace usbproto;

// Both host paths, the kernel driver's vendor request and the WinUSB control transfer, end here.
// The order is fixed: a removed camera, then an armed fault, then an armed write fault, then the
// hook, the board's dialect and the default answer; the first that applies decides. The lock is
// held throughout, so the worker never sees a request half done. `got` must not be null.
std::uint32_t SimCamera::Core::control(std::uint8_t dir, std::uint8_t rq, std::uint16_t wValue,
                                       std::uint16_t wIndex, std::uint8_t* buf, std::uint32_t len,
                                       std::uint32_t* got) {
    std::lock_guard<std::mutex> g(m);
    *got = 0;
    // For a request to the device the record takes the payload now; for one from the device its
    // data is filled in below with the bytes delivered.
    ControlRecord rec{dir, rq, wValue, wIndex, {}};
    if (!dir && buf) rec.data.assign(buf, buf + len);
    if (gone) {
        record(std::move(rec));
        return plat::kErrorGenFailure;
    }
    auto fault = controlFaults.find(rq);
    // The second number is how many failures are left: 2 fails the next two requests with this
    // code and lets the third through. 0xFFFFFFFF is not counted down and fails them without end.
    if (fault != controlFaults.end() && fault->second.second > 0) {
        if (fault->second.second != 0xFFFFFFFFu) --fault->second.second;
        record(std::move(rec));
        return fault->second.first;
    }
    // Tested before anything handles the request, so a failed write leaves the registers as they
    // were. The error is copied out first because the reset destroys the fault, which therefore
    // strikes once.
    if (failsArmedWrite(rec)) {
        const std::uint32_t error = writeFault->error;
        writeFault.reset();
        record(std::move(rec));
        return error;
    }
    std::vector<std::uint8_t> reply;
    std::uint32_t err = 0;
    const TraceEvent* as = nullptr;
    TraceEvent boardEvent{};
    // Only the hook and answer() can set `err`; a request the board's dialect handles keeps it 0
    // and so succeeds.
    bool handled = hook && hook(rec, reply, err);
    if (!handled && board) {
        BoardAccess a{regs, sensor};
        handled = board->request(rec, key(), a, reply);
        if (handled) {
            // The event is copied because `a` ends with this block, while trace() reads it
            // afterwards.
            if (a.traceAs) {
                boardEvent = *a.traceAs;
                as = &boardEvent;
            }
            // The board only notes in `a` what should happen to the stream; this call carries it
            // out, still under the lock.
            applyBoard(a);
        }
    }
    if (!handled) err = answer(rec, reply);
    // Only successful requests are traced, while the record further down also keeps the failed
    // ones.
    if (err == 0) trace(rec, as);
    if (err == 0) {
        if (dir) {
            // The reply is cut to the host's buffer: 3 reply bytes into a buffer of 2 deliver 2,
            // and `got` says 2. A shorter reply delivers just its own length.
            const std::uint32_t n = std::min<std::uint32_t>(len, static_cast<std::uint32_t>(reply.size()));
            if (n && buf) std::memcpy(buf, reply.data(), n);
            *got = n;
            rec.data.assign(reply.begin(), reply.begin() + n);
        } else {
            *got = len;
        }
    }
    // The record is moved away here, so everything that reads it, trace() included, has to come
    // before.
    record(std::move(rec));
    // Hook, dialect or default answer may each have changed a register, so the exposure is
    // compared after the request whoever handled it. It comes before the poke, which makes the
    // worker work out its waiting time again.
    if (board) exposureReprogrammed();
    if (board && counter.streaming) poke(); // the exposure of the frame under way may have changed
    return err;
}

void SimCamera::Core::ack(const ControlRecord& r, std::vector<std::uint8_t>& reply) {
    if (r.direction) reply.push_back(status);
}

std::uint32_t SimCamera::Core::answer(const ControlRecord& r, std::vector<std::uint8_t>& reply) {
    // Taken once, before the switch, so one request is descrambled with a single key even when it
    // replaces the nonce.
    const std::uint16_t k = key();
    switch (r.bRequest) {
    // Value 3 opens the pipe and 0 closes it; other values are only remembered. A wrong direction
    // or index stalls before any state changes.
    case kReqSysInit:
        if (r.direction || r.wIndex != 0x000F) return kStall;
        sysInit = static_cast<std::uint8_t>(r.wValue);
        finiSeen = false;
        // A board whose frame counter is stopped sends nothing when the pipe opens (trigger mode).
        if (sysInit == 3) pipeOpened();
        if (sysInit == 0) pipeClosed();
        return 0;
    case kReqReadReg:
        if (!r.direction) return kStall;
        if (config.board == Board::SonyCmos) {
            // XOR with the same key undoes itself: with key 0x1234 register 0x0010 travels as
            // 0x1224, and 0x1224 ^ 0x1234 is 0x0010 again. The value goes back high byte first and
            // unscrambled.
            const std::uint16_t v = regs[static_cast<std::uint16_t>(r.wIndex ^ k)];
            reply = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
        } else {
            // Other boards take the index of a read as it stands, although their writes scramble
            // it, and add a status byte after the value.
            const std::uint16_t v = sensor[r.wIndex];
            reply = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v), kStatusOk};
        }
        return 0;
    case kReqWriteReg: {
        const std::uint16_t reg = static_cast<std::uint16_t>(r.wIndex ^ k);
        const std::uint16_t val = static_cast<std::uint16_t>(r.wValue ^ k);
        if (config.board == Board::SonyCmos) {
            boardWrite(kReqWriteReg, reg, val);
        } else {
            // This branch writes the sensor's registers and bypasses boardWrite(), so it has to do
            // its own recording.
            if (recording) writes.push_back({kReqWriteReg, reg, val});
            sensor[reg] = val;
            if (board) {
                BoardAccess a{regs, sensor};
                // The board is told after the value is stored, so what it reads through `a`
                // already includes this write.
                board->wroteSensor(reg, val, a);
                applyBoard(a);
            }
        }
        ack(r, reply);
        return 0;
    }
    case kReqBoardWrite:
        boardWrite(kReqBoardWrite, static_cast<std::uint16_t>(r.wIndex ^ k),
                   static_cast<std::uint16_t>(r.wValue ^ k));
        ack(r, reply);
        return 0;
    case kReqReadFpga: {
        if (!r.direction) return kStall;
        // The index is not descrambled here, unlike those of the register writes.
        const std::uint16_t v = regs[r.wIndex];
        reply = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v), status, 0};
        return 0;
    }
    case kReqNonce:
        if (!r.direction) return kStall;
        // The nonce is taken even when the reply does not acknowledge it. With nonceAckAfter at 2,
        // the first two attempts answer 0 and the third answers kStatusOk; later ones do too, as
        // the count is not reset here.
        nonce = r.wValue;
        ++nonceAttempts;
        reply = {nonceAttempts > nonceAckAfter ? kStatusOk : std::uint8_t{0}, 0};
        return 0;
    case kReqSysFini:
        finiSeen = true;
        pipeClosed();
        if (r.direction) reply = {0, 0};
        return 0;
    case kReqEeprom: {
        if (!r.direction) return kStall;
        // wIndex holds the upper half: index 1 with value 0x0200 is offset 0x10200. An offset at
        // or past the end succeeds with no bytes instead of stalling.
        const std::uint32_t offset = (static_cast<std::uint32_t>(r.wIndex) << 16) | r.wValue;
        if (offset >= eeprom.size()) return 0;
        std::uint32_t n = static_cast<std::uint32_t>(eeprom.size()) - offset;
        // A non-zero eepromChunk shortens the replies further; kEepromChunk caps them in either
        // case, so a longer block takes several requests.
        if (eepromChunk && n > eepromChunk) n = eepromChunk;
        n = std::min<std::uint32_t>(n, kEepromChunk);
        reply.assign(eeprom.begin() + offset, eeprom.begin() + offset + n);
        return 0;
    }
    case kReqTemperature:
        reply = {temperature[0], temperature[1]};
        return 0;
    case kReqCommit:
        ack(r, reply);
        return 0;
    case kReqSetHeartbeat:
        heartbeat = r.wValue;
        return 0;
    case kReqGetHeartbeat:
        reply = {static_cast<std::uint8_t>(heartbeat >> 8), static_cast<std::uint8_t>(heartbeat)};
        return 0;
    case kReqSetHwEvent:
        hwEvents[static_cast<std::uint16_t>(r.wIndex ^ k)] = static_cast<std::uint8_t>(r.wValue ^ k);
        return 0;
    case kReqGetHwEvent:
        reply = {hwEvents[static_cast<std::uint16_t>(r.wIndex ^ k)]};
        return 0;
    case kReqGamma: // the tone curve of a camera-side ISP: taken, and nothing here applies it
        return 0;
    case kReqBulkWrite:
        // Pairs are four bytes, address then value, low byte first and not scrambled: 34 12 78 56
        // writes 0x5678 to register 0x1234. Bytes left over after the last whole pair are ignored.
        for (std::size_t i = 0; i + 3 < r.data.size(); i += 4)
            boardWrite(kReqBulkWrite, static_cast<std::uint16_t>(r.data[i] | (r.data[i + 1] << 8)),
                       static_cast<std::uint16_t>(r.data[i + 2] | (r.data[i + 3] << 8)));
        return 0;
    case kReqReadData:
        reply = data;
        return 0;
    case kReqWriteData:
        data = r.data;
        return 0;
    case kReqUserWrite: {
        const std::size_t n = std::min<std::size_t>(r.data.size(), user.size() - r.wValue);
        std::memcpy(user.data() + r.wValue, r.data.data(), n);
        return 0;
    }
    case kReqUserRead: {
        std::size_t n = user.size() - r.wValue;
        if (userLimit && n > userLimit) n = userLimit;
        reply.assign(user.begin() + r.wValue, user.begin() + r.wValue + n);
        return 0;
    }
    default:
        // Five consecutive codes are accepted in the outgoing direction and change nothing; in the
        // other direction they stall.
        if (r.bRequest >= kReqSt4Base && r.bRequest <= kReqSt4Base + 4 && !r.direction) return 0;
        return kStall;
    }
}

// Takes register and value already descrambled, with the lock held by control(). The register is
// stored before its side effects run, so the board's reaction sees the new value.
void SimCamera::Core::boardWrite(std::uint8_t request, std::uint16_t r, std::uint16_t v) {
    if (recording) writes.push_back({request, r, v});
    regs[r] = v;
    if (config.board == Board::SonyCmos) {
        // The sensor is reached through two board writes whose register numbers carry its address.
        // Register 0x1034 keeps 0x34 as the low byte; then value 5 to 0x1112 stores 5 in sensor
        // register 0x1234. The low byte stays until replaced, so the order of the two matters.
        if ((r & 0xFF00) == 0x1000) bridgeLow = static_cast<std::uint8_t>(r & 0xFF);
        if ((r & 0xFF00) == 0x1100) sensor[static_cast<std::uint16_t>(((r & 0xFF) << 8) | bridgeLow)] = v;
    }
    if (r == 0xB200 && v == 1) dropFrameInProgress(true); // flush pulse: the frame in progress is dropped
    if (board) {
        BoardAccess a{regs, sensor};
        board->wrote(r, v, a);
        applyBoard(a);
    }
}

// An event supplied by the board stands in for the whole request, so none of the decoding below
// applies to it.
void SimCamera::Core::trace(const ControlRecord& r, const TraceEvent* as) {
    if (!traceSink) return;
    if (as) {
        traceSink(*as);
        return;
    }
    const std::uint16_t k = key();
    if (r.bRequest == kReqBulkWrite) {
        // A bulk register write: the request (wValue = pair count), then each pair as a write of 0xDA.
        traceSink({TraceEvent::Request, r.bRequest, 0, static_cast<std::uint16_t>(r.data.size() / 4)});
        for (std::size_t i = 0; i + 3 < r.data.size(); i += 4)
            traceSink({TraceEvent::Write, r.bRequest,
                       static_cast<std::uint16_t>(r.data[i] | (r.data[i + 1] << 8)),
                       static_cast<std::uint16_t>(r.data[i + 2] | (r.data[i + 3] << 8))});
        return;
    }
    TraceEvent e{TraceEvent::Request, r.bRequest, r.wIndex, r.wValue};
    // The index is descrambled on the same condition as in answer(), so the trace names the
    // register actually read. Reads carry 0 in place of the value.
    if (r.bRequest == kReqReadReg) {
        e = {TraceEvent::Read, r.bRequest,
             static_cast<std::uint16_t>(config.board == Board::SonyCmos ? r.wIndex ^ k : r.wIndex), 0};
    } else if (r.bRequest == kReqWriteReg || r.bRequest == kReqBoardWrite) {
        e = {TraceEvent::Write, r.bRequest, static_cast<std::uint16_t>(r.wIndex ^ k),
             static_cast<std::uint16_t>(r.wValue ^ k)};
    }
    traceSink(e);
}

// Counts as it tests, so it must be called once per request: with skip at 2 two matching writes
// pass and the third fails. Writes that do not match leave the count alone. A negative value
// matches whatever is written. The caller disarms the fault.
bool SimCamera::Core::failsArmedWrite(const ControlRecord& r) {
    if (!writeFault || r.bRequest != writeFault->request) return false;
    const std::uint16_t k = key();
    if (static_cast<std::uint16_t>(r.wIndex ^ k) != writeFault->reg) return false;
    if (writeFault->value >= 0 && static_cast<std::uint16_t>(r.wValue ^ k) != writeFault->value) return false;
    if (writeFault->skip == 0) return true;
    --writeFault->skip;
    return false;
}

// Two-byte fields go low byte first, so a vid of 0x1234 becomes 0x34, 0x12. `d` must have room for
// all 18 bytes.
void SimCamera::Core::descriptor(std::uint8_t d[18]) const {
    const std::uint8_t v[18] = {18,
                                1,
                                0x00,
                                0x02,
                                0xFF,
                                0xFF,
                                0xFF,
                                64,
                                static_cast<std::uint8_t>(config.vid),
                                static_cast<std::uint8_t>(config.vid >> 8),
                                static_cast<std::uint8_t>(config.pid),
                                static_cast<std::uint8_t>(config.pid >> 8),
                                static_cast<std::uint8_t>(config.revision),
                                static_cast<std::uint8_t>(config.revision >> 8),
                                1,
                                2,
                                3,
                                1};
    std::memcpy(d, v, 18);
}

} // namespace sim
