// The 512-bit body of the 8-bit own blur's fixed-point interior with VNNI (blur_fixed_body512.h): each
// multiply-add of 16-bit pairs into the 32-bit sums one instruction.
#include <immintrin.h>

#include "kernels/usm/blur_fixed.h"

#include "kernels/simd/avx512vnni_region_begin.h"

#include "kernels/usm/blur_fixed_body512.h"

namespace blur_detail {

namespace {

struct Dpwssd512 {
    static __m512i dot(__m512i acc, __m512i a, __m512i b) { return _mm512_dpwssd_epi32(acc, a, b); }
};

} // namespace

std::size_t FixedInteriorAvx512Vnni(const std::uint8_t* const* taps, std::uint8_t* dst, std::size_t count,
                                    const BlurSpec& b, const FixedWeights& f, bool keepFourth) {
    return FixedInterior512<Dpwssd512>(taps, dst, count, b, f, keepFourth);
}

} // namespace blur_detail

#include "kernels/simd/avx512_region_end.h"
