// The one owner of aligned memory blocks. Every block the module takes on an alignment boundary (front
// buffers, pull records and stills, the callback buffer, USB packet buffers, kernel and pipeline scratch
// frames) is made and freed by this class: the system's aligned allocation and its matching free never leave
// it, so no block can go back through another allocator's free.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

class AlignedBuffer {
  public:
    static constexpr std::size_t kAlignment = 256;

    AlignedBuffer() = default;
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    AlignedBuffer(AlignedBuffer&& o) noexcept;
    AlignedBuffer& operator=(AlignedBuffer&& o) noexcept;
    ~AlignedBuffer() { reset(); }

    // Replaces the contents by a new block of `bytes` on an `alignment` boundary (a power of two, at least
    // the size of a pointer), contents undefined; 0 bytes leave the buffer empty. False when out of memory
    // (the buffer is then empty).
    bool allocate(std::size_t bytes, std::size_t alignment = kAlignment);
    // The same, the block filled with zeros.
    bool allocateZeroed(std::size_t bytes, std::size_t alignment = kAlignment);
    // Frees the block.
    void reset();
    // Gives the block up for good, to a holder outside the module that no longer has a way to free it;
    // nothing frees it afterwards.
    void abandon();

    std::uint8_t* data() const { return data_; }
    template <class T> T* as() const { return reinterpret_cast<T*>(data_); }
    std::size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }

  private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace plat
