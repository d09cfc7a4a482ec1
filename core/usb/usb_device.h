// CUsb: the device base class of every camera model driver. It owns the connection (kernel driver or WinUSB,
// reached through the seams of platform/usb.h), performs every control request through VenReq, speaks the
// register protocol, keeps the read slots of the bulk frame reads and declares the device's virtual
// operations with their defaults.
#pragma once

#include "core/usb/vendor_request.h"
#include "platform/aligned_buffer.h"
#include "platform/locks.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/thread_annotations.h"
#include "platform/types.h"
#include "platform/usb.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

struct ModelInfo;

// `RegPair`: a row of a register table; register 0xFFFF means sleep for `value` milliseconds.
struct RegPair {
    std::uint16_t reg;
    std::uint16_t value;
};
static_assert(sizeof(RegPair) == 4);

// Results of CUsb::UsbGrabFrame.
constexpr int kGrabFrame = 1;
constexpr int kGrabNone = 0;
constexpr int kGrabFailed = -1;
constexpr int kGrabStopped = -2;
constexpr int kGrabGone = -3;
constexpr int kGrabTolerated = -4;
constexpr int kGrabNoFrameTimeout = -5; // raised by the camera object, not by the transport
constexpr int kGrabNoPacket = -6;

constexpr std::uint32_t kMaxReadsInFlight = 26;
// How long a pipe read cancelled by its caller may take to end before the pipe is aborted.
constexpr std::uint32_t kCancelledReadWaitMs = 1000;

// One call of UsbGrabFrame.
struct FrameTransfer {
    std::uint8_t* frame = nullptr;
    std::uint32_t calc2630Case = 0; // 1, 2 or 4 in the Calc2630 layout (logged only)
    std::atomic<std::uint32_t> packetsRead{0};
    std::uint32_t blockCount = 0;
    std::uint32_t frameSize = 0;
    std::uint32_t reserved = 0;
    std::uint32_t packetSize = 0;
    std::uint32_t lastPacketLength = 0;
    std::uint32_t* bytesReturned = nullptr; // [kMaxReadsInFlight]
};

// Function told of device events (event 11, EVENT_ROI, after a region-of-interest write).
using DeviceEventCallback = void (*)(std::uint32_t event, void* context);
constexpr std::uint32_t kEventRoi = 11;

class CUsb {
  public:
    CUsb(std::uint8_t* resolutionIndex, std::uint32_t packetSize, std::uint8_t inEndpoint,
         const ModelInfo* model, const plat::wchar16* id);
    CUsb(const CUsb&) = delete;
    CUsb& operator=(const CUsb&) = delete;

    // ---- virtual operations, in slot order ----
    virtual ~CUsb();
    virtual void CloseUSB();
    virtual HRESULT bSysInit(std::uint8_t mode);
    virtual HRESULT Trigger(std::uint16_t n);
    virtual void SetTriggerMode();
    virtual void InternalHook(std::int32_t a, std::int32_t b, std::int32_t c);
    virtual HRESULT GetTemperature(std::int16_t* temperature);
    virtual HRESULT ReservedQuery();
    virtual std::uint8_t GetReservedState();
    virtual std::uint32_t GetMaxRetry();
    virtual void PrepareStream();
    virtual RECT* AlignRoi(RECT* out, const RECT* in);
    virtual void OnRoiChanged();
    virtual HRESULT IspEnWB(bool on);
    virtual HRESULT IspEnBB(bool on);
    virtual HRESULT IspSetWB(const std::int32_t gain[3]);
    virtual HRESULT IspSetBB(const std::uint16_t level[3]);
    virtual HRESULT IspEnMatrix(bool on);
    virtual HRESULT IspSetMatrix(const double m[9]);
    virtual HRESULT IspSetAWBRect(std::uint16_t x, std::uint16_t width, std::uint16_t y,
                                  std::uint16_t height);
    virtual HRESULT IspSetAERect(std::uint16_t x, std::uint16_t width, std::uint16_t y, std::uint16_t height);
    virtual HRESULT IspSetABBRect(std::uint16_t x, std::uint16_t width, std::uint16_t y,
                                  std::uint16_t height);
    // `entries` is the number of u16 entries the table holds; requests past it are refused.
    virtual HRESULT IspSetGamma(const std::uint16_t* table, std::uint32_t entries, std::uint32_t bitDepth);
    virtual bool IspHasBB();
    virtual bool IsSoftGamma();
    virtual HRESULT Flush();
    virtual HRESULT DdrRealtime(bool on);
    virtual std::int32_t GetFrameRate(std::int32_t resolutionIndex);
    virtual std::uint32_t GetPreciseMax();
    virtual std::uint32_t GetPreciseMin();
    virtual HRESULT SetBandwidth(std::uint8_t percent, std::uint8_t flag);
    virtual HRESULT GetFpgaVersion(std::uint16_t* version);
    virtual std::int32_t GetCoolingPower();
    virtual std::uint8_t UserDataWriteReq();
    virtual std::uint8_t UserDataReadReq();
    virtual HRESULT ST4PlusGuide(std::uint8_t direction, std::uint32_t ms);
    virtual HRESULT SetFocusPos(std::int32_t pos);
    virtual HRESULT SetAfZone(std::int32_t zone);
    virtual HRESULT GetFocusPos(std::int32_t* pos);
    virtual HRESULT GetAfZone(std::int32_t* zone);
    virtual HRESULT GetOption39(std::int32_t* value);
    virtual HRESULT SetAfMode(std::int32_t mode);
    virtual HRESULT GetAfMode(std::int32_t* mode);
    virtual std::int32_t CheckFocusPos(std::uint8_t interruptByte);
    virtual bool HasReload();
    virtual bool HasSequencer();
    virtual bool QueryFeature(std::int32_t a, std::int32_t b, std::int32_t c);
    virtual HRESULT Reload();
    virtual HRESULT WriteData(const void* buffer, std::uint16_t length);
    virtual HRESULT ReadData(void* buffer, std::uint16_t length);
    virtual HRESULT SetSequencerOnOff(std::uint8_t on);
    virtual HRESULT SetSequencerNumber(std::uint16_t n);
    virtual HRESULT SetSequencerExpoTime(std::uint32_t index, std::uint32_t us);
    virtual HRESULT SetSequencerExpoGain(std::uint32_t index, std::uint16_t gain);
    virtual HRESULT GetSequencerNumber(std::uint16_t* n);
    virtual HRESULT GetSequencerOnOff(std::uint8_t* on);
    virtual bool HasUSM();
    virtual bool HasDenoise();
    virtual HRESULT SetDenoise(std::uint8_t level);
    virtual std::uint32_t GetLevelRangeAlign();
    virtual HRESULT SetUSM(std::uint16_t strength, std::uint8_t radius, std::uint8_t threshold);
    virtual bool OnGrabPacket(FrameTransfer* transfer, std::uint32_t slot);
    virtual HRESULT GetOption57(std::int32_t* value);
    virtual HRESULT SetGlobalResetMode(std::int32_t mode);
    virtual HRESULT GetGlobalResetMode(std::int32_t* mode);
    virtual HRESULT GetHeartbeat(std::int32_t* value);
    virtual HRESULT SetHeartbeat(std::uint16_t value);
    virtual HRESULT GetHardwareEvent(std::uint16_t type);
    virtual HRESULT SetHardwareEvent(std::uint16_t type, std::uint8_t on);
    virtual HRESULT bSysFini();
    virtual HRESULT SendNonce();
    virtual void ApplyRoi(const RECT* roi);
    virtual void GetLevelRangeRegs(std::uint16_t registers[17]);
    virtual void GetLevelRangeExtra(const RECT* roi, std::uint64_t* extra);
    // For the trigger the camera object carries out on a device without one of its own: the sensor begins a
    // new exposure now, and the frame it was exposing never comes. False where the device cannot.
    virtual bool RestartExposure();

    // ---- device access ----
    HRESULT OpenInternalHandle();
    void PostOpenHandle() REQUIRES(handle_);
    void CloseInternalHandle();
    HRESULT OpenStreaming();
    HRESULT VenReq(const VendorRequest* request, void* data, std::uint32_t length,
                   std::uint32_t* transferred);
    bool IsDeviceGone(std::uint32_t win32Error);
    // Asks the device, without a frame read, whether it has gone: the kernel driver's state byte, or on
    // WinUSB a descriptor read that fails with ERROR_GEN_FAILURE. Sets `gone` when it has; false while
    // closed.
    bool ProbeGone();
    // A frame read that has received part of its frame, from its first packet until the read returns: a
    // request that would cut the frame off waits for transitEnded first. A frame that the thread named by
    // transitHolder read whole stays in transit until that thread calls EndTransit (the model's reader may
    // still answer the frame with requests of its own, such as an output stop).
    std::atomic<bool> frameInTransit{false};
    plat::Event transitEnded{true, true};
    std::atomic<std::uint32_t> transitHolder{0};
    void EndTransit() {
        if (frameInTransit.exchange(false)) transitEnded.set();
    }
    // Requests of the calling thread that failed in the transport or were refused by the device, and the
    // result of the last of them: a sequence whose writes answer nothing of their own compares the count
    // before and after it.
    static std::uint32_t FailedRequestsOnThread();
    static HRESULT LastFailureOnThread();
    static void NoteFailedRequest(HRESULT hr);
    bool MayRetryGrab(std::uint32_t win32Error);
    bool isOpen() const {
        const HandleLock handle(*this);
        return file_ != nullptr;
    }
    // Raw pipe access of the camera object. Kernel driver: I/O control 0x22204E / 0x222051 with the pipe
    // number; WinUSB: ReadPipe on endpoint ((pipe + 1) & 0xFF) | 0x80, WritePipe on pipe & 0xFF. Bytes moved,
    // or E_UNEXPECTED when closed, E_INVALIDARG for a read the device does not know (ERROR_INVALID_FUNCTION),
    // or the system error as an HRESULT. A read waits until the device answers, the pipe is aborted or, when
    // `cancel` is given, that event is set: the read is then cancelled here, without the device's help, and
    // answers HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED).
    HRESULT PipeRead(std::uint32_t pipe, void* buffer, std::uint32_t length, plat::Event* cancel = nullptr);
    // The application's raw pipe read: PipeRead without the sequence lock (it would stall every register
    // write while the read waits for the device), counted as a raw reader from the moment it finds the handle
    // open, so that the handle's close cancels it and waits until it has left. E_UNEXPECTED while closed, or
    // when the close ended it.
    HRESULT RawPipeRead(std::uint32_t pipe, void* buffer, std::uint32_t length);
    HRESULT PipeWrite(std::uint32_t pipe, const void* buffer, std::uint32_t length);
    // Directions of ST4PlusGuide: 0..3 pulse, 4 stops; no other value may become a request code.
    static constexpr bool St4DirectionValid(std::uint8_t direction) { return direction <= 4; }

    // ---- register protocol ----
    std::uint16_t ScrambleKey() const { return usbproto::ScrambleKey(SessionNonce); }
    HRESULT RevReq(std::uint8_t bRequest, std::uint16_t wIndex, std::uint16_t wValue);
    HRESULT RegisterWrite(std::uint16_t reg, std::uint16_t value);
    HRESULT ReadReg(std::uint16_t reg, std::uint16_t* value);
    HRESULT bReadFPGA(std::uint16_t address, std::uint16_t* value);
    HRESULT bWriteRegBulk(const RegPair* pairs, std::uint32_t count);
    // Reads the EEPROM block into `buffer` of `capacity` bytes (at least 0x20000 for a whole block);
    // answers the length read or 0.
    std::uint32_t bEEPROMRead(void* buffer, std::uint32_t capacity = usbproto::kEepromBlockMax);
    // Bytes transferred (>= 0) or a failure HRESULT; a range outside the user data area is E_INVALIDARG.
    HRESULT ReadUserData(std::uint32_t offset, void* buffer, std::uint32_t length);
    HRESULT WriteUserData(std::uint32_t offset, const void* buffer, std::uint32_t length);
    HRESULT WriteName(const char* text);
    HRESULT ReadName(char name[usbproto::kNameMax]);
    void UpdateRoi(std::int32_t width, std::int32_t height);
    void bWriteRoi(const RECT& roi);
    HRESULT bEnableLevelRange(std::uint8_t on);
    HRESULT bWriteLevelRange();
    float ReadTemperature();
    // Stores a new pending region (the camera object's put_Roi).
    void SetPendingRoi(const RECT& roi);

    // ---- bulk frames ----
    // `frameCapacity`, when given, is the size of the frame buffer; a frame that would not fit is refused.
    int UsbGrabFrame(void* frame, plat::Event* stopEvent, std::uint32_t packetSize, std::uint32_t frameSize,
                     std::uint32_t timeoutMs, std::uint32_t frameCapacity = 0);
    void Calc2630(FrameTransfer* transfer);
    HRESULT AbortPipe(std::uint8_t endpoint) REQUIRES_SHARED(handle_);
    void ResetPipe() REQUIRES_SHARED(handle_);
    // Bytes the frame buffer must hold for a frame of `frameSize` read in packets of `packetSize`.
    std::uint32_t FrameBufferBytes(std::uint32_t packetSize, std::uint32_t frameSize) const;

    // ---- state (names as the camera object and the models use them) ----
    const ModelInfo* modelInfo;
    std::uint32_t packetSize;
    std::uint32_t readsInFlight = 4;
    std::uint8_t inEndpoint;
    std::uint8_t calc2630 = 0;
    std::uint8_t* resolutionIndex;
    plat::wchar16 id[260] = {};
    std::atomic<std::uint8_t> gone{0};
    // Changed by the application's threads (a trigger-mode restart, the no-packet timeout option, the grab
    // error tolerance, binning, real-time mode) while the grabber, the model's window writes and the getters
    // read them: atomic (a load on the frame path is the plain read it was).
    std::atomic<std::uint8_t> triggerMode{0};
    std::atomic<std::uint8_t> triggerSequencer{0};
    std::atomic<std::uint8_t> grabErrorTolerance{0};
    std::uint32_t lastToleranceTick = 0; // the grabber's own
    HRESULT hrusb = E_UNEXPECTED;
    std::uint16_t SessionNonce = 0;
    std::uint16_t vid = 0, pid = 0;
    std::uint16_t revision = 0;
    std::atomic<std::uint32_t> retryCount{0}, packetCount{0}, badPacketCount{0};
    std::atomic<std::uint32_t> framesGivenUp{0}; // whole frames read and given up by the model's reader
    std::uint8_t ownDriver = 1;
    std::atomic<std::uint32_t> noPacketTimeout{0};
    std::int32_t grabErrorBudget = 5;
    std::uint8_t reservedState = 0;
    std::atomic<std::uint8_t> ddrRealtime{0};
    std::uint8_t ispVersion = 0;
    std::atomic<std::uint8_t> binning{1};
    DeviceEventCallback deviceEventCallback = nullptr;
    void* deviceEventContext = nullptr;

    // Held by the register writes of one device sequence (a sensor bridge group, a window, a restart) so
    // that sequences of two threads never interleave. Recursive: sequences nest (a trigger writes the
    // window, which sets the speed and the exposure). Never held across a frame read, whose wait is
    // unbounded in trigger mode.
    mutable plat::CountedRecursiveMutex sequenceMutex;
    // The sequence lock held for the handle's sake: the handle is opened and closed, and used by every
    // request (VenReq, PipeWrite, ProbeGone, isOpen), under it, so that raw access on one thread and a stop
    // or start on another are ordered. Recursive as the lock is: taken inside a sequence that holds it
    // already. For the analysis it holds the handle's capability (handle_).
    class SCOPED_CAPABILITY HandleLock {
      public:
        explicit HandleLock(const CUsb& device) ACQUIRE(device.handle_) : lock_(device.sequenceMutex) {}
        ~HandleLock() RELEASE() {}
        HandleLock(const HandleLock&) = delete;
        HandleLock& operator=(const HandleLock&) = delete;

      private:
        std::lock_guard<plat::CountedRecursiveMutex> lock_;
    };
    // The frame reads of the stream's own threads (the grabber's, a still's), the event thread's interrupt
    // read and the application's raw reads use the handle without the sequence lock, which is never held
    // across a read: a stop ends and waits for each of them before it closes the handle (the raw reads: the
    // close itself), and a start opens it before any begins (a raw read begins only on an open handle).
    // Claims the handle's capability (to use it, not to change it) for its scope; takes nothing.
    class SCOPED_CAPABILITY HandleInUse {
      public:
        explicit HandleInUse(const CUsb& device) ACQUIRE_SHARED(device.handle_) { static_cast<void>(device); }
        ~HandleInUse() RELEASE() {}
        HandleInUse(const HandleInUse&) = delete;
        HandleInUse& operator=(const HandleInUse&) = delete;
    };

    // Pending region of interest, guarded by the device mutex. A region taken from pendingRoi stays unwritten
    // (roiWriting) until its write has gone out; roiWritten is set as each such write ends (and as each frame
    // read of the stream ends), and roiWriteResult holds what the last write answered.
    std::mutex deviceMutex;
    std::uint8_t roiPending = 0;
    bool roiWriting = false;
    HRESULT roiWriteResult = S_OK;
    RECT pendingRoi{}, requestedRoi{}, appliedRoi{};
    plat::Event roiWritten{true, false};
    // True while a region waits for its write or is being written.
    bool RoiUnwritten() {
        std::lock_guard<std::mutex> g(deviceMutex);
        return roiPending != 0 || roiWriting;
    }
    // What the last region write answered.
    HRESULT RoiWriteResult() {
        std::lock_guard<std::mutex> g(deviceMutex);
        return roiWriteResult;
    }

  protected:
    // One read slot: packet buffer, completion event (inside the OVERLAPPED stand-in) and busy flag. Slots
    // live from OpenStreaming to CloseUSB; a slot whose read could not be ended is never freed.
    struct ReadSlot {
        plat::AlignedBuffer buffer;
        plat::UsbOverlapped* ov = nullptr;
        bool busy = false;
    };

    // Packet buffer of one read slot (256-byte aligned); empty when out of memory.
    virtual plat::AlignedBuffer allocatePacketBuffer(std::uint32_t bytes);

    // Starts an overlapped read of one packet into the slot; Win32 error (kErrorIoPending when queued).
    std::uint32_t startRead(std::uint32_t slot, std::uint32_t length) REQUIRES_SHARED(handle_);
    std::uint32_t readResult(std::uint32_t slot, std::uint32_t* bytes) REQUIRES_SHARED(handle_);
    void cancelRead(std::uint32_t slot) REQUIRES_SHARED(handle_);
    // Cancels every busy read and waits until each has ended; false when one is still pending after the
    // wait (its slot is then abandoned, never freed).
    bool settleReads(std::uint32_t waitMs) REQUIRES_SHARED(handle_);
    void freeSlots();

    // With the handle's lock held (no raw reader can begin): cancels the raw reads in flight and waits until
    // each has left.
    void EndRawReads() REQUIRES(handle_);

    // The raw readers in flight (RawPipeRead), counted under rawMutex_ (taken after the sequence lock, holds
    // nothing else); rawCancel_ is set from a close's cancel until the last of them has left.
    plat::Mutex rawMutex_;
    plat::CondVar rawLeft_;
    std::uint32_t rawReaders_ GUARDED_BY(rawMutex_) = 0;
    plat::Event rawCancel_{true, false};

    // The handle's capability (HandleLock, HandleInUse): a claim only, the lock is the sequence lock.
    mutable plat::Role handle_;
    std::unique_ptr<plat::UsbDeviceFile> file_ GUARDED_BY(handle_);
    std::unique_ptr<plat::WinUsbInterface> winUsbHandle_ GUARDED_BY(handle_);
    const plat::WinUsbApi* winUsbApi_ GUARDED_BY(handle_) = nullptr;
    ReadSlot slots_[kMaxReadsInFlight];
    std::uint32_t slotCount_ = 0; // slots made by OpenStreaming
};

// CSony: the Sony-sensor boards; adds nothing.
class CSony : public CUsb {
  public:
    using CUsb::CUsb;
};

// CSonyCmos: boards whose sensor is reached through the FPGA's register bridge; cooled models with TEC and
// fan.
class CSonyCmos : public CSony {
  public:
    CSonyCmos(std::uint8_t* resolutionIndex, std::uint32_t packetSize, std::uint8_t inEndpoint,
              const ModelInfo* model, const plat::wchar16* id)
        : CSony(resolutionIndex, packetSize, inEndpoint, model, id) {}

    std::int32_t GetCoolingPower() override;
    virtual HRESULT bEnableTEC(std::uint8_t on);

    HRESULT WriteSensorReg(std::uint16_t address, std::uint16_t value);
    // `length` counts 16-bit words, two per pair.
    HRESULT WriteRegTable(const RegPair* table, std::uint32_t length);
    std::int32_t ReadCoolingPower();
    HRESULT SetFan(std::uint16_t level);
    // The device-open sequence of these boards: OpenStreaming, SendNonce, bSysInit(1) (on revision 0x100 or
    // more bSysInit(0) and bSysInit(1) again), a poll of register 0xFFFF every 30 ms until it reads
    // `readyCode` or `readyMs` pass (HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)), and a read of the FPGA version
    // register 0xFEFF. Stores the result in hrusb; does nothing while hrusb is not E_UNEXPECTED.
    HRESULT OpenDevice(std::uint16_t readyCode, std::uint32_t readyMs, bool skipReadyWait,
                       std::uint16_t* fpgaVersion);
    // The same sequence with a board's own ready poll: `sleepBeforeReadMs` before every read of 0xFFFF,
    // and the FPGA version read only when `fpgaVersion` is given (boards without one end with S_OK).
    struct ReadyPoll {
        std::uint16_t readyCode;
        std::uint32_t limitMs;
        std::uint32_t sleepBeforeReadMs;
        std::uint32_t sleepAfterMissMs = 30; // boards that only sleep before each read: 0
    };
    HRESULT OpenDevice(const ReadyPoll& poll, bool skipReadyWait, std::uint16_t* fpgaVersion);

    std::uint8_t tecPower = 0;
};

// CCmos: boards that take sensor requests with their own request codes.
class CCmos : public CUsb {
  public:
    using CUsb::CUsb;
    virtual std::uint8_t SensorReadReq();
    virtual std::uint8_t SensorWriteReq();
    HRESULT WriteSensorReg(std::uint16_t address, std::uint16_t value);
    // Plain sensor read: IN SensorReadReq, wIndex = address, 3 bytes (high, low, status).
    HRESULT ReadSensorReg(std::uint16_t address, std::uint16_t* value);
};
