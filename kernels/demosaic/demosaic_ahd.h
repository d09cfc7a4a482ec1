// Adaptive homogeneity-directed demosaic. The kernel interpolates the mosaic along rows and along columns,
// converts both candidates to BT.601 luma and chroma, counts per pixel the neighbours within a luma and a
// chroma threshold, takes each pixel from the candidate with the larger 3x3 count sum (the direction in which
// the image is smoother; ties: vertical), and smooths the colour differences with a median pass.
//
// The steps run row by row, so its work images are rings of a few rows (AhdRingShape). They live in an
// AhdWorkspace that the caller keeps between frames (the pipeline context holds one) and grow to the widest
// frame seen, so a wider frame never overruns them; no frame allocates.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

template <typename T> struct AhdWorkspace {
    std::vector<T> candH, candV;          // horizontal and vertical candidates, rows of 3 planes of samples
    std::vector<T> ycH, ycV;              // Y, Cb, Cr of each candidate, rows of 3 planes
    std::vector<T> lumaThr, chromaThr;    // one row of thresholds
    std::vector<T> homoH, homoV;          // homogeneity counts, rows of one entry a pixel
    std::vector<std::int32_t> medianWork; // the median pass's difference rows and order statistics
    // Shared median pass: per row, the leading columns already final (DemosaicAhdMedianPrepare*), each on a
    // cache line of its own (neighbouring rows belong to different threads).
    struct alignas(64) Counter {
        std::atomic<int> value{0};
    };
    std::unique_ptr<Counter[]> medianDone;
    Counter medianNext; // the next row a thread of the shared pass takes
    std::size_t medianRows = 0;
    // Makes every ring large enough for frames of this width (height and spp do not matter); throws
    // std::bad_alloc.
    void Reserve(int width, int height, int spp);
};
using AhdWorkspaceByte = AhdWorkspace<std::uint8_t>;
using AhdWorkspaceUshort = AhdWorkspace<std::uint16_t>;

// The whole kernel. bits is the context's depth (8 for the Byte kernel). When the work images cannot be made,
// the frame is demosaicked bilinearly instead.
void DemosaicAhdByte(AhdWorkspaceByte& ws, int pattern, const std::uint8_t* channelTable, int width,
                     int height, const std::uint8_t* raw, std::uint8_t* out, std::uint8_t bits,
                     std::uint8_t spp, bool topDown);
void DemosaicAhdUshort(AhdWorkspaceUshort& ws, int pattern, const std::uint8_t* channelTable, int width,
                       int height, const std::uint16_t* raw, std::uint16_t* out, std::uint8_t bits,
                       std::uint8_t spp, bool topDown);

// The kernel cut into bands of rows for the band workers: DemosaicAhd*Rows on raw rows rowBegin..rowEnd-1
// does every step up to the selection (rings of the calling thread, kept between frames); once every band
// is done, DemosaicAhd*Median does the median pass over the whole frame, row after row as it must (each row
// reads the refined row above). Together: the whole kernel's bytes.
void DemosaicAhdRowsByte(int pattern, const std::uint8_t* channelTable, int width, int height,
                         const std::uint8_t* raw, std::uint8_t* out, std::uint8_t bits, std::uint8_t spp,
                         bool topDown, int rowBegin, int rowEnd);
void DemosaicAhdRowsUshort(int pattern, const std::uint8_t* channelTable, int width, int height,
                           const std::uint16_t* raw, std::uint16_t* out, std::uint8_t bits, std::uint8_t spp,
                           bool topDown, int rowBegin, int rowEnd);
void DemosaicAhdMedianByte(AhdWorkspaceByte& ws, int width, int height, std::uint8_t* out, std::uint8_t bits,
                           std::uint8_t spp, bool topDown);
void DemosaicAhdMedianUshort(AhdWorkspaceUshort& ws, int width, int height, std::uint16_t* out,
                             std::uint8_t bits, std::uint8_t spp, bool topDown);
// The same median pass shared by `parts` threads as a wavefront: each part takes the next row not yet taken
// and refines it a chunk of columns behind the row above, so every pixel still reads its refined upper and
// left neighbours and the result is the one-thread pass's. Prepare once on one thread (false when its
// memory cannot be had: run DemosaicAhd*Median instead), then run every part 0..parts-1 at the same time on
// threads of their own (a part waits for rows of the others).
bool DemosaicAhdMedianPrepareByte(AhdWorkspaceByte& ws, int width, int height, int parts);
bool DemosaicAhdMedianPrepareUshort(AhdWorkspaceUshort& ws, int width, int height, int parts);
void DemosaicAhdMedianPartByte(AhdWorkspaceByte& ws, int width, int height, std::uint8_t* out,
                               std::uint8_t bits, std::uint8_t spp, bool topDown, int part, int parts);
void DemosaicAhdMedianPartUshort(AhdWorkspaceUshort& ws, int width, int height, std::uint16_t* out,
                                 std::uint8_t bits, std::uint8_t spp, bool topDown, int part, int parts);

// Step kernels (interior pixels 2 <= r <= height-3, 2 <= c <= width-3; images top row first with the row
// stride of the output layout).
void AhdInterpolateByte(int pattern, const std::uint8_t* channelTable, int width, int height,
                        const std::uint8_t* raw, std::uint8_t* candH, std::uint8_t* candV, std::uint8_t bits,
                        std::uint8_t spp);
void AhdInterpolateUshort(int pattern, const std::uint8_t* channelTable, int width, int height,
                          const std::uint16_t* raw, std::uint16_t* candH, std::uint16_t* candV,
                          std::uint8_t bits, std::uint8_t spp);
void AhdRgbToYCbCrByte(int red, int green, int blue, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr,
                       std::uint8_t bits);
void AhdRgbToYCbCrUshort(int red, int green, int blue, std::uint16_t* y, std::uint16_t* cb, std::uint16_t* cr,
                         std::uint8_t bits);
void AhdThresholdsByte(const std::uint8_t* ycH, const std::uint8_t* ycV, int width, int height,
                       std::uint8_t* lumaThr, std::uint8_t* chromaThr, std::uint8_t spp);
void AhdThresholdsUshort(const std::uint16_t* ycH, const std::uint16_t* ycV, int width, int height,
                         std::uint16_t* lumaThr, std::uint16_t* chromaThr, std::uint8_t spp);
void AhdHomogeneityByte(const std::uint8_t* ycH, const std::uint8_t* ycV, const std::uint8_t* lumaThr,
                        const std::uint8_t* chromaThr, int width, int height, std::uint8_t* homoH,
                        std::uint8_t* homoV, std::uint8_t spp);
void AhdHomogeneityUshort(const std::uint16_t* ycH, const std::uint16_t* ycV, const std::uint16_t* lumaThr,
                          const std::uint16_t* chromaThr, int width, int height, std::uint16_t* homoH,
                          std::uint16_t* homoV, std::uint8_t spp);
// In place on the output image (topDown as the output's row order).
void AhdMedianRefineByte(std::uint8_t* image, int width, int height, std::uint8_t bits, std::uint8_t spp,
                         bool topDown);
void AhdMedianRefineUshort(std::uint16_t* image, int width, int height, std::uint8_t bits, std::uint8_t spp,
                           bool topDown);

#include "kernels/demosaic/demosaic_image.h"

namespace lvx::demosaic {

// Rows of each ring (candidates 4, luma/chroma 3, counts 3, thresholds 1), the int32 rows of the median pass
// (kMedianRows) and the samples of T that all of them take in one block (with room to align the int32 rows).
struct AhdRingShape {
    static constexpr std::size_t kCandRows = 4, kYcRows = 3, kHomoRows = 3, kMedianRows = 18;
    // The median pass on one thread refines two rows at a time, each on kMedianRows rows.
    static constexpr std::size_t kMedianPairRows = 2 * kMedianRows;
    static constexpr std::size_t RingElements(int width) {
        return (2 * (kCandRows * 3 + kYcRows * 3 + kHomoRows) + 2) * static_cast<std::size_t>(width);
    }
    // With medianRows kMedianRows the pass refines one row at a time (memory too small for pairs).
    template <typename T>
    static constexpr std::size_t Elements(int width, std::size_t medianRows = kMedianPairRows) {
        return RingElements(width) + (medianRows * static_cast<std::size_t>(width) * 4 + 64) / sizeof(T);
    }
};
template <typename T> struct AhdRings {
    T* candRing[2]; // horizontal, vertical
    T* ycRing[2];
    T* homoRing[2];
    T* lumaThr;
    T* chromaThr;
    std::int32_t* medianWork;
    std::size_t medianInts; // entries of medianWork: kMedianPairRows rows of w, or fewer (kMedianRows rows)
    int w;
    T* cand(int k, int r) const { return candRing[k] + static_cast<std::ptrdiff_t>(r % 4) * 3 * w; }
    T* yc(int k, int r) const { return ycRing[k] + static_cast<std::ptrdiff_t>(r % 3) * 3 * w; }
    T* homo(int k, int r) const { return homoRing[k] + static_cast<std::ptrdiff_t>(r % 3) * w; }
};

// The kernel on any output view (IPP stand-in): every pixel written, 3 samples in the work images; false when
// the work images cannot be made (the border rule has then filled the output).
template <typename T>
bool AhdInto(AhdWorkspace<T>& ws, int pattern, const std::uint8_t* table, const T* raw, int w, int h,
             const OutView<T>& out, int bits);
// The same with the rings carved from caller memory of `elements` samples (AhdRingShape::Elements<T>(w), or
// at least Elements<T>(w, kMedianRows) for a median pass one row at a time); false, after the border rule,
// when it is smaller.
template <typename T>
bool AhdIntoRings(T* memory, std::size_t elements, int pattern, const std::uint8_t* table, const T* raw,
                  int w, int h, const OutView<T>& out, int bits);
} // namespace lvx::demosaic
