// The reads of a simulated camera's pipes: the queue of reads submitted (overlapped, completed by the
// worker), cancels, aborts and resets; the bulk reads served piece by piece from the frame being sent and the
// interrupt reads from the messages posted; and the faults injected into them (failed submissions and reads,
// stalls, wrong-length packets, removal).
#include "sim/sim_core.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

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

} // namespace

std::uint32_t SimCamera::Core::submit(plat::UsbOverlapped& ov, void* buffer, std::uint32_t length,
                                      bool interrupt) {
    std::lock_guard<std::mutex> g(m);
    if (interrupt) ++interruptReads;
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
    poke();
    return plat::kErrorIoPending;
}

void SimCamera::Core::complete(const Pending& p, std::uint32_t error, std::uint32_t bytes) {
    auto& st = static_cast<SimOverlapped&>(*p.ov->state);
    st.error = error;
    st.bytes = bytes;
    st.done = true;
    p.ov->event.set();
}

std::uint32_t SimCamera::Core::result(plat::UsbOverlapped& ov, std::uint32_t* bytes) {
    std::lock_guard<std::mutex> g(m);
    auto* st = dynamic_cast<SimOverlapped*>(ov.state.get());
    if (!st) return kErrorInvalidParameter;
    if (!st->done) return plat::kErrorIoIncomplete;
    *bytes = st->bytes;
    return st->error;
}

void SimCamera::Core::cancel(plat::UsbOverlapped& ov) {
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

void SimCamera::Core::abortAll(bool interruptPipe) {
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

void SimCamera::Core::reset() {
    std::lock_guard<std::mutex> g(m);
    ++resets;
    dropFrameInProgress(false);
}

// A read of a removed camera fails at once, as the driver fails it.
bool SimCamera::Core::failWhenGone(std::deque<Pending>::iterator it) {
    if (!gone) return false;
    const Pending p = *it;
    pending.erase(it);
    complete(p, plat::kErrorGenFailure, 0);
    return true;
}

bool SimCamera::Core::serveBulk(std::uint64_t t, std::uint64_t* due, std::function<void()>* draw) {
    auto it = std::find_if(pending.begin(), pending.end(), [](const Pending& p) { return !p.interrupt; });
    if (it == pending.end()) return false;
    if (failWhenGone(it)) return true;
    const Pending p = *it;
    if (failReadCount) {
        --failReadCount;
        pending.erase(it);
        complete(p, failReadError, 0);
        return true;
    }
    if (stalled || readNo >= stallAt || !counter.streaming) return false;
    if (zlp) {
        zlp = false;
        pending.erase(it);
        ++readNo;
        complete(p, 0, 0);
        return true;
    }
    if (!inFrame && !startFrame(t, due, draw)) return false;
    const std::size_t remaining = image.size() - pos;
    std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(p.length, remaining));
    auto inj = injected.find(readNo);
    if (inj != injected.end()) {
        // A wrong-length packet: the device gives up the frame it was sending.
        n = std::min(inj->second, p.length);
        std::memset(p.buffer, 0, n);
        std::memcpy(p.buffer, image.data() + pos, std::min<std::size_t>(n, remaining));
        injected.erase(inj);
        dropFrameInProgress(false);
    } else {
        std::memcpy(p.buffer, image.data() + pos, n);
        pos += n;
        if (pos == image.size()) {
            inFrame = false;
            ++ended;
            frameSent();
            zlp = n == p.length; // a frame that ends on a full read is closed by a zero-length packet
        }
    }
    pending.erase(it);
    ++readNo;
    complete(p, 0, n);
    return true;
}

bool SimCamera::Core::serveInterrupt() {
    auto it = std::find_if(pending.begin(), pending.end(), [](const Pending& p) { return p.interrupt; });
    if (it == pending.end()) return false;
    if (failWhenGone(it)) return true;
    const Pending p = *it;
    if (interrupts.empty()) return false;
    const std::vector<std::uint8_t> msg = std::move(interrupts.front());
    interrupts.pop_front();
    const std::uint32_t n = std::min<std::uint32_t>(p.length, static_cast<std::uint32_t>(msg.size()));
    std::memcpy(p.buffer, msg.data(), n);
    pending.erase(it);
    complete(p, 0, n);
    return true;
}

// Waits as long as the configuration says for a message, and ends with kErrorAborted once `cancel` (may be
// null) is set; a wake-up left over from a message already taken just means looking again.
std::uint32_t SimCamera::Core::readInterrupt(std::uint8_t* out, std::uint32_t length, std::uint32_t* got,
                                             plat::Event* cancel) {
    const std::uint32_t limit = config.interruptReadMs;
    const std::uint32_t start = plat::clock().tickCount();
    {
        std::lock_guard<std::mutex> g(m);
        ++interruptReads;
    }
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
        {
            std::lock_guard<std::mutex> g(m);
            ++interruptWaiters;
        }
        plat::waitAny(waits, cancel ? 2 : 1, limit == plat::kInfinite ? plat::kInfinite : limit - waited);
        std::lock_guard<std::mutex> g(m);
        --interruptWaiters;
    }
}

} // namespace sim
