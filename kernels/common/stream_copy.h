// Copies of blocks of rows too large for the caches: the destination's lines are written with streaming
// stores, which go to memory without first reading each line into the cache (as an ordinary store must), and
// without pushing out lines that will be read again. A block this large leaves the first rows it wrote out of
// the nearer caches long before anyone reads them back, so nothing is lost by not keeping them.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// Blocks of at least this many bytes are worth streaming.
constexpr std::size_t kStreamCopyFrom = std::size_t{8} << 20;

// Copies `rows` rows of `rowBytes` bytes from src to dst (strides in bytes); the two blocks must not overlap.
inline void StreamCopyRows(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst,
                           std::size_t dstStride, std::size_t rowBytes, std::size_t rows) {
    for (std::size_t y = 0; y < rows; ++y) {
        const std::uint8_t* s = src + y * srcStride;
        std::uint8_t* d = dst + y * dstStride;
        // Streaming stores need 16-byte aligned addresses: the bytes before the first such address go
        // through an ordinary copy, as do those after the last whole 64-byte line.
        const std::size_t head = (16 - (reinterpret_cast<std::uintptr_t>(d) & 15)) & 15;
        if (rowBytes < head + 64) {
            std::memcpy(d, s, rowBytes);
            continue;
        }
        std::memcpy(d, s, head);
        std::size_t i = head;
        for (; i + 64 <= rowBytes; i += 64) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 32));
            const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 48));
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), a);
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 16), b);
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 32), c);
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 48), e);
        }
        std::memcpy(d + i, s + i, rowBytes - i);
    }
    // Streamed lines reach memory in no set order: this orders them before any later store, so whoever is
    // signalled afterwards sees them all.
    _mm_sfence();
}
