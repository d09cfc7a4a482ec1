// Pieces shared by the pipeline helper's source files.
#pragma once

#include "pipeline/helper/pl_helper.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <utility>

// A callback of the camera object with its context.
template <class F> struct PLCallbackPair {
    F fn = nullptr;
    void* ctx = nullptr;
};

// Callbacks of the camera object; one mutex guards every pair, so a callback and its context are always taken
// together and a one-shot callback is taken and cleared in one step. Nothing is called under the mutex.
struct PLHlperBase::Callbacks {
    std::mutex m;
    PLCallbackPair<PLExpoChangedCallback> expo;
    PLCallbackPair<PLChromeChangedCallback> chrome;
    PLCallbackPair<PLAwbOnceCallback> awbOnce;
    PLCallbackPair<PLHistogramCallback> hist;
    PLCallbackPair<PLAwbInitCallback> awbInit;
    PLCallbackPair<PLAbbOnceCallback> abbOnce;
    PLCallbackPair<PLCalibrationCallback> ffc;
    PLCallbackPair<PLCalibrationCallback> dfc;
    PLCallbackPair<PLRawHistogramCallback> rawHist;
    PLCallbackPair<PLDemosaicCallback> demosaic;
    PLCallbackPair<PLEventSinkProc> sink;

    template <class F> void Set(PLCallbackPair<F>& pair, F fn, void* ctx) {
        std::lock_guard<std::mutex> g(m);
        pair = {fn, ctx};
    }
    template <class F> PLCallbackPair<F> Get(const PLCallbackPair<F>& pair) {
        std::lock_guard<std::mutex> g(m);
        return pair;
    }
    // Takes a one-shot callback and clears it.
    template <class F> PLCallbackPair<F> Take(PLCallbackPair<F>& pair) {
        std::lock_guard<std::mutex> g(m);
        return std::exchange(pair, PLCallbackPair<F>{});
    }
};

// Runs f on the active context with its type: the 8-bit one when it exists, else the 16-bit one.
template <class F> void PLHlperBase::WithContext(F&& f) const {
    if (PLContext8* c = ctx8)
        f(c);
    else if (PLContext16* d = ctx16)
        f(d);
}

namespace plhelper {

inline const char* yesNo(bool v) {
    return v ? "true" : "false";
}

// Settings store in use: it has a registry key or a property tree.
bool StoreActive(const Implcfg* store);
// White balance by temperature and tint (true) or by RGB gains.
bool StoreTempTint(const Implcfg* store);

// Rows of a colour matrix whose sum differs from 1.0 by more than 0.01 are divided by their sum; a row whose
// sum is 0 is kept as it is.
void NormaliseMatrixRows(const double in[9], double out[9]);

// The device-busy mark (temperature read against cooler switching): taken with an atomic exchange, looked at
// again every 10 ms, given up after PL_DEVICE_BUSY_WAIT_MS; released when the mark goes out of scope.
class DeviceBusyMark {
  public:
    explicit DeviceBusyMark(std::atomic<bool>& flag);
    ~DeviceBusyMark();
    DeviceBusyMark(const DeviceBusyMark&) = delete;
    DeviceBusyMark& operator=(const DeviceBusyMark&) = delete;
    bool held() const { return held_; }

  private:
    std::atomic<bool>& flag_;
    bool held_ = false;
};

// The unit of the helper's black level: the depth of the model's first deep raw format (10, 12, 14 or 16
// bits, by the first of the flags 0x1000, 0x2000 or format 10, 0x4000, 0x8000), 8 bits without one. From it:
// the shift down to 8-bit units (2, 4, 6, 8; 8 without), the factor up from them (4, 16, 64, 256; 1 without)
// and the largest black level (31 in 8-bit units: 124, 496, 1984, 7936; 31 without). The setter, the getter,
// the settings load, the preset clamp and the factory preset all use it.
struct BlackLevelUnit {
    int shift;
    std::uint32_t scale;
    std::uint16_t bound;
};
BlackLevelUnit BlackLevelUnitOf(std::uint64_t modelFlags);

} // namespace plhelper
