// The camera side of the store's EEPROM back end: the settings text kept as a CFBZ blob in the EEPROM user
// area, read and written through the camera's EEPROM access (address A lands at byte A + 192 of the area).
#pragma once

#include "core/config/eeprom_settings_io.h"

#include <cstdint>
#include <functional>

class CUsb;

class CfbzEepromIo final : public EepromSettingsIo {
  public:
    // Reads or writes `length` bytes at an EEPROM address; answers the bytes moved or a negative HRESULT.
    using ReadFn = std::function<std::int32_t(std::int32_t address, void* buffer, std::uint32_t length)>;
    using WriteFn =
        std::function<std::int32_t(std::int32_t address, const void* buffer, std::uint32_t length)>;

    CfbzEepromIo(ReadFn read, WriteFn write);
    // Over a device's user data area with the camera object's address rule (A >= 0: offset A + 192).
    static CfbzEepromIo ForDevice(CUsb& device);

    // Wrong magic, lengths out of range, a blob that would run past the end of the user area, a bzip2 error
    // or a length mismatch: None. A header or data read that fails or comes back short: Unreadable.
    Stored readSettings(std::int32_t address, std::string& iniText) override;
    // E_INVALIDARG when the text cannot be packed within the blob's limits or the blob would not fit in the
    // user area (it is never cut); otherwise what the one write answers.
    std::int32_t writeSettings(std::int32_t address, std::string_view iniText) override;

  private:
    ReadFn read_;
    WriteFn write_;
};
