// The C run-time heap as a test sees it: the blocks in use and whether the heap is sound. Only the Windows
// run time lets a program walk its own heap; elsewhere there is no census and the tests that need one skip.
#pragma once

#include <cstddef>
#include <optional>

#ifdef _WIN32
#include <malloc.h>
#endif

namespace heaptest {

struct HeapCensus {
    std::size_t blocks = 0; // blocks in use
    std::size_t bytes = 0;  // their sizes
    bool sound = false;     // the run time found the heap consistent
};

inline std::optional<HeapCensus> TakeHeapCensus() {
#ifdef _WIN32
    HeapCensus c;
    _HEAPINFO entry{};
    int status;
    while ((status = _heapwalk(&entry)) == _HEAPOK) {
        if (entry._useflag != _USEDENTRY) continue;
        ++c.blocks;
        c.bytes += entry._size;
    }
    c.sound = status == _HEAPEND && _heapchk() == _HEAPOK;
    return c;
#else
    return std::nullopt;
#endif
}

} // namespace heaptest
