// Vector bodies of the VNG interior.
#include "core/runtime/cpu_features.h"
#include "core/runtime/log.h"
#include "kernels/demosaic/demosaic_vng_rows.h"

namespace lvx::demosaic {

VngRowFn8 VngPickRow(std::uint8_t) { return nullptr; }
VngRowFn16 VngPickRow(std::uint16_t) { return nullptr; }

} // namespace lvx::demosaic
