// The pipeline context: everything the software image pipeline of one camera needs. PLContext8 works on 8-bit
// samples, PLContext16 on 16-bit samples holding up to the camera's deepest raw bit depth. Both share one
// leading part (PLContextBase: the parameter block, band workers, hooks, capabilities, geometry, state and
// the locks); the per-sample tables follow in the typed part. A context is created by PL_Init and destroyed
// by PL_Fini; every pipeline operation takes it as its first argument.
#pragma once

#include "format/pixel_format.h"
#include "kernels/demosaic/demosaic_ahd.h"
#include "kernels/demosaic/demosaic_ipp.h"
#include "kernels/geometry/flip_rotate.h"
#include "kernels/usm/unsharp_mask.h"
#include "pipeline/calib/calib_state.h"
#include "pipeline/context/param_block.h"
#include "pipeline/tables/table_set.h"
#include "platform/aligned_buffer.h"
#include "platform/locks.h"
#include "platform/sync.h"
#include "platform/types.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class Implcfg;
class PLSettingsStore;
struct PLContextBase;

// Hooks back to the pipeline helper; every hook receives the owner.
using PLEventProc = void (*)(std::uint32_t event, void* owner);
using PLExpoProc = void (*)(std::uint16_t gain, void* owner);
using PLAwbOnceProc = void (*)(const void* result, std::uint32_t value, void* owner);
using PLAwbInitProc = void (*)(const void* gains, void* owner);
using PLAbbOnceProc = void (*)(const void* levels, void* owner);
using PLFfcProc = void (*)(void* owner, std::uintptr_t a, std::uintptr_t b, std::uintptr_t c);
using PLDfcProc = void (*)(void* owner, std::uintptr_t a, std::uintptr_t b, std::uintptr_t c);
using PLIspMatrixProc = void (*)(const double matrix[9], void* owner);
using PLIspWBProc = void (*)(const std::int32_t gains[3], void* owner);
using PLIspBBProc = void (*)(const std::int32_t levels[3], void* owner);
using PLIspGammaProc = void (*)(const std::uint16_t* table, void* owner);

struct PLHooks {
    PLEventProc eventProc = nullptr;
    PLExpoProc expoProc = nullptr;
    PLAwbOnceProc awbOnceProc = nullptr;
    PLAwbInitProc awbInitProc = nullptr;
    PLAbbOnceProc abbOnceProc = nullptr;
    PLFfcProc ffcProc = nullptr;
    PLDfcProc dfcProc = nullptr;
    PLIspMatrixProc ispMatrixProc = nullptr;
    PLIspWBProc ispWBProc = nullptr;
    PLIspBBProc ispBBProc = nullptr;
    PLIspGammaProc ispGammaProc = nullptr;
};

// Callbacks of the application.
using PLHistogramCallback = void (*)(const float* luma, const float* r, const float* g, const float* b,
                                     void* ctx);
using PLRawHistogramCallback = void (*)(const std::uint32_t* counts, unsigned bits, void* ctx);
using PLDemosaicCallback = int (*)(std::uint32_t fourcc, int width, int height, const void* raw, void* out,
                                   std::uint8_t bitDepth, void* ctx);

// Module switches the pipeline reads; copied into the context when it is created.
struct PLSwitches {
    std::uint8_t pipelineMatrix = 1; // colour-matrix stage of the bands runs
    std::uint8_t pipelineWB = 1;     // raw white-balance stage runs
    std::uint8_t defectFix = 1;      // defect-pixel repair runs
    std::uint32_t cpuCount = 0;      // processors, sizes the band workers
};
PLSwitches PL_ReadSwitches();

// The record from which a context is built.
struct PLInitParam {
    PLHooks hooks;
    void* owner = nullptr;
    std::uint8_t pixelFormat = 0;
    std::uint32_t resolutionIndex = 0;
    std::int32_t outputWidth = 0, outputHeight = 0;
    std::int32_t frameWidth = 0, frameHeight = 0;
    std::uint32_t sensorWidth = 0, sensorHeight = 0;
    std::uint8_t perResolutionExposure = 0;
    std::uint8_t colour = 0;
    std::uint8_t modelFlag40 = 0;
    std::uint8_t cameraIsp = 0;
    std::uint8_t ispMeasuresBB = 0;
    std::uint8_t softGamma = 0;
    std::uint8_t toneMappingAvailable = 0;
    std::uint8_t multithreading = 0;
    std::uint8_t conversionGainAvailable = 0;
    std::uint8_t colorBGR = 0;
    std::uint8_t topDown = 0;
    std::uint8_t lowNoiseAvailable = 0;
    std::uint8_t lowNoiseDefault = 0;
    std::uint8_t cameraLevelRange = 0;
    std::uint8_t conversionGainDefault = 0;
    std::uint8_t aePolicyDefault = 1;
    std::uint32_t outputMode = 0;
    std::uint32_t bayerPattern = 0;
    Implcfg* store = nullptr;
    // Settings access to use instead of the store's own (tests and callers with another store); not owned.
    PLSettingsStore* settings = nullptr;
    const std::uint16_t* gainRange = nullptr;       // minimum, maximum, default
    const std::uint32_t* expoRange = nullptr;       // minimum, maximum, default
    const PLParamBlock* savedBlock = nullptr;       // or null: settings come from the store
    const std::uint8_t* supportedFormats = nullptr; // 12 flags
    std::int32_t initialWbGain[3] = {256, 256, 256};
    double colorMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const std::uint8_t* userLinear8 = nullptr;
    const std::uint16_t* userLinear16 = nullptr;
    double toneCurveParams[3] = {0.5, 1.0, 1.0};
};

// Histogram counters of one band: luma, R, G, B.
struct PLHistCounts {
    std::uint32_t c[4][256];
};

constexpr int PL_MAX_WORKERS = 3;

struct PLWorkerParam {
    PLContextBase* ctx = nullptr;
    std::uint32_t index = 0;
};

struct PLWorker {
    PLWorkerParam param;
    std::unique_ptr<plat::Event> start; // auto-reset
    std::unique_ptr<plat::Event> done;  // auto-reset
    std::unique_ptr<plat::Thread> thread;
};

// Auto-exposure state (its measuring half is the auto-exposure algorithm's).
struct PLAutoExposureState {
    std::uint32_t counter = 0;
    std::uint32_t status = 0;
    // References of the bracketing search: [0] the reference or lower end, [1] the upper end, [2] and [3]
    // the ends of the gain fine-tuning bracket.
    std::int32_t refBri[4] = {};
    std::int64_t refExpTime[4] = {}; // times up to the 32-bit limit
    std::int32_t refGain[4] = {};
    std::int32_t lastBri = 0;
};

// Threads: setters run on application threads, auto exposure and defect repair on the grabber thread, the
// frame driver and its band workers on the processing threads. Fields a setter changes while frames run (the
// parameter block, the pixel rectangles, the white-balance gains, callbacks and curves, the published tables)
// are written under paramMutex; a frame reads them through its snapshot (PL_BeginFrame). The frame-thread
// fields reach the band workers through the start and done events.
struct PLContextBase {
    PLContextBase() = default;
    PLContextBase(const PLContextBase&) = delete;
    PLContextBase& operator=(const PLContextBase&) = delete;

    PLParamBlock params{};

    // 1. Band workers.
    std::atomic<bool> runFlag{false};
    // The band job: what a dispatch (PL_ProcessBands, PL_RunRowBands) hands its workers. The dispatching
    // thread writes it before it sets the workers' start events and worker i reads it between its start and
    // done events; the dispatches of one context come one at a time (one render at a time on a context). The
    // fields are guarded by the role `bandJob`, which the dispatch and each worker's band claim.
    plat::Role bandJob;
    std::uint8_t bandMono GUARDED_BY(bandJob) = 0;
    std::uint32_t workerCount = 0;
    PLWorker workers[PL_MAX_WORKERS];
    std::uint8_t* bandStart[PL_MAX_WORKERS + 1] GUARDED_BY(bandJob) = {};
    std::uint32_t bandRows[PL_MAX_WORKERS + 1] GUARDED_BY(bandJob) = {};
    std::uint32_t bandFirstRow[PL_MAX_WORKERS + 1] GUARDED_BY(bandJob) = {};
    void (*runBand)(PLContextBase*, std::uint32_t band) GUARDED_BY(bandJob) = nullptr; // the typed band body
    // A whole-frame stage cut into row bands (PL_RunRowBands): its body, its arguments and its row count.
    void (*rowBandBody)(const void* job, int rowBegin, int rowEnd) GUARDED_BY(bandJob) = nullptr;
    const void* rowBandJob GUARDED_BY(bandJob) = nullptr;
    int rowBandRows GUARDED_BY(bandJob) = 0;

    // 2. Hooks and owner.
    PLHooks hooks;
    void* owner = nullptr;

    // 3. Sample depth.
    std::uint8_t bitDepth = 8;
    std::uint8_t modelBitDepth = 8;
    std::uint8_t pixelFormat = 0;
    std::uint8_t supportedFormats[12] = {};

    // 4. Capabilities and modes.
    std::uint8_t cameraIsp = 0;
    std::uint8_t ispMeasuresBB = 0;
    std::uint8_t softGamma = 0;
    std::uint8_t colour = 0;
    std::uint8_t toneMappingAvailable = 0;
    std::uint8_t multithreading = 0;
    std::uint8_t topDown = 0;
    std::uint8_t colorBGR = 0;
    std::uint8_t conversionGainAvailable = 0;
    std::uint8_t cameraLevelRange = 0;
    std::uint8_t lowNoiseAvailable = 0;
    std::uint8_t lowNoiseDefault = 0;
    std::uint8_t perResolutionExposure = 0;
    std::uint8_t colorMatrixActive = 0;
    std::uint8_t modelFlag40 = 0;

    // 5. Pending and state bytes shared between the setters and the frame thread.
    std::atomic<std::uint8_t> wbOncePending{0};
    std::atomic<std::uint8_t> bbOncePending{0};
    std::atomic<std::uint8_t> aeRectBlink{0};
    std::uint8_t histogramWanted = 0; // frame thread only
    std::atomic<std::uint8_t> ffcOn{0};
    std::atomic<std::uint8_t> ffcCapturing{0};
    std::atomic<std::uint8_t> ffcValid{0};
    std::atomic<std::uint8_t> dfcOn{0};
    std::atomic<std::uint8_t> dfcCapturing{0};
    std::atomic<std::uint8_t> dfcValid{0};
    std::uint8_t useIpp = 0;
    std::uint8_t useSimd = 0;
    std::uint8_t conversionGainDefault = 0;
    std::uint8_t aePolicyDefault = 1;

    // 6. Layout.
    std::uint32_t bayerPattern = 0;
    BayerChannelTable channelTable{};
    std::uint32_t outputMode = 0;
    std::uint8_t samplesPerPixel = 3;

    // 7. Settings store (not owned), the access the settings load and save go through, and resolution.
    Implcfg* store = nullptr;
    PLSettingsStore* settings = nullptr;
    std::unique_ptr<PLSettingsStore> ownSettings;
    std::uint32_t resolutionIndex = 0;

    // 8. Geometry.
    std::int32_t outputWidth = 0, outputHeight = 0;
    std::int32_t frameWidth = 0, frameHeight = 0;
    std::int32_t sensorWidth = 0, sensorHeight = 0;

    // 9. Colour matrix, row by row.
    double colorMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

    // 10. Current frame (written by the frame driver).
    const RECT* frameRoi = nullptr;
    std::uint32_t frameBinning = 1;
    // The bytes the output of the video render in progress holds when its caller sized it for the frame as
    // delivered only (PLHlperBase::LimitOutput); 0 when it holds the frame in either orientation. A render
    // whose frame would need more of the output writes nothing there and sets outputRefused.
    std::size_t outputLimit = 0;
    bool outputRefused = false;
    // Set by the sharpening setter while frames run, read by the unsharp-mask stage.
    std::atomic<std::uint32_t> usmRadius{2};
    std::atomic<std::uint32_t> usmThreshold{0};

    // 11. Pixel rectangles.
    RECT aeRectPx{}, wbRectPx{}, bbRectPx{};

    // 12. White balance: working gains and the initial gains handed in by the helper.
    std::int32_t wbGain[3] = {256, 256, 256};
    std::int32_t initWbGain[3] = {256, 256, 256};

    // 13. Exposure.
    std::uint16_t gainCurrent = 0, gainMin = 0, gainMax = 0;
    std::int16_t gainDefault = 0;
    std::uint16_t aeGainMin = 0, aeGainMax = 0;
    std::uint32_t expoMin = 0, expoMax = 0, expoDefault = 0;
    std::uint32_t aeExpoMin = 0, aeExpoMax = 0;
    std::uint32_t expoCurrent = 0;

    // 14. Auto exposure.
    PLAutoExposureState ae;

    // 15. Locks: parameters and auto exposure (also guards the published tables), histogram, flat field, dark
    // field. Taken one at a time; hooks and callbacks run after release.
    std::mutex paramMutex;
    std::mutex histMutex;
    std::mutex ffcMutex;
    std::mutex dfcMutex;
    // Serialises the table builders, so that tables are published in the order their settings were made.
    // Taken before the parameter mutex, never while a frame runs its bands.
    std::mutex buildMutex;

    // 16. Histogram request word: bit 0 once, bit 1 every frame.
    std::atomic<std::uint32_t> histogramRequest{0};

    // 17. Callbacks (set under the parameter mutex, read by the frame thread through its frame snapshot).
    PLHistogramCallback histCallback = nullptr;
    void* histCallbackCtx = nullptr;
    PLRawHistogramCallback rawHistCallback = nullptr;
    void* rawHistCallbackCtx = nullptr;
    PLDemosaicCallback demosaicCallback = nullptr;
    void* demosaicCallbackCtx = nullptr;
    const std::uint8_t* userCurve8 = nullptr;   // 256 entries, not owned
    const std::uint16_t* userCurve16 = nullptr; // 2^bit depth entries, not owned
    // Keeps the user's linear table and curves alive while the context may read them (set under paramMutex
    // together with the pointers; a frame holds its own reference from PL_BeginFrame to its end).
    std::shared_ptr<const void> userTablesHold;

    // 18. Work buffers of the calibration stages.
    // Flat-field and dark-field state (ffcMutex, dfcMutex).
    PLFlatFieldState ffc;
    PLDarkFieldState dfc;

    // 19. Display histograms (luma, R, G, B; guarded by histMutex), the per-band counters (band i is counted
    // by worker i, the last band by the frame driver) and the generated tone curves.
    float displayHist[4][256] = {};
    std::unique_ptr<PLHistCounts[]> bandCounts;
    std::uint32_t blinkCounter = 0;                // frame thread only
    std::vector<std::uint8_t> generatedCurve8;     // 256 entries when tone mapping is available
    std::vector<std::uint16_t> generatedCurveDeep; // 2^modelBitDepth entries when deeper than 8

    // 20. Studio-range luma: trunc((i - 16) x 1.164).
    std::int32_t studioLuma[256] = {};

    // 21. Frame buffers.
    plat::AlignedBuffer resampleFrame;
    std::size_t resampleBytes = 0;
    std::once_flag resampleZeroed; // the resample frame is zero-filled once, before the first frame uses it
    // Work buffers of the IPP demosaic paths (reserved at creation when IPP is in use on a colour camera).
    DemosaicIppBuffers demosaicIpp;
    std::vector<std::uint32_t> rawHistBuffer; // frame thread only

    // Copies of the module switches and the option word, taken at creation.
    PLSwitches switches;

    // Buffers of the whole-frame stages, allocated on the first frame that needs them and kept until PL_Fini:
    // the scratch of the 90 and 270 degree rotations and the unsharp-mask buffers.
    RotateScratch rotateBuffer;
    UsmWorkspace usm;
    // Rows of each band of a frame rendered and turned by its bands (PL_RenderTurnedBands), a few at a time.
    plat::AlignedBuffer turnChunks;

    // What a frame works with, snapshotted by PL_BeginFrame (frame thread and its bands only).
    PLParamBlock frameParams{};
    PLHistogramCallback frameHistCallback = nullptr;
    void* frameHistCallbackCtx = nullptr;
    PLRawHistogramCallback frameRawHistCallback = nullptr;
    void* frameRawHistCallbackCtx = nullptr;
    PLDemosaicCallback frameDemosaicCallback = nullptr;
    void* frameDemosaicCallbackCtx = nullptr;
    RECT frameAeRectPx{};
    std::uint8_t frameColorBGR = 0;
    BayerChannelTable frameChannelTable{};
    std::shared_ptr<const void> frameUserTablesHold;
    std::int32_t bandWidth GUARDED_BY(bandJob) = 0; // processing width of the frame in the bands
    std::int32_t bandHeight GUARDED_BY(bandJob) = 0;
};

template <class S> struct PLFrameTables {
    PLTableSet<S> tables;
    const S* toneCurve = nullptr; // tone-mapping curve of this frame, or null
    std::size_t toneCurveEntries = 0;
};

template <class S> struct PLContextT : PLContextBase {
    using Sample = S;
    static constexpr std::size_t kEntries = kPLTableEntries<S>;

    // 22/23. Published tables (guarded by paramMutex) and the frame's snapshot of them (frame thread and
    // bands).
    PLTableSet<S> tables;
    PLFrameTables<S> frame;
    // Luma weight tables i x 0.299, i x 0.587, i x 0.114 (built once, read only).
    std::vector<double> luma[3];
    // The user's linear table for raw samples (not owned; written under paramMutex) and the frame's copy.
    const S* userLinear = nullptr;
    const S* frameUserLinear = nullptr;
    // Work images of the AHD demosaic, kept between frames.
    AhdWorkspace<S> ahdWorkspace;
};

struct PLContext8 final : PLContextT<std::uint8_t> {};
struct PLContext16 final : PLContextT<std::uint16_t> {};

// Creates a context (Ctx = PLContext8 or PLContext16); null when the output width or height is not above 0.
template <class Ctx> Ctx* PL_Init(const PLInitParam* p);
extern template PLContext8* PL_Init<PLContext8>(const PLInitParam*);
extern template PLContext16* PL_Init<PLContext16>(const PLInitParam*);
void PL_Fini(PLContext8* ctx);
void PL_Fini(PLContext16* ctx);

bool PL_SetHSB(PLContext8* ctx, const std::int32_t hsb[3]);
bool PL_SetHSB(PLContext16* ctx, const std::int32_t hsb[3]);
void PL_SetByteOrder(PLContextBase* ctx, std::uint8_t colorBGR);
void PL_DefaultParams(const PLContextBase* ctx, PLParamBlock* out);
// White balance by temperature and tint (the settings store's mode; without a store), or by RGB gains.
bool PL_WbTempTint(const PLContextBase* ctx);
void PL_LoadSettings(PLContext8* ctx);
void PL_LoadSettings(PLContext16* ctx);
void PL_SaveSettings(PLContextBase* ctx);
void PL_ApplyParams(PLContext8* ctx, bool fromSavedBlock);
void PL_ApplyParams(PLContext16* ctx, bool fromSavedBlock);
RECT* PL_RectToSetting(RECT* out, const PLContextBase* ctx, const RECT& pixels);

// Installs a block as the context's parameters: clamps it field by field, then under the parameter mutex
// clears the auto-exposure counter and state, installs it and takes its time and gain; then applies it.
void PL_InstallBlock(PLContext8* ctx, const PLParamBlock& block);
void PL_InstallBlock(PLContext16* ctx, const PLParamBlock& block);
// The clamping of a block handed in from outside (saved block or preset).
void PL_ClampBlock(const PLContextBase* ctx, PLParamBlock* b);

// Callbacks and user curves, written under the parameter mutex; a frame takes them at its start. The
// histogram mode is 1 for one histogram, 3 for one per frame, 0 for none.
void PL_SetHistogramCallback(PLContextBase* ctx, PLHistogramCallback cb, void* cbCtx, std::uint32_t mode);
void PL_SetRawHistogramCallback(PLContextBase* ctx, PLRawHistogramCallback cb, void* cbCtx);
void PL_SetDemosaicCallback(PLContextBase* ctx, PLDemosaicCallback cb, void* cbCtx);
// The user's tone curves (256 entries; 2^bit-depth entries), not owned; the caller rebuilds the tone LUT.
void PL_SetUserCurves(PLContextBase* ctx, const std::uint8_t* curve8, const std::uint16_t* curve16);

// Takes the frame's snapshot of the parameters and the published tables (frame driver, at frame start).
void PL_BeginFrame(PLContext8* ctx);
void PL_BeginFrame(PLContext16* ctx);
