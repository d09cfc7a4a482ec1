// A filter: its state machine, graph membership, event notification, clock, pin enumeration and its own
// registration (IAMovieSetup, from its row of the module's class table).
#pragma once

#include "dshow_base/factory_template.h"
#include "dshow_base/sync.h"
#include "dshow_base/unknown.h"

#include <strmif.h>
#include <vfwmsgs.h>

#include <atomic>

namespace dsb {

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
  public:
    // `lock` guards the state; it belongs to the derived filter.
    CBaseFilter(const wchar_t* name, IUnknown* outer, CCritSec* lock, const CLSID& clsid);
    ~CBaseFilter() override;

    DSB_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPersist
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;
    // IMediaFilter
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
    // Answers without the state lock, so never waits for a change that another thread makes: while one is
    // under way, the state it goes to and VFW_S_STATE_INTERMEDIATE, after waiting up to `timeout` ms for it
    // to end.
    HRESULT STDMETHODCALLTYPE GetState(DWORD timeout, FILTER_STATE* state) override;
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override;
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override;
    // IBaseFilter
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** out) override;
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** out) override;
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override;
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* info) override;
    // IAMovieSetup: the setup data through the filter mapper; S_FALSE for a filter without any.
    HRESULT STDMETHODCALLTYPE Register() override;
    HRESULT STDMETHODCALLTYPE Unregister() override;
    // The setup data of the class table's row of this filter's class, or null.
    virtual const FilterSetup* GetSetupData();

    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;

    // Passes an event to the graph's event sink; E_NOTIMPL outside a graph.
    HRESULT NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2);
    // The stream time now: the reference clock's time less the start time of the latest Run; VFW_E_NO_CLOCK
    // without a clock. Takes only the clock's own lock, so a streaming thread may ask while the state
    // changes.
    HRESULT StreamTime(REFERENCE_TIME* time);
    // Read without the state lock. Stopped: stopped with no change under way; active: anything else, a Stop
    // under way included. State() is the state, or the one a change under way goes to.
    bool IsActive() const;
    bool IsStopped() const;
    FILTER_STATE State() const;
    IFilterGraph* GetFilterGraph() const { return m_graph; }
    CCritSec* StateLock() const { return m_lock; }

  protected:
    // The state and whether a change is under way after waiting up to `timeout` ms for it to end; without
    // the state lock.
    bool ShownState(DWORD timeout, FILTER_STATE* state) const;

    CCritSec* m_lock;
    FILTER_STATE m_state = State_Stopped; // guarded by m_lock

  private:
    class StateChange;
    static constexpr unsigned kChanging = 0x100;

    // What the lock-free readers see: m_state, or while a change is under way the state it goes to with
    // kChanging. Written under m_lock only, by StateChange.
    std::atomic<unsigned> m_shown{State_Stopped};
    int m_changes = 0;          // nested changes under way (a Run pauses first), guarded by m_lock
    HANDLE m_settled = nullptr; // manual reset: set while no change is under way
    CCritSec m_clockLock; // guards the clock and the start time
    REFERENCE_TIME m_start = 0;
    IReferenceClock* m_clock = nullptr;

    CLSID m_clsid;
    IFilterGraph* m_graph = nullptr;               // not held: the graph holds the filter
    std::atomic<IMediaEventSink*> m_sink{nullptr}; // not held, for the same reason
    wchar_t m_name[MAX_FILTER_NAME] = {};
};

} // namespace dsb
