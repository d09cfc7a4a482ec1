// The bodies of the YUV 4:2:2 conversion for one vector width: included, inside its target region, by each
// file that builds them for its level (yuv_to_rgb_sse41.cpp for 128 bits, yuv_to_rgb_avx2.cpp for 256), so
// every definition here has internal linkage and each file keeps its own instructions.
//
// Each 128-bit lane converts 8 pairs (32 bytes in, 48 out) in 16-bit lanes. Every table entry is a product
// truncated toward zero, trunc((i - bias) * k); with x = i - bias it equals sign(x) * ((|x| * 8 * m) >> 16)
// for the multiplier m below, for every byte i (the exhaustive test checks this against the tables). The sums
// are clamped to 0..255 by the saturating pack, and byte shuffles interleave the three channel vectors into
// pixels.
//
// The bodies are templates over a lane set L (kernels/simd/lanes128.h, lanes256.h) that adds kPairs (pairs a
// step), load2 (the two vectors of each 128-bit lane's 32 input bytes) and store3 (each lane's three output
// vectors as its 48 bytes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/color/yuv_simd.h"

namespace yuv_detail {
namespace {

// The multipliers of |x| * 8 for the luma, V-to-red, V-to-green, U-to-green and U-to-blue tables.
constexpr std::int16_t kLumaMul = 9535, kVRedMul = 13075, kVGreenMul = 6658, kUGreenMul = 3204,
                       kUBlueMul = 16531;

// Shuffles of 4 pairs (16 bytes) into two 16-bit halves: [U0..U3 | V0..V3] and [first lumas | second lumas].
struct SplitMasks {
    alignas(16) std::uint8_t chroma[16];
    alignas(16) std::uint8_t luma[16];
};
constexpr SplitMasks MakeSplit(PairOrder order) {
    const PairBytes b = BytesOf(order);
    SplitMasks m{};
    for (int p = 0; p < 4; ++p) {
        m.chroma[2 * p] = static_cast<std::uint8_t>(4 * p + b.u);
        m.chroma[8 + 2 * p] = static_cast<std::uint8_t>(4 * p + b.v);
        m.luma[2 * p] = static_cast<std::uint8_t>(4 * p + b.y0);
        m.luma[8 + 2 * p] = static_cast<std::uint8_t>(4 * p + b.y1);
        m.chroma[2 * p + 1] = m.chroma[8 + 2 * p + 1] = m.luma[2 * p + 1] = m.luma[8 + 2 * p + 1] = 0x80;
    }
    return m;
}
constexpr SplitMasks kSplit[2] = {MakeSplit(PairOrder::Uyvy), MakeSplit(PairOrder::Vuyy)};

// Shuffles of the three channel vectors (each [first pixels of pairs 0..7 | second pixels]) into the 48
// output bytes: [output vector][channel][byte].
struct InterleaveMasks {
    alignas(16) std::uint8_t m[3][3][16];
};
constexpr InterleaveMasks MakeInterleave() {
    InterleaveMasks r{};
    for (int o = 0; o < 48; ++o) {
        const int pixel = o / 3, channel = o % 3;
        for (int c = 0; c < 3; ++c)
            r.m[o / 16][c][o % 16] =
                c == channel ? static_cast<std::uint8_t>(pixel / 2 + 8 * (pixel % 2)) : std::uint8_t{0x80};
    }
    return r;
}
constexpr InterleaveMasks kInterleave = MakeInterleave();

// trunc(x * k) of the table whose multiplier is m, for the 16-bit lanes x and their magnitudes times 8.
template <class L> inline typename L::V Term(typename L::V x, typename L::V mag8, typename L::V m) {
    return L::sign16(L::mulhiu16(mag8, m), x);
}

template <class L, PairOrder Order, bool ColorBGR>
std::size_t PairsRows(const std::uint8_t* src, std::uint8_t* dst, std::size_t pairs) {
    using V = typename L::V;
    constexpr int kOrder = Order == PairOrder::Uyvy ? 0 : 1;
    const V chroma = L::broadcast128(kSplit[kOrder].chroma), luma = L::broadcast128(kSplit[kOrder].luma);
    V mix[3][3];
    for (int o = 0; o < 3; ++o)
        for (int c = 0; c < 3; ++c)
            mix[o][c] = L::broadcast128(kInterleave.m[o][c]);
    const V c128 = L::set16(128), c16 = L::set16(16);
    const V mLuma = L::set16(kLumaMul), mVRed = L::set16(kVRedMul), mVGreen = L::set16(kVGreenMul),
            mUGreen = L::set16(kUGreenMul), mUBlue = L::set16(kUBlueMul);
    std::size_t p = 0;
    for (; p + L::kPairs <= pairs; p += L::kPairs, src += 4 * L::kPairs, dst += 6 * L::kPairs) {
        V q0, q1;
        L::load2(src, q0, q1);
        const V uv0 = L::shuffle8(q0, chroma), uv1 = L::shuffle8(q1, chroma);
        const V yy0 = L::shuffle8(q0, luma), yy1 = L::shuffle8(q1, luma);
        const V u = L::sub16(L::unpacklo64(uv0, uv1), c128), v = L::sub16(L::unpackhi64(uv0, uv1), c128);
        const V ya = L::sub16(L::unpacklo64(yy0, yy1), c16), yb = L::sub16(L::unpackhi64(yy0, yy1), c16);
        const V u8 = L::slli16(L::abs16(u), 3), v8 = L::slli16(L::abs16(v), 3);
        const V la = Term<L>(ya, L::slli16(L::abs16(ya), 3), mLuma);
        const V lb = Term<L>(yb, L::slli16(L::abs16(yb), 3), mLuma);
        const V red = Term<L>(v, v8, mVRed), blue = Term<L>(u, u8, mUBlue);
        const V green = L::add16(Term<L>(v, v8, mVGreen), Term<L>(u, u8, mUGreen));
        const V r = L::packu16InLane(L::add16(la, red), L::add16(lb, red));
        const V g = L::packu16InLane(L::sub16(la, green), L::sub16(lb, green));
        const V b = L::packu16InLane(L::add16(la, blue), L::add16(lb, blue));
        const V ch[3] = {ColorBGR ? b : r, g, ColorBGR ? r : b};
        V out[3];
        for (int o = 0; o < 3; ++o)
            out[o] = L::or_(L::or_(L::shuffle8(ch[0], mix[o][0]), L::shuffle8(ch[1], mix[o][1])),
                            L::shuffle8(ch[2], mix[o][2]));
        L::store3(dst, out[0], out[1], out[2]);
    }
    return p;
}

template <class L>
std::size_t PairsToRgb24(const std::uint8_t* src, std::uint8_t* dst, std::size_t pairs, PairOrder order,
                         bool colorBGR) {
    if (order == PairOrder::Uyvy)
        return colorBGR ? PairsRows<L, PairOrder::Uyvy, true>(src, dst, pairs)
                        : PairsRows<L, PairOrder::Uyvy, false>(src, dst, pairs);
    return colorBGR ? PairsRows<L, PairOrder::Vuyy, true>(src, dst, pairs)
                    : PairsRows<L, PairOrder::Vuyy, false>(src, dst, pairs);
}

} // namespace
} // namespace yuv_detail
