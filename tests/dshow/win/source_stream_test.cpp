// The source pin's state changes on a source filter of the test's own, connected to the test's renderer,
// whose pin fills as the pins of a camera in trigger mode do: a fill that has begun waits until the pin's
// thread is interrupted.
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
// with no sample (S_FALSE); the pin then goes on as a camera's pin does. Armed, the next interrupt a state
// change gives returns only once the woken thread is inside a fill that this interrupt does not end: the
// change then goes on as it does when the pin's thread wins the race to the fill.
class TriggeredPin final : public dsb::CSourceStream {
  public:
    TriggeredPin(HRESULT* hr, dsb::CSource* filter) : CSourceStream(L"TriggeredPin", hr, filter, L"Out") {}

    std::atomic<bool> armed{false};
    std::atomic<int> waitingFills{0}; // fills waiting for an interrupt now

    void Interrupt() override {
        std::unique_lock<std::mutex> hold(m_lock);
        const int interrupt = ++m_interrupts;
        CSourceStream::Interrupt();
        if (!armed.exchange(false)) return;
        lvxtest::Watchdog dog("a fill that began after the interrupt");
        m_changed.wait(hold, [&] { return m_fillAfter >= interrupt; });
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
            if (WaitForSingleObject(GetInterruptHandle(), 0) == WAIT_OBJECT_0) return S_FALSE;
            m_fillAfter = m_interrupts;
            ++waitingFills;
        }
        m_changed.notify_all();
        {
            lvxtest::Watchdog dog("the interrupt that ends the fill");
            WaitForSingleObject(GetInterruptHandle(), INFINITE);
        }
        --waitingFills;
        return S_FALSE;
    }
    HRESULT DoBufferProcessingLoop() override {
        for (;;) {
            HRESULT filled = S_OK, delivered = S_OK;
            if (!NextSample(&filled, &delivered)) return S_FALSE;
        }
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_interrupts = 0; // interrupts given through Interrupt()
    int m_fillAfter = 0;  // the count of interrupts the latest waiting fill began after
};

class TriggeredSource final : public dsb::CSource {
  public:
    explicit TriggeredSource(HRESULT* hr) : CSource(L"TriggeredSource", nullptr, GUID_NULL), pin(hr, this) {}
    TriggeredPin pin;
};

enum class Step { Pause, Run, Stop };

const char* stepName(Step step) {
    switch (step) {
    case Step::Pause:
        return "Pause";
    case Step::Run:
        return "Run";
    case Step::Stop:
        return "Stop";
    }
    return "?";
}

// A Run lets the pin's thread fill at once, and that fill can wait for as long as no trigger comes: the Run
// returns all the same, with the fill still waiting. A Pause or Stop after it ends the fill (its interrupt)
// and returns once the fill has ended.
TEST(SourceStream, RunReturnsWhileTheFillItAllowedWaits) {
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"run from stopped", {Step::Run, Step::Pause, Step::Stop}},
        {"run from paused, then stop", {Step::Pause, Step::Run, Step::Stop}},
        {"pause and run twice", {Step::Pause, Step::Run, Step::Pause, Step::Run, Step::Stop}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSink sink;
        HRESULT hr = S_OK;
        auto* source = new TriggeredSource(&hr);
        Com<IBaseFilter> filter;
        ASSERT_EQ(source->NonDelegatingQueryInterface(IID_IBaseFilter, filter.outVoid()), S_OK);
        ASSERT_EQ(hr, S_OK);
        TriggeredPin& pin = source->pin;
        ASSERT_EQ(pin.Connect(&sink, nullptr), S_OK);
        for (Step step : c.steps) {
            const std::string what = std::string(c.name) + ": " + stepName(step);
            SCOPED_TRACE(what);
            switch (step) {
            case Step::Run:
                pin.armed = true;
                mustReturn(what.c_str(), 20000, [&] { EXPECT_EQ(filter->Run(0), S_OK); });
                EXPECT_FALSE(pin.armed.load()); // the thread was inside FillBuffer before the Run went on
                EXPECT_EQ(pin.waitingFills.load(), 1); // and it is still there
                break;
            case Step::Pause:
                mustReturn(what.c_str(), 20000, [&] { EXPECT_EQ(filter->Pause(), S_OK); });
                EXPECT_EQ(pin.waitingFills.load(), 0);
                break;
            case Step::Stop:
                mustReturn(what.c_str(), 20000, [&] { EXPECT_EQ(filter->Stop(), S_OK); });
                EXPECT_EQ(pin.waitingFills.load(), 0);
                break;
            }
        }
        EXPECT_EQ(pin.Disconnect(), S_OK);
        sink.Disconnect();
    }
}

} // namespace
} // namespace dshowtest
