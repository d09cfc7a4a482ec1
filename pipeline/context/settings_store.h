// The typed settings reads and writes the pipeline context uses to load and save its persistent settings. The
// camera's configuration store implements it; every read takes a default and a range, so a missing or bad
// setting never fails an operation.
#pragma once

#include <cstdint>

class PLSettingsStore {
  public:
    virtual ~PLSettingsStore() = default;

    // Store flags: white balance by temperature/tint (else RGB gains), auto exposure on by default.
    virtual bool wbTempTint() const = 0;
    virtual bool aeDefault() const = 0;

    virtual std::uint8_t getU8(const char* key) = 0; // default 0, no range
    virtual std::uint8_t getU8(const char* key, std::uint8_t def, std::uint8_t min, std::uint8_t max) = 0;
    virtual std::uint16_t getU16(const char* key, std::uint16_t def, std::uint16_t min,
                                 std::uint16_t max) = 0;
    virtual std::uint32_t getU32(const char* key, std::uint32_t def, std::uint32_t min,
                                 std::uint32_t max) = 0;
    virtual int getInt(const char* key, int def, int min, int max) = 0;
    // Range compared unsigned.
    virtual int getIntUnsigned(const char* key, int def, int min, int max) = 0;
    // Rectangle edge: range 0..10,000,000.
    virtual int getRectEdge(const char* key, int def) = 0;

    virtual void putU8(const char* key, std::uint8_t v) = 0;
    virtual void putU16(const char* key, std::uint16_t v) = 0;
    virtual void putU32(const char* key, std::uint32_t v) = 0;
    virtual void putInt(const char* key, int v) = 0;
    virtual void putLong(const char* key, std::int32_t v) = 0;
    virtual void putULong(const char* key, std::uint32_t v) = 0;
};
