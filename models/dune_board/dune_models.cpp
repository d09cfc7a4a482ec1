// The routines of each model group of the board: window, readout mode, low noise and the Dune2C start and
// trigger.
#include "models/dune_board/dune_board.h"

using mdl::Word;
using namespace dune;

namespace {
// Turns a window, a readout index and the low-noise flag into sensor page writes and register
// words. Each WriteWindow stores the window, scales the row start by the binning index, splits
// wide values into bytes with Lo and Hi, and ends by applying the speed level. The
// WriteReadoutMode routines load a register table first and the window after it. The
// DevSetLowNoise routines resend what depends on the flag: a table and word 0xA800, or on CDune2C
// a whole sensor restart. They call other routines while holding sequenceMutex, so the same thread
// must be able to lock it again.
std::uint8_t Lo(std::uint32_t v) {
    return static_cast<std::uint8_t>(v & 0xFF);
}
// The mask is the width of the register's upper part: with 0x3F a value keeps 14 bits, so 0x1234
// gives 0x12, and bits above are dropped.
std::uint8_t Hi(std::uint32_t v, std::uint32_t mask) {
    return static_cast<std::uint8_t>((v >> 8) & mask);
}
} // namespace

// ---- Kelp3 ----

void CKelp3::WriteWindow(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y) {
    Guard g(sequenceMutex);
    WriteFrameGeometry(w, h);
    StoreWindow(w, h, x, y);
    const std::uint8_t index = Resolution();
    // The window's y counts binned rows, so it is scaled to sensor rows before the fixed offset is
    // added: y = 100 gives 125 at full resolution, 225 for index 1 and 327 for index 2.
    const std::uint32_t v = index == 1 ? 2u * y + 25 : index == 2 ? 3u * y + 27 : y + 25u;
    Page(0, 0x08, Lo(v));
    Page(0, 0x09, Hi(v, 0x3F));
    Page(0, 0x0A, Lo(h + 40u));
    Page(0, 0x0B, Hi(h + 40u, 0x3F));
    Word(*this, 0xA200, static_cast<std::uint16_t>(w >> 2));
    Word(*this, 0xA400, h);
    // Start column in units of four pixels, after a fixed margin: x = 100 at full resolution gives
    // (24 + 100) >> 2 = 31. An x that is not a multiple of four is rounded down.
    Word(*this, 0xA600, static_cast<std::uint16_t>(((index == 1 ? 32u : 24u) + x) >> 2));
    // Low noise counts at full resolution only. The pair 43 and 45 must stay equal to the one in
    // DevSetLowNoise, which rewrites this word without the rest of the window.
    Word(*this, 0xA800, index == 1 || index == 2 ? 23 : LowNoise() ? 43 : 45);
    DevSetSpeed(link.SpeedLevel(), true);
}

// A closed camera gets S_FALSE and a binned one S_OK with nothing written, because the binned
// readout has a single table and a single 0xA800 value for either state of the flag.
HRESULT CKelp3::DevSetLowNoise() {
    if (!isOpen()) return S_FALSE;
    if (Resolution() != 0) return S_OK;
    Guard g(sequenceMutex);
    RunReadout(FullTable());
    Word(*this, 0xA800, LowNoise() ? 43 : 45);
    DevSetSpeed(link.SpeedLevel(), true);
    return S_OK;
}

// ---- Kelp4C ----

CKelp4C::CKelp4C(const ModelInfo* info, const plat::wchar16* id, PipelineLink& link,
                 std::uint8_t* resolutionIndex)
    : CDuneBoard(kSpecKelp4C, kKelp4C, info, id, link, resolutionIndex) {}

// Binned modes take the base class's route. At full resolution the mode word goes first, then the
// table, then the window on top of it.
void CKelp4C::WriteReadoutMode(const Window& w) {
    const std::uint8_t index = Resolution();
    if (index == 1 || index == 2) {
        CDuneBoard::WriteReadoutMode(w);
        return;
    }
    // Full resolution: the sensor's mode register instead of the FPGA's binning word.
    Page(0, 0x01, 0x00);
    // The deep value belongs to this model: CDune1 writes 3 to the same word.
    Word(*this, 0x0300, Deep() ? 2 : 1);
    RunReadout(FullTable());
    WriteWindow(w.width, w.height, w.x, w.y);
}

void CKelp4C::WriteWindow(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y) {
    Guard g(sequenceMutex);
    WriteFrameGeometry(w, h);
    StoreWindow(w, h, x, y);
    Page(0, 0x05, 0x01);
    const std::uint8_t index = Resolution();
    if (index == 0) {
        Page(0, 0xA5, 0x01);
        Page(1, 0x87, 0x04);
        // At full resolution the sensor itself crops the columns, in steps of 16 pixels: 0xA6
        // holds bits 4 to 11 of x and 0xA7 bit 12. For x = 5000 they get 0x38 and 1, which is
        // column 4992. Word 0xA600 is therefore a constant in this branch.
        Page(0, 0xA6, static_cast<std::uint8_t>((x >> 4) & 0xFF));
        Page(0, 0xA7, static_cast<std::uint8_t>((x >> 12) & 0x01));
        Page(1, 0x8C, Lo(w + 40u));
        Page(1, 0x8D, Hi(w + 40u, 0x7F));
        Page(0, 0x06, Lo(y + 15u));
        Page(0, 0x07, Hi(y + 15u, 0x3F));
        Page(0, 0x08, Lo(h + 11u));
        Page(0, 0x09, Hi(h + 11u, 0x3F));
        Word(*this, 0xA200, static_cast<std::uint16_t>(w >> 2));
        Word(*this, 0xA400, h);
        Word(*this, 0xA600, 1);
        Word(*this, 0xA800, LowNoise() ? 17 : 19);
    } else {
        // Clears the two registers that the full-resolution branch sets, so that a change to
        // binning does not inherit them. The start column goes into word 0xA600 instead.
        Page(0, 0xA5, 0x00);
        Page(1, 0x87, 0x00);
        // Every index other than 0 and 1 is treated as bin 3 here: y = 100 gives 215 for index 1
        // and 315 otherwise.
        const std::uint32_t v = index == 1 ? 2u * y + 15 : 3u * y + 15;
        const std::uint32_t rows = index == 1 ? h + 11u : h + 25u;
        Page(0, 0x06, Lo(v));
        Page(0, 0x07, Hi(v, 0x3F));
        Page(0, 0x08, Lo(rows));
        Page(0, 0x09, Hi(rows, 0x3F));
        Word(*this, 0xA200, static_cast<std::uint16_t>(w >> 2));
        Word(*this, 0xA400, h);
        Word(*this, 0xA600, static_cast<std::uint16_t>((x + 4u) >> 2));
        Word(*this, 0xA800, index == 1 ? 11 : 13);
    }
    DevSetSpeed(link.SpeedLevel(), true);
}

HRESULT CKelp4C::DevSetLowNoise() {
    if (!isOpen()) return S_FALSE;
    if (Resolution() != 0) return S_OK;
    Guard g(sequenceMutex);
    RunReadout(FullTable());
    // Must match the full-resolution value in WriteWindow; no other window word depends on low
    // noise.
    Word(*this, 0xA800, LowNoise() ? 17 : 19);
    DevSetSpeed(link.SpeedLevel(), true);
    return S_OK;
}

// ---- Dune1 ----

void CDune1::WriteReadoutMode(const Window& w) {
    const std::uint8_t index = Resolution();
    Word(*this, 0x2000, index);
    // The tables go out whole, in one bulk write each; their result is not checked.
    if (index == 1 || index == 2) {
        // Index 1 takes bin[0] and index 2 bin[1]; any other index falls to the full-resolution
        // tables.
        const Table& t = board.bin[index - 1];
        WriteBulk(t.rows, static_cast<std::uint32_t>(t.count));
    } else {
        Word(*this, 0x0300, Deep() ? 3 : 1);
        const Table& t = FullTable();
        WriteBulk(t.rows, static_cast<std::uint32_t>(t.count));
    }
    // The window has to follow the table: the bin tables write page 0 address 0x06, which
    // WriteWindow then sets to the low byte of the row start. In the other order the table's value
    // would replace it.
    WriteWindow(w.width, w.height, w.x, w.y);
}

void CDune1::WriteWindow(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y) {
    Guard g(sequenceMutex);
    StoreWindow(w, h, x, y);
    const std::uint8_t index = Resolution();
    if (index == 0) {
        Page(0, 0xA5, 0x01);
        Page(1, 0x87, 0x04);
        Page(0, 0xA6, static_cast<std::uint8_t>((x >> 4) & 0xFF));
        // One bit more than on CKelp4C, so x may use 14 bits here.
        Page(0, 0xA7, static_cast<std::uint8_t>((x >> 12) & 0x03));
        Page(1, 0x8C, Lo(w + 40u));
        Page(1, 0x8D, Hi(w + 40u, 0x7F));
        Page(0, 0x06, Lo(y + 25u));
        Page(0, 0x07, Hi(y + 25u, 0x3F));
        Page(0, 0x08, Lo(h + 10u));
        Page(0, 0x09, Hi(h + 10u, 0x3F));
        Word(*this, 0xA200, static_cast<std::uint16_t>(w >> 2));
        Word(*this, 0xA400, h);
        Word(*this, 0xA600, 6);
        Word(*this, 0xA800, LowNoise() ? 45 : 47);
    } else {
        Page(0, 0xA5, 0x00);
        Page(1, 0x87, 0x00);
        const std::uint32_t v = index == 1 ? 2u * y + 25 : 3u * y + 27;
        Page(0, 0x06, Lo(v));
        Page(0, 0x07, Hi(v, 0x3F));
        Page(0, 0x08, Lo(h + 10u));
        Page(0, 0x09, Hi(h + 10u, 0x3F));
        Word(*this, 0xA200, static_cast<std::uint16_t>(w >> 2));
        Word(*this, 0xA400, h);
        // The margin depends on the binning: x = 100 gives 112 >> 2 = 28 for bin 2 and 108 >> 2 =
        // 27 for bin 3.
        Word(*this, 0xA600, static_cast<std::uint16_t>((x + (index == 1 ? 12u : 8u)) >> 2));
        Word(*this, 0xA800, index == 1 ? 29 : 25);
    }
    DevSetSpeed(link.SpeedLevel(), true);
}

HRESULT CDune1::DevSetLowNoise() {
    if (!isOpen()) return S_FALSE;
    if (Resolution() != 0) return S_OK;
    Guard g(sequenceMutex);
    const Table& t = FullTable();
    WriteBulk(t.rows, static_cast<std::uint32_t>(t.count));
    const Window w = window_;
    // Rewriting the whole window also brings the 0xA800 value for the new low-noise state.
    WriteWindow(w.width, w.height, w.x, w.y);
    DevSetSpeed(link.SpeedLevel(), true);
    return S_OK;
}

// ---- Dune2C ----

CDune2C::CDune2C(const ModelInfo* info, const plat::wchar16* id, PipelineLink& link,
                 std::uint8_t* resolutionIndex)
    : CDuneBoard(kSpecDune2C, kDune2C, info, id, link, resolutionIndex) {}

// Low noise is a register word on this model, not a choice of table: there is one table per
// readout mode. The word is set before the base class starts the sensor.
HRESULT CDune2C::StartSensor(const Window& w) {
    Word(*this, 0xDF00, LowNoise() ? 1 : 0);
    return CDuneBoard::StartSensor(w);
}

void CDune2C::WriteWindow(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y) {
    Guard g(sequenceMutex);
    StoreWindow(w, h, x, y);
    const std::uint8_t index = Resolution();
    const std::uint32_t v = index == 1 ? 2u * y + 61 : index == 2 ? 3u * y + 63 : y + 59u;
    // The sensor's row count is half the window height plus 20, so h = 2000 gives 1020, while word
    // 0xA400 still gets the full height.
    const std::uint32_t rows = (h >> 1) + 20u;
    Page(0, 0x22, Lo(v));
    Page(0, 0x23, Hi(v, 0x3F));
    Page(0, 0x24, Lo(rows));
    Page(0, 0x25, Hi(rows, 0x3F));
    Word(*this, 0xA200, static_cast<std::uint16_t>(w >> 2));
    Word(*this, 0xA400, h);
    Word(*this, 0xA600, static_cast<std::uint16_t>((x + (index == 1 ? 12u : index == 2 ? 10u : 8u)) >> 2));
    Word(*this, 0xA800, index == 1 ? 47 : index == 2 ? 33 : 51);
    DevSetSpeed(link.SpeedLevel(), true);
}

// Unlike the other models, this one acts at every resolution: it stops the output, flushes, sets
// the flag and starts the sensor again. Conversion gain and analogue gain are put back after the
// restart, the latter once the lock is released.
HRESULT CDune2C::DevSetLowNoise() {
    if (!isOpen()) return S_FALSE;
    {
        Guard g(sequenceMutex);
        Word(*this, 0x0A00, 0);
        Page(0, 0x00, 0x01);
        Flush();
        mdl::Pause(100);
        Word(*this, 0xDF00, LowNoise() ? 1 : 0);
        mdl::Pause(100);
        // The sensor restarts reading the window it read before: the frame reader goes on asking for a
        // region's bytes, and a whole-resolution frame would no longer match them.
        const Window kept = window_;
        StartSensor(kept);
        WriteCG(ConversionGain());
    }
    if (link.HasContext()) link.ExpoProcAGain(link.ContextGain(), true);
    return S_OK;
}

HRESULT CDune2C::Trigger(std::uint16_t n) {
    Guard g(sequenceMutex);
    mdl::FirstFailure f; // every write goes out; the first failure is told
    f(Page(0, 0x00, 0x04));
    f(Page(0, 0xC5, 0x00));
    f(Page(0, 0xC6, 0x00));
    f(Page(0, 0xCA, 0x01));
    // Only a single frame longer than kLongExposureUs is armed this way; an exposure of exactly
    // that length takes the ordinary path below.
    if (n == 1 && RestoreExposureTime() > kLongExposureUs) {
        ArmLongExposure(f, n, 0x02, 0x00, 0x01);
        f(Page(0, 0xCA, 0x00));
        mdl::Pause(1);
        f(Page(0, 0xC5, 0x03));
        f(Page(0, 0xC6, 0x01));
        f(Page(0, 0x00, 0x06));
        f(Word(*this, 0xB600, n));
        return f.result();
    }
    // Takes back the 1 that a long exposure leaves in this word.
    f(Word(*this, 0xB600, 0));
    f(Page(0, 0x02, 0x00));
    f(Word(*this, 0x0A00, 0));
    FlushAndRun(f, n);
    return f.result();
}
