// Colour temperature and tint to white-balance gains.
#pragma once

// Relative R, G, B of light of temperature T (kelvin), largest component 1.
void PlanckianToRgb(double temperature, double out[3]);
// Gains in 1/256 that neutralise light of that temperature and tint (6503 K / 1000 gives 256 each).
void TempTint2Gain(int temperature, int tint, int gain[3]);
