// Every setting changed while the camera streams, as a capture program changes them: one application thread
// sets every option the switchboard takes (the codes up to its last one and the coded families above it,
// leaving out those that reset, reload or dump the device) and every setter of the camera's interfaces, first
// to another value and then back to the one it had, while a second thread calls every getter and every
// option's read, the two at the same time. Models of each line and dialect stream small frames on virtual
// time meanwhile, so that the grabber, the pipeline's band workers, the delivery thread and the restarts some
// settings make all run beside the two. Under ThreadSanitizer any field the two sides share without a lock or
// an atomic shows as a race; in every build the stream still delivers frames once the settings are back.
#include "camera/velkor_options.h"
#include "core/runtime/module_globals.h"
#include "platform/clock.h"
#include "sim/catalog_walk.h"
#include "tests/models/camera_fixture.h"
#include "tests/models/stream_helpers.h"
#include "tests/support/start_gate.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace camtest;

// The options that reset the device, load the factory settings, reload the sensor or dump the settings to
// the device: none of them is a setting.
constexpr std::uint32_t kNotSettings[] = {VELKOR_OPTION_FACTORY, VELKOR_OPTION_DEVICE_RESET,
                                          VELKOR_OPTION_RELOAD, VELKOR_OPTION_DUMP_CFG};
// The last code of the plain options, and the first of each coded family (index or type 1).
constexpr std::uint32_t kLastPlainOption = VELKOR_OPTION_POSITION;
constexpr std::uint32_t kCodedOptions[] = {VELKOR_OPTION_SEQUENCER_EXPOTIME | 1,
                                           VELKOR_OPTION_SEQUENCER_EXPOGAIN | 1,
                                           VELKOR_OPTION_EVENT_HARDWARE | 1, VELKOR_OPTION_BLACKLEVEL_SENSOR};

// Every option code put_Option may take, but those above.
std::vector<std::uint32_t> OptionCodes() {
    std::vector<std::uint32_t> codes;
    for (std::uint32_t c = 1; c <= kLastPlainOption; ++c)
        if (std::find(std::begin(kNotSettings), std::end(kNotSettings), c) == std::end(kNotSettings))
            codes.push_back(c);
    codes.insert(codes.end(), std::begin(kCodedOptions), std::end(kCodedOptions));
    return codes;
}

// A value of option `code` other than `now` that the option takes on some model.
std::int32_t OtherOptionValue(std::uint32_t code, std::int32_t now) {
    switch (code) {
    case VELKOR_OPTION_ROTATE:
        return now == 180 ? 0 : 180;
    case VELKOR_OPTION_AUTOEXP_THRESHOLD:
        return now == 5 ? 6 : 5;
    case VELKOR_OPTION_HEARTBEAT:
        return now == 1000 ? 0 : 1000;
    case VELKOR_OPTION_NOPACKET_TIMEOUT:
        return now == 5000 ? 0 : 5000;
    case VELKOR_OPTION_BINNING:
        return now == 2 ? 1 : 2;
    case VELKOR_OPTION_FRAMERATE:
        return now == 30 ? 0 : 30;
    case VELKOR_OPTION_BANDWIDTH:
        return now == 50 ? 100 : 50;
    case VELKOR_OPTION_TECTARGET:
        return now - 10;
    case VELKOR_OPTION_DENOISE:
        return now == 50 ? 0 : 50;
    case VELKOR_OPTION_SHARPENING:
        return now == 0 ? (100 | (2 << 16) | (3 << 24)) : 0;
    case VELKOR_OPTION_SEQUENCER_NUMBER:
        return now == 2 ? 1 : 2;
    case VELKOR_OPTION_DDR_DEPTH:
        return now == 1 ? 0 : 1;
    case VELKOR_OPTION_PRECISE_FRAMERATE:
        return now > 10 ? now - 10 : now + 10;
    case VELKOR_OPTION_SEQUENCER_EXPOTIME | 1:
        return 1000;
    case VELKOR_OPTION_SEQUENCER_EXPOGAIN | 1:
        return 100;
    case VELKOR_OPTION_BLACKLEVEL:
    case VELKOR_OPTION_BLACKLEVEL_SENSOR:
        return now == 4 ? 0 : 4;
    case VELKOR_OPTION_FLUSH:
        return 3;
    default:
        return now ? 0 : 1;
    }
}

// One setting: its name and a change to the other value (`other`) or back to the value read at the start.
struct Setting {
    std::string name;
    std::function<HRESULT(bool other)> put;
    bool option = false; // an option given a value some models refuse
};

// The options as settings, with the values they read at the start; write-only options are set to their
// other value both ways.
void AddOptions(BaseImpl* cam, std::vector<Setting>& out) {
    for (std::uint32_t code : OptionCodes()) {
        std::int32_t now = 0;
        const bool readable = cam->get_Option(code, &now) == S_OK;
        const std::int32_t other = OtherOptionValue(code, now);
        out.push_back({"option " + std::to_string(code),
                       [cam, code, now, other, readable](bool o) {
                           return cam->put_Option(code, o || !readable ? other : now);
                       },
                       true});
    }
}

// A pair of values of one setter: the one read at the start and another.
template <class T> T Other(T now, T a, T b) {
    return now == a ? b : a;
}

// Every setter of the camera's interfaces, with the values its getter reads at the start.
void AddSetters(BaseImpl* cam, std::vector<Setting>& out) {
    auto add = [&out](const char* name, std::function<HRESULT(bool)> put) { out.push_back({name, put}); };
    std::uint32_t expo = 0, expoMin = 0, expoMax = 0, expoDef = 0;
    cam->get_ExpoTime(&expo);
    cam->get_ExpoTimeRange(&expoMin, &expoMax, &expoDef);
    const std::uint32_t shortExpo = std::max(expoMin, std::min<std::uint32_t>(expoMax, 1000));
    add("ExpoTime", [=](bool o) { return cam->put_ExpoTime(o ? Other(expo, shortExpo, expoMin) : expo); });
    std::uint16_t gain = 0, gainMin = 0, gainMax = 0, gainDef = 0;
    cam->get_ExpoAGain(&gain);
    cam->get_ExpoAGainRange(&gainMin, &gainMax, &gainDef);
    add("ExpoAGain", [=](bool o) {
        return cam->put_ExpoAGain(
            o ? Other(gain, gainMin, static_cast<std::uint16_t>((gainMin + gainMax) / 2)) : gain);
    });
    std::int32_t aeOn = 0;
    cam->get_AutoExpoEnable(&aeOn);
    add("AutoExpoEnable", [=](bool o) { return cam->put_AutoExpoEnable(o ? !aeOn : aeOn); });
    std::uint16_t aeTarget = 0;
    cam->get_AutoExpoTarget(&aeTarget);
    add("AutoExpoTarget", [=](bool o) {
        return cam->put_AutoExpoTarget(o ? Other<std::uint16_t>(aeTarget, 100, 140) : aeTarget);
    });
    std::uint32_t aeMaxTime = 0, aeMinTime = 0;
    std::uint16_t aeMaxGain = 0, aeMinGain = 0;
    cam->get_AutoExpoMax(&aeMaxTime, &aeMaxGain);
    cam->get_AutoExpoMin(&aeMinTime, &aeMinGain);
    add("AutoExpoMax", [=](bool o) {
        return cam->put_AutoExpoMax(o ? std::max(aeMinTime, aeMaxTime / 2) : aeMaxTime, aeMaxGain);
    });
    add("AutoExpoMin",
        [=](bool o) { return cam->put_AutoExpoMin(o ? aeMinTime + 1 : aeMinTime, aeMinGain); });
    struct IntSetting {
        const char* name;
        HRESULT (BaseImpl::*get)(std::int32_t*);
        HRESULT (BaseImpl::*put)(std::int32_t);
        std::int32_t a, b;
    };
    const IntSetting ints[] = {
        {"Hue", &BaseImpl::get_Hue, &BaseImpl::put_Hue, 0, 30},
        {"Saturation", &BaseImpl::get_Saturation, &BaseImpl::put_Saturation, 128, 200},
        {"Brightness", &BaseImpl::get_Brightness, &BaseImpl::put_Brightness, 0, 10},
        {"Contrast", &BaseImpl::get_Contrast, &BaseImpl::put_Contrast, 0, 10},
        {"Gamma", &BaseImpl::get_Gamma, &BaseImpl::put_Gamma, 100, 120},
        {"VFlip", &BaseImpl::get_VFlip, &BaseImpl::put_VFlip, 0, 1},
        {"HFlip", &BaseImpl::get_HFlip, &BaseImpl::put_HFlip, 0, 1},
        {"Negative", &BaseImpl::get_Negative, &BaseImpl::put_Negative, 0, 1},
        {"Chrome", &BaseImpl::get_Chrome, &BaseImpl::put_Chrome, 0, 1},
        {"HZ", &BaseImpl::get_HZ, &BaseImpl::put_HZ, 0, 2},
        {"Skip", &BaseImpl::get_Skip, &BaseImpl::put_Skip, 0, 1},
        {"VignetEnable", &BaseImpl::get_VignetEnable, &BaseImpl::put_VignetEnable, 0, 1},
        {"VignetAmountInt", &BaseImpl::get_VignetAmountInt, &BaseImpl::put_VignetAmountInt, 0, 50},
        {"VignetStartInt", &BaseImpl::get_VignetStartInt, &BaseImpl::put_VignetStartInt, 0, 50},
        {"AERectBlink", &BaseImpl::get_AERectBlink, &BaseImpl::put_AERectBlink, 0, 1},
        {"BitDepth", &BaseImpl::get_BitDepth, &BaseImpl::put_BitDepth, 0, 1},
        {"PixelFormat", &BaseImpl::get_PixelFormat, &BaseImpl::put_PixelFormat, 0, 2},
        {"RealTime", &BaseImpl::get_RealTime, &BaseImpl::put_RealTime, 0, 1},
        {"TEC", &BaseImpl::get_TEC, &BaseImpl::put_TEC, 0, 1},
        {"TECTarget", &BaseImpl::get_TECTarget, &BaseImpl::put_TECTarget, 0, -100},
        {"FfcStatus", &BaseImpl::get_FfcStatus, &BaseImpl::put_FfcStatus, 0, -1},
        {"DfcStatus", &BaseImpl::get_DfcStatus, &BaseImpl::put_DfcStatus, 0, -1},
    };
    for (const IntSetting& s : ints) {
        std::int32_t now = 0;
        (cam->*s.get)(&now);
        const std::int32_t other = Other(now, s.a, s.b);
        add(s.name, [cam, s, now, other](bool o) { return (cam->*s.put)(o ? other : now); });
    }
    double amount = 0, start = 0;
    cam->get_VignetAmount(&amount);
    cam->get_VignetStart(&start);
    add("VignetAmount", [=](bool o) { return cam->put_VignetAmount(o ? Other(amount, 0.25, 0.5) : amount); });
    add("VignetStart", [=](bool o) { return cam->put_VignetStart(o ? Other(start, 0.25, 0.5) : start); });
    std::uint16_t speed = 0;
    cam->get_Speed(&speed);
    add("Speed", [=](bool o) { return cam->put_Speed(o ? Other<std::uint16_t>(speed, 0, 1) : speed); });
    std::uint16_t fan = 0;
    cam->get_Fan(&fan);
    add("Fan", [=](bool o) { return cam->put_Fan(o ? Other<std::int32_t>(fan, 0, 1) : fan); });
    std::int16_t temperature = 0;
    cam->get_Temperature(&temperature);
    add("Temperature", [=](bool o) { return cam->put_Temperature(o ? -100 : temperature); });
    std::int32_t temp = 0, tint = 0;
    cam->get_TempTint(&temp, &tint);
    add("TempTint", [=](bool o) {
        return o ? cam->put_TempTint(Other(temp, 5000, 6000), Other(tint, 900, 1100))
                 : cam->put_TempTint(temp, tint);
    });
    std::array<std::int32_t, 3> wb{};
    cam->get_WhiteBalanceGain(wb.data());
    const std::array<std::int32_t, 3> wbOther{wb[0] + 20, wb[1] - 10, wb[2] + 10};
    add("WhiteBalanceGain",
        [=](bool o) { return cam->put_WhiteBalanceGain(o ? wbOther.data() : wb.data()); });
    std::array<std::uint16_t, 3> bb{};
    cam->get_BlackBalance(bb.data());
    const std::array<std::uint16_t, 3> bbOther{static_cast<std::uint16_t>(bb[0] + 4),
                                               static_cast<std::uint16_t>(bb[1] + 4),
                                               static_cast<std::uint16_t>(bb[2] + 4)};
    add("BlackBalance", [=](bool o) { return cam->put_BlackBalance(o ? bbOther.data() : bb.data()); });
    const std::array<std::uint16_t, 3> initWb{1000, 1100, 1200}, initWbOther{1200, 1000, 1100};
    add("InitWBGain", [=](bool o) { return cam->put_InitWBGain(o ? initWbOther.data() : initWb.data()); });
    std::array<std::uint16_t, 4> low{}, high{};
    cam->get_LevelRange(low.data(), high.data());
    const std::array<std::uint16_t, 4> lowOther{8, 8, 8, 8}, highOther{240, 240, 240, 240};
    add("LevelRange", [=](bool o) {
        return o ? cam->put_LevelRange(lowOther.data(), highOther.data())
                 : cam->put_LevelRange(low.data(), high.data());
    });
    std::uint16_t lrMode = 0;
    RECT lrRect{};
    std::array<std::uint16_t, 4> low2{}, high2{};
    cam->get_LevelRangeV2(&lrMode, &lrRect, low2.data(), high2.data());
    add("LevelRangeV2", [=](bool o) {
        const RECT r = o ? RECT{0, 0, 64, 64} : lrRect;
        return o ? cam->put_LevelRangeV2(lrMode, &r, lowOther.data(), highOther.data())
                 : cam->put_LevelRangeV2(lrMode, &r, low2.data(), high2.data());
    });
    std::int32_t flags = 0;
    cam->get_ProcessFlag(&flags);
    add("ProcessFlag",
        [=](bool o) { return cam->put_ProcessFlag(static_cast<std::uint8_t>(o ? flags ^ 1 : flags)); });
    std::array<std::uint32_t, 2> modeTime{};
    cam->get_ModeTime(0, &modeTime[0]);
    cam->get_ModeTime(1, &modeTime[1]);
    add("ModeTime", [=](bool o) {
        const HRESULT a = cam->put_ModeTime(0, o ? shortExpo : modeTime[0]);
        const HRESULT b = cam->put_ModeTime(1, o ? shortExpo : modeTime[1]);
        return FAILED(a) ? a : b;
    });
    const double matrix[9] = {1.1, -0.05, -0.05, -0.05, 1.1, -0.05, -0.05, -0.05, 1.1};
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    add("ColorMatrix", [=](bool o) { return cam->put_ColorMatrix(o ? matrix : identity); });
    auto tables = std::make_shared<std::pair<std::vector<std::uint8_t>, std::vector<std::uint16_t>>>();
    for (int i = 0; i < 256; ++i)
        tables->first.push_back(static_cast<std::uint8_t>(255 - i));
    for (int i = 0; i < 65536; ++i)
        tables->second.push_back(static_cast<std::uint16_t>(65535 - i));
    add("Linear", [=](bool o) {
        return o ? cam->put_Linear(tables->first.data(), tables->second.data())
                 : cam->put_Linear(nullptr, nullptr);
    });
    add("Curve", [=](bool o) {
        return o ? cam->put_Curve(tables->first.data(), tables->second.data())
                 : cam->put_Curve(nullptr, nullptr);
    });
    struct RectSetting {
        const char* name;
        HRESULT (BaseImpl::*get)(RECT*);
        HRESULT (BaseImpl::*put)(const RECT*);
    };
    const RectSetting rects[] = {{"AWBRect", &BaseImpl::get_AWBRect, &BaseImpl::put_AWBRect},
                                 {"AERect", &BaseImpl::get_AERect, &BaseImpl::put_AERect},
                                 {"ABBRect", &BaseImpl::get_ABBRect, &BaseImpl::put_ABBRect},
                                 {"AllRects", &BaseImpl::get_AllRects, &BaseImpl::put_AllRects}};
    for (const RectSetting& s : rects) {
        RECT now{};
        (cam->*s.get)(&now);
        add(s.name, [cam, s, now](bool o) {
            const RECT r = o ? RECT{16, 16, 112, 112} : now;
            return (cam->*s.put)(&r);
        });
    }
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
    cam->get_Roi(&x, &y, &w, &h);
    add("Roi", [=](bool o) { return o ? cam->put_Roi(240, 12, 240, 240) : cam->put_Roi(x, y, w, h); });
    std::uint32_t still = 0;
    if (cam->get_eStillSize(&still) == S_OK)
        add("eStillSize", [=](bool) { return cam->put_eStillSize(still); });
    add("NoFrameRateLimit", [=](bool o) {
        cam->put_NoFrameRateLimit(o);
        return S_OK;
    });
    add("GrabErrorTolerance",
        [=](bool o) { return o ? cam->EnableGrabErrorTolerance(-4) : cam->DisableGrabErrorTolerance(-4); });
    add("AwbOnce", [=](bool) { return cam->AwbOnce(nullptr, nullptr); });
    add("AbbOnce", [=](bool) { return cam->AbbOnce(nullptr, nullptr); });
    add("AwbInit", [=](bool) { return cam->AwbInit(nullptr, nullptr); });
    add("LevelRangeAuto", [=](bool) { return cam->LevelRangeAuto(); });
}

// Every getter once, the frame counters first, and every option's read.
void ReadEverything(BaseImpl* cam, const std::vector<std::uint32_t>& codes) {
    std::int32_t i = 0, j = 0, k = 0;
    std::uint32_t u = 0, v = 0, w = 0, z = 0, q = 0;
    std::uint16_t s = 0, t = 0, r = 0;
    std::int16_t temperature = 0;
    double d = 0;
    RECT rect{};
    std::array<std::int32_t, 3> wb{};
    std::array<std::uint16_t, 4> low{}, high{};
    VelkorFrameStatistics statistics{};
    cam->get_FrameStatistics(&statistics);
    cam->get_FrameRate(&u, &v, &w);
    cam->get_FrameRateEx(&u, &v, &w, &z, &q);
    cam->get_GrabStatus();
    using IntGetter = HRESULT (BaseImpl::*)(std::int32_t*);
    for (IntGetter get : {&BaseImpl::get_Hue,
                          &BaseImpl::get_Saturation,
                          &BaseImpl::get_Brightness,
                          &BaseImpl::get_Contrast,
                          &BaseImpl::get_Gamma,
                          &BaseImpl::get_VFlip,
                          &BaseImpl::get_HFlip,
                          &BaseImpl::get_Negative,
                          &BaseImpl::get_Chrome,
                          &BaseImpl::get_HZ,
                          &BaseImpl::get_Skip,
                          &BaseImpl::get_AutoExpoEnable,
                          &BaseImpl::get_VignetEnable,
                          IntGetter{&BaseImpl::get_VignetAmountInt},
                          IntGetter{&BaseImpl::get_VignetStartInt},
                          &BaseImpl::get_AERectBlink,
                          &BaseImpl::get_BitDepth,
                          &BaseImpl::get_PixelFormat,
                          &BaseImpl::get_RealTime,
                          &BaseImpl::get_TEC,
                          &BaseImpl::get_TECTarget,
                          &BaseImpl::get_FfcStatus,
                          &BaseImpl::get_DfcStatus,
                          &BaseImpl::get_ProcessFlag})
        (cam->*get)(&i);
    for (auto get :
         {&BaseImpl::get_AWBRect, &BaseImpl::get_AERect, &BaseImpl::get_ABBRect, &BaseImpl::get_AllRects})
        (cam->*get)(&rect);
    cam->get_ExpoTime(&u);
    cam->get_RealExpoTime(&u);
    cam->get_ExpoTimeRange(&u, &v, &w);
    cam->get_ExpoAGain(&s);
    cam->get_ExpoAGainRange(&s, &t, &r);
    cam->get_AutoExpoTarget(&s);
    cam->get_AutoExpoMax(&u, &s);
    cam->get_AutoExpoMin(&u, &s);
    cam->get_VignetAmount(&d);
    cam->get_VignetStart(&d);
    cam->get_Speed(&s);
    cam->get_MaxSpeed();
    cam->get_MaxBitDepth();
    cam->get_Fan(&s);
    cam->get_FanMaxSpeed();
    cam->get_Temperature(&temperature);
    cam->get_TempTint(&i, &j);
    cam->get_WhiteBalanceGain(wb.data());
    cam->get_BlackBalance(low.data());
    cam->get_LevelRange(low.data(), high.data());
    cam->get_LevelRangeV2(&s, &rect, low.data(), high.data());
    cam->get_ModeTime(0, &u);
    cam->get_ModeTime(1, &u);
    cam->get_Roi(&u, &v, &w, &z);
    cam->get_Size(&i, &j);
    cam->get_FinalSize(&i, &j);
    cam->get_eSize(&u);
    cam->get_StillSize(&i, &j);
    cam->get_eStillSize(&u);
    cam->get_RawFormat(&u, &v);
    cam->get_MonoMode();
    cam->get_MaxRetry();
    cam->get_NominalFrameRate();
    cam->get_ModelValues(&i, &j, &k);
    for (std::uint32_t code : codes)
        cam->get_Option(code, &i);
}

// Frames the delivery thread took (every one, also those the rate limiter drops) and delivered, counted
// without ordering anything between the stream's threads and the test's.
struct FrameCount {
    std::atomic<int> grabbed{0}, delivered{0};

    static void OnRaw(const void*, const RECT*, std::uint32_t, void* ctx) {
        static_cast<FrameCount*>(ctx)->grabbed.fetch_add(1, std::memory_order_relaxed);
    }
    static void OnFrame(const void*, const VelkorFrameInfo*, std::int32_t, void* ctx) {
        static_cast<FrameCount*>(ctx)->delivered.fetch_add(1, std::memory_order_relaxed);
    }
    // Waits until `n` more frames than now were counted; false after 30 seconds.
    static bool WaitForMore(const std::atomic<int>& count, int n) {
        const int until = count.load(std::memory_order_relaxed) + n;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (count.load(std::memory_order_relaxed) < until) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::yield();
        }
        return true;
    }
};

const ModelTableEntry* RowOfFactory(const char* factory) {
    const auto rows = RegisteredModelRows();
    for (std::size_t row = 0; row < rows.size(); ++row)
        if (rows[row].factory && std::strcmp(ModelFactoryName(row), factory) == 0) return &rows[row];
    return nullptr;
}

class SettingsRace : public OnVirtualTime, public CameraTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SettingsRace, EverySettingAndGetterWhileStreaming) {
    FewestSlots slots;
    const ModelTableEntry* row = RowOfFactory(GetParam());
    ASSERT_NE(row, nullptr);
    BaseImpl* cam = OpenModel(row->pid[0]);
    ASSERT_NE(cam, nullptr);
    cam->previewIndex = sim::SmallestResolution(*row->info);
    ASSERT_EQ(cam->put_Roi(0, 0, 240, 240), S_OK);
    const std::vector<std::uint32_t> codes = OptionCodes();
    std::vector<Setting> settings;
    AddOptions(cam, settings);
    AddSetters(cam, settings);

    FrameCount c;
    cam->put_RawCallback(&FrameCount::OnRaw, &c);
    ASSERT_EQ(
        cam->start(nullptr, &FrameCount::OnFrame, nullptr, nullptr, &c, nullptr, nullptr, nullptr, 0, 0),
        S_OK);
    ASSERT_TRUE(c.WaitForMore(c.delivered, 1));

    // Each setting goes to its other value; the grabber reads frames in it (in trigger mode it is triggered
    // instead), and the setting goes back. Meanwhile the getter thread reads everything, over and over, until
    // the setter is done: both start on one signal and run at the same time, never taking turns, so that
    // whatever orders the accesses of the three threads is the camera's own.
    std::atomic<bool> settersDone{false};
    lvxtest::StartGate go(2);
    std::vector<std::string> refused, stalled;
    std::thread setter([&] {
        go.ArriveAndWait();
        for (const Setting& s : settings) {
            if (s.put(true) == E_INVALIDARG && !s.option) refused.push_back(s.name);
            std::int32_t trigger = 0;
            if (cam->get_Option(VELKOR_OPTION_TRIGGER, &trigger) == S_OK && trigger != 0)
                cam->trigger(2);
            else if (!c.WaitForMore(c.grabbed, 2))
                stalled.push_back(s.name);
            s.put(false);
        }
        settersDone = true;
    });
    int reads = 0;
    std::thread getter([&] {
        go.ArriveAndWait();
        do {
            ReadEverything(cam, codes);
            ++reads;
        } while (!settersDone.load());
    });
    setter.join();
    getter.join();
    EXPECT_GE(reads, 2);
    for (const std::string& name : stalled)
        ADD_FAILURE() << "no frame came with " << name << " changed";
    for (const std::string& name : refused)
        ADD_FAILURE() << name << " refused the value it was given";

    EXPECT_TRUE(c.WaitForMore(c.delivered, 2)) << "no frame delivered after the settings came back";
    EXPECT_EQ(cam->stop(), S_OK);
    EXPECT_EQ(cam->close(), S_OK);
}

// One model of each line, together every request dialect.
INSTANTIATE_TEST_SUITE_P(Lines, SettingsRace,
                         ::testing::Values("ImplKelp1CV3::Create", "ImplKelp2C::Create", "ImplKelp3C::Create",
                                           "ImplSorrel5C::Create", "ImplUlmo1C::Create",
                                           "ImplYarrow2C::Create", "ImplYarrow1CX::Create"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             std::string n = p.param;
                             return n.substr(4, n.find(':') - 4);
                         });

} // namespace
