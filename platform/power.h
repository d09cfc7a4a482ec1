// The power-scheme functions of the system (the processor idle settings of the active power scheme). On
// Windows they come from "powrprof.dll", loaded only when load() is called; other systems have none. Tests
// install a fake.
#pragma once

#include "platform/types.h"

#include <cstdint>

namespace plat {

enum class PowerSource { AC, DC };

class PowerScheme {
  public:
    virtual ~PowerScheme() = default;
    // Loads the functions; false when the library or one of its entry points is missing. Loads code, so it
    // must never run while the loader lock is held (from a module entry point).
    virtual bool load() = 0;
    // The active scheme; false when there is none.
    virtual bool getActiveScheme(GUID& scheme) = 0;
    virtual bool setActiveScheme(const GUID& scheme) = 0;
    // Reads one setting: true when the call succeeded, with the value's registry type, its size in bytes and
    // (when it is 4 bytes) its value.
    virtual bool readValue(PowerSource source, const GUID& scheme, const GUID& subgroup, const GUID& setting,
                           std::uint32_t& type, std::uint32_t& value, std::uint32_t& size) = 0;
    virtual bool writeValueIndex(PowerSource source, const GUID& scheme, const GUID& subgroup,
                                 const GUID& setting, std::uint32_t value) = 0;
};

// The system's power-scheme functions (not loaded yet), or a test's fake; nullptr on a system that has none
// (Windows before version 6, every system other than Windows). Loads nothing.
PowerScheme* powerScheme();
// Installs a fake (nullptr goes back to the system's). The caller keeps it alive while it is installed.
void setPowerSchemeOverride(PowerScheme* fake);

} // namespace plat
