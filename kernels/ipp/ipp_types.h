// Our own stand-in for the few Intel IPP image operations the kernels call (the library is not available
// here). The operations follow the calling conventions the kernels rely on: a region of interest inside a
// source of a given size, row steps in bytes (a negative destination step writes bottom-up) and, for Bayer
// input, the grid code of the 2 x 2 cell at the region's origin.
#pragma once

namespace lvx::ipp {

enum class IppStatus : int {
    Ok = 0,
    BadArgument = -5, // grid code, interpolation or scale out of range
    BadSize = -6,     // empty or inconsistent sizes, region outside the source
    NullPointer = -8,
    BadStep = -14, // a row step shorter than a row, or not a whole number of samples
};

struct IppSize {
    int width;
    int height;
};

struct IppRect {
    int x;
    int y;
    int width;
    int height;
};

// Grid codes: the colours of the first two samples of the first row and of the second row.
enum IppBayerGrid : int {
    kGridBlueGreen = 0, // B G / G R
    kGridRedGreen = 1,  // R G / G B
    kGridGreenBlue = 2, // G B / R G
    kGridGreenRed = 3,  // G R / B G
};

} // namespace lvx::ipp
