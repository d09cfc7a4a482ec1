/*
 * Works in place or from buffer to buffer on frames the caller owns, and converts setting
 * rectangles and camera bin counts to display terms. Padded row strides tie the frame routines
 * together: each one steps from row to row by stride, not by width, so its buffers must be laid
 * out with the same padding. The 8-bit and 16-bit rescale entry points share one set of templates,
 * which shrink the width first and stretch the height second. Bad sizes or null frames make the
 * frame routines return without writing.
 */
#include "pipeline/util/numeric.h"

#include "core/runtime/cpu_features.h"
#include "kernels/simd/pixel_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Row stride of a processed frame in samples (8-bit rows padded to 4 bytes, 16-bit rows to an even count).
template <class S> std::size_t strideOf(int width, int samples) {
    // A row of 5 pixels with 3 samples holds 15 samples and takes 16 in either type, which is 16
    // bytes for 8-bit and 32 bytes for 16-bit.
    return RowStrideOf<S>(width, samples);
}

template <class S> void shrinkWidth(int srcW, int finalW, int rows, S* dst, const S* src) {
    if (finalW <= 0 || srcW < finalW || rows <= 0) return;
    // Each output pixel averages k neighbours, and the remainder is cut from both sides. From 1290
    // to 640, k is 2 and o is 5, so source pixels 5 to 1284 are used and 5 are dropped at each
    // edge.
    const int k = srcW / finalW;
    const int o = (srcW % finalW) / 2;
    const std::size_t srcStride = strideOf<S>(srcW, 3);
    const std::size_t dstStride = strideOf<S>(finalW, 3);
    for (int i = 0; i < rows; ++i) {
        const S* s = src + srcStride * static_cast<std::size_t>(i);
        S* d = dst + dstStride * static_cast<std::size_t>(i);
        for (int j = 0; j < finalW; ++j) {
            std::uint64_t sum[3] = {0, 0, 0};
            const S* p = s + static_cast<std::size_t>(o + j * k) * 3;
            for (int t = 0; t < k; ++t)
                for (int c = 0; c < 3; ++c)
                    sum[c] += p[t * 3 + c];
            // The division truncates: 10 and 13 average to 11.
            for (int c = 0; c < 3; ++c)
                d[j * 3 + c] = static_cast<S>(sum[c] / static_cast<std::uint64_t>(k));
        }
    }
}

template <class S>
void stretchHeight(int srcRows, int finalRows, int width, S* dst, const S* src, int samples) {
    // The blend below addresses three channels per pixel, so frames with fewer samples are turned
    // away with dst untouched.
    if (srcRows <= 0 || finalRows < srcRows || width <= 0 || samples < 3) return;
    const int m = finalRows / srcRows;
    const std::size_t stride = strideOf<S>(width, samples);
    for (int i = 0; i < finalRows; ++i) {
        // When the heights don't divide evenly, i / m runs past the source and is held to the last
        // row. From 100 to 250 rows, m is 2, and rows 200 to 249 all come from row 99.
        const int r = std::min(i / m, srcRows - 1);
        const S* a = src + stride * static_cast<std::size_t>(r);
        S* d = dst + stride * static_cast<std::size_t>(i);
        if (i % m == 0) {
            // The first row of each group is copied whole, padding included.
            std::memmove(d, a, stride * sizeof(S));
            continue;
        }
        // The last source row has no successor, so it is blended with itself instead of reading
        // past the frame.
        const S* b = r + 1 < srcRows ? a + stride : a;
        for (int x = 0; x < width; ++x) {
            const std::size_t p = static_cast<std::size_t>(x) * static_cast<std::size_t>(samples);
            // The sum is taken in 32 bits because two 16-bit samples can exceed 65535. Every
            // blended row of a group gets the same half-and-half mean, not a graded weight.
            for (int c = 0; c < 3; ++c)
                d[p + c] = static_cast<S>((std::uint32_t{a[p + c]} + b[p + c]) >> 1);
        }
    }
}

template <class S>
void rescale(int finalW, int finalH, int procW, int procH, S* finalFrame, S* procFrame, int samples) {
    if (!finalFrame || !procFrame || finalW <= 0 || finalH <= 0 || procW <= 0 || procH <= 0) return;
    // Equal sizes copy nothing, so the caller must then take the picture from procFrame.
    if (finalW == procW && finalH == procH) return;
    if (procW > finalW && samples == 3) {
        if (finalH == procH) {
            shrinkWidth(procW, finalW, procH, finalFrame, procFrame);
        } else if (finalH > procH) {
            shrinkWidth(procW, finalW, procH, finalFrame, procFrame);
            // The stretch needs a source apart from its destination, so the narrowed rows go back
            // into procFrame, which loses its original picture. They fit, because finalW is
            // smaller than procW here.
            std::memcpy(procFrame, finalFrame,
                        strideOf<S>(finalW, 3) * sizeof(S) * static_cast<std::size_t>(procH));
            stretchHeight(procH, finalH, finalW, finalFrame, procFrame, 3);
        }
    } else if (procW == finalW && finalH > procH) {
        stretchHeight(procH, finalH, finalW, finalFrame, procFrame, samples);
    }
}

} // namespace

void ShrinkWidthRgb24(int srcW, int finalW, int rows, std::uint8_t* dst, const std::uint8_t* src) {
    shrinkWidth(srcW, finalW, rows, dst, src);
}

void StretchHeight(int srcRows, int finalRows, int width, std::uint8_t* dst, const std::uint8_t* src,
                   int samples) {
    stretchHeight(srcRows, finalRows, width, dst, src, samples);
}

void RescaleOutput(int finalW, int finalH, int procW, int procH, std::uint8_t* finalFrame,
                   std::uint8_t* procFrame, int samples) {
    rescale(finalW, finalH, procW, procH, finalFrame, procFrame, samples);
}

void RescaleOutputUshort(int finalW, int finalH, int procW, int procH, std::uint16_t* finalFrame,
                         std::uint16_t* procFrame, int samples) {
    rescale(finalW, finalH, procW, procH, finalFrame, procFrame, samples);
}

void NegativeByte(std::uint8_t* frame, int width, int height, int samples, bool useSimd) {
    if (!frame || width <= 0 || height <= 0 || samples <= 0) return;
    // The plain loop takes over for more than four samples per pixel, whatever useSimd says.
    if (useSimd && samples <= 4) {
        if (g_cpuAVX2)
            SimdNegativeByteAvx2(frame, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                 static_cast<std::uint8_t>(samples));
        else
            SimdNegativeByteSse(frame, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                static_cast<std::uint8_t>(samples));
        return;
    }
    // The loop covers n samples while rows advance by stride, which keeps the padding bytes as
    // they were.
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(samples);
    const std::size_t stride = RowBytes8(width, samples);
    for (int i = 0; i < height; ++i) {
        std::uint8_t* row = frame + stride * static_cast<std::size_t>(i);
        for (std::size_t j = 0; j < n; ++j)
            row[j] = static_cast<std::uint8_t>(255 - row[j]);
    }
}

void NegativeUshort(std::uint16_t* frame, int width, int height, int samples, int bitDepth, bool useSimd) {
    if (!frame || width <= 0 || height <= 0 || samples <= 0) return;
    if (useSimd && samples <= 4) {
        const auto bits = static_cast<std::uint8_t>(std::clamp(bitDepth, 0, 16));
        if (g_cpuAVX2)
            SimdNegativeUshortAvx2(frame, static_cast<std::uint32_t>(width),
                                   static_cast<std::uint32_t>(height), static_cast<std::uint8_t>(samples),
                                   bits);
        else
            SimdNegativeUshortSse(frame, static_cast<std::uint32_t>(width),
                                  static_cast<std::uint32_t>(height), static_cast<std::uint8_t>(samples),
                                  bits);
        return;
    }
    // A depth of 12 gives 4095, so a sample of 1000 becomes 3095. Samples are expected not to
    // exceed maxval, since the subtraction is unsigned and would wrap.
    const std::uint32_t maxval = 0xFFFFu >> (16 - std::clamp(bitDepth, 0, 16));
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(samples);
    const std::size_t stride = RowSamples16(width, samples);
    for (int i = 0; i < height; ++i) {
        std::uint16_t* row = frame + stride * static_cast<std::size_t>(i);
        for (std::size_t j = 0; j < n; ++j)
            row[j] = static_cast<std::uint16_t>(maxval - row[j]);
    }
}

void ShiftToByte(const std::uint16_t* src, std::uint8_t* dst, int width, int height, int samples,
                 int bitDepth, bool useSimd) {
    if (!src || !dst || width <= 0 || height <= 0 || samples <= 0) return;
    // The kernel can answer false, and the plain loop below then does the conversion.
    if (useSimd && samples <= 4 && bitDepth >= 8 && bitDepth <= 16 &&
        SimdShiftToByte(src, dst, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                        static_cast<std::uint8_t>(samples), static_cast<std::uint8_t>(bitDepth)))
        return;
    // At 12 bits the shift is 4 and 4095 becomes 255. Depths of 8 or less shift by 0, so the low
    // byte is kept as it is.
    const int shift = std::clamp(bitDepth - 8, 0, 8);
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(samples);
    const std::size_t s8 = RowBytes8(width, samples);
    const std::size_t s16 = RowSamples16(width, samples);
    // Read through bytes: in place, byte j of row i lies at or before the first byte of its own sample, so
    // every sample is read before anything overwrites it.
    const std::uint8_t* in = reinterpret_cast<const std::uint8_t*>(src);
    for (int i = 0; i < height; ++i) {
        // s16 counts samples, hence the factor 2 to step in bytes. Each sample is put together low
        // byte first.
        const std::uint8_t* srow = in + s16 * 2 * static_cast<std::size_t>(i);
        std::uint8_t* drow = dst + s8 * static_cast<std::size_t>(i);
        for (std::size_t j = 0; j < n; ++j) {
            const unsigned v =
                static_cast<unsigned>(srow[2 * j]) | (static_cast<unsigned>(srow[2 * j + 1]) << 8);
            drow[j] = static_cast<std::uint8_t>(v >> shift);
        }
    }
}

int MaxBitDepthOfFormats(const std::uint8_t supported[12]) {
    if (!supported) return 8;
    // Tests run from the deepest format down, so the first hit is the maximum: with entries 1 and
    // 4 both set the answer is 16.
    if (supported[4]) return 16;
    if (supported[3]) return 14;
    if (supported[2] || supported[10]) return 12;
    if (supported[1]) return 10;
    return 8;
}

bool IsIdentityMatrix(const double m[9]) {
    // No matrix counts as the identity, so a caller can treat null as nothing to apply.
    if (!m) return true;
    constexpr double eps = 1.1920928955078125e-7;
    for (int i = 0; i < 9; ++i) {
        // Indexes 0, 4 and 8 are the diagonal.
        const double want = (i % 4 == 0) ? 1.0 : 0.0;
        // Written as a negated comparison so that a NaN element fails the test; fabs(...) > eps
        // would let it pass.
        if (!(std::fabs(m[i] - want) <= eps)) return false;
    }
    return true;
}

namespace {
std::int32_t toPixel(std::int64_t size, std::int32_t v) {
    if (v < 0) return 0;
    // Adding half the divisor rounds to the nearest pixel, in 64 bits because the product outgrows
    // 32. For size 1920 and v 5000000 the result is 960.
    return static_cast<std::int32_t>((size * v + 5000000) / 10000000);
}
std::int32_t toSetting(std::int64_t size, std::int32_t e) {
    if (size <= 0) return 0;
    // Inverse of toPixel, again rounded to nearest: pixel 960 of 1920 gives 5000000.
    const std::uint64_t v = (static_cast<std::uint64_t>(static_cast<std::int64_t>(e)) * 10000000u +
                             static_cast<std::uint64_t>(size) / 2) /
                            static_cast<std::uint64_t>(size);
    return v > 0xFFFFFFFFu ? 0 : static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}
} // namespace

void NormalizeRect(int width, int height, RECT* out, const RECT& in) {
    if (!out) return;
    // Holding the maximum at 0 or above keeps the clamp bounds in order for an empty frame. A
    // full-width right edge of 10000000 on 1920 pixels maps to 1920 and is clamped to 1919.
    const std::int32_t wmax = std::max(width - 1, 0);
    const std::int32_t hmax = std::max(height - 1, 0);
    std::int32_t l = std::clamp(toPixel(width, in.left), 0, wmax);
    std::int32_t t = std::clamp(toPixel(height, in.top), 0, hmax);
    std::int32_t r = std::clamp(toPixel(width, in.right), 0, wmax);
    std::int32_t b = std::clamp(toPixel(height, in.bottom), 0, hmax);
    // Reversed edges are swapped rather than rejected. Results are stored only after all of `in`
    // has been read, so out may point at the same rectangle.
    if (r < l) std::swap(l, r);
    if (b < t) std::swap(t, b);
    out->left = l;
    out->top = t;
    out->right = r;
    out->bottom = b;
}

RECT RectToSetting(int width, int height, const RECT& in) {
    // One unusable dimension zeroes the whole rectangle, not just its own axis.
    if (width <= 0 || height <= 0) return RECT{0, 0, 0, 0};
    // A negative edge wraps in unsigned arithmetic to a value above 32 bits and gives 0, as does a
    // result that does not fit 32 bits.
    RECT r;
    r.left = toSetting(width, in.left);
    r.top = toSetting(height, in.top);
    r.right = toSetting(width, in.right);
    r.bottom = toSetting(height, in.bottom);
    return r;
}

void CameraHistogramToDisplay(const std::uint8_t* block, int width, int height, float display[4][256]) {
    if (!block || !display || width <= 0 || height <= 0) return;
    // The block must reach past its bins to the validity byte. When bit 0 is clear, display keeps
    // its earlier contents.
    if ((block[kCameraStatsValidOffset] & 1) == 0) return;
    // The product is formed in 64 bits before the conversion. On a 1920 x 1080 frame a count of
    // 20736 becomes 0.01.
    const float n = static_cast<float>(static_cast<std::int64_t>(width) * height);
    for (int i = 0; i < 256; ++i) {
        // Bin i is read low byte first from bytes i * 8 to i * 8 + 7, which needs no alignment of
        // the block.
        std::uint64_t c = 0;
        for (int b = 0; b < 8; ++b)
            c |= static_cast<std::uint64_t>(block[i * 8 + b]) << (8 * b);
        const float v = static_cast<float>(c) / n;
        for (int k = 0; k < 4; ++k)
            display[k][i] = v;
    }
}
