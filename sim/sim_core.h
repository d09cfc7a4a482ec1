// The inside of a simulated camera, shared by the files that hold its concerns (private to sim/):
//   frame_worker.cpp      the Core's constructor and destructor, the worker thread, the board's frame counter
//                         (every change of the stream's running state and of the frames it has left),
//                         exposure pacing, the frame in progress given up, drawing ahead
//   control_requests.cpp  the vendor requests: register writes and reads, EEPROM, user data, control faults,
//                         and the request and write records kept while a test records them
//   read_queue.cpp        the reads of the bulk and interrupt pipes, and the faults injected into them
//   test_pattern.cpp      the picture the frames carry (the one renderer) and the 68-byte trailer (the one
//                         writer)
//   device_handles.cpp    the kernel driver's device file, the WinUSB function table, the device namespace
//   sim_camera.cpp        SimCamera, the tests' handle on the state below
// Outside it: simulate_list.cpp (the LUMIVEX_SIMULATE list) and boards/ (each model line's BoardBehaviour).
//
// One lock (`m`) guards all of the state; the worker and every request take it, and a board is called only
// with it held (its drawing ahead excepted, which runs on the worker without it). These go without it:
// `gone` and `pokes` (atomic), and the user data area, which SimCamera::userData() hands to a test by
// reference (a test fills it before the library reads it, never while a request runs).
#pragma once

#include "core/usb/vendor_request.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "sim/sim_camera.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace sim {

// Win32 error numbers the simulated device answers with, beside those of platform/usb.h.
inline constexpr std::uint32_t kErrorInvalidFunction = 1;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kStall = plat::kErrorGenFailure; // a stalled control request

// The test pattern of `f` into `out`, sized for the whole frame with its trailer zeroed (test_pattern.cpp).
void fillImage(const FrameFormat& f, std::vector<std::uint8_t>& out);

struct SimCamera::Core {
    explicit Core(const CameraConfig& c);
    ~Core();

    // ---- the device ----
    mutable std::mutex m;
    CameraConfig config;
    std::atomic<bool> gone{false};         // removed: every request and read fails
    std::shared_ptr<BoardBehaviour> board; // the model line's dialect, exposure and frames; null: plain
    RequestHook hook;

    std::uint8_t bulkPipe() const { return config.board == Board::SonyCmos ? 0x81 : 0x82; }
    std::uint8_t interruptPipe() const { return config.board == Board::SonyCmos ? 0x82 : 0x83; }
    std::uint16_t key() const { return usbproto::ScrambleKey(nonce); }
    // The clock's 32-bit tick extended to 64 bits across its wraps (called with the lock held).
    std::uint64_t now();
    std::uint32_t lastTick = 0;
    std::uint64_t tickWraps = 0; // 2^32 for each wrap seen

    // ---- control requests (control_requests.cpp) ----
    std::vector<std::uint16_t> regs, sensor;
    std::uint8_t bridgeLow = 0;
    // The requests and board register writes seen while `recording` (off unless a test switches it on: a
    // long session keeps nothing).
    bool recording = false;
    std::vector<ControlRecord> log;
    std::vector<RegisterWriteRecord> writes;
    void record(ControlRecord&& r) {
        if (recording) log.push_back(std::move(r));
    }
    TraceSink traceSink;
    std::uint16_t nonce = 0;
    std::uint8_t sysInit = 0;
    bool finiSeen = false;
    std::uint32_t opens = 0;
    bool open = false;
    std::vector<std::uint8_t> eeprom;
    std::uint32_t eepromChunk = 0;
    std::vector<std::uint8_t> user;
    std::uint32_t userLimit = 0;
    std::vector<std::uint8_t> data;
    std::uint16_t heartbeat = 0;
    std::map<std::uint16_t, std::uint8_t> hwEvents;
    std::uint8_t temperature[2] = {0x19, 0x00};
    // Faults of the control requests.
    std::map<std::uint8_t, std::pair<std::uint32_t, std::uint32_t>> controlFaults; // request: error, count
    struct WriteFault {
        std::uint8_t request;
        std::uint16_t reg;
        std::int32_t value; // negative: any value
        std::uint32_t skip; // matching writes still answered before the one that fails
        std::uint32_t error;
    };
    std::optional<WriteFault> writeFault;
    std::uint32_t nonceAckAfter = 0, nonceAttempts = 0;
    std::uint8_t status = usbproto::kStatusOk;

    // One control request, from either backend: the faults armed for it, then the request hook, the board,
    // the default dialect; logged and traced.
    std::uint32_t control(std::uint8_t dir, std::uint8_t rq, std::uint16_t wValue, std::uint16_t wIndex,
                          std::uint8_t* buf, std::uint32_t len, std::uint32_t* got);
    // The default dialect's answer to a request no hook or board took.
    std::uint32_t answer(const ControlRecord& r, std::vector<std::uint8_t>& reply);
    // An acknowledged request: a status byte when it came IN.
    void ack(const ControlRecord& r, std::vector<std::uint8_t>& reply);
    // A board register write (descrambled): stored, logged, the sensor bridge, the flush pulse, the board.
    void boardWrite(std::uint8_t request, std::uint16_t r, std::uint16_t v);
    // The normalised trace event of a request that was answered.
    void trace(const ControlRecord& r, const TraceEvent* as);
    // True when `r` is the write the armed write fault fails; counts the matching writes before it.
    bool failsArmedWrite(const ControlRecord& r);
    // The USB device descriptor.
    void descriptor(std::uint8_t d[18]) const;

    // ---- the stream of frames (frame_worker.cpp) ----
    FrameFormat format;
    std::vector<std::uint8_t> image; // the current frame (pattern, trailer patched per frame)
    bool drawing = false;            // a board draws `image` without the lock
    std::condition_variable drawn;   // the drawing ended
    std::size_t pos = 0;             // bytes of `image` sent
    bool inFrame = false;
    bool zlp = false;           // the next read gets a zero-length packet (the frame ended on a full read)
    std::uint64_t nextDue = 0;  // tick (extended) before which the format's interval holds the next frame
    std::uint64_t exposing = 0; // tick (extended) at which the sensor began to expose the next frame
    std::uint32_t seq = 0;
    std::uint32_t sent = 0, ended = 0; // frames started, and sent whole
    std::uint64_t created = 0;
    bool paceVirtual = false;  // exposures are waited out on a virtual clock too
    double exposureSeenUs = 0; // the exposure the registers programmed when a request last looked
    FrameTimes last;           // of the last frame started
    // The worker's wake-ups asked for (poke), and what it knew when it last went to wait: the pokes it had
    // seen and the tick before which it has nothing to send (0 while it works; ~0: nothing is due).
    std::atomic<std::uint64_t> pokes{0};
    std::uint64_t idlePokes = 0, idleUntil = 0;

    // The board's frame counter: read anywhere, changed only by the functions below it.
    struct Counter {
        bool streaming = false; // frames flow to the bulk pipe
        bool stopped = false;   // last written 0 (or stopped at power-up): the pipe's opening starts nothing
        std::uint32_t left = 0; // frames before the stream stops; 0: no limit
        bool lastSent = false;  // the frame being sent is the last one counted
    } counter;
    // A stream command of the board (the counter written: 0, 0xFFFF or n).
    void counterCommand(BoardAccess::Stream command, std::uint32_t frames);
    // The bulk pipe opened (bSysInit 3: streams unless the counter is stopped) or closed (bSysInit 0, fini).
    void pipeOpened();
    void pipeClosed();
    // A test's switch: on streams as a board whose counter runs without end; off stops.
    void setStreamingByTest(bool on);
    // The board chosen: its counter stopped at power-up or not.
    void counterAtPowerUp(bool stopped);
    // A frame starts (counted) and its last byte was sent.
    void frameCounted();
    void frameSent();

    bool quit = false;
    plat::Event wake{false, false};
    std::thread worker;
    // Wakes the worker: a request, a read or a setting may let it send.
    void poke();
    // The worker's wait for a poke or for tick `due` (extended, 0: none), counted from tick `from` when it
    // looked.
    void sleepUntil(std::uint64_t due, std::uint64_t from);

    // The worker: serves the reads of both pipes, waits for the next frame or a wake-up, and runs a board's
    // drawing ahead without the lock.
    void run();
    // Streams; a stream that was stopped paces and exposes its first frame from now.
    void startStream();
    // The stream commands a board gave while it handled a request.
    void applyBoard(const BoardAccess& a);
    // The frame in progress is given up: the rest of it is never sent. `exposeAfresh`: the sensor starts the
    // next frame's exposure now (a flush pulse, a restart, the counter stopped), else it exposes on (a pipe
    // reset, a wrong-length packet, a new format).
    void dropFrameInProgress(bool exposeAfresh);
    // After a request: a new exposure the registers program takes effect at once (see frame_worker.cpp).
    void exposureReprogrammed();
    // Starts the next frame when it is due, drawn and exposed (true); else false, with `due` or `draw` set as
    // serveBulk says.
    bool startFrame(std::uint64_t t, std::uint64_t* due, std::function<void()>* draw);
    // The exposure the board's registers program (0 without a board).
    double exposureUs();
    // True when the frame the sensor exposes has had its exposure at tick `t`; else `due` gets the tick it
    // will have.
    bool exposed(std::uint64_t t, std::uint64_t* due);

    // ---- the reads of the pipes (read_queue.cpp) ----
    struct Pending {
        plat::UsbOverlapped* ov;
        std::uint8_t* buffer;
        std::uint32_t length;
        bool interrupt;
    };
    std::deque<Pending> pending;
    std::uint64_t readNo = 0; // bulk reads answered
    std::uint32_t aborts = 0, resets = 0, submitted = 0, cancels = 0;
    std::uint32_t interruptReads = 0;   // interrupt-pipe reads begun, on either back end
    std::uint32_t interruptWaiters = 0; // synchronous interrupt reads waiting for a message now
    std::deque<std::vector<std::uint8_t>> interrupts;
    plat::Event interruptPosted{false, false};
    // Faults of the reads.
    std::map<std::uint64_t, std::uint32_t> injected; // read number: packet length that ends its frame
    std::uint32_t failReadCount = 0, failReadError = 0;
    std::uint32_t failSubmitCount = 0, failSubmitError = 0;
    bool stalled = false;
    std::uint64_t stallAt = ~0ull;

    std::uint32_t submit(plat::UsbOverlapped& ov, void* buffer, std::uint32_t length, bool interrupt);
    // Completes a read; the overlapped is not touched after its event is set.
    static void complete(const Pending& p, std::uint32_t error, std::uint32_t bytes);
    std::uint32_t result(plat::UsbOverlapped& ov, std::uint32_t* bytes);
    void cancel(plat::UsbOverlapped& ov);
    void abortAll(bool interruptPipe);
    void reset();
    // Serves the oldest read of a pipe when it can be; false when it must wait. `due` gets the time the
    // next frame is due when that is what it waits for, `draw` the board's drawing when the next frame waits
    // for its picture.
    bool serveBulk(std::uint64_t t, std::uint64_t* due, std::function<void()>* draw);
    bool serveInterrupt();
    bool failWhenGone(std::deque<Pending>::iterator it);
    // Synchronous read of the interrupt pipe (the kernel driver's raw pipe read).
    std::uint32_t readInterrupt(std::uint8_t* out, std::uint32_t length, std::uint32_t* got,
                                plat::Event* cancel);
};

} // namespace sim
