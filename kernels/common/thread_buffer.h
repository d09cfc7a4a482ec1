// Work memory of the calling thread for kernels that run on the band workers as well as the frame driver's
// thread: kept between calls, so that a stream of frames allocates only when a frame needs more. Each Tag
// has a buffer of its own.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

// At least n elements of T, or null when they cannot be had.
template <class T, class Tag> T* ThreadBuffer(std::size_t n) {
    struct Held {
        std::unique_ptr<T[]> p;
        std::size_t n = 0;
    };
    thread_local Held held;
    if (held.n < n) {
        held.p.reset(new (std::nothrow) T[n]);
        held.n = held.p ? n : 0;
    }
    return held.p.get();
}
