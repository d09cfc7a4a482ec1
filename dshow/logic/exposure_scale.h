// The exposure scale of the standard camera control: base-2 logarithms of seconds.
#pragma once

#include <cstdint>

namespace dshow {

// Entry k: 2^(k-20) seconds in microseconds, rounded down (k = 0 to 31).
std::uint32_t ExposureTableEntry(int k);
// The logarithm of a time: the smallest k from 1 to 31 whose entry is not below `us`, minus 20; 11 past the
// last entry.
long ExposureLog(std::uint32_t us);
// The time of a logarithm in microseconds: 1,000,000 x 2^v; 0 below -19. Values past the 32-bit range
// saturate instead of wrapping.
std::uint64_t ExposureTime(long v);

} // namespace dshow
