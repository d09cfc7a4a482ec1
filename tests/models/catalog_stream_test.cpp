// Every catalog row with a driver, opened as an application opens it and streamed through changes made
// while it streams: a region of interest set before the start, then a change of bit depth, of speed, of
// software binning and, on the models with the choice, of binning or skipping in the sensor. After each
// change the frames keep coming, cut to the region from the window the device reads and as large as the
// camera reports them (binned where asked). Raw output, small regions and virtual time (the drivers' sleeps
// cost nothing) keep the walk short.
#include "camera/velkor_options.h"
#include "core/runtime/module_globals.h"
#include "platform/clock.h"
#include "sim/catalog_walk.h"
#include "tests/models/camera_fixture.h"
#include "tests/models/stream_helpers.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace camtest;

// After a change: two more frames come (the first may have been read before the change), the device reads
// the region's window as it aligns it now (a model may read the whole resolution in some readouts), and the
// last frame is the region binned by `bin` (each side rounded down to an even number), the size the camera
// reports.
::testing::AssertionResult KeepsStreaming(BaseImpl* cam, sim::FrameCounter& c, const RECT& region,
                                          std::uint32_t bin, const char* change) {
    if (!c.WaitForMore(2, std::chrono::seconds(20)))
        return ::testing::AssertionFailure() << "no frame after " << change;
    RECT a, want{};
    {
        std::lock_guard<std::mutex> g(cam->device->deviceMutex);
        a = cam->device->appliedRoi;
        cam->device->AlignRoi(&want, &cam->device->pendingRoi);
    }
    if (!(a.left == want.left && a.top == want.top && a.right == want.right && a.bottom == want.bottom))
        return ::testing::AssertionFailure()
               << "after " << change << " the window is (" << a.left << ", " << a.top << ", " << a.right
               << ", " << a.bottom << "), not the region's (" << want.left << ", " << want.top << ", "
               << want.right << ", " << want.bottom << ")";
    const auto binned = [bin](std::int32_t side) {
        const std::uint32_t n = static_cast<std::uint32_t>(side) / bin;
        return bin > 1 ? n / 2 * 2 : n;
    };
    const std::uint32_t w = binned(region.right - region.left), h = binned(region.bottom - region.top);
    std::int32_t reportedW = 0, reportedH = 0;
    if (cam->get_FinalSize(&reportedW, &reportedH) != S_OK || reportedW != static_cast<std::int32_t>(w) ||
        reportedH != static_cast<std::int32_t>(h))
        return ::testing::AssertionFailure() << "after " << change << " the camera reports " << reportedW
                                             << " x " << reportedH << " for a region of " << w << " x " << h;
    const VelkorFrameInfo info = c.Info();
    if (info.width != w || info.height != h)
        return ::testing::AssertionFailure() << "after " << change << " frames of " << info.width << " x "
                                             << info.height << " for a region of " << w << " x " << h;
    return ::testing::AssertionSuccess();
}

// A region of at most 480 x 480 inside resolution `index` of a row, on a grid of 240 columns and 12 rows (a
// multiple of every model's grid), away from the resolution's edges where it is large enough.
RECT RegionOf(const ModelInfo& info, std::uint32_t index) {
    const std::int32_t W = static_cast<std::int32_t>(info.res[index].width);
    const std::int32_t H = static_cast<std::int32_t>(info.res[index].height);
    const std::int32_t w = std::min(480, W / 4 * 4), h = std::min(480, H / 12 * 12);
    const std::int32_t x = std::min(240, (W - w) / 4 * 4), y = std::min(240, (H - h) / 12 * 12);
    return RECT{x, y, x + w, y + h};
}

// A camera of `pid` on its model's simulated board in `host`, opened through the id the enumeration gives.
BaseImpl* OpenFromEnumeration(sim::SimHost& host, std::uint16_t pid) {
    sim::SimCamera* c = sim::AddModelCamera(host, pid);
    DeviceEntry entry{};
    return c && sim::FindEnumerated(*c, &entry) ? OpenInternal(entry.id) : nullptr;
}

// Opens the camera of one row, sets a region inside resolution `index`, starts, and changes the bit depth,
// the speed, the software binning and (where the model has the choice) the sensor's skipping while it
// streams; the frames keep their sizes throughout.
void StreamThroughChanges(const ModelTableEntry& entry, std::uint32_t index) {
    const ModelInfo& info = *entry.info;
    sim::SimHost host; // one camera at a time: the enumeration has room for a few only
    sim::ScopedHost useHost(host);
    BaseImpl* cam = OpenFromEnumeration(host, entry.pid[0]);
    ASSERT_NE(cam, nullptr);
    ASSERT_EQ(cam->device->hrusb, S_OK);
    const bool binSkip = (info.flags & ModelFlag::BinSkip) != 0;
    cam->previewIndex = index;
    const RECT region = RegionOf(info, index);
    ASSERT_EQ(cam->put_Roi(static_cast<std::uint32_t>(region.left), static_cast<std::uint32_t>(region.top),
                           static_cast<std::uint32_t>(region.right - region.left),
                           static_cast<std::uint32_t>(region.bottom - region.top)),
              S_OK);
    ASSERT_EQ(cam->put_Option(VELKOR_OPTION_RAW, 1), S_OK);
    sim::FrameCounter c;
    ASSERT_EQ(cam->start(nullptr, &sim::FrameCounter::OnFrame, nullptr, nullptr, &c, nullptr, nullptr,
                         nullptr, 0, 0),
              S_OK);
    EXPECT_TRUE(KeepsStreaming(cam, c, region, 1, "the start"));
    if (info.flags & ModelFlag::HighBitDepth) {
        EXPECT_EQ(cam->put_Option(VELKOR_OPTION_BITDEPTH, 1), S_OK);
        EXPECT_TRUE(KeepsStreaming(cam, c, region, 1, "a bit-depth change"));
    }
    std::uint16_t speed = 0;
    ASSERT_EQ(cam->get_Speed(&speed), S_OK);
    EXPECT_EQ(cam->put_Speed(speed ? 0 : 1), S_OK);
    EXPECT_TRUE(KeepsStreaming(cam, c, region, 1, "a speed change"));
    EXPECT_EQ(cam->put_Option(VELKOR_OPTION_BINNING, 2), S_OK);
    EXPECT_TRUE(KeepsStreaming(cam, c, region, 2, "a binning change"));
    if (binSkip) {
        EXPECT_EQ(cam->put_Skip(1), S_OK);
        EXPECT_TRUE(KeepsStreaming(cam, c, region, 2, "a skip change"));
    }
    EXPECT_EQ(cam->stop(), S_OK);
    EXPECT_EQ(cam->close(), S_OK);
}

// Walks every row with a driver at the resolution `indexOf` picks, leaving out the rows where that is the
// smallest when `skipSmallest` (the walk at the smallest covers them). Answers how many rows streamed.
template <class Pick> std::size_t WalkCatalog(Pick indexOf, bool skipSmallest) {
    plat::VirtualClock clock{1000};
    plat::ScopedClock useClock{clock};
    FewestSlots slots;
    const auto rows = RegisteredModelRows();
    std::size_t streamed = 0;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const ModelTableEntry& entry = rows[row];
        if (!entry.factory) continue;
        const std::uint32_t index = indexOf(*entry.info);
        if (skipSmallest && index == sim::SmallestResolution(*entry.info)) continue;
        SCOPED_TRACE("row " + std::to_string(row) + " " + plat::toUtf8(entry.info->name) + " " +
                     ModelFactoryName(row) + " at resolution " + std::to_string(index));
        StreamThroughChanges(entry, index);
        ++streamed;
    }
    return streamed;
}

// The smallest resolution streams the quickest; on the models with the sensor's binning or skipping choice
// it is the binned readout.
TEST(CatalogStream, EveryRowKeepsStreamingThroughChanges) {
    EXPECT_GT(WalkCatalog([](const ModelInfo& info) { return sim::SmallestResolution(info); }, false), 0u);
}

// Resolution 0, the first of each row, where it is not also the smallest: the readout at full size.
TEST(CatalogStream, EveryRowKeepsStreamingThroughChangesAtResolutionZero) {
    EXPECT_GT(WalkCatalog([](const ModelInfo&) { return 0u; }, true), 0u);
}

} // namespace
