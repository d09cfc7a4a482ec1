// Small helpers shared by the camera object's settings and option files.
#pragma once

#include "pipeline/helper/pl_helper.h"
#include "platform/thread_annotations.h"

#include <cstdint>

// Sets or clears `bit` in `word`.
inline void SetBit(std::uint32_t& word, std::uint32_t bit, bool on) {
    word = on ? (word | bit) : (word & ~bit);
}

// A setting the helper keeps beside its contexts (the fan and the cooler, the mode times, the auto-exposure
// limits, the defect tables): its setting operations and the control path write it under the contexts' lock,
// so a getter reads it under that lock too.
template <class T>
const T& StoredSetting([[maybe_unused]] const PLHlperBase* h, const T& field) REQUIRES_SHARED(h->Contexts()) {
    return field;
}
