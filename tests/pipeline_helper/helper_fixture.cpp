/*
 * Swaps the helper's driver table for recording lambdas and puts the saved table back when the
 * scope ends. The frame drivers do no image work: each adds one line of text with its arguments to
 * the log. Both auto-exposure entries run one shared step, which notes the rectangle and writes
 * the scripted time and gain into the context. The lambdas capture nothing, so they find the log
 * and the script through two file-wide pointers. Those are set only while a ScopedDrivers lives,
 * and only one may live at a time.
 */
#include "tests/pipeline_helper/helper_fixture.h"

#include <sstream>

namespace helpertest {

namespace {

DriverLog* g_log = nullptr;
AeScript* g_ae = nullptr;

// A null rectangle becomes "-", so a log line tells "no rectangle" from an empty one, which reads
// "0,0,0,0".
std::string rectText(const RECT* r) {
    if (!r) return "-";
    std::ostringstream s;
    s << r->left << ',' << r->top << ',' << r->right << ',' << r->bottom;
    return s.str();
}

// A template because the 8-bit and 16-bit contexts differ in type, while the step needs only their
// mutex and parameters. The log's lock is released before the context's is taken, so the two are
// never held together here.
template <class Ctx> bool aeStep(Ctx* ctx, const RECT* roi) {
    AeScript& a = *g_ae;
    g_log->aeRuns.fetch_add(1);
    {
        std::lock_guard<std::mutex> g(g_log->m);
        g_log->lastAeHadRect = roi != nullptr;
        if (roi) g_log->lastAeRect = *roi;
    }
    std::lock_guard<std::mutex> g(ctx->paramMutex);
    if (a.targetTime) ctx->params.expoTime = a.targetTime;
    if (a.targetGain) ctx->params.gain = a.targetGain;
    // The flag is read and cleared in one step, so a script that sets it gets a single "stable"
    // answer and then false until it is set again.
    const bool stable = a.stableOnce;
    a.stableOnce = false;
    return stable;
}

} // namespace

DriverLog& ScopedDrivers::Log() {
    return *g_log;
}
AeScript& ScopedDrivers::Ae() {
    return *g_ae;
}

// The table is copied before the first entry is replaced, so the destructor can restore exactly
// what was there.
ScopedDrivers::ScopedDrivers() : saved_(HelperDrivers()) {
    g_log = new DriverLog;
    g_ae = new AeScript;
    PLHelperDrivers& d = HelperDrivers();
    d.processRaw8 = [](PLContext8*, std::uint8_t*, std::uint8_t*, void*, RECT* roi, std::uint8_t bin,
                       std::uint8_t still) {
        g_log->add("raw8 " + rectText(roi) + " " + std::to_string(bin) + " " + std::to_string(still));
    };
    d.processRaw16 = [](PLContext16*, std::uint16_t*, std::uint8_t*, std::uint16_t*, RECT* roi,
                        std::uint8_t bin, std::uint8_t still) {
        g_log->add("raw16 " + rectText(roi) + " " + std::to_string(bin) + " " + std::to_string(still));
    };
    d.processYuv = [](PLContext8*, std::uint8_t*, RECT* roi, std::uint8_t bin, std::uint8_t*) {
        g_log->add("yuv " + rectText(roi) + " " + std::to_string(bin));
    };
    d.processMono8 = [](PLContext8*, std::uint8_t*, std::uint8_t*, void*, RECT* roi, std::uint8_t bin) {
        g_log->add("mono8 " + rectText(roi) + " " + std::to_string(bin));
    };
    d.processMono16 = [](PLContext16*, std::uint16_t*, std::uint8_t*, std::uint16_t*, RECT* roi,
                         std::uint8_t bin) {
        g_log->add("mono16 " + rectText(roi) + " " + std::to_string(bin));
    };
    d.renderStill8 = [](PLContext8*, std::uint8_t*, std::uint8_t* out, std::int32_t ow, std::int32_t oh,
                        std::int32_t w, std::int32_t h) {
        g_log->add("still8 " + std::to_string(ow) + "x" + std::to_string(oh) + " " + std::to_string(w) + "x" +
                   std::to_string(h));
        // A marker byte by which a caller can tell that its own output buffer reached the driver.
        if (out) out[0] = 0xAB;
        return true;
    };
    d.renderStill16 = [](PLContext16*, std::uint16_t*, std::uint8_t*, std::int32_t ow, std::int32_t oh,
                         std::int32_t, std::int32_t) {
        g_log->add("still16 " + std::to_string(ow) + "x" + std::to_string(oh));
        return true;
    };
    d.autoExposure8 = [](PLContext8* ctx, const void*, const RECT* roi, std::size_t) {
        return aeStep(ctx, roi);
    };
    d.autoExposure16 = [](PLContext16* ctx, const void*, const RECT* roi, std::size_t) {
        return aeStep(ctx, roi);
    };
}

ScopedDrivers::~ScopedDrivers() {
    // The table goes back first, so no entry still leads to a lambda that uses the log or script
    // once they are deleted.
    HelperDrivers() = saved_;
    delete g_log;
    delete g_ae;
    g_log = nullptr;
    g_ae = nullptr;
}

} // namespace helpertest
