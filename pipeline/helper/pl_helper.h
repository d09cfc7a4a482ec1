// The pipeline helper of one camera. Every model class carries it as its second base (through the model's
// PLHlper<C> template), so one helper exists per open camera. It owns the camera's single pipeline context
// (PLContext8, or PLContext16 for the deep raw formats), builds it from the model and the persisted settings,
// rebuilds it on a resolution or depth change, hands every raw frame to the frame driver, turns the context's
// exposure state into sensor writes, keeps the camera's presets and the device-side settings the context does
// not hold. The camera object reaches the pipeline only through it, and the pipeline reaches the model only
// through its 54 virtual slots.
//
// Threads: construction, LoadConfig, InitPipeLineStep1/2, SwitchPipeline, SetPixelFormat and FiniPLHlper run
// on the control path while the grabber and delivery threads are stopped or paused; PL_AutoExposure runs on
// the grabber thread, ProcessFrame8/16 on the delivery thread, the setters on application threads. Hooks and
// callbacks are always called with no lock held.
//
// The contexts' rule (the camera object's header lists which lock each of its entry points holds):
// - A context is made, replaced and freed only under the contexts' lock (ContextGuard), and only while no
//   stream runs (a start, a stop, or a restart between its stop_step and its start_step). So a context stays
//   alive for a thread that holds the contexts' lock; for the stream's own threads while they run (grabber,
//   delivery, band workers: the stop joins them first); and for a pull that took a frame from the full list
//   under the camera's pull mutex (the stop empties that list under the same mutex first). Any other thread
//   holds the contexts' lock while it reads a context (ActiveContext, ctx8, ctx16) or the helper's settings
//   that the same operations write (blackLevel and the other plain fields a setting changes), and while it
//   runs a device sequence that reads them (the model's trigger, gain and black-level sequences). Every
//   operation here that reads a context or those settings says so (REQUIRES_SHARED(Contexts()), or REQUIRES
//   where it writes them), so that the analysis checks each caller for the lock or the role.
// - Lock order: the camera's control mutex, its pull mutex, the contexts' lock, the device's sequence lock
//   (which is also the exposure-write lock of the models that give it), then the leaf locks (a context's
//   parameter and histogram mutexes, the camera's list and callback mutexes). A thread that holds the
//   contexts' lock lets go of it before it waits for the control mutex (ControlLock) or joins a thread
//   (stop_step). No lock is held across a frame read: a trigger gets through while a triggered read waits.
// - Hooks and callbacks run with no lock held: those raised under the contexts' lock (Notify) run as soon as
//   the thread lets go of it.
// - Renders (ProcessFrame8/16, RenderStillFrame) use the context's per-frame state (the frame's snapshot, the
//   band workers' job fields and events, the resample and scratch buffers, the histogram counts), so one runs
//   at a time: the camera orders them (its RenderTurn). A still's render shares all of that with the
//   preview's; it has only its frame buffer and slot of its own (stillBuffer, one still at a time).
#pragma once

#include "core/catalog/model_info.h"
#include "core/presets/preset_container.h"
#include "core/presets/preset_record.h"
#include "pipeline/context/pl_context.h"
#include "pipeline/defect/defect_tables.h"
#include "pipeline/helper/front_buffer_slot.h"
#include "platform/locks.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/thread_annotations.h"
#include "platform/types.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class Implcfg;
struct VelkorFocusMotor; // the focus-motor record of the camera interface

namespace plat {
class Event;
}

// Callbacks the camera object installs (each with its context pointer).
using PLExpoChangedCallback = void (*)(void* ctx);
using PLChromeChangedCallback = void (*)(void* ctx);
using PLAwbOnceCallback = void (*)(const void* result, std::uint32_t value, void* ctx); // temperature/tint
using PLAwbInitCallback = void (*)(const void* gains, void* ctx);                       // white-balance gains
using PLAbbOnceCallback = void (*)(const void* levels, void* ctx);                      // black balance
using PLCalibrationCallback = void (*)(void* ctx, std::uintptr_t a, std::uintptr_t b, std::uintptr_t c);
using PLEventSinkProc = void (*)(std::uint32_t event, void* ctx);

// Bytes every raw frame buffer carries behind the pixels for the trailers a camera appends (frame trailer,
// camera statistics, level-range block).
constexpr std::uint32_t PL_FRAME_TRAILER_SLACK = 4096;
// Size of the buffer handed to PLHlperEEPROMRead.
constexpr std::uint32_t PL_EEPROM_BLOCK_BYTES = 0x20000;
// Longest wait for the device-busy mark (temperature read against cooler switching).
constexpr std::uint32_t PL_DEVICE_BUSY_WAIT_MS = 5000;

// Event codes the helper raises.
constexpr std::uint32_t PL_EVENT_LEVELRANGE = 12;
constexpr std::uint32_t PL_EVENT_AUTOEXPO = 13;

// The still grab's result (GrabStillFrame).
struct PLStillResult {
    // 1 a frame, 0 none (nothing rendered), -2 aborted, -1 no buffer, else the frame read's code.
    std::int32_t status = -1;
    std::uint8_t pixelFormat = 12; // 12 until a frame is read
    std::uint32_t flags = 0;       // copied from the frame read
    std::uint32_t sequence = 0;
    std::uint64_t timestamp = 0; // microseconds
};

// The first base of the helper: the camera's preset list kept in the settings store.
class Preset {
  public:
    static constexpr std::size_t kKeyChars = kPresetKeyChars; // 64

    // Takes the store and the model's display name; the key gets "@WBRGB" in RGB white-balance mode.
    Preset(Implcfg* store, const plat::wchar16* modelName);
    virtual ~Preset() = default;
    Preset(const Preset&) = delete;
    Preset& operator=(const Preset&) = delete;

    // Reads the list from the store: 0, -1 nothing stored, -5 bad data, -6/-7/-8 another model or mode. A
    // failed load leaves the list empty. Every loaded record's name is terminated within its field.
    int Load();
    // Writes the list to the store: 0, or -1 when the container cannot be built or the store cannot keep it.
    int Save();
    // Makes `edit` on a copy of the list (it answers 0, or a negative code that stops the change) and writes
    // the copy to the store; only a list the store keeps becomes the list. Answers the edit's negative code,
    // -1 when the container cannot be built or the store cannot keep it, else 0. Changes run one at a time.
    int Change(const std::function<int(PresetList&)>& edit);
    // Copies the record at `index` into `out`, or 480 zero bytes when there is none; answers `out`.
    PresetRecord* GetRecord(PresetRecord* out, std::uint32_t index) const;

    // The store value that holds the list: "pgt", or "pgt@WBRGB" in RGB white-balance mode.
    const char* StoreValueName() const;

    Implcfg* presetStore = nullptr;
    plat::wchar16 presetKey[kKeyChars] = {};
    PresetList presets; // guarded by presetMutex against concurrent preset operations
    mutable std::mutex presetMutex;
};

class PLHlperBase : public Preset {
  public:
    // Called by every model constructor, which afterwards fills the ranges, limits, speed, black level,
    // resolution index and the first resolution's frame and output sizes.
    PLHlperBase(const ModelInfo* model, Implcfg* store, std::uint32_t colourCode, std::uint32_t sensorWidth,
                std::uint32_t sensorHeight, std::uint32_t resolutionCount, std::uint32_t rawFrameBytes,
                std::uint8_t conversionGainDefault, std::uint8_t lowNoiseDefault, double tone1, double tone2,
                double tone3);

    // ---- the 54 virtual slots, in table order (slot 0 is the destructor) ----
    ~PLHlperBase() override;              // 0
    virtual HRESULT PLHlperOpenUSB() = 0; // 1
    virtual int PLHlperGrabFrame(FrontBufferSlot* slot, std::uint32_t width, std::uint32_t height,
                                 RECT* dataRect, plat::Event* stopEvent, std::uint8_t preview) = 0;     // 2
    virtual bool PLHlperIsCalc2630() = 0;                                                               // 3
    virtual HRESULT PLHlperUpdateRoi(FrontBufferSlot* slot, plat::Event* stopEvent) = 0;                // 4
    virtual void PLHlperSetBitDepth(bool high) = 0;                                                     // 5
    virtual bool PLHlperIsTriggerMode() = 0;                                                            // 6
    virtual void PLHlperGetSensorRoi(RECT* out) = 0;                                                    // 7
    virtual void PLHlperGetRoi(RECT* out) = 0;                                                          // 8
    virtual HRESULT PLHlperSetHZ(int mode) = 0;                                                         // 9
    virtual HRESULT PLHlperSetSpeed(std::uint16_t level, int force) REQUIRES_SHARED(contextMutex_) = 0; // 10
    virtual HRESULT PLHlperSetSkip(int skip) REQUIRES_SHARED(contextMutex_) = 0;                        // 11
    virtual HRESULT PLHlperSetBlackLevel(std::uint16_t value) = 0;                                      // 12
    virtual HRESULT PLHlperSetCG(std::uint8_t mode) = 0;                                                // 13
    virtual HRESULT PLHlperSetLowNoise() = 0;                                                           // 14
    virtual HRESULT PLHlperSetExpoTime(std::uint32_t us) = 0;                                           // 15
    virtual HRESULT PLHlperSetExpoAGain(std::uint16_t percent) = 0;                                     // 16
    virtual HRESULT PLHlperSetFan(std::uint16_t level) = 0;                                             // 17
    virtual HRESULT PLHlperSetTEC(int on) = 0;                                                          // 18
    virtual HRESULT PLHlperGetTemperature(std::int16_t* out) = 0;                                       // 19
    virtual HRESULT PLHlperSetTECTarget(std::int32_t target) REQUIRES_SHARED(contextMutex_) = 0;        // 20
    virtual HRESULT PLHlperIspSetMatrix(const double matrix[9]) = 0;                                    // 21
    virtual HRESULT PLHlperIspSetWB(const std::int32_t gains[3]) = 0;                                   // 22
    virtual HRESULT PLHlperIspSetBB(const std::int32_t levels[3]) = 0;                                  // 23
    virtual HRESULT PLHlperIspSetGamma(const std::uint16_t* table) = 0;                                 // 24
    virtual HRESULT PLHlperIspSetAWBRect(std::uint16_t x, std::uint16_t width, std::uint16_t y,
                                         std::uint16_t height) = 0; // 25
    virtual HRESULT PLHlperIspSetAERect(std::uint16_t x, std::uint16_t width, std::uint16_t y,
                                        std::uint16_t height) = 0; // 26
    virtual HRESULT PLHlperIspSetABBRect(std::uint16_t x, std::uint16_t width, std::uint16_t y,
                                         std::uint16_t height) = 0;          // 27
    virtual bool PLHlperIspHasBB() = 0;                                      // 28
    virtual bool PLHlperIsSoftGamma() = 0;                                   // 29
    virtual bool PLHlperHasUSM() = 0;                                        // 30
    virtual bool PLHlperHasDenoise() = 0;                                    // 31
    virtual void PLHlperSetPixelFormat(std::uint8_t format) = 0;             // 32
    virtual HRESULT PLHlperIspEnWB(bool on) = 0;                             // 33
    virtual HRESULT PLHlperIspEnMatrix(bool on) = 0;                         // 34
    virtual std::uint32_t PLHlperEEPROMRead(std::uint8_t* buffer) = 0;       // 35: PL_EEPROM_BLOCK_BYTES
    virtual void PLHlperDefaultPreset(PresetRecord* record) = 0;             // 36
    virtual std::uint8_t PLHlperGetBinning() = 0;                            // 37
    virtual void PLHlperSetBinning(std::uint8_t binning) = 0;                // 38
    virtual int PLHlperGetCoolingPowerMax() = 0;                             // 39
    virtual void PLHlperGetModelValues(int* a, int* b, int* c) = 0;          // 40
    virtual void PLHlperGetFocusMotor(VelkorFocusMotor* record);             // 41
    virtual HRESULT PLHlperSetBandwidth(std::uint8_t percent, int flag) = 0; // 42
    virtual std::uint32_t PLHlperGetPreciseMax() = 0;                        // 43
    virtual std::uint32_t PLHlperGetPreciseMin() = 0;                        // 44
    virtual HRESULT PLHlperSetDenoise(std::uint8_t level) = 0;               // 45
    virtual HRESULT PLHlperSetUSM(std::uint16_t strength, std::uint8_t radius,
                                  std::uint8_t threshold) = 0;      // 46
    virtual HRESULT PLHlperSetHeat(std::uint16_t level) = 0;        // 47
    virtual int PLHlperGetHeatMax() = 0;                            // 48
    virtual HRESULT PLHlperSetLightSource(std::uint16_t index) = 0; // 49
    virtual std::uint16_t PLHlperGetLightSourceMax() = 0;           // 50
    virtual HRESULT PLHlperSetLevelRange(std::uint16_t mode, const RECT* rect, const std::uint16_t low[4],
                                         const std::uint16_t high[4]) = 0; // 51
    virtual HRESULT PLHlperGetGlobalResetMode(int* out) = 0;               // 52
    virtual HRESULT PLHlperSetGlobalResetMode(int mode) = 0;               // 53

    // ---- contexts ----
    // The active context: the 8-bit one when it exists, else the 16-bit one, else null. Read under a
    // ContextGuard, or by the stream's own threads and a pull holding its frame under a ContextRole.
    PLContextBase* ActiveContext() const REQUIRES_SHARED(contextMutex_);
    // The contexts' capability, for the analysis: granted by the contexts' lock (ContextGuard) and claimed
    // by ContextRole.
    const plat::RecursiveMutex& Contexts() const RETURN_CAPABILITY(contextMutex_) { return contextMutex_; }
    // Holds the contexts' lock (recursive) for its scope; a null helper holds nothing. Whatever was handed
    // to Notify meanwhile runs once the outermost guard of the thread has let go.
    class SCOPED_CAPABILITY ContextGuard {
      public:
        // The analysis takes the guard's word (a null helper holds nothing; the depth is the holder's alone).
        explicit ContextGuard(const PLHlperBase* helper)
            ACQUIRE(helper->contextMutex_) NO_THREAD_SAFETY_ANALYSIS;
        ~ContextGuard() RELEASE() NO_THREAD_SAFETY_ANALYSIS;
        ContextGuard(const ContextGuard&) = delete;
        ContextGuard& operator=(const ContextGuard&) = delete;

      private:
        const PLHlperBase* helper_;
    };
    // The rule's other holders: the stream's own threads (grabber, delivery, band workers) while they run,
    // and a pull that took its frame under the camera's pull mutex, read a context without the lock, since
    // a context is replaced only after the stop has joined the threads and emptied the full list. Claims
    // the contexts' capability to read for its scope; takes nothing.
    class SCOPED_CAPABILITY ContextRole {
      public:
        explicit ContextRole(const PLHlperBase* helper) ACQUIRE_SHARED(helper->contextMutex_) {
            static_cast<void>(helper);
        }
        ~ContextRole() RELEASE() {}
        ContextRole(const ContextRole&) = delete;
        ContextRole& operator=(const ContextRole&) = delete;
    };
    // Lets go of the contexts' lock this thread holds, however deep, for its scope (nothing when it holds
    // none): for a stop, which joins threads whose callbacks may be waiting for the lock, and before the
    // camera's control mutex, which is always taken first.
    class ContextRelease {
      public:
        explicit ContextRelease(const PLHlperBase* helper) NO_THREAD_SAFETY_ANALYSIS;
        ~ContextRelease() NO_THREAD_SAFETY_ANALYSIS;
        ContextRelease(const ContextRelease&) = delete;
        ContextRelease& operator=(const ContextRelease&) = delete;

      private:
        const PLHlperBase* helper_;
        int depth_ = 0;
    };
    // Runs a callback of the application now, or, when this thread holds the contexts' lock, as soon as it
    // lets go of it.
    void Notify(std::function<void()> call) const;
    // Builds the context for the current pixel format from a 160-byte saved block, or from the settings store
    // when the block is null.
    void PLInit(const PLParamBlock* savedBlock);
    // First half of a start or resolution change (the model's StartCamera): the context is rebuilt from its
    // own block at the new size.
    void InitPipeLineStep1(std::uint8_t resolutionIndex, std::uint32_t width, std::uint32_t height);
    // Second half (the camera object's start_step): band workers, device settings re-applied.
    void InitPipeLineStep2();
    void SwitchPipeline(std::uint8_t format, bool presetLoad, bool started);
    void SetPixelFormat(std::uint8_t format, bool presetLoad, bool started);
    // At stop: fan and cooler off, every device setting and the context's settings persisted.
    void FiniPLHlper();
    // Once after the device opened (FirstUSB): persisted device settings (and, from the EEPROM store, the
    // preset list), then the first context.
    void LoadConfig();
    // The preset list read from the store, with vignetting off in every record (it never travels with a
    // preset): at construction, and again once the EEPROM store has read the device.
    void LoadPresetList();
    // Frame dispatch (delivery thread). `trailerBytes` is the trailer length the frame read delivered behind
    // the pixels of the (cropped) frame; the other arguments go to the frame driver unchanged.
    void ProcessFrame8(std::uint8_t* raw, std::uint8_t* output, void* unused, RECT* roi, std::uint8_t binning,
                       std::uint8_t still, std::uint32_t trailerBytes) REQUIRES_SHARED(contextMutex_);
    void ProcessFrame16(std::uint16_t* raw, std::uint8_t* output, std::uint16_t* frame16, RECT* roi,
                        std::uint8_t binning, std::uint8_t still, std::uint32_t trailerBytes)
        REQUIRES_SHARED(contextMutex_);
    // The bytes the output of the video renders that follow holds when its caller sized it for the frame as
    // delivered only, 0 when it holds the frame in either orientation (also the start of every context). A
    // render whose frame would need more of the output writes nothing there, and OutputRefused answers true
    // until the next LimitOutput.
    void LimitOutput(std::size_t bytes) REQUIRES_SHARED(contextMutex_);
    bool OutputRefused() const REQUIRES_SHARED(contextMutex_);
    // Formats 9 and 10: the frame becomes a Bayer mosaic in place (the model's PreprocessRaw).
    void ConvertRawMosaic(std::uint8_t* frame, int width, int height, std::uint8_t format);
    void ReadEEPROM();
    bool Is16BitFormat() const;
    std::uint8_t DefaultPixelFormat() const;
    std::uint8_t MaxBitDepth() const;
    void IspInit() REQUIRES_SHARED(contextMutex_);
    void IspPushRects() REQUIRES_SHARED(contextMutex_);
    void SelectDefectTable();

    // ---- callbacks and the event sink (camera object) ----
    void SetExpoChangedCallback(PLExpoChangedCallback cb, void* ctx);
    void SetChromeChangedCallback(PLChromeChangedCallback cb, void* ctx);
    void SetAwbOnceCallback(PLAwbOnceCallback cb, void* ctx);
    void SetAwbInitCallback(PLAwbInitCallback cb, void* ctx);
    void SetAbbOnceCallback(PLAbbOnceCallback cb, void* ctx);
    void SetFfcCallback(PLCalibrationCallback cb, void* ctx);
    void SetDfcCallback(PLCalibrationCallback cb, void* ctx);
    // Stores the histogram callback and mode (1 once, 3 continuous) and hands them to the active context.
    void SetHistogramCallback(PLHistogramCallback cb, void* ctx, std::uint32_t mode)
        REQUIRES_SHARED(contextMutex_);
    // Hands the stored histogram callback to the active context again.
    void SetHistogramCallback() REQUIRES_SHARED(contextMutex_);
    void SetRawHistogramCallback(PLRawHistogramCallback cb, void* ctx) REQUIRES_SHARED(contextMutex_);
    void SetDemosaicCallback(PLDemosaicCallback cb, void* ctx) REQUIRES_SHARED(contextMutex_);
    void SetEventSink(PLEventSinkProc proc, void* ctx);
    // Raises the chrome-changed callback (the camera object's chrome setter).
    void ChromeChanged();

    // ---- exposure control ----
    // Each answers the sensor write's result (S_OK when nothing had to be written).
    HRESULT ExpoProcTime(bool force) REQUIRES_SHARED(contextMutex_);
    HRESULT ExpoProcAGain(std::uint16_t gain, bool force);
    void ExpoProcBoth(std::uint16_t gain) REQUIRES_SHARED(contextMutex_);
    HRESULT PL_SetExpoTime(std::uint32_t us) REQUIRES_SHARED(contextMutex_);
    HRESULT PL_SetExpoAGain(std::uint16_t percent) REQUIRES_SHARED(contextMutex_);
    HRESULT PL_SetAutoExpoEnable(int mode) REQUIRES_SHARED(contextMutex_);
    void PL_SetAutoExpoMax(std::uint32_t maxTime, std::uint16_t maxGain) REQUIRES_SHARED(contextMutex_);
    // The grabber's exposure step: reads the context as the stream's thread.
    int PL_AutoExposure(FrontBufferSlot* slot, plat::Event* stopEvent) REQUIRES_SHARED(contextMutex_);
    int GrabFrame(FrontBufferSlot* slot, std::uint32_t width, std::uint32_t height, RECT* rect,
                  plat::Event* stopEvent, std::uint8_t preview);
    // The still grab: ReadStillFrame and then RenderStillFrame. `outputBytes` and `rawCopyBytes` are the
    // sizes of the caller's buffers; a buffer too small for the frame is not written.
    PLStillResult* GrabStillFrame(PLStillResult* result, std::uint8_t* output, std::size_t outputBytes,
                                  std::uint8_t* rawCopy, std::size_t rawCopyBytes, bool process,
                                  plat::Event* abortEvent, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t outputWidth, std::uint32_t outputHeight,
                                  std::uint32_t resolutionIndex) REQUIRES_SHARED(contextMutex_);
    // The still grab's two steps, for a camera that orders the render with the renders of its stream (the
    // frame read may wait long, the render must not run beside another on the context). The read brings a
    // frame into the still buffer (false, and the status in `result`, when none came); the render repairs,
    // copies or renders it into the caller's buffers (only after a read that brought one). One still at a
    // time: the still buffer and slot are the helper's (the camera lets one still pause its grabber).
    // With `window` the read is the stream's own: the pending region is written first and the window the
    // sensor sends for it is read, as the still slot's region and read rectangle say.
    bool ReadStillFrame(PLStillResult* result, plat::Event* abortEvent, std::uint32_t width,
                        std::uint32_t height, bool window = false);
    // The frame the last ReadStillFrame brought, for a caller that renders it as a frame of the stream.
    FrontBufferSlot& StillSlot() { return stillSlot_; }
    PLStillResult* RenderStillFrame(PLStillResult* result, std::uint8_t* output, std::size_t outputBytes,
                                    std::uint8_t* rawCopy, std::size_t rawCopyBytes, bool process,
                                    std::uint32_t width, std::uint32_t height, std::uint32_t outputWidth,
                                    std::uint32_t outputHeight, std::uint32_t resolutionIndex)
        REQUIRES_SHARED(contextMutex_);
    std::uint32_t FixPrecise(std::uint32_t value);
    // Answers the forced exposure write's result.
    HRESULT SetPrecise(std::uint32_t value) REQUIRES_SHARED(contextMutex_);
    // Stores the precise value under "Precise<A for the 16-bit context, else B><resolution index>".
    void PersistPrecise() REQUIRES_SHARED(contextMutex_);

    // ---- presets ----
    PresetRecord* FillPreset(PresetRecord* record) REQUIRES_SHARED(contextMutex_);
    void ClampPreset(PresetRecord* record);
    int LoadPreset(int index) REQUIRES(contextMutex_);
    // Puts a record's settings in force (a preset, or the settings FillPreset took before a load that
    // failed).
    int LoadPresetRecord(PresetRecord rec) REQUIRES(contextMutex_);
    void LoadBlackBalance(std::uint16_t out[3], std::uint8_t format);
    void StoreBlackBalance(const std::uint16_t in[3], std::uint8_t format);
    void SaveBlackBalance(std::uint8_t format) REQUIRES_SHARED(contextMutex_);

    // ---- settings operations ----
    HRESULT PL_SetWhiteBalanceGain(const std::int32_t gain[3]) REQUIRES_SHARED(contextMutex_);
    void ApplyWBGain() REQUIRES_SHARED(contextMutex_);
    HRESULT PL_SetBlackBalance(const std::uint16_t level[3]) REQUIRES_SHARED(contextMutex_);
    void ApplyColorMatrix() REQUIRES_SHARED(contextMutex_);
    HRESULT PL_SetAERect(const RECT* rect) REQUIRES_SHARED(contextMutex_);
    HRESULT PL_SetAWBRect(const RECT* rect) REQUIRES_SHARED(contextMutex_);
    HRESULT PL_SetABBRect(const RECT* rect) REQUIRES_SHARED(contextMutex_);
    HRESULT PL_SetAllRects(const RECT* rect) REQUIRES_SHARED(contextMutex_);
    void IspPushAERect() REQUIRES_SHARED(contextMutex_);
    void IspPushAWBRect() REQUIRES_SHARED(contextMutex_);
    void IspPushABBRect() REQUIRES_SHARED(contextMutex_);
    HRESULT PL_SetLevelRange(const std::uint8_t low[4], const std::uint8_t high[4])
        REQUIRES_SHARED(contextMutex_);
    HRESULT SetLevelRangeV2(std::uint16_t mode, const RECT* rect, const std::uint16_t low[4],
                            const std::uint16_t high[4]) REQUIRES_SHARED(contextMutex_);
    void LevelRangeAuto() REQUIRES_SHARED(contextMutex_);
    static void CalcLevelRangeAuto(const float hist[4][256], std::uint8_t low[4], std::uint8_t high[4]);
    void SaveLevelRange(const std::uint8_t low[4], const std::uint8_t high[4]);
    HRESULT PL_SetLightFrquency(std::uint32_t mode) REQUIRES_SHARED(contextMutex_);
    HRESULT PL_SetLowNoise(bool on) REQUIRES_SHARED(contextMutex_);
    HRESULT PL_SetCG(std::uint8_t mode) REQUIRES_SHARED(contextMutex_);
    std::uint8_t PL_GetCG() const REQUIRES_SHARED(contextMutex_);
    int PL_GetCurve() const REQUIRES_SHARED(contextMutex_);
    HRESULT PL_SetRotate(int degrees) REQUIRES_SHARED(contextMutex_);
    bool IsRotated90() const REQUIRES_SHARED(contextMutex_);
    HRESULT PL_SetUSM(std::uint32_t value) REQUIRES_SHARED(contextMutex_);
    // The context software sharpening works on: the 8-bit one, or the 16-bit one on a high-bit-depth model.
    PLContextBase* UsmContext() const REQUIRES_SHARED(contextMutex_);
    // Software sharpening: the helper's strength, radius and threshold into that context.
    void HandUsmToContext() REQUIRES_SHARED(contextMutex_);
    // Software sharpening on a context just made: the helper takes the amount its block brought (carried
    // over from the last context, or "USM" of the store, as presets and the settings file keep it) and hands
    // it the radius and threshold it keeps.
    void UsmIntoNewContext() REQUIRES_SHARED(contextMutex_);
    // The helper's strength, radius and threshold from "UsmStrength", "UsmRadius" and "UsmThreshold" when
    // the store is active, within their ranges.
    void LoadUsm();
    // "UsmStrength", "UsmRadius" and "UsmThreshold" from the helper's values.
    void SaveUsm();
    HRESULT SetDenoise(std::uint8_t level);
    HRESULT PL_SetVignetEnable(bool on) REQUIRES_SHARED(contextMutex_);
    HRESULT PL_FfcOnce() REQUIRES_SHARED(contextMutex_);
    HRESULT PL_DfcOnce() REQUIRES_SHARED(contextMutex_);
    HRESULT PL_SetFfcStatus(std::int32_t status) REQUIRES_SHARED(contextMutex_);
    HRESULT PL_SetDfcStatus(std::int32_t status) REQUIRES_SHARED(contextMutex_);
    // Export or import of the active context's dark-field (`dark`) or flat-field data for the frames the
    // drivers get now: the region of interest or the whole output, binned by the camera's binning factor.
    // Exported data must be of that geometry; imported data takes it.
    HRESULT CalibrationFile(bool dark, bool import, const plat::wchar16* path) REQUIRES_SHARED(contextMutex_);
    HRESULT GetBlackLevel(std::uint32_t* out) REQUIRES_SHARED(contextMutex_);
    HRESULT SetBlackLevel(std::uint32_t value) REQUIRES(contextMutex_);
    HRESULT ApplyBlackLevel() REQUIRES_SHARED(contextMutex_);
    HRESULT SetFan(std::uint16_t level) REQUIRES(contextMutex_);
    HRESULT SetTEC(int on) REQUIRES(contextMutex_);
    HRESULT SetHeat(std::int16_t level) REQUIRES(contextMutex_);
    HRESULT SetLightSource(std::uint16_t index) REQUIRES(contextMutex_);
    void LoadGlobalResetMode();
    // The camera object's temperature read: on models with a regulated cooler it holds the device-busy mark
    // (E_PENDING when the mark cannot be had within PL_DEVICE_BUSY_WAIT_MS).
    HRESULT ReadTemperature(std::int16_t* out);

    // ---- the eleven context hooks (owner = the helper) ----
    static void EventProc(std::uint32_t event, void* owner);
    static void ExpoProc(std::uint16_t gain, void* owner);
    static void AwbOnceProc(const void* result, std::uint32_t value, void* owner);
    static void AwbInitProc(const void* gains, void* owner);
    static void AbbOnceProc(const void* levels, void* owner);
    static void FfcProc(void* owner, std::uintptr_t a, std::uintptr_t b, std::uintptr_t c);
    static void DfcProc(void* owner, std::uintptr_t a, std::uintptr_t b, std::uintptr_t c);
    static void IspMatrixProc(const double matrix[9], void* owner);
    static void IspWBProc(const std::int32_t gains[3], void* owner);
    static void IspBBProc(const std::int32_t levels[3], void* owner);
    static void IspGammaProc(const std::uint16_t* table, void* owner);

    // ---- model predicates ----
    bool HasFlag(std::uint64_t flag) const { return (modelFlags & flag) != 0; }
    bool HasAllFlags(std::uint64_t flags) const { return (modelFlags & flags) == flags; }
    bool IsMono() const { return colourCode == 4 || HasFlag(ModelFlag::Mono); }

    // ---- fields (in the order the model constructors and the camera object know them) ----
    std::uint8_t toneMappingAvailable = 0;
    std::uint8_t perResolutionExposure = 0;
    std::uint8_t lowNoiseDefault = 0;
    std::uint8_t preferDeepestFormat = 0;
    std::uint8_t conversionGainDefault = 0;
    std::uint32_t rawFrameBytes = 0;
    std::uint32_t resolutionCount = 0;
    std::uint32_t sensorWidth = 0, sensorHeight = 0;
    double toneCurveParams[3] = {0.5, 1.0, 1.0};
    const std::uint8_t* userLinear8 = nullptr;
    const std::uint16_t* userLinear16 = nullptr;
    const std::uint8_t* userCurve8 = nullptr;
    const std::uint16_t* userCurve16 = nullptr;
    // Keeps the four user tables above alive; a context built from them takes its own reference, so they
    // live as long as any frame of that context reads them. The pointers and the reference change together
    // under userTablesMutex.
    std::shared_ptr<const void> userTablesHold;
    std::mutex userTablesMutex;
    const ModelInfo* model = nullptr;
    std::uint64_t modelFlags = 0;
    std::atomic<bool> deviceBusy{false};
    Implcfg* store = nullptr;
    std::uint8_t supportedFormats[12] = {};
    std::uint8_t supportedFormatCount = 0;
    std::int32_t userWbGain[3] = {0, 0, 0};
    double userMatrix[9] = {};
    std::uint8_t eepromRead = 0;
    std::unique_ptr<DefectTables> defects;
    std::atomic<std::uint8_t> pixelFormat{0};
    std::uint16_t gainRange[3] = {100, 2000, 100};          // minimum, maximum, default (percent)
    std::uint32_t expoRange[3] = {150, 3600000000u, 10000}; // minimum, maximum, default (microseconds)
    std::uint32_t histogramMode = 0;
    std::uint32_t colourCode = 0;
    // Written by the setting operations and read by the device sequences that send it (a start, a bit-depth
    // switch, a trigger), all under the contexts' lock or in the model's role.
    std::uint16_t blackLevel GUARDED_BY(contextMutex_) = 0;
    std::uint16_t fanLevel = 0;
    // Rewritten by the grabber's stream restarts (with the device's sequence lock held), read by getters.
    std::atomic<std::uint16_t> speedLevel{0};
    std::atomic<std::uint16_t> lastGain{0};
    std::uint32_t precise = 0;
    std::uint8_t bandwidth = 90;
    std::uint8_t denoise = 0;
    std::uint16_t usmStrength = 0;
    std::uint8_t usmRadius = 2;
    std::uint8_t usmThreshold = 0;
    std::uint32_t tecOn = 0;
    std::atomic<std::uint32_t> skip{0}; // set by the caller's thread, read by the sensor's exposure writes
    std::int32_t tecTarget = 0;
    std::uint16_t heatLevel = 0;
    std::uint16_t lightSource = 0;
    std::atomic<std::uint32_t> lastExpoTime{0};
    std::uint32_t triggerModeTime = 5000000;
    std::uint32_t videoModeTime = 10000;
    std::uint8_t resolutionIndex = 0;
    std::uint32_t frameWidth = 0, frameHeight = 0;
    std::uint32_t outputWidth = 0, outputHeight = 0;
    std::uint32_t aeMaxTime = 350000, aeMinTime = 10000;
    std::uint16_t aeMaxGain = 500, aeMinGain = 100;
    std::atomic<std::uint16_t> levelRangeMode{0};
    std::atomic<std::uint16_t> levelRangeSaveCount{0};
    RECT levelRangeRect{};
    plat::AlignedBuffer rawScratch;
    plat::AlignedBuffer stillBuffer;
    std::atomic<std::uint32_t> outputMode{0}; // set while stopped, read by the delivery and pull paths
    std::atomic<std::uint8_t> colorBGR{1};
    std::uint8_t userWbGainOn = 1;
    std::uint8_t userMatrixOn = 1;
    std::uint8_t multithreading = 1;
    std::atomic<std::uint8_t> upsideDown{1};
    std::uint8_t ispRunning = 0;
    PLContext8* ctx8 GUARDED_BY(contextMutex_) = nullptr;
    PLContext16* ctx16 GUARDED_BY(contextMutex_) = nullptr;

  protected:
    // Processors the band workers are sized by (tests replace it).
    virtual std::uint32_t ProcessorCount() const;
    // Called just before each take of the device-busy mark (tests hold the mark elsewhere from there, as a
    // temperature read on another thread would).
    virtual void BeforeDeviceBusyTake() {}
    // The lock under which exposure times and gains are derived, taken as written and written to the sensor,
    // so that auto exposure's writes and a setter's never cross. A model whose register sequences call back
    // into the exposure writes gives its sequence lock here, so that one lock order holds for both.
    virtual plat::CountedRecursiveMutex& ExposureWriteMutex();

  private:
    struct Callbacks;
    template <class F> void WithContext(F&& f) const REQUIRES_SHARED(contextMutex_);
    void FillSavedBlock(PLParamBlock* block) REQUIRES_SHARED(contextMutex_);
    HRESULT SetRect(int which, const RECT* rect) REQUIRES_SHARED(contextMutex_);
    void IspPushRect(int which) REQUIRES_SHARED(contextMutex_);
    void NotifyExpoChanged();
    // The stored black level in the units of the current pixel format.
    std::uint16_t BlackLevelOfFormat() const REQUIRES_SHARED(contextMutex_);
    std::uint32_t DeriveExpoTime() REQUIRES_SHARED(contextMutex_);
    std::uint16_t ClampGain(std::uint16_t gain) const;
    // With the exposure-write lock held: a value to the sensor when it differs from the last written or when
    // forced, logged as "<name>: <what>real = <value>"; a failed write is forgotten.
    HRESULT WriteExpoTime(std::uint32_t t, bool force, const char* name, const char* what);
    HRESULT WriteExpoGain(std::uint16_t g, bool force, const char* name, const char* what);
    HRESULT ExpoProcTimeLocked(bool force) REQUIRES_SHARED(contextMutex_);
    void DestroyContexts();
    void ApplyCameraLevelRange(PLContextBase* ctx, const std::uint8_t* bytes, const RECT* roi,
                               std::size_t bytesPerSample, std::uint32_t trailerBytes);

    std::unique_ptr<Callbacks> callbacks_;
    FrontBufferSlot stillSlot_; // the still frame between ReadStillFrame and RenderStillFrame
    plat::CountedRecursiveMutex exposureWrites_;

    // The contexts' lock, its holder and depth (the depth and the waiting calls are the holder's alone).
    void ReleaseContexts(int depth) const NO_THREAD_SAFETY_ANALYSIS;
    mutable plat::RecursiveMutex contextMutex_;
    mutable std::atomic<std::thread::id> contextHolder_{};
    mutable int contextDepth_ GUARDED_BY(contextMutex_) = 0;
    mutable std::vector<std::function<void()>> heldCalls_ GUARDED_BY(contextMutex_);
};
