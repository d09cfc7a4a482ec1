// Software prefetch for the flips, whose row swaps and reversals walk two rows at once (one of them downward
// through memory): each step asks for the cache line a fixed distance ahead of the one it works on, so that
// more lines are on their way from memory than the processor's own prefetchers keep in flight. (A kernel that
// walks one run forward gains nothing from it.) A prefetch never faults, so lines past either end of a buffer
// may be asked for too.
#pragma once

#include <xmmintrin.h>

#include <cstdint>

// Bytes between the line a kernel works on and the line it asks for.
constexpr std::uintptr_t kPrefetchAhead = 2048;

// Asks for the line `kPrefetchAhead` bytes past p (or before p, for a pass that walks down through memory).
template <bool Down = false> inline void PrefetchAhead(const void* p) {
    // As an integer: the address may lie outside the buffer, where pointer arithmetic is not defined.
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
    _mm_prefetch(reinterpret_cast<const char*>(Down ? a - kPrefetchAhead : a + kPrefetchAhead), _MM_HINT_T0);
}
