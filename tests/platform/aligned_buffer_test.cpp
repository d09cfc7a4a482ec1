// The owner of aligned blocks: boundaries, zero fill, empty requests and moves.
#include "platform/aligned_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace {

// The address is taken as an integer because a pointer has no remainder: 0x1010 passes for 16 but
// leaves 16 over for 256. A null pointer would normally pass too, so callers check first that a
// block is held.
bool OnBoundary(const void* p, std::size_t alignment) {
    return reinterpret_cast<std::uintptr_t>(p) % alignment == 0;
}

TEST(AlignedBuffer, BlocksLieOnTheirBoundaryAndMoveWithTheirOwner) {
    struct Case {
        std::size_t bytes, alignment;
    };
    // No size here is a multiple of its alignment (257 is 256 + 1), so a size() rounded up to the
    // boundary would fail.
    for (const Case c : {Case{1, 16}, Case{100, 16}, Case{1, 256}, Case{257, 256}, Case{4096 * 3 + 5, 256}}) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes on " << c.alignment);
        plat::AlignedBuffer b;
        ASSERT_TRUE(b.allocateZeroed(c.bytes, c.alignment));
        ASSERT_TRUE(b);
        EXPECT_TRUE(OnBoundary(b.data(), c.alignment));
        EXPECT_EQ(b.size(), c.bytes);
        for (std::size_t i = 0; i < c.bytes; ++i)
            ASSERT_EQ(b.data()[i], 0) << i;
        b.data()[c.bytes - 1] = 7; // the whole request is usable
        // Kept because b gives the pointer up below; equal addresses later show the block was
        // handed on, not copied.
        std::uint8_t* const block = b.data();
        plat::AlignedBuffer moved(std::move(b));
        EXPECT_FALSE(b);
        EXPECT_EQ(b.size(), 0u);
        EXPECT_EQ(moved.data(), block);
        plat::AlignedBuffer assigned;
        ASSERT_TRUE(assigned.allocate(8));
        assigned = std::move(moved); // the block it held goes back
        EXPECT_EQ(assigned.data(), block);
        EXPECT_EQ(assigned.data()[c.bytes - 1], 7);
    }
    plat::AlignedBuffer b;
    ASSERT_TRUE(b.allocate(64));
    EXPECT_TRUE(OnBoundary(b.data(), plat::AlignedBuffer::kAlignment));
    // Nothing asked, nothing held; a reset empties.
    EXPECT_TRUE(b.allocate(0));
    // The 64 bytes held before are gone, though allocate(0) returned true: success alone does not
    // mean there is a block.
    EXPECT_FALSE(b);
    EXPECT_EQ(b.size(), 0u);
    ASSERT_TRUE(b.allocate(64));
    b.reset();
    EXPECT_FALSE(b);
}

} // namespace
