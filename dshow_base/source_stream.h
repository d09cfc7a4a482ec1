// An output pin with its own streaming thread. Starting and ending the thread are commands the thread answers
// (CMD_INIT, CMD_STOP, CMD_EXIT); the filter's pause and run, and the holds of callers that must not meet a
// sample being filled, are states the thread watches. Pause and a hold wait for a sample being filled, never
// for a thread that is delivering one (a paused renderer may keep it there until it runs); Run waits for
// neither, since the fill it allows may wait for a trigger.
#pragma once

#include "dshow_base/am_thread.h"
#include "dshow_base/output_pin.h"

#include <atomic>

namespace dsb {

class CSource;

class CSourceStream : public CAMThread, public CBaseOutputPin {
  public:
    enum Command : DWORD { CMD_INIT, CMD_STOP, CMD_EXIT };

    CSourceStream(const wchar_t* objectName, HRESULT* hr, CSource* filter, const wchar_t* pinName);
    ~CSourceStream() override;

    // Stopped to paused: commits the allocator and starts the thread, which fills nothing yet. A failure
    // leaves neither: the allocator decommitted and no thread, as before.
    HRESULT Active() override;
    // To stopped: ends the thread.
    HRESULT Inactive() override;
    // The thread fills and delivers samples while running. Run wakes it and returns at once. Pause returns
    // once no sample is being filled: a sample still being filled when the Pause began is dropped (without
    // OnDeliver); one whose fill had ended before can still be delivered after Pause has returned (a
    // downstream pin that holds it then holds the thread with it). After Pause has returned no sample is
    // filled until the next Run.
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT Pause() override;

    // While one hold or more is taken no sample is filled. HoldFill returns once no sample is being filled.
    void HoldFill();
    void ReleaseFill();

  protected:
    // Fills one sample: S_OK delivers it, S_FALSE gives none, a failure ends the stream. A wait in it must
    // end when the pin's interrupt handle is set (state changes, holds and commands set it; Pause, a hold
    // and Stop wait for the fill to end), answering S_FALSE. With the interrupt set, S_FALSE means no sample
    // this time: the loop goes back to the thread's requests and states and fills again once it may.
    // Without it, the base loop takes S_FALSE as the end of the stream; a pin whose stream has ended answers
    // S_FALSE to every fill, so that an end met while the interrupt was set is taken at the next fill.
    virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
    virtual HRESULT OnThreadCreate() { return S_OK; }
    virtual HRESULT OnThreadDestroy() { return S_OK; }
    virtual HRESULT OnThreadStartPlay() { return S_OK; }
    // Called for a sample FillBuffer filled, once it is sure to be delivered, just before Deliver (under
    // the fill lock, so before a Pause or a hold that follows returns). What the pin decided while filling
    // (its times, its stream state) takes effect here: a sample that is dropped instead leaves it unchanged.
    virtual void OnDeliver(IMediaSample*) {}
    // Fills and delivers samples until a command is pending (S_FALSE) or the stream ends: end of stream
    // downstream when FillBuffer answers S_FALSE with the interrupt not set, and EC_ERRORABORT to the graph
    // on its failure.
    virtual HRESULT DoBufferProcessingLoop();
    // One sample's turn of the processing loop: waits while the pin may not fill (not running, or held) and
    // until a buffer is free, fills it and delivers it (after OnDeliver) unless the pin was paused or held
    // meanwhile. `*filled` receives FillBuffer's answer, `*delivered` Deliver's (S_OK when nothing was
    // delivered). False, with nothing done, when a command is pending.
    bool NextSample(HRESULT* filled, HRESULT* delivered);
    // The filter runs the pin: false from the moment a Pause or a Stop of the pin began. A graph pauses and
    // stops its downstream filters before their source, and pauses every filter before it stops any: a
    // delivery refused while this is false was refused by a filter that is stopping.
    bool Running() const { return m_wanted.load() == Wanted::Running; }

    DWORD ThreadProc() override;

    CSource* m_pFilter;

  private:
    enum class Wanted { Stopped, Paused, Running };
    bool MayFill() const { return m_wanted.load() == Wanted::Running && m_holds.load() == 0; }
    // After the caller has forbidden filling: wakes the thread (which ends a fill that waits on the
    // interrupt) and waits until no sample is being filled.
    void AwaitNoFill();

    std::atomic<Wanted> m_wanted{Wanted::Stopped};
    std::atomic<int> m_holds{0};
    CCritSec m_fillLock; // held by the thread while it fills a sample
};

} // namespace dsb
