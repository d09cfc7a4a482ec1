// Helpers shared by the files of the camera object.
#pragma once

#include "core/catalog/model_info.h"
#include "format/pixel_format.h"
#include "platform/clock.h"
#include "platform/sync.h"

#include <atomic>
#include <cstdint>

namespace engine {

// The tick count in milliseconds, from the injectable clock.
inline std::uint32_t Tick() {
    return plat::clock().tickCount();
}

// First preview entry whose width and height match (a 0 matches anything; both 0 match nothing); -1 for none.
int FindResolution(const ModelInfo* m, std::int32_t w, std::int32_t h);

// Bytes of one padded bitmap row, and of a padded bitmap (the processed frame layout).
inline std::uint64_t DibRow(std::uint64_t bits, std::uint64_t w) {
    return static_cast<std::uint64_t>(
        ProcessedRowBytes(static_cast<std::int64_t>(w), static_cast<int>(bits)));
}
inline std::uint64_t Dib(std::uint64_t bits, std::uint64_t w, std::uint64_t h) {
    return DibRow(bits, w) * h;
}

// Width or height of a rectangle from two edges (RECT edges are `long` on Windows), 0 when reversed.
inline std::uint32_t Extent(std::int64_t from, std::int64_t to) {
    return to > from ? static_cast<std::uint32_t>(to - from) : 0;
}

// Bins a raw frame in place by k (2..8) with the binning kernels: average or saturating sum, 16-bit samples
// above 8 bits, same-colour mosaic samples when colour is set. The size left is w / k by h / k, each made
// even. False (nothing done) for k outside 2..8.
bool SoftwareBinning(std::uint8_t* buffer, std::uint32_t& w, std::uint32_t& h, std::uint8_t k, bool average,
                     std::uint8_t bits, bool colour);

// Marks the thread that holds the pull mutex for a frame or a still, for as long as it holds it: the pipeline
// may call the application back on it while a stop waits for the mutex, so it counts as one of the camera's
// own threads meanwhile.
class PullHolder {
  public:
    explicit PullHolder(std::atomic<std::uint32_t>& id) : id_(id) { id_.store(plat::currentThreadId()); }
    ~PullHolder() { id_.store(0); }
    PullHolder(const PullHolder&) = delete;
    PullHolder& operator=(const PullHolder&) = delete;

  private:
    std::atomic<std::uint32_t>& id_;
};

} // namespace engine
