// A HID device opened for feature-less report exchange (HidD_SetOutputReport, HidD_GetInputReport).
#pragma once

#include "platform/text.h"

#include <cstdint>
#include <memory>

namespace plat {

class HidDevice {
  public:
    virtual ~HidDevice() = default;
    virtual bool setOutputReport(const void* report, std::uint32_t length) = 0;
    virtual bool getInputReport(void* report, std::uint32_t length) = 0;
};

// Opens a device path (read and write access, read sharing) and takes the two report functions of
// "hid.dll", which stays loaded; null when the device, the library or either function is missing.
std::unique_ptr<HidDevice> openHidDevice(wstring16_view path);

} // namespace plat
