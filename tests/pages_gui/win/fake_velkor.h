// A camera object for the pages: every slot of IVelkor and IVelkorStillImage answers E_NOTIMPL (generated
// from the slot tables) except those the pages use, which keep their values here and log every write.
#pragma once

#include "camera/velkor_interfaces.h"
#include "core/catalog/model_info.h"
#include "core/presets/preset_container.h"
#include "tests/support/watchdog.h"

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace pagetest {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Applied to a slot table, this writes one override per slot; the `result` token selects the body
// through LVX_SLOT_NONE_. The parameters stay named but unused, hence the silenced warning.
#define LVX_FAKE_SLOT(iface, kind, result, type, name, params, args)                                         \
    type name params override {                                                                              \
        LVX_SLOT_NONE_##result                                                                               \
    }
// The generated answers sit in a base per interface, so FakeVelkor can override single slots
// without clashing with the generated ones.
struct VelkorNothing : IVelkor {
    LVX_SLOTS_IVelkor(LVX_FAKE_SLOT)
};
struct StillNothing : IVelkorStillImage {
    LVX_SLOTS_IVelkorStillImage(LVX_FAKE_SLOT)
};
struct PresetNothing : IVelkorPreset {
    LVX_SLOTS_IVelkorPreset(LVX_FAKE_SLOT)
};
struct InternalNothing : IVelkorInternalInternal {
    LVX_SLOTS_IVelkorInternalInternal(LVX_FAKE_SLOT)
};
#undef LVX_FAKE_SLOT
#pragma GCC diagnostic pop

// A test sets the public fields to shape the camera, and the page reaches them through
// QueryInterface. Getters read the fields; setters usually log to `writes` first and then store,
// so a later read sees the new value. There is no lock: apart from the thread started by AwbInit,
// calls are expected from one thread at a time.
class FakeVelkor final : public VelkorNothing,
                         public StillNothing,
                         public PresetNothing,
                         public InternalNothing {
  public:
    // What the camera holds.
    std::vector<std::pair<std::int32_t, std::int32_t>> resolutions{{1920, 1080}, {960, 540}, {640, 480}};
    // eSize is an index into `resolutions`, so 1 starts the camera at 960 x 540. With stillCount
    // at 0 each put_eStillSize is refused.
    std::uint32_t eSize = 1, eStillSize = 0, stillCount = 0;
    bool hasStillInterface = true;
    std::uint32_t expoMin = 100, expoMax = 15000000, expoDef = 20000, expoTime = 1000000;
    std::uint16_t gainMin = 100, gainMax = 500, gainDef = 100, gain = 150;
    std::uint32_t maxBitDepth = 12;
    // These two answer options 6 and 21 and are kept outside the `options` map; put_BitDepth
    // changes `deep` as well.
    std::int32_t deep = 1, blackLevel = 10;
    std::int32_t wb[3] = {10, 0, -5};
    // A failing code here makes only the read fail; writes still succeed and are stored.
    // levelReadAnswer works the same way.
    HRESULT wbReadAnswer = S_OK;
    std::int32_t hue = 5, saturation = 100, brightness = -3, contrast = 7, gamma = 90;
    // Monochrome camera (get_MonoMode answers S_OK), monochrome output of a colour camera, level range.
    HRESULT monoMode = S_FALSE;
    std::int32_t chrome = 0;
    std::uint16_t levelLow[4] = {10, 20, 30, 40}, levelHigh[4] = {200, 220, 240, 250};
    HRESULT levelReadAnswer = S_OK;
    // Histograms: the callback the page registered; one histogram is handed over at each request unless
    // `histogramOnRequest` is cleared.
    PLHistogramCallback histogramFn = nullptr;
    // Kept with histogramFn so that a test can deliver a histogram itself when histogramOnRequest
    // is off.
    void* histogramCtx = nullptr;
    bool histogramOnRequest = true;
    float histogram[4][256] = {};
    VelkorChromeCallback chromeFn = nullptr;
    // The chrome callback is only stored; nothing in the fake calls it, not even put_Chrome, so a
    // test has to fire it.
    void* chromeCtx = nullptr;
    // The measurement rectangle and the image it lies in.
    std::int32_t width = 4000, height = 3000;
    HRESULT sizeAnswer = S_OK;
    // Left, top, right, bottom: 1000 x 600 pixels, well inside the 4000 x 3000 image.
    RECT rect{100, 100, 1100, 700};
    std::int32_t hflip = 0, vflip = 0;
    // The writes, in order, as "name value" texts.
    std::vector<std::string> writes;
    std::thread awbThread;
    // Starts at 0 and counts only what the page takes, so a balanced page brings it back to 0.
    std::atomic<long> refs{0};

    // Destroying a std::thread that is still joinable ends the process, and the thread writes to
    // `wb` through `this`, so it has to finish before the members go.
    ~FakeVelkor() {
        if (awbThread.joinable()) lvxtest::Join(awbThread, "the balance thread to end");
    }
    // Gives texts such as "put_ExpoTime 20000", which tests compare literally; a changed format
    // breaks them.
    void log(const char* name, long long v) { writes.push_back(std::string(name) + " " + std::to_string(v)); }

    // Each interface is a separate base with its own address inside the object, so the casts
    // matter. IUnknown goes through IVelkor because the direct conversion would be ambiguous and
    // COM wants the same pointer for it each time. The two has...Interface flags let a test
    // present a camera that lacks still images or presets.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IVelkor)) {
            *ppv = static_cast<IVelkor*>(this);
        } else if (IsEqualIID(iid, IID_IVelkorStillImage) && hasStillInterface) {
            *ppv = static_cast<IVelkorStillImage*>(this);
        } else if (IsEqualIID(iid, IID_IVelkorPreset) && hasPresetInterface) {
            *ppv = static_cast<IVelkorPreset*>(this);
        } else if (IsEqualIID(iid, IID_IVelkorInternalInternal)) {
            *ppv = static_cast<IVelkorInternalInternal*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        // A successful query hands out a reference that the caller has to give back with Release.
        ++refs;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    // Reaching 0 deletes nothing; the object belongs to whoever created it and has to outlive the
    // page's pointers.
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }

    // The comma operator runs from left to right and returns its last operand: the value is
    // stored, then S_OK is the answer. The short accessors below all work this way.
    HRESULT get_eSize(std::uint32_t* i) override { return *i = eSize, S_OK; }
    HRESULT put_eSize(std::uint32_t i) override { return log("put_eSize", i), eSize = i, S_OK; }
    std::uint32_t get_ResolutionNumber() override { return static_cast<std::uint32_t>(resolutions.size()); }
    HRESULT get_Resolution(std::uint32_t i, std::int32_t* w, std::int32_t* h) override {
        // The index is checked before the outputs are touched, so a refused call leaves w and h as
        // they were.
        if (i >= resolutions.size()) return E_INVALIDARG;
        *w = resolutions[i].first;
        *h = resolutions[i].second;
        return S_OK;
    }
    HRESULT get_eStillSize(std::uint32_t* i) override { return *i = eStillSize, S_OK; }
    HRESULT put_eStillSize(std::uint32_t i) override {
        // Logged before the check, so an attempt the camera refuses still shows up in `writes`.
        log("put_eStillSize", i);
        if (stillCount == 0) return E_INVALIDARG;
        eStillSize = i;
        return S_OK;
    }
    std::uint32_t get_StillResolutionNumber() override { return stillCount; }

    // The order of the outputs is minimum, maximum, default; get_ExpoAGainRange follows it too.
    HRESULT get_ExpoTimeRange(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c) override {
        return *a = expoMin, *b = expoMax, *c = expoDef, S_OK;
    }
    HRESULT get_ExpoAGainRange(std::uint16_t* a, std::uint16_t* b, std::uint16_t* c) override {
        return *a = gainMin, *b = gainMax, *c = gainDef, S_OK;
    }
    HRESULT get_ExpoTime(std::uint32_t* t) override { return *t = expoTime, S_OK; }
    // Stored as given, without clamping to the range above, so an out-of-range value from a page
    // stays visible in the log and in the next read.
    HRESULT put_ExpoTime(std::uint32_t t) override { return log("put_ExpoTime", t), expoTime = t, S_OK; }
    // Reports the requested time unchanged; this camera does no rounding.
    HRESULT get_RealExpoTime(std::uint32_t* t) override { return *t = expoTime, S_OK; }
    HRESULT get_ExpoAGain(std::uint16_t* g) override { return *g = gain, S_OK; }
    HRESULT put_ExpoAGain(std::uint16_t g) override { return log("put_ExpoAGain", g), gain = g, S_OK; }
    std::uint32_t get_MaxBitDepth() override { return maxBitDepth; }
    HRESULT get_Option(std::uint32_t o, std::int32_t* v) override {
        if (o == 6) return *v = deep, S_OK;
        if (o == 21) return *v = blackLevel, S_OK;
        const auto it = options.find(o);
        // An option missing from the map counts as unsupported. Erasing an entry is how a test
        // takes a feature away.
        if (it == options.end()) return E_NOTIMPL;
        return *v = it->second, S_OK;
    }
    HRESULT put_Option(std::uint32_t o, std::int32_t v) override {
        // The option number becomes part of the name: writing 2 to option 25 logs "put_Option25
        // 2".
        log(("put_Option" + std::to_string(o)).c_str(), v);
        if (o == 21) blackLevel = v;
        // Only options already present are updated, so a write can't make an unsupported one
        // readable. The answer is S_OK even so, and option 6 is logged without changing `deep`.
        if (options.count(o)) options[o] = v;
        return S_OK;
    }
    HRESULT put_ExpoCallback(VelkorExpoCallback fn, void*) override {
        // The callback is not kept; the log only tells registering (1) from clearing (0).
        return log("put_ExpoCallback", fn ? 1 : 0), S_OK;
    }

    HRESULT get_WhiteBalanceGain(std::int32_t g[3]) override {
        if (FAILED(wbReadAnswer)) return wbReadAnswer;
        for (int i = 0; i < 3; ++i)
            g[i] = wb[i];
        return S_OK;
    }
    HRESULT put_WhiteBalanceGain(const std::int32_t g[3]) override {
        // All three gains go into one entry, for example "put_WhiteBalanceGain 10 0 -5".
        writes.push_back("put_WhiteBalanceGain " + std::to_string(g[0]) + " " + std::to_string(g[1]) + " " +
                         std::to_string(g[2]));
        for (int i = 0; i < 3; ++i)
            wb[i] = g[i];
        return S_OK;
    }
    HRESULT get_Hue(std::int32_t* v) override { return *v = hue, S_OK; }
    HRESULT put_Hue(std::int32_t v) override { return log("put_Hue", v), hue = v, S_OK; }
    HRESULT get_Saturation(std::int32_t* v) override { return *v = saturation, S_OK; }
    HRESULT put_Saturation(std::int32_t v) override { return log("put_Saturation", v), saturation = v, S_OK; }
    HRESULT get_Brightness(std::int32_t* v) override { return *v = brightness, S_OK; }
    HRESULT put_Brightness(std::int32_t v) override { return log("put_Brightness", v), brightness = v, S_OK; }
    HRESULT get_Contrast(std::int32_t* v) override { return *v = contrast, S_OK; }
    HRESULT put_Contrast(std::int32_t v) override { return log("put_Contrast", v), contrast = v, S_OK; }
    HRESULT get_Gamma(std::int32_t* v) override { return *v = gamma, S_OK; }
    HRESULT put_Gamma(std::int32_t v) override { return log("put_Gamma", v), gamma = v, S_OK; }
    HRESULT get_MonoMode() override { return monoMode; }
    HRESULT get_Chrome(std::int32_t* v) override {
        // Compared with S_OK exactly, because S_FALSE, the answer of a colour camera, is a success
        // code too.
        if (monoMode == S_OK) return E_NOTIMPL;
        return *v = chrome, S_OK;
    }
    HRESULT get_LevelRange(std::uint16_t low[4], std::uint16_t high[4]) override {
        if (FAILED(levelReadAnswer)) return levelReadAnswer;
        for (int i = 0; i < 4; ++i)
            low[i] = levelLow[i], high[i] = levelHigh[i];
        return S_OK;
    }
    HRESULT put_LevelRange(const std::uint16_t low[4], const std::uint16_t high[4]) override {
        // The loops store each limit and log it in the same expression, giving "put_LevelRange 10
        // 20 30 40 / 200 220 240 250", low limits before the slash.
        std::string w = "put_LevelRange";
        for (int i = 0; i < 4; ++i)
            w += " " + std::to_string(levelLow[i] = low[i]);
        w += " /";
        for (int i = 0; i < 4; ++i)
            w += " " + std::to_string(levelHigh[i] = high[i]);
        writes.push_back(w);
        return S_OK;
    }
    // Sets the same fixed limits in all four channels, different from the starting ones, so a page
    // that reads back afterwards shows a visible change.
    HRESULT LevelRangeAuto() override {
        log("LevelRangeAuto", 0);
        for (int i = 0; i < 4; ++i)
            levelLow[i] = 16, levelHigh[i] = 235;
        return S_OK;
    }
    HRESULT GetHistogram(PLHistogramCallback fn, void* ctx) override {
        log("GetHistogram", 0);
        histogramFn = fn;
        histogramCtx = ctx;
        // The callback runs inside the request, on the caller's thread, before GetHistogram
        // returns. Clearing histogramOnRequest lets a test call histogramFn later instead.
        if (histogramOnRequest && fn) fn(histogram[0], histogram[1], histogram[2], histogram[3], ctx);
        return S_OK;
    }
    HRESULT put_ChromeCallback(VelkorChromeCallback fn, void* ctx) override {
        log("put_ChromeCallback", fn ? 1 : 0);
        chromeFn = fn;
        chromeCtx = ctx;
        return S_OK;
    }
    // A bell-shaped histogram per channel, for the pictures.
    void FillHistogram() {
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 256; ++i) {
                // Channel c peaks with 1000 at 60 + 30c and falls to half at 25 + 5c on either
                // side. Channel 0 has its peak at 60 and 500 at 35 and 85; channel 3 has them at
                // 150, 110 and 190.
                const double d = (i - 60.0 - 30.0 * c) / (25.0 + 5.0 * c);
                histogram[c][i] = static_cast<float>(1000.0 / (1.0 + d * d));
            }
    }

    HRESULT get_Size(std::int32_t* w, std::int32_t* h) override {
        // A failing sizeAnswer leaves both outputs unset.
        if (FAILED(sizeAnswer)) return sizeAnswer;
        return *w = width, *h = height, S_OK;
    }
    HRESULT get_AllRects(RECT* r) override { return *r = rect, S_OK; }
    HRESULT put_AllRects(const RECT* r) override {
        // Logged as left, top, right, bottom and then stored without a check against the image
        // size, so keeping the rectangle inside is left to the page.
        writes.push_back("put_AllRects " + std::to_string(r->left) + " " + std::to_string(r->top) + " " +
                         std::to_string(r->right) + " " + std::to_string(r->bottom));
        rect = *r;
        return S_OK;
    }
    HRESULT put_AERectBlink(std::int32_t on) override { return log("put_AERectBlink", on), S_OK; }
    HRESULT get_HFlip(std::int32_t* on) override { return *on = hflip, S_OK; }
    HRESULT get_VFlip(std::int32_t* on) override { return *on = vflip, S_OK; }

    // The one-shot balance measures on a camera thread and calls back from there.
    HRESULT AwbInit(VelkorWhiteBalanceGainCallback fn, void* ctx) override {
        log("AwbInit", 0);
        // Assigning to a std::thread that is still joinable ends the process, so a second request
        // first waits for the one before it.
        if (awbThread.joinable()) lvxtest::Join(awbThread, "the previous balance thread to end");
        // `fn` and `ctx` are copied into the thread because AwbInit may return before it runs.
        // `wb` is written without a lock, so a test should read it only after the callback or the
        // join.
        awbThread = std::thread([this, fn, ctx] {
            wb[0] = 33;
            wb[1] = -20;
            wb[2] = 7;
            if (fn) fn(wb, ctx);
        });
        return S_OK;
    }

    // ---- misc, cooling, conversion-gain and preset pages ----
    // Options the camera answers (others: E_NOTIMPL): 25 conversion gain, 32/33 cooling power and its
    // full scale, 54/55 heating maximum and level, 56 low noise.
    std::map<std::uint32_t, std::int32_t> options{{25, 1}, {32, 30}, {33, 61}, {54, 5}, {55, 2}, {56, 1}};
    std::uint16_t speed = 2;
    std::uint32_t maxSpeed = 4;
    std::int32_t skip = 1, bitDepth = 1;
    // Failing codes make the matching reads fail, which is how a test presents a camera without a
    // fan, cooling or sensor; the writes still answer S_OK.
    HRESULT fanAnswer = S_OK, tecAnswer = S_OK, temperatureAnswer = S_OK;
    std::uint16_t fan = 1;
    std::int32_t fanMax = 3, tec = 1, tecTarget = -100;
    std::int16_t temperature = -98;
    // Copied into model.flags at each get_ModelInfo, so tests change this field; a value put
    // straight into model.flags is overwritten.
    std::uint64_t modelFlags = ModelFlag::ConvGain | ModelFlag::ConvGainHdr;
    ModelInfo model{};
    bool hasPresetInterface = true;
    std::vector<PresetRecord> presets;
    plat::wstring16 presetKey = L"Kelp3C";
    // A negative value makes put_Presets return it and leave the list unchanged.
    std::int32_t putPresetsAnswer = 0;

    HRESULT get_Speed(std::uint16_t* v) override { return *v = speed, S_OK; }
    HRESULT put_Speed(std::uint16_t v) override { return log("put_Speed", v), speed = v, S_OK; }
    std::uint32_t get_MaxSpeed() override { return maxSpeed; }
    HRESULT put_Chrome(std::int32_t v) override { return log("put_Chrome", v), chrome = v, S_OK; }
    HRESULT put_HFlip(std::int32_t v) override { return log("put_HFlip", v), hflip = v, S_OK; }
    HRESULT put_VFlip(std::int32_t v) override { return log("put_VFlip", v), vflip = v, S_OK; }
    HRESULT get_Skip(std::int32_t* v) override { return *v = skip, S_OK; }
    HRESULT put_Skip(std::int32_t v) override { return log("put_Skip", v), skip = v, S_OK; }
    HRESULT get_BitDepth(std::int32_t* v) override { return *v = bitDepth, S_OK; }
    HRESULT put_BitDepth(std::int32_t v) override {
        // Sets `deep` as well, so a later read of option 6 agrees with the new depth.
        return log("put_BitDepth", v), bitDepth = deep = v, S_OK;
    }

    HRESULT get_Fan(std::uint16_t* v) override {
        // The failure code takes precedence over the null check, so a camera without a fan answers
        // the same for a null pointer.
        if (FAILED(fanAnswer)) return fanAnswer;
        return v ? (*v = fan, S_OK) : E_POINTER;
    }
    HRESULT put_Fan(std::int32_t v) override {
        log("put_Fan", v);
        fan = static_cast<std::uint16_t>(v);
        // This side effect adds no "put_TEC" entry, so `writes` holds only what the page itself
        // asked for. Turning the fan on again does not restart the cooling.
        if (v == 0 && tecAnswer == S_OK) tec = 0; // the camera stops cooling without its fan
        return S_OK;
    }
    std::int32_t get_FanMaxSpeed() override { return fanMax; }
    HRESULT get_TEC(std::int32_t* v) override {
        if (FAILED(tecAnswer)) return tecAnswer;
        return v ? (*v = tec, S_OK) : E_POINTER;
    }
    HRESULT put_TEC(std::int32_t v) override { return log("put_TEC", v), tec = v, S_OK; }
    HRESULT get_TECTarget(std::int32_t* v) override {
        return FAILED(tecAnswer) ? tecAnswer : (*v = tecTarget, S_OK);
    }
    HRESULT put_TECTarget(std::int32_t v) override { return log("put_TECTarget", v), tecTarget = v, S_OK; }
    HRESULT get_Temperature(std::int16_t* v) override {
        return FAILED(temperatureAnswer) ? temperatureAnswer : (*v = temperature, S_OK);
    }

    HRESULT get_ModelInfo(const ModelInfo** info) override {
        // The page receives a pointer to the member, not a copy, so it is valid only as long as
        // the fake, and a later call refreshes the flags in place.
        model.flags = modelFlags;
        *info = &model;
        return S_OK;
    }

    std::int32_t get_PresetCount() override { return static_cast<std::int32_t>(presets.size()); }
    HRESULT get_PresetModelName(plat::wchar16* name) override {
        // At most 64 characters are written, so the caller's buffer has to be that large.
        plat::wideCopy(name, 64, presetKey);
        return S_OK;
    }
    HRESULT get_Preset(std::uint32_t i, PresetRecord* r) override {
        if (i >= presets.size()) return E_INVALIDARG;
        *r = presets[i];
        return S_OK;
    }
    std::int32_t SavePreset(const plat::wchar16* name) override {
        // Logs the count before adding, which is the index the new preset will get: the first save
        // reads "SavePreset 0".
        log("SavePreset", static_cast<long long>(presets.size()));
        // An empty name is refused before the search for duplicates; both refusals leave the list
        // as it was.
        if (!name[0]) return PRESET_E_EMPTY_NAME;
        for (const auto& p : presets)
            if (plat::wstring16(p.name) == name) return PRESET_E_SAME_NAME;
        PresetRecord r{};
        plat::wideCopy(r.name, PresetRecord::kNameChars, name);
        // The current speed is captured, narrowed to the 8 bits of the record, so LoadPreset can
        // bring it back.
        r.speed = static_cast<std::uint8_t>(speed);
        r.binning = 1;
        presets.push_back(r);
        return 0;
    }
    std::int32_t LoadPreset(std::int32_t i) override {
        log("LoadPreset", i);
        // The size is cast to signed so that -1 is not taken for a huge index and reaches the next
        // line.
        if (i >= static_cast<std::int32_t>(presets.size())) return PRESET_E_GENERIC;
        // A negative index stands for no stored preset and sets the speed to 0.
        speed = i < 0 ? 0 : presets[static_cast<std::size_t>(i)].speed;
        return 0;
    }
    std::int32_t OverwritePreset(std::uint32_t i) override {
        log("OverwritePreset", i);
        if (i >= presets.size()) return PRESET_E_GENERIC;
        // Only the speed is replaced; the name and the other fields of the record stay.
        presets[i].speed = static_cast<std::uint8_t>(speed);
        return 0;
    }
    std::int32_t put_Presets(const PresetRecord* records, std::uint32_t count) override {
        log("put_Presets", count);
        if (putPresetsAnswer < 0) return putPresetsAnswer;
        // Replaces the whole list instead of adding to it, so a count of 0 empties it.
        presets.assign(records, records + count);
        return 0;
    }
};

} // namespace pagetest
