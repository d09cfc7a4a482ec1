// The device protocol on the control endpoint: acknowledged and scrambled register requests, the session,
// the EEPROM block, the user data area and the default device operations of CUsb, CSonyCmos and CCmos.
#include "core/runtime/log.h"
#include "core/usb/model_access.h"
#include "core/usb/usb_device.h"
#include "platform/clock.h"

#include <cstring>

using namespace usbproto;

namespace {

// Takes wValue before wIndex, the reverse of RevReq; a swapped pair still compiles.
VendorRequest request(std::uint8_t dir, std::uint8_t code, std::uint16_t wValue, std::uint16_t wIndex) {
    return VendorRequest{dir, code, wValue, wIndex};
}

void sleepMs(std::uint32_t ms) {
    plat::clock().sleep(ms);
}

const char* boolText(bool b) {
    return b ? "true" : "false";
}

} // namespace

// ---- primitives ----

HRESULT CUsb::RevReq(std::uint8_t bRequest, std::uint16_t wIndex, std::uint16_t wValue) {
    // From revision 0x100 on there is no data stage and VenReq's result is the whole answer. Below
    // that the device returns one status byte, which must equal kStatusOk.
    if (revision >= 0x100) {
        const VendorRequest rq = request(kDirOut, bRequest, wValue, wIndex);
        return VenReq(&rq, nullptr, 0, nullptr);
    }
    const VendorRequest rq = request(kDirIn, bRequest, wValue, wIndex);
    std::uint8_t status = 0;
    const HRESULT hr = VenReq(&rq, &status, 1, nullptr);
    if (FAILED(hr)) return hr;
    if (status != kStatusOk) {
        if (LogError()) LogPrint("%s: error, 0x%02hhx", "RevReq", status);
        NoteFailedRequest(E_FAIL);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CUsb::RegisterWrite(std::uint16_t reg, std::uint16_t value) {
    // The key is fetched once so that address and value are XORed alike. With key 0x1234, register
    // 0xB200 goes out as 0xA034 and value 1 as 0x1235.
    const std::uint16_t key = ScrambleKey();
    return RevReq(kReqWriteReg, static_cast<std::uint16_t>(reg ^ key),
                  static_cast<std::uint16_t>(value ^ key));
}

// Sends the same read twice, 1 ms apart, and takes the value from the second answer only. On any
// failure *value stays untouched.
HRESULT CUsb::ReadReg(std::uint16_t reg, std::uint16_t* value) {
    const std::uint16_t key = ScrambleKey();
    const VendorRequest rq = request(kDirIn, kReqReadReg, key, static_cast<std::uint16_t>(reg ^ key));
    std::uint8_t b[2] = {};
    std::uint32_t got = 0;
    HRESULT hr = VenReq(&rq, b, 2, &got);
    if (FAILED(hr)) return hr;
    sleepMs(1);
    b[0] = b[1] = 0;
    got = 0;
    hr = VenReq(&rq, b, 2, &got);
    if (FAILED(hr)) return hr;
    if (got < 2) return E_FAIL; // a short answer carries no value
    *value = static_cast<std::uint16_t>((b[0] << 8) | b[1]);
    return S_OK;
}

// Unlike ReadReg, this asks once and sends the address without the key. The answer holds the value
// high byte first, then the status in b[2].
HRESULT CUsb::bReadFPGA(std::uint16_t address, std::uint16_t* value) {
    const VendorRequest rq = request(kDirIn, kReqReadFpga, 0, address);
    std::uint8_t b[4] = {};
    const HRESULT hr = VenReq(&rq, b, 4, nullptr);
    if (FAILED(hr)) return hr;
    if (b[2] != kStatusOk) {
        if (LogError()) LogPrint("%s: error, 0x%02hhx", "bReadFPGA", b[2]);
        return E_FAIL;
    }
    *value = static_cast<std::uint16_t>(b[0] * 256 + b[1]);
    return S_OK;
}

// Packs the pairs into one transfer, four bytes each, low byte first and without the key: register
// 0x4000 with value 1 becomes 00 40 01 00.
HRESULT CUsb::bWriteRegBulk(const RegPair* pairs, std::uint32_t count) {
    // 0x3FFF pairs make 65532 bytes, the most whole pairs that fit the 16-bit length of a control
    // transfer.
    if (count == 0 || count > 0x3FFF) return E_INVALIDARG;
    std::uint8_t data[4 * 17];
    std::uint8_t* big = nullptr;
    std::uint8_t* out = data;
    // Up to 17 pairs, the size of the level range block, stay on the stack.
    if (count > 17) {
        big = new (std::nothrow) std::uint8_t[4 * count];
        if (!big) return E_OUTOFMEMORY;
        out = big;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (LogExtra(LOG_MASK_INFO))
            LogPrint("%s: 0x%04x, 0x%04x", "bWriteRegBulk", pairs[i].reg, pairs[i].value);
        out[4 * i + 0] = static_cast<std::uint8_t>(pairs[i].reg);
        out[4 * i + 1] = static_cast<std::uint8_t>(pairs[i].reg >> 8);
        out[4 * i + 2] = static_cast<std::uint8_t>(pairs[i].value);
        out[4 * i + 3] = static_cast<std::uint8_t>(pairs[i].value >> 8);
    }
    const VendorRequest rq = request(kDirOut, kReqBulkWrite, 0, 0);
    const HRESULT hr = VenReq(&rq, out, 4 * count, nullptr);
    delete[] big;
    return hr;
}

// ---- session ----

HRESULT CUsb::SendNonce() {
    // Offers SessionNonce until the device accepts it or about two seconds pass. A refusal is
    // tried again after 200 ms, but a failed transfer ends the loop at once.
    const std::uint32_t start = plat::clock().tickCount();
    // The unsigned difference survives a wrap of the tick counter: from 0xFFFFFF00 to 0x100 it is
    // 512 ms.
    while (static_cast<std::uint32_t>(plat::clock().tickCount() - start) <= 2000) {
        const VendorRequest rq = request(kDirIn, kReqNonce, SessionNonce, 0);
        std::uint8_t b[2] = {};
        std::uint32_t got = 0;
        const HRESULT hr = VenReq(&rq, b, 2, &got);
        if (FAILED(hr)) return hr;
        if (got >= 1 && b[0] == kStatusOk) {
            sleepMs(10);
            return S_OK;
        }
        sleepMs(200);
    }
    return E_ACCESSDENIED;
}

HRESULT CUsb::bSysInit(std::uint8_t mode) {
    if (LogInfo()) LogPrint("%s: %hhu", "bSysInit", mode);
    const VendorRequest rq = request(kDirOut, kReqSysInit, mode, 0x000F);
    return VenReq(&rq, nullptr, 0, nullptr);
}

HRESULT CUsb::bSysFini() {
    if (LogInfo()) LogPrint("%s: <--", "bSysFini");
    HRESULT hr;
    // From revision 5 on this is an OUT request without data; older revisions get an IN request
    // whose two bytes are ignored.
    if (revision >= 5) {
        const VendorRequest rq = request(kDirOut, kReqSysFini, 0, 0);
        hr = VenReq(&rq, nullptr, 0, nullptr);
    } else {
        const VendorRequest rq = request(kDirIn, kReqSysFini, 0, 0);
        std::uint8_t b[2] = {};
        hr = VenReq(&rq, b, 2, nullptr);
    }
    if (LogInfo()) LogPrint("%s: -->", "bSysFini");
    return hr;
}

// ---- EEPROM block and user data ----

std::uint32_t CUsb::bEEPROMRead(void* buffer, std::uint32_t capacity) {
    // The first four bytes give the block's length; the block is then read again from offset 0 in
    // chunks. Returns the byte count, or 0 on failure, when the buffer may already be partly
    // overwritten.
    if (!buffer) return 0;
    std::uint8_t lengthBytes[4] = {};
    std::uint32_t got = 0;
    VendorRequest rq = request(kDirIn, kReqEeprom, 0, 0);
    if (FAILED(VenReq(&rq, lengthBytes, 4, &got)) || got > 4) return 0;
    if (LogInfo()) LogPrint("%s: addr = %u, size = %u, return = %u", "bEEPROMRead", 0u, 4u, got);
    if (got < 4) return 0;
    const std::uint32_t length = static_cast<std::uint32_t>(lengthBytes[0]) | (lengthBytes[1] << 8) |
                                 (lengthBytes[2] << 16) | (static_cast<std::uint32_t>(lengthBytes[3]) << 24);
    if (length == 0 || length > kEepromBlockMax) return 0;
    // Reads 32 bytes beyond the stated length, capped at kEepromBlockMax. Where the cap allows it,
    // a length of 528 needs a buffer of 560 bytes.
    std::uint32_t total = length + 32;
    if (total > kEepromBlockMax) total = kEepromBlockMax;
    if (total > capacity) return 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    // Bytes a short chunk leaves out read as zero, never as what the buffer held before.
    std::memset(out, 0, total);
    for (std::uint32_t offset = 0; offset < total;) {
        const std::uint32_t size = total - offset < kEepromChunk ? total - offset : kEepromChunk;
        rq = request(kDirIn, kReqEeprom, static_cast<std::uint16_t>(offset & 0xFFFF),
                     static_cast<std::uint16_t>(offset >> 16));
        got = 0;
        if (FAILED(VenReq(&rq, out + offset, size, &got)) || got > size || got == 0) return 0;
        if (LogInfo()) LogPrint("%s: addr = %u, size = %u, return = %u", "bEEPROMRead", offset, size, got);
        // Advances by the size asked for, not by got, so the chunks after a short one still land
        // at their own offsets.
        offset += size;
    }
    return total;
}

// Success is the number of bytes read, returned as a non-negative HRESULT. Callers must test with
// FAILED, since S_OK matches only a count of 0.
HRESULT CUsb::ReadUserData(std::uint32_t offset, void* buffer, std::uint32_t length) {
    if (!buffer && length) return E_POINTER;
    // Subtracting from kUserDataSize avoids the overflow that offset + length could have.
    if (offset >= kUserDataSize || length > kUserDataSize - offset) return E_INVALIDARG;
    const VendorRequest rq = request(kDirIn, UserDataReadReq(), static_cast<std::uint16_t>(offset), 0);
    std::uint32_t got = 0;
    const HRESULT hr = VenReq(&rq, buffer, length, &got);
    if (FAILED(hr)) return hr;
    if (got > length) return E_FAIL;
    return static_cast<HRESULT>(got);
}

// Follows the range rules of ReadUserData and likewise returns the byte count.
HRESULT CUsb::WriteUserData(std::uint32_t offset, const void* buffer, std::uint32_t length) {
    if (!buffer && length) return E_POINTER;
    if (offset >= kUserDataSize || length > kUserDataSize - offset) return E_INVALIDARG;
    const VendorRequest rq = request(kDirOut, UserDataWriteReq(), static_cast<std::uint16_t>(offset), 0);
    std::uint32_t got = 0;
    const HRESULT hr = VenReq(&rq, const_cast<void*>(buffer), length, &got);
    if (FAILED(hr)) return hr;
    if (got > length) return E_FAIL;
    return static_cast<HRESULT>(got);
}

// Sends the full block of tag, text and zeros, which wipes the tail of a longer earlier name.
// Success is the count from WriteUserData, not S_OK.
HRESULT CUsb::WriteName(const char* text) {
    if (!text) return E_POINTER;
    const std::size_t tagLength = sizeof(kNameTag) - 1;
    const std::size_t n = std::strlen(text);
    // The name and its terminator must fit behind the tag.
    if (n + 1 > kNameBlockSize - tagLength) return E_INVALIDARG;
    std::uint8_t block[kNameBlockSize] = {};
    std::memcpy(block, kNameTag, tagLength);
    std::memcpy(block + tagLength, text, n);
    return WriteUserData(0, block, kNameBlockSize);
}

// A failed or short read gives E_NOTIMPL, a missing tag E_UNEXPECTED and an empty name S_FALSE. In
// these cases name is not written, so use it only on S_OK.
HRESULT CUsb::ReadName(char name[kNameMax]) {
    if (!name) return E_POINTER;
    std::uint8_t block[kNameBlockSize] = {};
    const HRESULT hr = ReadUserData(0, block, kNameBlockSize);
    if (FAILED(hr) || static_cast<std::uint32_t>(hr) < kNameBlockSize) return E_NOTIMPL;
    if (std::memcmp(block, kNameTag, sizeof(kNameTag) - 1) != 0) return E_UNEXPECTED;
    if (block[8] == 0) return S_FALSE;
    // The text is taken from byte 8, so kNameTag must stay eight characters long to agree with
    // WriteName.
    std::memcpy(name, block + 8, kNameMax);
    name[kNameMax - 1] = '\0'; // a name that filled all 64 bytes comes back cut, but terminated
    return S_OK;
}

// ---- region of interest and level range ----

void CUsb::SetPendingRoi(const RECT& roi) {
    {
        // The lock ends before OnRoiChanged runs, because deviceMutex is not recursive and a
        // handler that takes it would deadlock.
        std::lock_guard<std::mutex> g(deviceMutex);
        pendingRoi = roi;
        roiPending = 1;
    }
    OnRoiChanged();
}

// Takes over the pending region, aligns it and writes it. requestedRoi keeps what was asked for,
// appliedRoi what AlignRoi made of it.
void CUsb::UpdateRoi(std::int32_t width, std::int32_t height) {
    RECT requested;
    {
        std::lock_guard<std::mutex> g(deviceMutex);
        requestedRoi = pendingRoi;
        roiPending = 0;
        requested = requestedRoi;
    }
    RECT aligned{};
    AlignRoi(&aligned, &requested);
    {
        std::lock_guard<std::mutex> g(deviceMutex);
        appliedRoi = aligned;
    }
    // With calc2630 set, a region that already has the given size is recorded but not sent, and no
    // kEventRoi callback follows.
    if (calc2630 && aligned.right - aligned.left == width && aligned.bottom - aligned.top == height) return;
    bWriteRoi(aligned);
}

void CUsb::bWriteRoi(const RECT& roi) {
    if (LogInfo())
        LogPrint("%s: %d, %d, %d, %d", "bWriteRoi", static_cast<int>(roi.left), static_cast<int>(roi.top),
                 static_cast<int>(roi.right), static_cast<int>(roi.bottom));
    {
        // Held over the whole sequence so that no other holder of sequenceMutex can write between
        // switching the level range off and on.
        std::lock_guard<plat::CountedRecursiveMutex> sequence(sequenceMutex);
        const bool levelRange = (usbmodel::flags(modelInfo) & usbmodel::kFlagLevelRange) != 0;
        // The level range stays off while the region changes and returns only after its own
        // registers have been rewritten.
        if (levelRange) bEnableLevelRange(0);
        ApplyRoi(&roi);
        if (levelRange) {
            bWriteLevelRange();
            bEnableLevelRange(1);
        }
    }
    if (deviceEventCallback) {
        if (LogInfo()) LogPrint("%s: 0x%x", "EvtCallback", kEventRoi);
        deviceEventCallback(kEventRoi, deviceEventContext);
    }
}

HRESULT CUsb::bEnableLevelRange(std::uint8_t on) {
    if (LogInfo()) LogPrint("%s: %d", "bEnableLevelRange", on);
    const RegPair pair{0x4000, on};
    return bWriteRegBulk(&pair, 1);
}

// Values are matched to these addresses by position, so the order must agree with
// bWriteLevelRange. Without kFlagMono the array is left as it was, so the caller must initialise
// it.
void CUsb::GetLevelRangeRegs(std::uint16_t registers[17]) {
    static const std::uint16_t kRegs[17] = {0x4E00, 0x4A00, 0x4A00, 0x4A00, 0x4A00, 0x4C00,
                                            0x4C00, 0x4C00, 0x4C00, 0x3C00, 0x3E00, 0x3800,
                                            0x3A00, 0x4400, 0x4200, 0x4800, 0x4600};
    if (usbmodel::flags(modelInfo) & usbmodel::kFlagMono) std::memcpy(registers, kRegs, sizeof kRegs);
}

// Sends 17 pairs in one bulk request: entry 0 is 0xFFFF, 1 to 8 stay 0, 9 to 12 hold the window
// and 13 to 16 the value from GetLevelRangeExtra.
HRESULT CUsb::bWriteLevelRange() {
    std::uint16_t regs[17] = {};
    GetLevelRangeRegs(regs);
    RegPair pairs[17];
    for (int i = 0; i < 17; ++i)
        pairs[i] = RegPair{regs[i], 0};
    pairs[0].value = 0xFFFF;
    RECT r;
    {
        std::lock_guard<std::mutex> g(deviceMutex);
        r = pendingRoi;
    }
    // An all-zero region stands for the full frame at the current preview resolution. If that
    // lookup fails, the size stays 0.
    if (r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0) {
        std::uint32_t w = 0, h = 0;
        if (resolutionIndex) usbmodel::resolution(modelInfo, *resolutionIndex, &w, &h);
        r.right = static_cast<std::int32_t>(w);
        r.bottom = static_cast<std::int32_t>(h);
    }
    const std::int32_t a = static_cast<std::int32_t>(GetLevelRangeAlign());
    // Rounds left up and right down so the window stays inside the region. With a = 16, left 10
    // and right 100 become 16 and 96, a width of 80.
    if (a > 1) {
        r.left = (r.left + a - 1) / a * a;
        r.right = r.right / a * a;
    }
    pairs[9].value = static_cast<std::uint16_t>(r.left);
    pairs[10].value = static_cast<std::uint16_t>(r.top);
    pairs[11].value = static_cast<std::uint16_t>(r.right - r.left);
    pairs[12].value = static_cast<std::uint16_t>(r.bottom - r.top);
    std::uint64_t e = 0;
    GetLevelRangeExtra(&r, &e);
    // The lower 32 bits go first, each half with its high word leading. For 0x0001000200030004
    // entries 13 to 16 are 3, 4, 1 and 2.
    pairs[13].value = static_cast<std::uint16_t>(e >> 16);
    pairs[14].value = static_cast<std::uint16_t>(e);
    pairs[15].value = static_cast<std::uint16_t>(e >> 48);
    pairs[16].value = static_cast<std::uint16_t>(e >> 32);
    if (LogVerbose())
        for (unsigned i = 0; i < 17; ++i)
            LogPrint("%s: arr[%u] = %04x, %hu", "bWriteLevelRange", i, pairs[i].reg, pairs[i].value);
    return bWriteRegBulk(pairs, 17);
}

// ---- camera-side ISP ----

HRESULT CUsb::IspEnMatrix(bool on) {
    if (LogInfo()) LogPrint("%s = %s", "IspEnMatrix", boolText(on));
    return RegisterWrite(0xF800, on);
}

HRESULT CUsb::IspEnWB(bool on) {
    if (LogInfo()) LogPrint("%s = %s", "IspEnWB", boolText(on));
    return RegisterWrite(0xFC00, on);
}

// This default sends nothing, so S_OK does not show that the device has changed.
HRESULT CUsb::IspEnBB(bool on) {
    if (LogInfo()) LogPrint("%s = %s", "IspEnBB", boolText(on));
    return S_OK;
}

// Converts to signed fixed point with 1.0 as 1023, truncating toward zero: -0.5 becomes -511, sent
// as 0xFE01. A failed write stops the loop with the earlier coefficients already changed.
HRESULT CUsb::IspSetMatrix(const double m[9]) {
    std::int16_t c[9];
    for (int i = 0; i < 9; ++i) {
        // Coefficients beyond the 16-bit range are held at its ends instead of wrapping.
        double v = m[i] * 1023.0;
        if (v > 32767.0) v = 32767.0;
        if (v < -32768.0) v = -32768.0;
        c[i] = static_cast<std::int16_t>(static_cast<int>(v));
    }
    if (LogExtra(LOG_MASK_INFO)) {
        LogPrint("%s: %f, %f, %f, %f, %f, %f, %f, %f, %f", "IspSetMatrix", m[0], m[1], m[2], m[3], m[4], m[5],
                 m[6], m[7], m[8]);
        LogPrint("%s: %hd, %hd, %hd, %hd, %hd, %hd, %hd, %hd, %hd", "IspSetMatrix", c[0], c[1], c[2], c[3],
                 c[4], c[5], c[6], c[7], c[8]);
    } else if (LogInfo()) {
        LogPrint("%s", "IspSetMatrix");
    }
    for (int i = 0; i < 9; ++i) {
        const HRESULT hr =
            RegisterWrite(static_cast<std::uint16_t>(0x6000 + 0x200 * i), static_cast<std::uint16_t>(c[i]));
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT CUsb::IspSetWB(const std::int32_t gain[3]) {
    if (LogExtra(LOG_MASK_INFO))
        LogPrint("%s: %d, %d, %d", "IspSetWB", gain[0], gain[1], gain[2]);
    else if (LogInfo())
        LogPrint("%s", "IspSetWB");
    HRESULT first = S_OK;
    const std::uint16_t regs[3] = {0xD400, 0xD600, 0xD800};
    for (int i = 0; i < 3; ++i) {
        const HRESULT hr = RegisterWrite(regs[i], static_cast<std::uint16_t>(gain[i]));
        if (FAILED(hr) && SUCCEEDED(first)) first = hr; // every gain is sent; the first failure is told
    }
    return first;
}

HRESULT CUsb::IspSetBB(const std::uint16_t level[3]) {
    if (LogInfo()) LogPrint("%s: %hu, %hu, %hu", "IspSetBB", level[0], level[1], level[2]);
    return S_OK;
}

namespace {

// regs lists the addresses in the order x, y, width, height, while the parameters come as x,
// width, y, height.
HRESULT writeIspRect(CUsb& dev, const std::uint16_t regs[4], std::uint16_t x, std::uint16_t width,
                     std::uint16_t y, std::uint16_t height) {
    // Horizontal values are sent divided by four and rounded down, vertical ones unchanged: x 102,
    // width 640, y 50, height 480 give 25, 50, 160, 480.
    const std::uint16_t values[4] = {static_cast<std::uint16_t>(x / 4), y,
                                     static_cast<std::uint16_t>(width / 4), height};
    // Newer versions take all four registers in one request; otherwise a failure partway leaves
    // the earlier ones changed.
    if (dev.ispVersion > 50) {
        RegPair pairs[4];
        for (int i = 0; i < 4; ++i)
            pairs[i] = RegPair{regs[i], values[i]};
        return dev.bWriteRegBulk(pairs, 4);
    }
    for (int i = 0; i < 4; ++i) {
        const HRESULT hr = dev.RegisterWrite(regs[i], values[i]);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

} // namespace

HRESULT CUsb::IspSetAWBRect(std::uint16_t x, std::uint16_t width, std::uint16_t y, std::uint16_t height) {
    if (LogError()) LogPrint("%s = %hu, %hu, %hu, %hu", "IspSetAWBRect", x, width, y, height);
    static const std::uint16_t regs[4] = {0x3200, 0x3400, 0x3600, 0x3800};
    return writeIspRect(*this, regs, x, width, y, height);
}

HRESULT CUsb::IspSetAERect(std::uint16_t x, std::uint16_t width, std::uint16_t y, std::uint16_t height) {
    if (LogInfo()) LogPrint("%s: %hu, %hu, %hu, %hu", "IspSetAERect", x, width, y, height);
    static const std::uint16_t regs[4] = {0x7200, 0x7400, 0x7600, 0x7800};
    return writeIspRect(*this, regs, x, width, y, height);
}

HRESULT CUsb::IspSetABBRect(std::uint16_t x, std::uint16_t width, std::uint16_t y, std::uint16_t height) {
    if (LogInfo()) LogPrint("%s: %hu, %hu, %hu, %hu", "IspSetABBRect", x, width, y, height);
    return S_OK;
}

// Uploads blocks of 1024 entries, low byte first. A depth of 12 takes four requests; a depth of 8
// has only 256 entries but still sends one full block, so the caller must supply 1024.
HRESULT CUsb::IspSetGamma(const std::uint16_t* table, std::uint32_t entries, std::uint32_t bitDepth) {
    if (!table) return E_POINTER;
    if (bitDepth > 16) return E_INVALIDARG;
    const std::uint32_t n = 1u << bitDepth;
    if (LogInfo()) LogPrint("%s: bitdepth = %u, n = %u", "IspSetGamma", bitDepth, n);
    // Every request sends 1024 entries; the table must hold all of them.
    const std::uint32_t needed = (n + 1023) / 1024 * 1024;
    if (entries < needed) return E_INVALIDARG;
    if (LogLut())
        for (std::uint32_t i = 0; i + 8 <= needed; i += 8)
            LogPrint(
                "%s: [%u] = %hu, [%u] = %hu, [%u] = %hu, [%u] = %hu, [%u] = %hu, [%u] = %hu, [%u] = %hu, "
                "[%u] = %hu",
                "IspSetGamma", i, table[i], i + 1, table[i + 1], i + 2, table[i + 2], i + 3, table[i + 3],
                i + 4, table[i + 4], i + 5, table[i + 5], i + 6, table[i + 6], i + 7, table[i + 7]);
    std::uint8_t data[2048];
    for (std::uint32_t entry = 0; entry < n; entry += 1024) {
        for (std::uint32_t i = 0; i < 1024; ++i) {
            data[2 * i] = static_cast<std::uint8_t>(table[entry + i]);
            data[2 * i + 1] = static_cast<std::uint8_t>(table[entry + i] >> 8);
        }
        // The index grows by 0x200 per block. At 16 bits the last block starts at entry 64512 and
        // uses 0xA000, which still fits wIndex.
        const VendorRequest rq =
            request(kDirOut, kReqGamma, 0, static_cast<std::uint16_t>(0x2200 + entry / 2));
        const HRESULT hr = VenReq(&rq, data, sizeof data, nullptr);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// ---- other device defaults ----

HRESULT CUsb::Flush() {
    // The lock keeps other sequences out between setting 0xB200, the commit request and clearing
    // the register again.
    std::lock_guard<plat::CountedRecursiveMutex> sequence(sequenceMutex);
    HRESULT first = RegisterWrite(0xB200, 1);
    sleepMs(1);
    RevReq(kReqCommit, 0, 0);
    sleepMs(30);
    // Sent even when the first write failed, so that 0xB200 is not left set. The earlier of the
    // two errors is returned.
    const HRESULT second = RegisterWrite(0xB200, 0);
    sleepMs(1);
    if (SUCCEEDED(first)) first = second;
    return first;
}

HRESULT CUsb::DdrRealtime(bool on) {
    if (LogInfo()) LogPrint("%s: %s", "DdrRealtime", boolText(on));
    // Stored before the write, so the field holds the requested state even if the write fails.
    ddrRealtime = on;
    return RegisterWrite(0xB000, on);
}

HRESULT CUsb::Reload() {
    std::lock_guard<plat::CountedRecursiveMutex> sequence(sequenceMutex);
    // In trigger mode the register goes to 0 and then 1, a fresh rise even if it was already 1.
    // Otherwise it is only cleared.
    if (triggerMode) {
        RegisterWrite(0xB400, 0);
        RegisterWrite(0xB400, 1);
    } else {
        RegisterWrite(0xB400, 0);
    }
    return S_OK;
}

// Callers count from 1 and the register from 0. An n of 0 wraps to 0xFFFF, which
// GetSequencerNumber turns back into 0.
HRESULT CUsb::SetSequencerNumber(std::uint16_t n) {
    return RegisterWrite(0xEC51, static_cast<std::uint16_t>(n - 1));
}

// Reads 0xEA51, not the 0xEC51 that SetSequencerNumber writes, and adds the 1 back.
HRESULT CUsb::GetSequencerNumber(std::uint16_t* n) {
    if (!n) return E_POINTER;
    std::uint16_t v = 0;
    const HRESULT hr = ReadReg(0xEA51, &v);
    if (SUCCEEDED(hr)) *n = static_cast<std::uint16_t>(v + 1);
    return hr;
}

HRESULT CUsb::GetSequencerOnOff(std::uint8_t* on) {
    if (!on) return E_POINTER;
    std::uint16_t v = 0;
    const HRESULT hr = ReadReg(0xEA50, &v);
    if (SUCCEEDED(hr)) *on = static_cast<std::uint8_t>(v & 1);
    return hr;
}

// The answer comes high byte first: 01 2C gives 300.
HRESULT CUsb::GetHeartbeat(std::int32_t* value) {
    if (!value) return E_POINTER;
    const VendorRequest rq = request(kDirIn, kReqGetHeartbeat, 0, 0);
    std::uint8_t b[2] = {};
    std::uint32_t got = 0;
    const HRESULT hr = VenReq(&rq, b, 2, &got);
    if (FAILED(hr)) return hr;
    if (got < 2) return E_FAIL;
    *value = b[0] * 256 + b[1];
    return S_OK;
}

HRESULT CUsb::SetHeartbeat(std::uint16_t value) {
    const VendorRequest rq = request(kDirOut, kReqSetHeartbeat, value, 0);
    return VenReq(&rq, nullptr, 0, nullptr);
}

// The state is the HRESULT itself, 1 for set and 0 for clear. SUCCEEDED holds for both, so callers
// must compare the value.
HRESULT CUsb::GetHardwareEvent(std::uint16_t type) {
    const VendorRequest rq =
        request(kDirIn, kReqGetHwEvent, 0, static_cast<std::uint16_t>(type ^ ScrambleKey()));
    std::uint8_t b = 0;
    std::uint32_t got = 0;
    const HRESULT hr = VenReq(&rq, &b, 1, &got);
    if (FAILED(hr)) return hr;
    if (got < 1) return E_FAIL;
    return b ? 1 : 0;
}

HRESULT CUsb::SetHardwareEvent(std::uint16_t type, std::uint8_t on) {
    const std::uint16_t key = ScrambleKey();
    const VendorRequest rq = request(kDirOut, kReqSetHwEvent, static_cast<std::uint16_t>(on ^ key),
                                     static_cast<std::uint16_t>(type ^ key));
    return VenReq(&rq, nullptr, 0, nullptr);
}

HRESULT CUsb::ST4PlusGuide(std::uint8_t direction, std::uint32_t ms) {
    // Directions 0..3 pulse, 4 stops; nothing else may turn into a request code.
    if (!St4DirectionValid(direction)) return E_INVALIDARG;
    // The duration is split into units of 30 ms and a remainder: 1000 ms sends 33 and 10. Units
    // must fit 16 bits, which allows up to 1966079 ms.
    const std::uint32_t units = ms / 30;
    if (units > 0xFFFF) return E_INVALIDARG;
    const VendorRequest rq = request(kDirOut, static_cast<std::uint8_t>(kReqSt4Base + direction),
                                     static_cast<std::uint16_t>(units), static_cast<std::uint16_t>(ms % 30));
    return VenReq(&rq, nullptr, 0, nullptr);
}

// Returns the count of bytes sent, capped at length; 0 equals S_OK.
HRESULT CUsb::WriteData(const void* buffer, std::uint16_t length) {
    if (!buffer && length) return E_POINTER;
    const VendorRequest rq = request(kDirOut, kReqWriteData, 0, 0);
    std::uint32_t got = 0;
    const HRESULT hr = VenReq(&rq, const_cast<void*>(buffer), length, &got);
    return FAILED(hr) ? hr : static_cast<HRESULT>(got > length ? length : got);
}

// A short read still succeeds with the smaller count, so check it before using the buffer.
HRESULT CUsb::ReadData(void* buffer, std::uint16_t length) {
    if (!buffer && length) return E_POINTER;
    const VendorRequest rq = request(kDirIn, kReqReadData, 0, 0);
    std::uint32_t got = 0;
    const HRESULT hr = VenReq(&rq, buffer, length, &got);
    return FAILED(hr) ? hr : static_cast<HRESULT>(got > length ? length : got);
}

// Returns -2732 on a failed or short read. Real readings lie between -128 and 127.875, so the two
// cannot be confused.
float CUsb::ReadTemperature() {
    const VendorRequest rq = request(kDirIn, kReqTemperature, 0, 0);
    std::uint8_t b[2] = {};
    std::uint32_t got = 0;
    if (FAILED(VenReq(&rq, b, 2, &got)) || got < 2) return -2732.0f;
    // The top 11 bits are a signed number in steps of 0.125. Bytes 19 00 give 200, so 25.0; E7 00
    // gives 1848, less 2048 is -200, so -25.0.
    int v = ((b[0] << 8) | b[1]) >> 5;
    if (v >= 0x400) v -= 0x800;
    return static_cast<float>(v) * 0.125f;
}

// ---- CSonyCmos ----

HRESULT CSonyCmos::WriteSensorReg(std::uint16_t address, std::uint16_t value) {
    // The two halves of the bridge write are one sequence.
    std::lock_guard<plat::CountedRecursiveMutex> sequence(sequenceMutex);
    // The low address byte selects a register from 0x1000 up, the high byte one from 0x1100 up:
    // address 0x3012 goes through 0x1012 and 0x1130.
    HRESULT hr = RegisterWrite(static_cast<std::uint16_t>(0x1000 + (address & 0xFF)), value);
    if (FAILED(hr)) return hr;
    hr = RegisterWrite(static_cast<std::uint16_t>(0x1100 + (address >> 8)), value);
    return hr;
}

// Plays the table in order; register 0xFFFF marks a pause of value milliseconds. The first failed
// write ends the run with the earlier ones in effect.
HRESULT CSonyCmos::WriteRegTable(const RegPair* table, std::uint32_t length) {
    if (!table && length) return E_POINTER;
    // WriteSensorReg locks again, which works because the mutex is recursive.
    std::lock_guard<plat::CountedRecursiveMutex> sequence(sequenceMutex);
    // length counts 16-bit words, two per pair, so 8 means four pairs.
    for (std::uint32_t i = 0; i < length / 2; ++i) {
        if (table[i].reg == 0xFFFF) {
            sleepMs(table[i].value);
            continue;
        }
        const HRESULT hr = WriteSensorReg(table[i].reg, table[i].value);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Returns the 16-bit register value or -1 on failure; the wider type keeps -1 apart from 0xFFFF.
std::int32_t CSonyCmos::ReadCoolingPower() {
    std::lock_guard<plat::CountedRecursiveMutex> sequence(sequenceMutex);
    if (tecPower == 0) {
        if (FAILED(RegisterWrite(0x7200, 0))) return -1;
        sleepMs(1);
        if (FAILED(RegisterWrite(0x7200, 0))) return -1;
        sleepMs(1);
    }
    std::uint16_t v = 0;
    if (FAILED(ReadReg(0x7200, &v))) return -1;
    return v;
}

std::int32_t CSonyCmos::GetCoolingPower() {
    return ReadCoolingPower();
}

HRESULT CSonyCmos::bEnableTEC(std::uint8_t on) {
    sleepMs(20);
    // Set before the write, so ReadCoolingPower follows the requested state even if the write
    // fails.
    tecPower = on;
    const HRESULT hr = RegisterWrite(0x2700, on);
    if (SUCCEEDED(hr)) sleepMs(100);
    return hr;
}

HRESULT CSonyCmos::SetFan(std::uint16_t level) {
    std::lock_guard<plat::CountedRecursiveMutex> sequence(sequenceMutex);
    sleepMs(20);
    if (level) return RegisterWrite(0xB000, 0);
    // The result is dropped so that the steps below still run if this write fails.
    bEnableTEC(0);
    static const RegPair kFanOff[] = {{0xFFFF, 20}, {0xE000, 0}, {0xFFFF, 20}, {0xF000, 0}};
    for (const RegPair& p : kFanOff) {
        if (p.reg == 0xFFFF) {
            sleepMs(p.value);
            continue;
        }
        const HRESULT hr = RegisterWrite(p.reg, p.value);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT CSonyCmos::OpenDevice(std::uint16_t readyCode, std::uint32_t readyMs, bool skipReadyWait,
                              std::uint16_t* fpgaVersion) {
    // A local receives the version, so it is read even when the caller passes null, and a failure
    // of that read fails the open.
    std::uint16_t version = 0;
    const HRESULT hr = OpenDevice(ReadyPoll{readyCode, readyMs, 0}, skipReadyWait, &version);
    if (SUCCEEDED(hr) && fpgaVersion) *fpgaVersion = version;
    return hr;
}

HRESULT CSonyCmos::OpenDevice(const ReadyPoll& poll, bool skipReadyWait, std::uint16_t* fpgaVersion) {
    // Only E_UNEXPECTED in hrusb lets the open run. Any other value is an earlier result, returned
    // without touching the device or *fpgaVersion.
    if (hrusb != E_UNEXPECTED) return hrusb;
    // The order is fixed: streaming, nonce, system init, then the wait for the ready code. Each
    // step needs the one before to succeed.
    HRESULT hr = OpenStreaming();
    if (SUCCEEDED(hr)) hr = SendNonce();
    if (SUCCEEDED(hr)) hr = bSysInit(1);
    if (SUCCEEDED(hr) && revision >= 0x100) {
        hr = bSysInit(0);
        if (SUCCEEDED(hr)) hr = bSysInit(1);
    }
    if (SUCCEEDED(hr)) {
        const std::uint32_t start = plat::clock().tickCount();
        // Running out of time leaves this error in hr; only the ready code or skipReadyWait
        // replaces it.
        hr = HRESULT_FROM_WIN32(plat::kErrorGenFailure);
        for (;;) {
            if (poll.sleepBeforeReadMs) sleepMs(poll.sleepBeforeReadMs);
            std::uint16_t v = 0; // a failed read leaves it 0, never the ready code
            // The read's own result is not the poll's: a failed read counts as not ready.
            if ((SUCCEEDED(ReadReg(kRegReady, &v)) && v == poll.readyCode) || skipReadyWait) {
                hr = S_OK;
                break;
            }
            // Checked after the read, so even a limit of 0 allows one attempt.
            if (static_cast<std::uint32_t>(plat::clock().tickCount() - start) >= poll.limitMs) break;
            if (poll.sleepAfterMissMs) sleepMs(poll.sleepAfterMissMs);
        }
    }
    // A failed version read also fails the open, and hrusb keeps that result.
    if (SUCCEEDED(hr) && fpgaVersion) {
        std::uint16_t v = 0;
        hr = ReadReg(kRegFpgaVersion, &v);
        if (SUCCEEDED(hr)) *fpgaVersion = v;
    }
    hrusb = hr;
    return hr;
}

// ---- CCmos ----

std::uint8_t CCmos::SensorReadReq() {
    return kReqReadReg;
}
std::uint8_t CCmos::SensorWriteReq() {
    return kReqWriteReg;
}

// Goes through RevReq, so below revision 0x100 a refusal by the device comes back as E_FAIL.
HRESULT CCmos::WriteSensorReg(std::uint16_t address, std::uint16_t value) {
    const std::uint16_t key = ScrambleKey();
    return RevReq(SensorWriteReq(), static_cast<std::uint16_t>(address ^ key),
                  static_cast<std::uint16_t>(value ^ key));
}

// Sends the address without the key that WriteSensorReg applies. Two bytes of the answer are
// enough, high byte first; the third is not examined.
HRESULT CCmos::ReadSensorReg(std::uint16_t address, std::uint16_t* value) {
    const VendorRequest rq = request(kDirIn, SensorReadReq(), 0, address);
    std::uint8_t b[3] = {};
    std::uint32_t got = 0;
    const HRESULT hr = VenReq(&rq, b, 3, &got);
    if (FAILED(hr)) return hr;
    if (got < 2) return E_FAIL;
    *value = static_cast<std::uint16_t>(b[0] * 256 + b[1]);
    return S_OK;
}
