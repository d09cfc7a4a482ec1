/*
 * Measures the mean brightness of a raw frame inside the metering rectangle and moves exposure
 * time and gain one step toward the target. autoExposureImpl picks the measure by pixel format,
 * then builds an AeStep under the parameter mutex and calls run, which works on its own copies of
 * time and gain and writes them back through commit. The search state stays in the context between
 * frames: state 0 holds no reference, 1 holds one, 2 holds a darker and a brighter one, and 3 and
 * 4 repeat 1 and 2 for gain alone at a fixed time. Frames must come in order, because a step
 * compares the new brightness with references stored by earlier ones.
 */
#include "pipeline/ae/auto_exposure.h"

#include "core/runtime/log.h"
#include "pipeline/context/pl_context.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

namespace {

// A mean above this counts as saturated. Clipped pixels hide how far the exposure overshoots, so
// such a reading is not used for interpolation; fixed fractions or the minimum settings are used
// instead.
constexpr int kOverExposed = 230;

// Half-open pixel rectangle: x1 and y1 lie one past the last column and row. A rectangle wholly
// outside the frame comes out with x0 >= x1 or y0 >= y1, so empty() must be tested before dividing
// by area().
struct Clipped {
    int x0, x1, y0, y1;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    std::int64_t area() const { return std::int64_t{x1 - x0} * (y1 - y0); }
};

Clipped clipRect(int w, int h, const RECT& r) {
    return Clipped{std::max<int>(0, r.left), std::min<int>(w, r.right), std::max<int>(0, r.top),
                   std::min<int>(h, r.bottom)};
}

struct IspSums {
    std::int64_t r, g, b;
};

// The sums follow the pixel data directly, at an offset that need not be a multiple of 8, so they
// are copied out with memcpy instead of being read through a 64-bit pointer.
IspSums readSums(const std::uint8_t* at) {
    IspSums s;
    std::memcpy(&s.r, at, 8);
    std::memcpy(&s.g, at + 8, 8);
    std::memcpy(&s.b, at + 16, 8);
    return s;
}

void logSums(const char* name, const IspSums& s) {
    if (LogError())
        LogPrint("%s: %lld, %lld, %lld", name, static_cast<long long>(s.r), static_cast<long long>(s.g),
                 static_cast<long long>(s.b));
}

// Luma of the three sums, each first divided by 2^shift, truncated, over the area; 0..255.
int ispMean(IspSums s, int shift, std::int64_t area) {
    // Scales sums taken at sensor depth down to 8 bits. With shift 4, area 1000 and three sums of
    // 1,608,000, each becomes 100,500, the luma is about 100,500 and the mean is 100. The area is
    // that of the clipped rectangle, so the camera must have summed over that same rectangle.
    if (shift > 0) {
        s.r /= (std::int64_t{1} << shift);
        s.g /= (std::int64_t{1} << shift);
        s.b /= (std::int64_t{1} << shift);
    }
    const double luma = 0.299 * static_cast<double>(s.r) + 0.587 * static_cast<double>(s.g) +
                        0.114 * static_cast<double>(s.b);
    const double mean = std::trunc(luma) / static_cast<double>(area);
    return static_cast<int>(std::clamp(std::trunc(mean), 0.0, 255.0));
}

int clampMean(std::int64_t mean) {
    return static_cast<int>(std::clamp<std::int64_t>(mean, 0, 255));
}

// Sum of the samples of the clipped rectangle; rectangle row y is memory row h - 1 - y.
template <class S> std::uint64_t sumRect(const S* frame, int w, int h, const Clipped& c) {
    std::uint64_t sum = 0;
    for (int y = c.y0; y < c.y1; ++y) {
        // Rows are stored bottom-up: with h = 480, rectangle row 0 is memory row 479. The factors
        // are widened to size_t before multiplying so that the offset cannot overflow int.
        const S* row = frame + static_cast<std::size_t>(h - 1 - y) * static_cast<std::size_t>(w);
        std::uint64_t rowSum = 0;
        for (int x = c.x0; x < c.x1; ++x)
            rowSum += row[x];
        sum += rowSum;
    }
    return sum;
}

// Brightness of a frame of formats 9 and 10: 1.5 times the mean of the samples brought to 8 bits.
template <class S> int nonBayerMean(int w, int h, const RECT& rect, const S* frame, int shift) {
    const Clipped c = clipRect(w, h, rect);
    if (c.empty() || !frame) return -1;
    std::uint64_t sum = 0;
    for (int y = c.y0; y < c.y1; ++y) {
        const S* row = frame + static_cast<std::size_t>(h - 1 - y) * static_cast<std::size_t>(w);
        // Each sample is shifted before it is added, so its low bits are lost per sample and not
        // once at the end.
        for (int x = c.x0; x < c.x1; ++x)
            sum += static_cast<std::uint64_t>(row[x]) >> shift;
    }
    // Multiplying by 3 and halving before the division keeps the factor 1.5 in integers. A mean of
    // 100 gives 150; a mean of 200 gives 300 and is clamped to 255.
    return clampMean(static_cast<std::int64_t>(((3 * sum) >> 1) / static_cast<std::uint64_t>(c.area())));
}

// Times and gains are worked out in 64 bits and narrowed only after clamping.
std::uint32_t toTime(std::int64_t t) {
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(t, 0, std::numeric_limits<std::uint32_t>::max()));
}
std::uint16_t toGain(std::int64_t g) {
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(g, 0, 0xFFFF));
}
// Converting a double outside the 64-bit range to an integer is undefined, so such products are
// replaced by half the integer limit, which leaves room for later additions. A NaN fails the first
// comparison too and becomes 0.
std::int64_t truncMul(std::int64_t x, double f) {
    const double v = std::trunc(static_cast<double>(x) * f);
    if (!(v > -9.0e18)) return v != v ? 0 : std::numeric_limits<std::int64_t>::min() / 2;
    if (v > 9.0e18) return std::numeric_limits<std::int64_t>::max() / 2;
    return static_cast<std::int64_t>(v);
}

// Rounds half up to a whole number of periods. In mode 1, 26000 gives n = 3, or 30000; with a
// model maximum of 28000 one period is dropped and 20000 is returned. Only one period is ever
// dropped, so a time far above the maximum stays above it.
std::uint32_t roundToHz(std::uint32_t mode, std::uint32_t modelMax, std::uint32_t t) {
    std::uint64_t n;
    if (mode == 1) {
        n = t / 10000u + (t % 10000u >= 5000u ? 1 : 0);
    } else if (mode == 0) {
        // A mode 0 period is 25000/3, which is no whole number, so the count is taken on 3t. For t
        // = 20000, 60000 / 25000 leaves n = 2, and the time is 50000 / 3 = 16666. The product
        // needs 64 bits because 3t can exceed 32.
        const std::uint64_t u = 3ull * t;
        n = u / 25000u + (u % 25000u >= 12500u ? 1 : 0);
    } else {
        return t;
    }
    auto periods = [mode](std::uint64_t k) { return mode == 1 ? k * 10000u : (k * 25000u) / 3u; };
    // A time that rounds to no period still gets one, even if the model maximum is shorter. The
    // constructor relies on this to obtain the period length from R(1).
    if (n == 0) return mode == 1 ? 10000u : 8333u;
    // One period fewer when n periods exceed the model's maximum; never below one period.
    if (periods(n) > modelMax && n > 1) --n;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(periods(n), std::numeric_limits<std::uint32_t>::max()));
}

// The decision half of auto exposure, run under the context's parameter mutex.
class AeStep {
  public:
    // Copies the parameters, so the context's parameter mutex must be held from here until run
    // returns. The initialisers follow the order of declaration, which matters for ac, as it reads
    // hz. The time limits are rounded like any candidate time, so that tests such as E0 == Emax
    // can match exactly.
    explicit AeStep(PLContextBase* c)
        : ctx(c), st(c->ae), T(c->params.aeTarget), policy(c->params.aePolicy),
          threshold(c->params.aeThreshold), hz(c->params.hz), ac(hz == 0 || hz == 1), E(c->params.expoTime),
          G(c->params.gain), Gmin(c->aeGainMin), Gmax(c->aeGainMax) {
        Emin = R(c->aeExpoMin);
        Emax = R(c->aeExpoMax);
        P = R(1);
    }

    bool run(int B);

    // Internal steps, named as the algorithm names them.
    void AeNextExposure(std::int64_t* outE, std::int64_t* outG, int pol);
    int AeConditionChanged(int B, int pol);
    bool AeRestart(int B, int pol, std::int64_t* outE, std::int64_t* outG);

  private:
    // Rounds against the model's maximum, expoMax, which is a different field from the aeExpoMax
    // that bounds the search.
    std::int64_t R(std::int64_t t) const { return roundToHz(hz, ctx->expoMax, toTime(t)); }
    // Pairs a brightness with the settings in E and G, so it must run before apply changes them. A
    // setting the policy locks is not recorded, and its slot keeps an older value that must not be
    // used.
    void store(int k, int B) {
        st.refBri[k] = B;
        if (policy != 2) st.refExpTime[k] = E;
        if (policy != 0) st.refGain[k] = static_cast<std::int32_t>(G);
    }
    void copyRef(int from, int to) {
        st.refBri[to] = st.refBri[from];
        if (policy != 2) st.refExpTime[to] = st.refExpTime[from];
        if (policy != 0) st.refGain[to] = st.refGain[from];
    }
    bool fold(int pol);
    void apply(std::int64_t newE, std::int64_t newG);
    void logState(int B) const;
    void restartOrApply(int B, int pol, const char* line);
    // Nothing reaches the parameters until this runs, so a path that returns without it leaves
    // time and gain as they were. Changes to st, a reference into the context, take effect at
    // once.
    void commit() {
        ctx->params.expoTime = toTime(E);
        ctx->params.gain = toGain(G);
    }

    PLContextBase* ctx;
    // Slots 0 and 1 hold the darker and the brighter end in state 2, slots 2 and 3 the same in
    // state 4. States 1 and 3 use only the first slot of their pair.
    PLAutoExposureState& st;
    const std::int64_t T;
    // 0 moves time only and 2 moves gain only. 1 raises time first and keeps gain at its minimum
    // until time reaches Emax; 3 raises gain first and keeps time at its minimum until gain
    // reaches Gmax.
    const int policy;
    const std::int32_t threshold;
    const std::uint32_t hz;
    const bool ac;
    std::int64_t E, G;
    const std::int64_t Gmin, Gmax;
    // P is one flicker period. With hz outside 0 and 1 it is merely 1, so it is used only where ac
    // holds.
    std::int64_t Emin = 0, Emax = 0, P = 0;
};

// Linear interpolation toward the target between a lower and an upper reference, integer arithmetic with
// the product first; the upper value when the two brightnesses coincide.
std::int64_t interpolate(std::int64_t T, std::int64_t B0, std::int64_t B1, std::int64_t X0, std::int64_t X1) {
    // Equal brightnesses would divide by zero. For B0 = 80, B1 = 160, T = 120 and times 10000 and
    // 30000, the offset is -40 * 20000 / 80 = -10000 and the result 20000. A target outside the
    // pair extrapolates, and apply limits the outcome.
    if (B1 == B0) return X1;
    return X1 + ((T - B1) * (X1 - X0)) / (B1 - B0);
}

// Brings settings that break the order of policy 1 or 3 back into line while keeping the product
// of time and gain. Returns true when it changed E and G; they may then lie beyond their limits,
// which the range checks of the next run correct.
bool AeStep::fold(int pol) {
    if (pol == 1 && G != Gmin && E < Emax) {
        std::int64_t q = 0;
        if (Gmin != 0) {
            // Half of Gmin is added so that the division rounds to nearest. With G = 200, E =
            // 10000 and Gmin = 100 the time becomes 20000, the same exposure at half the gain.
            const std::uint64_t num = static_cast<std::uint64_t>(G) * static_cast<std::uint64_t>(E) +
                                      static_cast<std::uint64_t>(Gmin / 2);
            const std::uint64_t v = num / static_cast<std::uint64_t>(Gmin);
            q = v > 0xFFFFFFFFull ? 0 : static_cast<std::int64_t>(v);
        }
        E = R(q);
        G = Gmin;
        return true;
    }
    if (pol == 3 && E != Emin && G < Gmax) {
        // A zero minimum time leaves nothing to fold into: the gain goes as high as it may.
        const double ratio = Emin > 0 ? static_cast<double>(E) / static_cast<double>(Emin) : 1.0e9;
        G = std::min<std::int64_t>(truncMul(G, ratio), 0xFFFF);
        E = Emin;
        return true;
    }
    return false;
}

// Proposes settings from the stored references, not from the current frame, so the caller must
// store that frame and set the state first. The proposal can exceed the limits and has to go
// through apply.
void AeStep::AeNextExposure(std::int64_t* outE, std::int64_t* outG, int pol) {
    std::int64_t e = E, g = G;
    switch (st.status) {
    case 1: {
        const std::int64_t B0 = st.refBri[0], E0 = st.refExpTime[0], G0 = st.refGain[0];
        // Assumes brightness grows in proportion to exposure: T = 120 and B0 = 40 give f = 3. The
        // factor is held within 0.1 and 10, so one dark or bright reading cannot throw the search
        // too far.
        double f = static_cast<double>(T) / static_cast<double>(std::max<std::int64_t>(B0, 1));
        bool brighten;
        if (f < 0.1) {
            f = 0.1;
            brighten = false;
        } else {
            f = std::min(f, 10.0);
            brighten = f > 1.0;
        }
        switch (pol) {
        case 0:
            e = truncMul(E0, f);
            break;
        case 1:
            if (brighten) {
                if (E0 == Emax) {
                    e = E0;
                    g = truncMul(G0, f);
                } else {
                    e = R(truncMul(E0, f));
                    // Rounding can land on the time just tried, and the search would stand still.
                    // With 10000 us periods, E0 = 10000 and f = 1.2 give 12000, which rounds back
                    // to 10000, so one period is added.
                    if (ac && e == E0) e += P;
                    g = Gmin;
                }
            } else if (G0 == Gmin) {
                e = R(truncMul(E0, f));
                // The same one-period push downward. From a single period it gives 0, which the
                // closing R turns back into one period.
                if (ac && e == E0) e -= P;
                g = Gmin;
            } else {
                // Darkening undoes brightening in reverse order: gain comes down to its minimum
                // before time is shortened.
                e = E0;
                g = truncMul(G0, f);
            }
            break;
        case 2:
            g = truncMul(G0, f);
            break;
        case 3:
            if (brighten) {
                if (G0 == Gmax) {
                    e = truncMul(E0, f);
                    g = G0;
                } else {
                    e = Emin;
                    g = truncMul(G0, f);
                }
            } else if (E0 == Emin) {
                e = E0;
                g = truncMul(G0, f);
            } else {
                e = truncMul(E0, f);
                g = G0;
            }
            break;
        default:
            break;
        }
        break;
    }
    case 2: {
        const std::int64_t B0 = st.refBri[0], E0 = st.refExpTime[0], G0 = st.refGain[0];
        const std::int64_t B1 = st.refBri[1], E1 = st.refExpTime[1], G1 = st.refGain[1];
        const bool saturated = B1 > kOverExposed;
        // With a saturated upper end the target is assumed to lie near the lower one, so time
        // moves a quarter of the way: 10000 and 50000 give 20000. Gain takes the midpoint.
        const std::int64_t ti = saturated ? E0 + (E1 - E0) / 4 : interpolate(T, B0, B1, E0, E1);
        const std::int64_t gi = saturated ? (G0 + G1) / 2 : interpolate(T, B0, B1, G0, G1);
        switch (pol) {
        case 0:
            e = ti;
            break;
        case 1:
            if (E0 == Emax) {
                e = E0;
                g = gi;
            } else {
                e = R(ti);
                g = Gmin;
                if (ac) {
                    // Ends at most one period apart have no usable time between them, so the lower
                    // one is taken and run can go on to refine by gain. Otherwise a result that
                    // rounds onto an end is moved one period inward, as repeating an end would
                    // teach nothing.
                    if (E1 - E0 <= P)
                        e = E0;
                    else if (e == E0)
                        e = E0 + P;
                    else if (e == E1)
                        e = E1 - P;
                }
            }
            break;
        case 2:
            g = gi;
            break;
        case 3:
            if (G0 == Gmax) {
                g = G0;
                e = ti;
            } else {
                g = gi;
                e = Emin;
            }
            break;
        default:
            break;
        }
        break;
    }
    case 3: {
        // State 3 holds the time of slot 2 and scales only its gain. There is no lower bound on
        // the factor here; apply stops the gain at Gmin.
        const double f = std::min(10.0, static_cast<double>(T) /
                                            static_cast<double>(std::max<std::int32_t>(st.refBri[2], 1)));
        e = st.refExpTime[2];
        g = truncMul(st.refGain[2], f);
        break;
    }
    case 4:
        e = st.refExpTime[2];
        g = st.refBri[3] > kOverExposed
                ? (st.refGain[2] + st.refGain[3]) / 2
                : interpolate(T, st.refBri[2], st.refBri[3], st.refGain[2], st.refGain[3]);
        break;
    default:
        break;
    }
    // Policies 0 and 3 have not rounded their time yet. Under policy 2 the time is locked and
    // passes through untouched.
    if (pol != 2) e = R(e);
    *outE = e;
    *outG = g;
}

// Returns 1 when the new brightness cannot be explained by the search's own moves, or when the
// references are no longer of use, so that the caller starts again from this frame.
int AeStep::AeConditionChanged(int B, int pol) {
    const std::int64_t M = ac ? 4 : 2;
    const std::int64_t b = B;
    if (st.status == 1 || st.status == 3) {
        const std::int64_t r = st.status == 1 ? st.refBri[0] : st.refBri[2];
        // After a step toward the target the image should not move further away from it. With T =
        // 120, a reference of 150 and M = 4, a reading of 154 is tolerated and 155 restarts the
        // search.
        return ((r > T && b - r > M) || (r <= T && r - b > M)) ? 1 : 0;
    }
    if (st.status != 2 && st.status != 4) return 0;
    const bool two = st.status == 2;
    const std::int64_t L = two ? st.refBri[0] : st.refBri[2];
    const std::int64_t H = two ? st.refBri[1] : st.refBri[3];
    // Both the target and the new reading must lie between the two references, give or take M.
    // This also catches a target that was changed during the search.
    if (T - H > M || L - T > M || L - b > M || b - H > M) return 1;
    const std::int64_t E0 = st.refExpTime[0], E1 = st.refExpTime[1];
    const std::int64_t G0 = st.refGain[0], G1 = st.refGain[1];
    if (two) {
        // The darker end must not have the larger settings. The setting the policy raises last is
        // compared first, since it outweighs the other.
        bool inverted = false;
        switch (pol) {
        case 0:
            inverted = E0 > E1;
            break;
        case 1:
            inverted = G0 > G1 || (G0 == G1 && E0 > E1);
            break;
        case 2:
            inverted = G0 > G1;
            break;
        case 3:
            inverted = E0 > E1 || (E0 == E1 && G0 > G1);
            break;
        default:
            break;
        }
        if (inverted) return 1;
    }
    const std::int64_t d = std::llabs(b - st.lastBri);
    if (d > 0) {
        const std::int64_t off = std::llabs(b - T);
        if (off == 0) return 0;
        // Restarts when the last move was under a tenth of the distance still to go. With T = 120,
        // a move from 150 to 148 gives 2 / 28, about 0.07, and restarts; a move to 140 gives 10 /
        // 20 and goes on.
        return static_cast<double>(d) / static_cast<double>(off) < 0.1 ? 1 : 0;
    }
    if (b > kOverExposed) return 1;
    // Saturation and ratio test on the settings of the bracket's ends.
    bool times;
    std::int64_t xu = 0, xl = 0;
    if (!two) {
        times = false;
        xu = st.refGain[3];
        xl = st.refGain[2];
    } else if (pol == 0) {
        times = true;
    } else if (pol == 2) {
        times = false;
    } else if (pol == 1) {
        // Policy 1 compares times unless the pair has collapsed at the maximum time, where only
        // gain still differs. Policy 3 mirrors this with gain and time swapped.
        times = !(E1 <= E0 && E1 >= static_cast<std::int64_t>(ctx->aeExpoMax));
    } else {
        times = G1 <= G0 && G1 >= Gmax;
    }
    if (two) {
        xu = times ? E1 : G1;
        xl = times ? E0 : G0;
    }
    const std::int64_t xmax = times ? static_cast<std::int64_t>(ctx->aeExpoMax) : Gmax;
    // Ends more than a factor of 5 apart are too coarse to interpolate between: 10000 and 60000
    // restart. Testing xl <= 0 first avoids a division by zero.
    if (xu > xl && (xl <= 0 || static_cast<double>(xu) / static_cast<double>(xl) > 5.0)) return 1;
    // Both ends already sit at the limit, so a restart could not brighten the image any further.
    if (xu <= xl && xu >= xmax) return 0;
    return H - L > threshold ? 1 : 0;
}

// Returns true when E and G were set directly and the outputs are untouched. Returns false when
// this frame became the only reference and the outputs hold a proposal that still needs apply.
bool AeStep::AeRestart(int B, int pol, std::int64_t* outE, std::int64_t* outG) {
    if (B > kOverExposed) {
        if (pol != 2) E = Emin;
        if (pol != 0) G = Gmin;
        st.status = 0;
        return true;
    }
    if ((pol == 1 || pol == 3) && fold(pol)) return true;
    store(0, B);
    st.status = 1;
    AeNextExposure(outE, outG, pol);
    return false;
}

void AeStep::apply(std::int64_t newE, std::int64_t newG) {
    // std::clamp requires its lower bound not to exceed the upper, so the upper is raised to the
    // minimum when the limits are crossed. A locked setting is not touched, even if it is out of
    // range.
    if (policy != 2) E = std::clamp(newE, Emin, std::max(Emin, Emax));
    if (policy != 0) G = std::clamp(newG, Gmin, std::max(Gmin, Gmax));
    // Without flicker rounding the order of policies 1 and 3 is enforced here: the second setting
    // stays at its minimum until the first has reached its maximum.
    if (hz == 2) {
        if (policy == 1 && E < Emax) G = Gmin;
        if (policy == 3 && G < Gmax) E = ctx->aeExpoMin;
    }
}

void AeStep::logState(int B) const {
    if (!LogVerbose()) return;
    LogPrint("%s: nBri = %d, aeStatus = %d, aeRefBri[0] = %d, aeRefBri[1] = %d, aeRefBri[2] = %d, "
             "aeRefBri[3] = %d",
             "AutoExposure", B, static_cast<int>(st.status), st.refBri[0], st.refBri[1], st.refBri[2],
             st.refBri[3]);
    LogPrint("%s: nBri = %d, aeStatus = %d, aeRefExpTime[0] = %lld, aeRefExpTime[1] = %lld, aeRefExpTime[2] "
             "= %lld, "
             "aeRefExpTime[3] = %lld",
             "AutoExposure", B, static_cast<int>(st.status), static_cast<long long>(st.refExpTime[0]),
             static_cast<long long>(st.refExpTime[1]), static_cast<long long>(st.refExpTime[2]),
             static_cast<long long>(st.refExpTime[3]));
    LogPrint("%s: nBri = %d, aeStatus = %d, aeRefGain[0] = %d, aeRefGain[1] = %d, aeRefGain[2] = %d, "
             "aeRefGain[3] = %d",
             "AutoExposure", B, static_cast<int>(st.status), st.refGain[0], st.refGain[1], st.refGain[2],
             st.refGain[3]);
}

void AeStep::restartOrApply(int B, int pol, const char* line) {
    if (LogVerbose()) LogPrint(line, "AutoExposure", B);
    std::int64_t ne = E, ng = G;
    // On true, ne and ng still hold the settings from before the restart, and applying them would
    // undo the fold or the drop to the minimum.
    if (AeRestart(B, pol, &ne, &ng)) return;
    apply(ne, ng);
}

bool AeStep::run(int B) {
    if (B > kOverExposed) {
        if (LogVerbose())
            LogPrint("%s: over exposure, nBri = %d, aeStatus = %d", "AutoExposure", B,
                     static_cast<int>(st.status));
        // Without an unsaturated reference to work from, the search drops straight to the minimum
        // settings. In the other states it carries on below, where a saturated frame can serve as
        // the upper end.
        if (st.status == 0 || (st.status == 1 && st.refBri[0] > kOverExposed)) {
            if (policy != 2) E = Emin;
            if (policy != 0) G = Gmin;
            commit();
            return false;
        }
    }
    if (ac && policy != 2) {
        const std::int64_t r = R(E);
        // Snaps a time that is off the flicker grid, such as 12000 to 10000 in mode 1, and drops
        // the references. Differences below 10 are left alone, so small rounding remainders do not
        // keep resetting the search.
        if (std::llabs(r - E) >= 10) {
            E = r;
            st.status = 0;
            commit();
            return false;
        }
    }
    if (policy != 2 && (E < Emin || E > Emax)) {
        E = E < Emin ? Emin : Emax;
        st.status = 0;
        commit();
        return false;
    }
    if (policy != 0 && (G < Gmin || G > Gmax)) {
        G = G < Gmin ? Gmin : Gmax;
        st.status = 0;
        commit();
        return false;
    }
    // A black frame counts as 1, so store never records a zero brightness.
    if (B == 0) B = 1;
    // Two of every three calls that get this far stop here, so new settings have further frames to
    // show in the image before they are judged. The corrections above return earlier and do not
    // advance the counter.
    if (++st.counter % 3 != 0) return false;
    // The comparison is strict, so a threshold of 0 is never met. Reaching stability drops the
    // references, and a later drift starts a new search from state 0.
    if (std::llabs(B - T) < threshold) {
        st.status = 0;
        if (ctx->params.aeMode == 2) {
            ctx->params.aeMode = 0;
            if (LogInfo())
                LogPrint("%s: stable now, once finish: %d, threshold = %d", "AutoExposure", B, threshold);
            return true;
        }
        if (LogVerbose()) LogPrint("%s: stable now: %d, threshold = %d", "AutoExposure", B, threshold);
        return false;
    }
    logState(B);
    std::int64_t ne = E, ng = G;
    switch (st.status) {
    case 0:
        // A folded setting has not been seen in any frame yet, so no reference is stored and the
        // state stays 0.
        if (fold(policy)) {
            commit();
            return false;
        }
        store(0, B);
        st.status = 1;
        AeNextExposure(&ne, &ng, policy);
        apply(ne, ng);
        break;
    case 1:
        if (AeConditionChanged(B, policy)) {
            restartOrApply(B, policy, "%s: condition changed from 1: %d");
            break;
        }
        {
            // A pair is formed only if the settings moved since the reference was taken; otherwise
            // the crossing came from the light. With T = 120, a reference of 60 at 10000 and now
            // 150 at 20000, slots 0 and 1 become the two ends.
            const bool moved = (policy != 2 && E != st.refExpTime[0]) || (policy != 0 && G != st.refGain[0]);
            if (B < T) {
                if (st.refBri[0] > T && moved) {
                    // The old reference is the brighter one here, so it must move to slot 1 before
                    // store overwrites slot 0.
                    copyRef(0, 1);
                    st.status = 2;
                    st.lastBri = B;
                }
                store(0, B);
            } else if (st.refBri[0] < T && moved) {
                store(1, B);
                st.status = 2;
                st.lastBri = B;
            } else {
                store(0, B);
            }
        }
        AeNextExposure(&ne, &ng, policy);
        apply(ne, ng);
        break;
    case 2:
        if (AeConditionChanged(B, policy)) {
            restartOrApply(B, policy, "%s: condition changed from 2: %d");
            break;
        }
        // The new frame replaces the end on its own side of the target, which narrows the pair
        // from step to step.
        store(B < T ? 0 : 1, B);
        st.lastBri = B;
        // The times are one period apart and this frame used the shorter one, so time cannot be
        // refined further. The search keeps that time and goes on with gain: slot 2 starts from
        // this brightness at minimum gain.
        if (ac && policy == 1 && st.refExpTime[1] - st.refExpTime[0] == P && E == st.refExpTime[0]) {
            st.status = 3;
            st.refBri[2] = B;
            st.refExpTime[2] = st.refExpTime[0];
            st.refGain[2] = static_cast<std::int32_t>(Gmin);
        }
        AeNextExposure(&ne, &ng, policy);
        apply(ne, ng);
        break;
    case 3:
    case 4:
        // States 3 and 4 are entered only under policy 1. Should the policy differ by now, the
        // step ends without changing the settings.
        if (policy != 1) return false;
        if (AeConditionChanged(B, 1)) {
            restartOrApply(B, 1,
                           st.status == 3 ? "%s: condition changed from 3: %d"
                                          : "%s: condition changed from 4: %d");
            break;
        }
        if (st.status == 3) {
            const bool moved = E != st.refExpTime[2] || G != st.refGain[2];
            if (B < T && st.refBri[2] > T && moved) {
                // Crossed downward: the old reference becomes the upper end, this frame the lower one.
                copyRef(2, 3);
                st.status = 4;
                st.lastBri = B;
                store(2, B);
            } else if (B >= T && st.refBri[2] < T && moved) {
                store(3, B);
                st.status = 4;
                st.lastBri = B;
            } else {
                store(2, B);
            }
        } else {
            store(B < T ? 2 : 3, B);
            st.lastBri = B;
        }
        AeNextExposure(&ne, &ng, 1);
        apply(ne, ng);
        break;
    default:
        return false;
    }
    commit();
    return false;
}

// Returns false both when nothing could be measured and after an ordinary step. The mutex is held
// briefly for the rectangle, released while the pixels are read, and taken again for the decision.
template <class Ctx>
bool autoExposureImpl(Ctx* ctx, const void* frame, const RECT* roi, std::size_t frameBytes) {
    if (!ctx || !frame) return false;
    RECT rc;
    {
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        rc = ctx->aeRectPx;
    }
    int w = ctx->frameWidth, h = ctx->frameHeight;
    const int fmt = ctx->pixelFormat;
    if (roi) {
        // The metering rectangle is in full-frame coordinates and must lie wholly inside the
        // region. It is then shifted to the region's origin: a left edge of 100 in a region
        // starting at 64 becomes 36.
        if (!(roi->left <= rc.left && rc.right <= roi->right && roi->top <= rc.top &&
              rc.bottom <= roi->bottom)) {
            if (LogError())
                LogPrint("%s: bad roi, ae = [%d, %d, %d, %d], roi = [%d, %d, %d, %d]", "AutoExposure",
                         static_cast<int>(rc.left), static_cast<int>(rc.top), static_cast<int>(rc.right),
                         static_cast<int>(rc.bottom), static_cast<int>(roi->left), static_cast<int>(roi->top),
                         static_cast<int>(roi->right), static_cast<int>(roi->bottom));
            return false;
        }
        rc.left -= roi->left;
        rc.right -= roi->left;
        rc.top -= roi->top;
        rc.bottom -= roi->top;
        // The device delivers a frame of the region's size, whatever its format.
        w = static_cast<int>(roi->right - roi->left);
        h = static_cast<int>(roi->bottom - roi->top);
    }
    if (w <= 0 || h <= 0) return false;
    const bool isp = ctx->cameraIsp != 0;
    const std::uint64_t px = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
    // Three 8-byte sums follow the pixels when the camera computes them, and the size check must
    // cover them too. Formats 9 and 10 are measured from pixels alone, so their checks leave the
    // sums out.
    const std::uint64_t sums = isp ? 24 : 0;
    auto fits = [&](std::uint64_t bytes) { return bytes <= frameBytes; };
    int B = -1;
    if (fmt <= 4) {
        if (ctx->bitDepth == 8) {
            if (!fits(px + sums)) return false;
            B = GetAverageIntensityByte(w, h, rc, ctx->modelBitDepth, isp,
                                        static_cast<const std::uint8_t*>(frame));
        } else {
            if (!fits(2 * px + sums)) return false;
            B = GetAverageIntensityUshort(w, h, rc, ctx->bitDepth, isp,
                                          static_cast<const std::uint16_t*>(frame));
        }
    } else if (fmt == 6 || fmt == 11) {
        if (!fits(2 * px + sums)) return false;
        B = GetAverageIntensityYuv(w, h, rc, static_cast<const std::uint8_t*>(frame), ctx->studioLuma, isp,
                                   fmt, ctx->modelBitDepth);
    } else if (fmt == 9) {
        if (!fits(px)) return false;
        B = GetAverageIntensityNonBayer(w, h, rc, static_cast<const std::uint8_t*>(frame));
    } else if (fmt == 10) {
        // Sensor-native 12-bit samples in 16-bit words: measured as samples, brought to 8 bits.
        if (!fits(2 * px)) return false;
        B = nonBayerMean(w, h, rc, static_cast<const std::uint16_t*>(frame),
                         std::max(0, ctx->modelBitDepth - 8));
    } else {
        return false;
    }
    if (B < 0) return false;
    // AeStep reads the parameters afresh under this lock, so a target or policy changed during the
    // measurement already applies to this step.
    std::lock_guard<std::mutex> g(ctx->paramMutex);
    AeStep step(ctx);
    return step.run(B);
}

} // namespace

int GetAverageIntensityByte(int w, int h, const RECT& rect, int sensorBits, bool ispSums,
                            const std::uint8_t* frame) {
    const Clipped c = clipRect(w, h, rect);
    if (c.empty() || !frame) return -1;
    int mean;
    if (ispSums) {
        const IspSums s = readSums(frame + static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        logSums("GetAverageIntensityByte", s);
        mean = ispMean(s, sensorBits > 8 ? sensorBits - 8 : 0, c.area());
    } else {
        mean = clampMean(
            static_cast<std::int64_t>(sumRect(frame, w, h, c) / static_cast<std::uint64_t>(c.area())));
    }
    if (LogVerbose()) LogPrint("%s = %u", "GetAverageIntensityByte", static_cast<unsigned>(mean));
    return mean;
}

int GetAverageIntensityUshort(int w, int h, const RECT& rect, int bitDepth, bool ispSums,
                              const std::uint16_t* frame) {
    const Clipped c = clipRect(w, h, rect);
    if (c.empty() || !frame) {
        if (LogVerbose())
            LogPrint("%s: bad, w = %d, h = %d, rc = [%d, %d, %d, %d]", "GetAverageIntensityUshort", w, h,
                     static_cast<int>(rect.left), static_cast<int>(rect.top), static_cast<int>(rect.right),
                     static_cast<int>(rect.bottom));
        return -1;
    }
    // The mean is taken at full sample depth and reduced to 8 bits only at the end: a 12-bit mean
    // of 1600 is divided by 16 and gives 100. Depths above 16 count as 16, since a sample has no
    // more bits.
    const int shift = bitDepth > 8 ? std::min(bitDepth, 16) - 8 : 0;
    std::int64_t mean;
    if (ispSums) {
        const IspSums s = readSums(reinterpret_cast<const std::uint8_t*>(frame) +
                                   2 * static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        logSums("GetAverageIntensityUshort", s);
        const double luma = 0.299 * static_cast<double>(s.r) + 0.587 * static_cast<double>(s.g) +
                            0.114 * static_cast<double>(s.b);
        // The clamp keeps the double within a range where the conversion to an integer is defined,
        // whatever the camera's sums contain.
        mean = static_cast<std::int64_t>(
            std::clamp(std::trunc(luma) / static_cast<double>(c.area()), -1.0e15, 1.0e15));
    } else {
        mean = static_cast<std::int64_t>(sumRect(frame, w, h, c) / static_cast<std::uint64_t>(c.area()));
    }
    mean /= (std::int64_t{1} << shift);
    if (LogVerbose()) LogPrint("%s = %lld", "GetAverageIntensityUshort", static_cast<long long>(mean));
    return clampMean(mean);
}

int GetAverageIntensityYuv(int w, int h, const RECT& rect, const std::uint8_t* frame,
                           const std::int32_t* lumaTable, bool ispSums, int format, int sensorBits) {
    const Clipped c = clipRect(w, h, rect);
    if (c.empty() || !frame || !lumaTable) return -1;
    const std::size_t stride = 2 * static_cast<std::size_t>(w);
    int mean;
    if (ispSums) {
        const IspSums s = readSums(frame + stride * static_cast<std::size_t>(h));
        logSums("GetAverageIntensityYuv", s);
        mean = ispMean(s, sensorBits > 8 ? sensorBits - 8 : 0, c.area());
    } else {
        std::int64_t sum = 0;
        for (int y = c.y0; y < c.y1; ++y) {
            const std::uint8_t* row = frame + static_cast<std::size_t>(h - 1 - y) * stride;
            if (format == 6) {
                // Both luma bytes of ceil(width / 2) groups, from byte 2 x0 + 2; never past the row.
                const std::size_t groups = static_cast<std::size_t>(c.x1 - c.x0 + 1) / 2;
                std::size_t at = 2 * static_cast<std::size_t>(c.x0) + 2;
                for (std::size_t k = 0; k < groups && at < stride; ++k, at += 4) {
                    sum += lumaTable[row[at]];
                    if (at + 1 < stride) sum += lumaTable[row[at + 1]];
                }
            } else {
                // Here luma is the second byte of each two-byte pixel, so pixel x is found at 2x +
                // 1.
                for (int x = c.x0; x < c.x1; ++x)
                    sum += lumaTable[row[2 * static_cast<std::size_t>(x) + 1]];
            }
        }
        mean = clampMean(sum / c.area());
    }
    if (LogVerbose()) LogPrint("%s = %llu", "GetAverageIntensityYuv", static_cast<unsigned long long>(mean));
    return mean;
}

int GetAverageIntensityNonBayer(int w, int h, const RECT& rect, const std::uint8_t* frame) {
    return nonBayerMean(w, h, rect, frame, 0);
}

std::uint32_t PL_RoundExpoTimeToHZ(const PLContextBase* ctx, std::uint32_t t) {
    if (!ctx) return t;
    return roundToHz(ctx->params.hz, ctx->expoMax, t);
}

std::uint32_t PL_RoundExpoTime(std::uint32_t hzMode, std::uint32_t modelMax, std::uint32_t t) {
    return roundToHz(hzMode, modelMax, t);
}

bool AutoExposure(PLContext8* ctx, const void* frame, const RECT* roi, std::size_t frameBytes) {
    return autoExposureImpl(ctx, frame, roi, frameBytes);
}
bool AutoExposure(PLContext16* ctx, const void* frame, const RECT* roi, std::size_t frameBytes) {
    return autoExposureImpl(ctx, frame, roi, frameBytes);
}

// The counter of 2 becomes 3 in the next run that reaches the every-third-call test, so that call
// is evaluated. Old references may stay in place because state 0 does not read them. The mutex is
// taken here, so the caller must not already hold it.
void PL_AeRestartSearch(PLContextBase* ctx) {
    if (!ctx) return;
    std::lock_guard<std::mutex> g(ctx->paramMutex);
    ctx->ae.counter = 2;
    ctx->ae.status = 0;
}
