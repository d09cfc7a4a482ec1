// The stream session: its control mutex, its gate of calls in flight, its workers and their events, and its
// own-thread test.
#include "camera/stream_session.h"

#include "platform/thread_priority.h"

#include <algorithm>

// ---- the control mutex ----
StreamSession::ControlMutex::~ControlMutex() {
    plat::ForgetLock(&m_);
}

void StreamSession::ControlMutex::Took() {
    if (depth_++ == 0) owner_.store(plat::currentThreadId());
}

void StreamSession::ControlMutex::lock() {
    m_.lock();
    Took();
}

bool StreamSession::ControlMutex::try_lock() {
    if (!m_.try_lock()) return false;
    Took();
    return true;
}

void StreamSession::ControlMutex::unlock() {
    // The mark goes with the last level: up to then every callback this thread runs is inside the sequence.
    if (--depth_ == 0) owner_.store(0);
    m_.unlock();
}

bool StreamSession::ControlMutex::HeldHere() const {
    const std::uint32_t me = plat::currentThreadId();
    return me != 0 && owner_.load() == me;
}

// ---- thread priority ----
void StreamSession::ApplyThreadPriority(std::uint32_t threadId, std::int32_t level) {
    if (level < 0 || level > 3) return;
    plat::setThreadPriority(threadId, level);
}

StreamSession::PriorityScope::PriorityScope(StreamSession& session)
    : session_(session), id_(plat::currentThreadId()) {
    plat::LockGuard<plat::Mutex> g(session_.priorityMutex_);
    ApplyThreadPriority(id_, session_.threadPriority_);
    session_.priorityThreads_.push_back(id_);
}

StreamSession::PriorityScope::~PriorityScope() {
    plat::LockGuard<plat::Mutex> g(session_.priorityMutex_);
    auto& ids = session_.priorityThreads_;
    ids.erase(std::remove(ids.begin(), ids.end(), id_), ids.end());
    // Back to normal as it ends: where the level is only recorded, a later thread with the same id starts
    // from normal.
    plat::setThreadPriority(id_, plat::kThreadPriorityNormal);
}

StreamSession::PriorityAnswer StreamSession::SetPriorityLevel(std::int32_t level) {
    if (level < 0 || level > 3) return kPriorityInvalid;
    // The threads register themselves under this mutex for as long as they run, so every id here names a
    // running thread; no thread handle is involved that stop could be closing.
    plat::LockGuard<plat::Mutex> g(priorityMutex_);
    if (level == threadPriority_) return kPriorityUnchanged;
    threadPriority_ = level;
    for (const std::uint32_t id : priorityThreads_)
        ApplyThreadPriority(id, level);
    return kPrioritySet;
}

std::int32_t StreamSession::PriorityLevel() const {
    plat::LockGuard<plat::Mutex> g(priorityMutex_);
    return threadPriority_;
}

// ---- calls in flight ----
thread_local const StreamSession::Call* StreamSession::Call::innermost_ = nullptr;

StreamSession::Call::Call(StreamSession& session) : session_(session), outer_(innermost_) {
    for (const Call* c = outer_; c; c = c->outer_)
        if (&c->session_ == &session && c->entered_) {
            nested_ = true;
            break;
        }
    entered_ = nested_ || session.Enter();
    // Once close has begun, the stream's own threads still get through: the stop that every close makes
    // before it frees anything joins them (and the closing thread runs that stop under the control mutex).
    if (!entered_ && session.OnOwnThread()) entered_ = nested_ = true;
    innermost_ = this;
}

StreamSession::Call::~Call() {
    innermost_ = outer_;
    if (entered_ && !nested_) session_.Leave();
}

bool StreamSession::InCallHere() const {
    for (const Call* c = Call::innermost_; c; c = c->outer_)
        if (&c->session_ == this && c->entered_) return true;
    return false;
}

bool StreamSession::Enter() {
    const plat::LockGuard<plat::Mutex> g(gateMutex_);
    if (closing_) return false;
    ++calls_;
    return true;
}

void StreamSession::Leave() {
    // Notified under the lock: close, which frees the session once it has seen no call left, takes the lock
    // after this thread has let go of it and touches nothing of it afterwards.
    const plat::LockGuard<plat::Mutex> g(gateMutex_);
    if (--calls_ == 0 && closing_) callsDone_.notify_all();
}

bool StreamSession::BeginClose() {
    const plat::LockGuard<plat::Mutex> g(gateMutex_);
    if (closing_) return false;
    closing_ = true;
    return true;
}

void StreamSession::AwaitCalls() {
    plat::UniqueLock<plat::Mutex> l(gateMutex_);
    while (calls_ > 0)
        callsDone_.wait(l);
}

bool StreamSession::ClaimStart() {
    if (Closing()) return false;
    bool expected = false;
    return started_.compare_exchange_strong(expected, true);
}

bool StreamSession::Closing() const {
    const plat::LockGuard<plat::Mutex> g(gateMutex_);
    return closing_;
}

// ---- own threads ----
bool StreamSession::OnOwnThread() const {
    const std::uint32_t me = plat::currentThreadId();
    return me != 0 &&
           (me == grabberThreadId.load() || me == fillThreadId.load() || me == callbackThreadId.load() ||
            me == eventThreadId.load() || me == pullThreadId.load() || control_.HeldHere());
}

void StreamSession::ForgetWorkers() {
    fillThreadId = 0;
    grabberThreadId = 0;
    callbackThreadId = 0;
    eventThreadId = 0;
}

// ---- workers ----
StreamSession::WorkerSlot StreamSession::SlotOf(Worker w) {
    switch (w) {
    case Worker::Grabber:
        return {grabber_, grabberThreadId};
    case Worker::Fill:
        return {fill_, fillThreadId};
    case Worker::Callback:
        return {callback_, callbackThreadId};
    case Worker::Event:
        break;
    }
    return {event_, eventThreadId};
}

plat::Thread& StreamSession::WorkerThread(Worker w) {
    return SlotOf(w).thread;
}

bool StreamSession::WorkerMade(Worker w) const {
    return const_cast<StreamSession*>(this)->SlotOf(w).thread.joinable();
}

void StreamSession::MarkWorker(Worker w) {
    const WorkerSlot slot = SlotOf(w);
    slot.id = slot.thread.id();
}

void StreamSession::ResumeWorkers() {
    grabber_.resume();
    if (fill_.joinable()) fill_.resume();
    if (callback_.joinable()) callback_.resume();
}

void StreamSession::JoinWorkers() {
    // A thread made but never resumed (a start that failed half way) is resumed to run to its end.
    for (plat::Thread* t : {&grabber_, &fill_, &callback_, &event_})
        if (t->joinable()) {
            t->resume();
            t->join();
        }
}

// ---- transitions ----
void StreamSession::Prepare() {
    stopEvent_.reset();
    grabberReadEnd_.reset();
    streamEnded_.reset();
    interruptCancel_.reset();
}

void StreamSession::Begin() {
    stopping_ = false;
    endReported_ = false;
    grabber_state_ = kGrabberRunning;
    result_ = 1;
}

void StreamSession::EndWithResult(int result) {
    result_ = result;
    streamEnded_.set();
}

void StreamSession::EndIfFailed() {
    if (result_.load() < 0) streamEnded_.set();
}

// ---- a still's hand-over in trigger mode ----
bool StreamSession::AwaitStillFrame() {
    plat::LockGuard<plat::Mutex> g(handOverMutex_);
    if (stillAwaits_) return false;
    stillAwaits_ = true;
    stillFrame_ = nullptr;
    stillFrameCame_.reset();
    return true;
}

bool StreamSession::HandToStill(FrontBufferSlot* slot) {
    plat::LockGuard<plat::Mutex> g(handOverMutex_);
    if (!stillAwaits_ || stillFrame_) return false;
    stillFrame_ = slot;
    stillFrameCame_.set();
    return true;
}

FrontBufferSlot* StreamSession::TakeStillFrame(plat::Event* stop, plat::Event* abort) {
    plat::Event* waits[] = {&stillFrameCame_, stop, &streamEnded_, abort};
    plat::waitAny(waits, abort ? 4 : 3, plat::kInfinite);
    plat::LockGuard<plat::Mutex> g(handOverMutex_);
    stillAwaits_ = false;
    FrontBufferSlot* slot = stillFrame_;
    stillFrame_ = nullptr;
    return slot;
}

bool StreamSession::StillAwaitsFrame() const {
    plat::LockGuard<plat::Mutex> g(handOverMutex_);
    return stillAwaits_;
}
