/*
 * Plays the camera underneath the pipeline helper: a model record and a settings store go into the
 * constructor, and the helper then drives the object through the overridden PLHlper operations.
 * Writes are logged as text and answered with results the test has set beforehand. A successful
 * exposure or gain write becomes sensor state, from which the next frame read computes its
 * brightness. The log and the read scripts each have their own mutex and the sensor values are
 * atomic, so a test can look on while other threads work. Options, hot pixels and EEPROM lengths
 * have no lock and must be in place before such threads start.
 */
#include "tests/fakes/fake_model.h"

#include "format/pixel_format.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

namespace fakes {

namespace F = ModelFlag;

namespace {

// Value-initialises the record first, so anything not set here stays zero. Base is added for every
// model. The two previews are deliberately tiny, 64x48 and 32x24, which keeps frame buffers to a
// few kilobytes.
ModelInfo makeInfo(const plat::wchar16* name, std::uint64_t flags, std::uint32_t maxSpeed,
                   std::uint32_t maxFan) {
    ModelInfo m{};
    m.name = name;
    m.flags = flags | F::Base;
    m.maxSpeed = maxSpeed;
    m.previewCount = 2;
    m.stillCount = 0;
    m.maxFan = maxFan;
    m.pixelWidth = m.pixelHeight = 3.75f;
    m.res[0] = {64, 48};
    m.res[1] = {32, 24};
    return m;
}

// Builds one log line by streaming the arguments with a space before each: line("SetSpeed", 2, 1)
// gives "SetSpeed 2 1". An 8-bit integer would be streamed as a character, so callers wrap such
// arguments in unsigned{}.
template <class... T> std::string line(const char* name, T... args) {
    std::ostringstream s;
    s << name;
    ((s << ' ' << args), ...);
    return s.str();
}

} // namespace

// Each record is a function-local static: built once on first use, even with several threads
// calling, and kept at one address until the program ends. That matters because the FakeModel
// constructor hands the address on to its base.
const ModelInfo& ColourTwoFormatModel() {
    static const ModelInfo m = makeInfo(
        LVX_W("FakeC"), F::Raw8 | F::Raw12 | F::BinSkip | F::BlackLevel | F::Roi | F::SoftTrigger, 3, 0);
    return m;
}
const ModelInfo& MonoLevelRangeModel() {
    static const ModelInfo m = makeInfo(LVX_W("FakeM"), F::Raw8 | F::Raw12 | F::Mono | F::LevelRange, 3, 0);
    return m;
}
const ModelInfo& CooledModel() {
    static const ModelInfo m = makeInfo(LVX_W("FakeCool"),
                                        F::Raw8 | F::Raw16 | F::Fan | F::TecOnOff | F::Tec | F::Heater |
                                            F::Precise | F::LightSource | F::LowNoise | F::ConvGain |
                                            F::BlackLevel | F::SoftTrigger | F::Temperature,
                                        3, 2);
    return m;
}
const ModelInfo& ThreeFormatModel() {
    static const ModelInfo m = makeInfo(LVX_W("FakeYuv"), F::Raw8 | F::Raw10 | F::Format6, 3, 0);
    return m;
}
const ModelInfo& IspModel() {
    static const ModelInfo m = makeInfo(LVX_W("FakeIsp"), F::Raw8 | F::Isp, 3, 0);
    return m;
}
const ModelInfo& Plain8BitModel() {
    static const ModelInfo m = makeInfo(LVX_W("Fake8"), F::Raw8 | F::BlackLevel, 3, 0);
    return m;
}

const ModelInfo& Native12Model() {
    static const ModelInfo m = makeInfo(LVX_W("Fake12"), F::Format10 | F::BlackLevel, 3, 0);
    return m;
}

FakeOptions CooledOptions() {
    FakeOptions o;
    o.heatMax = 4;
    o.lightSourceMax = 3;
    o.preciseMin = 10;
    o.preciseMax = 1000;
    return o;
}

// Gives each store a file name of its own, from a counter that rises with each call and the
// address of the model record, so two stores in one process don't share settings.
std::unique_ptr<Implcfg> MemoryStore(const ModelInfo& info, bool rgb, bool god) {
    static std::atomic<int> n{0};
    // A settings file that never exists: the store keeps its values in memory until dump().
    const std::filesystem::path p = lvxtest::TempPath(
        "lvx-fake-never",
        std::to_string(n++) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(&info)) + ".ini");
    // Addresses repeat from run to run where there is no address randomisation (Wine): a file an earlier
    // run's store dumped under this name is no part of this one.
    std::error_code gone;
    // The overload with an error code is used because the file is normally absent and a failed
    // removal must not throw; the code itself is ignored.
    std::filesystem::remove(p, gone);
    // The store is described by semicolon-separated text; with both switches it reads
    // "ini=<path>;wb=rgb;god=1".
    std::string text = "ini=" + p.string();
    if (rgb) text += ";wb=rgb";
    if (god) text += ";god=1";
    const plat::wstring16 wide = plat::toWide(text);
    return std::make_unique<Implcfg>(info.name, wide.c_str());
}

// The base is constructed before the member options, so its arguments come from the parameter
// opts; reading options there would read an object not yet built. With rawFrameBytes at 0 the
// first resolution gives 64 * 48 * 2 = 6144 bytes.
FakeModel::FakeModel(const ModelInfo& info, Implcfg* store, FakeOptions opts)
    : PLHlperBase(&info, store, opts.colourCode, info.res[0].width, info.res[0].height, info.previewCount,
                  opts.rawFrameBytes ? opts.rawFrameBytes : info.res[0].width * info.res[0].height * 2, 0, 0,
                  0.5, 1.0, 1.0),
      options(opts) {
    std::copy(opts.gainRange, opts.gainRange + 3, gainRange);
    std::copy(opts.expoRange, opts.expoRange + 3, expoRange);
    aeMaxTime = 350000;
    aeMinTime = 10000;
    aeMaxGain = 500;
    aeMinGain = 100;
    speedLevel = opts.defaultSpeed;
    blackLevel = opts.blackLevel;
    triggerModeTime = 5000000;
    // The default video time is the third entry of expoRange, 10000 unless the test changes it.
    // PLHlperDefaultPreset writes the same value, as it does for the trigger time and speed, so
    // the three need to stay in step.
    videoModeTime = opts.expoRange[2];
    resolutionIndex = 0;
    frameWidth = outputWidth = info.res[0].width;
    frameHeight = outputHeight = info.res[0].height;
}

FakeModel::~FakeModel() = default;

void FakeModel::Log(std::string l) {
    std::lock_guard<std::mutex> g(logMutex_);
    calls_.push_back(std::move(l));
}

std::vector<std::string> FakeModel::Calls() const {
    std::lock_guard<std::mutex> g(logMutex_);
    return calls_;
}

// Matches the bare name or the name followed by a space, so asking for "SetTEC" does not also
// return "SetTECTarget 5". It filters the copy made by Calls(), so the log mutex is not held
// meanwhile and the result is a snapshot.
std::vector<std::string> FakeModel::CallsNamed(const std::string& name) const {
    std::vector<std::string> out;
    for (const std::string& l : Calls())
        if (l == name || l.rfind(name + " ", 0) == 0) out.push_back(l);
    return out;
}

std::size_t FakeModel::Count(const std::string& name) const {
    return CallsNamed(name).size();
}

std::string FakeModel::Last(const std::string& name) const {
    const auto v = CallsNamed(name);
    return v.empty() ? std::string() : v.back();
}

void FakeModel::ClearCalls() {
    std::lock_guard<std::mutex> g(logMutex_);
    calls_.clear();
}

// Replaces the queue, so results left over from an earlier script are dropped rather than played
// first.
void FakeModel::ScriptReads(std::vector<int> results) {
    std::lock_guard<std::mutex> g(scriptMutex_);
    reads_.assign(results.begin(), results.end());
}

void FakeModel::ScriptStillReads(std::vector<int> results) {
    std::lock_guard<std::mutex> g(scriptMutex_);
    stillReads_.assign(results.begin(), results.end());
}

void FakeModel::SetTrailer(std::vector<std::uint8_t> trailer) {
    std::lock_guard<std::mutex> g(scriptMutex_);
    trailer_ = std::move(trailer);
}

// Detects cooler switching and a temperature read running at once. The call raises its own counter
// before looking at the other one, then looks again after the delay to catch a call that began
// meanwhile. One overlap can be counted several times, so busyOverlap tells zero from non-zero and
// is no exact tally.
void FakeModel::DeviceCall(const char* name, std::atomic<int>& inside, std::atomic<int>& other) {
    inside.fetch_add(1);
    if (other.load() > 0) busyOverlap.fetch_add(1);
    if (const std::uint32_t ms = deviceDelayMs.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (other.load() > 0) busyOverlap.fetch_add(1);
    inside.fetch_sub(1);
    (void)name;
}

HRESULT FakeModel::PLHlperOpenUSB() {
    Log("OpenUSB");
    return S_OK;
}

// Results are decided in a fixed order: scripted result, stop event (-2), missing buffer or too
// little room (-1), then a filled frame (1). Scripted failures therefore come back even with a
// null slot, and leave the slot untouched.
int FakeModel::PLHlperGrabFrame(FrontBufferSlot* slot, std::uint32_t width, std::uint32_t height, RECT* rect,
                                plat::Event* stopEvent, std::uint8_t preview) {
    Log(line("GrabFrame", width, height, rect ? 1 : 0, unsigned{preview}));
    std::vector<std::uint8_t> trailer;
    {
        std::lock_guard<std::mutex> g(scriptMutex_);
        // A still read looks in its own queue first and falls back to the common one; a preview
        // read skips the still queue. At most one entry is taken per call: a 1 leaves the loop and
        // goes on to fill the frame, anything else is returned at once.
        for (std::deque<int>* script : {preview ? nullptr : &stillReads_, &reads_}) {
            if (!script || script->empty()) continue;
            const int r = script->front();
            script->pop_front();
            if (r != 1) return r;
            break;
        }
        trailer = trailer_;
    }
    // Checked after the script, so a scripted 1 is used up even when the read is then stopped.
    if (stopEvent && stopEvent->isSet()) return -2;
    if (!slot || !slot->data) return -1;
    std::uint32_t w = width, h = height;
    if (rect) {
        // The rectangle, when given, replaces width and height. The subtraction is done in 64 bits
        // so that extreme edges can't overflow, and a reversed rectangle counts as empty: left 8
        // and right 40 give 32, left 40 and right 8 give 0.
        w = static_cast<std::uint32_t>(std::max<std::int64_t>(std::int64_t{rect->right} - rect->left, 0));
        h = static_cast<std::uint32_t>(std::max<std::int64_t>(std::int64_t{rect->bottom} - rect->top, 0));
    }
    const int format = slot->pixelFormat < kPixelFormatCount ? slot->pixelFormat : 0;
    const std::size_t bpp = PixelFormatBytes[format];
    const std::size_t pixels = std::size_t{w} * h;
    const std::size_t bytes = pixels * bpp;
    // Pixels and trailer must fit together: 64x48 at two bytes with a 10-byte trailer needs 6154
    // bytes. A bufferBytes of 0 means the size is not known, and the check is skipped.
    if (slot->bufferBytes && bytes + trailer.size() > slot->bufferBytes) return -1;
    // Brightness in 8-bit units: scene 40 at time 10000 and gain 100 gives 40, twice the time
    // gives 80, and the result stops at 255. Until both time and gain have been written they are
    // 0, and so are the samples.
    const double v8 = std::min(255.0, scene.load() * double(sensorTime.load()) * double(sensorGain.load()) /
                                          (100.0 * 10000.0));
    if (bpp == 2) {
        const int bits = PixelFormatBits[format];
        // Stretches the 8-bit scale to the depth's full range: at 12 bits, 40 becomes 40 * 4095 /
        // 255, cut to 642, and 255 becomes 4095.
        const auto v = static_cast<std::uint16_t>(v8 * double((1u << bits) - 1) / 255.0);
        auto* p = reinterpret_cast<std::uint16_t*>(slot->data);
        std::fill(p, p + pixels, v);
        // Coordinates count from the corner of the delivered frame, not of the sensor, and pixels
        // outside a smaller frame are skipped instead of being written past its end.
        for (const auto& [x, y] : hotPixels)
            if (x < w && y < h) p[std::size_t{y} * w + x] = static_cast<std::uint16_t>((1u << bits) - 1);
    } else {
        std::memset(slot->data, static_cast<int>(v8), bytes);
        for (const auto& [x, y] : hotPixels)
            if (x < w && y < h) slot->data[std::size_t{y} * w + x] = 255;
    }
    if (!trailer.empty()) std::memcpy(slot->data + bytes, trailer.data(), trailer.size());
    slot->trailerBytes = static_cast<std::uint32_t>(trailer.size());
    slot->flags = FRAME_FLAG_SEQUENCE | FRAME_FLAG_TIMESTAMP;
    // Only filled frames get here, so failed reads leave no gap in the numbering. The first frame
    // has sequence 1 and timestamp 1000.
    slot->sequence = ++sequence;
    slot->timestamp = std::uint64_t{slot->sequence} * 1000;
    return 1;
}

bool FakeModel::PLHlperIsCalc2630() {
    return options.calc2630;
}
HRESULT FakeModel::PLHlperUpdateRoi(FrontBufferSlot*, plat::Event*) {
    Log("UpdateRoi");
    return S_OK;
}
void FakeModel::PLHlperSetBitDepth(bool high) {
    Log(line("SetBitDepth", high ? 1 : 0));
}
bool FakeModel::PLHlperIsTriggerMode() {
    return triggerMode.load();
}
void FakeModel::PLHlperGetSensorRoi(RECT* out) {
    if (out) *out = sensorRoi;
}
void FakeModel::PLHlperGetRoi(RECT* out) {
    if (out) *out = sensorRoi;
}
HRESULT FakeModel::PLHlperSetHZ(int mode) {
    Log(line("SetHZ", mode));
    return PL_SetLightFrquency(static_cast<std::uint32_t>(mode));
}
// Recomputes the exposure through ExpoProcTime when the level changes or force is set. The level
// is kept even when settingResult is a failure.
HRESULT FakeModel::PLHlperSetSpeed(std::uint16_t level, int force) {
    Log(line("SetSpeed", level, force));
    if (force || level != speedLevel) {
        speedLevel = level;
        ExpoProcTime(true);
    }
    return settingResult.load();
}
HRESULT FakeModel::PLHlperSetSkip(int s) {
    Log(line("SetSkip", s));
    return settingResult.load();
}
HRESULT FakeModel::PLHlperSetBlackLevel(std::uint16_t value) {
    Log(line("SetBlackLevel", value));
    return deviceResult.load();
}
HRESULT FakeModel::PLHlperSetCG(std::uint8_t mode) {
    Log(line("SetCG", unsigned{mode}));
    return HasFlag(F::ConvGain) ? S_OK : E_NOTIMPL;
}
HRESULT FakeModel::PLHlperSetLowNoise() {
    Log("SetLowNoise");
    return HasFlag(F::LowNoise) ? S_OK : E_NOTIMPL;
}
// The log line and the hook come before the result is known, so refused writes show up in both. On
// failure sensorTime keeps its old value and later frames keep their brightness; the gain write
// works the same way.
HRESULT FakeModel::PLHlperSetExpoTime(std::uint32_t us) {
    Log(line("SetExpoTime", us));
    if (onSensorWrite) onSensorWrite("time", us);
    const HRESULT hr = writeResult.load();
    if (SUCCEEDED(hr)) sensorTime = us;
    return hr;
}
HRESULT FakeModel::PLHlperSetExpoAGain(std::uint16_t percent) {
    Log(line("SetExpoAGain", percent));
    if (onSensorWrite) onSensorWrite("gain", percent);
    const HRESULT hr = writeResult.load();
    if (SUCCEEDED(hr)) sensorGain = percent;
    return hr;
}
HRESULT FakeModel::PLHlperSetFan(std::uint16_t level) {
    Log(line("SetFan", level));
    // Fan level 0 also clears the cooler's enable register, as on the boards: a cooler switch.
    if (level == 0) {
        DeviceCall("SetFan", inTec_, inTemperature_);
        // The busy mark is read after the simulated delay, so a caller that lets go of it before
        // the call has finished is counted too.
        if (!deviceBusy.load()) unmarkedCoolerSwitches.fetch_add(1);
    }
    return HasFlag(F::Fan) ? deviceResult.load() : E_NOTIMPL;
}
HRESULT FakeModel::PLHlperSetTEC(int on) {
    Log(line("SetTEC", on));
    DeviceCall("SetTEC", inTec_, inTemperature_);
    if (!deviceBusy.load()) unmarkedCoolerSwitches.fetch_add(1);
    return deviceResult.load();
}
// Passes the two counters the other way round from the cooler calls, so either side can notice the
// other. It writes no log line, and on failure *out is left as it was.
HRESULT FakeModel::PLHlperGetTemperature(std::int16_t* out) {
    DeviceCall("GetTemperature", inTemperature_, inTec_);
    const HRESULT hr = temperatureResult.load();
    if (out && SUCCEEDED(hr)) *out = temperature.load();
    return hr;
}
HRESULT FakeModel::PLHlperSetTECTarget(std::int32_t target) {
    Log(line("SetTECTarget", target));
    return settingResult.load();
}
// Only the diagonal goes into the log, which is what tests can compare; the other six coefficients
// are not recorded.
HRESULT FakeModel::PLHlperIspSetMatrix(const double m[9]) {
    Log(line("IspSetMatrix", m[0], m[4], m[8]));
    return S_OK;
}
HRESULT FakeModel::PLHlperIspSetWB(const std::int32_t g[3]) {
    Log(line("IspSetWB", g[0], g[1], g[2]));
    return S_OK;
}
HRESULT FakeModel::PLHlperIspSetBB(const std::int32_t l[3]) {
    Log(line("IspSetBB", l[0], l[1], l[2]));
    return S_OK;
}
// Logs the table's second entry as a short mark of which table arrived, or 0 for a null table.
HRESULT FakeModel::PLHlperIspSetGamma(const std::uint16_t* t) {
    Log(line("IspSetGamma", t ? t[1] : 0));
    return S_OK;
}
HRESULT FakeModel::PLHlperIspSetAWBRect(std::uint16_t x, std::uint16_t w, std::uint16_t y, std::uint16_t h) {
    Log(line("IspSetAWBRect", x, w, y, h));
    return S_OK;
}
HRESULT FakeModel::PLHlperIspSetAERect(std::uint16_t x, std::uint16_t w, std::uint16_t y, std::uint16_t h) {
    Log(line("IspSetAERect", x, w, y, h));
    return S_OK;
}
HRESULT FakeModel::PLHlperIspSetABBRect(std::uint16_t x, std::uint16_t w, std::uint16_t y, std::uint16_t h) {
    Log(line("IspSetABBRect", x, w, y, h));
    return S_OK;
}
bool FakeModel::PLHlperIspHasBB() {
    return options.ispHasBB;
}
bool FakeModel::PLHlperIsSoftGamma() {
    return false;
}
bool FakeModel::PLHlperHasUSM() {
    return options.hasUsm;
}
bool FakeModel::PLHlperHasDenoise() {
    return options.hasDenoise;
}
void FakeModel::PLHlperSetPixelFormat(std::uint8_t format) {
    Log(line("SetPixelFormat", unsigned{format}));
}
HRESULT FakeModel::PLHlperIspEnWB(bool on) {
    Log(line("IspEnWB", on ? 1 : 0));
    return S_OK;
}
HRESULT FakeModel::PLHlperIspEnMatrix(bool on) {
    Log(line("IspEnMatrix", on ? 1 : 0));
    return S_OK;
}
// Hands out lengths only and leaves the buffer unwritten; once the list is used up it answers 0.
std::uint32_t FakeModel::PLHlperEEPROMRead(std::uint8_t*) {
    Log("EEPROMRead");
    if (eepromLengths.empty()) return 0;
    const std::uint32_t n = eepromLengths.front();
    eepromLengths.erase(eepromLengths.begin());
    return n;
}
void FakeModel::PLHlperDefaultPreset(PresetRecord* r) {
    Log("DefaultPreset");
    r->triggerModeTime = 5000000;
    r->videoModeTime = options.expoRange[2];
    r->speed = static_cast<std::uint8_t>(options.defaultSpeed);
    r->fan = HasFlag(F::TecOnOff) ? 1 : 0;
    r->tecTarget = 0;
    std::uint32_t flags;
    // The flags word sits inside params, so it is copied out and back with memcpy, which needs no
    // alignment. Only the format bits are replaced; the others keep what the caller had there.
    std::memcpy(&flags, r->params + 116, 4);
    flags = (flags & ~PL_FLAG_PRESET_FORMAT_MASK) |
            (std::uint32_t{DefaultPixelFormat()} << PL_FLAG_PRESET_FORMAT_SHIFT);
    std::memcpy(r->params + 116, &flags, 4);
    if (HasFlag(F::BlackLevel)) r->blackLevel = 3;
}
std::uint8_t FakeModel::PLHlperGetBinning() {
    return binning;
}
void FakeModel::PLHlperSetBinning(std::uint8_t b) {
    Log(line("SetBinning", unsigned{b}));
    binning = b;
}
int FakeModel::PLHlperGetCoolingPowerMax() {
    return HasFlag(F::TecOnOff) ? 61 : 0;
}
void FakeModel::PLHlperGetModelValues(int* a, int* b, int* c) {
    if (a) *a = 102;
    if (b) *b = 4000;
    if (c) *c = 8000;
}
// The log holds the percentage as asked, while the stored value is held to 1..100: asking for 0
// logs 0 and stores 1.
HRESULT FakeModel::PLHlperSetBandwidth(std::uint8_t percent, int flag) {
    Log(line("SetBandwidth", unsigned{percent}, flag));
    bandwidth = static_cast<std::uint8_t>(std::clamp<int>(percent, 1, 100));
    return S_OK;
}
// Keeps the range non-empty unless preciseAsIs is set: with both options at 0 the minimum becomes
// 1 and the maximum 2, while CooledOptions gives 10 and 1000 unchanged.
std::uint32_t FakeModel::PLHlperGetPreciseMax() {
    if (options.preciseAsIs) return options.preciseMax;
    const std::uint32_t min = PLHlperGetPreciseMin();
    return options.preciseMax > min ? options.preciseMax : min + 1;
}
std::uint32_t FakeModel::PLHlperGetPreciseMin() {
    if (options.preciseAsIs) return options.preciseMin;
    return options.preciseMin ? options.preciseMin : 1;
}
HRESULT FakeModel::PLHlperSetDenoise(std::uint8_t level) {
    Log(line("SetDenoise", unsigned{level}));
    return deviceResult.load();
}
HRESULT FakeModel::PLHlperSetUSM(std::uint16_t strength, std::uint8_t radius, std::uint8_t threshold) {
    Log(line("SetUSM", strength, unsigned{radius}, unsigned{threshold}));
    return deviceResult.load();
}
HRESULT FakeModel::PLHlperSetHeat(std::uint16_t level) {
    Log(line("SetHeat", level));
    return HasFlag(F::Heater) ? deviceResult.load() : E_NOTIMPL;
}
int FakeModel::PLHlperGetHeatMax() {
    return options.heatMax;
}
HRESULT FakeModel::PLHlperSetLightSource(std::uint16_t index) {
    Log(line("SetLightSource", index));
    return HasFlag(F::LightSource) ? deviceResult.load() : E_NOTIMPL;
}
std::uint16_t FakeModel::PLHlperGetLightSourceMax() {
    return options.lightSourceMax;
}
// Only the first of the four low and high values is logged, and a null array is logged as 0.
HRESULT FakeModel::PLHlperSetLevelRange(std::uint16_t mode, const RECT* rect, const std::uint16_t low[4],
                                        const std::uint16_t high[4]) {
    Log(line("SetLevelRange", mode, rect ? 1 : 0, low ? low[0] : 0, high ? high[0] : 0));
    return HasFlag(F::LevelRange) ? deviceResult.load() : E_NOTIMPL;
}
HRESULT FakeModel::PLHlperGetGlobalResetMode(int* out) {
    if (!options.globalReset) return E_NOTIMPL;
    if (out) *out = globalResetMode;
    return S_OK;
}
// Logs before refusing, so a test can see the attempt on a model without global reset, whose
// stored mode stays unchanged.
HRESULT FakeModel::PLHlperSetGlobalResetMode(int mode) {
    Log(line("SetGlobalResetMode", mode));
    if (!options.globalReset) return E_NOTIMPL;
    globalResetMode = mode;
    return S_OK;
}

} // namespace fakes
