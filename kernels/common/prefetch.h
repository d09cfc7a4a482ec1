// Software prefetch for the kernels that stream through a frame at memory speed (negative, subtraction,
// clamp, shift, flips): each asks for the cache line a fixed distance ahead of the one it works on, so that
// more lines are on their way from memory than the processor's own prefetchers keep in flight. A prefetch
// never faults, so the lines past the end of a buffer may be asked for too.
#pragma once

#include <xmmintrin.h>

#include <cstddef>

// Bytes between the line a kernel works on and the line it asks for.
constexpr std::ptrdiff_t kPrefetchAhead = 2048;

// Asks for the line `kPrefetchAhead` bytes past p (or before p, for a pass that walks down through memory).
template <bool Down = false> inline void PrefetchAhead(const void* p) {
    const char* c = static_cast<const char*>(p);
    _mm_prefetch(Down ? c - kPrefetchAhead : c + kPrefetchAhead, _MM_HINT_T0);
}
