// The register bus of the boards whose FPGA bridges the sensor: register words, sensor addresses through
// the bridge, plain requests, sleeps on the injectable clock, reads that never leave a value unset, and
// the runner of register tables kept as data.
#pragma once

#include "core/usb/usb_device.h"

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace mdl {

// Held by every register sequence of a device (see CUsb::sequenceMutex).
using SequenceGuard = std::lock_guard<plat::CountedRecursiveMutex>;

inline HRESULT Word(CUsb& d, std::uint16_t reg, std::uint16_t value) {
    return d.RegisterWrite(reg, value);
}
inline HRESULT Sensor(CSonyCmos& d, std::uint16_t address, std::uint16_t value) {
    return d.WriteSensorReg(address, value);
}
// A plain request: acknowledged like a register write, its words sent as they are.
inline HRESULT Plain(CUsb& d, std::uint8_t request, std::uint16_t wIndex = 0, std::uint16_t wValue = 0) {
    return d.RevReq(request, wIndex, wValue);
}
void Pause(std::uint32_t ms);
// The switch between trigger mode and continuous delivery most models share: the device's Trigger with 0 in
// trigger mode, else 0xFFFF; 20 ms; the stream restart (plain request 0x2A); 30 ms.
void SwitchTriggerMode(CUsb& d);
// Reads a register word; `*value` is `fallback` when the read fails, never what it held before.
HRESULT ReadWord(CUsb& d, std::uint16_t reg, std::uint16_t* value, std::uint16_t fallback = 0);

// How a table reacts to a failing write: the stopping form returns that write's HRESULT, the tolerant form
// stops walking and reports success.
enum class TableForm { Stopping, Tolerant };
// What a table's register field names: board register words or sensor addresses through the bridge.
enum class TableTarget { Board, Sensor };

HRESULT RunTable(CSonyCmos& d, const RegPair* table, std::size_t count, TableTarget target, TableForm form);
template <std::size_t N>
HRESULT RunTable(CSonyCmos& d, const RegPair (&table)[N], TableTarget target, TableForm form) {
    return RunTable(d, table, N, target, form);
}

// Keeps the first failure of a sequence whose writes all go out.
class FirstFailure {
  public:
    HRESULT operator()(HRESULT hr) {
        if (FAILED(hr) && SUCCEEDED(first_)) first_ = hr;
        return hr;
    }
    HRESULT result() const { return first_; }

  private:
    HRESULT first_ = S_OK;
};

// Count and checksum of a table, as its tests compare them: CRC-32 over register and value of every
// entry, each as two little-endian bytes.
std::uint32_t TableChecksum(const RegPair* table, std::size_t count);

} // namespace mdl
