/*
 * Fills a caller's array with n Gaussian weights, from a fixed table for small n and from exp
 * above that, then scales them to sum to 1.
 */
#include "kernels/usm/gaussian_kernel.h"

#include <cmath>

void GaussianKernel(double* weights, int n) {
    if (n < 1 || !weights) return;
    // Exact binomial rows for the small kernels, so the common radii need no exponentials.
    static const double kRows[4][7] = {
        {1.0},
        {0.25, 0.5, 0.25},
        {0.0625, 0.25, 0.375, 0.25, 0.0625},
        {0.03125, 0.109375, 0.21875, 0.28125, 0.21875, 0.109375, 0.03125},
    };
    const double sigma = ((n - 1) * 0.5 - 1) * 0.3 + 0.8;
    if (n <= 7) {
        for (int i = 0; i < n; ++i)
            weights[i] = kRows[n / 2][i];
    } else {
        for (int i = 0; i < n; ++i) {
            const double x = i - (n - 1) * 0.5;
            weights[i] = std::exp(-(x * x) / (2 * sigma * sigma));
        }
    }
    double sum = 0;
    for (int i = 0; i < n; ++i)
        sum += weights[i];
    // For odd n up to 7 the table row already sums to exactly 1, so the scale is 1 and the weights
    // stay exact binary fractions, which MakeOwnSpec needs for its integer form.
    const double scale = 1.0 / sum;
    for (int i = 0; i < n; ++i)
        weights[i] *= scale;
}
