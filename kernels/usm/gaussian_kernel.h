// Normalised 1-D Gaussian weights for the separable blurs.
#pragma once

// Fills n weights that sum to 1. For 1 <= n <= 7 the first n entries of the fixed binomial row n / 2
// ({1}, {1,2,1}/4, {1,4,6,4,1}/16, {2,7,14,18,14,7,2}/64); above 7, exp(-(i - (n-1)/2)^2 / (2 sigma^2)) with
// sigma = ((n - 1) * 0.5 - 1) * 0.3 + 0.8. Each weight is then multiplied by 1 / (their sum). Nothing for n
// < 1.
void GaussianKernel(double* weights, int n);
