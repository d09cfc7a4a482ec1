// The bodies of 2 x 2 binning for one vector width: included, inside its target region, by each file that
// builds them for its level (bin2_sse41.cpp for 128 bits, bin2_avx2.cpp for 256), so every definition here
// has internal linkage and each file keeps its own instructions.
//
// 8-bit samples: pairs of adjacent (or, for Bayer frames, every other) columns summed with a byte
// multiply-add, then the two rows; kBytes outputs a step. 16-bit samples: the pairs summed in 32-bit lanes;
// kBytes / 2 outputs a step.
//
// The bodies are templates over a lane set L (kernels/simd/lanes128.h, lanes256.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/binning/bin_window.h"

namespace binning_detail {
namespace {

// Within each 16 bytes: the samples of the even output columns of a Bayer row first in each pair of pairs, so
// that the multiply-add of adjacent bytes (or the sum of adjacent 16-bit samples) adds same-colour samples.
alignas(16) constexpr std::uint8_t kBayerBytes[16] = {0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15};
alignas(16) constexpr std::uint8_t kBayerWords[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

// Calls row(a, b, out, r) for every output row in order: the two input rows it sums (a the upper one, row r
// of the frame) and the output row.
template <bool Bayer, class T, class Row>
__attribute__((always_inline)) inline void EachRow(T* frame, std::size_t w, std::size_t wo, std::size_t ho,
                                                   Row row) {
    for (std::size_t i = 0; i < ho; ++i) {
        const std::size_t r = FirstInput<2, Bayer>(i);
        const T* a = frame + r * w;
        row(a, a + (Bayer ? 2 : 1) * w, frame + i * wo, r);
    }
}

// Outputs j to wo - 1 of the row whose first input row is r, by the plain rule.
template <bool Avg, bool Bayer, class T>
void RowEnd(const T* frame, std::size_t w, std::size_t r, T* out, std::size_t j, std::size_t wo,
            std::uint32_t maxval) {
    constexpr int kStep = Bayer ? 2 : 1;
    for (; j < wo; ++j)
        out[j] =
            BinnedSample<2, Avg, T>(WindowSum<2, kStep, T>(frame, w, r, FirstInput<2, Bayer>(j)), maxval);
}

template <class L, bool Avg, bool Bayer>
void Bin2ByteRows(std::uint8_t* frame, std::size_t w, std::size_t wo, std::size_t ho, std::uint32_t maxval) {
    using V = typename L::V;
    constexpr std::size_t kN = L::kBytes;
    const V ones = L::set8(1);
    const V cell = L::broadcast128(kBayerBytes);
    const V maxv = L::set16(static_cast<std::int16_t>(maxval));
    EachRow<Bayer>(frame, w, wo, ho,
                   [&](const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t r) {
                       std::size_t j = 0;
                       for (; j + kN <= wo; j += kN) {
                           V a0 = L::loadu(a + 2 * j), a1 = L::loadu(a + 2 * j + kN);
                           V b0 = L::loadu(b + 2 * j), b1 = L::loadu(b + 2 * j + kN);
                           if constexpr (Bayer) {
                               a0 = L::shuffle8(a0, cell);
                               a1 = L::shuffle8(a1, cell);
                               b0 = L::shuffle8(b0, cell);
                               b1 = L::shuffle8(b1, cell);
                           }
                           V s0 = L::add16(L::maddubs8(a0, ones), L::maddubs8(b0, ones));
                           V s1 = L::add16(L::maddubs8(a1, ones), L::maddubs8(b1, ones));
                           if constexpr (Avg) {
                               s0 = L::srli16(s0, 2);
                               s1 = L::srli16(s1, 2);
                           } else {
                               s0 = L::minu16(s0, maxv);
                               s1 = L::minu16(s1, maxv);
                           }
                           L::storeu(out + j, L::packu16(s0, s1));
                       }
                       RowEnd<Avg, Bayer>(frame, w, r, out, j, wo, maxval);
                   });
}

template <class L, bool Avg, bool Bayer>
void Bin2UshortRows(std::uint16_t* frame, std::size_t w, std::size_t wo, std::size_t ho,
                    std::uint32_t maxval) {
    using V = typename L::V;
    constexpr std::size_t kN = L::kBytes / 2;
    const V cell = L::broadcast128(kBayerWords);
    const V low = L::set32(0xFFFF);
    const V maxv = L::set32(static_cast<std::int32_t>(maxval));
    EachRow<Bayer>(frame, w, wo, ho,
                   [&](const std::uint16_t* a, const std::uint16_t* b, std::uint16_t* out, std::size_t r) {
                       std::size_t j = 0;
                       for (; j + kN <= wo; j += kN) {
                           V s[2];
                           for (int h = 0; h < 2; ++h) {
                               V x = L::loadu(a + 2 * j + kN * h), y = L::loadu(b + 2 * j + kN * h);
                               if constexpr (Bayer) {
                                   x = L::shuffle8(x, cell);
                                   y = L::shuffle8(y, cell);
                               }
                               const V sx = L::add32(L::and_(x, low), L::srli32(x, 16));
                               const V sy = L::add32(L::and_(y, low), L::srli32(y, 16));
                               const V t = L::add32(sx, sy);
                               if constexpr (Avg)
                                   s[h] = L::srli32(t, 2);
                               else
                                   s[h] = L::min32(t, maxv);
                           }
                           L::storeu(out + j, L::packu32(s[0], s[1]));
                       }
                       RowEnd<Avg, Bayer>(frame, w, r, out, j, wo, maxval);
                   });
}

// The body for the mode and the mosaic flag.
template <class L, class T>
void Bin2Rows(T* frame, std::size_t w, std::size_t wo, std::size_t ho, std::uint32_t maxval, bool avg,
              bool bayer) {
    constexpr bool kByte = sizeof(T) == 1;
    using Body = void (*)(T*, std::size_t, std::size_t, std::size_t, std::uint32_t);
    Body body;
    if constexpr (kByte)
        body = avg ? (bayer ? Bin2ByteRows<L, true, true> : Bin2ByteRows<L, true, false>)
                   : (bayer ? Bin2ByteRows<L, false, true> : Bin2ByteRows<L, false, false>);
    else
        body = avg ? (bayer ? Bin2UshortRows<L, true, true> : Bin2UshortRows<L, true, false>)
                   : (bayer ? Bin2UshortRows<L, false, true> : Bin2UshortRows<L, false, false>);
    body(frame, w, wo, ho, maxval);
}

} // namespace
} // namespace binning_detail
