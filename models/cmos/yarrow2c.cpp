// Yarrow2C: the Yarrow2 body on one of two board generations. The older one (product id 0x10FE, and 0x1367
// below revision 0x300) takes sensor writes with the sensor request and has no flush, real-time switch or
// version; the newer one (0x1367 from revision 0x300) reaches the sensor through its port words, programs
// a frame size and the delivery mode before the line length, sends 12-bit samples high bits first and has
// its own flush, trigger, trigger-mode switch and bit-depth requests. The open chooses the generation once.
#include "models/cmos/yarrow_sony.h"

#include "core/usb/vendor_request.h"
#include "models/shared_tables/sensor_tables.h"

using mdl::Pause;
using mdl::TableForm;
using namespace yarrowsony;

// What one board generation does differently; the device's routines ask it.
class CYarrow2C::Generation {
  public:
    virtual ~Generation() = default;
    virtual bool Newer() const = 0;
    virtual HRESULT Sensor(CYarrow2C& d, std::uint16_t address, std::uint16_t value) const = 0;
    // The answer the open waits for.
    virtual bool Ready(CYarrow2C& d) const = 0;
    // The start-up from the sensor tables on, up to the exposure.
    virtual HRESULT StartSensor(CYarrow2C& d) const = 0;
    virtual const std::uint16_t* LineLengths() const = 0;
    virtual const mdl::DialectExposure& ExposureRule() const = 0;
    virtual void BeforeLineLength(CYarrow2C&) const {}
    virtual void OutputWindow(CYarrow2C& d, std::uint32_t width, std::uint32_t height) const = 0;
    virtual void AfterWindow(CYarrow2C&) const {}
    virtual std::int32_t GridStep(const CYarrow2C& d) const = 0;
    virtual void WriteBitDepth(CYarrow2C& d, std::uint8_t deep) const = 0;
    virtual HRESULT Trigger(CYarrow2C& d, std::uint16_t n) const = 0;
    // The switch between trigger mode and continuous delivery.
    virtual void SwitchTriggerMode(CYarrow2C& d) const = 0;
    virtual HRESULT Flush(CYarrow2C& d) const = 0;
    virtual void RealtimeWord(CYarrow2C&, bool) const {}
    virtual HRESULT Version(const CYarrow2C& d, std::uint16_t* version) const = 0;

  protected:
    // A table in the stopping form, in the generation's sensor form.
    static HRESULT Stopping(CYarrow2C& d, const RegPair* table, std::size_t count) {
        return d.RunTable(table, count, TableForm::Stopping);
    }
    // The soft reset, then the clock and sensor tables of the 1920 x 1080 sensor as one stopping table.
    static HRESULT ResetAndTables(CYarrow2C& d) {
        d.SoftReset();
        Pause(10);
        HRESULT hr = Stopping(d, shared_tables::kSensor1920Clock, std::size(shared_tables::kSensor1920Clock));
        if (SUCCEEDED(hr))
            hr = Stopping(d, shared_tables::kSensor1920Init, std::size(shared_tables::kSensor1920Init));
        return hr;
    }
    // The end of a start-up: run released, 30 ms, a flush.
    static void Release(CYarrow2C& d) {
        d.Sensor(0x3000, 0);
        Pause(30);
        d.Flush();
    }
};

// Product id 0x10FE, and 0x1367 below revision 0x300.
class CYarrow2C::OlderBoard final : public CYarrow2C::Generation {
  public:
    bool Newer() const override { return false; }
    HRESULT Sensor(CYarrow2C& d, std::uint16_t address, std::uint16_t value) const override {
        return cmosbus::Sensor(d, address, value);
    }
    bool Ready(CYarrow2C& d) const override { return cmosbus::ReadSensor(d, 0x301E) == 0xB200; }
    HRESULT StartSensor(CYarrow2C& d) const override;
    const std::uint16_t* LineLengths() const override { return kLine2; }
    const mdl::DialectExposure& ExposureRule() const override { return kExpo2; }
    void OutputWindow(CYarrow2C& d, std::uint32_t width, std::uint32_t height) const override;
    std::int32_t GridStep(const CYarrow2C& d) const override { return d.spec.roiGrid.xAlign; }
    void WriteBitDepth(CYarrow2C& d, std::uint8_t deep) const override;
    HRESULT Trigger(CYarrow2C& d, std::uint16_t n) const override;
    void SwitchTriggerMode(CYarrow2C& d) const override;
    HRESULT Flush(CYarrow2C&) const override { return S_OK; }
    HRESULT Version(const CYarrow2C&, std::uint16_t*) const override { return E_NOTIMPL; }
};

// Product id 0x1367 from revision 0x300.
class CYarrow2C::NewerBoard final : public CYarrow2C::Generation {
  public:
    bool Newer() const override { return true; }
    HRESULT Sensor(CYarrow2C& d, std::uint16_t address, std::uint16_t value) const override;
    bool Ready(CYarrow2C& d) const override;
    HRESULT StartSensor(CYarrow2C& d) const override;
    const std::uint16_t* LineLengths() const override { return kLine2Newer; }
    const mdl::DialectExposure& ExposureRule() const override { return kExpo2Newer; }
    void BeforeLineLength(CYarrow2C& d) const override;
    void OutputWindow(CYarrow2C& d, std::uint32_t width, std::uint32_t height) const override;
    void AfterWindow(CYarrow2C& d) const override { d.Flush(); }
    std::int32_t GridStep(const CYarrow2C&) const override { return 16; }
    void WriteBitDepth(CYarrow2C& d, std::uint8_t deep) const override;
    HRESULT Trigger(CYarrow2C& d, std::uint16_t n) const override;
    void SwitchTriggerMode(CYarrow2C& d) const override;
    HRESULT Flush(CYarrow2C& d) const override;
    void RealtimeWord(CYarrow2C& d, bool on) const override { d.Board(0xB600, on ? 0 : 1); }
    HRESULT Version(const CYarrow2C& d, std::uint16_t* version) const override {
        if (version) *version = d.HardwareRevision();
        return S_OK;
    }
};

const CYarrow2C::Generation& CYarrow2C::Older() {
    static const OlderBoard older;
    return older;
}

const CYarrow2C::Generation& CYarrow2C::Newer() {
    static const NewerBoard newer;
    return newer;
}

// ---- the device ----

CYarrow2C::CYarrow2C(const ModelInfo* info, const plat::wchar16* id, PipelineLink& link,
                     std::uint8_t* resolution)
    : CYarrow2(kSpecYarrow2C, info, id, link, resolution), generation_(&Older()) {}

bool CYarrow2C::OnNewerBoard() const {
    return generation_->Newer();
}

HRESULT CYarrow2C::DevOpenUSB() {
    Guard g(sequenceMutex);
    if (hrusb != E_UNEXPECTED) return hrusb;
    HRESULT hr = OpenStreaming();
    if (SUCCEEDED(hr)) hr = SendNonce();
    if (FAILED(hr)) return hrusb = hr;
    // Only product id 0x1367 has a revision to read; the other stays on the older generation.
    if (pid == 0x1367) {
        std::uint16_t rev = 0;
        if (SUCCEEDED(cmosbus::ReadBoardStatus(*this, 0xFEFF, &rev))) revision_ = rev;
    }
    generation_ = revision_ >= kNewGeneration ? &Newer() : &Older();
    for (int i = 0; i < 30; ++i) {
        Pause(50);
        if (generation_->Ready(*this)) return hrusb = S_OK;
    }
    return hrusb = static_cast<HRESULT>(0x8007001F);
}

HRESULT CYarrow2C::Sensor(std::uint16_t address, std::uint16_t value) {
    return generation_->Sensor(*this, address, value);
}

HRESULT CYarrow2C::StartSensor() {
    return generation_->StartSensor(*this);
}

mdl::RoiGrid CYarrow2C::Grid() const {
    mdl::RoiGrid g = spec.roiGrid;
    g.xAlign = g.yAlign = generation_->GridStep(*this);
    return g;
}

bool CYarrow2C::SamplesHighBitsFirst() const {
    return generation_->Newer();
}

void CYarrow2C::WriteBitDepth(std::uint8_t deep) {
    generation_->WriteBitDepth(*this, deep);
    DevSetSpeed(Speed(), true);
}

const std::uint16_t* CYarrow2C::LineLengths() const {
    return generation_->LineLengths();
}

const mdl::DialectExposure& CYarrow2C::ExposureRule() const {
    return generation_->ExposureRule();
}

void CYarrow2C::BeforeLineLength() {
    generation_->BeforeLineLength(*this);
}

void CYarrow2C::OutputWindow(std::uint32_t width, std::uint32_t height) {
    generation_->OutputWindow(*this, width, height);
}

void CYarrow2C::AfterWindow() {
    generation_->AfterWindow(*this);
}

HRESULT CYarrow2C::Trigger(std::uint16_t n) {
    Guard g(sequenceMutex);
    return generation_->Trigger(*this, n);
}

void CYarrow2C::SetTriggerMode() {
    generation_->SwitchTriggerMode(*this);
}

HRESULT CYarrow2C::Flush() {
    Guard g(sequenceMutex);
    return generation_->Flush(*this);
}

HRESULT CYarrow2C::DdrRealtime(bool on) {
    Guard g(sequenceMutex);
    ddrRealtime = on ? 1 : 0;
    generation_->RealtimeWord(*this, on);
    return S_OK;
}

HRESULT CYarrow2C::GetFpgaVersion(std::uint16_t* version) {
    return generation_->Version(*this, version);
}

// ---- the older generation ----

HRESULT CYarrow2C::OlderBoard::StartSensor(CYarrow2C& d) const {
    HRESULT hr = ResetAndTables(d);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = Stopping(d, kYarrow2Mode, std::size(kYarrow2Mode)))) return hr;
    d.Sensor(0x3009, d.CGValue());
    if (FAILED(hr = Stopping(d, kYarrow2CLevel, std::size(kYarrow2CLevel)))) return hr;
    d.Board(0x0200, d.Deep() ? 1 : 0);
    d.WriteWindow(1920, 1080, 0, 0);
    Release(d);
    return S_OK;
}

void CYarrow2C::OlderBoard::OutputWindow(CYarrow2C& d, std::uint32_t width, std::uint32_t height) const {
    d.CYarrow2::OutputWindow(width, height);
}

void CYarrow2C::OlderBoard::WriteBitDepth(CYarrow2C& d, std::uint8_t deep) const {
    d.Board(0x0200, deep);
}

HRESULT CYarrow2C::OlderBoard::Trigger(CYarrow2C& d, std::uint16_t n) const {
    d.Board(0x0A00, 0);
    return d.Board(0x0A00, n);
}

void CYarrow2C::OlderBoard::SwitchTriggerMode(CYarrow2C& d) const {
    mdl::SwitchTriggerMode(d);
}

// ---- the newer generation ----

HRESULT CYarrow2C::NewerBoard::Sensor(CYarrow2C& d, std::uint16_t address, std::uint16_t value) const {
    // Board words 0x1002..0x1006 reach sensor addresses 0x30xx..0x34xx: low address byte, then the data.
    const std::uint8_t page = static_cast<std::uint8_t>(address >> 8);
    if (page < 0x30 || page > 0x34) return E_INVALIDARG;
    return d.Board(static_cast<std::uint16_t>(0x1002 + (page - 0x30)),
                   static_cast<std::uint16_t>(((address & 0xFF) << 8) | (value & 0xFF)));
}

bool CYarrow2C::NewerBoard::Ready(CYarrow2C& d) const {
    std::uint16_t v = 0;
    return SUCCEEDED(cmosbus::ReadBoardStatus(d, 0xFFFF, &v)) && v == kReady;
}

HRESULT CYarrow2C::NewerBoard::StartSensor(CYarrow2C& d) const {
    cmosbus::Output(d, 1, d.Deep() ? 1 : 0);
    HRESULT hr = ResetAndTables(d);
    if (FAILED(hr)) return hr;
    d.Sensor(0x3000, 1);
    if (FAILED(hr = Stopping(d, kYarrow2CPortMode, std::size(kYarrow2CPortMode)))) return hr;
    d.Sensor(0x3009, d.CGValue());
    d.WriteWindow(1920, 1080, 0, 0);
    Release(d);
    return S_OK;
}

void CYarrow2C::NewerBoard::BeforeLineLength(CYarrow2C& d) const {
    // The delivery mode, then the frame size in units of 4 pixels, in three parts.
    d.Board(0xB600, d.ddrRealtime ? 0 : 1);
    const std::uint32_t n = (d.width_ / 4) * d.height_;
    d.Board(0x5A00, static_cast<std::uint16_t>(n & 0x1F));
    d.Board(0x5C00, static_cast<std::uint16_t>((n >> 5) & 0xFFFF));
    d.Board(0x5E00, static_cast<std::uint16_t>(n >> 21));
}

void CYarrow2C::NewerBoard::OutputWindow(CYarrow2C& d, std::uint32_t width, std::uint32_t height) const {
    d.Board(0xA200, static_cast<std::uint16_t>(width / 4));
    d.Board(0xA400, static_cast<std::uint16_t>(height));
    d.Board(0xA600, 1);
    d.Board(0xA800, 0x0D);
}

void CYarrow2C::NewerBoard::WriteBitDepth(CYarrow2C& d, std::uint8_t deep) const {
    cmosbus::Output(d, 0, static_cast<std::uint16_t>(1 - (deep ? 1 : 0)));
    Pause(10);
    cmosbus::Output(d, 1, deep);
}

HRESULT CYarrow2C::NewerBoard::Trigger(CYarrow2C& d, std::uint16_t n) const {
    // The first write that failed is the answer; the sequence goes on as it would.
    HRESULT hr = S_OK;
    auto board = [&](std::uint16_t reg, std::uint16_t value) {
        const HRESULT r = d.Board(reg, value);
        if (SUCCEEDED(hr) && FAILED(r)) hr = r;
    };
    if (n == 0xFFFF) {
        board(0x0A00, 0xFFFF);
    } else if (n == 0) {
        d.bSysInit(0);
        Pause(10);
        board(0x0A00, 0);
        d.Flush();
        d.bSysInit(3);
        Pause(10);
    } else {
        board(0x0A00, 0);
        board(0x0A00, n);
    }
    return hr;
}

void CYarrow2C::NewerBoard::SwitchTriggerMode(CYarrow2C& d) const {
    Guard g(d.sequenceMutex);
    d.bSysInit(0);
    Pause(10);
    d.Trigger(d.Triggered() ? 0 : 0xFFFF);
    d.Flush();
    d.bSysInit(3);
    mdl::Plain(d, usbproto::kReqCommit);
    Pause(30);
}

HRESULT CYarrow2C::NewerBoard::Flush(CYarrow2C& d) const {
    d.Board(0xB200, 1);
    Pause(1);
    mdl::Plain(d, usbproto::kReqCommit);
    Pause(30);
    d.Board(0xB200, 0);
    Pause(1);
    return S_OK;
}
