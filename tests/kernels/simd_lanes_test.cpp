// The lane sets give one operation one meaning on every level: store32 narrows 32-bit lanes into 8-bit and
// 16-bit samples with saturation on the 128-, 256- and 512-bit levels alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "tests/kernels/kernel_test_util.h"

namespace {

// Lane values below 0, inside both sample ranges, between them and above both.
constexpr int kValues = 16;
const std::int32_t kLanes[kValues] = {INT_MIN, -70000, -256,  -1,    0,     1,     200,   255,
                                      256,     1000,   32767, 32768, 40000, 65535, 65536, INT_MAX};

} // namespace

#include "kernels/simd/sse41_region_begin.h"

#include "kernels/simd/lanes128.h"
namespace {
void Store128(std::uint8_t* bytes, std::uint16_t* words) {
    using L = simd_detail::Lanes128;
    for (int i = 0; i < kValues; i += L::kN32) {
        L::store32(bytes + i, L::load32(kLanes + i));
        L::store32(words + i, L::load32(kLanes + i));
    }
}
} // namespace
#include "kernels/simd/sse41_region_end.h"

#include "kernels/simd/avx2_region_begin.h"

#include "kernels/simd/lanes256.h"
namespace {
void Store256(std::uint8_t* bytes, std::uint16_t* words) {
    using L = simd_detail::Lanes256;
    for (int i = 0; i < kValues; i += L::kN32) {
        L::store32(bytes + i, L::load32(kLanes + i));
        L::store32(words + i, L::load32(kLanes + i));
    }
}
} // namespace
#include "kernels/simd/avx2_region_end.h"

#include "kernels/simd/avx512_region_begin.h"

#include "kernels/simd/lanes512.h"
namespace {
void Store512(std::uint8_t* bytes, std::uint16_t* words) {
    using L = simd_detail::Lanes512;
    for (int i = 0; i < kValues; i += L::kN32) {
        L::store32(bytes + i, L::load32(kLanes + i));
        L::store32(words + i, L::load32(kLanes + i));
    }
}
} // namespace
#include "kernels/simd/avx512_region_end.h"

namespace {

TEST(SimdLanes, Store32SaturatesOnEveryLevel) {
    // What the processor can execute, whatever level the detection would pick.
    const kt::CpuCapability cap = kt::ProcessorCapability();
    struct Level {
        const char* name;
        bool present;
        void (*store)(std::uint8_t*, std::uint16_t*);
    } levels[] = {
        {"128-bit", cap.sse41, Store128}, {"256-bit", cap.avx2, Store256}, {"512-bit", cap.avx512, Store512}};
    std::vector<std::uint8_t> wantBytes(kValues);
    std::vector<std::uint16_t> wantWords(kValues);
    for (int i = 0; i < kValues; ++i) {
        wantBytes[i] = static_cast<std::uint8_t>(std::clamp(kLanes[i], 0, 255));
        wantWords[i] = static_cast<std::uint16_t>(std::clamp(kLanes[i], 0, 65535));
    }
    for (const Level& lv : levels) {
        if (!lv.present) {
            std::printf("vector level %s skipped: the processor cannot execute it\n", lv.name);
            continue;
        }
        std::vector<std::uint8_t> bytes(kValues, 0x5A);
        std::vector<std::uint16_t> words(kValues, 0x5A5A);
        lv.store(bytes.data(), words.data());
        EXPECT_EQ(bytes, wantBytes) << lv.name;
        EXPECT_EQ(words, wantWords) << lv.name;
    }
}

} // namespace
