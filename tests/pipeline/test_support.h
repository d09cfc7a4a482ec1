// Shared fixtures of the pipeline tests: an in-memory settings store with the store's clamping rules, and
// init records for small contexts.
#pragma once

#include "pipeline/context/pl_context.h"
#include "pipeline/context/settings_store.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pltest {

// Settings kept in memory like the property-tree back end: a missing key reads as its default, which then
// goes through the range like a stored value.
class MemoryStore final : public PLSettingsStore {
  public:
    bool tempTint = true;
    bool ae = true;
    std::map<std::string, long long> values;
    std::vector<std::string> writes; // key order of the writes

    bool wbTempTint() const override { return tempTint; }
    bool aeDefault() const override { return ae; }

    std::uint8_t getU8(const char* key) override {
        auto it = values.find(key);
        return it == values.end() || it->second < 0 || it->second > 255
                   ? 0
                   : static_cast<std::uint8_t>(it->second);
    }
    std::uint8_t getU8(const char* key, std::uint8_t def, std::uint8_t lo, std::uint8_t hi) override {
        auto it = values.find(key);
        long long v = (it == values.end() || it->second < 0 || it->second > 255) ? def : it->second;
        return static_cast<std::uint8_t>(std::clamp<long long>(v, lo, hi));
    }
    std::uint16_t getU16(const char* key, std::uint16_t def, std::uint16_t lo, std::uint16_t hi) override {
        auto it = values.find(key);
        long long v = (it == values.end() || it->second < 0 || it->second > 65535) ? def : it->second;
        return static_cast<std::uint16_t>(std::clamp<long long>(v, lo, hi));
    }
    std::uint32_t getU32(const char* key, std::uint32_t def, std::uint32_t lo, std::uint32_t hi) override {
        auto it = values.find(key);
        long long v = (it == values.end() || it->second < 0 || it->second > 0xFFFFFFFFll) ? def : it->second;
        return static_cast<std::uint32_t>(std::clamp<long long>(v, lo, hi));
    }
    int getInt(const char* key, int def, int lo, int hi) override {
        auto it = values.find(key);
        long long v = it == values.end() ? def : it->second;
        return static_cast<int>(std::clamp<long long>(v, lo, hi));
    }
    int getIntUnsigned(const char* key, int def, int lo, int hi) override {
        auto it = values.find(key);
        const std::uint32_t v = static_cast<std::uint32_t>(it == values.end() ? def : it->second);
        return static_cast<int>(
            std::clamp(v, static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi)));
    }
    int getRectEdge(const char* key, int def) override { return getInt(key, def, 0, 10000000); }

    void put(const char* key, long long v) {
        values[key] = v;
        writes.push_back(key);
    }
    void putU8(const char* k, std::uint8_t v) override { put(k, v); }
    void putU16(const char* k, std::uint16_t v) override { put(k, v); }
    void putU32(const char* k, std::uint32_t v) override { put(k, v); }
    void putInt(const char* k, int v) override { put(k, v); }
    void putLong(const char* k, std::int32_t v) override { put(k, v); }
    void putULong(const char* k, std::uint32_t v) override { put(k, v); }
};

// A context created from an init record and ended with the scope.
template <class Ctx> struct Owned {
    Ctx* c;
    explicit Owned(PLInitParam p) : c(PL_Init<Ctx>(&p)) {}
    ~Owned() { PL_Fini(c); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Ctx* operator->() const { return c; }
};

inline const std::uint16_t kGainRange[3] = {100, 2000, 100};
inline const std::uint32_t kExpoRange[3] = {150, 3600000000u, 10000};

// A colour camera with formats 0 and 2 (12 bits), output mode 0, BGR order, a frame of w x h.
inline PLInitParam colourInit(int w, int h, PLSettingsStore* store = nullptr) {
    static const std::uint8_t formats[12] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    PLInitParam p;
    p.outputWidth = p.frameWidth = w;
    p.outputHeight = p.frameHeight = h;
    p.sensorWidth = static_cast<std::uint32_t>(w);
    p.sensorHeight = static_cast<std::uint32_t>(h);
    p.colour = 1;
    p.colorBGR = 1;
    p.topDown = 1;
    p.multithreading = 1;
    p.outputMode = 0;
    p.bayerPattern = 1;
    p.settings = store;
    p.gainRange = kGainRange;
    p.expoRange = kExpoRange;
    p.supportedFormats = formats;
    return p;
}

} // namespace pltest
