// CUsb: construction, open and close of the device, control requests and device-state checks.
#include "core/usb/usb_device.h"

#include "core/runtime/log.h"
#include "core/usb/device_id.h"
#include "core/usb/model_access.h"
#include "platform/clock.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

namespace {

// Both values belong to the calling thread, so a request failing on another thread cannot disturb
// a before-and-after comparison made here. A later success changes neither of them.
thread_local std::uint32_t t_failedRequests = 0;
thread_local HRESULT t_lastFailure = S_OK;

// Low 32 bits of the system time in 100-ns units since 1601.
std::uint32_t systemTime100ns() {
    using namespace std::chrono;
    const auto since1970 = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    // The constant is the distance from 1601 to 1970 in 100-ns units, and the factor 10 turns
    // microseconds into those units. The cast below keeps the low 32 bits, which wrap about every
    // 429 seconds.
    const std::uint64_t t = static_cast<std::uint64_t>(since1970) * 10u + 116444736000000000ull;
    return static_cast<std::uint32_t>(t);
}

// The nonce is 0 under FLAG_LOG_EXTRA. Otherwise it is the low 16 bits of the first output of a
// generator seeded with the time, so the same seed value gives the same nonce.
std::uint16_t drawNonce() {
    if (g_optionFlags & FLAG_LOG_EXTRA) return 0;
    std::mt19937 gen(systemTime100ns());
    return static_cast<std::uint16_t>(gen());
}

} // namespace

// Only fills in state; the device is not touched until OpenInternalHandle or OpenStreaming. The
// model and resolution index pointers are kept as given and are not freed by the destructor.
CUsb::CUsb(std::uint8_t* resolutionIndexPtr, std::uint32_t packetBytes, std::uint8_t endpoint,
           const ModelInfo* model, const plat::wchar16* cameraId)
    : modelInfo(model), packetSize(packetBytes), inEndpoint(endpoint), resolutionIndex(resolutionIndexPtr) {
    if (cameraId) plat::wideCopy(id, 260, plat::wstring16_view(cameraId, plat::wideLength(cameraId, 260)));
    // One more than the reads in flight, so the default 4 gives 5. OpenStreaming computes it again
    // after limiting readsInFlight.
    grabErrorBudget = static_cast<std::int32_t>(readsInFlight) + 1;
    SessionNonce = drawNonce();
    if (LogInfo()) LogPrint("%s: %s", "CUsb", plat::toUtf8(id).c_str());
}

// By now the derived part is gone, so the virtual bSysInit and bSysFini called during this close
// run the CUsb versions. A model whose own overrides must take part in the shutdown has to be
// closed before it is destroyed.
CUsb::~CUsb() {
    CUsb::CloseUSB();
    if (LogInfo())
        LogPrint("%s: vid = 0x%04hx, pid = 0x%04hx, hrusb = 0x%08x, revision = 0x%04x, packet = %u, "
                 "nopackettimeout = %d",
                 "~CUsb", vid, pid, static_cast<unsigned>(hrusb), static_cast<unsigned>(revision),
                 packetCount.load(), static_cast<int>(noPacketTimeout.load()));
    plat::ForgetLock(&deviceMutex);
}

// Parses the id, opens the matching device path and records in ownDriver which transport later
// requests use. Success leaves right after PostOpenHandle; every other outcome ends in
// CloseInternalHandle, so no half-open handle remains. An id of neither kind answers E_FAIL.
HRESULT CUsb::OpenInternalHandle() {
    // Raw access on another thread waits for the handle, or finds none.
    const HandleLock handle(*this);
    if (LogInfo()) LogPrint("%s", "OpenInternalHandle");
    gone = 0;
    // With the tick back at 0, MayRetryGrab may tolerate an error again without waiting out a
    // period begun under the previous handle.
    lastToleranceTick = 0;
    if (file_) CloseInternalHandle();

    const plat::wstring16_view idText(id, plat::wideLength(id, 260));
    const usbid::ParsedId parsed = usbid::parseId(idText);
    plat::UsbHost& host = plat::usbHost();
    HRESULT hr = E_FAIL;
    std::uint32_t err = 0;
    if (parsed.kind == usbid::DeviceKind::WinUsb) {
        vid = parsed.vid;
        pid = parsed.pid;
        err = host.createFile(usbid::winUsbDevicePath(idText), file_);
        if (err == 0) {
            ownDriver = 0;
            std::uint32_t loadErr = 0;
            winUsbApi_ = host.winUsb(&loadErr);
            if (!winUsbApi_) {
                if (LogError()) LogPrint("%s: WinUsb.dll, %u", "OpenInternalHandle", loadErr);
                // A load error of 0 would turn into S_OK here, so it is replaced by a real error
                // code.
                hr = HRESULT_FROM_WIN32(loadErr ? loadErr : plat::kErrorProcNotFound);
            } else if ((err = winUsbApi_->Initialize(*file_, winUsbHandle_)) == 0) {
                const std::uint8_t on = 1;
                // Bit 7 marks an IN endpoint, so endpoint 1 becomes 0x81. With raw I/O, WinUSB
                // passes reads straight to the USB stack, which requires lengths that are a
                // multiple of the endpoint's maximum packet size. The result is ignored: a refused
                // policy does not fail the open.
                winUsbApi_->SetPipePolicy(*winUsbHandle_, static_cast<std::uint8_t>(inEndpoint | 0x80),
                                          plat::kWinUsbPolicyRawIo, 1, &on);
                PostOpenHandle();
                return S_OK;
            } else {
                hr = HRESULT_FROM_WIN32(err);
            }
        }
    } else if (parsed.kind == usbid::DeviceKind::KernelDriver) {
        // The id supplies no vendor id on this path; PostOpenHandle takes it from the device
        // descriptor.
        pid = parsed.pid;
        err = host.createFile(usbid::kernelDevicePath(parsed.index, parsed.pid), file_);
        if (err == 0) {
            ownDriver = 1;
            PostOpenHandle();
            return S_OK;
        }
    }
    // Reached with an empty file_ when the device path itself did not open. A failure to load or
    // initialize WinUSB comes here with file_ set and keeps the result chosen above.
    if (!file_ && parsed.kind != usbid::DeviceKind::None) {
        if (LogError()) LogPrint("%s error, %u", "OpenInternalHandle", err);
        hr = HRESULT_FROM_WIN32(err);
    }
    CloseInternalHandle();
    return hr;
}

// Reads the 18-byte USB device descriptor through whichever transport is open. A failure is not
// reported: vid and revision simply keep their earlier values.
void CUsb::PostOpenHandle() {
    if (LogInfo()) LogPrint("%s", "PostOpenHandle");
    std::uint8_t d[18] = {};
    std::uint32_t got = 0;
    // Starts as an error, so that when neither branch below can ask for the descriptor its zeroed
    // bytes are not taken for a revision.
    std::uint32_t err = plat::kErrorNoAccess;
    if (ownDriver) {
        err = file_->ioControl(plat::kIoctlGetDeviceDescriptor, nullptr, 0, d, sizeof d, &got);
        // Descriptor fields are little-endian: bytes 0x34, 0x12 at offsets 8 and 9 give 0x1234.
        if (err == 0 && got >= 14) vid = static_cast<std::uint16_t>(d[8] | (d[9] << 8));
    } else if (winUsbApi_ && winUsbHandle_ && winUsbApi_->HasGetDescriptor()) {
        err = winUsbApi_->GetDescriptor(*winUsbHandle_, 1, 0, 0, d, sizeof d, &got);
    }
    // The revision sits at offsets 12 and 13, hence at least 14 bytes; a count above the buffer
    // size is not believed. Bytes 0x00, 0x01 give 0x0100.
    if (err == 0 && got >= 14 && got <= sizeof d) revision = static_cast<std::uint16_t>(d[12] | (d[13] << 8));
    if (LogInfo()) LogPrint("%s: %hu", "bGetRevision", revision);
}

void CUsb::CloseInternalHandle() {
    const HandleLock handle(*this);
    if (LogInfo()) LogPrint("%s: <--", "CloseInternalHandle");
    // A read in flight must end before its handle goes: the application's raw reads, then the stream's.
    EndRawReads();
    settleReads(5000);
    // The WinUSB handle was made from the file handle and must be released before it.
    winUsbHandle_.reset();
    file_.reset();
    if (LogInfo()) LogPrint("%s: -->", "CloseInternalHandle");
}

plat::AlignedBuffer CUsb::allocatePacketBuffer(std::uint32_t bytes) {
    plat::AlignedBuffer b;
    b.allocate(std::max<std::uint32_t>(bytes, 1)); // a slot has a buffer even at packet size 0
    return b;
}

// Prepares the handle and one buffer per read slot, but starts no read. The old pool is settled
// while its handle is still open, since cancelRead does nothing without one.
HRESULT CUsb::OpenStreaming() {
    const HandleLock handle(*this);
    if (readsInFlight == 0) readsInFlight = 1;
    // slots_ has kMaxReadsInFlight entries, and the loop below indexes it by this count. A request
    // for 40 becomes 26, with an error budget of 27.
    if (readsInFlight > kMaxReadsInFlight) readsInFlight = kMaxReadsInFlight;
    grabErrorBudget = static_cast<std::int32_t>(readsInFlight) + 1;
    // A pool left from an earlier open goes first.
    settleReads(5000);
    freeSlots();
    const HRESULT hr = OpenInternalHandle();
    if (!file_) return FAILED(hr) ? hr : E_FAIL;
    for (std::uint32_t i = 0; i < readsInFlight; ++i) {
        ReadSlot& s = slots_[i];
        s.ov = new (std::nothrow) plat::UsbOverlapped;
        if (s.ov) s.buffer = allocatePacketBuffer(packetSize);
        // Counted before the check, so that freeSlots also reaches a slot that got its OVERLAPPED
        // but no buffer.
        slotCount_ = i + 1;
        if (!s.ov || !s.buffer) {
            // Nothing of the pool outlives the failure.
            freeSlots();
            CloseInternalHandle();
            return E_OUTOFMEMORY;
        }
    }
    return hr;
}

// After settleReads no slot is busy any more. The busy branch matters for a call without it, as in
// CloseUSB when there is no handle through which to cancel.
void CUsb::freeSlots() {
    for (std::uint32_t i = 0; i < slotCount_; ++i) {
        ReadSlot& s = slots_[i];
        if (s.busy) {
            s.buffer.abandon(); // under a read that never ended: never freed
            continue;
        }
        delete s.ov;
        s = ReadSlot{};
    }
    slotCount_ = 0;
}

// Shuts the device down while requests can still reach it, then ends the reads, the handle and the
// slots in that order. A repeated call finds no handle and only tidies up, so closing twice is
// harmless.
void CUsb::CloseUSB() {
    // The close sequence and the handle's end as one, for raw access on another thread.
    const HandleLock handle(*this);
    if (LogInfo()) LogPrint("%s: <--", "CloseUSB");
    if (!file_) {
        // A failed open leaves no handle; the next open sequence may try again.
        hrusb = E_UNEXPECTED;
        freeSlots();
        if (LogInfo()) LogPrint("%s: -->", "CloseUSB");
        return;
    }
    if (hrusb != E_UNEXPECTED) {
        // Set before the shutdown requests, so they are sent once per successful open.
        // E_UNEXPECTED is also the state from which a model's open sequence may start again.
        hrusb = E_UNEXPECTED;
        bSysInit(0);
        bSysFini();
    }
    if (LogInfo()) LogPrint("%s: <--", "Close");
    // Reads are cancelled and ended before their buffers, events and handle go.
    settleReads(5000);
    CloseInternalHandle();
    freeSlots();
    if (LogInfo())
        LogPrint("%s: retry = %u, packet = %u, bad = %u", "Close", retryCount.load(), packetCount.load(),
                 badPacketCount.load());
    retryCount = 0;
    packetCount = 0;
    badPacketCount = 0;
    if (LogInfo()) LogPrint("%s: -->", "Close");
    if (LogInfo()) LogPrint("%s: -->", "CloseUSB");
}

// Carries out one vendor control request over either transport. S_OK means that the transfer
// succeeded, not that all of length moved; a caller that needs every byte must check transferred.
// Early refusals, such as a closed handle, neither write transferred nor count as failed requests.
HRESULT CUsb::VenReq(const VendorRequest* rq, void* data, std::uint32_t length, std::uint32_t* transferred) {
    // Ordered with the handle's open and close (a stop or start on another thread).
    const HandleLock handle(*this);
    if (!file_) return E_UNEXPECTED;
    const char* dir = rq->direction ? "IN" : "OUT";
    if (LogExtra(LOG_MASK_INFO))
        LogPrint("%s(%s): 0x%02hhx, 0x%04hx, 0x%04hx", "VenReq", dir, rq->bRequest, rq->wIndex, rq->wValue);
    std::uint32_t got = 0;
    std::uint32_t err = 0;
    if (ownDriver) {
        plat::KernelRequestBlock block{};
        block.direction = rq->direction;
        block.type = 2;
        block.recipient = 0;
        block.bRequest = rq->bRequest;
        block.wValue = rq->wValue;
        block.wIndex = rq->wIndex;
        // Without a data pointer the driver is told length 0, whatever the caller passed.
        err =
            file_->ioControl(plat::kIoctlVendorRequest, &block, sizeof block, data, data ? length : 0, &got);
    } else {
        if (!winUsbHandle_ || !winUsbApi_) return E_UNEXPECTED;
        // A control transfer carries at most 0xFFFF bytes; a longer one would move the wrong amount.
        if (length > 0xFFFF) return E_INVALIDARG;
        plat::WinUsbSetupPacket setup{};
        // The request type packs direction, type and recipient into one byte: 0xC0 is a vendor
        // request to the device that reads, 0x40 one that writes. The kernel block above carries
        // the same in separate fields, as type 2 shifted left by 5 is 0x40.
        setup.RequestType = rq->direction ? 0xC0 : 0x40;
        setup.Request = rq->bRequest;
        setup.Value = rq->wValue;
        setup.Index = rq->wIndex;
        setup.Length = static_cast<std::uint16_t>(length);
        err = winUsbApi_->ControlTransfer(*winUsbHandle_, setup, data, length, &got);
        if (err == plat::kErrorNoAccess && data) {
            // Some host controllers refuse unaligned buffers: once more through an aligned copy.
            const std::uint32_t n = length ? length : 1;
            plat::AlignedBuffer tmp;
            if (!tmp.allocateZeroed(n, 16)) return E_OUTOFMEMORY;
            std::memcpy(tmp.data(), data, length);
            // Drops whatever count the first attempt left, so that only the second one is
            // reported.
            got = 0;
            err = winUsbApi_->ControlTransfer(*winUsbHandle_, setup, tmp.data(), length, &got);
            // Only an IN request copies back, and never more than the caller's buffer holds even
            // if a larger count was reported.
            if (err == 0 && rq->direction) std::memcpy(data, tmp.data(), got < length ? got : length);
        }
    }
    if (transferred) *transferred = got;
    if (err == 0) {
        if (LogExtra(LOG_MASK_INFO)) LogPrint("%s: 0x%02hhx, ok", "VenReq", rq->bRequest);
        return S_OK;
    }
    if (LogExtra(LOG_MASK_ERROR)) LogPrint("%s: 0x%02hhx, err = %u", "VenReq", rq->bRequest, err);
    NoteFailedRequest(HRESULT_FROM_WIN32(err));
    return HRESULT_FROM_WIN32(err);
}

// Reads once from a pipe and blocks until data, an error or the cancel event. The byte count is
// returned as the HRESULT, so callers must test with FAILED rather than compare with S_OK.
HRESULT CUsb::PipeRead(std::uint32_t pipe, void* buffer, std::uint32_t length, plat::Event* cancel) {
    if (!buffer) return E_POINTER;
    // Never under the sequence lock: the read waits until the device sends. The event thread's read is the
    // stream's (the stop cancels and joins it before the close); a raw read of the application is counted
    // by RawPipeRead, and the close cancels it and waits for it.
    const HandleInUse reading(*this);
    if (!file_) return E_UNEXPECTED;
    std::uint32_t got = 0;
    std::uint32_t err;
    if (ownDriver) {
        err = file_->ioControlCancellable(plat::kIoctlReadPipe, &pipe, sizeof pipe, buffer, length, &got,
                                          cancel);
    } else {
        if (!winUsbHandle_ || !winUsbApi_) return E_UNEXPECTED;
        // Pipe numbers count from 0 while endpoints start at 1: pipe 0 reads endpoint 0x81, pipe 2
        // reads 0x83.
        const auto endpoint = static_cast<std::uint8_t>(((pipe + 1) & 0xFF) | 0x80);
        plat::UsbOverlapped ov; // waited for below: it never outlives its read
        err = winUsbApi_->ReadPipe(*winUsbHandle_, endpoint, buffer, length, ov);
        // Any other error means that no read was queued, so its event would never be set and the
        // endless wait must be skipped.
        if (err == 0 || err == plat::kErrorIoPending) {
            plat::Event* waits[] = {&ov.event, cancel};
            if (plat::waitAny(waits, cancel ? 2 : 1, plat::kInfinite) != plat::kWaitObject0) {
                // Cancelled by the caller: the read ends here whether or not the device ever answers. A
                // cancel the system does not complete in time is followed by aborting the pipe; the buffer
                // is the caller's, so the read must have ended before this returns.
                winUsbApi_->CancelRead(*winUsbHandle_, ov);
                if (!ov.event.wait(kCancelledReadWaitMs)) {
                    winUsbApi_->AbortPipe(*winUsbHandle_, endpoint);
                    ov.event.wait(plat::kInfinite);
                }
            }
            // Asked after a cancel too, because the read may have completed just before it; its
            // data then still counts.
            err = winUsbApi_->GetOverlappedResult(*winUsbHandle_, ov, &got);
        }
        if (err == 1) return E_INVALIDARG; // ERROR_INVALID_FUNCTION
    }
    if (err) return HRESULT_FROM_WIN32(err);
    return static_cast<HRESULT>(got < length ? got : length);
}

// Joins the raw readers under both locks, then reads with neither held, so register writes go on
// while the device is silent.
HRESULT CUsb::RawPipeRead(std::uint32_t pipe, void* buffer, std::uint32_t length) {
    if (!buffer) return E_POINTER;
    {
        // Counted while the handle is open: a close, which holds this lock, waits for the count.
        const HandleLock handle(*this);
        if (!file_) return E_UNEXPECTED;
        const plat::LockGuard<plat::Mutex> g(rawMutex_);
        ++rawReaders_;
    }
    const HRESULT hr = PipeRead(pipe, buffer, length, &rawCancel_);
    bool closed;
    {
        const plat::LockGuard<plat::Mutex> g(rawMutex_);
        // The close resets the cancel only once every raw reader has left.
        closed = rawCancel_.isSet();
        if (--rawReaders_ == 0) rawLeft_.notify_all();
    }
    // A read that got its data before the close took effect still returns its byte count; only a
    // failure is reported as closed.
    return closed && FAILED(hr) ? E_UNEXPECTED : hr;
}

// The wait releases rawMutex_, which the readers need in order to sign off. They never need the
// sequence lock for that, so the close can hold it meanwhile without a deadlock.
void CUsb::EndRawReads() {
    plat::UniqueLock<plat::Mutex> l(rawMutex_);
    if (rawReaders_ == 0) return;
    if (LogInfo()) LogPrint("%s: %u", "EndRawReads", rawReaders_);
    rawCancel_.set();
    while (rawReaders_ != 0)
        rawLeft_.wait(l);
    // Left set, the event would cancel the first raw read after the next open.
    rawCancel_.reset();
}

// Unlike PipeRead, this keeps the sequence lock for the whole transfer, so other requests wait
// until the write ends. On WinUSB the pipe number is used as the endpoint address unchanged: pipe
// 2 writes endpoint 0x02.
HRESULT CUsb::PipeWrite(std::uint32_t pipe, const void* buffer, std::uint32_t length) {
    if (!buffer) return E_POINTER;
    const HandleLock handle(*this);
    if (!file_) return E_UNEXPECTED;
    std::uint32_t got = 0;
    std::uint32_t err;
    if (ownDriver) {
        err = file_->ioControl(plat::kIoctlWritePipe, &pipe, sizeof pipe, const_cast<void*>(buffer), length,
                               &got);
    } else {
        if (!winUsbHandle_ || !winUsbApi_) return E_UNEXPECTED;
        err = winUsbApi_->WritePipe(*winUsbHandle_, static_cast<std::uint8_t>(pipe & 0xFF), buffer, length,
                                    &got);
    }
    if (err) return HRESULT_FROM_WIN32(err);
    return static_cast<HRESULT>(got < length ? got : length);
}

// Judges a failed read by its error. Only ERROR_GEN_FAILURE raises suspicion: on WinUSB it is
// proof enough, while the kernel driver is asked for its state byte, where nonzero means gone.
// Once set, gone holds until the next open.
bool CUsb::IsDeviceGone(std::uint32_t err) {
    if (gone) return true;
    if (err != plat::kErrorGenFailure) return false;
    if (!ownDriver) {
        gone = 1;
        return true;
    }
    const HandleLock handle(*this);
    if (!file_) return false;
    std::uint8_t state = 0;
    std::uint32_t got = 0;
    // A query that fails or returns nothing counts as not gone.
    if (file_->ioControl(plat::kIoctlDeviceState, nullptr, 0, &state, 1, &got) != 0 || got < 1 || state == 0)
        return false;
    gone = 1;
    return true;
}

bool CUsb::ProbeGone() {
    if (gone) return true;
    const HandleLock handle(*this);
    if (!file_) return false;
    if (ownDriver) {
        std::uint8_t state = 0;
        std::uint32_t got = 0;
        if (file_->ioControl(plat::kIoctlDeviceState, nullptr, 0, &state, 1, &got) != 0 || got < 1 ||
            state == 0)
            return false;
    } else {
        // With no way to read a descriptor there is no evidence either way, so false here does not
        // prove that the device is present.
        if (!winUsbHandle_ || !winUsbApi_ || !winUsbApi_->HasGetDescriptor()) return false;
        std::uint8_t descriptor[18];
        std::uint32_t got = 0;
        if (winUsbApi_->GetDescriptor(*winUsbHandle_, 1, 0, 0, descriptor, sizeof descriptor, &got) !=
            plat::kErrorGenFailure)
            return false;
    }
    gone = 1;
    return true;
}

std::uint32_t CUsb::FailedRequestsOnThread() {
    return t_failedRequests;
}

HRESULT CUsb::LastFailureOnThread() {
    return t_lastFailure;
}

void CUsb::NoteFailedRequest(HRESULT hr) {
    ++t_failedRequests;
    t_lastFailure = hr;
}

// Allows a grab to go on after a general failure, at most once in 30 seconds, and only with the
// kernel driver and the tolerance option on.
bool CUsb::MayRetryGrab(std::uint32_t err) {
    if (!ownDriver || !grabErrorTolerance.load(std::memory_order_relaxed) || err != plat::kErrorGenFailure)
        return false;
    const std::uint32_t now = plat::clock().tickCount();
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFF000 to 0x00001000 is
    // 0x2000, or 8192 ms, and is refused. Exactly 30000 ms is refused too.
    if (static_cast<std::uint32_t>(now - lastToleranceTick) <= 30000) return false;
    lastToleranceTick = now;
    plat::clock().sleep(200);
    // The error is passed on so that IsDeviceGone really asks the driver, after the pause has
    // given the device time to disappear or recover.
    return !IsDeviceGone(plat::kErrorGenFailure);
}

// ---- read slots ----

std::uint32_t CUsb::startRead(std::uint32_t slot, std::uint32_t length) {
    // The slot must come from OpenStreaming, with both OVERLAPPED and buffer present, and length
    // must fit that buffer. Marking it busy is left to the caller.
    ReadSlot& s = slots_[slot];
    // An event still set from the previous read would make this one look finished at once.
    s.ov->event.reset();
    if (ownDriver) return file_->readFile(s.buffer.data(), length, *s.ov);
    if (!winUsbHandle_ || !winUsbApi_) return plat::kErrorInvalidHandle;
    return winUsbApi_->ReadPipe(*winUsbHandle_, static_cast<std::uint8_t>(inEndpoint | 0x80), s.buffer.data(),
                                length, *s.ov);
}

std::uint32_t CUsb::readResult(std::uint32_t slot, std::uint32_t* bytes) {
    ReadSlot& s = slots_[slot];
    *bytes = 0;
    if (ownDriver) return file_->overlappedResult(*s.ov, bytes);
    if (!winUsbHandle_ || !winUsbApi_) return plat::kErrorInvalidHandle;
    return winUsbApi_->GetOverlappedResult(*winUsbHandle_, *s.ov, bytes);
}

// Only asks for the cancel. The slot stays busy, and its buffer in use, until the event shows that
// the read has ended.
void CUsb::cancelRead(std::uint32_t slot) {
    ReadSlot& s = slots_[slot];
    if (!s.busy || !file_) return;
    if (ownDriver)
        file_->cancelIo(*s.ov);
    else if (winUsbHandle_ && winUsbApi_)
        winUsbApi_->CancelRead(*winUsbHandle_, *s.ov);
}

// Cancels all reads first and waits afterwards, so they wind down together. The wait applies to
// each slot, not to the whole: 26 stuck reads at 5000 ms would take 130 seconds.
bool CUsb::settleReads(std::uint32_t waitMs) {
    bool all = true;
    for (std::uint32_t i = 0; i < slotCount_; ++i)
        if (slots_[i].busy) cancelRead(i);
    for (std::uint32_t i = 0; i < slotCount_; ++i) {
        ReadSlot& s = slots_[i];
        if (!s.busy) continue;
        if (s.ov->event.wait(waitMs)) {
            s.busy = false;
            continue;
        }
        // The read never ended: its buffer and OVERLAPPED stay allocated for good rather than be reused.
        if (LogError()) LogPrint("%s: read %u still pending, slot abandoned", "UsbGrabFrame", i);
        s.buffer.abandon();
        // Drops the OVERLAPPED pointer without deleting it, since the system may still write
        // there, and leaves an idle slot that freeSlots can pass over.
        s = ReadSlot{};
        all = false;
    }
    return all;
}

// ---- defaults of the virtual table that have no protocol of their own ----

HRESULT CUsb::Trigger(std::uint16_t) {
    return E_NOTIMPL;
}
void CUsb::SetTriggerMode() {}
bool CUsb::RestartExposure() {
    return false;
}
void CUsb::InternalHook(std::int32_t, std::int32_t, std::int32_t) {}
// As with the other getters here that answer E_NOTIMPL, nothing is written through the pointer;
// callers must check the result before using the value.
HRESULT CUsb::GetTemperature(std::int16_t*) {
    return E_NOTIMPL;
}
HRESULT CUsb::ReservedQuery() {
    return E_NOTIMPL;
}
std::uint8_t CUsb::GetReservedState() {
    return reservedState;
}
std::uint32_t CUsb::GetMaxRetry() {
    return 1;
}
void CUsb::PrepareStream() {}
void CUsb::OnRoiChanged() {}
bool CUsb::IspHasBB() {
    // ispVersion starts at 0, so this is false until a version is stored; 55 is still false, 56 is
    // true.
    return ispVersion >= 56;
}
bool CUsb::IsSoftGamma() {
    return false;
}
std::int32_t CUsb::GetFrameRate(std::int32_t) {
    return 1;
}
// Together with the minimum of 1 below this is an empty range: no value satisfies both unless a
// model overrides them.
std::uint32_t CUsb::GetPreciseMax() {
    return 0;
}
std::uint32_t CUsb::GetPreciseMin() {
    return 1;
}
HRESULT CUsb::SetBandwidth(std::uint8_t, std::uint8_t) {
    return E_NOTIMPL;
}
HRESULT CUsb::GetFpgaVersion(std::uint16_t*) {
    return E_NOTIMPL;
}
std::int32_t CUsb::GetCoolingPower() {
    // Negative, so it stays distinct from a power reading of 0.
    return -1;
}
std::uint8_t CUsb::UserDataWriteReq() {
    return usbproto::kReqUserWrite;
}
std::uint8_t CUsb::UserDataReadReq() {
    return usbproto::kReqUserRead;
}
HRESULT CUsb::SetFocusPos(std::int32_t) {
    return E_NOTIMPL;
}
HRESULT CUsb::SetAfZone(std::int32_t) {
    return E_NOTIMPL;
}
HRESULT CUsb::GetFocusPos(std::int32_t*) {
    return E_NOTIMPL;
}
HRESULT CUsb::GetAfZone(std::int32_t*) {
    return E_NOTIMPL;
}
HRESULT CUsb::GetOption39(std::int32_t*) {
    return E_NOTIMPL;
}
HRESULT CUsb::SetAfMode(std::int32_t) {
    return E_NOTIMPL;
}
HRESULT CUsb::GetAfMode(std::int32_t*) {
    return E_NOTIMPL;
}
std::int32_t CUsb::CheckFocusPos(std::uint8_t) {
    return 0;
}
bool CUsb::HasReload() {
    return false;
}
bool CUsb::HasSequencer() {
    return false;
}
bool CUsb::QueryFeature(std::int32_t, std::int32_t, std::int32_t) {
    return false;
}
HRESULT CUsb::SetSequencerOnOff(std::uint8_t) {
    return E_NOTIMPL;
}
HRESULT CUsb::SetSequencerExpoTime(std::uint32_t, std::uint32_t) {
    return E_NOTIMPL;
}
HRESULT CUsb::SetSequencerExpoGain(std::uint32_t, std::uint16_t) {
    return E_NOTIMPL;
}
bool CUsb::HasUSM() {
    return false;
}
bool CUsb::HasDenoise() {
    return false;
}
HRESULT CUsb::SetDenoise(std::uint8_t) {
    return E_NOTIMPL;
}
std::uint32_t CUsb::GetLevelRangeAlign() {
    return 4;
}
HRESULT CUsb::SetUSM(std::uint16_t, std::uint8_t, std::uint8_t) {
    return E_NOTIMPL;
}
HRESULT CUsb::GetOption57(std::int32_t*) {
    return E_NOTIMPL;
}
HRESULT CUsb::SetGlobalResetMode(std::int32_t) {
    return E_NOTIMPL;
}
HRESULT CUsb::GetGlobalResetMode(std::int32_t*) {
    return E_NOTIMPL;
}
void CUsb::ApplyRoi(const RECT*) {}
// Leaves the output untouched, so the caller must initialize it before the call.
void CUsb::GetLevelRangeExtra(const RECT*, std::uint64_t*) {}

// Grows the region outwards to even edges on models with the region flag: left 3, top 5, right 10,
// bottom 11 become 2, 4, 10, 12. The right and bottom edges can thus pass the requested ones by
// one, and no sensor limit is applied here. Models without the flag get an all-zero rectangle
// whatever was asked.
RECT* CUsb::AlignRoi(RECT* out, const RECT* in) {
    if (usbmodel::flags(modelInfo) & usbmodel::kFlagRoi) {
        *out = *in;
        if (out->left & 1) --out->left;
        if (out->top & 1) --out->top;
        if (out->right & 1) ++out->right;
        if (out->bottom & 1) ++out->bottom;
    } else {
        *out = RECT{0, 0, 0, 0};
    }
    return out;
}
