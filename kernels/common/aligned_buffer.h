// Owned, aligned scratch memory for the kernels and the pipeline contexts (256-byte aligned by default).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

class AlignedBuffer {
  public:
    static constexpr std::size_t kAlignment = 256;

    AlignedBuffer() = default;
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    AlignedBuffer(AlignedBuffer&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
    AlignedBuffer& operator=(AlignedBuffer&& o) noexcept {
        if (this != &o) {
            reset();
            data_ = std::exchange(o.data_, nullptr);
            size_ = std::exchange(o.size_, 0);
        }
        return *this;
    }
    ~AlignedBuffer() { reset(); }

    // Replaces the contents by a new block of the given size (contents undefined); false when out of memory.
    bool allocate(std::size_t bytes) {
        reset();
        if (bytes == 0) return true;
        data_ =
            static_cast<std::uint8_t*>(::operator new (bytes, std::align_val_t{kAlignment}, std::nothrow));
        if (!data_) return false;
        size_ = bytes;
        return true;
    }
    void reset() {
        if (data_) ::operator delete (data_, std::align_val_t{kAlignment});
        data_ = nullptr;
        size_ = 0;
    }

    std::uint8_t* data() const { return data_; }
    template <class T> T* as() const { return reinterpret_cast<T*>(data_); }
    std::size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }

  private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};
