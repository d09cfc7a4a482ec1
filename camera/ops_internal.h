// Small helpers shared by the camera object's settings and option files.
#pragma once

#include <cstdint>

// Sets or clears `bit` in `word`.
inline void SetBit(std::uint32_t& word, std::uint32_t bit, bool on) {
    word = on ? (word | bit) : (word & ~bit);
}
