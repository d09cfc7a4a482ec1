#include "sim/sim_camera.h"

#include "core/usb/device_id.h"
#include "core/usb/vendor_request.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/sync.h"
#include "sim/boards/model_boards.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace sim {

using namespace usbproto;

namespace {

constexpr std::uint32_t kErrorInvalidFunction = 1;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kStall = plat::kErrorGenFailure; // a stalled control request

// State of one read in flight, kept in the slot's UsbOverlapped.
struct SimOverlapped final : plat::OverlappedState {
    bool done = true;
    std::uint32_t error = 0;
    std::uint32_t bytes = 0;
};

SimOverlapped& simState(plat::UsbOverlapped& ov) {
    if (!ov.state || !dynamic_cast<SimOverlapped*>(ov.state.get()))
        ov.state = std::make_unique<SimOverlapped>();
    return static_cast<SimOverlapped&>(*ov.state);
}

plat::wstring16 ascii(const std::string& s) {
    plat::wstring16 w;
    for (char c : s)
        w.push_back(static_cast<plat::wchar16>(static_cast<unsigned char>(c)));
    return w;
}

// Colour bars: R, G, B on/off.
constexpr std::uint8_t kBars[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                      {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
// Colour of each cell position (row-major 2x2) per pattern: 0 R, 1 G, 2 B.
constexpr std::uint8_t kCells[4][4] = {{1, 0, 2, 1},  // GRBG
                                       {0, 1, 1, 2},  // RGGB
                                       {2, 1, 1, 0},  // BGGR
                                       {1, 2, 0, 1}}; // GBRG

} // namespace

// ---- test pattern ----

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

namespace {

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

} // namespace

std::vector<std::uint8_t> MakeFrame(const FrameFormat& f, std::uint32_t sequence, std::uint64_t tick) {
    std::vector<std::uint8_t> frame;
    fillImage(f, frame);
    writeTrailer(f, frame, sequence, tick);
    return frame;
}

// ---- the camera ----

struct SimCamera::Core {
    explicit Core(const CameraConfig& c)
        : config(c), regs(0x10000, 0), sensor(0x10000, 0), user(kUserDataSize, 0) {
        regs[kRegReady] = c.readyCode;
        regs[kRegFpgaVersion] = c.fpgaVersion;
        created = plat::clock().tickCount();
        fillImage(format, image);
        worker = std::thread([this] { run(); });
    }
    ~Core() {
        {
            std::lock_guard<std::mutex> g(m);
            quit = true;
        }
        wake.set();
        worker.join();
    }

    struct Pending {
        plat::UsbOverlapped* ov;
        std::uint8_t* buffer;
        std::uint32_t length;
        bool interrupt;
    };

    mutable std::mutex m;
    CameraConfig config;
    std::vector<std::uint16_t> regs, sensor;
    std::uint8_t bridgeLow = 0;
    std::vector<ControlRecord> log;
    std::vector<RegisterWriteRecord> writes;
    std::uint16_t nonce = 0;
    std::uint8_t sysInit = 0;
    bool finiSeen = false;
    std::uint32_t opens = 0;
    bool open = false;
    std::vector<std::uint8_t> eeprom;
    std::uint32_t eepromChunk = 0;
    std::vector<std::uint8_t> user;
    std::uint32_t userLimit = 0;
    std::vector<std::uint16_t> gamma = std::vector<std::uint16_t>(0x10000, 0);
    std::vector<std::uint8_t> data;
    std::uint16_t heartbeat = 0;
    std::map<std::uint16_t, std::uint8_t> hwEvents;
    std::uint8_t temperature[2] = {0x19, 0x00};

    FrameFormat format;
    std::vector<std::uint8_t> image; // the current frame (pattern, trailer patched per frame)
    bool drawing = false;            // a board draws `image` without the lock
    std::condition_variable drawn;   // the drawing ended
    std::size_t pos = 0;
    bool inFrame = false;
    bool zlp = false;
    bool streaming = false;
    std::uint64_t nextDue = 0;
    std::uint32_t exposing = 0; // tick at which the sensor began to expose the next frame
    std::uint32_t seq = 0;
    std::uint32_t sent = 0;
    std::uint32_t created = 0;
    std::uint64_t readNo = 0;
    std::deque<std::vector<std::uint8_t>> interrupts;
    plat::Event interruptPosted{false, false};

    std::map<std::uint64_t, std::uint32_t> injected;
    std::uint32_t failReadCount = 0, failReadError = 0;
    std::uint32_t failSubmitCount = 0, failSubmitError = 0;
    bool stalled = false;
    std::uint64_t stallAt = ~0ull;
    std::map<std::uint8_t, std::pair<std::uint32_t, std::uint32_t>> controlFaults;
    struct WriteFault {
        std::uint8_t request;
        std::uint16_t reg;
        std::int32_t value; // negative: any value
        std::uint32_t skip; // matching writes still answered before the one that fails
        std::uint32_t error;
    };
    std::optional<WriteFault> writeFault;
    std::uint32_t nonceAckAfter = 0, nonceAttempts = 0;
    std::uint8_t status = kStatusOk;
    std::atomic<bool> gone{false};
    RequestHook hook;
    std::shared_ptr<BoardBehaviour> board;
    TraceSink traceSink;
    std::uint32_t framesLeft = 0; // frames before the stream stops; 0: no limit
    bool stopAfterFrame = false;
    bool counterStopped = false; // the board's frame counter was last written 0: no frame until it is set again

    std::uint32_t aborts = 0, resets = 0, submitted = 0, cancels = 0;
    std::deque<Pending> pending;

    bool quit = false;
    plat::Event wake{false, false};
    std::thread worker;

    std::uint8_t bulkPipe() const { return config.board == Board::SonyCmos ? 0x81 : 0x82; }
    std::uint8_t interruptPipe() const { return config.board == Board::SonyCmos ? 0x82 : 0x83; }
    std::uint16_t key() const { return ScrambleKey(nonce); }

    std::uint64_t now() const { return plat::clock().tickCount(); }
    std::uint32_t now32() const { return plat::clock().tickCount(); }

    // ---- control requests ----
    void boardWrite(std::uint8_t request, std::uint16_t r, std::uint16_t v) {
        writes.push_back({request, r, v});
        regs[r] = v;
        if (config.board == Board::SonyCmos) {
            if ((r & 0xFF00) == 0x1000) bridgeLow = static_cast<std::uint8_t>(r & 0xFF);
            if ((r & 0xFF00) == 0x1100) sensor[static_cast<std::uint16_t>(((r & 0xFF) << 8) | bridgeLow)] = v;
        }
        if (r == 0xB200 && v == 1) { // flush pulse: the frame in progress is dropped
            inFrame = false;
            zlp = false;
            exposing = now32();
        }
        if (board) {
            BoardAccess a{regs, sensor};
            board->wrote(r, v, a);
            applyBoard(a);
        }
    }

    void applyBoard(const BoardAccess& a) {
        switch (a.stream) {
        case BoardAccess::Stream::Keep:
            break;
        case BoardAccess::Stream::Stop:
            streaming = false;
            counterStopped = true;
            framesLeft = 0;
            break;
        case BoardAccess::Stream::Continuous:
            counterStopped = false;
            framesLeft = 0;
            stopAfterFrame = false;
            startStream();
            exposing = now32(); // the sensor starts its exposure afresh, also while a frame is being sent
            break;
        case BoardAccess::Stream::Frames:
            counterStopped = false;
            framesLeft = a.frames;
            stopAfterFrame = false;
            startStream();
            exposing = now32();
            break;
        }
        if (a.dropFrame) {
            inFrame = false;
            zlp = false;
            exposing = now32();
        }
    }

    // The normalised trace event of a request that was answered.
    void trace(const ControlRecord& r, const TraceEvent* as) {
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
        if (r.bRequest == kReqReadReg) {
            e = {TraceEvent::Read, r.bRequest,
                 static_cast<std::uint16_t>(config.board == Board::SonyCmos ? r.wIndex ^ k : r.wIndex), 0};
        } else if (r.bRequest == kReqWriteReg || r.bRequest == kReqBoardWrite) {
            e = {TraceEvent::Write, r.bRequest, static_cast<std::uint16_t>(r.wIndex ^ k),
                 static_cast<std::uint16_t>(r.wValue ^ k)};
        }
        traceSink(e);
    }

    // True when `r` is the write the armed write fault fails; counts the matching writes before it.
    bool failsArmedWrite(const ControlRecord& r) {
        if (!writeFault || r.bRequest != writeFault->request) return false;
        const std::uint16_t k = key();
        if (static_cast<std::uint16_t>(r.wIndex ^ k) != writeFault->reg) return false;
        if (writeFault->value >= 0 && static_cast<std::uint16_t>(r.wValue ^ k) != writeFault->value) return false;
        if (writeFault->skip == 0) return true;
        --writeFault->skip;
        return false;
    }

    std::uint32_t control(std::uint8_t dir, std::uint8_t rq, std::uint16_t wValue, std::uint16_t wIndex,
                          std::uint8_t* buf, std::uint32_t len, std::uint32_t* got) {
        std::lock_guard<std::mutex> g(m);
        *got = 0;
        ControlRecord rec{dir, rq, wValue, wIndex, {}};
        if (!dir && buf) rec.data.assign(buf, buf + len);
        if (gone) {
            log.push_back(rec);
            return plat::kErrorGenFailure;
        }
        auto fault = controlFaults.find(rq);
        if (fault != controlFaults.end() && fault->second.second > 0) {
            if (fault->second.second != 0xFFFFFFFFu) --fault->second.second;
            log.push_back(rec);
            return fault->second.first;
        }
        if (failsArmedWrite(rec)) {
            const std::uint32_t error = writeFault->error;
            writeFault.reset();
            log.push_back(rec);
            return error;
        }
        std::vector<std::uint8_t> reply;
        std::uint32_t err = 0;
        const TraceEvent* as = nullptr;
        TraceEvent boardEvent{};
        bool handled = hook && hook(rec, reply, err);
        if (!handled && board) {
            BoardAccess a{regs, sensor};
            handled = board->request(rec, key(), a, reply);
            if (handled) {
                if (a.traceAs) {
                    boardEvent = *a.traceAs;
                    as = &boardEvent;
                }
                applyBoard(a);
            }
        }
        if (!handled) err = answer(rec, reply);
        if (err == 0) trace(rec, as);
        if (err == 0) {
            if (dir) {
                const std::uint32_t n =
                    std::min<std::uint32_t>(len, static_cast<std::uint32_t>(reply.size()));
                if (n && buf) std::memcpy(buf, reply.data(), n);
                *got = n;
                rec.data.assign(reply.begin(), reply.begin() + n);
            } else {
                *got = len;
            }
        }
        log.push_back(std::move(rec));
        if (board && streaming) wake.set(); // the exposure of the frame under way may have changed
        return err;
    }

    // An acknowledged request: a status byte when it came IN.
    void ack(const ControlRecord& r, std::vector<std::uint8_t>& reply) {
        if (r.direction) reply.push_back(status);
    }

    std::uint32_t answer(const ControlRecord& r, std::vector<std::uint8_t>& reply) {
        const std::uint16_t k = key();
        switch (r.bRequest) {
        case kReqSysInit:
            if (r.direction || r.wIndex != 0x000F) return kStall;
            sysInit = static_cast<std::uint8_t>(r.wValue);
            finiSeen = false;
            // A board whose frame counter is stopped sends nothing when the pipe opens (trigger mode).
            if (sysInit == 3 && !counterStopped) startStream();
            if (sysInit == 0) streaming = false;
            return 0;
        case kReqReadReg:
            if (!r.direction) return kStall;
            if (config.board == Board::SonyCmos) {
                const std::uint16_t v = regs[static_cast<std::uint16_t>(r.wIndex ^ k)];
                reply = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
            } else {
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
                writes.push_back({kReqWriteReg, reg, val});
                sensor[reg] = val;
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
            const std::uint16_t v = regs[r.wIndex];
            reply = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v), status, 0};
            return 0;
        }
        case kReqNonce:
            if (!r.direction) return kStall;
            nonce = r.wValue;
            ++nonceAttempts;
            reply = {nonceAttempts > nonceAckAfter ? kStatusOk : std::uint8_t{0}, 0};
            return 0;
        case kReqSysFini:
            finiSeen = true;
            streaming = false;
            if (r.direction) reply = {0, 0};
            return 0;
        case kReqEeprom: {
            if (!r.direction) return kStall;
            const std::uint32_t offset = (static_cast<std::uint32_t>(r.wIndex) << 16) | r.wValue;
            if (offset >= eeprom.size()) return 0;
            std::uint32_t n = static_cast<std::uint32_t>(eeprom.size()) - offset;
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
        case kReqGamma: {
            const std::uint32_t first = (static_cast<std::uint32_t>(r.wIndex) - 0x2200) * 2;
            for (std::size_t i = 0; i + 1 < r.data.size() && first + i / 2 < gamma.size(); i += 2)
                gamma[first + i / 2] = static_cast<std::uint16_t>(r.data[i] | (r.data[i + 1] << 8));
            return 0;
        }
        case kReqBulkWrite:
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
            if (r.bRequest >= kReqSt4Base && r.bRequest <= kReqSt4Base + 4 && !r.direction) return 0;
            return kStall;
        }
    }

    void startStream() {
        if (!streaming) {
            nextDue = now();
            exposing = now32();
        }
        streaming = true;
        wake.set();
    }

    // ---- bulk pipe ----
    std::uint32_t submit(plat::UsbOverlapped& ov, void* buffer, std::uint32_t length, bool interrupt) {
        std::lock_guard<std::mutex> g(m);
        if (gone) return plat::kErrorGenFailure;
        if (failSubmitCount) {
            --failSubmitCount;
            return failSubmitError;
        }
        SimOverlapped& st = simState(ov);
        st.done = false;
        st.error = 0;
        st.bytes = 0;
        ov.event.reset();
        pending.push_back({&ov, static_cast<std::uint8_t*>(buffer), length, interrupt});
        ++submitted;
        wake.set();
        return plat::kErrorIoPending;
    }

    // Completes a read; the overlapped is not touched after its event is set.
    static void complete(const Pending& p, std::uint32_t error, std::uint32_t bytes) {
        auto& st = static_cast<SimOverlapped&>(*p.ov->state);
        st.error = error;
        st.bytes = bytes;
        st.done = true;
        p.ov->event.set();
    }

    std::uint32_t result(plat::UsbOverlapped& ov, std::uint32_t* bytes) {
        std::lock_guard<std::mutex> g(m);
        auto* st = dynamic_cast<SimOverlapped*>(ov.state.get());
        if (!st) return kErrorInvalidParameter;
        if (!st->done) return plat::kErrorIoIncomplete;
        *bytes = st->bytes;
        return st->error;
    }

    void cancel(plat::UsbOverlapped& ov) {
        std::lock_guard<std::mutex> g(m);
        for (auto it = pending.begin(); it != pending.end(); ++it)
            if (it->ov == &ov) {
                const Pending p = *it;
                pending.erase(it);
                ++cancels;
                complete(p, plat::kErrorAborted, 0);
                return;
            }
    }

    void abortAll(bool interruptPipe) {
        std::lock_guard<std::mutex> g(m);
        ++aborts;
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->interrupt == interruptPipe) {
                const Pending p = *it;
                it = pending.erase(it);
                complete(p, plat::kErrorAborted, 0);
            } else {
                ++it;
            }
        }
    }

    void reset() {
        std::lock_guard<std::mutex> g(m);
        ++resets;
        inFrame = false;
        zlp = false;
    }

    // Serves the oldest read of a pipe when it can be; false when it must wait. `due` gets the time the
    // next frame is due when that is what it waits for, `draw` the board's drawing when the next frame waits
    // for its picture.
    bool serveBulk(std::uint64_t t, std::uint64_t* due, std::function<void()>* draw) {
        auto it = std::find_if(pending.begin(), pending.end(), [](const Pending& p) { return !p.interrupt; });
        if (it == pending.end()) return false;
        const Pending p = *it;
        if (gone) {
            pending.erase(it);
            complete(p, plat::kErrorGenFailure, 0);
            return true;
        }
        if (failReadCount) {
            --failReadCount;
            pending.erase(it);
            complete(p, failReadError, 0);
            return true;
        }
        if (stalled || readNo >= stallAt || !streaming) return false;
        if (zlp) {
            zlp = false;
            pending.erase(it);
            ++readNo;
            complete(p, 0, 0);
            return true;
        }
        if (!inFrame) {
            if (format.intervalMs && t < nextDue) {
                *due = nextDue;
                return false;
            }
            if (board) {
                const BoardAccess a{regs, sensor};
                if ((*draw = board->drawAhead(image, a))) return false;
            }
            if (!exposed(t, due)) return false;
            exposing = static_cast<std::uint32_t>(t); // the next frame exposes while this one is sent
            if (format.intervalMs) nextDue = std::max(nextDue + format.intervalMs, t);
            const double mhz = board ? board->tickMHz() : format.tickMHz;
            const std::uint64_t tick =
                static_cast<std::uint64_t>(static_cast<double>(t - created) * 1000.0 * mhz);
            if (board) {
                BoardAccess a{regs, sensor};
                board->makeFrame(image, seq++, tick, a);
            } else {
                writeTrailer(format, image, seq++, tick);
            }
            if (framesLeft && --framesLeft == 0) stopAfterFrame = true;
            ++sent;
            pos = 0;
            inFrame = true;
        }
        const std::size_t remaining = image.size() - pos;
        std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(p.length, remaining));
        auto inj = injected.find(readNo);
        if (inj != injected.end()) {
            // A wrong-length packet: the device gives up the frame it was sending.
            n = std::min(inj->second, p.length);
            std::memset(p.buffer, 0, n);
            std::memcpy(p.buffer, image.data() + pos, std::min<std::size_t>(n, remaining));
            injected.erase(inj);
            inFrame = false;
            zlp = false;
        } else {
            std::memcpy(p.buffer, image.data() + pos, n);
            pos += n;
            if (pos == image.size()) {
                inFrame = false;
                if (stopAfterFrame) {
                    stopAfterFrame = false;
                    streaming = false;
                }
                zlp = n == p.length; // a frame that ends on a full read is closed by a zero-length packet
            }
        }
        pending.erase(it);
        ++readNo;
        complete(p, 0, n);
        return true;
    }

    // The exposure the board's registers program (0 without a board).
    double exposureUs() {
        if (!board) return 0;
        BoardAccess a{regs, sensor};
        return board->exposureUs(a);
    }

    // True when the frame the sensor exposes has had its exposure at tick `t`; else `due` gets the tick it
    // will have. The wait for it is the worker's, without the lock: stopping, a cancel, an abort or a
    // register write never waits for an exposure. On a virtual clock no one moves time while a frame
    // exposes (only the drivers' own sleeps move it): there frames come as fast as the host reads them.
    bool exposed(std::uint64_t t, std::uint64_t* due) {
        if (plat::clock().isVirtual()) return true;
        const double us = exposureUs();
        if (!(us > 0)) return true;
        const std::uint64_t ms = static_cast<std::uint64_t>(std::ceil(std::min(us, 4.0e12) / 1000.0));
        const std::uint32_t elapsed = static_cast<std::uint32_t>(t) - exposing;
        if (elapsed >= ms) return true;
        *due = t + (ms - elapsed);
        return false;
    }

    bool serveInterrupt() {
        auto it = std::find_if(pending.begin(), pending.end(), [](const Pending& p) { return p.interrupt; });
        if (it == pending.end()) return false;
        const Pending p = *it;
        if (gone) {
            pending.erase(it);
            complete(p, plat::kErrorGenFailure, 0);
            return true;
        }
        if (interrupts.empty()) return false;
        const std::vector<std::uint8_t> msg = std::move(interrupts.front());
        interrupts.pop_front();
        const std::uint32_t n = std::min<std::uint32_t>(p.length, static_cast<std::uint32_t>(msg.size()));
        std::memcpy(p.buffer, msg.data(), n);
        pending.erase(it);
        complete(p, 0, n);
        return true;
    }

    void run() {
        for (;;) {
            std::uint64_t due = 0;
            std::function<void()> draw;
            std::shared_ptr<BoardBehaviour> drawer; // the board of the drawing, kept while it runs
            {
                std::lock_guard<std::mutex> g(m);
                if (quit) {
                    for (const Pending& p : pending)
                        complete(p, plat::kErrorAborted, 0);
                    pending.clear();
                    return;
                }
                const std::uint64_t t = now();
                bool progress = true;
                while (progress && !draw) {
                    const bool bulk = serveBulk(t, &due, &draw);
                    const bool interrupt = serveInterrupt();
                    progress = bulk || interrupt;
                }
                if (draw) {
                    drawer = board;
                    drawing = true;
                }
            }
            if (draw) {
                // Without the lock: requests go on while the picture is drawn.
                draw();
                {
                    std::lock_guard<std::mutex> g(m);
                    drawing = false;
                }
                drawn.notify_all();
                continue;
            }
            if (due) {
                const std::uint64_t t = now();
                wake.wait(due > t ? static_cast<std::uint32_t>(due - t) : 0);
            } else {
                wake.wait(plat::kInfinite);
            }
        }
    }

    // Synchronous read of the interrupt pipe (the kernel driver's raw pipe read). Waits as long as the
    // configuration says for a message, and ends with kErrorAborted once `cancel` (may be null) is set; a
    // wake-up left over from a message already taken just means looking again.
    std::uint32_t readInterrupt(std::uint8_t* out, std::uint32_t length, std::uint32_t* got,
                                plat::Event* cancel) {
        const std::uint32_t limit = config.interruptReadMs;
        const std::uint32_t start = plat::clock().tickCount();
        for (;;) {
            {
                std::lock_guard<std::mutex> g(m);
                if (gone) return plat::kErrorGenFailure;
                if (!interrupts.empty()) {
                    const std::vector<std::uint8_t> msg = std::move(interrupts.front());
                    interrupts.pop_front();
                    *got = std::min<std::uint32_t>(length, static_cast<std::uint32_t>(msg.size()));
                    if (*got) std::memcpy(out, msg.data(), *got);
                    return 0;
                }
            }
            if (cancel && cancel->isSet()) return plat::kErrorAborted;
            const std::uint32_t waited = plat::clock().tickCount() - start;
            if (limit != plat::kInfinite && waited >= limit) return plat::kErrorSemTimeout;
            plat::Event* waits[] = {&interruptPosted, cancel};
            plat::waitAny(waits, cancel ? 2 : 1, limit == plat::kInfinite ? plat::kInfinite : limit - waited);
        }
    }

    void descriptor(std::uint8_t d[18]) const {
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
};

// ---- device handles ----

namespace {

class SimFile final : public plat::UsbDeviceFile {
  public:
    explicit SimFile(std::shared_ptr<SimCamera::Core> c) : core_(std::move(c)) {}
    ~SimFile() override {
        core_->abortAll(false);
        core_->abortAll(true);
        std::lock_guard<std::mutex> g(core_->m);
        core_->open = false;
    }
    SimCamera::Core& core() { return *core_; }

    std::uint32_t ioControl(std::uint32_t code, const void* in, std::uint32_t inLength, void* out,
                            std::uint32_t outLength, std::uint32_t* returned) override {
        return ioControlCancellable(code, in, inLength, out, outLength, returned, nullptr);
    }
    // Only the interrupt-pipe read waits; it ends early when `cancel` is set, as a cancelled control does.
    std::uint32_t ioControlCancellable(std::uint32_t code, const void* in, std::uint32_t inLength, void* out,
                                       std::uint32_t outLength, std::uint32_t* returned,
                                       plat::Event* cancel) override {
        *returned = 0;
        SimCamera::Core& c = *core_;
        if (code == plat::kIoctlDeviceState) {
            if (outLength < 1 || !out) return kErrorInvalidParameter;
            *static_cast<std::uint8_t*>(out) = c.gone ? 1 : 0;
            *returned = 1;
            return 0;
        }
        if (c.gone) return plat::kErrorGenFailure;
        if (c.config.backend != Backend::KernelDriver) return kErrorInvalidFunction;
        std::uint32_t pipe = 0;
        if (in && inLength >= 4) std::memcpy(&pipe, in, 4);
        switch (code) {
        case plat::kIoctlGetDeviceDescriptor:
            if (outLength < 18 || !out) return kErrorInvalidParameter;
            c.descriptor(static_cast<std::uint8_t*>(out));
            *returned = 18;
            return 0;
        case plat::kIoctlVendorRequest: {
            if (!in || inLength != sizeof(plat::KernelRequestBlock)) return kErrorInvalidParameter;
            plat::KernelRequestBlock b;
            std::memcpy(&b, in, sizeof b);
            if (b.type != 2 || b.recipient != 0 || b.direction > 1) return kErrorInvalidParameter;
            return c.control(b.direction, b.bRequest, b.wValue, b.wIndex, static_cast<std::uint8_t*>(out),
                             out ? outLength : 0, returned);
        }
        case plat::kIoctlAbortPipe:
            if (inLength < 4) return kErrorInvalidParameter;
            c.abortAll((((pipe + 1) & 0xFF) | 0x80) == c.interruptPipe());
            return 0;
        case plat::kIoctlResetPipe:
            if (inLength < 4) return kErrorInvalidParameter;
            c.reset();
            return 0;
        case plat::kIoctlReadPipe:
            // Pipe n is IN endpoint ((n + 1) & 0xFF) | 0x80.
            if (inLength < 4) return kErrorInvalidParameter;
            if ((((pipe + 1) & 0xFF) | 0x80) != c.interruptPipe()) return kErrorInvalidFunction;
            return c.readInterrupt(static_cast<std::uint8_t*>(out), out ? outLength : 0, returned, cancel);
        case plat::kIoctlWritePipe:
            if (inLength < 4) return kErrorInvalidParameter;
            *returned = outLength;
            return 0;
        default:
            return kErrorInvalidFunction;
        }
    }
    std::uint32_t readFile(void* buffer, std::uint32_t length, plat::UsbOverlapped& ov) override {
        if (core_->config.backend != Backend::KernelDriver) return kErrorInvalidFunction;
        return core_->submit(ov, buffer, length, false);
    }
    std::uint32_t overlappedResult(plat::UsbOverlapped& ov, std::uint32_t* bytes) override {
        return core_->result(ov, bytes);
    }
    void cancelIo(plat::UsbOverlapped& ov) override { core_->cancel(ov); }

  private:
    std::shared_ptr<SimCamera::Core> core_;
};

class SimInterface final : public plat::WinUsbInterface {
  public:
    explicit SimInterface(SimCamera::Core& c) : core(c) {}
    SimCamera::Core& core;
};

SimCamera::Core& coreOf(plat::WinUsbInterface& usb) {
    return static_cast<SimInterface&>(usb).core;
}

class SimWinUsb final : public plat::WinUsbApi {
  public:
    std::uint32_t Initialize(plat::UsbDeviceFile& file,
                             std::unique_ptr<plat::WinUsbInterface>& out) const override {
        auto* f = dynamic_cast<SimFile*>(&file);
        if (!f || f->core().config.backend != Backend::WinUsb) return kErrorInvalidFunction;
        if (f->core().gone) return plat::kErrorGenFailure;
        out = std::make_unique<SimInterface>(f->core());
        return 0;
    }
    std::uint32_t SetPipePolicy(plat::WinUsbInterface& usb, std::uint8_t pipe, std::uint32_t, std::uint32_t,
                                const void*) const override {
        SimCamera::Core& c = coreOf(usb);
        return pipe == c.bulkPipe() || pipe == c.interruptPipe() ? 0 : kErrorInvalidParameter;
    }
    bool HasGetDescriptor() const override { return true; }
    std::uint32_t GetDescriptor(plat::WinUsbInterface& usb, std::uint8_t type, std::uint8_t, std::uint16_t,
                                void* buffer, std::uint32_t length,
                                std::uint32_t* transferred) const override {
        SimCamera::Core& c = coreOf(usb);
        if (c.gone) return plat::kErrorGenFailure;
        if (type != 1) return kErrorInvalidParameter;
        std::uint8_t d[18];
        c.descriptor(d);
        const std::uint32_t n = std::min<std::uint32_t>(length, 18);
        std::memcpy(buffer, d, n);
        if (transferred) *transferred = n;
        return 0;
    }
    std::uint32_t ControlTransfer(plat::WinUsbInterface& usb, const plat::WinUsbSetupPacket& setup,
                                  void* buffer, std::uint32_t length,
                                  std::uint32_t* transferred) const override {
        if ((setup.RequestType & 0x7F) != 0x40 || setup.Length != length) return kErrorInvalidParameter;
        std::uint32_t got = 0;
        const std::uint32_t err =
            coreOf(usb).control((setup.RequestType & 0x80) ? 1 : 0, setup.Request, setup.Value, setup.Index,
                                static_cast<std::uint8_t*>(buffer), buffer ? length : 0, &got);
        if (transferred) *transferred = got;
        return err;
    }
    std::uint32_t ReadPipe(plat::WinUsbInterface& usb, std::uint8_t pipe, void* buffer, std::uint32_t length,
                           plat::UsbOverlapped& ov) const override {
        SimCamera::Core& c = coreOf(usb);
        if (pipe != c.bulkPipe() && pipe != c.interruptPipe()) return kErrorInvalidFunction;
        return c.submit(ov, buffer, length, pipe == c.interruptPipe());
    }
    std::uint32_t WritePipe(plat::WinUsbInterface& usb, std::uint8_t, const void*, std::uint32_t length,
                            std::uint32_t* transferred) const override {
        if (coreOf(usb).gone) return plat::kErrorGenFailure;
        if (transferred) *transferred = length;
        return 0;
    }
    std::uint32_t GetOverlappedResult(plat::WinUsbInterface& usb, plat::UsbOverlapped& ov,
                                      std::uint32_t* bytes) const override {
        return coreOf(usb).result(ov, bytes);
    }
    std::uint32_t AbortPipe(plat::WinUsbInterface& usb, std::uint8_t pipe) const override {
        SimCamera::Core& c = coreOf(usb);
        c.abortAll(pipe == c.interruptPipe());
        return c.gone ? plat::kErrorGenFailure : 0;
    }
    std::uint32_t ResetPipe(plat::WinUsbInterface& usb, std::uint8_t) const override {
        coreOf(usb).reset();
        return coreOf(usb).gone ? plat::kErrorGenFailure : 0;
    }
    void CancelRead(plat::WinUsbInterface& usb, plat::UsbOverlapped& ov) const override {
        coreOf(usb).cancel(ov);
    }
};

} // namespace

// ---- SimCamera ----

SimCamera::SimCamera(const CameraConfig& config) : core_(std::make_shared<Core>(config)) {}
SimCamera::~SimCamera() = default;

std::shared_ptr<SimCamera::Core> SimCamera::core() const {
    return core_;
}
const CameraConfig& SimCamera::config() const {
    return core_->config;
}

plat::wstring16 SimCamera::id() const {
    const CameraConfig& c = core_->config;
    char text[96];
    if (c.backend == Backend::KernelDriver) {
        std::snprintf(text, sizeof text, "%u-%04x", c.index, static_cast<unsigned>(c.pid));
        return ascii(text);
    }
    std::snprintf(text, sizeof text, "\\\\?\\usb#vid_%04x&pid_%04x#", static_cast<unsigned>(c.vid),
                  static_cast<unsigned>(c.pid));
    return ascii(text) + ascii(c.instance);
}

plat::wstring16 SimCamera::devicePath() const {
    const CameraConfig& c = core_->config;
    if (c.backend == Backend::KernelDriver) return usbid::kernelDevicePath(c.index, c.pid);
    return usbid::winUsbDevicePath(id());
}

#define LOCKED std::lock_guard<std::mutex> lock_(core_->m)

std::uint16_t SimCamera::reg(std::uint16_t r) const {
    LOCKED;
    return core_->regs[r];
}
void SimCamera::setReg(std::uint16_t r, std::uint16_t v) {
    LOCKED;
    core_->regs[r] = v;
}
std::uint16_t SimCamera::sensorReg(std::uint16_t r) const {
    LOCKED;
    return core_->sensor[r];
}
void SimCamera::setSensorReg(std::uint16_t r, std::uint16_t v) {
    LOCKED;
    core_->sensor[r] = v;
}
std::vector<RegisterWriteRecord> SimCamera::registerWrites() const {
    LOCKED;
    return core_->writes;
}
std::vector<ControlRecord> SimCamera::controlLog() const {
    LOCKED;
    return core_->log;
}
void SimCamera::clearLogs() {
    LOCKED;
    core_->log.clear();
    core_->writes.clear();
}
std::uint16_t SimCamera::nonce() const {
    LOCKED;
    return core_->nonce;
}
std::uint8_t SimCamera::sysInitMode() const {
    LOCKED;
    return core_->sysInit;
}
bool SimCamera::fini() const {
    LOCKED;
    return core_->finiSeen;
}
std::uint32_t SimCamera::opens() const {
    LOCKED;
    return core_->opens;
}
bool SimCamera::isOpen() const {
    LOCKED;
    return core_->open;
}
void SimCamera::setEepromBlock(std::vector<std::uint8_t> block) {
    LOCKED;
    if (block.size() > kEepromBlockMax) block.resize(kEepromBlockMax);
    core_->eeprom = std::move(block);
}
void SimCamera::setEepromChunkLimit(std::uint32_t bytes) {
    LOCKED;
    core_->eepromChunk = bytes;
}
std::vector<std::uint8_t>& SimCamera::userData() {
    return core_->user;
}
void SimCamera::setUserDataLimit(std::uint32_t bytes) {
    LOCKED;
    core_->userLimit = bytes;
}
void SimCamera::setBoard(std::shared_ptr<BoardBehaviour> board) {
    LOCKED;
    core_->board = std::move(board);
    core_->counterStopped = core_->board && core_->board->counterStartsStopped();
}
void SimCamera::setTraceSink(TraceSink sink) {
    LOCKED;
    core_->traceSink = std::move(sink);
}
void SimCamera::setFrameFormat(const FrameFormat& f) {
    std::unique_lock<std::mutex> lock(core_->m);
    core_->drawn.wait(lock, [this] { return !core_->drawing; });
    core_->format = f;
    fillImage(f, core_->image);
    core_->inFrame = false;
    core_->zlp = false;
}
FrameFormat SimCamera::frameFormat() const {
    LOCKED;
    return core_->format;
}
void SimCamera::setStreaming(bool on) {
    LOCKED;
    if (on) {
        core_->counterStopped = false;
        core_->startStream();
    } else {
        core_->streaming = false;
    }
}
bool SimCamera::streaming() const {
    LOCKED;
    return core_->streaming;
}
std::uint32_t SimCamera::framesSent() const {
    LOCKED;
    return core_->sent;
}
double SimCamera::exposureUs() const {
    LOCKED;
    return core_->exposureUs();
}
void SimCamera::postInterrupt(std::vector<std::uint8_t> message) {
    {
        LOCKED;
        core_->interrupts.push_back(std::move(message));
    }
    core_->interruptPosted.set();
    core_->wake.set();
}
void SimCamera::injectPacketLength(std::uint32_t nth, std::uint32_t length) {
    LOCKED;
    core_->injected[core_->readNo + nth] = length;
}
void SimCamera::failReads(std::uint32_t count, std::uint32_t error) {
    {
        LOCKED;
        core_->failReadCount = count;
        core_->failReadError = error;
    }
    core_->wake.set();
}
void SimCamera::failSubmits(std::uint32_t count, std::uint32_t error) {
    LOCKED;
    core_->failSubmitCount = count;
    core_->failSubmitError = error;
}
void SimCamera::stallAfter(std::uint32_t nth) {
    LOCKED;
    core_->stallAt = core_->readNo + nth;
}
void SimCamera::stall(bool on) {
    {
        LOCKED;
        core_->stalled = on;
        if (!on) core_->stallAt = ~0ull;
    }
    core_->wake.set();
}
void SimCamera::failControl(std::uint8_t bRequest, std::uint32_t error, std::uint32_t count) {
    LOCKED;
    core_->controlFaults[bRequest] = {error, count};
}
void SimCamera::failWrite(std::uint8_t bRequest, std::uint16_t reg, std::int32_t value, std::uint32_t nth,
                          std::uint32_t error) {
    LOCKED;
    core_->writeFault = Core::WriteFault{bRequest, reg, value, nth, error};
}
void SimCamera::setNonceAckAfter(std::uint32_t attempts) {
    LOCKED;
    core_->nonceAckAfter = attempts;
    core_->nonceAttempts = 0;
}
void SimCamera::setStatusByte(std::uint8_t status) {
    LOCKED;
    core_->status = status;
}
void SimCamera::setTemperatureBytes(std::uint8_t high, std::uint8_t low) {
    LOCKED;
    core_->temperature[0] = high;
    core_->temperature[1] = low;
}
void SimCamera::remove() {
    core_->gone = true;
    core_->wake.set();
    core_->interruptPosted.set();
}
bool SimCamera::removed() const {
    return core_->gone;
}
void SimCamera::setRequestHook(RequestHook hook) {
    LOCKED;
    core_->hook = std::move(hook);
}
std::uint32_t SimCamera::aborts() const {
    LOCKED;
    return core_->aborts;
}
std::uint32_t SimCamera::resets() const {
    LOCKED;
    return core_->resets;
}
std::uint32_t SimCamera::readsSubmitted() const {
    LOCKED;
    return core_->submitted;
}
std::uint32_t SimCamera::readsPending() const {
    LOCKED;
    return static_cast<std::uint32_t>(core_->pending.size());
}
std::uint32_t SimCamera::cancels() const {
    LOCKED;
    return core_->cancels;
}

#undef LOCKED

// ---- SimHost ----

struct SimHost::Impl {
    std::mutex m;
    std::vector<std::unique_ptr<SimCamera>> cameras;
    SimWinUsb api;
    bool winUsbMissing = false;
};

SimHost::SimHost() : impl_(std::make_unique<Impl>()) {}
SimHost::~SimHost() = default;

SimCamera& SimHost::add(const CameraConfig& config) {
    std::lock_guard<std::mutex> g(impl_->m);
    impl_->cameras.push_back(std::make_unique<SimCamera>(config));
    return *impl_->cameras.back();
}

std::size_t SimHost::size() const {
    std::lock_guard<std::mutex> g(impl_->m);
    return impl_->cameras.size();
}

SimCamera& SimHost::camera(std::size_t i) {
    std::lock_guard<std::mutex> g(impl_->m);
    return *impl_->cameras.at(i);
}

void SimHost::setWinUsbMissing(bool missing) {
    std::lock_guard<std::mutex> g(impl_->m);
    impl_->winUsbMissing = missing;
}

std::uint32_t SimHost::createFile(plat::wstring16_view path, std::unique_ptr<plat::UsbDeviceFile>& out) {
    std::lock_guard<std::mutex> g(impl_->m);
    for (auto& cam : impl_->cameras) {
        if (cam->removed() || !plat::wideEqualsNoCase(path, cam->devicePath())) continue;
        auto core = cam->core();
        std::lock_guard<std::mutex> cg(core->m);
        if (core->open) return kErrorAccessDenied; // opened without sharing
        core->open = true;
        ++core->opens;
        out = std::make_unique<SimFile>(core);
        return 0;
    }
    return plat::kErrorFileNotFound;
}

const plat::WinUsbApi* SimHost::winUsb(std::uint32_t* error) {
    std::lock_guard<std::mutex> g(impl_->m);
    if (impl_->winUsbMissing) {
        if (error) *error = plat::kErrorModNotFound;
        return nullptr;
    }
    return &impl_->api;
}

bool SimHost::dosDeviceExists(plat::wstring16_view name) {
    std::lock_guard<std::mutex> g(impl_->m);
    for (auto& cam : impl_->cameras) {
        const CameraConfig& c = cam->config();
        if (c.backend == Backend::KernelDriver && !cam->removed() &&
            plat::wideEqualsNoCase(name, usbid::kernelDosName(c.index, c.pid)))
            return true;
    }
    return false;
}

std::vector<plat::wstring16> SimHost::interfacePaths(const GUID& interfaceClass) {
    std::vector<plat::wstring16> paths;
    if (!(interfaceClass == usbid::kWinUsbInterfaceGuid)) return paths;
    std::lock_guard<std::mutex> g(impl_->m);
    for (auto& cam : impl_->cameras)
        if (cam->config().backend == Backend::WinUsb && !cam->removed()) paths.push_back(cam->devicePath());
    return paths;
}

// ---- LUMIVEX_SIMULATE ----

std::vector<CameraConfig> ParseSimulateList(const std::string& text, std::vector<std::string>* rejected) {
    std::vector<CameraConfig> list;
    std::map<std::uint16_t, std::uint32_t> nextIndex;
    const auto isSeparator = [](char ch) { return ch == ',' || ch == ';' || ch == ' ' || ch == '\t'; };
    const auto isHex = [](char ch) {
        return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    };
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSeparator(text[i]))
            ++i;
        std::size_t j = i;
        while (j < text.size() && !isSeparator(text[j]))
            ++j;
        const std::string entry = text.substr(i, j - i);
        i = j;
        if (entry.empty()) continue;
        CameraConfig c;
        std::string item = entry;
        bool good = true;
        // Prefixes: "w:" a WinUSB camera, "c:" the Cmos board; any other letter before a colon is an error.
        while (good && item.size() >= 2 && item[1] == ':') {
            if (item[0] == 'w' || item[0] == 'W')
                c.backend = Backend::WinUsb;
            else if (item[0] == 'c' || item[0] == 'C')
                c.board = Board::Cmos;
            else
                good = false;
            item = item.substr(2);
        }
        if (item.size() >= 2 && item[0] == '0' && (item[1] == 'x' || item[1] == 'X')) item = item.substr(2);
        // One to four hex digits, not zero: a 16-bit USB product id.
        good = good && !item.empty() && item.size() <= 4;
        for (char ch : item)
            good = good && isHex(ch);
        const unsigned long pid = good ? std::strtoul(item.c_str(), nullptr, 16) : 0;
        if (!good || pid == 0) {
            if (rejected) rejected->push_back(entry);
            continue;
        }
        c.pid = static_cast<std::uint16_t>(pid);
        c.index = nextIndex[c.pid]++;
        char inst[24];
        std::snprintf(inst, sizeof inst, "SIM%04X%02u", static_cast<unsigned>(c.pid), c.index);
        c.instance = inst;
        list.push_back(c);
    }
    return list;
}

namespace {
std::atomic<SimHost*> g_environmentHost{nullptr};
}

SimHost* EnvironmentHost() {
    return g_environmentHost.load();
}

std::string DescribeRejectedSimulateEntry(const std::string& entry) {
    return "LUMIVEX_SIMULATE: \"" + entry +
           "\" is not a product id (1 to 4 hex digits, not 0, after an optional \"w:\" or \"c:\"); skipped\n";
}

std::size_t InstallFromEnvironment() {
#ifdef LUMIVEX_SIMULATOR
    const char* text = std::getenv("LUMIVEX_SIMULATE");
    if (!text || !*text) return 0;
    // Never destroyed: its cameras' threads may still wait on the process's events at exit.
    static SimHost* host = new SimHost;
    static std::once_flag once;
    std::call_once(once, [text] {
        std::vector<std::string> rejected;
        for (const CameraConfig& c : ParseSimulateList(text, &rejected)) {
            // A camera of a model whose board is simulated speaks that board; any other id the plain dialect.
            if (c.backend == Backend::KernelDriver && c.board == Board::SonyCmos && HasModelBoard(c.pid))
                AddModelCamera(*host, c.pid);
            else
                host->add(c);
        }
        for (const std::string& entry : rejected)
            plat::debugOutput(DescribeRejectedSimulateEntry(entry).c_str());
        plat::setUsbHost(host);
        g_environmentHost = host;
    });
    return host->size();
#else
    return 0;
#endif
}

} // namespace sim
