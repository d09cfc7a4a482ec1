// Picture quality: a synthetic colour scene (gradients, sharp-edged shapes, thin lines, fine stripes) is put
// behind a Bayer mosaic and demosaicked by each method; the peak signal-to-noise ratio against the scene must
// stay above each method's floor, and VNG and PPG must beat bilinear.
#include "format/pixel_format.h"
#include "kernels/demosaic/demosaic.h"
#include "kernels/demosaic/demosaic_ahd.h"
#include "tests/kernels/demosaic_reference.h"
#include "tests/kernels/kernel_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kW = 320;
constexpr int kH = 240;

// Scene in R, G, B, values 0..1.
std::vector<double> Scene() {
    std::vector<double> img(kW * kH * 3);
    const double pi = 3.14159265358979323846;
    for (int r = 0; r < kH; ++r)
        for (int c = 0; c < kW; ++c) {
            double* p = &img[(r * kW + c) * 3];
            p[0] = 0.15 + 0.6 * c / kW;
            p[1] = 0.2 + 0.5 * r / kH;
            p[2] = 0.7 - 0.5 * (r + c) / (kW + kH);
            // Sharp-edged shapes.
            if (r >= 30 && r < 90 && c >= 40 && c < 120) p[0] = 0.9, p[1] = 0.15, p[2] = 0.1;
            if (r >= 60 && r < 140 && c >= 100 && c < 160) p[0] = 0.1, p[1] = 0.3, p[2] = 0.85;
            const double dx = c - 230, dy = r - 70;
            if (dx * dx + dy * dy < 45 * 45) p[0] = 0.95, p[1] = 0.9, p[2] = 0.2;
            // Thin diagonal and vertical lines.
            if (std::abs((c - 20) - (r - 150)) < 1 && r > 150) p[0] = p[1] = p[2] = 0.95;
            if (c == 300 || c == 301) p[0] = p[1] = p[2] = 0.05;
            // Fine detail: stripes of a period of 7 and 5 pixels, and a slanted grating.
            if (r >= 160 && r < 220 && c >= 60 && c < 140) {
                const double s = 0.5 + 0.35 * std::sin(2 * pi * c / 7.0);
                p[0] = p[1] = p[2] = s;
            }
            if (r >= 160 && r < 220 && c >= 160 && c < 240) {
                const double s = 0.5 + 0.35 * std::sin(2 * pi * (r + 0.5 * c) / 9.0);
                p[0] = s, p[1] = 0.8 * s, p[2] = 0.4;
            }
            if (r >= 100 && r < 150 && c >= 190 && c < 300) {
                const double s = 0.5 + 0.4 * std::sin(2 * pi * r / 5.0);
                p[0] = 0.3, p[1] = s, p[2] = s;
            }
        }
    return img;
}

enum Method { Bilinear, Vng, Ppg, Ahd };
const char* const kNames[] = {"bilinear", "VNG", "PPG", "AHD"};

template <typename T> double Psnr(Method m, int bits, int pattern) {
    const int maxval = (1 << bits) - 1;
    const std::vector<double> scene = Scene();
    std::vector<T> raw(kW * kH);
    std::vector<int> truth(kW * kH * 3);
    for (int i = 0; i < kW * kH * 3; ++i)
        truth[i] = static_cast<int>(std::lround(scene[i] * maxval));
    for (int r = 0; r < kH; ++r)
        for (int c = 0; c < kW; ++c)
            raw[r * kW + c] = static_cast<T>(truth[(r * kW + c) * 3 + demosaic_ref::ColourAt(pattern, r, c)]);
    const BayerChannelTable t = MakeBayerChannelTable(false);
    std::vector<T> out(kW * 3 * kH);
    const auto b = static_cast<std::uint8_t>(bits);
    AhdWorkspace<T> ws;
    if constexpr (sizeof(T) == 1) {
        if (m == Bilinear) DemosaicBilinearByte(pattern, t.entry, kW, kH, raw.data(), out.data(), b, 3, true);
        if (m == Vng) DemosaicVngByte(pattern, t.entry, kW, kH, raw.data(), out.data(), b, 3, true);
        if (m == Ppg) DemosaicPpgByte(pattern, t.entry, kW, kH, raw.data(), out.data(), b, 3, true);
        if (m == Ahd) DemosaicAhdByte(ws, pattern, t.entry, kW, kH, raw.data(), out.data(), b, 3, true);
    } else {
        if (m == Bilinear)
            DemosaicBilinearUshort(pattern, t.entry, kW, kH, raw.data(), out.data(), b, 3, true);
        if (m == Vng) DemosaicVngUshort(pattern, t.entry, kW, kH, raw.data(), out.data(), b, 3, true);
        if (m == Ppg) DemosaicPpgUshort(pattern, t.entry, kW, kH, raw.data(), out.data(), b, 3, true);
        if (m == Ahd) DemosaicAhdUshort(ws, pattern, t.entry, kW, kH, raw.data(), out.data(), b, 3, true);
    }
    double se = 0;
    long n = 0;
    for (int i = 0; i < kW * kH * 3; ++i) {
        const double d = static_cast<double>(out[i]) - truth[i];
        se += d * d;
        ++n;
    }
    return 10 * std::log10(static_cast<double>(maxval) * maxval / (se / n));
}

TEST(DemosaicQuality, EachMethodKeepsItsFloor) {
    // Floors a little under what each method reaches on this scene; the whole frame counts, ring included.
    const double floors[4] = {25.0, 28.0, 30.0, 23.0};
    for (int pattern = 0; pattern < 4; ++pattern) {
        double psnr8[4], psnr16[4];
        for (int m = 0; m < 4; ++m) {
            psnr8[m] = Psnr<std::uint8_t>(static_cast<Method>(m), 8, pattern);
            psnr16[m] = Psnr<std::uint16_t>(static_cast<Method>(m), 12, pattern);
            EXPECT_GT(psnr8[m], floors[m]) << kNames[m] << " 8-bit pattern " << pattern;
            EXPECT_GT(psnr16[m], floors[m]) << kNames[m] << " 12-bit pattern " << pattern;
            std::printf("  pattern %d %-8s PSNR %.2f dB (8-bit), %.2f dB (12-bit)\n", pattern, kNames[m],
                        psnr8[m], psnr16[m]);
        }
        EXPECT_GT(psnr8[Vng], psnr8[Bilinear]);
        EXPECT_GT(psnr8[Ppg], psnr8[Bilinear]);
        EXPECT_GT(psnr16[Vng], psnr16[Bilinear]);
        EXPECT_GT(psnr16[Ppg], psnr16[Bilinear]);
    }
}

// Mean error of AHD at 8 bits (output minus scene, in levels, R, G, B) over the pixels at least 4 inside the
// frame, for a w x h scene given as a function of (row, column) giving R, G, B in 0..1.
template <class SceneAt>
std::array<double, 3> AhdMeanError(int pattern, SceneAt at, int w = 256, int h = 256) {
    constexpr int kMargin = 4;
    std::vector<int> truth(w * h * 3);
    std::vector<std::uint8_t> raw(w * h), out(w * 3 * h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const std::array<double, 3> v = at(r, c);
            for (int k = 0; k < 3; ++k)
                truth[(r * w + c) * 3 + k] = std::clamp(static_cast<int>(std::lround(v[k] * 255)), 0, 255);
            raw[r * w + c] =
                static_cast<std::uint8_t>(truth[(r * w + c) * 3 + demosaic_ref::ColourAt(pattern, r, c)]);
        }
    AhdWorkspace<std::uint8_t> ws;
    DemosaicAhdByte(ws, pattern, MakeBayerChannelTable(false).entry, w, h, raw.data(), out.data(), 8, 3,
                    true);
    std::array<double, 3> sum{};
    for (int r = kMargin; r < h - kMargin; ++r)
        for (int c = kMargin; c < w - kMargin; ++c)
            for (int k = 0; k < 3; ++k)
                sum[k] += out[(r * w + c) * 3 + k] - truth[(r * w + c) * 3 + k];
    for (double& m : sum)
        m /= static_cast<double>(w - 2 * kMargin) * (h - 2 * kMargin);
    return sum;
}

// A colour zone plate slow enough for the interpolation to follow (at most 0.09 cycles a pixel, at the
// corners), so that what is left of its mean error is the rounding of the interpolated sums and of the
// median pass; and smooth ramps under noise of +-3 levels.
std::array<double, 3> ZonePlate(int r, int c) {
    const double dx = c - 127.5, dy = r - 127.5,
                 s = std::cos(3.14159265358979323846 * (dx * dx + dy * dy) / 2048);
    return {0.5 + 0.4 * s, 0.5 + 0.35 * s, 0.45 + 0.3 * s};
}
std::array<double, 3> NoisyGradient(int r, int c) {
    std::uint32_t x = static_cast<std::uint32_t>(r * 256 + c) * 2654435761u;
    std::array<double, 3> v = {0.1 + 0.8 * c / 255, 0.1 + 0.8 * r / 255, 0.9 - 0.4 * (r + c) / 510};
    for (double& d : v) {
        x ^= x >> 15;
        x *= 2246822519u;
        x ^= x >> 13;
        d += (static_cast<int>(x % 7) - 3) / 255.0;
    }
    return v;
}

// The interpolated sums round to the nearest integer with ties to even: with ties rounded up, every
// colour of this zone plate came out 0.06 to 0.11 levels bright, a bias that stacking frames does not
// average away. The noisy gradient's mean error, printed beside it, is mostly the median pass's: the
// selected image, before that pass, is within 0.05 level of the scene in red and 0.03 in green and blue;
// the pass, a median of noisy differences, adds about +0.04 level green and +0.3 blue however it rounds.
TEST(DemosaicQuality, AhdLeavesNoRoundingBias) {
    for (int pattern = 0; pattern < 4; ++pattern) {
        const std::array<double, 3> zone = AhdMeanError(pattern, ZonePlate);
        const std::array<double, 3> noisy = AhdMeanError(pattern, NoisyGradient);
        std::printf("  pattern %d AHD mean error R/G/B: zone plate %+.3f / %+.3f / %+.3f, noisy gradient "
                    "%+.3f / %+.3f / %+.3f\n",
                    pattern, zone[0], zone[1], zone[2], noisy[0], noisy[1], noisy[2]);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(zone[k], 0.0, 0.02) << "pattern " << pattern << " sample " << k;
    }
}

// Noise-free scenes at 8 bits: colour ramps, a face-like soft disc on a graded background and a landscape
// of sky, a textured ground and a bright disc. The selected image is within a few hundredths of a level of
// each; the median pass must add no bias of its own at any vector level. With each of its halves rounded to
// even and its green rounded twice, the ramps came out +0.13 to +0.14 level blue (ties to even of a
// difference that varies little go one way over much of the frame, and each refined pixel passes its
// rounding on to the neighbours that read it), the landscape -0.06 to -0.10 level red.
std::array<double, 3> Ramps(int r, int c) {
    return {0.1 + 0.8 * c / 511, 0.1 + 0.8 * r / 383, 0.9 - 0.4 * (r + c) / 894};
}
std::array<double, 3> Portrait(int r, int c) {
    const double dx = (c - 192) / 110.0, dy = (r - 200) / 150.0, d = dx * dx + dy * dy;
    const double light = 0.7 + 0.3 * std::exp(-1.2 * d), face = 0.5 + 0.5 * std::tanh(6 * (1 - d));
    const double back = 0.25 + 0.2 * r / 512;
    const std::array<double, 3> skin = {0.85 * light, 0.62 * light, 0.5 * light},
                                bg = {0.6 * back, 0.7 * back, back};
    std::array<double, 3> v;
    for (int k = 0; k < 3; ++k)
        v[k] = face * skin[k] + (1 - face) * bg[k];
    return v;
}
std::array<double, 3> Landscape(int r, int c) {
    const double horizon = 200 + 20 * std::sin(c / 60.0);
    std::array<double, 3> v;
    if (r < horizon) {
        const double y = r / horizon;
        v = {0.35 + 0.3 * y, 0.55 + 0.25 * y, 0.9 - 0.1 * y};
    } else {
        const double y = (r - horizon) / (384 - horizon),
                     grain = 0.04 * std::sin(0.3 * c + 0.2 * r) * std::sin(0.17 * r);
        v = {0.3 + 0.15 * y + grain, 0.45 - 0.1 * y + grain, 0.15 + 0.05 * y + grain};
    }
    const double dx = c - 400, dy = r - 80;
    if (dx * dx + dy * dy < 900) v = {0.98, 0.95, 0.8};
    return v;
}

TEST(DemosaicQuality, AhdMedianPassLeavesNoBias) {
    struct Case {
        const char* name;
        std::array<double, 3> (*at)(int, int);
        int w, h;
    };
    const Case cases[] = {{"ramps", Ramps, 512, 384},
                          {"zone plate", ZonePlate, 256, 256},
                          {"portrait", Portrait, 384, 512},
                          {"landscape", Landscape, 512, 384}};
    for (const kt::CpuConfig& config : kt::CpuConfigs()) {
        kt::CpuScope scope(config);
        for (const Case& s : cases)
            for (int pattern = 0; pattern < 4; ++pattern) {
                const std::array<double, 3> e = AhdMeanError(pattern, s.at, s.w, s.h);
                std::printf("  %s %-10s pattern %d AHD mean error R/G/B %+.3f / %+.3f / %+.3f\n",
                            config.name.c_str(), s.name, pattern, e[0], e[1], e[2]);
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(e[k], 0.0, 0.05)
                        << config.name << " " << s.name << " pattern " << pattern << " sample " << k;
            }
    }
}

} // namespace
