/*
 * Moves a filter's connected pins between stopped, paused and running, and answers the graph's
 * questions about state, clock, pins and name. Stop, Pause and Run hold the state lock and open a
 * StateChange, which publishes the target in m_shown; GetState, State and IsStopped read that
 * atomic value without the lock. m_state is written after the pins have been called, so an early
 * return keeps the last state reached. The clock and start time have their own lock; where both
 * locks are needed, the state lock is taken first.
 */
#include "dshow_base/base_filter.h"

#include "dshow_base/base_pin.h"
#include "dshow_base/enum_pins.h"
#include "dshow_base/server_registration.h"

#include <cwchar>
#include <new>
#include <vector>

namespace dsb {

// One change of state, under the state lock: while the outermost one lives, the lock-free readers see the
// state it goes to as a change under way; when it ends they see m_state, whatever the change achieved.
class CBaseFilter::StateChange {
  public:
    // Only the outermost change publishes. A Run from stopped shows 0x102 (running is 2, plus
    // kChanging); the Pause inside it raises m_changes to 2 and leaves that value alone, so
    // readers don't see paused as the target.
    StateChange(CBaseFilter& filter, FILTER_STATE target) : m_filter(filter) {
        if (m_filter.m_changes++ > 0) return;
        // Reset before the change shows, so that a reader who sees it waits for its end.
        if (m_filter.m_settled) ResetEvent(m_filter.m_settled);
        m_filter.m_shown = static_cast<unsigned>(target) | kChanging;
    }
    // Each method declares its change after its lock, so this runs while the state lock is still
    // held. m_shown is written before the event is set; otherwise a woken waiter could still read
    // this change as under way.
    ~StateChange() {
        if (--m_filter.m_changes > 0) return;
        m_filter.m_shown = static_cast<unsigned>(m_filter.m_state);
        if (m_filter.m_settled) SetEvent(m_filter.m_settled);
    }
    StateChange(const StateChange&) = delete;
    StateChange& operator=(const StateChange&) = delete;

  private:
    CBaseFilter& m_filter;
};

// The event starts out set because no change is under way. If its creation fails it stays null,
// and readers answer at once instead of waiting.
CBaseFilter::CBaseFilter(const wchar_t* name, IUnknown* outer, CCritSec* lock, const CLSID& clsid)
    : CUnknown(name, outer), m_lock(lock), m_settled(CreateEventW(nullptr, TRUE, TRUE, nullptr)),
      m_clsid(clsid) {}

CBaseFilter::~CBaseFilter() {
    if (m_clock) m_clock->Release();
    if (m_settled) CloseHandle(m_settled);
}

HRESULT STDMETHODCALLTYPE CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IBaseFilter) || IsEqualIID(riid, IID_IMediaFilter) ||
        IsEqualIID(riid, IID_IPersist))
        return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    if (IsEqualIID(riid, IID_IAMovieSetup)) return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CBaseFilter::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = m_clsid;
    return S_OK;
}

// Each connected pin is told to stop even when an earlier one fails, and the filter ends up
// stopped in either case. The first failure is returned: if pins 0 and 2 fail, the caller gets pin
// 0's code.
HRESULT STDMETHODCALLTYPE CBaseFilter::Stop() {
    CAutoLock lock(m_lock);
    const StateChange change(*this, State_Stopped);
    HRESULT result = S_OK;
    if (m_state != State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (!pin || !pin->IsConnected()) continue;
            const HRESULT hr = pin->Inactive();
            if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        }
    }
    m_state = State_Stopped;
    return result;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Pause() {
    CAutoLock lock(m_lock);
    const StateChange change(*this, State_Paused);
    if (m_state == State_Running) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (!pin || !pin->IsConnected()) continue;
            const HRESULT hr = pin->Pause();
            if (FAILED(hr)) return hr;
        }
    } else if (m_state == State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (!pin || !pin->IsConnected()) continue;
            const HRESULT hr = pin->Active();
            if (FAILED(hr)) {
                // The filter stays stopped, so the pins started so far stop again (a pin whose start failed
                // has undone its own).
                for (int j = 0; j < i; ++j)
                    if (CBasePin* started = GetPin(j); started && started->IsConnected()) started->Inactive();
                return hr;
            }
        }
    }
    m_state = State_Paused;
    return S_OK;
}

// A stopped filter goes through Pause first, so its pins get Active before Run. On a filter
// already running, the call replaces the start time and leaves the pins alone.
HRESULT STDMETHODCALLTYPE CBaseFilter::Run(REFERENCE_TIME start) {
    CAutoLock lock(m_lock);
    const StateChange change(*this, State_Running);
    {
        // The new start is stored before the pins are told to run, so StreamTime already counts
        // from it when they begin. The inner scope gives the clock lock back before any pin is
        // called.
        CAutoLock clock(&m_clockLock);
        m_start = start;
    }
    if (m_state == State_Stopped) {
        const HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    if (m_state != State_Running) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (!pin || !pin->IsConnected()) continue;
            const HRESULT hr = pin->Run(start);
            if (FAILED(hr)) return hr;
        }
    }
    m_state = State_Running;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::GetState(DWORD timeout, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    return ShownState(timeout, state) ? VFW_S_STATE_INTERMEDIATE : S_OK;
}

// Returns true while a change is under way. After the wait the value is loaded again, whether the
// event came or the time ran out; state and flag come from the same load, so they belong together.
bool CBaseFilter::ShownState(DWORD timeout, FILTER_STATE* state) const {
    unsigned shown = m_shown.load();
    if ((shown & kChanging) && timeout != 0 && m_settled) {
        WaitForSingleObject(m_settled, timeout);
        shown = m_shown.load();
    }
    *state = static_cast<FILTER_STATE>(shown & ~kChanging);
    return (shown & kChanging) != 0;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::SetSyncSource(IReferenceClock* clock) {
    CAutoLock lock(m_lock);
    CAutoLock guard(&m_clockLock);
    // Taking the new reference before dropping the old one keeps the clock alive when the same
    // clock is set again.
    if (clock) clock->AddRef();
    if (m_clock) m_clock->Release();
    m_clock = clock;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    CAutoLock lock(&m_clockLock);
    *clock = m_clock;
    if (m_clock) m_clock->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::EnumPins(IEnumPins** out) {
    if (!out) return E_POINTER;
    std::vector<IPin*> pins;
    try {
        CAutoLock lock(m_lock);
        for (int i = 0; i < GetPinCount(); ++i)
            if (CBasePin* pin = GetPin(i)) pins.push_back(static_cast<IPin*>(pin));
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    *out = new (std::nothrow) CEnumPins(std::move(pins), 0);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// A pin's id is its name, the same text that CBasePin::QueryId hands out.
HRESULT STDMETHODCALLTYPE CBaseFilter::FindPin(LPCWSTR id, IPin** out) {
    if (!id || !out) return E_POINTER;
    CAutoLock lock(m_lock);
    for (int i = 0; i < GetPinCount(); ++i) {
        CBasePin* pin = GetPin(i);
        if (pin && std::wcscmp(pin->PinName(), id) == 0)
            return GetInterface(static_cast<IPin*>(pin), reinterpret_cast<void**>(out));
    }
    *out = nullptr;
    return VFW_E_NOT_FOUND;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) return E_POINTER;
    // wcsncpy writes no terminator when the name fills the count, hence the explicit zero. The
    // caller must release pGraph.
    std::wcsncpy(info->achName, m_name, MAX_FILTER_NAME - 1);
    info->achName[MAX_FILTER_NAME - 1] = 0;
    info->pGraph = m_graph;
    if (m_graph) m_graph->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    CAutoLock lock(m_lock);
    m_graph = graph;
    m_sink = nullptr;
    if (graph) {
        IMediaEventSink* sink = nullptr;
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) && sink) {
            m_sink.store(sink);
            sink->Release(); // kept without a reference, as the graph itself
        }
    }
    m_name[0] = 0;
    if (name) {
        std::wcsncpy(m_name, name, MAX_FILTER_NAME - 1);
        m_name[MAX_FILTER_NAME - 1] = 0;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::QueryVendorInfo(LPWSTR*) {
    return E_NOTIMPL;
}

const FilterSetup* CBaseFilter::GetSetupData() {
    for (int i = 0; i < g_cTemplates; ++i)
        if (IsEqualCLSID(*g_Templates[i].m_ClsID, m_clsid)) return g_Templates[i].m_pAMovieSetup_Filter;
    return nullptr;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Register() {
    const FilterSetup* setup = GetSetupData();
    return setup ? AMovieSetupRegisterFilter(*setup, TRUE) : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Unregister() {
    const FilterSetup* setup = GetSetupData();
    return setup ? AMovieSetupRegisterFilter(*setup, FALSE) : S_FALSE;
}

HRESULT CBaseFilter::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
    // Loaded once, so that the test and the call use the same pointer even if JoinFilterGraph
    // changes the sink meanwhile.
    IMediaEventSink* sink = m_sink.load();
    if (!sink) return E_NOTIMPL;
    return sink->Notify(code, param1, param2);
}

// Times count units of 100 ns: with the clock at 5,000,000 and a start of 3,000,000 the result is
// 2,000,000, or 0.2 s. On failure the output is left untouched.
HRESULT CBaseFilter::StreamTime(REFERENCE_TIME* time) {
    CAutoLock lock(&m_clockLock);
    if (!m_clock) return VFW_E_NO_CLOCK;
    REFERENCE_TIME now = 0;
    const HRESULT hr = m_clock->GetTime(&now);
    if (FAILED(hr)) return hr;
    *time = now - m_start;
    return S_OK;
}

FILTER_STATE CBaseFilter::State() const {
    return static_cast<FILTER_STATE>(m_shown.load() & ~kChanging);
}

bool CBaseFilter::IsActive() const {
    return !IsStopped();
}

// The whole value is compared: a Stop under way shows 0x100, not 0, so pins still refuse to
// connect or disconnect until it has ended.
bool CBaseFilter::IsStopped() const {
    return m_shown.load() == static_cast<unsigned>(State_Stopped);
}

} // namespace dsb
