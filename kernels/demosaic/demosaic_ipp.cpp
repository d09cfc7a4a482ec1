/*
 * Runs a whole frame through IPP's VNG or AHD demosaic and brings the result into the output's
 * layout. VNG writes four samples a pixel and AHD three, so each goes straight to the output when
 * the sample count matches, and otherwise through the scratch image and a copy. Bottom-up output
 * comes from starting at the last stored row with a negative step. If memory or an IPP call fails,
 * an own kernel makes the frame from the raw data instead. One buffer object must not serve two
 * calls at once, as both may write into its memory.
 */
#include "kernels/demosaic/demosaic_ipp.h"

#include "format/pixel_format.h"
#include "kernels/common/simd_level.h"
#include "kernels/demosaic/demosaic.h"
#include "kernels/demosaic/demosaic_ahd.h"
#include "kernels/demosaic/demosaic_image.h"
#include "kernels/ipp/ipp_bayer.h"
#include "kernels/ipp/ipp_copy.h"
#include "kernels/simd/pixel_kernels.h"

#include <emmintrin.h>

#include <algorithm>
#include <new>

using namespace lvx::ipp;

// The second row is the first with codes 0 and 1, and 2 and 3, exchanged, which swaps red and
// blue. VNG and AHD index it with opposite conditions because their channel orders differ: with
// colorBGR set, pattern 0 gives 3 for VNG and 2 for AHD.
const std::int32_t IppBayerGridTable[2][4] = {{2, 0, 1, 3}, {3, 1, 0, 2}};

void DemosaicIppBuffers::Reserve(int width, int height, bool sixteenBit) {
    // The width is widened to size_t first, so the products are not computed in int. An 8-bit 640
    // x 480 frame takes 644 * 480 * 4 = 1236480 bytes.
    const std::size_t scratch = (static_cast<std::size_t>(width) + 4) * height * (sixteenBit ? 8 : 4);
    const std::size_t temp = (static_cast<std::size_t>(width) + 32) * (sixteenBit ? 256 : 128);
    // Buffers only grow, so a smaller frame reuses them; a failed allocation becomes the exception
    // that both IPP paths catch.
    if (scratch > scratch_.size() && !scratch_.allocate(scratch)) throw std::bad_alloc();
    if (temp > ahdTemp_.size() && !ahdTemp_.allocate(temp)) throw std::bad_alloc();
}

namespace {

// The first three samples of each of `pixels` four-sample pixels capped at `maxval`, the fourth left as it
// came. Where vector code is allowed, in SSE2, which every 64-bit x86 processor has: min(v, m) =
// v - (v -sat m), m being 0xFFFF at the fourth samples.
void ClampThreeOfFour(std::uint16_t* p, std::size_t pixels, std::uint16_t maxval) {
    const auto m = static_cast<short>(maxval);
    // The cast keeps the bit pattern, and -1 is 0xFFFF. With a cap of 1023, 1100 -sat 1023 = 77
    // and 1100 - 77 = 1023, while 900 gives 0 and stays 900.
    const __m128i top = _mm_setr_epi16(m, m, m, -1, m, m, m, -1);
    std::size_t i = 0;
    // Two pixels fill one vector; the loop below takes an odd last pixel, or all of them where
    // vector code is not allowed.
    for (; SimdAllowed() && i + 2 <= pixels; i += 2) {
        auto* q = reinterpret_cast<__m128i*>(p + 4 * i);
        const __m128i v = _mm_loadu_si128(q);
        _mm_storeu_si128(q, _mm_sub_epi16(v, _mm_subs_epu16(v, top)));
    }
    for (; i < pixels; ++i)
        for (int k = 0; k < 3; ++k)
            p[4 * i + k] = std::min(p[4 * i + k], maxval);
}

// 16-bit samples of a frame in the output layout capped at the depth's largest value; nothing to do at 16
// bits. The fourth sample of a four-sample pixel is left as it came, as every demosaic leaves it (the rows of
// four-sample pixels follow one another without padding).
void ClampToDepth(std::uint16_t* out, int w, int h, int spp, int bits) {
    if (bits >= 16) return;
    if (spp == 4) {
        ClampThreeOfFour(out, static_cast<std::size_t>(w) * static_cast<std::size_t>(h),
                         static_cast<std::uint16_t>(MaxSampleValue(static_cast<std::uint8_t>(bits))));
        return;
    }
    const auto width = static_cast<std::uint32_t>(w), height = static_cast<std::uint32_t>(h);
    const auto samples = static_cast<std::uint8_t>(spp), depth = static_cast<std::uint8_t>(bits);
    if (UseAvx2()) {
        SimdClampUshortAvx2(out, width, height, samples, depth);
    } else if (SimdAllowed()) {
        SimdClampUshortSse(out, width, height, samples, depth);
    } else {
        // Rows of three-sample pixels may be padded, so the walk goes by stride but caps only the
        // n samples of each row.
        const std::size_t n = static_cast<std::size_t>(width) * samples;
        const std::size_t stride = RowStrideSamples<std::uint16_t>(n);
        const auto maxval = static_cast<std::uint16_t>(MaxSampleValue(depth));
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint16_t *p = out + stride * y, *e = p + n; p != e; ++p)
                *p = std::min(*p, maxval);
    }
}

template <typename T> constexpr int kBytes = static_cast<int>(sizeof(T));

// Overloads on the sample type let the IPP paths be written once as templates. Source steps are in
// bytes: the width here, twice the width for 16-bit samples.
IppStatus VngCall(const std::uint8_t* raw, IppRect roi, IppSize size, std::uint8_t* dst, int step, int grid) {
    static const float one[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    return IppDemosaicVngToBgra8u(raw, roi, size, size.width, dst, step, static_cast<IppBayerGrid>(grid),
                                  one);
}
IppStatus VngCall(const std::uint16_t* raw, IppRect roi, IppSize size, std::uint16_t* dst, int step,
                  int grid) {
    static const float one[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    return IppDemosaicVngToBgra16u(raw, roi, size, 2 * size.width, dst, step, static_cast<IppBayerGrid>(grid),
                                   one);
}
IppStatus AhdCall(const std::uint8_t* raw, IppRect roi, IppSize size, std::uint8_t* dst, int step, int grid,
                  std::uint8_t* tmp, int tmpStep) {
    return IppDemosaicAhd8u(raw, roi, size, size.width, dst, step, static_cast<IppBayerGrid>(grid), tmp,
                            tmpStep);
}
IppStatus AhdCall(const std::uint16_t* raw, IppRect roi, IppSize size, std::uint16_t* dst, int step, int grid,
                  std::uint8_t* tmp, int tmpStep) {
    return IppDemosaicAhd16u(raw, roi, size, 2 * size.width, dst, step, static_cast<IppBayerGrid>(grid),
                             reinterpret_cast<std::uint16_t*>(tmp), tmpStep);
}
IppStatus CopyC4C3(const std::uint8_t* s, int ss, std::uint8_t* d, int ds, IppSize z) {
    return IppCopyC4C3_8u(s, ss, d, ds, z);
}
IppStatus CopyC4C3(const std::uint16_t* s, int ss, std::uint16_t* d, int ds, IppSize z) {
    return IppCopyC4C3_16u(s, ss, d, ds, z);
}
IppStatus CopyC3C4(const std::uint8_t* s, int ss, std::uint8_t* d, int ds, IppSize z) {
    return IppCopyC3C4_8u(s, ss, d, ds, z);
}
IppStatus CopyC3C4(const std::uint16_t* s, int ss, std::uint16_t* d, int ds, IppSize z) {
    return IppCopyC3C4_16u(s, ss, d, ds, z);
}

// Builds its channel table from the same colorBGR flag that picks the grid code, so the fallback
// keeps the channel order.
template <typename T>
void OwnVng(const DemosaicIppSettings& s, int pattern, int w, int h, const T* raw, T* out) {
    const BayerChannelTable t = MakeBayerChannelTable(s.colorBGR);
    if constexpr (sizeof(T) == 1)
        DemosaicVngByte(pattern, t.entry, w, h, raw, out, s.bits, s.spp, s.topDown);
    else
        DemosaicVngUshort(pattern, t.entry, w, h, raw, out, s.bits, s.spp, s.topDown);
}

template <typename T>
void OwnBilinear(const DemosaicIppSettings& s, int pattern, int w, int h, const T* raw, T* out) {
    const BayerChannelTable t = MakeBayerChannelTable(s.colorBGR);
    if constexpr (sizeof(T) == 1)
        DemosaicBilinearByte(pattern, t.entry, w, h, raw, out, s.bits, s.spp, s.topDown);
    else
        DemosaicBilinearUshort(pattern, t.entry, w, h, raw, out, s.bits, s.spp, s.topDown);
}

// Has to pass before Reserve and the pointer steps, which rely on a positive width and height.
bool Valid(const DemosaicIppSettings& s, int pattern, int w, int h, const void* raw, const void* out) {
    return raw && out && lvx::demosaic::ValidKernelArgs(pattern, w, h, s.spp);
}

template <typename T>
void VngIpp(DemosaicIppBuffers& buf, const DemosaicIppSettings& s, int pattern, int w, int h, const T* raw,
            T* out) {
    if (!Valid(s, pattern, w, h, raw, out)) return;
    try {
        buf.Reserve(w, h, sizeof(T) == 2);
    } catch (const std::bad_alloc&) {
        // Without the scratch image the own kernel gives the same method.
        OwnVng(s, pattern, w, h, raw, out);
        return;
    }
    const int step4 = 4 * w * kBytes<T>;
    // Fetched after Reserve, which may have replaced the memory.
    T* const scratch = reinterpret_cast<T*>(buf.Scratch());
    T* dst = s.spp == 4 ? out : scratch;
    int step = step4;
    if (!s.topDown) {
        // The step is in bytes, so the pointer moves as bytes: at 640 x 480 with 8-bit samples by
        // 2560 * 479 = 1226240.
        dst = reinterpret_cast<T*>(reinterpret_cast<std::uint8_t*>(dst) +
                                   static_cast<std::ptrdiff_t>(step) * (h - 1));
        step = -step;
    }
    const int grid = IppBayerGridTable[s.colorBGR ? 1 : 0][pattern];
    IppStatus st = VngCall(raw, IppRect{0, 0, w, h}, IppSize{w, h}, dst, step, grid);
    if (st == IppStatus::Ok && s.spp == 3) {
        const int step3 =
            static_cast<int>(sizeof(T) == 1 ? DemosaicStrideByte(w, 3) : DemosaicStrideUshort(w, 3) * 2);
        // Copies from scratch, not dst: the scratch rows are already in stored order, so both
        // steps are positive.
        st = CopyC4C3(scratch, step4, out, step3, IppSize{w, h});
    }
    if (st != IppStatus::Ok) {
        // Starts again from raw, so what IPP left in out is not used. The own kernel is given the
        // depth, hence no clamp follows.
        OwnVng(s, pattern, w, h, raw, out);
        return;
    }
    // The IPP call is not told the depth, so its 16-bit results may exceed it.
    if constexpr (sizeof(T) == 2) ClampToDepth(out, w, h, s.spp, s.bits);
}

template <typename T>
void AhdIpp(DemosaicIppBuffers& buf, const DemosaicIppSettings& s, int pattern, int w, int h, const T* raw,
            T* out) {
    if (!Valid(s, pattern, w, h, raw, out)) return;
    try {
        buf.Reserve(w, h, sizeof(T) == 2);
    } catch (const std::bad_alloc&) {
        OwnBilinear(s, pattern, w, h, raw, out);
        return;
    }
    const int bpp = 24 * kBytes<T>;
    // Row bytes rounded up to a multiple of 4: 5 pixels of 8-bit samples take 15 bytes, and (120 +
    // 31) >> 3 = 18 is cut to 16.
    const int step3 = ((bpp * w + 31) >> 3) & ~3;
    T* const scratch = reinterpret_cast<T*>(buf.Scratch());
    T* dst = s.spp == 3 ? out : scratch;
    int step = step3;
    if (!s.topDown) {
        dst = reinterpret_cast<T*>(reinterpret_cast<std::uint8_t*>(dst) +
                                   static_cast<std::ptrdiff_t>(step) * (h - 1));
        step = -step;
    }
    const int grid = IppBayerGridTable[s.colorBGR ? 0 : 1][pattern];
    // A row of w + 6 pixels in the output's sample count. For three samples, 175 is 6 * 24 + 31
    // and 319 is 6 * 48 + 31, so w = 10 in 8 bits gives 48 bytes; for four samples it gives 64.
    const int tmpStep =
        s.spp == 3 ? (((bpp * w + (sizeof(T) == 1 ? 175 : 319)) >> 3) & ~3) : (4 * w + 24) * kBytes<T>;
    IppStatus st = AhdCall(raw, IppRect{0, 0, w, h}, IppSize{w, h}, dst, step, grid, buf.AhdTemp(), tmpStep);
    if (st == IppStatus::Ok && s.spp == 4)
        st = CopyC3C4(scratch, step3, out, 4 * w * kBytes<T>, IppSize{w, h});
    if (st != IppStatus::Ok) {
        // Here the fallback is the bilinear method, not another AHD.
        OwnBilinear(s, pattern, w, h, raw, out);
        return;
    }
    if constexpr (sizeof(T) == 2) ClampToDepth(out, w, h, s.spp, s.bits);
}

} // namespace

void DemosaicVngIppByte(DemosaicIppBuffers& buffers, const DemosaicIppSettings& s, int pattern, int width,
                        int height, const std::uint8_t* raw, std::uint8_t* out) {
    VngIpp(buffers, s, pattern, width, height, raw, out);
}
void DemosaicVngIppUshort(DemosaicIppBuffers& buffers, const DemosaicIppSettings& s, int pattern, int width,
                          int height, const std::uint16_t* raw, std::uint16_t* out) {
    VngIpp(buffers, s, pattern, width, height, raw, out);
}
void DemosaicAhdIppByte(DemosaicIppBuffers& buffers, const DemosaicIppSettings& s, int pattern, int width,
                        int height, const std::uint8_t* raw, std::uint8_t* out) {
    AhdIpp(buffers, s, pattern, width, height, raw, out);
}
void DemosaicAhdIppUshort(DemosaicIppBuffers& buffers, const DemosaicIppSettings& s, int pattern, int width,
                          int height, const std::uint16_t* raw, std::uint16_t* out) {
    AhdIpp(buffers, s, pattern, width, height, raw, out);
}
