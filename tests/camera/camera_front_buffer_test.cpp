// The front buffers of the capture engine: the slot size for the preview resolution and the size of a sample,
// and the lines the slot pool logs as it is made and freed.
#include "camera/front_buffer.h"
#include "core/catalog/model_info.h"
#include "pipeline/helper/pl_helper.h"
#include "tests/core/config_fixtures.h"
#include "tests/fakes/fake_model.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The budget a model factory hands over is the one for its first resolution (64 x 48 on the fake models):
// (48 + 1) x 64 + 512 bytes on an 8-bit model, twice that plus nothing else on a model with deep formats.
// Such a budget follows the resolution the stream starts with and the bytes of one sample; any other budget
// is the model's own and stays.
TEST(FrontBuffer, SlotBudgetFollowsResolutionAndSampleSize) {
    struct Case {
        const ModelInfo& model;
        std::uint32_t budget, index;
        std::uint8_t sampleBytes;
        std::uint32_t expected;
        const char* what;
    } cases[] = {
        {fakes::ColourTwoFormatModel(), 7296, 1, 2, 2624, "deep model, 32 x 24, 16-bit samples"},
        {fakes::ColourTwoFormatModel(), 7296, 1, 1, 1312, "deep model, 32 x 24, 8-bit samples"},
        {fakes::ColourTwoFormatModel(), 7296, 0, 1, 3648, "deep model, 64 x 48, 8-bit samples"},
        {fakes::ColourTwoFormatModel(), 7000, 1, 2, 7000, "deep model, a budget of its own"},
        {fakes::Native12Model(), 7296, 1, 2, 2624, "sensor-native 12-bit model, 32 x 24"},
        {fakes::ThreeFormatModel(), 7296, 1, 2, 2624, "two-byte YUV samples, 32 x 24"},
        {fakes::Plain8BitModel(), 3648, 1, 1, 1312, "8-bit model, 32 x 24"},
        {fakes::Plain8BitModel(), 3648, 0, 1, 3648, "8-bit model, 64 x 48"},
        {fakes::Plain8BitModel(), 7296, 1, 1, 7296, "8-bit model, a budget of its own"},
    };
    for (const Case& c : cases) {
        FrontBufferImpl fb(c.budget, &c.model);
        cfgtest::LogCapture log;
        fb.init_frontbuffer(c.index, c.sampleBytes);
        EXPECT_EQ(fb.FreeCount(), static_cast<std::size_t>(fb.slotCount)) << c.what;
        FrontBufferSlot* slot = fb.PopFree();
        ASSERT_NE(slot, nullptr) << c.what;
        // Room for the frame trailer comes on top of the budget.
        EXPECT_EQ(slot->bufferBytes, c.expected + PL_FRAME_TRAILER_SLACK) << c.what;
        EXPECT_TRUE(log.contains("init_frontbuffer: frontend = " + std::to_string(fb.slotCount) +
                                 ", size = " + std::to_string(c.expected)))
            << c.what << "\n"
            << log.text();
        fb.fini_frontbuffer();
        EXPECT_TRUE(log.contains("fini_frontbuffer: frontend = " + std::to_string(fb.slotCount))) << c.what;
        EXPECT_EQ(fb.FreeCount(), 0u);
    }
}

} // namespace
