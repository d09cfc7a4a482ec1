// The camera object's control lock: its control mutex and then the contexts' lock of its pipeline helper,
// in the one order the camera takes them (pipeline/helper/pl_helper.h gives the lock order). Start, stop,
// close and every restart hold it (camera/base_impl.h lists which lock each entry point holds).
#pragma once

#include "camera/stream_session.h"
#include "pipeline/helper/pl_helper.h"
#include "platform/locks.h"
#include "platform/thread_annotations.h"

#include <mutex>
#include <optional>

// Holds the control mutex and the contexts' lock for its scope, and says so to the analysis. A thread that
// already holds the contexts' lock lets go of it while it waits for the control mutex and holds it as deep
// again once the lock ends. A null helper: the control mutex only.
class SCOPED_CAPABILITY ControlLock {
  public:
    // The analysis takes the lock's word (the release and the depth are the holder's alone).
    ControlLock(StreamSession::ControlMutex& control, const PLHlperBase* helper)
        ACQUIRE(control, helper->Contexts()) NO_THREAD_SAFETY_ANALYSIS : release_(helper),
                                                                         control_(control),
                                                                         held_(helper) {}
    ~ControlLock() RELEASE() NO_THREAD_SAFETY_ANALYSIS {}
    ControlLock(const ControlLock&) = delete;
    ControlLock& operator=(const ControlLock&) = delete;

  private:
    PLHlperBase::ContextRelease release_;
    std::lock_guard<StreamSession::ControlMutex> control_;
    PLHlperBase::ContextGuard held_;
};

// The control lock, except on one of the camera's own threads (`ownThread`), where it takes nothing: a stream
// runs there, and a stop that holds the control mutex may be waiting for that thread to end. For the
// settings a start reads, which a callback may change too. It claims nothing to the analysis, since it may
// hold nothing: what it orders is guarded by no lock the analysis knows.
class ControlLockOffOwnThread {
  public:
    ControlLockOffOwnThread(StreamSession::ControlMutex& control, const PLHlperBase* helper, bool ownThread) {
        if (!ownThread) lock_.emplace(control, helper);
    }

  private:
    std::optional<ControlLock> lock_;
};
