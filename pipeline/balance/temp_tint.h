// Colour temperature and tint to white-balance gains, and back.
#pragma once

// Relative R, G, B of light of temperature T (kelvin), largest component 1.
void PlanckianToRgb(double temperature, double out[3]);
// Gains in 1/256 that neutralise light of that temperature and tint (6503 K / 1000 gives 256 each).
void TempTint2Gain(int temperature, int tint, int gain[3]);
// Temperature and tint of the light the gains neutralise. True when 2000 <= T <= 15000 and
// 200 <= tint <= 2500; both outputs are always written. Gains not above 0 give 6503 / 1000 and false.
bool Gain2TempTint(const int gain[3], int* temperature, int* tint);
