// One interior row of the bilinear kernel. In a raw row every non-green sample has one colour (output channel
// chA) and the colour of the rows above and below is chB; green sites alternate with them (greenEven: green
// at even columns). Columns [c0, c1) are written; the vector bodies return the first column they left undone.
#pragma once

#include <cstdint>

namespace lvx::demosaic {

template <typename T>
inline void BilinearRowScalar(const T* above, const T* cur, const T* below, T* out, int spp, int c0, int c1,
                              int chA, int chB, bool greenEven) {
    for (int c = c0; c < c1; ++c) {
        T* px = out + static_cast<std::ptrdiff_t>(c) * spp;
        const int p = cur[c];
        const int hs = cur[c - 1] + cur[c + 1];
        const int vs = above[c] + below[c];
        if (((c & 1) == 0) == greenEven) {
            px[1] = static_cast<T>((p + above[c - 1]) >> 1);
            px[chA] = static_cast<T>(hs >> 1);
            px[chB] = static_cast<T>(vs >> 1);
        } else {
            const int diag = above[c - 1] + above[c + 1] + below[c - 1] + below[c + 1];
            px[chA] = static_cast<T>(p);
            px[1] = static_cast<T>((hs + vs) >> 2);
            px[chB] = static_cast<T>(diag >> 2);
        }
    }
}

// The vector bodies (demosaic_bilinear_body.h): 128-bit with SSSE3, 256-bit with AVX2.
int BilinearRowSse8(const std::uint8_t* above, const std::uint8_t* cur, const std::uint8_t* below,
                    std::uint8_t* out, int spp, int c0, int c1, int chA, bool greenEven);
int BilinearRowAvx2_8(const std::uint8_t* above, const std::uint8_t* cur, const std::uint8_t* below,
                      std::uint8_t* out, int spp, int c0, int c1, int chA, bool greenEven);
int BilinearRowSse16(const std::uint16_t* above, const std::uint16_t* cur, const std::uint16_t* below,
                     std::uint16_t* out, int spp, int c0, int c1, int chA, bool greenEven);
int BilinearRowAvx2_16(const std::uint16_t* above, const std::uint16_t* cur, const std::uint16_t* below,
                       std::uint16_t* out, int spp, int c0, int c1, int chA, bool greenEven);

} // namespace lvx::demosaic
