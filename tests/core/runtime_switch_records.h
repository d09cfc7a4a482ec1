// Switch values as bytes, for the fuzz target of the switch reader and its seed corpus: records of
// [name index][type][length][length bytes], read into a registry key held in memory.
#pragma once

#include "platform/registry.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace runtime_test {

// The position in this list is the name index of a record, so reordering it changes the meaning of
// stored seeds. "Unknown" stands for a name that the switch reader does not know.
inline const plat::wchar16* const kRecordNames[] = {
    LVX_W("DisableSIMD"),   LVX_W("DisableIPP"),     LVX_W("CpuPolicy"),  LVX_W("LogLut"),
    LVX_W("DisableDefect"), LVX_W("LogLevel"),       LVX_W("SlowGrab"),   LVX_W("FrontEnd"),
    LVX_W("BackEnd"),       LVX_W("RealTime"),       LVX_W("IspGamma"),   LVX_W("IspMatrix"),
    LVX_W("IspWB"),         LVX_W("PipelineMatrix"), LVX_W("PipelineWB"), LVX_W("Unknown"),
};

// Lets ReadSwitches run on values in a map, without the registry or a hive file.
class MemoryKey final : public plat::RegKey {
  public:
    bool query(plat::wstring16_view name, std::uint32_t& type, std::vector<std::uint8_t>& data) override {
        const auto it = values_.find(plat::wstring16(name));
        if (it == values_.end()) return false;
        type = it->second.first;
        data = it->second.second;
        return true;
    }
    bool set(plat::wstring16_view name, std::uint32_t type, const void* data, std::size_t size) override {
        const auto* b = static_cast<const std::uint8_t*>(data);
        // The bytes are copied, so the caller's buffer may go away. A second set of the same name
        // replaces type and data.
        values_[plat::wstring16(name)] = {type, std::vector<std::uint8_t>(b, b + size)};
        return true;
    }
    bool remove(plat::wstring16_view name) override { return values_.erase(plat::wstring16(name)) != 0; }
    std::vector<plat::wstring16> valueNames() override {
        std::vector<plat::wstring16> out;
        for (const auto& v : values_)
            out.push_back(v.first);
        return out;
    }

  private:
    std::map<plat::wstring16, std::pair<std::uint32_t, std::vector<std::uint8_t>>> values_;
};

// Fills `key` from the records; a record cut short by the end of the input is dropped.
inline void decodeSwitchRecords(const std::uint8_t* data, std::size_t size, MemoryKey& key) {
    constexpr std::size_t kNames = sizeof kRecordNames / sizeof kRecordNames[0];
    std::size_t i = 0;
    // One or two bytes left at the end cannot hold the three header bytes and are ignored.
    while (i + 3 <= size) {
        // The remainder makes any byte a valid index: with 16 names, 16 means DisableSIMD again.
        const std::size_t name = data[i] % kNames;
        const std::uint32_t type = data[i + 1];
        const std::size_t len = data[i + 2];
        i += 3;
        // i is at most size here, so the subtraction cannot wrap.
        if (len > size - i) return;
        key.set(kRecordNames[name], type, data + i, len);
        i += len;
    }
}

inline void encodeSwitchRecord(std::vector<std::uint8_t>& out, std::uint8_t name, std::uint8_t type,
                               std::vector<std::uint8_t> bytes) {
    out.push_back(name);
    out.push_back(type);
    // The length is a single byte, so a record carries at most 255 data bytes.
    out.push_back(static_cast<std::uint8_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

} // namespace runtime_test
