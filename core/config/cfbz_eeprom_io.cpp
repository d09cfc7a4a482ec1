#include "core/config/cfbz_eeprom_io.h"

#include "core/config/cfbz_blob.h"
#include "core/usb/usb_device.h"

#include <vector>

CfbzEepromIo::CfbzEepromIo(ReadFn read, WriteFn write) : read_(std::move(read)), write_(std::move(write)) {}

CfbzEepromIo CfbzEepromIo::ForDevice(CUsb& device) {
    // A non-negative address lands behind the name block; a negative one goes to the device unchanged.
    auto offset = [](std::int32_t address) {
        return address >= 0 ? static_cast<std::uint32_t>(address) + kCfbzAreaOffset
                            : static_cast<std::uint32_t>(address);
    };
    return CfbzEepromIo([&device, offset](std::int32_t a, void* b,
                                          std::uint32_t n) { return device.ReadUserData(offset(a), b, n); },
                        [&device, offset](std::int32_t a, const void* b, std::uint32_t n) {
                            return device.WriteUserData(offset(a), b, n);
                        });
}

EepromSettingsIo::Stored CfbzEepromIo::readSettings(std::int32_t address, std::string& iniText) {
    std::uint8_t head[kCfbzHeaderSize] = {};
    if (read_(address, head, kCfbzHeaderSize) != static_cast<std::int32_t>(kCfbzHeaderSize))
        return Stored::Unreadable;
    CfbzHeader h;
    if (!ReadCfbzHeader(head, sizeof head, &h)) return Stored::None;
    // Every blob is checked to fit before it is written, so a header whose blob would run past the end of the
    // user area is damage: nothing is stored there, and the device is not asked for bytes it would refuse.
    // (A negative address is the device's business.)
    if (address >= 0 && !CfbzFits(address, std::size_t{kCfbzHeaderSize} + h.packedLength))
        return Stored::None;
    std::vector<std::uint8_t> packed(h.packedLength, 0);
    const std::int32_t got =
        read_(address + static_cast<std::int32_t>(kCfbzHeaderSize), packed.data(), h.packedLength);
    if (got != static_cast<std::int32_t>(h.packedLength)) return Stored::Unreadable;
    return DecompressCfbz(h, packed.data(), packed.size(), iniText) ? Stored::Text : Stored::None;
}

std::int32_t CfbzEepromIo::writeSettings(std::int32_t address, std::string_view iniText) {
    std::vector<std::uint8_t> blob;
    if (FAILED(EncodeCfbz(iniText, blob))) return E_INVALIDARG;
    if (!CfbzFits(address, blob.size())) return E_INVALIDARG;
    return write_(address, blob.data(), static_cast<std::uint32_t>(blob.size()));
}
