// The simulated camera: the device side of the USB protocol, reached through the same seams as a real camera
// (the kernel driver's device names and I/O controls, and the WinUSB function table).
//
//   sim::SimHost host;                       // a device namespace holding simulated cameras
//   sim::SimCamera& cam = host.add({...});   // one camera (board dialect, ids, revision, ready code)
//   sim::ScopedHost use(host);               // plat::usbHost() now answers from `host`
//   CUsb dev(..., cam.id().c_str());         // opens "\\.\velkor-0-1234" or the WinUSB path
//
// A camera decodes scrambled register requests with the nonce it was sent, keeps its board registers (ready
// code at 0xFFFF, FPGA version at 0xFEFF) and sensor registers, an EEPROM block and a user data area,
// streams bulk frames of a known test pattern with the model's trailer (sequence number, device tick) at a
// frame interval on plat::clock() and no sooner than the exposure its board's registers program, queues
// interrupt messages, and injects faults.
#pragma once

#include "platform/text.h"
#include "platform/usb.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// The request dialect of a camera's board.
enum class Board {
    SonyCmos, // 0x0A scrambled 2-byte board register read; sensor writes through the 0x10xx/0x11xx bridge
    Cmos,     // 0x0A plain 3-byte sensor read; 0x0B scrambled sensor write; 0x0D scrambled board write
};

enum class Backend { KernelDriver, WinUsb };

struct CameraConfig {
    std::uint16_t pid = 0x1234;
    std::uint16_t vid = 0x2C5E;
    std::uint16_t revision = 0x0100; // bcdDevice: below 0x100 acknowledged writes answer a status byte
    std::uint32_t index = 0;         // kernel-driver device index ("velkor-<index>-<pid>")
    Backend backend = Backend::KernelDriver;
    Board board = Board::SonyCmos;
    std::uint16_t readyCode = 0x1291; // read at register 0xFFFF
    std::uint16_t fpgaVersion = 0x0300;
    std::string instance = "SIM0001"; // WinUSB device instance part of the path
    // How long the kernel driver's interrupt-pipe read waits for a message before it times out;
    // plat::kInfinite: a device that never answers, whose read ends only when the host cancels it.
    std::uint32_t interruptReadMs = 1000;
};

// Geometry and content of the frames a camera streams.
struct FrameFormat {
    std::uint32_t width = 64;
    std::uint32_t height = 48;
    std::uint32_t bytesPerSample = 1; // 1 or 2 (16-bit little-endian, values below 2^bits)
    std::uint32_t bits = 8;
    std::uint32_t bayer = 1;      // 0 GRBG, 1 RGGB, 2 BGGR, 3 GBRG, 4 monochrome
    std::uint32_t trailer = 0;    // 0, 4, 20 or 68 bytes after the image data
    double tickMHz = 180.0;       // device tick clock of the 68-byte trailer
    std::uint32_t intervalMs = 0; // frame interval on plat::clock(); 0: as fast as the host reads
    std::uint32_t bytes() const { return width * height * bytesPerSample + trailer; }
};

// The known test pattern: eight vertical colour bars at 3/4 level (white, yellow, cyan, green, magenta, red,
// blue, black), a full-level 4x4 square at the top-left corner, seen through the sensor's Bayer pattern.
// Monochrome sensors see the bars' luma, (R + G + B) / 3.
std::uint32_t PatternSample(const FrameFormat& f, std::uint32_t x, std::uint32_t y);
// The first row whose samples row `y` repeats: below the corner square the rows repeat every two, so a
// drawing computes the first rows and copies the rest.
std::uint32_t PatternRowOf(std::uint32_t y);
// The colour (each 0 or the level) of the bar at column x, before the Bayer mosaic.
void PatternColour(const FrameFormat& f, std::uint32_t x, std::uint32_t y, std::uint32_t rgb[3]);
// One whole frame as the camera sends it: image data then trailer.
std::vector<std::uint8_t> MakeFrame(const FrameFormat& f, std::uint32_t sequence, std::uint64_t tick);

// One control request as the camera saw it (fields as on the wire, data as sent or answered).
struct ControlRecord {
    std::uint8_t direction;
    std::uint8_t bRequest;
    std::uint16_t wValue;
    std::uint16_t wIndex;
    std::vector<std::uint8_t> data;
};

// One register write after descrambling.
struct RegisterWriteRecord {
    std::uint8_t request; // 0x0B, 0x0D or 0xDA (bulk)
    std::uint16_t reg;
    std::uint16_t value;
};

// One control request normalised for register traces: a board register write (descrambled), a sensor
// write (a bridge pair of the 0x10xx/0x11xx dialect folded into one), a register read, or any other
// request (plain ones such as the stream restart 0x2A among them).
struct TraceEvent {
    enum Kind : std::uint8_t { Write, Sensor, Read, Request, Sleep };
    Kind kind;
    std::uint8_t request;
    std::uint16_t reg;   // register word, sensor address, or wIndex of another request
    std::uint16_t value; // value written, or wValue of another request; milliseconds of a sleep
    bool operator==(const TraceEvent&) const = default;
};
using TraceSink = std::function<void(const TraceEvent&)>;

// When a frame was exposed and sent (see SimCamera::lastFrame).
struct FrameTimes {
    std::uint64_t exposureStart = 0; // tick the sensor began to expose it
    std::uint64_t sent = 0;          // tick its first byte went out
    double exposureUs = 0;           // the exposure programmed when it ended (0: a board that cannot tell)
};

// What a board's behaviour reaches while the camera handles a request or starts a frame (the camera's
// lock is held: a board never calls back into its SimCamera).
struct BoardAccess {
    std::vector<std::uint16_t>& regs;
    std::vector<std::uint16_t>& sensor;
    // Stream commands a board gives: stop, stream without end, or send `frames` frames and stop.
    enum class Stream { Keep, Stop, Continuous, Frames } stream = Stream::Keep;
    std::uint32_t frames = 0;
    bool dropFrame = false;              // the frame in progress is given up (a restart)
    bool exposeAfresh = false;           // the sensor begins a new exposure now; a frame being sent goes on
    const TraceEvent* traceAs = nullptr; // the trace event of this request, when not the default
};

// A model line's board: its register dialect beyond the default one, its response to the settings, the
// geometry and content of its frames and its trailers.
class BoardBehaviour {
  public:
    virtual ~BoardBehaviour() = default;
    // A control request before the default dialect; true when the board answered it (`reply`: IN data).
    virtual bool request(const ControlRecord& r, std::uint16_t key, BoardAccess& a,
                         std::vector<std::uint8_t>& reply) {
        (void)r, (void)key, (void)a, (void)reply;
        return false;
    }
    // After the default dialect stored a board register write (register word and value descrambled).
    virtual void wrote(std::uint16_t reg, std::uint16_t value, BoardAccess& a) {
        (void)reg, (void)value, (void)a;
    }
    // After the default dialect stored a sensor register write (boards whose sensor the host writes
    // directly).
    virtual void wroteSensor(std::uint16_t reg, std::uint16_t value, BoardAccess& a) {
        (void)reg, (void)value, (void)a;
    }
    // The frame about to be sent, image and trailer; `tick` counts the board's tick clock.
    virtual void makeFrame(std::vector<std::uint8_t>& frame, std::uint32_t sequence, std::uint64_t tick,
                           BoardAccess& a) = 0;
    // Before a frame starts: the drawing makeFrame would do to `frame` for the registers as they are now, or
    // null when there is none. The camera runs it on its worker without its lock (the frame is the drawing's
    // alone meanwhile), so that no request waits for a picture, and asks again before the frame starts.
    virtual std::function<void()> drawAhead(std::vector<std::uint8_t>& frame, const BoardAccess& a) {
        (void)frame, (void)a;
        return {};
    }
    // The board's tick clock in MHz.
    virtual double tickMHz() const = 0;
    // The exposure the sensor's timing registers program now, in microseconds: the camera sends no frame
    // sooner than this after the one before (or after the stream started, or after the board's frame counter
    // was last set: a trigger starts the exposure afresh). 0 for a board that cannot tell: its frames come as
    // fast as the host reads them.
    virtual double exposureUs(const BoardAccess& a) const {
        (void)a;
        return 0;
    }
    // True for a board whose frame counter is stopped at power-up (every board whose driver arms it through
    // the counter or an output switch): it sends frames only once the counter is set (0xFFFF or n), never
    // merely because the stream pipe opened.
    virtual bool counterStartsStopped() const { return false; }
};

// An extension of the dialect: answers a request the camera does not know. Return true when handled;
// `reply` gets the IN data, `error` a Win32 error to fail the request with.
using RequestHook =
    std::function<bool(const ControlRecord& request, std::vector<std::uint8_t>& reply, std::uint32_t& error)>;

class SimCamera {
  public:
    explicit SimCamera(const CameraConfig& config);
    ~SimCamera();
    SimCamera(const SimCamera&) = delete;
    SimCamera& operator=(const SimCamera&) = delete;

    const CameraConfig& config() const;
    // The camera id of the library: "<index>-<pid>" or the WinUSB path without "#{GUID}".
    plat::wstring16 id() const;
    // The path a host opens.
    plat::wstring16 devicePath() const;

    // ---- registers ----
    std::uint16_t reg(std::uint16_t r) const;
    void setReg(std::uint16_t r, std::uint16_t v);
    std::uint16_t sensorReg(std::uint16_t r) const;
    void setSensorReg(std::uint16_t r, std::uint16_t v);
    // The control requests and register writes are recorded only while recording is on (off from the start,
    // so that a long session keeps nothing); switching it off empties both records.
    void setRecording(bool on);
    bool recording() const;
    std::vector<RegisterWriteRecord> registerWrites() const;
    std::vector<ControlRecord> controlLog() const;
    void clearLogs();
    std::uint16_t nonce() const; // last nonce announced with request 0x16
    std::uint8_t sysInitMode() const;
    bool fini() const;           // request 0x17 seen since the last 0x01
    std::uint32_t opens() const; // device handles opened so far
    bool isOpen() const;

    // ---- EEPROM and user data ----
    // The EEPROM block (length word at offset 0); at most 0x20000 bytes.
    void setEepromBlock(std::vector<std::uint8_t> block);
    // Largest answer to one EEPROM read (0: as asked).
    void setEepromChunkLimit(std::uint32_t bytes);
    // 0x10000 bytes, name block at 0..191; handed out without the camera's lock: fill it before the library
    // reads it, never while a request runs.
    std::vector<std::uint8_t>& userData();
    void setUserDataLimit(std::uint32_t bytes); // largest answer to one user data read (0: as asked)

    // ---- frames and interrupts ----
    void setFrameFormat(const FrameFormat& f);
    FrameFormat frameFormat() const;
    // On: streams as a board whose frame counter runs. Also switched on by bSysInit(3) (unless the board's
    // counter is stopped), off by bSysInit(0).
    void setStreaming(bool on);
    bool streaming() const;
    // Frames started, and frames whose last byte went out.
    std::uint32_t framesSent() const;
    std::uint32_t framesEnded() const;
    // The last frame the board started to send: when the sensor began to expose it and when it was sent
    // (ticks of plat::clock() in milliseconds, counted on across the tick's wraps), and the exposure its
    // registers programmed when it ended.
    FrameTimes lastFrame() const;
    // True when the board has nothing to send before tick `t` (as lastFrame counts it) unless it is asked
    // for something: its worker has looked since the last request, read or setting, and waits for a later
    // tick or for nothing. On a virtual clock held below `t`, the board's frames sent are then final. A
    // worker found waiting for a tick already passed is woken.
    bool idleBefore(std::uint64_t t) const;
    // The exposure the board's registers program now, in microseconds (0 without a board that tells).
    double exposureUs() const;
    // On a virtual clock frames come as fast as the host reads them; on: they wait their exposure out there
    // too, and the test moves the clock.
    void setExposurePacedOnVirtualClock(bool on);
    void postInterrupt(std::vector<std::uint8_t> message);

    // ---- faults ----
    // The `nth` read from now (0 = the next) answers `length` bytes and ends the frame it belongs to.
    void injectPacketLength(std::uint32_t nth, std::uint32_t length);
    // The next `count` reads complete with `error`.
    void failReads(std::uint32_t count, std::uint32_t error);
    // The next `count` read submissions fail at once with `error`.
    void failSubmits(std::uint32_t count, std::uint32_t error);
    // Reads stay pending until the pipe is aborted or the read cancelled.
    void stall(bool on);
    // The same from the `nth` read from now on (0 = the next); stall(false) ends it.
    void stallAfter(std::uint32_t nth);
    // Control request `bRequest` fails `count` times with `error` (count 0xFFFFFFFF: always).
    void failControl(std::uint8_t bRequest, std::uint32_t error, std::uint32_t count);
    // Of the scrambled writes of request `bRequest` to register `reg` (with `value`; any value when `value`
    // is negative), the `nth` from now (0 = the next) fails with `error`, and only that one: it is neither
    // stored nor traced, and the writes before and after it are answered as usual. One such fault is armed
    // at a time; a new one replaces it.
    void failWrite(std::uint8_t bRequest, std::uint16_t reg, std::int32_t value, std::uint32_t nth,
                   std::uint32_t error);
    // Request 0x16 answers the status only from attempt n (0xFFFFFFFF: never).
    void setNonceAckAfter(std::uint32_t attempts);
    // Status byte of acknowledged requests (8 = success).
    void setStatusByte(std::uint8_t status);
    // Answer of request 0x28.
    void setTemperatureBytes(std::uint8_t high, std::uint8_t low);
    // The camera is unplugged: every request and read fails with ERROR_GEN_FAILURE, the device state byte
    // reads 1, and its name no longer opens.
    void remove();
    bool removed() const;
    void setRequestHook(RequestHook hook);
    // The model line's board behaviour (null: the plain dialect and the test pattern of setFrameFormat; no
    // register of that dialect programs an exposure, so its frames are paced by the format's interval only).
    void setBoard(std::shared_ptr<BoardBehaviour> board);
    // Receives every control request as a normalised trace event (called with the camera's lock held).
    void setTraceSink(TraceSink sink);

    // ---- pipe statistics ----
    std::uint32_t aborts() const;
    std::uint32_t resets() const;
    std::uint32_t readsSubmitted() const;
    std::uint32_t readsPending() const;
    std::uint32_t cancels() const;
    // Interrupt-pipe reads the host began (also those that failed at once), and those the camera holds now
    // unanswered with no message queued for them: a reader that waits in its read.
    std::uint32_t interruptReads() const;
    std::uint32_t interruptReadsWaiting() const;

    struct Core;
    std::shared_ptr<Core> core() const;

  private:
    std::shared_ptr<Core> core_;
};

// A device namespace of simulated cameras: the kernel-driver names, the WinUSB interface paths and the
// WinUSB function table.
class SimHost final : public plat::UsbHost {
  public:
    SimHost();
    ~SimHost() override;
    SimCamera& add(const CameraConfig& config);
    std::size_t size() const;
    SimCamera& camera(std::size_t i);
    // Makes "WinUsb.dll" missing for this host.
    void setWinUsbMissing(bool missing);

    std::uint32_t createFile(plat::wstring16_view path, std::unique_ptr<plat::UsbDeviceFile>& out) override;
    const plat::WinUsbApi* winUsb(std::uint32_t* error) override;
    bool dosDeviceExists(plat::wstring16_view name) override;
    std::vector<plat::wstring16> interfacePaths(const GUID& interfaceClass) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Installs a host for the life of the scope.
class ScopedHost {
  public:
    explicit ScopedHost(plat::UsbHost& host) { plat::setUsbHost(&host); }
    ~ScopedHost() { plat::setUsbHost(nullptr); }
    ScopedHost(const ScopedHost&) = delete;
    ScopedHost& operator=(const ScopedHost&) = delete;
};

// LUMIVEX_SIMULATE: a list of product ids separated by commas, semicolons or blanks, each in hex with or
// without "0x", optionally prefixed "w:" for a WinUSB camera or "c:" for a Cmos board. Parses the text; an
// entry that is not such an id is skipped and, when `rejected` is given, added to it as written.
std::vector<CameraConfig> ParseSimulateList(const std::string& text,
                                            std::vector<std::string>* rejected = nullptr);
// The line that names an entry ParseSimulateList skipped, as written ("LUMIVEX_SIMULATE: \"...\" is not a
// product id ...; skipped"), ending in a newline.
std::string DescribeRejectedSimulateEntry(const std::string& entry);
// In builds with the simulator: creates the cameras of LUMIVEX_SIMULATE in a process-wide host and installs
// it. Answers the number of cameras (0 without the variable, or in builds without the simulator).
std::size_t InstallFromEnvironment();
// The host InstallFromEnvironment made, or null.
SimHost* EnvironmentHost();

} // namespace sim
