// The pipeline's settings reads and writes on the camera's configuration store.
#pragma once

#include "pipeline/context/settings_store.h"

class Implcfg;

// Adapter that lets code written against PLSettingsStore work on an Implcfg. The pipeline context
// creates one for itself when its creator supplies a store but no settings object.
class ImplcfgSettings final : public PLSettingsStore {
  public:
    // Keeps a reference to cfg, so the store must outlive this object and any context that reads
    // settings through it.
    explicit ImplcfgSettings(Implcfg& cfg) : cfg_(cfg) {}

    bool wbTempTint() const override;
    bool aeDefault() const override;
    std::uint8_t getU8(const char* key) override;
    std::uint8_t getU8(const char* key, std::uint8_t def, std::uint8_t min, std::uint8_t max) override;
    std::uint16_t getU16(const char* key, std::uint16_t def, std::uint16_t min, std::uint16_t max) override;
    std::uint32_t getU32(const char* key, std::uint32_t def, std::uint32_t min, std::uint32_t max) override;
    int getInt(const char* key, int def, int min, int max) override;
    int getIntUnsigned(const char* key, int def, int min, int max) override;
    int getRectEdge(const char* key, int def) override;
    void putU8(const char* key, std::uint8_t v) override;
    void putU16(const char* key, std::uint16_t v) override;
    void putU32(const char* key, std::uint32_t v) override;
    void putInt(const char* key, int v) override;
    void putLong(const char* key, std::int32_t v) override;
    void putULong(const char* key, std::uint32_t v) override;

  private:
    // Not owned. Being a reference it can't be rebound, which also rules out assigning one adapter
    // to another.
    Implcfg& cfg_;
};
