// A simulated camera's stream of frames: the Core's life, the worker thread that serves the pipes' reads, the
// board's frame counter (0xFFFF: without end, n: n frames, 0: stopped) with the pipe's opening and closing,
// the pacing of frames by the format's interval and the exposure the board's registers program (and what a
// new exposure does to the one under way), the frame in progress given up, and the board's drawing ahead of
// the next frame without the lock.
#include "sim/sim_core.h"

#include "sim/test_pattern.h"

#include <algorithm>
#include <cmath>

namespace sim {

using namespace usbproto;

SimCamera::Core::Core(const CameraConfig& c)
    : config(c), regs(0x10000, 0), sensor(0x10000, 0), user(kUserDataSize, 0) {
    regs[kRegReady] = c.readyCode;
    regs[kRegFpgaVersion] = c.fpgaVersion;
    lastTick = plat::clock().tickCount();
    created = now();
    fillImage(format, image);
    worker = std::thread([this] { run(); });
}

SimCamera::Core::~Core() {
    {
        std::lock_guard<std::mutex> g(m);
        quit = true;
    }
    poke();
    worker.join();
}

std::uint64_t SimCamera::Core::now() {
    const std::uint32_t t = plat::clock().tickCount();
    // A step back of more than half the tick's range is a wrap; a smaller one (a test's clock put in place)
    // is taken as no time passing.
    if (t < lastTick && lastTick - t >= 0x80000000u) tickWraps += 0x100000000ull;
    if (t >= lastTick || lastTick - t >= 0x80000000u) lastTick = t;
    return tickWraps | lastTick;
}

void SimCamera::Core::run() {
    for (;;) {
        std::uint64_t due = 0, looked = 0;
        std::function<void()> draw;
        std::shared_ptr<BoardBehaviour> drawer; // the board of the drawing, kept while it runs
        {
            std::lock_guard<std::mutex> g(m);
            const std::uint64_t seen = pokes.load();
            idleUntil = 0;
            if (quit) {
                for (const Pending& p : pending)
                    complete(p, plat::kErrorAborted, 0);
                pending.clear();
                return;
            }
            const std::uint64_t t = now();
            looked = t;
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
            if (!draw) {
                idlePokes = seen;
                idleUntil = due ? due : ~0ull;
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
        sleepUntil(due, looked);
    }
}

void SimCamera::Core::poke() {
    pokes.fetch_add(1);
    wake.set();
}

// The wait is timed from the tick as it is now, not as the worker last looked. A virtual clock moved on
// between that and the wait's own start would still make it wait past `due` while a test holds the clock
// there; SimCamera::idleBefore wakes such a worker.
void SimCamera::Core::sleepUntil(std::uint64_t due, std::uint64_t from) {
    if (!due) {
        wake.wait(plat::kInfinite);
        return;
    }
    const std::uint32_t passed = plat::clock().tickCount() - static_cast<std::uint32_t>(from);
    if (from + passed >= due) return;
    wake.wait(static_cast<std::uint32_t>(std::min<std::uint64_t>(due - from - passed, plat::kInfinite - 1)));
}

// ---- the board's frame counter ----

void SimCamera::Core::startStream() {
    if (!counter.streaming) {
        nextDue = now();
        exposing = now();
    }
    counter.streaming = true;
    poke();
}

void SimCamera::Core::counterCommand(BoardAccess::Stream command, std::uint32_t frames) {
    switch (command) {
    case BoardAccess::Stream::Keep:
        return;
    case BoardAccess::Stream::Stop:
        counter.streaming = false;
        counter.stopped = true;
        counter.left = 0;
        return;
    case BoardAccess::Stream::Continuous:
    case BoardAccess::Stream::Frames:
        counter.stopped = false;
        counter.left = command == BoardAccess::Stream::Frames ? frames : 0;
        counter.lastSent = false;
        startStream();
        exposing = now(); // the sensor starts its exposure afresh, also while a frame is being sent
        return;
    }
}

void SimCamera::Core::pipeOpened() {
    if (!counter.stopped) startStream(); // a board whose counter is stopped sends nothing (trigger mode)
}

void SimCamera::Core::pipeClosed() {
    counter.streaming = false;
}

void SimCamera::Core::setStreamingByTest(bool on) {
    if (on) {
        counter.stopped = false;
        startStream();
    } else {
        counter.streaming = false;
    }
}

void SimCamera::Core::counterAtPowerUp(bool stopped) {
    counter.stopped = stopped;
}

void SimCamera::Core::frameCounted() {
    if (counter.left && --counter.left == 0) counter.lastSent = true;
}

void SimCamera::Core::frameSent() {
    if (!counter.lastSent) return;
    counter.lastSent = false;
    counter.streaming = false;
}

void SimCamera::Core::applyBoard(const BoardAccess& a) {
    counterCommand(a.stream, a.frames);
    if (a.dropFrame) dropFrameInProgress(true);
    if (a.exposeAfresh && counter.streaming) exposing = now();
}

void SimCamera::Core::dropFrameInProgress(bool exposeAfresh) {
    inFrame = false;
    zlp = false;
    if (exposeAfresh) exposing = now();
}

bool SimCamera::Core::startFrame(std::uint64_t t, std::uint64_t* due, std::function<void()>* draw) {
    if (format.intervalMs && t < nextDue) {
        *due = nextDue;
        return false;
    }
    if (board) {
        const BoardAccess a{regs, sensor};
        if ((*draw = board->drawAhead(image, a))) return false;
    }
    if (!exposed(t, due)) return false;
    last = {exposing, t, exposureUs()};
    exposing = t; // the next frame exposes while this one is sent
    if (format.intervalMs) nextDue = std::max(nextDue + format.intervalMs, t);
    const double mhz = board ? board->tickMHz() : format.tickMHz;
    const std::uint64_t tick = static_cast<std::uint64_t>(static_cast<double>(t - created) * 1000.0 * mhz);
    if (board) {
        BoardAccess a{regs, sensor};
        board->makeFrame(image, seq++, tick, a);
    } else if (format.trailer == 68) {
        WriteTrailer68(image, seq++, tick);
    } else {
        ++seq;
    }
    frameCounted();
    ++sent;
    pos = 0;
    inFrame = true;
    return true;
}

double SimCamera::Core::exposureUs() {
    if (!board) return 0;
    BoardAccess a{regs, sensor};
    return board->exposureUs(a);
}

// A new exposure takes effect at once, as a board that counts the exposure against its registers does, and
// every frame is exposed for the length it was last given, never for the time that happened to pass before a
// change: an exposure under way that has not reached the new length ends at it (a longer one runs on to it),
// one that has already gone past it starts afresh (the sensor is cleared, as at a trigger). A request that
// leaves the exposure as it was moves nothing.
void SimCamera::Core::exposureReprogrammed() {
    const double us = exposureUs();
    if (us == exposureSeenUs) return;
    exposureSeenUs = us;
    if (!counter.streaming || !(us > 0)) return;
    const std::uint64_t t = now();
    const auto ms = static_cast<std::uint64_t>(std::ceil(std::min(us, 4.0e12) / 1000.0));
    if (t >= exposing && t - exposing >= ms) exposing = t;
}

// The wait for an exposure is the worker's, without the lock: stopping, a cancel, an abort or a register
// write never waits for an exposure. On a virtual clock no one moves time while a frame exposes (only the
// drivers' own sleeps move it): there frames come as fast as the host reads them, unless the test paces
// them (paceVirtual) and moves the clock itself.
bool SimCamera::Core::exposed(std::uint64_t t, std::uint64_t* due) {
    if (plat::clock().isVirtual() && !paceVirtual) return true;
    const double us = exposureUs();
    if (!(us > 0)) return true;
    const std::uint64_t ms = static_cast<std::uint64_t>(std::ceil(std::min(us, 4.0e12) / 1000.0));
    const std::uint64_t elapsed = t >= exposing ? t - exposing : 0;
    if (elapsed >= ms) return true;
    *due = t + (ms - elapsed);
    return false;
}

} // namespace sim
