// Scheduling priority of this process's own threads, named by the id currentThreadId() gives.
//
// A thread is reached by its id and a handle of our own opened for the one call, never through a handle
// another part of the program owns (which its owner may be closing at that moment). The caller makes sure
// the thread is still running, for instance by letting it register and unregister its id itself.
#pragma once

#include <cstdint>

namespace plat {

// Levels: 0 normal, 1 above normal, 2 highest, 3 time critical.
constexpr int kThreadPriorityNormal = 0;
constexpr int kThreadPriorityAboveNormal = 1;
constexpr int kThreadPriorityHighest = 2;
constexpr int kThreadPriorityTimeCritical = 3;

// Sets a thread's priority level; false for a level outside 0..3 (nothing changes) or when the system
// refuses. Off Windows the level is recorded only: raising a thread's priority there needs privileges a
// capture program does not have.
bool setThreadPriority(std::uint32_t threadId, int level);

// The thread's level (0..3) as the system reports it (off Windows: as recorded, 0 when never set); -1 when
// the thread cannot be reached or runs at a level outside the four.
int threadPriority(std::uint32_t threadId);

} // namespace plat
