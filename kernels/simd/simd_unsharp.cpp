// Unsharp combine: out = v + ((k * (v - b)) >> 7) where |v - b| > threshold, clamped to the sample range.
#include <immintrin.h>

#include <cstring>

#include "core/runtime/cpu_features.h"
#include "kernels/simd/pixel_kernels.h"
#include "kernels/simd/simd_runs.h"
#include "kernels/simd/unsharp_rule.h"

namespace {

// The samples of a run the combine leaves alone: with spp samples a pixel of which the first `channels` are
// sharpened, sample i of a run (runs start at a pixel) is kept when i % spp >= channels. The pattern holds
// all-ones bytes for kept samples, long enough for one vector of samples at any phase of a pixel.
template <class T> class KeptSamples {
  public:
    // spp must not be 0, since it is the divisor of every remainder here. With spp 4 and channels
    // 3 the pattern repeats 0, 0, 0, kept; memset fills all bytes of a sample, so the mask is
    // whole for 16-bit samples too. With channels >= spp nothing is kept.
    KeptSamples(std::uint8_t spp, std::uint8_t channels)
        : spp_(spp), channels_(channels), any_(channels < spp) {
        for (std::size_t j = 0; j < kSamples; ++j)
            std::memset(pattern_ + j * sizeof(T), j % spp_ >= channels_ ? 0xFF : 0, sizeof(T));
    }
    bool any() const { return any_; }
    bool kept(std::size_t i) const { return i % spp_ >= channels_; }
    // The pattern of the vector whose first sample is sample i of the run.
    const void* at(std::size_t i) const { return pattern_ + (i % spp_) * sizeof(T); }

  private:
    // A vector of 32 byte samples that starts at phase p of a pixel reads pattern entries p to p +
    // 31, so 36 entries serve phases 0 to 4. Wider vectors or more samples a pixel need a longer
    // pattern.
    static constexpr std::size_t kSamples = 32 + 4;
    std::size_t spp_, channels_;
    bool any_;
    std::uint8_t pattern_[kSamples * sizeof(T)];
};

// 8-bit samples in 16-bit lanes: d = v - b lies within +-255, so for |k| <= kWordFactor both k * d >> 7 (the
// 32-bit product's bits 7 to 22, from its low and high halves) and v plus it fit one lane.
constexpr std::int32_t kWordFactor = 16000;

// The threshold for |d| <= 255: one above 255 sharpens nothing, one below 0 everything.
inline std::int32_t WordThreshold(std::int32_t t) {
    // Clamping first keeps the callers' cast to short from changing the comparison: 70000 becomes
    // 255, which no |d| exceeds, and -5 becomes -1, which even |d| = 0 exceeds.
    return t < -1 ? -1 : (t > 255 ? 255 : t);
}

__attribute__((target("avx2"))) inline __m256i Widen(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Returns signed words that are not yet clamped; the caller's unsigned pack brings them into
// 0..255. t must come from WordThreshold and k must lie within kWordFactor, otherwise the lanes
// can overflow.
__attribute__((target("avx2"))) inline __m256i CombineWords(__m256i v, __m256i b, __m256i k, __m256i t) {
    const __m256i d = _mm256_sub_epi16(v, b);
    const __m256i lo = _mm256_mullo_epi16(d, k), hi = _mm256_mulhi_epi16(d, k);
    // Joins the two halves of the product into the shifted word. For d = -10 and k = 64 the
    // product is -640: hi = 0xFFFF gives 0xFE00, lo = 0xFD80 gives 0x01FB, and together they are
    // 0xFFFB, which is -5.
    const __m256i sharp = _mm256_or_si256(_mm256_slli_epi16(hi, 9), _mm256_srli_epi16(lo, 7));
    const __m256i mask = _mm256_cmpgt_epi16(_mm256_abs_epi16(d), t);
    // Where |d| is within the threshold the mask clears the correction, so v is added to 0 and
    // comes back unchanged.
    return _mm256_add_epi16(v, _mm256_and_si256(sharp, mask));
}

// The sharpened sample is clamped; a sample within the threshold keeps its value, even one above maxval.
__attribute__((target("avx2"), always_inline)) inline __m256i CombineLanes(__m256i v, __m256i b, __m256i k,
                                                                           __m256i t, __m256i maxv) {
    const __m256i d = _mm256_sub_epi32(v, b);
    // The low 32 bits of the product are kept, so a large k wraps just as in UnsharpSample; the
    // vector part and the scalar tail of a run therefore agree.
    const __m256i sharp = _mm256_srai_epi32(_mm256_mullo_epi32(d, k), 7);
    const __m256i mask = _mm256_cmpgt_epi32(_mm256_abs_epi32(d), t);
    const __m256i out =
        _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(v, sharp), _mm256_setzero_si256()), maxv);
    // The choice is made after the clamp so that a sample within the threshold skips it. The mask
    // is all ones or all zeros in a lane, so the bytewise blend takes whole lanes.
    return _mm256_blendv_epi8(v, out, mask);
}

// Stores one vector of the run at sample i, leaving the samples the combine keeps as they are.
template <class T>
__attribute__((target("avx2"))) inline void StoreSharpened(T* d, std::size_t i, __m256i w,
                                                           const KeptSamples<T>& kept) {
    __m256i* out = reinterpret_cast<__m256i*>(d + i);
    // Kept samples are read from the destination and written back, not copied from the source: the
    // caller must already have in dst the values it wants there. Without kept samples the extra
    // load and blend are skipped.
    if (kept.any())
        w = _mm256_blendv_epi8(w, _mm256_loadu_si256(out),
                               _mm256_loadu_si256(static_cast<const __m256i*>(kept.at(i))));
    _mm256_storeu_si256(out, w);
}

// The plain rule from sample i to the end of the run.
template <class T>
inline void CombineTail(const T* s, const T* bl, T* d, std::size_t i, std::size_t n,
                        const KeptSamples<T>& kept, std::int32_t k, std::int32_t t, std::int32_t maxval) {
    // i is still counted from the start of the run, so the tail continues the pixel phase where
    // the vector loop stopped. Kept samples are not written at all.
    for (; i < n; ++i)
        if (!kept.kept(i)) d[i] = UnsharpSample<T>(s[i], bl[i], k, t, maxval);
}

__attribute__((target("avx2"))) void UnsharpByteAvx2(const std::uint8_t* s, const std::uint8_t* bl,
                                                     std::uint8_t* d, std::size_t n,
                                                     const KeptSamples<std::uint8_t>& kept, std::int32_t k,
                                                     std::int32_t t) {
    const __m256i kv = _mm256_set1_epi32(k), tv = _mm256_set1_epi32(t), maxv = _mm256_set1_epi32(255);
    // Two rounds of packing inside 128-bit lanes leave the low halves of q[0] to q[3] in dwords 0
    // to 3 and their high halves in 4 to 7; this order pairs them again as 0, 4, 1, 5 and so on.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    std::size_t i = 0;
    // Small factors take the 16-bit path, which handles 16 samples per vector. At the limit, 16000
    // * 255 >> 7 is 31875, and adding v = 255 gives 32130, still below 32767.
    if (k >= -kWordFactor && k <= kWordFactor) {
        const __m256i kw = _mm256_set1_epi16(static_cast<short>(k));
        const __m256i tw = _mm256_set1_epi16(static_cast<short>(WordThreshold(t)));
        for (; i + 32 <= n; i += 32) {
            const __m256i q0 = CombineWords(Widen(s + i), Widen(bl + i), kw, tw);
            const __m256i q1 = CombineWords(Widen(s + i + 16), Widen(bl + i + 16), kw, tw);
            // The unsigned pack is also the clamp: negative words become 0 and those above 255
            // become 255. The permutation then undoes its lane order.
            StoreSharpened(d, i, _mm256_permute4x64_epi64(_mm256_packus_epi16(q0, q1), 0xD8), kept);
        }
    }
    // Reached with whole blocks left only when k is outside the word range; after the loop above,
    // i is already past the last whole block and this one does not run.
    for (; i + 32 <= n; i += 32) {
        __m256i q[4];
        for (int j = 0; j < 4; ++j) {
            const __m256i v =
                _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i + 8 * j)));
            const __m256i b =
                _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bl + i + 8 * j)));
            q[j] = CombineLanes(v, b, kv, tv, maxv);
        }
        // CombineLanes has left every lane within 0..255, so both packs only narrow and do not
        // alter a value.
        const __m256i w =
            _mm256_packus_epi16(_mm256_packus_epi32(q[0], q[1]), _mm256_packus_epi32(q[2], q[3]));
        StoreSharpened(d, i, _mm256_permutevar8x32_epi32(w, order), kept);
    }
    CombineTail(s, bl, d, i, n, kept, k, t, 255);
}

__attribute__((target("avx2"))) void UnsharpUshortAvx2(const std::uint16_t* s, const std::uint16_t* bl,
                                                       std::uint16_t* d, std::size_t n,
                                                       const KeptSamples<std::uint16_t>& kept, std::int32_t k,
                                                       std::int32_t t, std::int32_t maxval) {
    // 16-bit samples have no word path: d alone can reach +-65535, which does not fit a signed
    // 16-bit lane.
    const __m256i kv = _mm256_set1_epi32(k), tv = _mm256_set1_epi32(t), maxv = _mm256_set1_epi32(maxval);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i va = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
        const __m256i vb =
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8)));
        const __m256i ba = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bl + i)));
        const __m256i bb =
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bl + i + 8)));
        const __m256i qa = CombineLanes(va, ba, kv, tv, maxv);
        const __m256i qb = CombineLanes(vb, bb, kv, tv, maxv);
        // The pack saturates at 65535, not at maxval, so a sample above maxval that stayed within
        // the threshold passes through whole.
        StoreSharpened(d, i, _mm256_permute4x64_epi64(_mm256_packus_epi32(qa, qb), 0xD8), kept);
    }
    CombineTail(s, bl, d, i, n, kept, k, t, maxval);
}

// The 128-bit twin of the overload above, with the same limits on k and t. Change both together,
// or the result will depend on the CPU.
__attribute__((target("sse4.1"))) inline __m128i CombineWords(__m128i v, __m128i b, __m128i k, __m128i t) {
    const __m128i d = _mm_sub_epi16(v, b);
    const __m128i lo = _mm_mullo_epi16(d, k), hi = _mm_mulhi_epi16(d, k);
    const __m128i sharp = _mm_or_si128(_mm_slli_epi16(hi, 9), _mm_srli_epi16(lo, 7));
    const __m128i mask = _mm_cmpgt_epi16(_mm_abs_epi16(d), t);
    return _mm_add_epi16(v, _mm_and_si128(sharp, mask));
}

template <class T>
__attribute__((target("sse4.1"))) inline void StoreSharpened(T* d, std::size_t i, __m128i w,
                                                             const KeptSamples<T>& kept) {
    __m128i* out = reinterpret_cast<__m128i*>(d + i);
    // The same rule as in the 256-bit overload: kept samples retain what the destination held,
    // here 16 bytes at a time.
    if (kept.any())
        w = _mm_blendv_epi8(w, _mm_loadu_si128(out),
                            _mm_loadu_si128(static_cast<const __m128i*>(kept.at(i))));
    _mm_storeu_si128(out, w);
}

__attribute__((target("sse4.1"))) void UnsharpByteSse41(const std::uint8_t* s, const std::uint8_t* bl,
                                                        std::uint8_t* d, std::size_t n,
                                                        const KeptSamples<std::uint8_t>& kept, std::int32_t k,
                                                        std::int32_t t) {
    std::size_t i = 0;
    // There is no 32-bit loop on this level. For a factor outside the word range i stays 0 and
    // CombineTail handles the whole run, slower but by the same rule.
    if (k >= -kWordFactor && k <= kWordFactor) {
        const __m128i kv = _mm_set1_epi16(static_cast<short>(k));
        const __m128i tv = _mm_set1_epi16(static_cast<short>(WordThreshold(t)));
        const __m128i zero = _mm_setzero_si128();
        for (; i + 16 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bl + i));
            // Interleaving with zero widens the bytes to words, low eight and then high eight.
            // With a single 128-bit lane the pack below restores the order by itself, so no
            // permutation follows.
            const __m128i q0 = CombineWords(_mm_unpacklo_epi8(v, zero), _mm_unpacklo_epi8(b, zero), kv, tv);
            const __m128i q1 = CombineWords(_mm_unpackhi_epi8(v, zero), _mm_unpackhi_epi8(b, zero), kv, tv);
            StoreSharpened(d, i, _mm_packus_epi16(q0, q1), kept);
        }
    }
    CombineTail(s, bl, d, i, n, kept, k, t, 255);
}

// Follows CombineLanes step by step on four lanes, including the wrapping product and the choice
// after the clamp; the two have to stay alike.
__attribute__((target("sse4.1"))) inline __m128i CombineLanesSse41(__m128i v, __m128i b, __m128i k, __m128i t,
                                                                   __m128i maxv) {
    const __m128i d = _mm_sub_epi32(v, b);
    const __m128i sharp = _mm_srai_epi32(_mm_mullo_epi32(d, k), 7);
    const __m128i mask = _mm_cmpgt_epi32(_mm_abs_epi32(d), t);
    const __m128i out = _mm_min_epi32(_mm_max_epi32(_mm_add_epi32(v, sharp), _mm_setzero_si128()), maxv);
    return _mm_blendv_epi8(v, out, mask);
}

__attribute__((target("sse4.1"))) void UnsharpUshortSse41(const std::uint16_t* s, const std::uint16_t* bl,
                                                          std::uint16_t* d, std::size_t n,
                                                          const KeptSamples<std::uint16_t>& kept,
                                                          std::int32_t k, std::int32_t t,
                                                          std::int32_t maxval) {
    const __m128i kv = _mm_set1_epi32(k), tv = _mm_set1_epi32(t), maxv = _mm_set1_epi32(maxval);
    const __m128i zero = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bl + i));
        const __m128i qa =
            CombineLanesSse41(_mm_unpacklo_epi16(v, zero), _mm_unpacklo_epi16(b, zero), kv, tv, maxv);
        const __m128i qb =
            CombineLanesSse41(_mm_unpackhi_epi16(v, zero), _mm_unpackhi_epi16(b, zero), kv, tv, maxv);
        // Both inputs hold values within 0..65535, so the unsigned pack narrows them without loss
        // and in order.
        StoreSharpened(d, i, _mm_packus_epi32(qa, qb), kept);
    }
    CombineTail(s, bl, d, i, n, kept, k, t, maxval);
}

// Runs the body over each run of the frame (the whole frame when its rows carry no padding, else each row's
// samples): the row padding is not written.
template <class T, class Body>
bool CombineRuns(const T* src, const T* blurred, T* dst, std::uint32_t width, std::uint32_t height,
                 std::uint8_t spp, std::uint8_t channels, Body body) {
    // Has to come before KeptSamples is built, since its constructor divides by spp. There is
    // nothing to sharpen, so the call counts as done.
    if (spp == 0) return true;
    const KeptSamples<T> kept(spp, channels);
    // The same offset is applied to all three buffers, so they must share one row layout. The body
    // counts samples from 0 again in each run, which suits the kept pattern because a run starts
    // at a pixel.
    simd_detail::ForEachRunAt<T>(width, height, spp, [&](std::size_t at, std::size_t n) {
        body(src + at, blurred + at, dst + at, n, kept);
    });
    return true;
}

} // namespace

// False means that the CPU has neither level and dst is untouched. As an example of the rule, v =
// 100, b = 80, k = 128 and threshold 5 give d = 20, a correction of 2560 >> 7 = 20 and the output
// 120.
bool SimdUnsharpByte(const std::uint8_t* src, const std::uint8_t* blurred, std::uint8_t* dst,
                     std::uint32_t width, std::uint32_t height, std::uint8_t spp, std::uint8_t channels,
                     std::int32_t k, std::int32_t threshold) {
    using Kept = KeptSamples<std::uint8_t>;
    void (*body)(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t, const Kept&,
                 std::int32_t, std::int32_t);
    if (g_cpuAVX2)
        body = UnsharpByteAvx2;
    else if (g_cpuSSE41)
        body = UnsharpByteSse41;
    else
        return false;
    // The lambda adds k and threshold to what CombineRuns passes; the upper limit of 255 is fixed
    // inside the byte bodies.
    return CombineRuns(src, blurred, dst, width, height, spp, channels,
                       [&](const std::uint8_t* s, const std::uint8_t* b, std::uint8_t* d, std::size_t n,
                           const Kept& kept) { body(s, b, d, n, kept, k, threshold); });
}

bool SimdUnsharpUshort(const std::uint16_t* src, const std::uint16_t* blurred, std::uint16_t* dst,
                       std::uint32_t width, std::uint32_t height, std::uint8_t spp, std::uint8_t channels,
                       std::uint8_t bitDepth, std::int32_t k, std::int32_t threshold) {
    using Kept = KeptSamples<std::uint16_t>;
    void (*body)(const std::uint16_t*, const std::uint16_t*, std::uint16_t*, std::size_t, const Kept&,
                 std::int32_t, std::int32_t, std::int32_t);
    if (g_cpuAVX2)
        body = UnsharpUshortAvx2;
    else if (g_cpuSSE41)
        body = UnsharpUshortSse41;
    else
        return false;
    // The clamp limit depends on the bit depth, not on the 16-bit storage, so it is worked out
    // once here and handed to every run.
    const auto maxval = static_cast<std::int32_t>(MaxSampleValue(bitDepth));
    return CombineRuns(src, blurred, dst, width, height, spp, channels,
                       [&](const std::uint16_t* s, const std::uint16_t* b, std::uint16_t* d, std::size_t n,
                           const Kept& kept) { body(s, b, d, n, kept, k, threshold, maxval); });
}
