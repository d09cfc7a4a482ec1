/*
 * Converts between microseconds and base-2 logarithms of seconds with integer shifts, rounding up
 * to the next power when it takes a logarithm.
 */
#include "dshow/logic/exposure_scale.h"

namespace dshow {

std::uint32_t ExposureTableEntry(int k) {
    if (k < 0) return 0;
    if (k > 31) k = 31;
    // floor(2^(k-20) x 10^6), exact in integers.
    if (k >= 20) return 1000000u << (k - 20);
    return 1000000u >> (20 - k); // 10^6 / 2^(20-k), rounded down
}

long ExposureLog(std::uint32_t us) {
    // 300,000 us lies between entries 18 (250,000) and 19 (500,000), so the answer is -1.
    for (int k = 1; k <= 31; ++k)
        if (us <= ExposureTableEntry(k)) return k - 20;
    return 11;
}

std::uint64_t ExposureTime(long v) {
    if (v >= 0) {
        if (v > 40) v = 40;
        return 1000000ull << v;
    }
    if (v < -19) return 0;
    return 1000000ull >> (-v);
}

} // namespace dshow
