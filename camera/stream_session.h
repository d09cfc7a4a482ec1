// StreamSession: the one owner of an opened camera's stream sequencing. The camera object (BaseImpl) keeps
// the interface slots and runs each sequence through the session: who may start, stop, restart or close, and
// who is one of the stream's own threads that none of these may run on.
//
// States of the stream and their transitions, with the thread each runs on:
//
//                       begin (control thread: start, a restart's start_step)
//        +---------+ -------------------------------------------------> +---------+
//        | Stopped |                                                     | Running | <-----------------+
//        +---------+ <------------------------------------------------- +---------+                   |
//          |    ^        request stop, join (control thread: stop,          |  pause for a still          | resume
//          |    |        a restart's stop_step, close)                      |  (the still's thread:       | (the still's
//          |    |                                                           |  the delivery thread for    |  thread)
//          |    |                                                           v  snap, the pullaxstill       |
//          |    |                                                   +----------------+  caller)           |
//          |    |                                                   | PauseRequested | --(grabber)--> Paused
//          |    |                                                   +----------------+
//          |    |  request stop, join (control thread)     end with a result (the grabber on a failed read or
//          |    +------------------------------- Ended <-- a gone device; the still's thread on a failed still):
//          |                                              the workers leave, every wait on the stream ends
//          | close (the closing thread, once every call in flight has returned; stops first)
//          v
//        Closed: every new call that needs the control mutex is refused (E_UNEXPECTED)
//
// Interrupt reads (the event thread's read of the interrupt pipe) end with a request to stop (control thread).
//
// The rule, and what checks it:
// - The control mutex (ControlMutex) orders start, stop, close and every restart. It is recursive: a sequence
//   that holds it may run a nested one (a preset load's restart, a failed start's stop). The thread that
//   holds it is inside a control sequence for exactly as long as it holds it, also while the contexts' lock
//   it lets go of runs the application's callbacks that waited for it: there OnOwnThread() is true, and
//   start, stop, close and every restart answer RPC_E_WRONG_THREAD.
// - Each of the application's calls that needs the control mutex (or may wait for a thread a stop joins) is
//   a Call, counted in flight from its entry to its return. close() refuses new calls, waits until every
//   call in flight has returned, then stops and frees the camera: a call that came after close began answers
//   an error and never reaches freed memory. A Call nested in another of the same thread is counted once.
// - The stream's own threads (grabber, delivery, callback, event, and a thread inside a pull while it holds
//   the pull mutex) are named here: a stop waits for each of them, so none may stop, start, restart or close.
#pragma once

#include "platform/locks.h"
#include "platform/sync.h"
#include "platform/thread_annotations.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class StreamSession {
  public:
    StreamSession() = default;
    StreamSession(const StreamSession&) = delete;
    StreamSession& operator=(const StreamSession&) = delete;

    // Start, stop, close and every restart, one at a time. Recursive; the thread that holds it is marked
    // for as long as it holds it (HeldHere), at every depth.
    class CAPABILITY("mutex") ControlMutex {
      public:
        ControlMutex() = default;
        ~ControlMutex();
        ControlMutex(const ControlMutex&) = delete;
        ControlMutex& operator=(const ControlMutex&) = delete;

        void lock() ACQUIRE();
        void unlock() RELEASE();
        bool try_lock() TRY_ACQUIRE(true);
        // True on the thread that holds it.
        bool HeldHere() const;
        // Threads held up in lock() by another thread's hold (tests wait on it).
        int Waiting() const { return waiting_.load(std::memory_order_relaxed); }

      private:
        void Took();
        std::recursive_mutex m_;
        std::atomic<std::uint32_t> owner_{0};
        std::uint32_t depth_ = 0; // changed by the holder only
        std::atomic<int> waiting_{0};
    };
    ControlMutex& Control() RETURN_CAPABILITY(control_) { return control_; }

    // One of the application's calls in flight, from its entry to the end of its scope; false (refused) once
    // close has begun. Nested in a call of the same session on the same thread, it counts as that one.
    class Call {
      public:
        explicit Call(StreamSession& session);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        explicit operator bool() const { return entered_; }

      private:
        StreamSession& session_;
        const Call* outer_;
        bool entered_ = false, nested_ = false;
        static thread_local const Call* innermost_;
        friend class StreamSession;
    };
    // True when the calling thread is inside a Call of this session.
    bool InCallHere() const;
    // Refuses every new call and waits until each one in flight has returned. False (nothing waited for)
    // when close had begun already.
    bool Close() EXCLUDES(gateMutex_);
    bool Closing() const EXCLUDES(gateMutex_);
    // Calls in flight (tests wait on it).
    std::uint32_t CallsInFlight() const EXCLUDES(gateMutex_);

    // The stream's own threads: each marks itself for its run (0 for none).
    std::atomic<std::uint32_t> grabberThreadId{0}, fillThreadId{0}, callbackThreadId{0}, eventThreadId{0};
    // The thread inside pullaximage or pullaxstill that holds the pull mutex for a frame.
    std::atomic<std::uint32_t> pullThreadId{0};
    // True on one of the stream's own threads or on the thread inside a control sequence (which holds the
    // control mutex): none of them may stop, start, restart or close the camera.
    bool OnOwnThread() const;
    // The stream's worker threads alone (grabber, delivery, callback, event), the pull's thread not counted.
    void ForgetWorkers();

  private:
    bool Enter() EXCLUDES(gateMutex_);
    void Leave() EXCLUDES(gateMutex_);

    ControlMutex control_;
    mutable plat::Mutex gateMutex_;
    plat::CondVar callsDone_;
    std::uint32_t calls_ GUARDED_BY(gateMutex_) = 0;
    bool closing_ GUARDED_BY(gateMutex_) = false;
};
