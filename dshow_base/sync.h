// A critical section and its scope guard.
#pragma once

#include <windows.h>

namespace dsb {

// Wraps a Windows critical section, created and destroyed with its object, and a guard that holds
// it for one scope. A thread may enter again while inside, with one Unlock for every Lock.
class CCritSec {
  public:
    CCritSec() { InitializeCriticalSection(&m_cs); }
    ~CCritSec() { DeleteCriticalSection(&m_cs); }
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;
    void Lock() { EnterCriticalSection(&m_cs); }
    void Unlock() { LeaveCriticalSection(&m_cs); }

  private:
    CRITICAL_SECTION m_cs;
};

class CAutoLock {
  public:
    explicit CAutoLock(CCritSec* lock) : m_lock(lock) { m_lock->Lock(); }
    ~CAutoLock() { m_lock->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

  private:
    // Not owned, so it must outlive the guard.
    CCritSec* m_lock;
};

} // namespace dsb
