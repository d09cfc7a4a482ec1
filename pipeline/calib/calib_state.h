// State of the dark-field and flat-field calibration kept in a pipeline context.
#pragma once

#include "format/pixel_format.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

// Which frame layout a calibration member works on.
enum class PLCalibPath : std::uint8_t {
    Raw = 0,   // raw Bayer mosaic, one sample per pixel
    Mono = 1,  // monochrome frame, one sample per pixel
    Bitmap = 2 // colour bitmap of the YUV path (formats 5 to 8 and 11): 3 or 4 bytes per pixel
};

// Pixel formats whose calibration data has three planes.
constexpr bool PL_CalibHasThreePlanes(int pixelFormat) {
    return (pixelFormat >= 5 && pixelFormat <= 8) || pixelFormat == 11;
}

struct PLHotPixel {
    std::int16_t x;
    std::int16_t y;
};

// Allocator of 256-byte aligned storage (dark frames meet the vector subtract kernels on equal alignment).
template <class T> struct PLAlign256Allocator {
    using value_type = T;
    PLAlign256Allocator() = default;
    template <class U> PLAlign256Allocator(const PLAlign256Allocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{256}));
    }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete (p, std::align_val_t{256}); }
    template <class U> bool operator==(const PLAlign256Allocator<U>&) const noexcept { return true; }
};
template <class T> using PLAlignedVector = std::vector<T, PLAlign256Allocator<T>>;

// The frame geometry calibration data belongs to: the frame's size after region of interest and binning, the
// origin of its region of interest (0, 0 without one) and its binning factor. Dark frames, flat gains and
// hot-pixel lists are applied only to frames of the geometry they were captured or imported at.
struct PLCalibGeometry {
    int width = 0, height = 0;
    int roiLeft = 0, roiTop = 0;
    int binning = 1;
    bool operator==(const PLCalibGeometry&) const = default;
};

// Flat-field gains (Q12, 4096 = 1.0) of one frame geometry: one plane, or R, G, B planes on the bitmap path.
struct PLFlatData {
    PLCalibGeometry geometry;
    int planes = 0;
    std::vector<std::uint32_t> gains[3];
};

// A dark frame, or R, G, B dark planes on the bitmap path, of one frame geometry.
struct PLDarkData {
    PLCalibGeometry geometry;
    int planes = 0;
    PLAlignedVector<std::uint8_t> plane8[3];
    PLAlignedVector<std::uint16_t> plane16[3];
};

// Hot pixels found by a dark capture, with the frame geometry they belong to.
struct PLHotList {
    PLCalibGeometry geometry;
    std::vector<PLHotPixel> pixels;
};

// One side's capture state, guarded by its mutex (frame thread and application threads).
struct PLCalibCapture {
    std::uint8_t framesN = 0; // frames to sum, 1..255 (0: never set)
    std::uint8_t count = 0;   // frames summed so far
    std::vector<std::uint32_t> accumulator;
    PLCalibGeometry geometry; // of the frames summed
    PLCalibPath accPath = PLCalibPath::Raw;
    int accEntries = 1; // entries per pixel
};

// Published data is immutable and replaced whole under the side's mutex; readers copy the pointer.
struct PLFlatFieldState {
    PLCalibCapture capture;
    std::shared_ptr<const PLFlatData> data;
};
struct PLDarkFieldState {
    PLCalibCapture capture;
    std::shared_ptr<const PLDarkData> data;
    std::shared_ptr<const PLHotList> hot;
};
