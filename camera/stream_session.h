// StreamSession: the one owner of an opened camera's stream sequencing. The camera object (BaseImpl) keeps
// the interface slots and runs each sequence through the session: who may start, stop, restart or close, and
// who is one of the stream's own threads that none of these may run on.
//
// States of the stream and the transitions between them, each with the thread it runs on:
//
//   Stopped --begin--> Running
//       control thread (start; a restart's start_step): Prepare, Begin, the workers made, marked, resumed
//   Running --pause for a still--> PauseRequested --(the grabber)--> Paused
//       the still's thread (the delivery thread for snap, the caller of pullaxstill); in trigger mode (a
//       still at another resolution) EndGrabberRead ends the grabber's read that waits for a trigger
//   Paused --resume--> Running
//       the still's thread: ResumeReads, then the grabber state back to running
//   Running --a still awaits the next frame--> StillAwaits --hand over--> Running
//       in trigger mode, at the preview's resolution, the grabber never pauses: the still's thread
//       (pullaxstill) awaits the grabber's next frame (AwaitStillFrame, one still at a time); the grabber
//       hands the frame it read over (HandToStill: the one being read, or the first after the next trigger)
//       instead of queueing it for the preview; the still takes it (TakeStillFrame), or leaves without one on
//       a stop, the stream's end or its caller's abort, and a frame that comes after goes to the preview
//   Running | Paused --end with a result--> Ended
//       the grabber (a failed read, a gone device: SetResult, then EndIfFailed as it leaves), the delivery
//       thread (no output buffer), the still's thread (a failed still), the control thread (a restart that
//       finds the device gone): EndWithResult; every wait on the stream ends, the workers leave
//   any --request stop--> Stopping --join--> Stopped
//       control thread (stop, a restart's stop_step, close): RequestStop, InterruptReads (the event thread's
//       read of the interrupt pipe ends without the device), JoinWorkers, ForgetWorkers
//   any --close--> Closed
//       the closing thread: BeginClose (every later call is refused), the stop above (every wait ends, no
//       start claims the stream again), AwaitCalls (every call in flight has returned), then the camera goes
//
// The application's pause (pause(), or a start paused) is a state of its own beside these: the grabber reads
// nothing while it holds, and takes a resume back to running itself.
//
// The rule, and what checks it:
// - The control mutex (ControlMutex) orders start, stop, close and every restart. It is recursive: a sequence
//   that holds it may run a nested one (a preset load's restart, a failed start's stop). The thread that
//   holds it is inside a control sequence for exactly as long as it holds it, also while the contexts' lock
//   it lets go of runs the application's callbacks that waited for it: there OnOwnThread() is true, and
//   start, stop, close and every restart answer RPC_E_WRONG_THREAD.
// - Every call of the application enters one gate, the camera object's slot entry (camera/slot_gate.h): a
//   Call, counted in flight from its entry to its return. close() refuses new calls (BeginClose), stops the
//   stream, which ends every wait a call in flight may be in (a pull waiting for a frame, a still, a raw
//   read of the interrupt pipe), then waits until every call in flight has returned (AwaitCalls), and only
//   then frees the camera: a call that came after close began answers an error and never reaches freed
//   memory. A Call nested in another of the same thread counts as that one; once close has begun, a call on
//   one of the stream's own threads (below) is let through uncounted, since the stop joins that thread (or
//   is the one that runs it) before anything is freed.
// - The transitions of the control thread say REQUIRES(control_): the compiler checks that they run under
//   the control mutex.
// - The stream's own threads (grabber, delivery, callback, event, and a thread inside a pull while it holds
//   the pull mutex) are named here: a stop waits for each of them, so none may stop, start, restart or close.
#pragma once

#include "platform/locks.h"
#include "platform/sync.h"
#include "platform/thread_annotations.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

struct FrontBufferSlot;

// The grabber's states.
enum GrabberState : std::int32_t {
    kGrabberStopped = 0,
    kGrabberPauseRequested = 1,
    kGrabberPaused = 2,
    kGrabberRunning = 3
};
// The application's pause: 2 running, 1 paused by the application, 0 resume requested.
enum PauseState : std::int32_t { kPauseResume = 0, kPausePaused = 1, kPauseRunning = 2 };

class StreamSession {
  public:
    StreamSession() { grabberReadEnd_.follow(&stopEvent_); }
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

      private:
        void Took();
        std::recursive_mutex m_;
        std::atomic<std::uint32_t> owner_{0};
        std::uint32_t depth_ = 0; // changed by the holder only
    };
    ControlMutex& Control() RETURN_CAPABILITY(control_) { return control_; }

    // One of the application's calls in flight, from its entry to the end of its scope; false (refused) once
    // close has begun. Nested in a call of the same session on the same thread, it counts as that one; once
    // close has begun, on one of the stream's own threads (OnOwnThread) it is let through uncounted.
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
    // Refuses every new call from here on; false when close had begun already.
    bool BeginClose() EXCLUDES(gateMutex_);
    bool Closing() const EXCLUDES(gateMutex_);
    // Once close has begun and has ended every wait of the stream (its stop): waits until each call in
    // flight has returned.
    void AwaitCalls() EXCLUDES(gateMutex_);

    // ---- the workers (control thread) ----
    enum class Worker { Grabber, Fill, Callback, Event };
    // The worker's thread object, made by the control thread (start_step) and joined by it (JoinWorkers).
    plat::Thread& WorkerThread(Worker w) REQUIRES(control_);
    // True while the worker has been made and not yet joined.
    bool WorkerMade(Worker w) const;
    // Names the made worker's thread as one of the stream's own (OnOwnThread).
    void MarkWorker(Worker w) REQUIRES(control_);
    // Lets the made grabber, delivery and callback threads run (the event thread runs as it is made).
    void ResumeWorkers() REQUIRES(control_);
    // Resumes a worker made but never resumed (a start that failed half way) and joins each one.
    void JoinWorkers() REQUIRES(control_);
    // The joined workers are named no more (the pull's thread is its own).
    void ForgetWorkers() REQUIRES(control_);

    // ---- transitions of the stream ----
    // Whether a stream runs: a start claimed it and no stop has ended it. Any thread.
    bool Started() const { return started_.load(); }
    // Control thread, as a start begins: claims the stream; false when it runs already (one of two
    // concurrent starts gets it) or close has begun (no stream starts on a camera that closes).
    bool ClaimStart() REQUIRES(control_) EXCLUDES(gateMutex_);
    // Control thread: the stream is stopped (a stop, a start that failed).
    void MarkStopped() REQUIRES(control_) { started_ = false; }
    // The stop event: set by every stop (SignalStop, control thread) and by a still that ends the stream on
    // an error (the still's thread); reset as a start prepares (Prepare). Every wait on the stream follows
    // it, and so do the grabber's frame reads (GrabberReadEnd).
    void SignalStop() { stopEvent_.set(); }
    plat::Event* StopEvent() { return &stopEvent_; }
    bool StopSignalled() const { return stopEvent_.isSet(); }
    // Control thread, before a start opens the device: the events of the stream before are reset.
    void Prepare() REQUIRES(control_);
    // Control thread, as the workers are about to be made: a new stream whose grabber runs, that is not
    // stopping, has not reported its end, and has no result yet.
    void Begin() REQUIRES(control_);
    // Control thread: the workers leave because of a stop (set before they are woken); the grabber is
    // stopped.
    void RequestStop() REQUIRES(control_) {
        stopping_ = true;
        grabber_state_ = kGrabberStopped;
    }
    // The grabber leaves: a start whose worker could not be made (control thread), a failed still (the
    // still's thread).
    void StopGrabber() { grabber_state_ = kGrabberStopped; }
    // Any thread.
    std::int32_t GrabberState() const { return grabber_state_.load(); }
    // The still's thread: asks a running grabber to pause (false when it does not run); withdraws a request
    // the grabber has not taken yet (false when it paused meanwhile); a paused grabber goes on (Resume, which
    // takes back the end of a read that EndGrabberRead asked for first).
    bool RequestPause() { return Swap(grabber_state_, kGrabberRunning, kGrabberPauseRequested); }
    bool WithdrawPause() { return Swap(grabber_state_, kGrabberPauseRequested, kGrabberRunning); }
    void Resume() {
        ResumeReads();
        Swap(grabber_state_, kGrabberPaused, kGrabberRunning);
    }
    // The grabber: takes a pause that was asked for (true when it is paused now).
    bool TakePause() { return Swap(grabber_state_, kGrabberPauseRequested, kGrabberPaused); }
    // The application's pause: set by a start (paused or running) and by pause() (paused, or a resume
    // requested); the grabber takes a resume back to running.
    void StartPaused(bool paused) { pause_state_ = paused ? kPausePaused : kPauseRunning; }
    void ApplicationPause(bool on) { pause_state_ = on ? kPausePaused : kPauseResume; }
    bool TakeApplicationResume() { return Swap(pause_state_, kPauseResume, kPauseRunning); }
    bool ApplicationPaused() const { return pause_state_.load() == kPausePaused; }
    bool Stopping() const { return stopping_.load(); }
    // Control thread: the event thread's interrupt read ends without the device.
    void InterruptReads() REQUIRES(control_) { interruptCancel_.set(); }
    plat::Event* InterruptCancel() { return &interruptCancel_; }
    // The still's thread: the grabber's frame read ends now (a pause that cannot wait for a read waiting for
    // a trigger), or reads again (ResumeReads, as the grabber goes on).
    void EndGrabberRead() { grabberReadEnd_.set(); }
    void ResumeReads() { grabberReadEnd_.reset(); }
    // What the grabber's frame reads end on: the stop event (followed) and EndGrabberRead.
    plat::Event* GrabberReadEnd() { return &grabberReadEnd_; }
    // The stream's result: 1 running, below 0 ended on its own (the grabber's read, a still, the delivery
    // thread, a gone device). Any thread.
    int Result() const { return result_.load(); }
    void SetResult(int result) { result_ = result; }
    // The stream ended on its own with `result` (below 0): every wait on it ends (StreamEnded) until the next
    // start. EndIfFailed: the grabber's last word, for a result it set as it left.
    void EndWithResult(int result);
    void EndIfFailed();
    plat::Event* StreamEnded() { return &streamEnded_; }
    // The stream's end reached the application (once per start).
    void MarkEndReported() { endReported_ = true; }
    bool EndReported() const { return endReported_.load(); }
    // The device was found gone (a frame read, a still, the trigger wait, a restart): kept until a start
    // opens the device again (MarkGone(false)).
    void MarkGone(bool gone) { deviceGone_ = gone; }
    bool GoneMarked() const { return deviceGone_.load(); }

    // ---- a still's hand-over in trigger mode ----
    // The still's thread: the grabber's next frame goes to this still (false: another still awaits one).
    bool AwaitStillFrame() EXCLUDES(handOverMutex_);
    // The grabber: true when `slot` went to the still that awaits it (the still's until it frees it).
    bool HandToStill(FrontBufferSlot* slot) EXCLUDES(handOverMutex_);
    // The still's thread: waits until a frame is handed over, `stop` is set, the stream ends or `abort` (may
    // be null) is set, and ends the await. The frame handed over, also as the wait ended on something else;
    // null for none.
    FrontBufferSlot* TakeStillFrame(plat::Event* stop, plat::Event* abort) EXCLUDES(handOverMutex_);
    // True while a still awaits the grabber's next frame. Any thread.
    bool StillAwaitsFrame() const EXCLUDES(handOverMutex_);

    // ---- the workers' priority (option THREAD_PRIORITY; any thread) ----
    // Stores the level (0 normal .. 3 time critical) and sets it at once on the grabber and delivery threads
    // that run.
    enum PriorityAnswer { kPrioritySet, kPriorityUnchanged, kPriorityInvalid };
    PriorityAnswer SetPriorityLevel(std::int32_t level) EXCLUDES(priorityMutex_);
    std::int32_t PriorityLevel() const EXCLUDES(priorityMutex_);
    // Held by the grabber and delivery threads for their whole run: applies the level to the thread and lets
    // the option reach it while (and only while) it runs.
    class PriorityScope {
      public:
        explicit PriorityScope(StreamSession& session);
        ~PriorityScope();
        PriorityScope(const PriorityScope&) = delete;
        PriorityScope& operator=(const PriorityScope&) = delete;

      private:
        StreamSession& session_;
        std::uint32_t id_;
    };

    // The stream's own threads: each marks itself for its run (0 for none).
    std::atomic<std::uint32_t> grabberThreadId{0}, fillThreadId{0}, callbackThreadId{0}, eventThreadId{0};
    // The thread inside pullaximage or pullaxstill that holds the pull mutex for a frame.
    std::atomic<std::uint32_t> pullThreadId{0};
    // True on one of the stream's own threads or on the thread inside a control sequence (which holds the
    // control mutex): none of them may stop, start, restart or close the camera.
    bool OnOwnThread() const;

  private:
    struct WorkerSlot {
        plat::Thread& thread;
        std::atomic<std::uint32_t>& id;
    };
    WorkerSlot SlotOf(Worker w);
    // Sets a thread's priority level: 0 normal, 1 above normal, 2 highest, 3 time critical; any other level
    // leaves it as it is.
    static void ApplyThreadPriority(std::uint32_t threadId, std::int32_t level);
    static bool Swap(std::atomic<std::int32_t>& state, std::int32_t from, std::int32_t to) {
        return state.compare_exchange_strong(from, to);
    }
    bool Enter() EXCLUDES(gateMutex_);
    void Leave() EXCLUDES(gateMutex_);

    plat::Thread grabber_, fill_, callback_, event_;
    plat::Event stopEvent_{true, false};
    plat::Event interruptCancel_{true, false};
    plat::Event grabberReadEnd_{true, false};
    plat::Event streamEnded_{true, false};
    std::atomic<bool> started_{false}, stopping_{false}, deviceGone_{false}, endReported_{false};
    std::atomic<std::int32_t> result_{1};
    std::atomic<std::int32_t> grabber_state_{kGrabberStopped};
    std::atomic<std::int32_t> pause_state_{kPauseRunning};

    mutable plat::Mutex handOverMutex_;
    bool stillAwaits_ GUARDED_BY(handOverMutex_) = false;
    FrontBufferSlot* stillFrame_ GUARDED_BY(handOverMutex_) = nullptr; // handed over, not yet taken
    plat::Event stillFrameCame_{true, false};                          // set as a frame is handed over

    mutable plat::Mutex priorityMutex_;
    std::int32_t threadPriority_ GUARDED_BY(priorityMutex_) = 1;
    // running threads the level applies to
    std::vector<std::uint32_t> priorityThreads_ GUARDED_BY(priorityMutex_);

    ControlMutex control_;
    mutable plat::Mutex gateMutex_;
    plat::CondVar callsDone_;
    std::uint32_t calls_ GUARDED_BY(gateMutex_) = 0;
    bool closing_ GUARDED_BY(gateMutex_) = false;
};
