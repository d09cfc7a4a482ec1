/*
 * Converts between a light's temperature and tint and the 1/256 gains that neutralise it.
 * PlanckianToRgb gives the light's colour, TempTint2Gain takes reciprocals of it, and
 * Gain2TempTint reverses this by bisection on the blue-to-red ratio before solving for the tint.
 */
#include "pipeline/balance/temp_tint.h"

#include <algorithm>
#include <cmath>

void PlanckianToRgb(double t, double out[3]) {
    double x;
    if (t <= 4000.0)
        x = 2.7475e8 / (t * t * t) - 985980.0 / (t * t) + 1174.44 / t + 0.145986;
    else if (t <= 7000.0)
        x = 2967800.0 / (t * t) - 4.607e9 / (t * t * t) + 99.11 / t + 0.244063;
    else
        x = 1901800.0 / (t * t) - 2.0064e9 / (t * t * t) + 247.48 / t + 0.23704;
    const double y = 2.87 * x - 3.0 * x * x - 0.275;
    // X and Z are scaled for Y = 1, so the Y terms of the matrix below appear as plain constants.
    const double X = x / y;
    const double Z = (1.0 - x - y) / y;
    const double R = 3.24071 * X - 1.53726 - 0.498571 * Z;
    const double G = 1.87599 - 0.969258 * X + 0.0415557 * Z;
    const double B = 0.0556352 * X - 0.203996 + 1.05707 * Z;
    const double m = std::max(B, std::max(G, std::max(R, 0.0)));
    out[0] = R / m;
    out[1] = G / m;
    out[2] = B / m;
}

void TempTint2Gain(int temperature, int tint, int gain[3]) {
    // The neutral pair gives exactly 256, matching what Gain2TempTint returns for equal gains.
    if (temperature == 6503 && tint == 1000) {
        gain[0] = gain[1] = gain[2] = 256;
        return;
    }
    const int t = std::clamp(temperature, 2000, 15000);
    const int n = std::clamp(tint, 200, 2500);
    double rgb[3];
    PlanckianToRgb(static_cast<double>(t), rgb);
    gain[0] = static_cast<int>(256.0 / rgb[0]);
    // Tint scales green alone: 2000 doubles its gain, 500 halves it.
    gain[1] = static_cast<int>(256.0 / (rgb[1] / (n / 1000.0)));
    gain[2] = static_cast<int>(256.0 / rgb[2]);
}

bool Gain2TempTint(const int gain[3], int* temperature, int* tint) {
    *temperature = 6503;
    *tint = 1000;
    if (gain[0] == gain[1] && gain[1] == gain[2]) return true;
    if (gain[0] <= 0 || gain[1] <= 0 || gain[2] <= 0) return false;
    double light[3];
    for (int k = 0; k < 3; ++k)
        light[k] = 256.0 / gain[k];
    const double m = std::min({light[0], light[1], light[2]});
    for (double& v : light)
        v /= m;
    const double blueToRed = light[2] / light[0];
    double lo = 2000.0, hi = 15000.0, t = 8500.0;
    double rgb[3];
    // Blue over red grows with temperature, so too blue a guess lowers the upper bound. The 13000
    // K span falls below 10 K after 11 halvings.
    do {
        PlanckianToRgb(t, rgb);
        if (rgb[2] / rgb[0] > blueToRed)
            hi = t;
        else
            lo = t;
        t = (lo + hi) / 2.0;
    } while (hi - lo > 10.0);
    const double tn = std::trunc(1000.0 * (rgb[1] / rgb[0]) / (light[1] / light[0]));
    *temperature = static_cast<int>(std::trunc(t));
    *tint = std::isfinite(tn) ? static_cast<int>(std::clamp(tn, -2147483648.0, 2147483647.0)) : 0;
    return *temperature >= 2000 && *temperature <= 15000 && *tint >= 200 && *tint <= 2500;
}
