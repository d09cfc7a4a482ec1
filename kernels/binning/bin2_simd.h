// 2 x 2 binning in vector bodies: 128 bits on SSE4.1 (bin2_sse41.cpp), 256 bits on AVX2 (bin2_avx2.cpp). Each
// bins the whole frame in place, row by row as the plain kernel does, the last samples of each row by the
// plain rule; the caller has checked the level and the sizes (software_binning.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace binning_detail {

void Bin2ByteSse41(std::uint8_t* frame, std::size_t w, std::size_t wo, std::size_t ho, std::uint32_t maxval,
                   bool avg, bool bayer);
void Bin2UshortSse41(std::uint16_t* frame, std::size_t w, std::size_t wo, std::size_t ho,
                     std::uint32_t maxval, bool avg, bool bayer);
void Bin2ByteAvx2(std::uint8_t* frame, std::size_t w, std::size_t wo, std::size_t ho, std::uint32_t maxval,
                  bool avg, bool bayer);
void Bin2UshortAvx2(std::uint16_t* frame, std::size_t w, std::size_t wo, std::size_t ho, std::uint32_t maxval,
                    bool avg, bool bayer);

} // namespace binning_detail
