// SimCamera: the tests' handle on a simulated camera; each call takes the camera's lock and reads or sets its
// state (sim_core.h).
#include "sim/sim_camera.h"

#include "core/usb/device_id.h"
#include "sim/sim_core.h"

#include <cstdio>

namespace sim {

using namespace usbproto;

namespace {

// Widens byte by byte; the cast through unsigned char keeps a byte above 0x7F from being
// sign-extended into 0xFFxx.
plat::wstring16 ascii(const std::string& s) {
    plat::wstring16 w;
    for (char c : s)
        w.push_back(static_cast<plat::wchar16>(static_cast<unsigned char>(c)));
    return w;
}

} // namespace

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

// Holds the camera's lock to the end of the enclosing scope; methods that wake a waiter after
// releasing it therefore put this in an inner block.
#define LOCKED std::lock_guard<std::mutex> lock_(core_->m)

// ---- registers ----

std::uint16_t SimCamera::reg(std::uint16_t r) const {
    LOCKED;
    return core_->regs[r];
}
// Stores the value directly: unlike a write by the host, it leaves no write record and does not
// call the board's wrote().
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
void SimCamera::setRecording(bool on) {
    LOCKED;
    core_->recording = on;
    if (!on) {
        core_->log = {};
        core_->writes = {};
    }
}
bool SimCamera::recording() const {
    LOCKED;
    return core_->recording;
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
// ---- EEPROM and user data ----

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
    return core_->user; // without the lock: see sim_core.h
}
void SimCamera::setUserDataLimit(std::uint32_t bytes) {
    LOCKED;
    core_->userLimit = bytes;
}
// ---- the board and the trace ----

void SimCamera::setBoard(std::shared_ptr<BoardBehaviour> board) {
    LOCKED;
    core_->board = std::move(board);
    // Decided after the new board is in place, and again at each change of board; a null board
    // counts as one whose counter is not stopped.
    core_->counterAtPowerUp(core_->board && core_->board->counterStartsStopped());
}
// The sink runs under the camera's lock, which is not recursive, so it must not call this class's
// locking methods.
void SimCamera::setTraceSink(TraceSink sink) {
    LOCKED;
    core_->traceSink = std::move(sink);
}
// ---- frames and interrupts ----

void SimCamera::setFrameFormat(const FrameFormat& f) {
    std::unique_lock<std::mutex> lock(core_->m);
    // The worker draws into the image without the lock, so the image may be replaced only once no
    // drawing runs; the wait releases the lock meanwhile.
    core_->drawn.wait(lock, [this] { return !core_->drawing; });
    core_->format = f;
    fillImage(f, core_->image);
    // The read position belongs to the old image: at byte 2000 of a 3072-byte frame, a new one of
    // 768 bytes would make serveBulk's remaining size wrap around.
    core_->dropFrameInProgress(false);
}
FrameFormat SimCamera::frameFormat() const {
    LOCKED;
    return core_->format;
}
void SimCamera::setStreaming(bool on) {
    LOCKED;
    core_->setStreamingByTest(on);
}
bool SimCamera::streaming() const {
    LOCKED;
    return core_->counter.streaming;
}
std::uint32_t SimCamera::framesSent() const {
    LOCKED;
    return core_->sent;
}
// serveBulk counts a frame when its last byte is copied, so the closing zero-length packet may
// still be owed.
std::uint32_t SimCamera::framesEnded() const {
    LOCKED;
    return core_->ended;
}
FrameTimes SimCamera::lastFrame() const {
    LOCKED;
    return core_->last;
}
bool SimCamera::idleBefore(std::uint64_t t) const {
    LOCKED;
    // A differing poke count means the worker has not yet looked since the latest poke, so
    // idleUntil may be out of date.
    if (core_->idlePokes != core_->pokes.load()) return false;
    // With idleUntil at 500, t = 500 answers true, as nothing is due before it, while t = 501 does
    // not.
    if (t <= core_->idleUntil) return true;
    // The worker waits for a tick the clock has already passed: woken, it looks again.
    if (core_->idleUntil != 0) core_->poke();
    return false;
}
void SimCamera::setExposurePacedOnVirtualClock(bool on) {
    {
        LOCKED;
        core_->paceVirtual = on;
    }
    core_->poke();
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
    // A message can be awaited in two ways: the event wakes readInterrupt, the poke has the worker
    // serve a submitted read. Both follow the push, or a reader could look too early, find nothing
    // and wait again.
    core_->interruptPosted.set();
    core_->poke();
}
// ---- faults ----

void SimCamera::injectPacketLength(std::uint32_t nth, std::uint32_t length) {
    // Keyed by absolute read number: with readNo at 5, nth = 0 marks read 5. serveBulk caps the
    // length at the read's buffer and fills with zeros whatever goes beyond the frame's remaining
    // bytes.
    LOCKED;
    core_->injected[core_->readNo + nth] = length;
}
// Applies to bulk reads only. serveBulk tests this before the stall, so even a stalled read fails,
// and the poke lets one already pending do so now.
void SimCamera::failReads(std::uint32_t count, std::uint32_t error) {
    {
        LOCKED;
        core_->failReadCount = count;
        core_->failReadError = error;
    }
    core_->poke();
}
// Needs no poke, since submit() itself tests the count, for bulk and interrupt reads alike; a
// removed camera's error takes precedence and uses up none of it.
void SimCamera::failSubmits(std::uint32_t count, std::uint32_t error) {
    LOCKED;
    core_->failSubmitCount = count;
    core_->failSubmitError = error;
}
void SimCamera::stallAfter(std::uint32_t nth) {
    LOCKED;
    // With readNo at 7 and nth = 2, reads 7 and 8 are still served and read 9 stays pending.
    core_->stallAt = core_->readNo + nth;
}
void SimCamera::stall(bool on) {
    {
        LOCKED;
        core_->stalled = on;
        // Also disarms stallAfter, by moving its limit to the largest value; switching the stall
        // on leaves that limit as it was.
        if (!on) core_->stallAt = ~0ull;
    }
    core_->poke();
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
    // Attempts are counted afresh from this call, so earlier ones do not bring the answer nearer.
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
    // Set before both wake-ups, so that whoever wakes sees it: the worker fails the pending reads
    // through failWhenGone, and readInterrupt returns its error.
    core_->gone = true;
    core_->poke();
    core_->interruptPosted.set();
}
bool SimCamera::removed() const {
    return core_->gone;
}
void SimCamera::setRequestHook(RequestHook hook) {
    LOCKED;
    core_->hook = std::move(hook);
}
// ---- pipe statistics ----

std::uint32_t SimCamera::aborts() const {
    LOCKED;
    return core_->aborts;
}
std::uint32_t SimCamera::resets() const {
    LOCKED;
    return core_->resets;
}
// Reads queued on either pipe; a submission refused at once is not counted.
std::uint32_t SimCamera::readsSubmitted() const {
    LOCKED;
    return core_->submitted;
}
std::uint32_t SimCamera::readsPending() const {
    LOCKED;
    return static_cast<std::uint32_t>(core_->pending.size());
}
// Counts only cancels that found their read still pending.
std::uint32_t SimCamera::cancels() const {
    LOCKED;
    return core_->cancels;
}
std::uint32_t SimCamera::interruptReads() const {
    LOCKED;
    return core_->interruptReads;
}
// Adds readers blocked in readInterrupt to submitted interrupt reads: one blocked, with two
// interrupt and four bulk reads pending, gives 3. A queued message gives 0, as a reader is about
// to take it.
std::uint32_t SimCamera::interruptReadsWaiting() const {
    LOCKED;
    if (!core_->interrupts.empty()) return 0;
    std::uint32_t n = core_->interruptWaiters;
    for (const Core::Pending& p : core_->pending)
        n += p.interrupt ? 1 : 0;
    return n;
}

#undef LOCKED

} // namespace sim
