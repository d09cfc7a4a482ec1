// The size of a whole settings text as the store reckons it, setting by setting (cfg::SettingBytes), for the
// tests and the fuzz target that hold it against what the writer makes.
#pragma once

#include "core/config/settings_text.h"

#include <cstddef>
#include <optional>

namespace cfgtest {

// Nullopt when a setting is not reckoned alone (the writer refuses it, or its size depends on its place).
inline std::optional<std::size_t> ReckonedTextSize(char format, const boost::property_tree::ptree& tree) {
    std::size_t sum = 0;
    for (const auto& [key, node] : tree) {
        const std::optional<std::size_t> bytes = cfg::SettingBytes(format, key, node);
        if (!bytes) return std::nullopt;
        sum += *bytes;
    }
    return cfg::SettingsTextBytes(format, sum, tree.size());
}

} // namespace cfgtest
