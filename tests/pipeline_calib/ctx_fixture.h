// Small contexts for the auto-exposure, balance and calibration tests.
#pragma once

#include "pipeline/context/pl_context.h"
#include "tests/pipeline/test_support.h"

#include <memory>
#include <vector>

namespace caltest {

template <class Ctx> struct Owned {
    Ctx* c = nullptr;
    explicit Owned(PLInitParam p) : c(PL_Init<Ctx>(&p)) {}
    ~Owned() { PL_Fini(c); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Ctx* operator->() const { return c; }
    Ctx* get() const { return c; }
};

// Bayer cell colours (0 R, 1 G, 2 B) of each pattern, row by row: GRBG, RGGB, BGGR, GBRG.
inline int cellColour(int pattern, int col, int row) {
    static const int cells[4][4] = {{1, 0, 2, 1}, {0, 1, 1, 2}, {2, 1, 1, 0}, {1, 2, 0, 1}};
    return cells[pattern & 3][(row & 1) * 2 + (col & 1)];
}

// A raw frame whose R, G and B samples hold the given values (memory rows, the given pattern).
template <class S> std::vector<S> bayerFrame(int w, int h, int pattern, const int rgb[3]) {
    std::vector<S> f(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f[static_cast<std::size_t>(y) * w + x] = static_cast<S>(rgb[cellColour(pattern, x, y)]);
    return f;
}

} // namespace caltest
