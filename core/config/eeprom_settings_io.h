// What the EEPROM back end of the configuration store needs of the camera: the settings' INI text kept in
// the camera's EEPROM user area at an address. The camera side implements it with the configuration blob
// (header, compression, length limits) over its own EEPROM reads and writes; the store only turns the text
// into its tree and back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class EepromSettingsIo {
  public:
    enum class Stored {
        Text,       // a settings text was read
        None,       // no usable blob there (missing, damaged or over the limits): nothing to keep
        Unreadable, // the device did not give the bytes asked for: what is stored there is unknown
    };

    virtual ~EepromSettingsIo() = default;

    // Reads the settings text stored at `address`; `iniText` is set only for Stored::Text.
    virtual Stored readSettings(std::int32_t address, std::string& iniText) = 0;

    // Writes `iniText` (never empty) at `address`. Answers the number of bytes written, or a negative HRESULT
    // (E_INVALIDARG when the text cannot be packed within the blob's limits).
    virtual std::int32_t writeSettings(std::int32_t address, std::string_view iniText) = 0;
};
