// The whole catalog: every row whose driver is built in opens from a simulated camera found by the
// enumeration, streams a frame through the pipeline at its smallest resolution and closes.
#include "sim/catalog_walk.h"

#include <gtest/gtest.h>

namespace {

TEST(CatalogWalk, EveryRowWithADriverStreams) {
    const std::size_t rows = RegisteredModelRows().size();
    std::size_t withDriver = 0, streamed = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        const sim::RowWalk w = sim::WalkCatalogRow(r, 1);
        if (!w.hasDriver) continue;
        ++withDriver;
        EXPECT_TRUE(w.streamed) << sim::DescribeRowWalk(w);
        if (w.streamed) ++streamed;
    }
    EXPECT_EQ(streamed, withDriver);
    EXPECT_GT(withDriver, 0u);
}

} // namespace
