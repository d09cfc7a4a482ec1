// A small camera model for tests: implements every model operation of the pipeline helper with a call log, a
// scripted sensor whose frames get brighter with exposure time and gain as a real sensor's do, and scripted
// frame-read results. Tests of the helper and of the camera object build on it.
#pragma once

#include "core/catalog/model_info.h"
#include "core/config/implcfg.h"
#include "pipeline/helper/pl_helper.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace fakes {

// Model records the tests use (catalog flags as the real rows carry them).
const ModelInfo& ColourTwoFormatModel(); // raw 8 and raw 12 bit colour, bin/skip, black level, ROI
const ModelInfo& MonoLevelRangeModel();  // raw 8 and raw 12 bit mono with the camera-side level range
const ModelInfo& CooledModel();      // colour raw 8/raw 16, fan, cooler with target, heater, precise rate,
                                     // light source, low noise, conversion gain, black level, trigger
const ModelInfo& ThreeFormatModel(); // colour raw 8, raw 10 and YUV (format 6)
const ModelInfo& IspModel();         // colour raw 8 with a camera-side ISP
const ModelInfo& Plain8BitModel();   // colour raw 8 only, black level
const ModelInfo& Native12Model();    // colour, pixel format 10 only (12 bits), black level

// What the fake sensor and device do.
struct FakeOptions {
    std::uint32_t colourCode = 1; // RGGB; 4 mono
    std::uint16_t gainRange[3] = {100, 2000, 100};
    std::uint32_t expoRange[3] = {150, 3600000000u, 10000};
    std::uint16_t defaultSpeed = 2;
    std::uint16_t blackLevel = 0;
    bool calc2630 = true;    // true: LoadConfig does not read the EEPROM first
    bool hasUsm = false;     // camera sharpens itself
    bool hasDenoise = false; // camera denoises itself
    bool ispHasBB = false;   // camera ISP measures black balance
    int heatMax = 0;         // heater levels
    std::uint16_t lightSourceMax = 0;
    std::uint32_t preciseMin = 0, preciseMax = 0;
    bool preciseAsIs = false;        // answer the two bounds unchanged (a device without a precise range: 0)
    bool globalReset = false;        // GetGlobalResetMode succeeds
    std::uint32_t rawFrameBytes = 0; // 0: from the first resolution, two bytes a pixel
};

// The options that go with CooledModel: heater levels 0..4, light sources 0..3, precise values 10..1000.
FakeOptions CooledOptions();

class FakeModel final : public PLHlperBase {
  public:
    FakeModel(const ModelInfo& info, Implcfg* store, FakeOptions options = {});
    ~FakeModel() override;

    // ---- the call log: one line per model operation, "Name arg arg ..." ----
    std::vector<std::string> Calls() const;
    std::vector<std::string> CallsNamed(const std::string& name) const; // lines of that operation
    std::size_t Count(const std::string& name) const;
    std::string Last(const std::string& name) const; // the last line of that operation, or ""
    void ClearCalls();

    // ---- the scripted sensor ----
    // Frames are flat: every sample = scene x time x gain / (100 x 10,000 us), limited to the depth (8-bit
    // units scaled up for deep formats). The sensor takes the last time and gain written.
    std::atomic<double> scene{40.0};
    std::atomic<std::uint32_t> sensorTime{0};
    std::atomic<std::uint16_t> sensorGain{0};
    // Frame-read results taken in order before the normal answer (1); a frame is filled for every 1.
    void ScriptReads(std::vector<int> results);
    // The same for the reads of still frames only, taken before those of ScriptReads.
    void ScriptStillReads(std::vector<int> results);
    // Trailer the reads append behind the pixels (the bytes are copied after the pixel data).
    void SetTrailer(std::vector<std::uint8_t> trailer);
    // Pixels (x, y in memory rows) every frame read carries at the depth's largest value; set before reads.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> hotPixels;
    std::atomic<std::uint32_t> sequence{0};

    // ---- device state the tests set or read ----
    std::atomic<bool> triggerMode{false};
    RECT sensorRoi{}; // PLHlperGetSensorRoi
    std::uint8_t binning = 1;
    std::vector<std::uint32_t> eepromLengths; // lengths PLHlperEEPROMRead answers in turn (then 0)
    std::atomic<HRESULT> writeResult{S_OK};   // what the exposure and gain writes answer
    // Called inside every exposure ("time") and gain ("gain") write before the sensor takes the value; set it
    // before any thread writes.
    std::function<void(const char* what, std::uint32_t value)> onSensorWrite;
    std::atomic<HRESULT> settingResult{S_OK}; // what the speed, skip and cooler-target writes answer
    // What the fan, cooler, heater, light-source, black-level, denoise, sharpening and level-range writes of
    // a model that has them answer.
    std::atomic<HRESULT> deviceResult{S_OK};
    std::atomic<HRESULT> temperatureResult{S_OK}; // what the temperature read answers, with the value below
    std::atomic<std::int16_t> temperature{-50};
    std::atomic<std::uint32_t> deviceDelayMs{0}; // real time cooler, fan-0 and temperature calls take
    std::atomic<int> busyOverlap{0};             // cooler switching and temperature read seen together
    std::atomic<int> unmarkedCoolerSwitches{
        0}; // cooler switches (fan level 0 among them) without the busy mark
    // Called just before each take of the device-busy mark; set it before any thread takes the mark.
    std::function<void()> onDeviceBusyTake;
    int globalResetMode = 0;
    FakeOptions options;

    // ---- model operations ----
    HRESULT PLHlperOpenUSB() override;
    int PLHlperGrabFrame(FrontBufferSlot* slot, std::uint32_t width, std::uint32_t height, RECT* dataRect,
                         plat::Event* stopEvent, std::uint8_t preview) override;
    bool PLHlperIsCalc2630() override;
    HRESULT PLHlperUpdateRoi(FrontBufferSlot* slot, plat::Event* stopEvent) override;
    void PLHlperSetBitDepth(bool high) override;
    bool PLHlperIsTriggerMode() override;
    void PLHlperGetSensorRoi(RECT* out) override;
    void PLHlperGetRoi(RECT* out) override;
    HRESULT PLHlperSetHZ(int mode) override REQUIRES_SHARED(Contexts());
    HRESULT PLHlperSetSpeed(std::uint16_t level, int force) override REQUIRES_SHARED(Contexts());
    HRESULT PLHlperSetSkip(int skip) override;
    HRESULT PLHlperSetBlackLevel(std::uint16_t value) override;
    HRESULT PLHlperSetCG(std::uint8_t mode) override;
    HRESULT PLHlperSetLowNoise() override;
    HRESULT PLHlperSetExpoTime(std::uint32_t us) override;
    HRESULT PLHlperSetExpoAGain(std::uint16_t percent) override;
    HRESULT PLHlperSetFan(std::uint16_t level) override;
    HRESULT PLHlperSetTEC(int on) override;
    HRESULT PLHlperGetTemperature(std::int16_t* out) override;
    HRESULT PLHlperSetTECTarget(std::int32_t target) override;
    HRESULT PLHlperIspSetMatrix(const double matrix[9]) override;
    HRESULT PLHlperIspSetWB(const std::int32_t gains[3]) override;
    HRESULT PLHlperIspSetBB(const std::int32_t levels[3]) override;
    HRESULT PLHlperIspSetGamma(const std::uint16_t* table) override;
    HRESULT PLHlperIspSetAWBRect(std::uint16_t x, std::uint16_t width, std::uint16_t y,
                                 std::uint16_t height) override;
    HRESULT PLHlperIspSetAERect(std::uint16_t x, std::uint16_t width, std::uint16_t y,
                                std::uint16_t height) override;
    HRESULT PLHlperIspSetABBRect(std::uint16_t x, std::uint16_t width, std::uint16_t y,
                                 std::uint16_t height) override;
    bool PLHlperIspHasBB() override;
    bool PLHlperIsSoftGamma() override;
    bool PLHlperHasUSM() override;
    bool PLHlperHasDenoise() override;
    void PLHlperSetPixelFormat(std::uint8_t format) override;
    HRESULT PLHlperIspEnWB(bool on) override;
    HRESULT PLHlperIspEnMatrix(bool on) override;
    std::uint32_t PLHlperEEPROMRead(std::uint8_t* buffer) override;
    void PLHlperDefaultPreset(PresetRecord* record) override;
    std::uint8_t PLHlperGetBinning() override;
    void PLHlperSetBinning(std::uint8_t binning) override;
    int PLHlperGetCoolingPowerMax() override;
    void PLHlperGetModelValues(int* a, int* b, int* c) override;
    HRESULT PLHlperSetBandwidth(std::uint8_t percent, int flag) override;
    std::uint32_t PLHlperGetPreciseMax() override;
    std::uint32_t PLHlperGetPreciseMin() override;
    HRESULT PLHlperSetDenoise(std::uint8_t level) override;
    HRESULT PLHlperSetUSM(std::uint16_t strength, std::uint8_t radius, std::uint8_t threshold) override;
    HRESULT PLHlperSetHeat(std::uint16_t level) override;
    int PLHlperGetHeatMax() override;
    HRESULT PLHlperSetLightSource(std::uint16_t index) override;
    std::uint16_t PLHlperGetLightSourceMax() override;
    HRESULT PLHlperSetLevelRange(std::uint16_t mode, const RECT* rect, const std::uint16_t low[4],
                                 const std::uint16_t high[4]) override;
    HRESULT PLHlperGetGlobalResetMode(int* out) override;
    HRESULT PLHlperSetGlobalResetMode(int mode) override;

    // Processors the helper sizes its band workers by.
    std::uint32_t processors = 2;

  protected:
    std::uint32_t ProcessorCount() const override { return processors; }
    void BeforeDeviceBusyTake() override {
        if (onDeviceBusyTake) onDeviceBusyTake();
    }

  private:
    void Log(std::string line);
    void DeviceCall(const char* name, std::atomic<int>& inside, std::atomic<int>& other);

    mutable std::mutex logMutex_;
    std::vector<std::string> calls_;
    std::mutex scriptMutex_;
    std::deque<int> reads_, stillReads_;
    std::vector<std::uint8_t> trailer_;
    std::atomic<int> inTec_{0}, inTemperature_{0};
};

// A settings store in memory (an INI store whose file is never written), optionally in RGB white-balance
// mode or with the "god" switch.
std::unique_ptr<Implcfg> MemoryStore(const ModelInfo& info, bool rgb = false, bool god = false);

} // namespace fakes
