/*
 * Computes the lookup tables and matrices that stand in for per-pixel arithmetic: tone curve,
 * colour conversion, white balance, levels and vignetting. The tone curve is written to a caller's
 * buffer; the other table builders return a newly made shared object, and no builder keeps state
 * between calls. Colour, white-balance and level tables are filled beyond the highest valid level
 * by repeating the entry of that level, so an oversized sample still finds a sensible value.
 * Results are limited to the output range before they are narrowed, because out-of-range
 * conversions from double are undefined. The dump helpers write finished tables to the log.
 */
#include "pipeline/tables/builders.h"

#include "core/runtime/log.h"
#include "pipeline/util/numeric.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Truncates toward zero into 0..tmax; NaN and negatives give 0.
std::uint32_t clampTrunc(double v, std::uint32_t tmax) {
    // Written as a negated test because comparisons with NaN are false; as v <= 0.0 it would let
    // NaN through to the cast.
    if (!(v > 0.0)) return 0;
    if (v > static_cast<double>(tmax)) return tmax;
    return static_cast<std::uint32_t>(v);
}

// Rounds to the nearest level in 0..tmax; NaN gives 0.
std::uint32_t clampRound(double v, std::uint32_t tmax) {
    return clampTrunc(v + 0.5, tmax);
}

// Highest level for a bit depth, with the depth held to what the sample type can carry: 12 bits
// give 4095 in a wide table but 255 in a narrow one, and a depth of 0 counts as 1.
std::uint32_t tableMax(std::uint8_t bits, bool wide) {
    if (!wide) return 255u >> (8 - std::clamp<int>(bits, 1, 8));
    return 0xFFFFu >> (16 - std::clamp<int>(bits, 1, 16));
}

// The log lines keep their 8-bit conversion (%hhu), which the format checker of the Windows run time does not
// know; the check is relaxed for these lines only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
const char* const kDump8 =
    "%s: [%u] = %hhu, [%u] = %hhu, [%u] = %hhu, [%u] = %hhu, [%u] = %hhu, [%u] = %hhu, "
    "[%u] = %hhu, [%u] = %hhu";
const char* const kDump16 = "%s: [%u] = %hu, [%u] = %hu, [%u] = %hu, [%u] = %hu, [%u] = %hu, [%u] = %hu, "
                            "[%u] = %hu, [%u] = %hu";
const char* const kToneLine = "%s: bitdepth = %hhu, con = %d, bri = %d, gmm = %d, curve = %d, tmax = %u";

template <class S> void dumpLines(const char* name, const S* t, std::uint32_t tmax) {
    if (!t) return;
    const char* fmt = sizeof(S) == 1 ? kDump8 : kDump16;
    // Only full groups of eight are printed: a tmax of 255 gives 32 lines, a tmax below 7 none.
    for (std::uint32_t i = 0; i + 7 <= tmax; i += 8)
        LogPrint(fmt, name, i, t[i], i + 1, t[i + 1], i + 2, t[i + 2], i + 3, t[i + 3], i + 4, t[i + 4],
                 i + 5, t[i + 5], i + 6, t[i + 6], i + 7, t[i + 7]);
}

template <class S> void dumpImpl(const char* name, const S* t, std::uint32_t tmax) {
    if (LogLut()) dumpLines(name, t, tmax);
}

// Builds one table per adjustment, then chains them as contrast, brightness, gamma and finally the
// optional curve. Entries 0..tmax of out are written and no others, so out, and curve when given,
// must hold tmax + 1 entries. The separate steps also let each one be logged by itself.
template <class S> void toneImpl(S* out, std::uint8_t bits, int con, int bri, int gmm, const S* curve) {
    const std::uint32_t tmax = tableMax(bits, sizeof(S) == 2);
    if (LogExtra(LOG_MASK_INFO))
        LogPrint(kToneLine, "CalcToneCurveLut", bits, con, bri, gmm, curve ? 1 : 0, tmax);
    std::vector<S> lc(tmax + 1), lb(tmax + 1), lg(tmax + 1);
    for (std::uint32_t i = 0; i <= tmax; ++i) {
        if (con == 0) {
            lc[i] = static_cast<S>(i);
        } else {
            // Contrast turns the levels about mid-grey, 0.5 x (tmax + 1): the slope is 1 + con / 255. Each
            // level goes to the nearest one, so that levels as far above mid-grey as others are below it move
            // as far (mid-grey is a whole level and the divisor odd: no level falls halfway between two).
            const double c = i + (i - 0.5 * (tmax + 1.0)) * con / 255.0;
            // With tmax 255 and con 51 the slope is 1.2: level 200 goes to 214.4 and is stored as
            // 214, level 56 to 41.6 and is stored as 42, both 86 away from 128.
            lc[i] = static_cast<S>(clampRound(c, tmax));
        }
    }
    dumpImpl("LutContrast", lc.data(), tmax);
    // The doubled value is even, so the divisor 255 - b2 below cannot become zero.
    const int b2 = 2 * bri;
    for (std::uint32_t i = 0; i <= tmax; ++i) {
        if (b2 == 0) {
            lb[i] = static_cast<S>(i);
        } else if (b2 > 0) {
            // Brightening scales from black, which stays at 0. For bri 50 the factor is 255 / 155,
            // so level 100 goes to 164.5 and is stored as 164.
            const double v = (255.0 / (255 - b2) - 1.0) * i + i;
            lb[i] = static_cast<S>(clampTrunc(v, tmax));
        } else {
            // Darkening also scales towards black, in integers whose division truncates toward
            // zero: for bri -50, level 100 becomes 100 - 39 = 61. The 64-bit product leaves room
            // for 16-bit levels, and a negative result is held to 0.
            const std::int64_t v = static_cast<std::int64_t>(i) + (static_cast<std::int64_t>(i) * b2) / 255;
            lb[i] = static_cast<S>(v < 0 ? 0 : std::min<std::int64_t>(v, tmax));
        }
    }
    dumpImpl("LutBright", lb.data(), tmax);
    const double g = gmm / 100.0;
    for (std::uint32_t i = 0; i <= tmax; ++i) {
        // A gamma of 100 skips the power function, since its rounding followed by truncation could
        // drop a level by one.
        if (gmm == 100) {
            lg[i] = static_cast<S>(i);
        } else {
            // Levels are scaled to 0..1 first, so both ends stay fixed for a positive gamma. A gmm
            // of 50 takes the square root and lifts level 64 of 255 to 127.
            const double v = std::pow(static_cast<double>(i) / tmax, g) * tmax;
            lg[i] = static_cast<S>(clampTrunc(v, tmax));
        }
    }
    dumpImpl("LutGamma", lg.data(), tmax);
    if (curve) dumpImpl("CurveLut", curve, tmax);
    for (std::uint32_t v = 0; v <= tmax; ++v) {
        // Each step is limited to tmax, which keeps its result a valid index into the next table.
        // The order matters: limiting in an early step loses levels that a later one cannot bring
        // back.
        const S t = lg[lb[lc[v]]];
        out[v] = curve ? curve[t] : t;
    }
    dumpImpl("FinalLut", out, tmax);
}
#pragma GCC diagnostic pop

} // namespace

// Hue is an angle in degrees, and saturation 128 is the neutral strength. Each row sums to 1
// within rounding whatever the settings, so greys keep their level. At saturation 0 all three rows
// become the weights 0.299, 0.587, 0.114 and the image turns grey; at 128 with hue 0 the matrix is
// the identity up to rounding.
void BuildHsbMatrix(int hue, int saturation, double H[3][3]) {
    const double theta = hue * kPi / 180.0;
    const double s = saturation / 128.0;
    const double cs = s * std::cos(theta);
    const double sn = s * std::sin(theta);
    H[0][0] = 0.299 + 0.701 * cs + 0.16774 * sn;
    H[0][1] = 0.587 - 0.587 * cs + 0.329309 * sn;
    H[0][2] = 0.114 - 0.114 * cs - 0.497049 * sn;
    H[1][0] = 0.299 - 0.299 * cs - 0.328113 * sn;
    H[1][1] = 0.587 + 0.413 * cs + 0.035467 * sn;
    H[1][2] = 0.114 - 0.114 * cs + 0.292646 * sn;
    H[2][0] = 0.299 - 0.299 * cs + 1.249547 * sn;
    H[2][1] = 0.587 - 0.587 * cs - 1.046339 * sn;
    H[2][2] = 0.114 + 0.886 * cs - 0.203207 * sn;
}

// Multiplies the hue and saturation matrix by the user matrix U, stored row by row, and tabulates
// each of the nine coefficients times every input level. The user matrix is applied to the pixel
// first, since it is the right-hand factor.
std::shared_ptr<PLColorTables> BuildColorTables(int hue, int saturation, const double U[9],
                                                std::uint32_t maxval, std::size_t entries) {
    auto t = std::make_shared<PLColorTables>();
    t->hue = hue;
    t->saturation = saturation;
    // This reflects the user matrix alone; hue and saturation do not affect it.
    t->matrixActive = !IsIdentityMatrix(U);
    BuildHsbMatrix(hue, saturation, t->H);
    // A coefficient beyond +-65536 (a gain above 4 in 14-bit fixed point times a user matrix far from any
    // real sensor correction) is limited, so the conversion stays defined; NaN from a broken matrix gives 0.
    constexpr double kLimit = 1073741824.0;
    for (int r = 0; r < 3; ++r)
        for (int j = 0; j < 3; ++j) {
            // A product of 1.0 becomes 16384, and fractions are cut: 0.299 gives 4898.
            const double v = 16384.0 * (t->H[r][0] * U[j] + t->H[r][1] * U[3 + j] + t->H[r][2] * U[6 + j]);
            // NaN is tested separately because clamp would pass it on to the cast.
            t->C[r][j] = std::isnan(v) ? 0 : static_cast<std::int32_t>(std::clamp(v, -kLimit, kLimit));
        }
    const std::uint32_t top = static_cast<std::uint32_t>(std::min<std::size_t>(maxval, entries - 1));
    for (int k = 0; k < 9; ++k) {
        // Table k belongs to row k / 3 and column k % 3, so table 5 holds C[1][2]. The products
        // need 64 bits: a level of 65535 times a coefficient at the limit is far beyond 32 bits.
        std::vector<std::int64_t>& T = t->T[k];
        T.resize(entries);
        const std::int64_t c = t->C[k / 3][k % 3];
        for (std::size_t i = 0; i < entries; ++i)
            T[i] = static_cast<std::int64_t>(std::min<std::size_t>(i, top)) * c;
    }
    // Records that each table is exactly min(i, linearTop) times its coefficient. A change that
    // makes the tables non-linear has to clear this flag.
    t->linear = true;
    t->linearTop = top;
    return t;
}

void CalcToneCurveLut(std::uint8_t* out, std::uint8_t bitDepth, int contrast, int brightness, int gamma,
                      const std::uint8_t* curve) {
    toneImpl(out, bitDepth, contrast, brightness, gamma, curve);
}
void CalcToneCurveLut(std::uint16_t* out, std::uint8_t bitDepth, int contrast, int brightness, int gamma,
                      const std::uint16_t* curve) {
    toneImpl(out, bitDepth, contrast, brightness, gamma, curve);
}

// Multiplies two sets of channel gains and divides by the smallest product, so the weakest channel
// keeps its levels and the others are raised. Products 200, 100 and 150 give factors 2, 1 and 1.5:
// level 101 of the third channel becomes 151, and ispGains receives 512, 256 and 384. Results
// above the top level are held there.
template <class S>
std::shared_ptr<PLWbLuts<S>> BuildWbLuts(const std::int32_t a[3], const std::int32_t b[3],
                                         std::uint32_t maxval, std::int32_t ispGains[3]) {
    constexpr std::size_t n = kPLTableEntries<S>;
    auto w = std::make_shared<PLWbLuts<S>>();
    const std::int64_t p[3] = {std::int64_t{a[0]} * b[0], std::int64_t{a[1]} * b[1],
                               std::int64_t{a[2]} * b[2]};
    const std::uint32_t top = static_cast<std::uint32_t>(std::min<std::size_t>(maxval, n - 1));
    auto identity = [&] {
        for (auto& l : w->lut) {
            l.resize(n);
            for (std::size_t i = 0; i < n; ++i)
                l[i] = static_cast<S>(std::min<std::size_t>(i, top));
        }
    };
    // 256 stands for a factor of 1. It is set before the early returns so that those paths also
    // leave valid gains.
    ispGains[0] = ispGains[1] = ispGains[2] = 256;
    // Only the proportions matter, so three equal products need no correction, even when they are
    // far from 1.
    if (p[0] == p[1] && p[1] == p[2]) {
        identity();
        w->active = false;
        return w;
    }
    w->active = true;
    const std::int64_t m = std::min({p[0], p[1], p[2]});
    // With a smallest product of zero or less no usable ratio exists, so the tables pass levels
    // through, although active stays true.
    if (m <= 0) {
        identity();
        return w;
    }
    for (int c = 0; c < 3; ++c) {
        const double ratio = static_cast<double>(p[c]) / static_cast<double>(m);
        auto& l = w->lut[c];
        l.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double v = static_cast<double>(std::min<std::size_t>(i, top)) * ratio;
            l[i] = static_cast<S>(v > top ? top : static_cast<std::uint32_t>(v));
        }
    }
    std::int64_t g[3];
    bool over = false;
    for (int c = 0; c < 3; ++c) {
        g[c] = p[c] * 256 / m;
        over = over || g[c] > 0xFFFF;
    }
    // A factor of 256 or more does not fit 16 bits. All three gains then return to neutral
    // together, since limiting one alone would shift the colour balance; the tables keep the real
    // factors.
    for (int c = 0; c < 3; ++c)
        ispGains[c] = over ? 256 : static_cast<std::int32_t>(g[c]);
    return w;
}
template std::shared_ptr<PLWbLuts<std::uint8_t>>
BuildWbLuts<std::uint8_t>(const std::int32_t*, const std::int32_t*, std::uint32_t, std::int32_t*);
template std::shared_ptr<PLWbLuts<std::uint16_t>>
BuildWbLuts<std::uint16_t>(const std::int32_t*, const std::int32_t*, std::uint32_t, std::int32_t*);

// Stretches the levels above low by 255 / (high - low), separately for four channels. The limits
// are on an 8-bit scale and low is shifted up to the bit depth: at 12 bits with 16 and 235 the
// base is 256, and level 2000 becomes 1744 x 255 / 219 = 2030.
template <class S>
std::shared_ptr<PLLevelLuts<S>> BuildLevelLuts(const std::uint8_t low[4], const std::uint8_t high[4],
                                               int bitDepth) {
    constexpr std::size_t n = kPLTableEntries<S>;
    const bool wide = sizeof(S) == 2;
    const std::uint32_t maxval = tableMax(static_cast<std::uint8_t>(bitDepth), wide);
    const int shift = std::max(bitDepth - 8, 0);
    auto t = std::make_shared<PLLevelLuts<S>>();
    t->identity = true;
    for (int k = 0; k < 4; ++k) {
        const int L = low[k], H = high[k];
        // One changed pair is enough to clear the flag, so it holds only when all four tables pass
        // valid levels through.
        if (L != 0 || H != 255) t->identity = false;
        const std::uint32_t base = static_cast<std::uint32_t>(L) << shift;
        auto& l = t->lut[k];
        l.resize(n);
        for (std::size_t idx = 0; idx < n; ++idx) {
            const std::uint32_t i = static_cast<std::uint32_t>(std::min<std::size_t>(idx, maxval));
            std::uint32_t v;
            // A high limit below the low one makes the whole channel black.
            if (H < L) {
                v = 0;
            } else if (H == L) {
                // The step the equal pair stands for; the division itself would be 0 / 0 at i = base.
                v = i <= base ? 0 : maxval;
            } else {
                // Levels at or below the base are set to 0 before the subtraction, which is
                // unsigned and would otherwise wrap to a huge value.
                const double x = static_cast<double>(i > base ? i - base : 0) * 255.0 / (H - L);
                v = clampTrunc(x, maxval);
            }
            l[idx] = static_cast<S>(v);
        }
    }
    return t;
}
template std::shared_ptr<PLLevelLuts<std::uint8_t>> BuildLevelLuts<std::uint8_t>(const std::uint8_t*,
                                                                                 const std::uint8_t*, int);
template std::shared_ptr<PLLevelLuts<std::uint16_t>> BuildLevelLuts<std::uint16_t>(const std::uint8_t*,
                                                                                   const std::uint8_t*, int);

// Splits the correction into a map with each pixel's whole-number distance from the centre and a
// gain for each distance, so the cosine is computed once per distance and not once per pixel. A
// non-positive size returns null.
std::shared_ptr<PLVignetTables> PL_CalcVignetTable(int w, int h, double a, double s) {
    if (w <= 0 || h <= 0) return nullptr;
    auto t = std::make_shared<PLVignetTables>();
    t->width = w;
    t->height = h;
    // Half the diagonal, rounded: 400 for 640 x 480. Even a 1 x 1 frame gives 1, so the division
    // by R further down is defined.
    const double R = std::trunc(std::sqrt((0.5 * w) * (0.5 * w) + (0.5 * h) * (0.5 * h)) + 0.5);
    t->map.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    const int cx = w / 2, cy = h / 2;
    std::int32_t largest = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double dx = cx - x, dy = cy - y;
            const std::int32_t d = static_cast<std::int32_t>(std::sqrt(dx * dx + dy * dy));
            t->map[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] =
                d;
            largest = std::max(largest, d);
        }
    // One entry for every distance the map holds: the corner distance can reach R itself.
    const std::size_t entries = static_cast<std::size_t>(std::max<double>(largest, R)) + 1;
    t->gain.resize(entries);
    for (std::size_t r = 0; r < entries; ++r) {
        // The angle is 0 up to the distance R x s, which leaves the gain at 1 there, and grows
        // linearly beyond it. With R 400, s 0.5 and a 0.6, distance 300 gives 0.15 and a gain of
        // about 1.046.
        const double tt = std::max(0.0, static_cast<double>(r) - R * s) / R * a;
        const double c = std::cos(tt);
        const double c4 = c * c * c * c;
        // The sign of a picks the direction: positive brightens towards the corners, negative
        // darkens them. The cosine is the same for both signs of the angle.
        double g = a >= 0 ? 1.0 / c4 : c4;
        // Near a quarter turn 1 / cos^4 grows without bound; the correction clamps its results anyway.
        if (!std::isfinite(g) || g > 65536.0) g = 65536.0;
        t->gain[r] = g;
    }
    return t;
}

void DumpLut(const char* name, const std::uint8_t* table, std::uint32_t tmax) {
    dumpImpl(name, table, tmax);
}
void DumpLut(const char* name, const std::uint16_t* table, std::uint32_t tmax) {
    dumpImpl(name, table, tmax);
}
// Unlike DumpLut, this prints without asking LogLut, so the caller decides whether the lines are
// wanted.
void DumpLutLines(const char* name, const std::uint8_t* table, std::uint32_t tmax) {
    dumpLines(name, table, tmax);
}
void DumpLutLines(const char* name, const std::uint16_t* table, std::uint32_t tmax) {
    dumpLines(name, table, tmax);
}
