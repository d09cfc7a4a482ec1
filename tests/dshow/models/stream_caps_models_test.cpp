// Every capability the stream configuration would offer for simulated cameras of several models, chosen as
// a capture client chooses: each size finds its own capability and no other, each media type's interval lies
// in its capability's range, and so do the nominal rate and any slower one down to the longest exposure.
#include "camera/base_impl.h"
#include "camera/enum/enum_device.h"
#include "core/catalog/model_table.h"
#include "dshow/logic/rgb24_math.h"
#include "dshow/logic/stream_caps.h"
#include "sim/boards/model_boards.h"
#include "sim/catalog_walk.h"
#include "sim/sim_camera.h"
#include "tests/dshow/client_choice.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

struct Capability {
    std::int32_t width, height;
    std::uint32_t fps;
    dshowtest::Offered offered;
};

// The capabilities of a camera of `pid` as the filter builds them; empty when it does not open.
std::vector<Capability> CapabilitiesOf(std::uint16_t pid, std::int64_t* longestUs) {
    std::vector<Capability> caps;
    sim::SimHost host;
    sim::ScopedHost use(host);
    sim::SimCamera* sc = sim::AddModelCamera(host, pid);
    DeviceEntry entry{};
    if (!sc || !sim::FindEnumerated(*sc, &entry)) return caps;
    BaseImpl* cam = OpenInternal(entry.id);
    if (!cam) return caps;
    std::uint32_t shortest = 0, longest = 0, usual = 0;
    const bool known = SUCCEEDED(cam->get_ExpoTimeRange(&shortest, &longest, &usual));
    *longestUs = known ? longest : -1;
    for (std::uint32_t i = 0; i < cam->get_ResolutionNumber(); ++i) {
        std::int32_t w = 0, h = 0;
        if (FAILED(cam->get_Resolution(i, &w, &h))) continue;
        const auto fps = static_cast<std::uint32_t>(cam->get_NominalFrameRateOf(i));
        const dshow::CapabilityRange r = dshow::StreamCapability(w, h, fps, known, longest);
        const dshowtest::Offered offered{r.minWidth,  r.minHeight,        r.maxWidth,
                                         r.maxHeight, r.minFrameInterval, r.maxFrameInterval};
        caps.push_back({w, h, fps, offered});
    }
    cam->close();
    return caps;
}

// One product id of each model driver that has a simulated board, up to `most`.
std::vector<std::uint16_t> SeveralModels(std::size_t most) {
    std::vector<std::uint16_t> pids;
    std::set<std::string> seen;
    const auto rows = RegisteredModelRows();
    for (std::size_t r = 0; r < rows.size() && pids.size() < most; ++r) {
        const char* driver = ModelFactoryName(r);
        if (!rows[r].info || !rows[r].factory || !driver || seen.count(driver)) continue;
        for (std::uint16_t pid : rows[r].pid) {
            if (pid == 0 || !sim::HasModelBoard(pid)) continue;
            seen.insert(driver);
            pids.push_back(pid);
            break;
        }
    }
    return pids;
}

TEST(StreamCapsOfModels, AClientChoosesEverySizeAndEveryRateUpToTheNominalOne) {
    const std::vector<std::uint16_t> pids = SeveralModels(6);
    ASSERT_GE(pids.size(), 3u);
    for (std::uint16_t pid : pids) {
        SCOPED_TRACE(testing::Message() << "product id 0x" << std::hex << pid);
        std::int64_t longestUs = 0;
        const std::vector<Capability> caps = CapabilitiesOf(pid, &longestUs);
        ASSERT_FALSE(caps.empty());
        ASSERT_GT(longestUs, 0); // every model states its exposure range
        for (std::size_t i = 0; i < caps.size(); ++i) {
            const Capability& c = caps[i];
            SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.fps << " fps");
            // The client asks for each size: it finds this capability and no capability of another size.
            for (const Capability& other : caps) {
                const bool same = other.width == c.width && other.height == c.height;
                EXPECT_EQ(dshowtest::SizeChosen(other.offered, c.width, c.height), same);
            }
            // The media type's interval, the nominal rate, and slower rates down to the longest exposure.
            const std::int64_t avg = dshow::AverageTimePerFrame(c.fps);
            EXPECT_TRUE(dshowtest::IntervalChosen(c.offered, avg));
            const double nominal = c.fps ? c.fps : 30;
            EXPECT_TRUE(dshowtest::RateChosen(c.offered, nominal));
            if (nominal >= 10) {
                EXPECT_TRUE(dshowtest::RateChosen(c.offered, 10));
            }
            EXPECT_TRUE(dshowtest::RateChosen(c.offered, nominal / 2));
            // One frame per longest exposure is the slowest rate on offer.
            const double slowest = 1e6 / static_cast<double>(longestUs);
            if (slowest * 1.01 <= nominal) {
                EXPECT_TRUE(dshowtest::RateChosen(c.offered, slowest * 1.01));
            }
            EXPECT_FALSE(dshowtest::RateChosen(c.offered, slowest * 0.99));
        }
    }
}

} // namespace
