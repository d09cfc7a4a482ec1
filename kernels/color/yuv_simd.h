// YUV 4:2:2 pairs to 3-byte pixels in vector bodies: 128 bits on SSE4.1 (yuv_to_rgb_sse41.cpp), 256 bits on
// AVX2 (yuv_to_rgb_avx2.cpp). Each converts whole blocks of pairs from the start and answers how many pairs
// it converted; the caller converts the rest by the tables (format_convert.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace yuv_detail {

// The byte order of a pair: "UYVY" (U, first luma, V, second luma) or "VUYY" (V, U, second luma, first luma).
enum class PairOrder { Uyvy, Vuyy };

// Byte positions of U, V, the first and the second luma inside a pair.
struct PairBytes {
    int u, v, y0, y1;
};
constexpr PairBytes BytesOf(PairOrder order) {
    return order == PairOrder::Uyvy ? PairBytes{0, 2, 1, 3} : PairBytes{1, 0, 3, 2};
}

std::size_t PairsToRgb24Sse41(const std::uint8_t* src, std::uint8_t* dst, std::size_t pairs, PairOrder order,
                              bool colorBGR);
std::size_t PairsToRgb24Avx2(const std::uint8_t* src, std::uint8_t* dst, std::size_t pairs, PairOrder order,
                             bool colorBGR);

} // namespace yuv_detail
