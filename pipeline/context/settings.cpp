// Loading and saving the context's persistent settings, in the store's key order with its types and ranges.
#include "pipeline/context/pl_context.h"
#include "pipeline/context/settings_store.h"
#include "pipeline/util/numeric.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace {

// Reads answered by a camera without a settings store: every read is its default, writes go nowhere.
class DefaultsOnly final : public PLSettingsStore {
  public:
    // True here sends loadImpl down the temperature/tint branch, so without a store the three RGB
    // gains keep their current values.
    bool wbTempTint() const override { return true; }
    bool aeDefault() const override { return true; }
    // The caller passes no default to this overload, so 0 stands in for it and both demosaic
    // choices become 0.
    std::uint8_t getU8(const char*) override { return 0; }
    std::uint8_t getU8(const char*, std::uint8_t def, std::uint8_t, std::uint8_t) override { return def; }
    std::uint16_t getU16(const char*, std::uint16_t def, std::uint16_t, std::uint16_t) override {
        return def;
    }
    std::uint32_t getU32(const char*, std::uint32_t def, std::uint32_t, std::uint32_t) override {
        return def;
    }
    int getInt(const char*, int def, int, int) override { return def; }
    int getIntUnsigned(const char*, int def, int, int) override { return def; }
    int getRectEdge(const char*, int def) override { return def; }
    void putU8(const char*, std::uint8_t) override {}
    void putU16(const char*, std::uint16_t) override {}
    void putU32(const char*, std::uint32_t) override {}
    void putInt(const char*, int) override {}
    void putLong(const char*, std::int32_t) override {}
    void putULong(const char*, std::uint32_t) override {}
};

// Rows are the AE, white balance and black balance rectangles; columns are left, top, right,
// bottom. Loading and saving both index this table, so the rectangle arrays they build must keep
// the same row order.
const char* const kRectKeys[3][4] = {
    {"AERectLeft", "AERectTop", "AERectRight", "AERectBottom"},
    {"AWBRectLeft", "AWBRectTop", "AWBRectRight", "AWBRectBottom"},
    {"ABBRectLeft", "ABBRectTop", "ABBRectRight", "ABBRectBottom"},
};

// Load and save share this so that they agree on the key. With perResolutionExposure set and
// resolutionIndex 2 the key is "ExposureTime2"; otherwise all resolutions share "ExposureTime".
// The longest int needs 11 characters, which with the 12 of the prefix and the final zero fits in
// 32.
void exposureKey(const PLContextBase* ctx, char (&key)[32]) {
    if (ctx->perResolutionExposure)
        std::snprintf(key, sizeof key, "ExposureTime%d", static_cast<int>(ctx->resolutionIndex));
    else
        std::snprintf(key, sizeof key, "ExposureTime");
}

// Builds a complete new parameter block in a local copy, publishes it under paramMutex and then
// applies it. Starting from the current block keeps fields and flags that no key covers. It is a
// template so that PL_ApplyParams receives the concrete context type.
template <class Ctx> void loadImpl(Ctx* ctx) {
    if (!ctx) return;
    DefaultsOnly none;
    // The reference may point at the local fallback, so st must not be kept beyond this call.
    PLSettingsStore& st = ctx->settings ? *ctx->settings : none;
    const bool tt = st.wbTempTint();
    PLParamBlock b;
    {
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        b = ctx->params;
    }
    // Seeded with the current gains because the write-back below is unconditional: the
    // temperature/tint and mono paths then put the same numbers back.
    std::int32_t wb[3] = {ctx->wbGain[0], ctx->wbGain[1], ctx->wbGain[2]};

    if (ctx->colour) {
        // This read has no range, so the check after it does the limiting: a stored 7 becomes 0,
        // while 4 is kept.
        b.demosaicVideo = st.getU8("VideoDemosaic");
        if (b.demosaicVideo >= 5) b.demosaicVideo = 0;
        b.demosaicStill = st.getU8("StillDemosaic");
        if (b.demosaicStill >= 5) b.demosaicStill = 0;
    }
    b.aeMode = static_cast<std::uint32_t>(st.getInt("AutoExposureEnable", st.aeDefault() ? 1 : 0, 0, 1));
    b.aeTarget = st.getU8("AutoExposureTarget", 120, 16, 220);
    char key[32];
    exposureKey(ctx, key);
    // Default and limits come from the context, not from constants, so they have to be set before
    // settings are loaded.
    b.expoTime = st.getU32(key, ctx->expoDefault, ctx->expoMin, ctx->expoMax);
    b.gain =
        st.getU16("ExposureAGain", static_cast<std::uint16_t>(ctx->gainDefault), ctx->gainMin, ctx->gainMax);
    if (ctx->colour) {
        if (tt) {
            b.temperature = static_cast<std::int32_t>(st.getU32("WhiteBalanceTemp", 6503, 2000, 15000));
            b.tint = static_cast<std::int32_t>(st.getU32("WhiteBalanceTint", 1000, 200, 2500));
        } else {
            // The store keeps gains centred on 0 and the context keeps them centred on 128:
            // -127..127 becomes 1..255, and a missing key gives 128. PL_SaveSettings subtracts the
            // same 128.
            wb[0] = st.getInt("WBGainR", 0, -127, 127) + 128;
            wb[1] = st.getInt("WBGainG", 0, -127, 127) + 128;
            wb[2] = st.getInt("WBGainB", 0, -127, 127) + 128;
        }
        b.hue = st.getInt("Hue", 0, -180, 180);
        b.saturation = st.getInt("Saturation", 128, 0, 255);
        b.brightness = st.getInt("Brightness", 0, -64, 64);
        b.chrome = static_cast<std::uint8_t>(st.getInt("MonochromeEnable", 0, 0, 1));
    } else {
        char bbKey[16];
        // Each pixel format has its own level, for example "BBG3" for format 3, because the valid
        // range depends on the sample depth.
        std::snprintf(bbKey, sizeof bbKey, "BBG%u", static_cast<unsigned>(ctx->pixelFormat));
        const std::uint32_t top = MaxSampleValue(ctx->bitDepth);
        // The block keeps levels as signed 16-bit numbers.
        const std::uint16_t v = std::min<std::uint16_t>(
            st.getU16(bbKey, 0, 0, static_cast<std::uint16_t>(top)), static_cast<std::uint16_t>(0x7FFF));
        b.blackBalance[0] = b.blackBalance[1] = b.blackBalance[2] = static_cast<std::int16_t>(v);
        // A mono sensor reads none of the colour keys. These are the same values as the colour
        // defaults above, except that chrome is fixed at 1.
        b.hue = 0;
        b.saturation = 128;
        b.brightness = 0;
        b.chrome = 1;
        b.temperature = 6503;
        b.tint = 1000;
    }
    b.contrast = st.getInt("Contrast", 0, -100, 100);
    b.gamma = st.getInt("Gamma", 100, 20, 180);
    b.mirror = static_cast<std::uint32_t>(st.getIntUnsigned("MirrorDirection", 0, 0, 3));
    // The default is the value already in the block, so a missing key leaves the policy as it was;
    // the threshold and hz below work the same way.
    b.aePolicy = st.getU8("AePolicy", b.aePolicy, 0, 3);
    b.aeThreshold =
        st.getU8("AeThreshold", static_cast<std::uint8_t>(std::clamp(b.aeThreshold, 0, 255)), 2, 15);
    // The order must match the rows of kRectKeys, or one rectangle would be loaded from the keys
    // of another.
    RECT* rects[3] = {&b.aeRect, &b.wbRect, &b.bbRect};
    for (int r = 0; r < 3; ++r) {
        rects[r]->left = st.getRectEdge(kRectKeys[r][0], PL_DEFAULT_SETTING_RECT.left);
        rects[r]->top = st.getRectEdge(kRectKeys[r][1], PL_DEFAULT_SETTING_RECT.top);
        rects[r]->right = st.getRectEdge(kRectKeys[r][2], PL_DEFAULT_SETTING_RECT.right);
        rects[r]->bottom = st.getRectEdge(kRectKeys[r][3], PL_DEFAULT_SETTING_RECT.bottom);
    }
    b.hz = static_cast<std::uint32_t>(st.getIntUnsigned("HZ50", static_cast<int>(b.hz), 0, 2));
    if (st.getU32("Negative", b.flags & PL_FLAG_NEGATIVE, 0, 1))
        b.flags |= PL_FLAG_NEGATIVE;
    else
        b.flags &= ~PL_FLAG_NEGATIVE;
    // Without the feature the key is not read and the flag stays as the block had it.
    if (ctx->lowNoiseAvailable) {
        if (st.getU32("LowNoise", ctx->lowNoiseDefault, 0, 1))
            b.flags |= PL_FLAG_LOWNOISE;
        else
            b.flags &= ~PL_FLAG_LOWNOISE;
    }
    if (ctx->conversionGainAvailable) {
        const std::uint32_t cg = st.getU32("CG", ctx->conversionGainDefault, 0, 2);
        // Both bits are cleared first so that the old choice cannot survive beside the new one: 0
        // leaves both clear, 1 sets CG1 and 2 sets CG2.
        b.flags &= ~(PL_FLAG_CG1 | PL_FLAG_CG2);
        if (cg & 1) b.flags |= PL_FLAG_CG1;
        if (cg & 2) b.flags |= PL_FLAG_CG2;
    }
    // The range admits every 32-bit number; the comparisons below do the checking. A stored 45
    // matches none of them and ends as no rotation, since the mask is cleared first.
    const std::uint32_t rot = st.getU32("Rotate", 0, 0, 0xFFFFFFFFu);
    b.flags &= ~PL_FLAG_ROTATE_MASK;
    if (rot == 90) b.flags |= PL_FLAG_ROTATE90;
    if (rot == 180) b.flags |= PL_FLAG_ROTATE180;
    if (rot == 270) b.flags |= PL_FLAG_ROTATE270;
    const std::uint32_t tm = st.getU32("ToneMapping", 2, 0, 2);
    if (tm == 1) b.flags |= PL_FLAG_TONEMAP1;
    if (tm == 2) b.flags |= PL_FLAG_TONEMAP2;
    if (tm == 0) b.flags &= ~(PL_FLAG_TONEMAP1 | PL_FLAG_TONEMAP2);
    const std::uint32_t usm = st.getU32("USM", 0, 0, 500);
    // The amount is stored inside the flags word, so its old bits are masked out before the new
    // value is shifted in; a plain OR would mix the two.
    b.flags = (b.flags & ~PL_FLAG_USM_MASK) | (usm << PL_FLAG_USM_SHIFT);
    {
        // The block, the current exposure and gain, and the white balance gains change under one
        // lock, so a reader holding paramMutex sees them from the same load.
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        ctx->params = b;
        ctx->expoCurrent = b.expoTime;
        ctx->gainCurrent = b.gain;
        std::copy(wb, wb + 3, ctx->wbGain);
    }
    // The guard above has gone out of scope, so this function no longer holds paramMutex during
    // the call.
    PL_ApplyParams(ctx, false);
}

} // namespace

void PL_LoadSettings(PLContext8* ctx) {
    loadImpl(ctx);
}
void PL_LoadSettings(PLContext16* ctx) {
    loadImpl(ctx);
}

// Takes a snapshot under paramMutex and writes the store from it after the lock is released, so
// slow store writes do not hold up other users of the parameters. Without a context or a store it
// does nothing.
void PL_SaveSettings(PLContextBase* ctx) {
    if (!ctx || !ctx->settings) return;
    PLSettingsStore& st = *ctx->settings;
    PLParamBlock b;
    std::int32_t wb[3];
    {
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        // The block's rectangles follow the pixel rectangles in force.
        PL_RectToSetting(&ctx->params.aeRect, ctx, ctx->aeRectPx);
        PL_RectToSetting(&ctx->params.wbRect, ctx, ctx->wbRectPx);
        PL_RectToSetting(&ctx->params.bbRect, ctx, ctx->bbRectPx);
        b = ctx->params;
        std::copy(std::begin(ctx->wbGain), std::end(ctx->wbGain), wb);
    }
    if (ctx->colour) {
        st.putU8("VideoDemosaic", b.demosaicVideo);
        st.putU8("StillDemosaic", b.demosaicStill);
    }
    st.putU8("AutoExposureTarget", b.aeTarget);
    st.putInt("AutoExposureEnable", static_cast<int>(b.aeMode));
    st.putU8("AutoExposureTarget", b.aeTarget);
    char key[32];
    exposureKey(ctx, key);
    st.putU32(key, b.expoTime);
    st.putU16("ExposureAGain", b.gain);
    if (ctx->colour) {
        // The same store flag picks the branch in loadImpl, so the keys written here are the ones
        // read back.
        if (st.wbTempTint()) {
            st.putInt("WhiteBalanceTemp", b.temperature);
            st.putInt("WhiteBalanceTint", b.tint);
        } else {
            // Undoes the offset added on load: a gain of 140 is stored as 12.
            st.putInt("WBGainR", wb[0] - 128);
            st.putInt("WBGainG", wb[1] - 128);
            st.putInt("WBGainB", wb[2] - 128);
        }
        st.putInt("Hue", b.hue);
        st.putInt("Saturation", b.saturation);
        st.putInt("Brightness", b.brightness);
    }
    st.putInt("Contrast", b.contrast);
    st.putInt("Gamma", b.gamma);
    // Loading forces this field to 1 on a mono sensor and never reads the key there, so there is
    // nothing to save.
    if (ctx->colour) st.putU8("MonochromeEnable", b.chrome);
    st.putU32("MirrorDirection", b.mirror);
    st.putU8("AePolicy", b.aePolicy);
    st.putInt("AeThreshold", b.aeThreshold);
    const RECT rects[3] = {b.aeRect, b.wbRect, b.bbRect};
    for (int r = 0; r < 3; ++r) {
        st.putLong(kRectKeys[r][0], rects[r].left);
        st.putLong(kRectKeys[r][1], rects[r].top);
        st.putLong(kRectKeys[r][2], rects[r].right);
        st.putLong(kRectKeys[r][3], rects[r].bottom);
    }
    st.putU32("HZ50", b.hz);
    st.putInt("Negative", (b.flags & PL_FLAG_NEGATIVE) ? 1 : 0);
    if (ctx->lowNoiseAvailable) st.putInt("LowNoise", (b.flags & PL_FLAG_LOWNOISE) ? 1 : 0);
    // The flags are turned back into degrees, the form loadImpl compares against. With no rotation
    // flag set, 0 is written, which replaces an older stored angle.
    std::uint32_t rot = 0;
    if (b.flags & PL_FLAG_ROTATE90)
        rot = 90;
    else if (b.flags & PL_FLAG_ROTATE180)
        rot = 180;
    else if (b.flags & PL_FLAG_ROTATE270)
        rot = 270;
    st.putULong("Rotate", rot);
    std::uint32_t tm = 0;
    if (b.flags & PL_FLAG_TONEMAP1)
        tm = 1;
    else if (b.flags & PL_FLAG_TONEMAP2)
        tm = 2;
    st.putULong("ToneMapping", tm);
    if (ctx->conversionGainAvailable)
        st.putU8("CG", static_cast<std::uint8_t>(((b.flags & PL_FLAG_CG1) ? 1 : 0) |
                                                 ((b.flags & PL_FLAG_CG2) ? 2 : 0)));
    st.putInt("USM", static_cast<int>(PL_UsmAmount(b)));
}
