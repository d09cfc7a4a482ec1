// How busy the processors are (the system's kernel, user and idle times) and the idle thread priority.
#pragma once

#include <cstdint>
#include <functional>

namespace plat {

// Processor times summed over all processors, in the system's units (100 ns on Windows, clock ticks
// elsewhere). Kernel time includes idle time, as GetSystemTimes reports it.
struct SystemTimes {
    std::uint64_t kernel = 0;
    std::uint64_t user = 0;
    std::uint64_t idle = 0;
};

// False when the times cannot be read (out is then zero).
bool systemTimes(SystemTimes& out);
// Forces the answers of systemTimes (an empty function removes the override).
void setSystemTimesOverride(std::function<bool(SystemTimes&)> fn);

// Lowers the calling thread to idle priority: it runs only when nothing else wants the processor.
void setCurrentThreadIdlePriority();

} // namespace plat
