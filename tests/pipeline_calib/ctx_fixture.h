// Small contexts for the auto-exposure, balance and calibration tests.
#pragma once

#include "pipeline/context/pl_context.h"
#include "tests/pipeline/test_support.h"

#include <memory>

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

} // namespace caltest
