#include "platform/thread_priority.h"

#include "platform/locks.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unordered_map>
#endif

namespace plat {

#ifdef _WIN32
namespace {
constexpr int kWinLevels[4] = {THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
                               THREAD_PRIORITY_TIME_CRITICAL};
} // namespace

bool setThreadPriority(std::uint32_t threadId, int level) {
    if (level < 0 || level > 3 || threadId == 0) return false;
    HANDLE h = OpenThread(THREAD_SET_INFORMATION | THREAD_QUERY_INFORMATION, FALSE, threadId);
    if (!h) return false;
    const BOOL ok = SetThreadPriority(h, kWinLevels[level]);
    CloseHandle(h);
    return ok != FALSE;
}

int threadPriority(std::uint32_t threadId) {
    if (threadId == 0) return -1;
    HANDLE h = OpenThread(THREAD_QUERY_INFORMATION, FALSE, threadId);
    if (!h) return -1;
    const int p = GetThreadPriority(h);
    CloseHandle(h);
    for (int i = 0; i < 4; ++i)
        if (kWinLevels[i] == p) return i;
    return -1;
}
#else
namespace {
// The levels set on each thread. Never destroyed: a thread may set its level while the process exits.
struct Levels {
    plat::Mutex m;
    std::unordered_map<std::uint32_t, int> table GUARDED_BY(m);
};
Levels& levels() {
    static auto* l = new Levels;
    return *l;
}
} // namespace

bool setThreadPriority(std::uint32_t threadId, int level) {
    if (level < 0 || level > 3 || threadId == 0) return false;
    Levels& l = levels();
    plat::LockGuard g(l.m);
    // Normal is what an unrecorded thread has: the table only holds the raised ones.
    if (level == kThreadPriorityNormal)
        l.table.erase(threadId);
    else
        l.table[threadId] = level;
    return true;
}

int threadPriority(std::uint32_t threadId) {
    if (threadId == 0) return -1;
    Levels& l = levels();
    plat::LockGuard g(l.m);
    const auto it = l.table.find(threadId);
    return it == l.table.end() ? kThreadPriorityNormal : it->second;
}
#endif

} // namespace plat
