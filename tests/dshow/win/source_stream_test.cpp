// The source pin's state changes and its processing loop, on a source filter of the test's own connected to
// the test's renderer, whose pin keeps the base loop and fills as the pins of a camera in trigger mode do: a
// fill that has begun waits until the pin's thread is interrupted, or until the test ends the stream.
#include "com_test_support.h"
#include "dshow_base/source.h"
#include "dshow_base/source_stream.h"
#include "test_sink.h"
#include "tests/support/watchdog.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace dshowtest {
namespace {

const ::testing::Environment* const kCom = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

constexpr long kWidth = 4, kHeight = 4;

// A pin whose fill waits for a frame that only a trigger would bring, so only the pin's interrupt ends it,
// with no sample (S_FALSE with the interrupt set); once the test ends the stream, every fill answers S_FALSE
// with the interrupt not set. Armed, the next interrupt a state change gives meets the pin's thread in one of
// the two orders a race between them can give.
class TriggeredPin final : public dsb::CSourceStream {
  public:
    enum class Race {
        None,
        // The interrupt returns only once the woken thread is inside a fill that this interrupt does not
        // end: the change goes on as it does when the pin's thread wins the race to the fill.
        FillAfter,
        // The interrupt is given only once the thread is inside a fill (woken first, as by an interrupt just
        // before this one), and ends that fill: the change goes on as it does when the thread entered a fill
        // between the change of state and its interrupt.
        FillBefore,
    };

    TriggeredPin(HRESULT* hr, dsb::CSource* filter) : CSourceStream(L"TriggeredPin", hr, filter, L"Out") {}
    ~TriggeredPin() override { CloseHandle(m_end); }

    std::atomic<Race> armed{Race::None};
    std::atomic<int> waitingFills{0}; // fills waiting for an interrupt (or the end) now

    void Interrupt() override {
        std::unique_lock<std::mutex> hold(m_lock);
        const Race race = armed.exchange(Race::None);
        if (race == Race::FillBefore) {
            GiveInterrupt();
            AwaitFill(hold, "a fill before the interrupt");
        }
        GiveInterrupt();
        if (race == Race::FillAfter) AwaitFill(hold, "a fill that began after the interrupt");
    }

    // Waits until a fill waits that began after every interrupt given so far: true, or false when the
    // stream ended downstream instead.
    bool AwaitFill() {
        std::unique_lock<std::mutex> hold(m_lock);
        return AwaitFill(hold, "a fill after the latest interrupt");
    }
    // Ends the stream: the waiting fill and every later one answer S_FALSE, the interrupt not set.
    void EndStream() { SetEvent(m_end); }
    // The renderer's end of stream.
    void StreamEnded() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_ended = true;
        }
        m_changed.notify_all();
    }
    void AwaitEnded() {
        std::unique_lock<std::mutex> hold(m_lock);
        lvxtest::Watchdog dog("the end of stream");
        m_changed.wait(hold, [&] { return m_ended; });
    }
    int Fills() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_fills;
    }

    HRESULT CheckMediaType(const dsb::CMediaType* mt) override {
        return IsEqualGUID(mt->majortype, MEDIATYPE_Video) && IsEqualGUID(mt->subtype, MEDIASUBTYPE_RGB24)
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, dsb::CMediaType* mt) override {
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
        if (!vih) return E_OUTOFMEMORY;
        vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        vih->bmiHeader.biWidth = kWidth;
        vih->bmiHeader.biHeight = kHeight;
        vih->bmiHeader.biPlanes = 1;
        vih->bmiHeader.biBitCount = 24;
        vih->bmiHeader.biCompression = BI_RGB;
        mt->majortype = MEDIATYPE_Video;
        mt->subtype = MEDIASUBTYPE_RGB24;
        mt->formattype = FORMAT_VideoInfo;
        mt->bFixedSizeSamples = TRUE;
        mt->lSampleSize = kWidth * kHeight * 3;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
        request->cBuffers = 1;
        request->cbBuffer = kWidth * kHeight * 3;
        ALLOCATOR_PROPERTIES actual{};
        return alloc->SetProperties(request, &actual);
    }

  protected:
    HRESULT FillBuffer(IMediaSample*) override {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            // An interrupt still set ends the fill at once; else every interrupt counted so far came before
            // the thread cleared it, and only a later one ends this fill.
            if (Interrupted()) return S_FALSE;
            m_fillAfter = m_interrupts;
            ++m_fills;
            ++waitingFills;
        }
        m_changed.notify_all();
        {
            lvxtest::Watchdog dog("the interrupt or the end of stream that ends the fill");
            HANDLE waits[2] = {GetInterruptHandle(), m_end};
            WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        }
        --waitingFills;
        return S_FALSE;
    }

  private:
    // Under m_lock.
    void GiveInterrupt() {
        ++m_interrupts;
        CSourceStream::Interrupt();
    }
    bool AwaitFill(std::unique_lock<std::mutex>& hold, const char* what) {
        lvxtest::Watchdog dog(what);
        const int after = m_interrupts;
        m_changed.wait(hold, [&] { return (m_fillAfter >= after && waitingFills > 0) || m_ended; });
        return m_fillAfter >= after && waitingFills > 0;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    HANDLE m_end = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    int m_interrupts = 0; // interrupts given through Interrupt()
    int m_fillAfter = 0;  // the count of interrupts the latest waiting fill began after
    int m_fills = 0;      // fills that waited
    bool m_ended = false; // the renderer had the end of stream
};

class TriggeredSource final : public dsb::CSource {
  public:
    explicit TriggeredSource(HRESULT* hr) : CSource(L"TriggeredSource", nullptr, GUID_NULL), pin(hr, this) {}
    TriggeredPin pin;
};

// Run arms the pin with the race it names; End ends the stream from the pin's side.
enum class Step { Pause, Run, RunOnFill, Stop, End };

const char* stepName(Step step) {
    switch (step) {
    case Step::Pause:
        return "Pause";
    case Step::Run:
        return "Run";
    case Step::RunOnFill:
        return "Run, its interrupt ending a fill";
    case Step::Stop:
        return "Stop";
    case Step::End:
        return "end of stream";
    }
    return "?";
}

struct Case {
    const char* name;
    std::vector<Step> steps;
};

// Plays each case's steps on a new filter. After each Run a fill waits (one that began after the Run's
// interrupt); after Pause and Stop none does. The stream ends downstream only at End, and no fill follows.
void Play(const Case& c) {
    SCOPED_TRACE(c.name);
    TestSink sink;
    HRESULT hr = S_OK;
    auto* source = new TriggeredSource(&hr);
    Com<IBaseFilter> filter;
    ASSERT_EQ(source->NonDelegatingQueryInterface(IID_IBaseFilter, filter.outVoid()), S_OK);
    ASSERT_EQ(hr, S_OK);
    TriggeredPin& pin = source->pin;
    sink.onEndOfStream = [&pin] { pin.StreamEnded(); };
    ASSERT_EQ(pin.Connect(&sink, nullptr), S_OK);
    bool ended = false;
    int fillsAtEnd = 0;
    for (Step step : c.steps) {
        const std::string what = std::string(c.name) + ": " + stepName(step);
        SCOPED_TRACE(what);
        switch (step) {
        case Step::Run:
        case Step::RunOnFill:
            pin.armed = step == Step::Run ? TriggeredPin::Race::FillAfter : TriggeredPin::Race::FillBefore;
            mustReturn(what.c_str(), 20000, [&] { EXPECT_EQ(filter->Run(0), S_OK); });
            EXPECT_EQ(pin.armed.load(), TriggeredPin::Race::None); // the race was played
            mustReturn((what + ": the next fill").c_str(), 20000, [&] { EXPECT_TRUE(pin.AwaitFill()); });
            EXPECT_EQ(pin.waitingFills.load(), 1);
            EXPECT_EQ(sink.endOfStream.load(), 0);
            break;
        case Step::Pause:
            mustReturn(what.c_str(), 20000, [&] { EXPECT_EQ(filter->Pause(), S_OK); });
            EXPECT_EQ(pin.waitingFills.load(), 0);
            break;
        case Step::Stop:
            mustReturn(what.c_str(), 20000, [&] { EXPECT_EQ(filter->Stop(), S_OK); });
            EXPECT_EQ(pin.waitingFills.load(), 0);
            EXPECT_EQ(sink.endOfStream.load(), ended ? 1 : 0);
            if (ended) {
                EXPECT_EQ(pin.Fills(), fillsAtEnd); // no fill after the end
            }
            break;
        case Step::End:
            pin.EndStream();
            mustReturn(what.c_str(), 20000, [&] { pin.AwaitEnded(); });
            EXPECT_EQ(sink.endOfStream.load(), 1);
            ended = true;
            fillsAtEnd = pin.Fills();
            break;
        }
    }
    EXPECT_EQ(pin.Disconnect(), S_OK);
    sink.Disconnect();
}

// A Run lets the pin's thread fill at once, and that fill can wait for as long as no trigger comes: the Run
// returns all the same, with the fill still waiting. A Pause or Stop after it ends the fill (its interrupt)
// and returns once the fill has ended.
TEST(SourceStream, RunReturnsWhileTheFillItAllowedWaits) {
    const Case cases[] = {
        {"run from stopped", {Step::Run, Step::Pause, Step::Stop}},
        {"run from paused, then stop", {Step::Pause, Step::Run, Step::Stop}},
        {"pause and run twice", {Step::Pause, Step::Run, Step::Pause, Step::Run, Step::Stop}},
    };
    for (const Case& c : cases)
        Play(c);
}

// The base loop takes a fill that the interrupt ended (S_FALSE, the interrupt set) as no sample this time and
// fills again once it may, also when the interrupt is the Run's own, reaching a fill the Run allowed; only an
// S_FALSE without the interrupt ends the stream.
TEST(SourceStream, FillsGoOnAfterEachInterruptUntilTheStreamEnds) {
    const Case cases[] = {
        {"run from stopped", {Step::RunOnFill, Step::Pause, Step::Stop}},
        {"pause and run twice", {Step::Pause, Step::RunOnFill, Step::Pause, Step::RunOnFill, Step::Stop}},
        {"the stream ends", {Step::Run, Step::End, Step::Stop}},
        {"the stream ends after interrupted fills",
         {Step::RunOnFill, Step::Pause, Step::RunOnFill, Step::End, Step::Stop}},
    };
    for (const Case& c : cases)
        Play(c);
}

} // namespace
} // namespace dshowtest
