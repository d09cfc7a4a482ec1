// The switches: REG_DWORD values under HKEY_LOCAL_MACHINE\SYSTEM, read once at load into the module globals.
#pragma once

#include <cstdint>

// DisableSIMD and DisableIPP act only when they hold exactly this value (any other value, 1 included, leaves
// the vector and IPP paths on), so a stray value never slows the module down.
constexpr std::uint32_t kSwitchDisableGuard = 0x1D15AB1Eu;

namespace plat {
class RegKey;
}

// Reads every switch that exists, as a REG_DWORD of 4 bytes, into the module globals and g_optionFlags;
// anything else leaves the value it had. The first form reads HKEY_LOCAL_MACHINE\SYSTEM (nothing when the key
// does not open).
void ReadSwitches();
void ReadSwitches(plat::RegKey& key);
