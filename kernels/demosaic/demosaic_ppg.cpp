// Patterned pixel grouping: green at red and blue sites along the flattest of four directions, then the
// missing colours by hue transit guided by the greens.
#include "kernels/demosaic/demosaic_ppg.h"
#include "kernels/demosaic/demosaic.h"
#include "kernels/demosaic/demosaic_image.h"

#include <cstdlib>

namespace lvx::demosaic {

int HueTransit(int g1, int g2, int g3, int x1, int x3) {
    if ((g1 < g2 && g2 < g3) || (g1 > g2 && g2 > g3)) {
        // The product may leave 32 bits with 16-bit samples.
        const std::int64_t num = static_cast<std::int64_t>(x3 - x1) * (g2 - g1);
        return x1 + static_cast<int>(num / (g3 - g1));
    }
    return ((x1 + x3) >> 1) + (2 * g2 - g1 - g3) / 4;
}

template <typename T>
void Ppg(int pattern, const std::uint8_t* table, int w, int h, const T* rawData, T* outData, int bits,
         int spp, bool topDown) {
    if (pattern < 0 || pattern > 3 || w <= 0 || h <= 0 || (spp != 3 && spp != 4)) return;
    const RawView<T> raw{rawData, w, h, w};
    const OutView<T> out = OutView<T>::Make(outData, w, h, spp, topDown);
    const int maxval = MaxValue(sizeof(T), bits);
    BorderPass(pattern, table, raw, out, maxval, false);
    if (w < 5 || h < 5) return;
    auto isGreen = [&](int r, int c) { return ChannelAt(table, pattern, r, c) == 1; };

    // Pass 1: green.
    for (int r = 2; r <= h - 3; ++r) {
        const T* m2 = raw.row(r - 2);
        const T* m1 = raw.row(r - 1);
        const T* z = raw.row(r);
        const T* p1 = raw.row(r + 1);
        const T* p2 = raw.row(r + 2);
        for (int c = 2; c <= w - 3; ++c) {
            T* px = out.px(r, c);
            const int P = z[c];
            const int k = ChannelAt(table, pattern, r, c);
            if (k == 1) {
                px[1] = static_cast<T>(P);
                continue;
            }
            px[k] = static_cast<T>(P);
            const int grad[4] = {2 * std::abs(m2[c] - P) + std::abs(m1[c] - p1[c]),
                                 2 * std::abs(z[c + 2] - P) + std::abs(z[c - 1] - z[c + 1]),
                                 2 * std::abs(z[c - 2] - P) + std::abs(z[c - 1] - z[c + 1]),
                                 2 * std::abs(p2[c] - P) + std::abs(m1[c] - p1[c])};
            const int est[4] = {3 * m1[c] + p1[c] - m2[c], 3 * z[c + 1] + z[c - 1] - z[c + 2],
                                3 * z[c - 1] + z[c + 1] - z[c - 2], 3 * p1[c] + m1[c] - p2[c]};
            int best = 0;
            for (int i = 1; i < 4; ++i)
                if (grad[i] < grad[best]) best = i;
            px[1] = ClampTo<T>((P + est[best]) / 4, maxval);
        }
    }
    const std::ptrdiff_t sp = out.spp;
    // Pass 2: red and blue at green sites.
    for (int r = 2; r <= h - 3; ++r) {
        const int chH = ChannelAt(table, pattern, r, 1) == 1 ? ChannelAt(table, pattern, r, 0)
                                                             : ChannelAt(table, pattern, r, 1);
        const int chV = 2 - chH;
        const T* up = raw.row(r - 1);
        const T* z = raw.row(r);
        const T* down = raw.row(r + 1);
        const T* gUp = out.row(r - 1) + 1;
        T* o = out.row(r);
        const T* gDown = out.row(r + 1) + 1;
        for (int c = isGreen(r, 2) ? 2 : 3; c <= w - 3; c += 2) {
            const int g = z[c];
            T* px = o + c * sp;
            px[chH] = ClampTo<T>(HueTransit(o[(c - 1) * sp + 1], g, o[(c + 1) * sp + 1], z[c - 1], z[c + 1]),
                                 maxval);
            px[chV] = ClampTo<T>(HueTransit(gUp[c * sp], g, gDown[c * sp], up[c], down[c]), maxval);
        }
    }
    // Pass 3: the third colour at red and blue sites.
    for (int r = 2; r <= h - 3; ++r) {
        const T* m2 = raw.row(r - 2);
        const T* m1 = raw.row(r - 1);
        const T* z = raw.row(r);
        const T* p1 = raw.row(r + 1);
        const T* p2 = raw.row(r + 2);
        const T* gUp = out.row(r - 1) + 1;
        T* o = out.row(r);
        const T* gDown = out.row(r + 1) + 1;
        for (int c = isGreen(r, 2) ? 3 : 2; c <= w - 3; c += 2) {
            const int k = ChannelAt(table, pattern, r, c);
            const int P = z[c];
            const int g = o[c * sp + 1];
            const int gNE = gUp[(c + 1) * sp], gNW = gUp[(c - 1) * sp];
            const int gSE = gDown[(c + 1) * sp], gSW = gDown[(c - 1) * sp];
            const int nesw = std::abs(p2[c - 2] - P) + std::abs(m2[c + 2] - P) +
                             std::abs(m1[c + 1] - p1[c - 1]) + std::abs(g - gSW) + std::abs(gNE - g);
            const int nwse = std::abs(p2[c + 2] - P) + std::abs(m2[c - 2] - P) +
                             std::abs(m1[c - 1] - p1[c + 1]) + std::abs(g - gSE) + std::abs(gNW - g);
            const int x = nwse < nesw ? HueTransit(gNW, g, gSE, m1[c - 1], p1[c + 1])
                                      : HueTransit(gNE, g, gSW, m1[c + 1], p1[c - 1]);
            o[c * sp + (2 - k)] = ClampTo<T>(x, maxval);
        }
    }
}

} // namespace lvx::demosaic

void DemosaicPpgByte(int pattern, const std::uint8_t* channelTable, int width, int height,
                     const std::uint8_t* raw, std::uint8_t* out, std::uint8_t bits, std::uint8_t spp,
                     bool topDown) {
    lvx::demosaic::Ppg(pattern, channelTable, width, height, raw, out, bits, spp, topDown);
}

void DemosaicPpgUshort(int pattern, const std::uint8_t* channelTable, int width, int height,
                       const std::uint16_t* raw, std::uint16_t* out, std::uint8_t bits, std::uint8_t spp,
                       bool topDown) {
    lvx::demosaic::Ppg(pattern, channelTable, width, height, raw, out, bits, spp, topDown);
}
