// BaseImpl: one opened camera. It carries every interface of the IVelkor family, the notification interface
// the pipeline reports through (VelkorImplCallback) and the state of the capture engine. The model object a
// model factory builds around it is at the same time its device (CUsb) and its pipeline helper
// (PLHlperBase); VelkorImpl<Model> joins the two.
//
// Life: model factory -> FirstUSB -> (start / stop)* -> close. The object is not reference counted (AddRef
// and Release answer 2); its single owner calls close once and uses none of its interfaces afterwards. Every
// slot enters the stream session's gate first (camera/slot_gate.h, camera/stream_session.h): a call already
// in flight on another thread as close begins returns before anything is freed (close stops the stream,
// which ends the call's waits, then waits for it), and one that comes while close runs answers E_UNEXPECTED.
//
// Threads and locks. Any interface call may come from any thread at any moment, also from a callback of the
// camera's own threads and while a stop or restart runs on another thread. The pipeline helper's header gives
// the contexts' rule and the lock order; here is which lock each entry point holds while it reaches a
// pipeline context or runs a device sequence:
// - start, stop, close and every restart (RestartStream: the options of shape, bit depth, pixel format,
//   binning, rotation, byte order; put_Roi, also under the store's "god" switch), and a preset load: the
//   control mutex and the contexts' lock (ControlLock); refused with RPC_E_WRONG_THREAD on the camera's own
//   threads and on a thread that holds the control mutex (OnOwnThread; the stream session's rule).
// - every setting and getter of the image and device operations, put_Option and get_Option, presets,
//   calibration, the callbacks handed to the helper (put_RawHistogramCallback, put_DemosaicCallback,
//   GetHistogramEx): the contexts' lock. The property pages and the filter's forwarders reach the same
//   operations and hold the same lock. The analysis checks it: what reads a context or the helper's settings
//   says REQUIRES(helper->Contexts()), and tools/check-guards.sh checks that it asks for every guard. An
//   entry point that only forwards to one that takes the lock (put_FfcStatus, GetHistogram, put_BitDepth)
//   and the readings that reach no context (temperature, speed, skip, model values, focus motor, raw
//   format, bit depth, the preset list and its names, the callbacks kept by the camera) take none.
// - trigger: the contexts' lock around the device's trigger sequence (it reads the gain, black level and
//   exposure time); never the control mutex, so that it gets through during a stop, a restart or a read that
//   waits for it.
// - get_FinalSize, and pullaxstill's size check: the contexts' lock for the turn of the picture only.
// - pullaximage: the pull mutex for its frame, and the render's turn (RenderTurn::Caller) for its render.
// - pullaxstill: nothing while the grabber pauses and the frame is read (that read may wait for a trigger);
//   then the pull mutex, the render's turn and the contexts' lock for the render.
// - the delivery thread (DeliverFrame, still_grabber): the render's turn (RenderTurn::Delivery) for each
//   render; no lock, since a restart joins the thread before it replaces a context.
// - raw device access (vendor requests, EEPROM, user data, pipes, ST4 guiding, name, FPGA version, nominal
//   frame rate, I/O lines): the device's sequence lock only; they read no context and may run beside a
//   restart.
// - pullimage: the pull mutex (it renders nothing); pullstill, popimage, popstill, returnbuffer, freebuffer,
//   the frame counters and rates: the list and statistics mutexes only.
#pragma once

#include "camera/control_lock.h"
#include "camera/front_buffer.h"
#include "camera/host_trigger.h"
#include "camera/ops_decls.h"
#include "camera/render_turn.h"
#include "camera/stream_session.h"
#include "camera/trigger_credits.h"
#include "camera/velkor_defaults.h"
#include "core/runtime/cpu_policy.h"
#include "core/usb/failed_requests.h"
#include "pipeline/helper/pl_helper.h"
#include "platform/aligned_buffer.h"
#include "platform/locks.h"
#include "platform/sync.h"
#include "platform/thread_annotations.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class CUsb;
class Implcfg;

// One entry of a model's resolution list.
struct ResolutionEntry {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t ratioNumerator;
    std::uint32_t ratioDenominator;
};
static_assert(sizeof(ResolutionEntry) == 16);

// General-purpose I/O lines of a camera (no catalogued model has them).
class CIo {
  public:
    virtual HRESULT IoControl(std::uint32_t line, std::uint32_t code, std::int32_t value,
                              std::int32_t* out) = 0;
    virtual HRESULT SetTestPattern(std::int32_t value) = 0;
    virtual void SetLineMode(std::uint8_t mode) = 0;
    virtual HRESULT Write(const void* buffer, std::uint16_t length) = 0;
    virtual HRESULT Read(void* buffer, std::uint16_t length) = 0;
    virtual bool HasExtendedCodes() = 0;

  protected:
    ~CIo() = default;
};

// A filter wheel joined to the camera (no catalogued model is one): the camera's options move it and set and
// read its slot count.
class IFILTERWHEEL {
  public:
    virtual HRESULT MoveTo(std::int32_t position) = 0;
    // The position, -1 while it moves, or a value below -1 for a failure.
    virtual std::int32_t GetPosition() = 0;
    virtual HRESULT SetSlotCount(std::int32_t count) = 0;
    // The slot count, or a negative value for a failure.
    virtual std::int32_t GetSlotCount() = 0;

  protected:
    ~IFILTERWHEEL() = default;
};

// The pipeline's notifications to the camera object (no IUnknown).
class VelkorImplCallback {
  public:
    virtual void OnExpo() = 0;
    virtual void OnTempTint(std::int32_t temperature, std::int32_t tint) = 0;
    virtual void OnWhiteBalanceGain(const std::int32_t gain[3]) = 0;
    virtual void OnChrome(std::int32_t unused) = 0;
    virtual void OnBlackBalance(const std::uint16_t level[3]) = 0;
    virtual void OnFfc() = 0;
    virtual void OnDfc() = 0;

  protected:
    ~VelkorImplCallback() = default;
};

// Plain-function hooks handed to the pipeline; the context is the camera object's VelkorImplCallback part.
void ExpoHook(void* ctx);
void ChromeHook(void* ctx);
void FfcHook(void* ctx, std::uintptr_t a, std::uintptr_t b, std::uintptr_t c);
void DfcHook(void* ctx, std::uintptr_t a, std::uintptr_t b, std::uintptr_t c);
void TempTintHook(std::int32_t temperature, std::int32_t tint, void* ctx);
void WbGainHook(const std::int32_t* gain, void* ctx);
void BlackBalanceHook(const std::uint16_t* level, void* ctx);

// The event sink every event of one camera goes through.
using EventSinkProc = void (*)(std::uint32_t event, void* ctx);
struct EventSink {
    EventSinkProc proc = nullptr;
    void* ctx = nullptr;
};

// A still request: resolution index, frames, the application's value.
struct StillRequest {
    std::uint32_t index;
    std::uint32_t count;
    std::uint64_t user;
};

class BaseImpl : public VelkorImplSlots<BaseImpl>,
                 public IVelkorStillImageSlots<BaseImpl>,
                 public IVelkorSerialNumberSlots<BaseImpl>,
                 public IVelkorInternalSlots<BaseImpl>,
                 public IVelkorProcessFlagSlots<BaseImpl>,
                 public IVelkorPresetSlots<BaseImpl>,
                 public IVelkorInternalInternalSlots<BaseImpl>,
                 public VelkorImplCallback,
                 public IVelkorVersionSlots<BaseImpl>,
                 public IVelkorST4Slots<BaseImpl>,
                 public FrontBufferImpl {
  public:
    // The frame-byte budget is the size of one front-buffer slot; the store passes to the camera object.
    BaseImpl(std::uint32_t frameBytes, const ModelInfo* model, Implcfg* store,
             const ResolutionEntry* resolutions);
    BaseImpl(const BaseImpl&) = delete;
    BaseImpl& operator=(const BaseImpl&) = delete;

    // ---- IUnknown of every interface ----
    HRESULT QueryInterface(const GUID& iid, void** out) override;
    plat::RefCount AddRef() override { return 2; }
    plat::RefCount Release() override { return 2; }

    // ---- operations of this object ----
    std::uint32_t get_MaxSpeed() override;
    std::uint32_t get_ResolutionNumber() override;
    std::uint32_t get_StillResolutionNumber() override;
    HRESULT get_MonoMode() override;
    HRESULT get_RealTime(std::int32_t* mode) override;
    HRESULT reserved1() override { return E_NOTIMPL; }
    HRESULT reserved2() override { return E_NOTIMPL; }
    HRESULT close() override;
    HRESULT stop() override;

    // ---- capture engine and delivery ----
    HRESULT start(VelkorDataCallback data, VelkorDataCallbackV2 dataV2, VelkorDataCallbackV3 dataV3,
                  VelkorBufferCallback buffer, void* ctx, VelkorEventCallback event, void* eventCtx,
                  plat::WindowHandle window, std::uint32_t message, std::int32_t paused) override;
    HRESULT pause(std::int32_t on) override;
    HRESULT trigger(std::uint16_t count) override;
    HRESULT pullaximage(void* sample, std::int32_t size, plat::Event* abort,
                        std::int64_t* timestamp) override;
    HRESULT pullimage(void* buffer, std::int32_t bits, std::int32_t pitch, VelkorFrameInfo* info) override;
    HRESULT pullstill(void* buffer, std::int32_t bits, std::int32_t pitch, VelkorFrameInfo* info) override;
    HRESULT popimage(VelkorImageRecord* record) override;
    HRESULT popstill(VelkorImageRecord* record) override;
    HRESULT returnbuffer(VelkorImageRecord* record) override;
    HRESULT freebuffer(VelkorImageRecord* record) override;
    void put_RawCallback(VelkorRawCallback fn, void* ctx) override;
    // Installed in the pipeline helper, which hands them to its active context and to every context it builds
    // later.
    void put_RawHistogramCallback(PLRawHistogramCallback fn, void* ctx) override;
    void put_DemosaicCallback(PLDemosaicCallback fn, void* ctx) override;
    void put_NoFrameRateLimit(std::int32_t on) override;
    void get_FrameStatistics(VelkorFrameStatistics* statistics) override;
    // Every frame the device sent that reached no data callback, the engine's and its driver's (a long
    // exposure's set-up frame); with the frames the callbacks received it reaches the device's frames sent
    // once none is on its way. Counted only when a frame is given up.
    std::uint32_t FramesGivenUp() const;
    // The frames the engine's own trigger still lets the grabber read, with the one it is reading;
    // TriggerCredits::kEndless where the grabber reads on without a count (outside trigger mode, or a model
    // that triggers itself).
    std::uint32_t FramesAwaited() const;
    HRESULT get_FrameRate(std::uint32_t* frames, std::uint32_t* ms, std::uint32_t* total) override;
    HRESULT get_FrameRateEx(std::uint32_t* frames, std::uint32_t* ms, std::uint32_t* total,
                            std::uint32_t* delivered, std::uint32_t* totalDelivered) override;
    std::int32_t get_GrabStatus() override { return grabStatus.load(); }
    HRESULT get_eSize(std::uint32_t* index) override;
    HRESULT get_Resolution(std::uint32_t index, std::int32_t* width, std::int32_t* height) override;
    HRESULT get_ResolutionRatio(std::uint32_t index, std::int32_t* numerator,
                                std::int32_t* denominator) override;
    HRESULT get_Size(std::int32_t* width, std::int32_t* height) override;
    HRESULT snap(std::int32_t index, std::uint32_t count, std::uint64_t user) override;
    HRESULT pullaxstill(void* sample, std::int32_t size, plat::Event* abort) override;
    HRESULT put_Size(std::int32_t width, std::int32_t height) override;
    HRESULT get_FinalSize(std::int32_t* width, std::int32_t* height) override;
    HRESULT put_StillSize(std::int32_t width, std::int32_t height) override;
    HRESULT get_StillSize(std::int32_t* width, std::int32_t* height) override;
    HRESULT put_eStillSize(std::uint32_t index) override;
    HRESULT get_eStillSize(std::uint32_t* index) override;
    HRESULT get_StillResolution(std::uint32_t index, std::int32_t* width, std::int32_t* height) override;
    HRESULT put_Roi(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) override;
    HRESULT get_Roi(std::uint32_t* x, std::uint32_t* y, std::uint32_t* width, std::uint32_t* height) override;

    // ---- image settings, device access and options (ops_image.cpp, ops_device.cpp, options.cpp) ----
    LVX_CAMERA_OPS_DECLS

    // Stops the stream, makes the change and starts it again on the caller's thread (stop_step, change,
    // start_step). Refused with RPC_E_WRONG_THREAD on any of the camera object's own threads, which it would
    // otherwise have to join from inside themselves. Without a started stream only the change runs. A change
    // that failed, or any of whose requests failed, is taken back by `undo` before the stream starts again.
    template <class Change, class Undo> HRESULT RestartStream(Change&& change, bool roiChanged, Undo&& undo);
    template <class Change> HRESULT RestartStream(Change&& change, bool roiChanged) {
        return RestartStream(std::forward<Change>(change), roiChanged, [] {});
    }
    // The restart of a control sequence that holds the control mutex and the contexts' lock already
    // (ControlLock; a preset load): the same steps without the refusal, which would refuse the sequence
    // itself.
    template <class Change, class Undo>
    HRESULT RestartWithin(Change&& change, bool roiChanged, Undo&& undo)
        REQUIRES(session.Control(), helper->Contexts());
    template <class Change>
    HRESULT RestartWithin(Change&& change, bool roiChanged) REQUIRES(session.Control(), helper->Contexts()) {
        return RestartWithin(std::forward<Change>(change), roiChanged, [] {});
    }
    // The device's own trigger sequence: it sends the gain, black level and exposure time the contexts and
    // the helper hold, so it runs under the contexts' lock.
    HRESULT DeviceTrigger(std::uint16_t n) REQUIRES(helper->Contexts());
    // What a call that needs the device answers once the camera knows it is gone (a removed device fails
    // every request with ERROR_GEN_FAILURE, so a call that finds out by itself answers the same).
    static constexpr HRESULT kDeviceGone = static_cast<HRESULT>(0x8007001F);
    // The device was found gone: a frame read, a still or the trigger wait said so. Kept until a start opens
    // the device again.
    bool DeviceGone() const;
    // True on thread_grabber, thread_fillbuffer, thread_callback or thread_event of this camera, on a
    // thread inside pullaximage while it holds the pull mutex, and on the thread inside a start, stop,
    // restart or preset load (which holds the control mutex; its callbacks run there while it hands on what
    // it raised): a stop waits for each of them, or would be made inside one half done, so none of them may
    // wait for a stop (the control mutex) or make one. The session's rule.
    bool OnOwnThread() const { return session.OnOwnThread(); }
    // The stream's sequencing: the control mutex, the calls in flight, the own threads.
    StreamSession session;
    // Bit 1 returns every full front buffer and every queued image to its pool; bit 0 flushes the device
    // on models with the flush flag and answers its result (S_OK otherwise). Option FLUSH and Flush.
    HRESULT FlushFrames(std::int32_t flags);
    // Option THREAD_PRIORITY: stores the level (0 normal .. 3 time critical) and sets it at once on the
    // grabber and delivery threads that are running. S_FALSE when unchanged, E_INVALIDARG outside 0..3.
    HRESULT SetThreadPriorityLevel(std::int32_t level) {
        const int r = session.SetPriorityLevel(level);
        return r == StreamSession::kPriorityInvalid ? E_INVALIDARG
               : r == StreamSession::kPrioritySet   ? S_OK
                                                    : S_FALSE;
    }
    std::int32_t ThreadPriorityLevel() const { return session.PriorityLevel(); }
    // Option DUMP_CFG: writes the store (E_NOTIMPL without one), the EEPROM through the device.
    HRESULT DumpStore();
    // The frame-rate limiter's target (option FRAMERATE): 0 off, up to 63.
    HRESULT SetFrameRateLimit(std::uint32_t framesPerSecond);
    // Bytes of one output buffer: the larger of both orientations at the output mode's bits, and the raw
    // frame when raw output is on.
    std::uint32_t OutputBufferBytes() const;
    // Number of records in the image queue (tests and the pull interface).
    std::size_t QueuedImages();

    // Split slots: each base's own answer.
    HRESULT IVelkor_Flush();
    HRESULT VelkorImplBase_ST4PlusGuide(std::uint32_t direction, std::uint32_t ms);
    std::int32_t VelkorImplBase_ST4PlusGuideState();
    HRESULT VelkorImplBase_HasUSM();
    HRESULT VelkorImplBase_QueryFeature(std::int32_t a, std::int32_t b, std::int32_t c);
    HRESULT IVelkorInternalInternal_InternalHook(std::int32_t a, std::int32_t b, std::int32_t c);
    HRESULT IVelkorST4_ST4PlusGuide(std::uint32_t direction, std::uint32_t ms);
    HRESULT IVelkorST4_ST4PlusGuideState();

    // ---- VelkorImplCallback ----
    void OnExpo() override;
    void OnTempTint(std::int32_t temperature, std::int32_t tint) override;
    void OnWhiteBalanceGain(const std::int32_t gain[3]) override;
    void OnChrome(std::int32_t unused) override;
    void OnBlackBalance(const std::uint16_t level[3]) override;
    void OnFfc() override;
    void OnDfc() override;

    // ---- the object's own virtual operations, after the interface slots ----
    virtual ~BaseImpl();
    virtual void PreprocessRaw(std::uint8_t* raw, int width, int height, std::uint8_t format) = 0;
    virtual void ProcessFrame(std::uint8_t* raw, std::uint8_t format, std::uint8_t* output, void* output48,
                              RECT* roi, std::uint8_t binning, std::uint8_t still, std::uint32_t trailerBytes)
        REQUIRES_SHARED(helper->Contexts()) = 0;
    virtual HRESULT StartCamera(std::uint32_t resolutionIndex) = 0;
    virtual void StopCamera() = 0;
    virtual void StillCapture(std::uint32_t resolutionIndex, std::uint8_t on) = 0;

    // The first open, run once by the model factory after it set the device and helper pointers.
    void FirstUSB();
    // For the destructor of a model object, whose parts go before the camera object does: unless close()
    // already stopped it (nothing is stopped twice), refuses new calls, stops the camera and waits for the
    // calls in flight, as close does.
    void StopUnlessClosed();
    // The stop of close and of the last release, once the session is closed to new calls: stops the stream
    // and waits until every call in flight has returned.
    void StopClosed();
    // The entry of every interface slot (camera/slot_gate.h): the call counted in flight, or refused (false)
    // once close has begun.
    StreamSession::Call EnterSlot() { return StreamSession::Call(session); }
    // Raises one event through the sink (nothing without one).
    void EvtCallback(std::uint32_t code);
    EventSink eventSink() const;
    void setEventSink(EventSinkProc proc, void* ctx);

    // Callbacks the application hands to the setters of the image operations.
    void setExpoCallback(VelkorExpoCallback fn, void* ctx);
    void setChromeCallback(VelkorChromeCallback fn, void* ctx);
    void setTempTintCallback(VelkorTempTintCallback fn, void* ctx);
    void setWbGainCallback(VelkorWhiteBalanceGainCallback fn, void* ctx);
    void setBlackBalanceCallback(VelkorBlackBalanceCallback fn, void* ctx);

    // ---- members (the engine's own are used from its files) ----
    const ResolutionEntry* resolutions;
    const ResolutionEntry* realSizes = nullptr;
    const ModelInfo* model;
    Implcfg* store;
    CUsb* device = nullptr;
    CIo* io = nullptr;
    IFILTERWHEEL* filterWheel = nullptr;
    PLHlperBase* helper = nullptr;
    std::atomic<std::int32_t> noFrameRearm{1};
    TriggerCredits triggerCredits;
    std::atomic<std::uint32_t> creditsHeld_{0}; // credits the grabber has taken for a frame not yet full
    std::atomic<std::uint32_t> triggerWaits{0}; // waits for a trigger the grabber has begun (with no credit)
    std::uint8_t noFrameTimeoutActive = 0;
    std::atomic<std::uint8_t> noFrameTimeout{0}; // set from any thread, read by the grabber when it re-arms
    std::atomic<std::uint8_t> callbackThreadOn{0};
    std::atomic<std::int32_t> ddrDepth{0};
    std::atomic<std::int32_t> realTime;
    std::atomic<std::uint32_t> previewIndex{0}; // set while stopped; read by getters on any thread
    // Changed by the still size at any time, also while stills are taken on other threads: each still
    // operation reads it once and keeps to that value.
    std::atomic<std::uint32_t> stillIndex{0};
    plat::WindowHandle window = nullptr;
    std::uint32_t windowMessage = 0;
    std::uint32_t backEndCount;
    std::unique_ptr<plat::Event> triggerGate;
    std::atomic<std::uint8_t> histogramOption{0};
    plat::AlignedBuffer callbackBuffer;
    plat::Mutex stillMutex;
    std::deque<StillRequest> stillRequests GUARDED_BY(stillMutex);
    std::uint8_t stillPending GUARDED_BY(stillMutex) = 0;
    // The pulled stills (pullaxstill) of the running stream between their start and their end; a stop waits
    // for them (stillsDone_), so that none outlives its stream.
    std::uint32_t stillsInFlight_ GUARDED_BY(stillMutex) = 0;
    plat::CondVar stillsDone_;
    std::atomic<std::uint16_t> focusPosition{0};
    std::int16_t lastTemperature = 1001;
    std::uint32_t lastTemperatureTick = 0;

  protected:
    mutable std::mutex callbackMutex_; // guards the sink and the application's callbacks below
    EventSink sink_;
    VelkorEventCallback eventCallback_ = nullptr;
    void* eventCallbackCtx_ = nullptr;
    VelkorExpoCallback expoCallback_ = nullptr;
    void* expoCtx_ = nullptr;
    VelkorTempTintCallback tempTintCallback_ = nullptr;
    void* tempTintCtx_ = nullptr;
    VelkorBlackBalanceCallback blackBalanceCallback_ = nullptr;
    void* blackBalanceCtx_ = nullptr;
    VelkorChromeCallback chromeCallback_ = nullptr;
    void* chromeCtx_ = nullptr;
    VelkorWhiteBalanceGainCallback wbGainCallback_ = nullptr;
    void* wbGainCtx_ = nullptr;
    CpuPolicyTicket cpuPolicy_;

    // ---- engine (engine.cpp) ----
    // Creates a worker thread; false when it could not be made (tests make it fail).
    virtual bool CreateWorker(plat::Thread& thread, std::function<void()> body, bool suspended);
    HRESULT start_step(bool startCamera, bool roiChanged) REQUIRES(session.Control(), helper->Contexts());
    // After a restart's stop: when the device has gone (already known, or the device says so now) the
    // stream stays ended, and is reported ended unless its grabber reported it already; kDeviceGone then,
    // else S_OK.
    HRESULT EndStreamIfGone();
    // Ends a stream the camera cannot go on with (`result` as the grabber's: -3 for a gone device, else an
    // error): every wait on it ends, and the application hears of it once.
    void EndStream(int result);
    // The stream's event sink, event callback and window let go of, here and in the helper and the device.
    void DisconnectEventSink();
    // Stops the workers and empties the frame slots; a restart (`restarting`) keeps their buffers.
    void stop_step(bool restarting = false) REQUIRES(session.Control());
    HRESULT stopLocked() REQUIRES(session.Control());
    void thread_grabber();
    void thread_fillbuffer();
    void thread_callback();
    void thread_event();
    // One message of the interrupt pipe (at least five bytes, zeros past what the device sent).
    void OnInterruptMessage(const std::uint8_t* message);
    int ImplPreviewFrame(FrontBufferSlot* slot, plat::Event* stop);
    void DeliverFrame(FrontBufferSlot* slot, VelkorImageRecord* record, void* output, void* output48,
                      void* rawCopy, bool still, std::uint64_t user);
    bool TakeBackRecord(VelkorImageRecord& out);
    // A slot's raw frame made ready for the pipeline: its size, format, the region handed on (flipped with
    // UPSIDE_DOWN; regionPtr null without one) and the binning factor applied.
    struct RawFrame {
        std::uint32_t w, h;
        std::uint8_t format, binning;
        RECT region;
        RECT* regionPtr;
    };
    // Crops the frame to its region when the buffer holds a larger window, pre-processes it when asked and
    // bins it in software when asked (the slot's factor). False when the region does not lie inside what the
    // buffer holds or nothing is left.
    bool PrepareRawFrame(FrontBufferSlot& slot, RawFrame& frame, bool preprocess, bool bin);
    // A frame the rate limiter dropped still reaches the raw callback, made ready as a delivered one.
    void DeliverDroppedFrame(FrontBufferSlot* slot);
    // The header the data callbacks get for a w x h frame of pixel format fmt. Raw output: the format's bits,
    // the FourCC given and the packed size; else the output mode's bits, no compression and the padded bitmap
    // size. Width and height swap when the image is turned by 90 or 270 degrees (the bitmap size follows).
    BITMAPINFOHEADER FrameHeader(std::uint32_t w, std::uint32_t h, std::uint8_t fmt,
                                 std::uint32_t fourCC) const;
    // What the frames of pixel format fmt hold as delivered: raw samples (option RAW) or the output mode's
    // pixels. Every delivery, pull, header and size answer asks it.
    DeliveredLayout Layout(std::uint8_t fmt) const;
    // Whether a pull's sample of `size` bytes takes a frame of `frame` bytes: one of exactly that size (the
    // size the caller worked out for it), or one that holds the resolution's whole frame (`whole`, either
    // way round), which a caller gives for whatever frame comes. A frame of another size is refused
    // unwritten.
    static bool SampleFits(std::int32_t size, std::uint64_t frame, std::uint64_t whole);
    // The whole frame of resolution `index` in layout l, the smaller way round (0 for no such resolution).
    std::uint64_t WholeFrameBytes(const DeliveredLayout& l, std::uint32_t index) const;
    // The FourCC of pixel format fmt seen from (x, y) of the sensor, as the raw-format query reports it.
    std::uint32_t RawFourCC(std::uint8_t fmt, std::int64_t x, std::int64_t y) const;
    HRESULT PopRecord(std::deque<VelkorImageRecord>& queue, VelkorImageRecord* record);
    struct DataCallbacks {
        VelkorDataCallback d;
        VelkorDataCallbackV2 d2;
        VelkorDataCallbackV3 d3;
        VelkorBufferCallback provider;
        void* ctx;
    };
    DataCallbacks dataCallbacks() const;
    void ReportStreamEnd(int result);
    HRESULT PeekRecord(std::deque<VelkorImageRecord>& queue, VelkorFrameInfo* info);
    HRESULT ConvertRecord(std::deque<VelkorImageRecord>& queue, void* buffer, std::int32_t bits,
                          std::int32_t pitch, VelkorFrameInfo* info);
    // A record's buffer back to the pool it came from.
    void GiveBack(const VelkorImageRecord& record);
    // Pauses the grabber for a still grab; false when the stream is not running or stopped meanwhile, or when
    // `abort` was set first (the request is then withdrawn and the grabber goes on).
    bool begin_to_still_grabber(plat::Event* abort = nullptr);
    void end_to_still_grabber();
    // The grabber paused for a still goes on (nothing when it was not paused).
    void ResumeGrabber();
    void still_grabber(std::uint32_t index, std::uint32_t count, std::uint64_t user);
    std::uint32_t StillBufferBytes(std::uint32_t index) const;
    void* TakeStillBuffer(std::uint32_t bytes);
    void ReturnStillBuffer(void* buffer);
    void EndStreamOnStillError(int status);
    void QueueEvent(std::uint32_t code);
    static void EVENT_CALLBACK(std::uint32_t code, void* ctx);
    static void HWND_CALLBACK(std::uint32_t code, void* ctx);
    bool DataCallbacksSet() const { return data_ || dataV2_ || dataV3_; }
    // Frees the buffers of every pool and queue; records the application popped keep theirs (freebuffer).
    void FreeRecordBuffers();
    // A new zero-filled buffer of a pull record or a still, kept in recordBuffers_; null for 0 bytes or when
    // out of memory. Takes the list mutex.
    void* MakeRecordBuffer(std::size_t bytes);
    // Frees a buffer of recordBuffers_ (nothing for another address); the caller holds the list mutex.
    void DropRecordBuffer(void* data);

    using ContextGuard = PLHlperBase::ContextGuard;
    bool closed_ = false; // close() has stopped the camera; its destruction follows
    VelkorDataCallback data_ = nullptr;
    VelkorDataCallbackV2 dataV2_ = nullptr;
    VelkorDataCallbackV3 dataV3_ = nullptr;
    VelkorBufferCallback bufferCallback_ = nullptr;
    void* dataCtx_ = nullptr;
    VelkorRawCallback rawCallback_ = nullptr;
    void* rawCtx_ = nullptr;
    std::deque<VelkorImageRecord> imageQueue_, stillQueue_, backPool_; // guarded by listMutex
    plat::Event backReturned_{false, true};
    plat::Mutex pullMutex_;
    // Where pullaximage and pullaxstill render a frame whose unturned layout (rows padded to 4 bytes) is
    // larger than the caller's sample, which holds the turned one: grown when a larger one is needed, never
    // per frame.
    plat::AlignedBuffer pullScratch_ GUARDED_BY(pullMutex_);
    // The buffer a pull renders into: the caller's sample when `layout` bytes fit into its `size`, else
    // pullScratch_ (null when it cannot be had).
    std::uint8_t* PullTarget(void* sample, std::int32_t size, std::uint64_t layout) REQUIRES(pullMutex_);
    // A still of pullaxstill at the preview's resolution with a region or software binning comes out as the
    // preview's frames do: its size before the turn (asPreview false otherwise).
    struct StillGeometry {
        bool asPreview = false;
        std::uint32_t w = 0, h = 0;
    };
    StillGeometry PreviewStillGeometry(std::uint32_t index);
    // pullaxstill once its sample is checked and the still counted in flight: pause, read, render.
    HRESULT PullStill(void* sample, std::int32_t size, plat::Event* abort, std::uint32_t index,
                      std::uint32_t w, std::uint32_t h, const StillGeometry& g);
    // Renders the still that ReadStillFrame read with its window into the sample as pullaximage renders a
    // frame: 1 when rendered, 0 when not (`tooSmall` set when the sample does not fit it, SampleFits).
    // `handed`: a frame of the stream to render instead (the grabber's, with its own region and binning).
    int RenderStillAsPreview(void* sample, std::int32_t size, std::uint32_t index, bool& tooSmall,
                             FrontBufferSlot* handed = nullptr) REQUIRES(pullMutex_)
        REQUIRES_SHARED(helper->Contexts());
    // Orders the renders on the pipeline context: the delivery thread's and those of a thread holding
    // pullMutex_ (pullaximage, pullaxstill).
    RenderTurn renderTurn_;
    plat::Mutex eventQueueMutex_;
    std::deque<std::uint32_t> eventQueue_ GUARDED_BY(eventQueueMutex_);
    plat::Event eventQueueEvent_{false, false};
    struct StillBuffer {
        void* data;
        std::uint32_t bytes;
    };
    std::deque<StillBuffer> stillPool_;                   // guarded by listMutex
    std::unordered_map<void*, std::uint32_t> stillSizes_; // still buffers handed out, with their sizes
    std::unordered_set<void*> outstanding_; // pool buffers the application popped (guarded by listMutex)
    // Every buffer of the pull records and the stills by its address, from MakeRecordBuffer until the engine
    // or the application's freebuffer frees it (guarded by listMutex).
    std::unordered_map<void*, plat::AlignedBuffer> recordBuffers_;
    std::uint32_t outputBytes_ = 0;
    std::atomic<std::uint32_t> framesOk{0}, framesRetried{0}, errors{0}, sequenceGap{0},
        lastSequence{0xFFFFFFFFu};
    std::atomic<std::int32_t> grabStatus{0};
    std::atomic<std::uint32_t> lastGrabTick{0}, noFrameRefTick{0};
    HostTrigger hostTrigger_; // the last trigger carried out here (models without a trigger of their own)
    // Frames the last trigger still owes (0 outside trigger mode; TriggerCredits::kEndless for a trigger
    // without end): counted down by the grabber as it reads them.
    std::uint32_t TriggerFramesOwed() const;
    std::atomic<std::uint32_t> deviceTriggerOwed_{0}; // of a device's own trigger
    // Asks the device (or the engine) again for `owed` frames after a restart, in trigger mode.
    void KeepTrigger(std::uint32_t owed);
    // Waits while a region is pending or being written and the grabber can write it: the write's answer (the
    // last region write's, should the grabber have been quicker), S_OK when there is nothing the grabber
    // writes now.
    HRESULT AwaitRoiWrite();
    // Waits while a frame is on its way (the stream's end ends the wait).
    void AwaitFrameInTransit();
    // pullaxstill in trigger mode at the preview's resolution: the still is the grabber's next frame (the
    // session's hand-over), rendered as pullaximage renders one.
    HRESULT PullTriggeredStill(void* sample, std::int32_t size, plat::Event* abort, std::uint32_t index);
};

template <class Change, class Undo>
HRESULT BaseImpl::RestartStream(Change&& change, bool roiChanged, Undo&& undo) {
    if (OnOwnThread()) return RPC_E_WRONG_THREAD;
    const ControlLock g(session.Control(), helper);
    return RestartWithin(change, roiChanged, undo);
}

template <class Change, class Undo>
HRESULT BaseImpl::RestartWithin(Change&& change, bool roiChanged, Undo&& undo) {
    // A gone device is neither changed nor started again: its stream has ended, or ends here, once.
    if (DeviceGone()) return kDeviceGone;
    // A request of the change that failed is the change's answer, and the change is taken back.
    if (!session.Started()) return DoneOrUndone(change, undo);
    // A frame on its way is let in first, and what a trigger still owes is asked for again once the stream
    // runs: a restart during a triggered exposure keeps the trigger's frames.
    AwaitFrameInTransit();
    const std::uint32_t owed = TriggerFramesOwed();
    stop_step(true);
    const HRESULT hr = DoneOrUndone(change, undo);
    if (const HRESULT gone = EndStreamIfGone(); FAILED(gone)) return gone;
    const HRESULT r = start_step(false, roiChanged);
    if (FAILED(r)) {
        // The stream cannot go on (its threads were not all made): it ends, and says so, never silent.
        EndStream(-1);
        return r;
    }
    KeepTrigger(owed);
    return hr;
}

// Joins a model class to the camera object. Model is the model class (its CUsb-family part and its
// PLHlperBase part); the model's Impl class derives from VelkorImpl<Model> and then from Model, and supplies
// StartCamera, StopCamera and the two range queries.
template <class Model, class ESize = std::uint32_t> class VelkorImpl : public BaseImpl {
  public:
    using BaseImpl::BaseImpl;

    void PreprocessRaw(std::uint8_t* raw, int width, int height, std::uint8_t format) override {
        helper->ConvertRawMosaic(raw, width, height, format);
    }
    void ProcessFrame(std::uint8_t* raw, std::uint8_t format, std::uint8_t* output, void* output48, RECT* roi,
                      std::uint8_t binning, std::uint8_t still, std::uint32_t trailerBytes) override
        REQUIRES_SHARED(helper->Contexts()) {
        if (PixelFormatIs16Bit(format))
            helper->ProcessFrame16(reinterpret_cast<std::uint16_t*>(raw), output,
                                   static_cast<std::uint16_t*>(output48), roi, binning, still, trailerBytes);
        else
            helper->ProcessFrame8(raw, output, output, roi, binning, still, trailerBytes);
    }
    void StillCapture(std::uint32_t, std::uint8_t) override {}
    HRESULT reserved3(void* record72) override {
        if (!record72) return E_POINTER;
        std::memset(record72, 0, 72);
        return S_OK;
    }
    HRESULT reserved4(void* record12) override {
        if (!record12) return E_POINTER;
        std::memset(record12, 0, 12);
        return S_OK;
    }

    Model* modelObject = nullptr;
};
