// A simulated camera's stream of frames: the worker thread that serves the pipes' reads, the stream's start
// and stop with the board's frame counter (0xFFFF: without end, n: n frames, 0: stopped), the pacing of
// frames by the format's interval and the exposure the board's registers program, and the board's drawing
// ahead of the next frame without the lock.
#include "sim/sim_core.h"

#include <algorithm>
#include <cmath>

namespace sim {

using namespace usbproto;

SimCamera::Core::Core(const CameraConfig& c)
    : config(c), regs(0x10000, 0), sensor(0x10000, 0), user(kUserDataSize, 0) {
    regs[kRegReady] = c.readyCode;
    regs[kRegFpgaVersion] = c.fpgaVersion;
    created = plat::clock().tickCount();
    fillImage(format, image);
    worker = std::thread([this] { run(); });
}

SimCamera::Core::~Core() {
    {
        std::lock_guard<std::mutex> g(m);
        quit = true;
    }
    wake.set();
    worker.join();
}

void SimCamera::Core::run() {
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

void SimCamera::Core::startStream() {
    if (!streaming) {
        nextDue = now();
        exposing = now32();
    }
    streaming = true;
    wake.set();
}

void SimCamera::Core::applyBoard(const BoardAccess& a) {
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
    if (a.dropFrame) dropFrameInProgress();
}

void SimCamera::Core::dropFrameInProgress() {
    inFrame = false;
    zlp = false;
    exposing = now32();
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
    exposing = static_cast<std::uint32_t>(t); // the next frame exposes while this one is sent
    if (format.intervalMs) nextDue = std::max(nextDue + format.intervalMs, t);
    const double mhz = board ? board->tickMHz() : format.tickMHz;
    const std::uint64_t tick = static_cast<std::uint64_t>(static_cast<double>(t - created) * 1000.0 * mhz);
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
    return true;
}

double SimCamera::Core::exposureUs() {
    if (!board) return 0;
    BoardAccess a{regs, sensor};
    return board->exposureUs(a);
}

// The wait for an exposure is the worker's, without the lock: stopping, a cancel, an abort or a register
// write never waits for an exposure. On a virtual clock no one moves time while a frame exposes (only the
// drivers' own sleeps move it): there frames come as fast as the host reads them.
bool SimCamera::Core::exposed(std::uint64_t t, std::uint64_t* due) {
    if (plat::clock().isVirtual()) return true;
    const double us = exposureUs();
    if (!(us > 0)) return true;
    const std::uint64_t ms = static_cast<std::uint64_t>(std::ceil(std::min(us, 4.0e12) / 1000.0));
    const std::uint32_t elapsed = static_cast<std::uint32_t>(t) - exposing;
    if (elapsed >= ms) return true;
    *due = t + (ms - elapsed);
    return false;
}

} // namespace sim
