// Reading one raw frame from the bulk IN pipe: several overlapped packet reads kept queued, packets copied
// into the frame in order, frame restarts on a wrong length, pipe recovery after errors.
#include "core/runtime/log.h"
#include "core/runtime/module_globals.h"
#include "core/usb/usb_device.h"
#include "platform/clock.h"

#include <cstring>
#include <vector>

namespace {

void pauseMs(std::uint32_t ms) {
    plat::clock().sleep(ms);
}

void logGrabError(std::uint32_t err, int line) {
    if (LogError()) LogPrint("grab error, err = %u, line = %d", err, line);
}

} // namespace

HRESULT CUsb::AbortPipe(std::uint8_t endpoint) {
    if (LogInfo()) LogPrint("%s: %u", "AbortPipe", static_cast<unsigned>(endpoint));
    if (!file_) return E_UNEXPECTED;
    std::uint32_t err;
    if (ownDriver) {
        const std::uint32_t pipe = 0;
        std::uint32_t got = 0;
        err = file_->ioControl(plat::kIoctlAbortPipe, &pipe, sizeof pipe, nullptr, 0, &got);
    } else {
        if (!winUsbHandle_ || !winUsbApi_) return E_UNEXPECTED;
        err = winUsbApi_->AbortPipe(*winUsbHandle_, static_cast<std::uint8_t>(endpoint | 0x80));
    }
    return HRESULT_FROM_WIN32(err);
}

void CUsb::ResetPipe() {
    if (LogError()) LogPrint("%s", "ResetPipe");
    if (!file_) return;
    if (ownDriver) {
        const std::uint32_t pipe = inEndpoint;
        std::uint32_t got = 0;
        file_->ioControl(plat::kIoctlResetPipe, &pipe, sizeof pipe, nullptr, 0, &got);
    } else if (winUsbHandle_ && winUsbApi_) {
        winUsbApi_->ResetPipe(*winUsbHandle_, static_cast<std::uint8_t>(inEndpoint | 0x80));
    }
}

void CUsb::Calc2630(FrameTransfer* t) {
    const std::uint32_t n = t->frameSize / t->packetSize;
    const std::uint32_t r = t->frameSize % t->packetSize;
    t->lastPacketLength = r;
    if (r == 0) {
        t->calc2630Case = 1;
        t->blockCount = n + 1;
        if (LogVerbose()) LogPrint("%s: a, BlockNumsAll = %u", "Calc2630", t->blockCount);
    } else if (r % 0x4000 == 0) {
        t->calc2630Case = 2;
        t->blockCount = n + 1;
        if (LogVerbose()) LogPrint("%s: b, BlockNumsAll = %u", "Calc2630", t->blockCount);
    } else {
        t->calc2630Case = 4;
        t->blockCount = n + 2;
        if (LogVerbose()) LogPrint("%s: c, BlockNumsAll = %u", "Calc2630", t->blockCount);
    }
}

std::uint32_t CUsb::FrameBufferBytes(std::uint32_t pkt, std::uint32_t frameSize) const {
    if (pkt == 0) return 0;
    const std::uint32_t r = frameSize % pkt;
    const bool extraPacket = calc2630 && r != 0 && r % 0x4000 != 0;
    const std::uint64_t bytes = std::uint64_t{frameSize} + (extraPacket ? pkt : 0);
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bytes);
}

namespace {

// Reads one frame takes (the last one may be short or empty), counted without wrapping.
std::uint64_t blocksOfFrame(std::uint32_t pkt, std::uint32_t frameSize, bool calc2630) {
    const std::uint32_t r = frameSize % pkt;
    const bool extraPacket = calc2630 && r != 0 && r % 0x4000 != 0;
    return std::uint64_t{frameSize} / pkt + (extraPacket ? 2 : 1);
}

} // namespace

bool CUsb::OnGrabPacket(FrameTransfer* t, std::uint32_t slot) {
    const std::uint32_t done = t->packetsRead.load();
    const std::uint32_t expected = (done + 1 == t->blockCount) ? t->lastPacketLength : t->packetSize;
    const std::uint32_t got = t->bytesReturned[slot];
    if (got != expected) {
        if (LogError())
            LogPrint("%s: bad, nReaded = %u, nLength = %u, nBytesReturned = %u", "OnGrabPacket", done + 1,
                     expected, got);
        return false;
    }
    std::memcpy(t->frame + static_cast<std::size_t>(done) * t->packetSize, slots_[slot].buffer.data(),
                expected);
    const std::uint32_t now = t->packetsRead.fetch_add(1) + 1;
    if (LogVerbose())
        LogPrint("%s: ok, nReaded = %u, nLength = %u, nBytesReturned = %u", "OnGrabPacket", now, expected,
                 got);
    return true;
}

int CUsb::UsbGrabFrame(void* frame, plat::Event* stopEvent, std::uint32_t pkt, std::uint32_t frameSize,
                       std::uint32_t timeoutMs, std::uint32_t frameCapacity) {
    // A frame read of the stream's own (the grabber's, a still's): the stop waits for it before it closes.
    const HandleInUse reading(*this);
    // Reads never ask for more than a slot's buffer holds.
    if (!file_ || slotCount_ == 0 || !frame || pkt == 0 || pkt > packetSize) return kGrabFailed;
    if (frameCapacity && frameCapacity < FrameBufferBytes(pkt, frameSize)) {
        if (LogError())
            LogPrint("%s: buffer %u < %u", "UsbGrabFrame", frameCapacity, FrameBufferBytes(pkt, frameSize));
        return kGrabFailed;
    }
    // The read count and the slot order are 32-bit: a frame that would need more reads than they count is
    // refused, never read as a wrapped (or zero) count that would look complete at once.
    if (blocksOfFrame(pkt, frameSize, calc2630 != 0) >= 0xFFFFFFFFull) {
        if (LogError())
            LogPrint("%s: frame %u in packets of %u, too many reads", "UsbGrabFrame", frameSize, pkt);
        return kGrabFailed;
    }
    const std::uint32_t retryLimit = GetMaxRetry() * (calc2630 ? 3 : 1);
    std::uint32_t retries = 0;
    // Read once: the application may change the timeout while the frame is read.
    const std::uint32_t noPacketMs = noPacketTimeout.load(std::memory_order_relaxed);
    const bool noPacketMode = noPacketMs != 0 && triggerMode.load(std::memory_order_relaxed) == 0;
    const std::uint32_t waitMs = noPacketMode && noPacketMs < timeoutMs ? noPacketMs : timeoutMs;

    // Told from the frame's first packet until the read returns, however it returns.
    struct Transit {
        CUsb& device;
        bool on = false;
        bool whole = false;
        void Begin() {
            if (on) return;
            on = true;
            device.transitEnded.reset();
            device.frameInTransit.store(true);
        }
        ~Transit() {
            if (on && !(whole && device.transitHolder.load() == plat::currentThreadId())) device.EndTransit();
        }
    } transit{*this};
    std::uint32_t bytesReturned[kMaxReadsInFlight] = {};
    FrameTransfer t;
    t.frame = static_cast<std::uint8_t*>(frame);
    t.frameSize = frameSize;
    t.packetSize = pkt;
    t.bytesReturned = bytesReturned;
    if (calc2630) {
        Calc2630(&t);
    } else {
        t.blockCount = frameSize / pkt + 1;
        t.lastPacketLength = frameSize % pkt;
    }

    std::vector<std::uint8_t> order; // slots in the order their reads were queued for this frame
    try {
        order.reserve(t.blockCount + 1); // never grows past this: at most blockCount reads per frame
    } catch (...) {
        return kGrabFailed;
    }

    enum class Next { Done, Drain, FinalDrain };
    int result = kGrabNone;
    Next next = Next::Done;

    // I/O error recovery; chooses the result and how the call ends.
    auto ioError = [&](std::uint32_t err, int line) {
        const HandleInUse inRead(*this); // called from the read above
        logGrabError(err, line);
        if (err == plat::kErrorAborted) {
            result = kGrabNone;
            next = Next::Drain;
            return;
        }
        if (IsDeviceGone(err)) {
            AbortPipe(inEndpoint);
            result = kGrabGone;
            next = Next::FinalDrain;
            return;
        }
        if (grabErrorBudget > 0) {
            --grabErrorBudget;
            AbortPipe(inEndpoint);
            pauseMs(20);
            ResetPipe();
            pauseMs(50);
            if (IsDeviceGone(err)) {
                AbortPipe(inEndpoint);
                result = kGrabGone;
                next = Next::FinalDrain;
            } else {
                result = kGrabNone;
                next = Next::Drain;
            }
            return;
        }
        result = MayRetryGrab(err) ? kGrabTolerated : kGrabFailed;
        AbortPipe(inEndpoint);
        next = Next::FinalDrain;
    };

    while (t.packetsRead.load() < t.blockCount && next == Next::Done) {
        // Queue reads into the idle slots.
        for (std::uint32_t s = 0; s < slotCount_ && order.size() < t.blockCount; ++s) {
            ReadSlot& slot = slots_[s];
            if (slot.busy || !slot.buffer) continue;
            const std::uint32_t slow = g_slowGrabMs;
            if (slow != 0xFFFFFFFFu) pauseMs(slow);
            const std::uint32_t err = startRead(s, pkt);
            if (err != 0 && err != plat::kErrorIoPending) {
                ioError(err, 2585);
                break;
            }
            order.push_back(static_cast<std::uint8_t>(s));
            slot.busy = true;
        }
        if (next != Next::Done) break;
        const std::uint32_t index = t.packetsRead.load();
        if (index >= order.size()) { // no slot left to read into
            result = kGrabFailed;
            next = Next::FinalDrain;
            break;
        }
        const std::uint32_t s = order[index];
        plat::Event* events[2];
        std::size_t count = 0;
        if (stopEvent) events[count++] = stopEvent;
        events[count++] = &slots_[s].ov->event;
        const std::uint32_t w = plat::waitAny(events, count, waitMs);
        if (stopEvent && w == plat::kWaitObject0) {
            AbortPipe(inEndpoint);
            result = kGrabStopped;
            next = Next::FinalDrain;
            break;
        }
        if (w == plat::kWaitTimeout) {
            logGrabError(plat::kErrorSemTimeout, 2625);
            result = noPacketMode ? kGrabNoPacket : kGrabNone;
            AbortPipe(inEndpoint);
            pauseMs(20);
            ResetPipe();
            pauseMs(30);
            if (result == kGrabNoPacket) AbortPipe(inEndpoint);
            next = result == kGrabNoPacket ? Next::FinalDrain : Next::Drain;
            break;
        }
        std::uint32_t bytes = 0;
        const std::uint32_t err = readResult(s, &bytes);
        if (err == plat::kErrorIoIncomplete) continue; // not ended after all: wait again
        slots_[s].busy = false;
        if (err != 0) {
            ioError(err, 2658);
            break;
        }
        grabErrorBudget = static_cast<std::int32_t>(readsInFlight) + 1;
        if (bytes) {
            ++packetCount;
            transit.Begin();
        }
        bytesReturned[s] = bytes;
        if (OnGrabPacket(&t, s)) continue;
        ++badPacketCount;
        if (retries < retryLimit) {
            ++retryCount;
            ++retries;
            if (LogInfo()) LogPrint("%s: retry = %d", "UsbGrabFrame", static_cast<int>(retries));
            // The reads still queued become the first reads of the new frame, in their order.
            order.erase(order.begin(), order.begin() + index + 1);
            t.packetsRead = 0;
            if (calc2630) Calc2630(&t);
            continue;
        }
        if (LogError())
            LogPrint("%s: retry give up, %d >= %d", "UsbGrabFrame", static_cast<int>(retries),
                     static_cast<int>(retryLimit));
        result = kGrabNone;
        next = Next::Drain;
    }

    if (next == Next::Done) {
        transit.whole = true;
        return kGrabFrame;
    }

    if (next == Next::Drain) {
        // Give the frame up: collect every read still queued.
        if (waitMs > 5000) AbortPipe(inEndpoint);
        for (;;) {
            plat::Event* events[kMaxReadsInFlight + 1];
            std::uint32_t slotOf[kMaxReadsInFlight + 1];
            std::size_t count = 0;
            if (stopEvent) events[count++] = stopEvent;
            const std::size_t first = count;
            for (std::uint32_t s = 0; s < slotCount_; ++s)
                if (slots_[s].busy) {
                    slotOf[count] = s;
                    events[count++] = &slots_[s].ov->event;
                }
            if (count == first) return kGrabNone;
            const std::uint32_t w = plat::waitAny(events, count, waitMs);
            if (stopEvent && w == plat::kWaitObject0) {
                AbortPipe(inEndpoint);
                result = kGrabStopped;
                break;
            }
            if (w == plat::kWaitTimeout || w >= count) {
                AbortPipe(inEndpoint);
                result = kGrabFailed;
                break;
            }
            slots_[slotOf[w]].busy = false; // its data is dropped
        }
    }

    // Final drain: the result is chosen; wait for every read still queued.
    const std::uint32_t start = plat::clock().tickCount();
    for (std::uint32_t s = 0; s < slotCount_; ++s) {
        if (!slots_[s].busy) continue;
        const std::uint32_t spent = plat::clock().tickCount() - start;
        const std::uint32_t left = spent >= 5000 ? 0 : 5000 - spent;
        if (slots_[s].ov->event.wait(left))
            slots_[s].busy = false;
        else
            result = kGrabFailed;
    }
    // No read may outlive the call: cancel what is left and wait for it to end.
    if (!settleReads(5000)) result = kGrabFailed;
    return result;
}
