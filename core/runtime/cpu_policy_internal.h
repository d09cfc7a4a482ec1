// State shared by the files of the CPU policy.
#pragma once

#include "platform/power.h"

#include <cstdint>

namespace cpupolicy {

// Policy 1's power functions: not needed, waiting to be loaded at the first take, or loaded.
enum class PowerLoad : std::uint8_t { None, Pending, Loaded };
extern PowerLoad g_powerLoad;

// The loaded power functions, or nullptr.
plat::PowerScheme* loadedPowerScheme();

// Policy 2's preparation: thread count, its log line, the performance-counter frequency.
void prepareUsage();
// Policy 1 cannot run: logs it and turns to policy 2.
void fallBackToUsage();

// Policy 2: starts the threads (first take) and forgets every thread (reset).
void startUsageThreads();

} // namespace cpupolicy
