// A 24-bit bottom-up BMP file of one frame, as both demo programs write it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace lvxtools {

inline void PutLe(std::vector<std::uint8_t>& b, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// `rows`: the frame's rows bottom-up, each padded to a multiple of 4 bytes.
inline bool WriteBmp(const std::string& path, std::uint32_t width, std::uint32_t height,
                     const std::vector<std::uint8_t>& rows) {
    std::vector<std::uint8_t> h{'B', 'M'};
    const auto image = static_cast<std::uint32_t>(rows.size());
    PutLe(h, 54 + image, 4);
    PutLe(h, 0, 4);
    PutLe(h, 54, 4);
    PutLe(h, 40, 4);
    PutLe(h, width, 4);
    PutLe(h, height, 4);
    PutLe(h, 1, 2);
    PutLe(h, 24, 2);
    PutLe(h, 0, 4);
    PutLe(h, image, 4);
    PutLe(h, 2835, 4);
    PutLe(h, 2835, 4);
    PutLe(h, 0, 4);
    PutLe(h, 0, 4);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(h.data(), 1, h.size(), f) == h.size() &&
                    std::fwrite(rows.data(), 1, rows.size(), f) == rows.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace lvxtools
