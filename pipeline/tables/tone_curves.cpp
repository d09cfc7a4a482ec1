// The tone-mapping curves: the fixed curve of ToneMapping 1 and the generated curve of ToneMapping 2.
#include "pipeline/tables/builders.h"

#include "core/runtime/log.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace {

// The fixed curve c on [0, 1]: its values at k/16, plus the toe of the 8-bit table (entries 1..11) and the
// two entries before its top run of 255, each placed in the middle of its 8-bit step.
struct Knot {
    double x, y;
};

// Returns 30 knots in ascending x. MonotoneCurve divides by the x distance between neighbours, so
// two knots must never share an x.
std::vector<Knot> fixedKnots() {
    static const double sixteenth[17] = {0,      0.1054, 0.2343, 0.3476, 0.4499, 0.5398,
                                         0.6219, 0.6963, 0.7588, 0.8135, 0.8627, 0.9020,
                                         0.9339, 0.9608, 0.9804, 0.9922, 1.0};
    static const int toe[12] = {0, 0, 1, 1, 3, 4, 6, 8, 10, 12, 14, 16};
    constexpr double step = 65535.0 / 256.0; // an 8-bit entry is the 16-bit entry at i x 257, shifted by 8
    std::vector<Knot> k;
    k.push_back({0.0, 0.0});
    // The half step keeps the later shift by 8 on the intended value: toe[11] = 16 gives y = 16.5
    // / step, which is 4224 at 16 bits, and 4224 >> 8 = 16.
    for (int i = 1; i < 12; ++i)
        k.push_back({i / 255.0, (toe[i] + 0.5) / step});
    for (int i = 1; i <= 15; ++i)
        k.push_back({i / 16.0, sixteenth[i]});
    k.push_back({248 / 255.0, 254.5 / step});
    // 255.25 already shifts down to 255 but leaves room for the curve to go on rising to 1.0 at
    // the last knot.
    k.push_back({249 / 255.0, 255.25 / step});
    k.push_back({1.0, 1.0});
    std::sort(k.begin(), k.end(), [](const Knot& a, const Knot& b) { return a.x < b.x; });
    return k;
}

// Monotone cubic interpolation (Fritsch-Carlson) through the knots.
class MonotoneCurve {
  public:
    // Needs at least two knots, since the end tangents come from the first and last segment
    // slopes.
    explicit MonotoneCurve(std::vector<Knot> k) : k_(std::move(k)), m_(k_.size()) {
        const std::size_t n = k_.size();
        std::vector<double> d(n - 1);
        for (std::size_t i = 0; i + 1 < n; ++i)
            d[i] = (k_[i + 1].y - k_[i].y) / (k_[i + 1].x - k_[i].x);
        m_[0] = d[0];
        m_[n - 1] = d[n - 2];
        // An inner tangent is the mean of the two neighbouring slopes, or zero where they change
        // sign or one is flat, so the curve does not overshoot at that knot.
        for (std::size_t i = 1; i + 1 < n; ++i)
            m_[i] = (d[i - 1] * d[i] <= 0) ? 0.0 : (d[i - 1] + d[i]) / 2;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            // A flat segment, such as toe entries 2 and 3 (both 1), needs zero tangents at both
            // ends to stay flat. Skipping on also avoids dividing by a zero slope.
            if (d[i] == 0) {
                m_[i] = m_[i + 1] = 0;
                continue;
            }
            const double a = m_[i] / d[i], b = m_[i + 1] / d[i];
            const double s = a * a + b * b;
            // Tangents too steep for their segment are scaled back to radius 3, which keeps the
            // cubic monotone. With a = b = 3, s is 18, t is about 0.707 and both ratios drop to
            // about 2.12.
            if (s > 9) {
                const double t = 3 / std::sqrt(s);
                m_[i] = t * a * d[i];
                m_[i + 1] = t * b * d[i];
            }
        }
    }
    // Inputs outside the knots get the nearest end value. Inside, a linear search finds the
    // segment and stops at the last one, so k_[i + 1] stays in range.
    double operator()(double x) const {
        if (x <= k_.front().x) return k_.front().y;
        if (x >= k_.back().x) return k_.back().y;
        std::size_t i = 0;
        while (i + 2 < k_.size() && x > k_[i + 1].x)
            ++i;
        const double h = k_[i + 1].x - k_[i].x;
        const double t = (x - k_[i].x) / h;
        const double t2 = t * t, t3 = t2 * t;
        // Cubic Hermite form: t = 0 gives the left knot's y and t = 1 the right one's. The
        // tangents are slopes per unit of x, so h converts them to the segment's 0..1 scale.
        return (2 * t3 - 3 * t2 + 1) * k_[i].y + (t3 - 2 * t2 + t) * h * m_[i] +
               (-2 * t3 + 3 * t2) * k_[i + 1].y + (t3 - t2) * h * m_[i + 1];
    }

  private:
    // Must stay declared before m_: members are initialised in declaration order, and m_ takes its
    // size from k_.
    std::vector<Knot> k_;
    std::vector<double> m_;
};

struct FixedCurves {
    std::vector<std::uint8_t> c8;
    std::vector<std::uint16_t> c10, c12, c14, c16;
};

// Built once on first use, and the language makes that initialisation thread-safe. The vectors are
// not changed afterwards, so pointers into them stay valid while the program runs.
const FixedCurves& fixedCurves() {
    static const FixedCurves curves = [] {
        FixedCurves f;
        const MonotoneCurve c(fixedKnots());
        auto build = [&](int bits) {
            const std::uint32_t n = (1u << bits) - 1;
            std::vector<std::uint16_t> t(n + 1);
            std::uint16_t prev = 0;
            for (std::uint32_t i = 0; i <= n; ++i) {
                const double v = std::clamp(c(static_cast<double>(i) / n), 0.0, 1.0) * n + 0.5;
                // Kept monotone even where rounding would step back.
                prev = std::max<std::uint16_t>(prev, static_cast<std::uint16_t>(std::min<double>(v, n)));
                t[i] = prev;
            }
            return t;
        };
        f.c10 = build(10);
        f.c12 = build(12);
        f.c14 = build(14);
        f.c16 = build(16);
        // Derived from c16, which must be built first. The index i x 257 spans the whole table, as
        // 255 x 257 = 65535.
        f.c8.resize(256);
        for (int i = 0; i < 256; ++i)
            f.c8[i] = static_cast<std::uint8_t>(f.c16[static_cast<std::size_t>(i) * 257] >> 8);
        return f;
    }();
    return curves;
}

double aces(double x) {
    return x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14);
}
// The clamp to 1 matters because aces tends to 2.51 / 2.43, about 1.03, for large x. An input of 0
// gives minus infinity, which callers must expect.
double logAces(double x) {
    return std::log10(std::min(1.0, std::max(0.0, aces(x))));
}

// Value 0..1 of entry i of an N-entry generated curve.
template <class Emit> void acesCurve(double p1, double p2, double p3, std::uint32_t N, Emit emit) {
    const double K = std::log10(0.0003035269835488375);
    const double e = logAces(p1);
    const double l = p1 * p3 / 255.0;
    const double o = logAces(l);
    for (std::uint32_t i = 0; i <= N; ++i) {
        const double x = static_cast<double>(i) / N * (p1 - l) + l;
        const double y = logAces(x);
        // The last entry has y = e, so v is 1. The first has y = o, so v is 0.0003035 to the power
        // p2; with p2 = 1 the linear branch below turns that into about 0.0039, or 1/255.
        double v = std::pow(10.0, (e - y) / (e - o) * K * p2);
        // Parameters that collapse the input range (l = p1, or a curve with no finite value) give a straight
        // line instead of NaN.
        if (!std::isfinite(v)) v = static_cast<double>(i) / N;
        v = std::clamp(v, 0.0, 1.0);
        double out;
        // The cast in emit truncates, so a value a hair under 1 would end at N - 1. Snapping it to
        // 1.0 lets the top entry reach N.
        if (v + 2.220446049250313e-16 >= 1.0)
            out = 1.0;
        else
            out = std::clamp(v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055, 0.0, 1.0);
        emit(i, static_cast<std::uint32_t>(out * N));
    }
}


} // namespace

const std::uint8_t* FixedToneCurve8() {
    return fixedCurves().c8.data();
}

// Any depth other than 10, 12 or 14 gets the 65536-entry table, so a caller must take its length
// from that rule, as ToneMappingCurve does.
const std::uint16_t* FixedToneCurve16(int bits) {
    const FixedCurves& f = fixedCurves();
    switch (bits) {
    case 10:
        return f.c10.data();
    case 12:
        return f.c12.data();
    case 14:
        return f.c14.data();
    default:
        return f.c16.data();
    }
}

// out must have room for 256 entries.
void GenerateACESCurve(double p1, double p2, double p3, std::uint8_t* out) {
    acesCurve(p1, p2, p3, 255,
              [&](std::uint32_t i, std::uint32_t v) { out[i] = static_cast<std::uint8_t>(v); });
    if (LogLut()) {
        LogPrint("%s: %f, %f, %f, bits = %d", "GenerateACESCurve", p1, p2, p3, 8);
        DumpLutLines("GenerateACESCurve", out, 255);
    }
}

// out must hold 2^b entries, where b is bits limited to 1..16; at 12 bits N is 4095 and 4096
// entries are written.
void GenerateACESCurve(double p1, double p2, double p3, int bits, std::uint16_t* out) {
    const int b = std::clamp(bits, 1, 16);
    const std::uint32_t N = (1u << b) - 1;
    acesCurve(p1, p2, p3, N,
              [&](std::uint32_t i, std::uint32_t v) { out[i] = static_cast<std::uint16_t>(v); });
    if (LogLut()) {
        LogPrint("%s: %f, %f, %f, bits = %d", "GenerateACESCurve", p1, p2, p3, bits);
        DumpLutLines("GenerateACESCurve", out, N);
    }
}
