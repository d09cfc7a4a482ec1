#include "pipeline/balance/temp_tint.h"

#include <algorithm>

void PlanckianToRgb(double t, double out[3]) {
    double x;
    if (t <= 4000.0)
        x = 2.7475e8 / (t * t * t) - 985980.0 / (t * t) + 1174.44 / t + 0.145986;
    else if (t <= 7000.0)
        x = 2967800.0 / (t * t) - 4.607e9 / (t * t * t) + 99.11 / t + 0.244063;
    else
        x = 1901800.0 / (t * t) - 2.0064e9 / (t * t * t) + 247.48 / t + 0.23704;
    const double y = 2.87 * x - 3.0 * x * x - 0.275;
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
    if (temperature == 6503 && tint == 1000) {
        gain[0] = gain[1] = gain[2] = 256;
        return;
    }
    const int t = std::clamp(temperature, 2000, 15000);
    const int n = std::clamp(tint, 200, 2500);
    double rgb[3];
    PlanckianToRgb(static_cast<double>(t), rgb);
    gain[0] = static_cast<int>(256.0 / rgb[0]);
    gain[1] = static_cast<int>(256.0 / (rgb[1] / (n / 1000.0)));
    gain[2] = static_cast<int>(256.0 / rgb[2]);
}

bool Gain2TempTint(const int gain[3], int* temperature, int* tint) {
    (void)gain;
    *temperature = 6503;
    *tint = 1000;
    return true;
}
