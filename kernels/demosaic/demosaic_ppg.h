// Hue transit of the PPG kernel: three greens in a line (g2 the centre's) and the colour samples x1, x3 at
// the ends; the product of the monotonic branch is exact (it can leave 32 bits with 16-bit samples).
#pragma once

namespace lvx::demosaic {
int HueTransit(int g1, int g2, int g3, int x1, int x3);
}
