// Policy 1: the processor idle settings of the active power scheme, changed while cameras stream.
#include "core/runtime/cpu_policy.h"

#include "core/runtime/cpu_policy_internal.h"
#include "core/runtime/log.h"

#include <cstring>

namespace {

// GUID_PROCESSOR_SETTINGS_SUBGROUP and its idle settings.
constexpr GUID kProcessorSubgroup = {
    0x54533251, 0x82BE, 0x4824, {0x96, 0xC1, 0x47, 0xB6, 0x0B, 0x74, 0x0D, 0x00}};
constexpr GUID kIdleAllowScaling = {
    0x6C2993B0, 0x8F48, 0x481F, {0xBC, 0xC6, 0x00, 0xDD, 0x27, 0x42, 0xAA, 0x06}};
constexpr GUID kIdleDemoteThreshold = {
    0x4B92D758, 0x5A24, 0x4851, {0xA4, 0x70, 0x81, 0x5D, 0x78, 0xAE, 0xE1, 0x19}};
constexpr GUID kIdlePromoteThreshold = {
    0x7B224883, 0xB3CC, 0x4D79, {0x81, 0x9F, 0x83, 0x74, 0x15, 0x2C, 0xBE, 0x7C}};

struct Setting {
    const GUID* setting;
    plat::PowerSource source;
    std::uint32_t streaming; // the value while cameras stream
};

// In the order of PowerSaved.
const Setting kSettings[6] = {
    {&kIdleAllowScaling, plat::PowerSource::AC, 0},
    {&kIdleDemoteThreshold, plat::PowerSource::AC, 100},
    {&kIdlePromoteThreshold, plat::PowerSource::AC, 100},
    {&kIdleAllowScaling, plat::PowerSource::DC, 0},
    {&kIdleDemoteThreshold, plat::PowerSource::DC, 100},
    {&kIdlePromoteThreshold, plat::PowerSource::DC, 100},
};

// True while a start has left values that a stop must put back.
bool anyChanged() {
    for (std::uint8_t c : g_powerSaved.changed)
        if (c) return true;
    return false;
}

// A GUID is 16 bytes without padding, so comparing the raw bytes is exact.
bool sameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

} // namespace

// Works in two passes: the first records each setting that differs from its streaming value, the
// second writes the streaming values. Calls must alternate with stop_cpu_powrprof, because a
// second start in a row clears the marks and with them the way back to the user's values.
void start_cpu_powrprof() {
    if (LogExtra(LOG_MASK_INFO)) LogPrint("%s", "start_cpu_powrprof");
    // Cleared before any early return, so that a start that changes nothing leaves nothing for the
    // stop to undo.
    std::memset(g_powerSaved.changed, 0, sizeof g_powerSaved.changed);
    plat::PowerScheme* ps = cpupolicy::loadedPowerScheme();
    GUID active{};
    if (!ps || !ps->getActiveScheme(active)) return;
    for (int i = 0; i < 6; ++i) {
        const Setting& s = kSettings[i];
        std::uint32_t type = 0, value = 0, size = 0;
        if (!ps->readValue(s.source, active, kProcessorSubgroup, *s.setting, type, value, size)) continue;
        // Only a 4-byte DWORD that differs is taken over. A demote threshold of 40 is saved as 40
        // and later set to 100; one that is already 100 stays unmarked, and the stop does not
        // write it.
        if (type != plat::kRegDword || size != 4 || value == s.streaming) continue;
        g_powerSaved.saved[i] = value;
        g_powerSaved.changed[i] = 1;
    }
    if (!anyChanged()) return;
    for (int i = 0; i < 6; ++i)
        if (g_powerSaved.changed[i])
            ps->writeValueIndex(kSettings[i].source, active, kProcessorSubgroup, *kSettings[i].setting,
                                kSettings[i].streaming);
    // Setting the scheme active again makes the system apply the values just written to it.
    ps->setActiveScheme(active);
    // The stop writes to this scheme, even when another one is active by then.
    g_powerSaved.scheme = active;
}

// Writes the saved values back into the scheme the start changed. Without a power interface it
// returns with the marks still set.
void stop_cpu_powrprof() {
    if (LogExtra(LOG_MASK_INFO)) LogPrint("%s", "stop_cpu_powrprof");
    plat::PowerScheme* ps = cpupolicy::loadedPowerScheme();
    if (!ps || !anyChanged()) return;
    for (int i = 0; i < 6; ++i)
        if (g_powerSaved.changed[i])
            ps->writeValueIndex(kSettings[i].source, g_powerSaved.scheme, kProcessorSubgroup,
                                *kSettings[i].setting, g_powerSaved.saved[i]);
    // With the marks cleared, a second stop returns early and cannot overwrite later changes with
    // old values.
    std::memset(g_powerSaved.changed, 0, sizeof g_powerSaved.changed);
    // A scheme the user switched to in the meantime stays as it is.
    GUID active{};
    // The restored values need the same re-activation as in the start, but only if their scheme is
    // still the active one.
    if (ps->getActiveScheme(active) && sameGuid(active, g_powerSaved.scheme))
        ps->setActiveScheme(g_powerSaved.scheme);
}
