// The registry: HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER keys with typed values. On Windows the real
// registry; elsewhere a small file-backed hive named by the environment variable LUMIVEX_REGISTRY (without
// it there is no registry and every open fails).
#pragma once

#include "platform/text.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace plat {

enum class RegRoot { LocalMachine, CurrentUser };

class RegKey {
public:
    virtual ~RegKey() = default;
    // Reads a value; false when it does not exist.
    virtual bool query(wstring16_view name, std::uint32_t& type, std::vector<std::uint8_t>& data) = 0;
    virtual bool set(wstring16_view name, std::uint32_t type, const void* data, std::size_t size) = 0;
    virtual bool remove(wstring16_view name) = 0;
    virtual std::vector<wstring16> valueNames() = 0;

    // Opens a key for reading, or for reading and writing (creating it when `create`).
    static std::unique_ptr<RegKey> open(RegRoot root, wstring16_view path, bool create = false);
};

// Removes a key with its values and subkeys; false when it did not exist.
bool regDeleteTree(RegRoot root, wstring16_view path);

} // namespace plat
