// Presets: the camera's preset list in the settings store, the live state as a record and back, the factory
// preset, and the black balance kept per pixel format.
#include "core/config/implcfg.h"
#include "core/config/settings_file.h"
#include "core/runtime/log.h"
#include "format/pixel_format.h"
#include "pipeline/context/preset_block.h"
#include "pipeline/helper/helper_internal.h"
#include "pipeline/util/numeric.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A settings file keeps both lists (temperature/tint and RGB mode) at their largest, as hexadecimal text of
// twice their size, with the room every other setting needs.
static_assert(cfg::kMaxSettingsFile >= 2 * 2 * kPresetMaxFileSize + cfg::kSettingsFileRoom + 4096);

namespace {

// Marks the list kept in RGB white balance mode. The constructor appends it to the model's key,
// and StoreValueName returns a value name with the same ending, so the two modes keep separate
// lists.
const plat::wchar16 kWbRgbSuffix[] = LVX_W("@WBRGB");

// Edges count in PL_RECT_UNITS, and both may lie on the limit itself. An empty or inverted
// rectangle fails because left must be below right and top below bottom.
bool rectValid(const RECT& r) {
    return r.left >= 0 && r.top >= 0 && r.right <= PL_RECT_UNITS && r.bottom <= PL_RECT_UNITS &&
           r.left < r.right && r.top < r.bottom;
}

// Channel 'R' with format 2 gives "BBR2". The longest result, such as "BBR255", is six characters
// and a terminator, so 16 is ample.
void bbKey(char (&key)[16], char channel, std::uint8_t format) {
    std::snprintf(key, sizeof key, "BB%c%u", channel, static_cast<unsigned>(format));
}

} // namespace

// ---- the list in the store ----

Preset::Preset(Implcfg* cfg, const plat::wchar16* modelName) : presetStore(cfg) {
    // With a null modelName nothing is copied and n stays 0, so a suffix would then start at the
    // beginning of presetKey.
    std::size_t n = 0;
    if (modelName)
        n = plat::wideCopy(presetKey, kKeyChars,
                           plat::wstring16_view(modelName, plat::wideLength(modelName, kKeyChars)));
    if (cfg && !cfg->wbTempTint()) {
        const std::size_t s = std::size(kWbRgbSuffix) - 1;
        // Copies s + 1 elements to include the terminator, hence the strict comparison. If the
        // suffix doesn't fit it is left out whole, never cut short.
        if (n + s < kKeyChars) std::copy(kWbRgbSuffix, kWbRgbSuffix + s + 1, presetKey + n);
    }
}

// Worked out afresh at each call, while presetKey is fixed in the constructor. The two match as
// long as wbTempTint keeps its value for the life of the object.
const char* Preset::StoreValueName() const {
    return presetStore && !presetStore->wbTempTint() ? "pgt@WBRGB" : "pgt";
}

// Reads and parses into a local list without the lock, then takes presetMutex just to swap the
// result in. With no store, an empty value or a failed parse, the list in memory is cleared and
// the error returned.
int Preset::Load() {
    PresetList list;
    int r = PRESET_E_GENERIC;
    if (presetStore) {
        const std::vector<std::uint8_t> data = presetStore->getBinary(StoreValueName());
        if (!data.empty()) r = PresetParseContainer(data.data(), data.size(), presetKey, list);
    }
    // Stored names may fill the whole array, so the last element is forced to zero before anyone
    // reads them as strings.
    for (PresetRecord& rec : list)
        rec.name[PresetRecord::kNameChars - 1] = 0;
    std::lock_guard<std::mutex> g(presetMutex);
    if (r == PRESET_OK)
        presets.swap(list);
    else
        presets.clear();
    return r;
}

// An edit that changes nothing still makes Change serialize and write the current list.
int Preset::Save() {
    return Change([](PresetList&) { return PRESET_OK; });
}

// Edits a copy and swaps it in only after the write succeeded, so a refused edit or failed write
// leaves the list as it was. The edit runs under presetMutex, which isn't recursive: it must not
// call Load, Save, Change or GetRecord on this object.
int Preset::Change(const std::function<int(PresetList&)>& edit) {
    // The lock stays held through the write, so that the store always ends with the latest list.
    std::lock_guard<std::mutex> g(presetMutex);
    PresetList next = presets;
    const int r = edit(next);
    // Only a negative result cancels. A positive one counts as success, and the caller then gets
    // PRESET_OK instead of that value.
    if (r < 0) return r;
    std::uint32_t size = 0;
    std::uint8_t* buffer = PresetSerialize(next, presetKey, &size);
    if (!buffer) return PRESET_E_GENERIC;
    // Without a store the change counts as kept and lives in memory only.
    const bool kept = !presetStore || presetStore->putBinary(StoreValueName(), buffer, size);
    // The serialized buffer belongs to the caller and is released with std::free, before the
    // result of the write is looked at, so neither path leaks it.
    std::free(buffer);
    if (!kept) return PRESET_E_GENERIC;
    presets.swap(next);
    return PRESET_OK;
}

// An index past the end gives an all-zero record, not an error. Its empty name is what makes
// LoadPresetRecord refuse it.
PresetRecord* Preset::GetRecord(PresetRecord* out, std::uint32_t index) const {
    if (!out) return out;
    std::lock_guard<std::mutex> g(presetMutex);
    if (index < presets.size())
        *out = presets[index];
    else
        std::memset(out, 0, sizeof *out);
    return out;
}

// ---- black balance per pixel format ----

void PLHlperBase::LoadBlackBalance(std::uint16_t out[3], std::uint8_t format) {
    if (!out) return;
    // The clamped copy serves the depth lookup, keeping the index inside PixelFormatBits. The key
    // is built from format as passed.
    const std::uint8_t f = std::min<std::uint8_t>(format, kPixelFormatCount - 1);
    const auto bound =
        static_cast<std::uint16_t>(PixelFormatIs16Bit(f) ? MaxSampleValue(PixelFormatBits[f]) : 255);
    char key[16];
    auto read = [&](char ch) -> std::uint16_t {
        // Without a store every channel reads as 0, so out is still filled completely.
        if (!store) return 0;
        bbKey(key, ch, format);
        return store->get(key, std::uint16_t{0}, std::uint16_t{0}, bound);
    };
    // A mono camera has a single value, kept under 'G' and repeated in all three outputs.
    // StoreBlackBalance mirrors this by writing only in[1].
    if (IsMono()) {
        out[0] = out[1] = out[2] = read('G');
    } else {
        out[0] = read('R');
        out[1] = read('G');
        out[2] = read('B');
    }
}

void PLHlperBase::StoreBlackBalance(const std::uint16_t in[3], std::uint8_t format) {
    if (!in || !store) return;
    char key[16];
    if (IsMono()) {
        bbKey(key, 'G', format);
        store->put(key, in[1]);
        return;
    }
    const char ch[3] = {'R', 'G', 'B'};
    for (int k = 0; k < 3; ++k) {
        bbKey(key, ch[k], format);
        store->put(key, in[k]);
    }
}

// Copies the live values under paramMutex and releases it before writing to the store, so the
// parameters aren't locked during the write.
void PLHlperBase::SaveBlackBalance(std::uint8_t format) {
    PLContextBase* ctx = ActiveContext();
    if (!ctx) return;
    std::uint16_t bb[3];
    {
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        // Negative values become 0 first. Cast directly, -5 would turn into 65531.
        for (int k = 0; k < 3; ++k)
            bb[k] = static_cast<std::uint16_t>(std::max<std::int16_t>(ctx->params.blackBalance[k], 0));
    }
    StoreBlackBalance(bb, format);
}

// ---- records ----

PresetRecord* PLHlperBase::FillPreset(PresetRecord* rec) {
    // The record is zeroed first, so fields for features the model lacks stay 0. Without an active
    // context the block stays zero too, and only the helper's own settings are recorded.
    if (!rec) return rec;
    std::memset(rec, 0, sizeof *rec);
    PLParamBlock block{};
    if (ActiveContext()) {
        FillSavedBlock(&block);
        PL_BlockToPreset(*rec, block);
    }
    const std::uint32_t maxFan = model ? model->maxFan : 0;
    rec->lightFrequency = static_cast<std::uint8_t>(block.hz & 0xFF);
    rec->speed = static_cast<std::uint8_t>(speedLevel.load() & 0xFF);
    rec->skip = skip ? 1 : 0;
    // The lowest of the three wins, so the cast loses nothing. Without a model maxFan is 0, and so
    // is the recorded fan.
    rec->fan = static_cast<std::uint8_t>(std::min<std::uint32_t>({fanLevel, maxFan, 255u}));
    rec->tec = tecOn ? 1 : 0;
    rec->tecTarget = std::clamp(tecTarget, -300, 300);
    rec->triggerModeTime = triggerModeTime;
    rec->videoModeTime = videoModeTime;
    if (HasFlag(ModelFlag::BlackLevel)) rec->blackLevel = blackLevel;
    // The live pixel format is put into the block's flags here, after the first conversion, so the
    // block has to be converted a second time for the record to carry it.
    block.flags = (block.flags & ~PL_FLAG_PRESET_FORMAT_MASK) |
                  (std::uint32_t{pixelFormat.load()} << PL_FLAG_PRESET_FORMAT_SHIFT);
    PL_BlockToPreset(*rec, block);
    rec->binning = PLHlperGetBinning();
    rec->aeMaxTime = aeMaxTime;
    rec->aeMaxGain = aeMaxGain;
    rec->precise = precise;
    rec->bandwidth = bandwidth;
    rec->denoise = denoise;
    rec->usmStrength = usmStrength;
    rec->usmRadius = usmRadius;
    rec->usmThreshold = usmThreshold;
    // Limited before narrowing: a level of 300 is recorded as 255, where a bare cast would give
    // 44.
    if (HasFlag(ModelFlag::Heater))
        rec->heat = static_cast<std::uint8_t>(std::min<std::uint16_t>(heatLevel, 255));
    if (HasFlag(ModelFlag::LightSource))
        rec->lightSource = static_cast<std::uint8_t>(std::min<std::uint16_t>(lightSource, 255));
    if (HasFlag(ModelFlag::LevelRange))
        rec->levelRangeMode = static_cast<std::uint8_t>(levelRangeMode.load());
    int grm = 0;
    // Only bit 0 is used, set when the query succeeds and reports a nonzero mode. LoadPresetRecord
    // reads back the same bit.
    if (SUCCEEDED(PLHlperGetGlobalResetMode(&grm)) && grm) rec->globalReset |= 1;
    return rec;
}

// Works on two halves: fields of the record itself, and a block b unpacked from it. Changes to b
// count only because the last line packs it back, so a new limit on b belongs above that line.
void PLHlperBase::ClampPreset(PresetRecord* rec) {
    if (!rec) return;
    rec->name[PresetRecord::kNameChars - 1] = 0;
    PLParamBlock b = PL_BlockFromPreset(*rec);
    const std::uint32_t maxFan = model ? std::min<std::uint32_t>(model->maxFan, 255) : 0;

    // 1. The fields with a fixed range.
    b.aeTarget = std::clamp<std::uint8_t>(b.aeTarget, 16, 220);
    // When the store is in RGB mode, temperature and tint pass through unchanged.
    if (plhelper::StoreTempTint(store)) {
        b.temperature = std::clamp(b.temperature, 2000, 15000);
        b.tint = std::clamp(b.tint, 200, 2500);
    }
    b.hue = std::clamp(b.hue, -180, 180);
    b.saturation = std::clamp(b.saturation, 0, 255);
    b.brightness = std::clamp(b.brightness, -64, 64);
    b.contrast = std::clamp(b.contrast, -100, 100);
    b.gamma = std::clamp(b.gamma, 20, 180);
    if (b.hz > 2) b.hz = 2;
    if (rec->fan > maxFan) rec->fan = static_cast<std::uint8_t>(maxFan);
    rec->tecTarget = std::clamp(rec->tecTarget, -300, 300);
    // Out-of-range values here go to a default, not the nearest limit: a threshold of 20 becomes
    // 5, not 15.
    if (b.aePolicy > 3) b.aePolicy = 1;
    if (b.aeThreshold < 2 || b.aeThreshold > 15) b.aeThreshold = 5;
    // Zero means no limit was recorded, and is replaced by the same figures LoadPreset gives the
    // factory preset.
    if (rec->aeMaxTime == 0) rec->aeMaxTime = 350000;
    if (rec->aeMaxGain == 0) rec->aeMaxGain = 500;
    // Cooling with the fan off is turned into cooling at full fan. This follows the fan limit
    // above, so a model without a fan keeps 0.
    if (rec->tec && rec->fan == 0) rec->fan = static_cast<std::uint8_t>(maxFan);

    // 2. The pixel format.
    const std::uint32_t p = (b.flags & PL_FLAG_PRESET_FORMAT_MASK) >> PL_FLAG_PRESET_FORMAT_SHIFT;
    // The range test must come first, as it guards the index. An unusable format is replaced by
    // the lowest supported one; if none is supported the bits stay as they are.
    if (p >= kPixelFormatCount || !supportedFormats[p]) {
        for (std::uint32_t f = 0; f < kPixelFormatCount; ++f)
            if (supportedFormats[f]) {
                b.flags = (b.flags & ~PL_FLAG_PRESET_FORMAT_MASK) | (f << PL_FLAG_PRESET_FORMAT_SHIFT);
                break;
            }
    }

    // 3. The black level is kept in units of the sensor's deepest depth: the bound is the model's, the one
    // SetBlackLevel applies.
    rec->blackLevel = std::min(rec->blackLevel, plhelper::BlackLevelUnitOf(modelFlags).bound);

    // 4. Binning.
    if (rec->binning & 0x80)
        rec->binning = static_cast<std::uint8_t>(0x80 | std::clamp(rec->binning & 0x0F, 1, 8));
    else if (rec->binning == 0)
        rec->binning = 1;
    else if (rec->binning > 8)
        rec->binning = 8;

    // 5. Bandwidth, denoise, sharpening.
    if (rec->bandwidth == 0 || rec->bandwidth > 100) rec->bandwidth = 90;
    if (rec->denoise > 100) rec->denoise = 100;
    if (rec->usmStrength > 500) rec->usmStrength = 500;
    rec->usmRadius = std::clamp<std::uint8_t>(rec->usmRadius, 1, 10);

    // 6. Heater and the camera's level range.
    if (HasFlag(ModelFlag::Heater))
        rec->heat = static_cast<std::uint8_t>(
            std::clamp(static_cast<int>(rec->heat), 0, std::max(PLHlperGetHeatMax(), 0)));
    else
        rec->heat = 0;
    if (!HasFlag(ModelFlag::LevelRange))
        rec->levelRangeMode = 0;
    else if (rec->levelRangeMode > 2)
        rec->levelRangeMode = 2;

    // Further fields the helper hands on: within the model's ranges, so that a damaged or foreign record
    // never reaches the device or the pipeline out of range.
    const std::uint32_t maxSpeed = model ? std::min<std::uint32_t>(model->maxSpeed, 255) : 0;
    rec->speed = static_cast<std::uint8_t>(std::min<std::uint32_t>(rec->speed, maxSpeed));
    rec->skip = rec->skip ? 1 : 0;
    rec->tec = rec->tec ? 1 : 0;
    rec->lightFrequency = std::min<std::uint8_t>(rec->lightFrequency, 2);
    // Taking the larger of the two ends keeps the upper bound from falling below the lower one,
    // which std::clamp doesn't allow. The gain range below is treated the same way.
    const std::uint32_t tmax = std::max(expoRange[0], expoRange[1]);
    rec->triggerModeTime = std::clamp(rec->triggerModeTime, expoRange[0], tmax);
    rec->videoModeTime = std::clamp(rec->videoModeTime, expoRange[0], tmax);
    b.expoTime = std::clamp(b.expoTime, expoRange[0], tmax);
    b.gain = std::clamp(b.gain, gainRange[0], std::max(gainRange[0], gainRange[1]));
    b.aeMode = std::min<std::uint32_t>(b.aeMode, 2);
    if (PL_UsmAmount(b) > 500) b.flags = (b.flags & ~PL_FLAG_USM_MASK) | (500u << PL_FLAG_USM_SHIFT);
    // A bad rectangle is replaced whole by the default, not trimmed to fit.
    if (!rectValid(b.aeRect)) b.aeRect = PL_DEFAULT_SETTING_RECT;
    if (!rectValid(b.wbRect)) b.wbRect = PL_DEFAULT_SETTING_RECT;
    if (!rectValid(b.bbRect)) b.bbRect = PL_DEFAULT_SETTING_RECT;
    if (b.demosaicVideo > 4) b.demosaicVideo = 0;
    if (b.demosaicStill > 4) b.demosaicStill = 0;
    b.mirror &= 3;
    PL_BlockToPreset(*rec, b);
}

// Index -1 builds the factory preset, other negative values are refused, and the rest come from
// the list. Both paths end in LoadPresetRecord, so factory values are clamped too.
int PLHlperBase::LoadPreset(int index) {
    PLContextBase* ctx = ActiveContext();
    if (!ctx) return -1;
    PresetRecord rec{};
    if (index == -1) {
        PLParamBlock defaults;
        PL_DefaultParams(ctx, &defaults);
        PL_BlockToPreset(rec, defaults);
        // Runs on top of the general defaults. The assignments after it override whatever it set
        // in those fields, so their order matters.
        PLHlperDefaultPreset(&rec);
        rec.setAeThreshold(5);
        rec.denoise = 0;
        rec.usmStrength = 0;
        rec.usmRadius = 2;
        rec.usmThreshold = 0;
        rec.binning = 1;
        rec.aeMaxTime = 350000;
        rec.aeMaxGain = 500;
        // Brings the default level to the model's unit in 32 bits, then caps it. With a scale of
        // 16, 10 becomes 160, while 5000 would be 80000 and is held at 65535.
        if (HasFlag(ModelFlag::BlackLevel))
            rec.blackLevel = static_cast<std::uint16_t>(std::min<std::uint32_t>(
                std::uint32_t{rec.blackLevel} * plhelper::BlackLevelUnitOf(modelFlags).scale, 0xFFFF));
        if (HasFlag(ModelFlag::BinSkip)) rec.skip = 1;
        if (HasFlag(ModelFlag::TecOnOff)) rec.tec = 1;
        // The name can't be left empty, or LoadPresetRecord would reject the record.
        const plat::wchar16 name[] = LVX_W("default");
        std::copy(std::begin(name), std::end(name), rec.name);
        rec.lightFrequency = static_cast<std::uint8_t>(PL_BlockFromPreset(rec).hz & 0xFF);
    } else {
        if (index < 0) return -1;
        GetRecord(&rec, static_cast<std::uint32_t>(index));
    }
    return LoadPresetRecord(rec);
}

// Takes the record by value, so clamping doesn't touch the caller's copy. Past the first check it
// returns 0, whatever the individual setters report.
int PLHlperBase::LoadPresetRecord(PresetRecord rec) {
    PLContextBase* ctx = ActiveContext();
    if (!ctx || rec.name[0] == 0) return -1;

    ClampPreset(&rec);
    PLParamBlock block = PL_BlockFromPreset(rec);
    const auto p =
        static_cast<std::uint8_t>((block.flags & PL_FLAG_PRESET_FORMAT_MASK) >> PL_FLAG_PRESET_FORMAT_SHIFT);
    if (store) store->put("PixelFormat", p);
    // The format travels in these bits only inside a record. It is taken out into p first, then
    // cleared so that it doesn't enter the context's live flags.
    block.flags &= ~PL_FLAG_PRESET_FORMAT_MASK;

    // The block replaces the context's (clamped for its kind, counters cleared and the time and gain taken as
    // applied under the context's lock), its tables follow, and the settings are persisted.
    WithContext([&](auto* c) {
        PL_InstallBlock(c, block);
        PL_SaveSettings(c);
    });

    PL_SetAutoExpoMax(rec.aeMaxTime,
                      static_cast<std::uint16_t>(std::min<std::uint32_t>(rec.aeMaxGain, 0xFFFF)));
    std::uint16_t bb[3];
    for (int k = 0; k < 3; ++k)
        bb[k] = static_cast<std::uint16_t>(std::max<std::int16_t>(block.blackBalance[k], 0));
    // Saved under the preset's format p, since pixelFormat still holds the previous one until the
    // end.
    StoreBlackBalance(bb, p);
    PLHlperSetHZ(rec.lightFrequency);
    ExpoProcTime(true);
    std::uint16_t gain;
    {
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        // Read back from the context because installing the block may have clamped the gain. The
        // lock is released before the gain is applied.
        gain = ctx->params.gain;
    }
    ExpoProcAGain(gain, true);
    PLHlperSetSpeed(rec.speed, 0);
    // The model compares the new readout with the stored one, so the setting is stored after it.
    PLHlperSetSkip(rec.skip);
    skip = rec.skip;
    SetFan(rec.fan);
    SetTEC(rec.tec);
    if (HasAllFlags(ModelFlag::TecOnOff | ModelFlag::Tec) && rec.tecTarget >= -300 && rec.tecTarget <= 300) {
        tecTarget = rec.tecTarget;
        PLHlperSetTECTarget(tecTarget);
    }
    SetHeat(rec.heat);
    SetLightSource(rec.lightSource);
    if (PLHlperHasDenoise()) SetDenoise(rec.denoise);
    // Sharpening in the camera takes the record's strength; software sharpening the amount of the record's
    // block, which the context already holds. Both take the record's radius and threshold.
    const std::uint32_t usm = PLHlperHasUSM() ? std::uint32_t{rec.usmStrength} : PL_UsmAmount(block);
    // Packs strength in the low 16 bits, radius from bit 16 and threshold from bit 24: 100, 2 and
    // 5 give 0x05020064. Either strength source was limited to 500 by ClampPreset, so it can't
    // spill into the radius.
    PL_SetUSM(usm | (std::uint32_t{rec.usmRadius} << 16) | (std::uint32_t{rec.usmThreshold} << 24));
    triggerModeTime = rec.triggerModeTime;
    videoModeTime = rec.videoModeTime;
    SetBlackLevel(rec.blackLevel);
    std::uint8_t cg = 0;
    if (block.flags & PL_FLAG_CG1) cg = 1;
    // Tested second, so CG2 wins if both flags are set.
    if (block.flags & PL_FLAG_CG2) cg = 2;
    PL_SetCG(cg);
    PL_SetLowNoise((block.flags & PL_FLAG_LOWNOISE) != 0);
    // After ClampPreset this is 1 to 8, or 0x80 combined with 1 to 8: 0x8C arrives here as 0x88.
    PLHlperSetBinning(rec.binning);
    if (HasFlag(ModelFlag::Precise)) {
        const std::uint8_t bw = (rec.bandwidth == 0 || rec.bandwidth > 100) ? 90 : rec.bandwidth;
        PLHlperSetBandwidth(bw, 0);
        bandwidth = bw;
        if (store) store->put("Bandwidth", bw);
        SetPrecise(FixPrecise(rec.precise));
        PersistPrecise();
    }
    if (HasFlag(ModelFlag::LevelRange)) {
        std::uint16_t low[4], high[4];
        for (int k = 0; k < 4; ++k) {
            low[k] = block.levelLow[k];
            high[k] = block.levelHigh[k];
        }
        SetLevelRangeV2(rec.levelRangeMode, nullptr, low, high);
    }
    int grm = 0;
    // The mode is set only if it could be queried; the value read is otherwise unused.
    if (SUCCEEDED(PLHlperGetGlobalResetMode(&grm))) PLHlperSetGlobalResetMode(rec.globalReset & 1);
    pixelFormat = p;
    return 0;
}
