/*
 * Pairs each aligned allocation with its matching free and moves ownership between buffers by
 * emptying the source. An empty buffer has a null pointer and size 0.
 */
#include "platform/aligned_buffer.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <malloc.h>
#endif

namespace plat {

namespace {

// The system's aligned allocation and the free that matches it; nothing outside this file calls either.
void* systemAlignedAlloc(std::size_t bytes, std::size_t alignment) {
#ifdef _WIN32
    return _aligned_malloc(bytes, alignment);
#else
    // std::aligned_alloc is given a multiple of the alignment: 300 bytes at 256 become 512. If the
    // sum wraps, rounded falls below bytes and the request fails.
    const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    return rounded < bytes ? nullptr : std::aligned_alloc(alignment, rounded);
#endif
}

void systemAlignedFree(void* p) {
#ifdef _WIN32
    _aligned_free(p);
#else
    std::free(p);
#endif
}

} // namespace

AlignedBuffer::AlignedBuffer(AlignedBuffer&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}

AlignedBuffer& AlignedBuffer::operator=(AlignedBuffer&& o) noexcept {
    // Without this test a self-move would free the block it is meant to keep.
    if (this != &o) {
        reset();
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
    }
    return *this;
}

bool AlignedBuffer::allocate(std::size_t bytes, std::size_t alignment) {
    reset();
    if (bytes == 0) return true;
    data_ = static_cast<std::uint8_t*>(systemAlignedAlloc(bytes, alignment));
    if (!data_) return false;
    // Records the requested size, not the rounded one.
    size_ = bytes;
    return true;
}

bool AlignedBuffer::allocateZeroed(std::size_t bytes, std::size_t alignment) {
    if (!allocate(bytes, alignment)) return false;
    // A request for 0 bytes succeeds with no block to fill.
    if (data_) std::memset(data_, 0, size_);
    return true;
}

void AlignedBuffer::reset() {
    if (data_) systemAlignedFree(data_);
    data_ = nullptr;
    size_ = 0;
}

void AlignedBuffer::abandon() {
    data_ = nullptr;
    size_ = 0;
}

} // namespace plat
