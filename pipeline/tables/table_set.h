// The lookup tables that the per-pixel stages read, grouped by the setting that feeds them. Each group is
// immutable once built: a setter builds a new group aside and publishes it under the context's parameter
// mutex, and a frame takes its snapshot of every group when it starts, so a frame never sees a table half
// rebuilt and a table is never freed while a frame still reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Entries of a per-sample table: 256 for 8-bit samples, 65536 for 16-bit samples, so that any sample of the
// sample type indexes every table without a range test.
template <class S> constexpr std::size_t kPLTableEntries = sizeof(S) == 1 ? 256 : 65536;

// Hue/saturation matrix H, its fixed-point product C with the user matrix (scale 16384) and the nine product
// tables T[3r + j][i] = i x C[r][j]. The products are kept in 64 bits: at 14 and 16 bits with a strong hue,
// saturation or user matrix they do not fit 32 bits.
struct PLColorTables {
    double H[3][3] = {};
    std::int32_t C[3][3] = {};
    std::vector<std::int64_t> T[9];
    // Set by the builder: every T[3r + j][i] equals min(i, linearTop) x C[r][j], so vector bodies may compute
    // the products instead of reading the tables.
    bool linear = false;
    std::uint32_t linearTop = 0;
    // The settings the tables were built from; the colour stage decides with these.
    std::int32_t hue = 0;
    std::int32_t saturation = 128;
    bool matrixActive = false;
};

// Tone LUT of contrast, brightness and gamma.
template <class S> struct PLToneLut {
    std::vector<S> lut;
    std::int32_t contrast = 0, brightness = 0, gamma = 100;
    bool identity() const { return contrast == 0 && brightness == 0 && gamma == 100; }
};

// Raw white-balance LUTs R, G, B.
template <class S> struct PLWbLuts {
    std::vector<S> lut[3];
    bool active = false;
};

// Level LUTs 0..3 (pair 3 is the monochrome pair).
template <class S> struct PLLevelLuts {
    std::vector<S> lut[4];
    bool identity = true;
};

// Vignetting distance map (one i32 per pixel of a width x height frame, row by row) and gain table (one f64
// per whole-pixel distance, with an entry for every distance the map holds).
struct PLVignetTables {
    int width = 0, height = 0;
    std::vector<std::int32_t> map;
    std::vector<double> gain;
};

template <class S> struct PLTableSet {
    std::shared_ptr<const PLColorTables> color;
    std::shared_ptr<const PLToneLut<S>> tone;
    std::shared_ptr<const PLWbLuts<S>> wb;
    std::shared_ptr<const PLLevelLuts<S>> level;
    std::shared_ptr<const PLVignetTables> vignet;
};
