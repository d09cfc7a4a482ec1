// A camera of each model line unplugged while it streams, as an application sees it: the data callback gets
// one call without data, then the event callback gets EVENT_DEVICEGONE (0x81) once; the camera reports the
// device gone, and stop and close return.
#include "platform/clock.h"
#include "tests/models/camera_fixture.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace camtest;

struct Unplugged {
    std::mutex m;
    std::condition_variable cv;
    int frames = 0, empty = 0;
    std::vector<std::uint32_t> events;

    static void OnFrame(const void* data, const VelkorFrameInfo*, std::int32_t, void* ctx) {
        auto* u = static_cast<Unplugged*>(ctx);
        std::lock_guard<std::mutex> g(u->m);
        ++(data ? u->frames : u->empty);
        u->cv.notify_all();
    }
    static void OnEvent(std::uint32_t code, void* ctx) {
        auto* u = static_cast<Unplugged*>(ctx);
        std::lock_guard<std::mutex> g(u->m);
        u->events.push_back(code);
        u->cv.notify_all();
    }
    template <class P> bool waitFor(P pred) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(30), pred);
    }
    int count(std::uint32_t code) {
        std::lock_guard<std::mutex> g(m);
        return static_cast<int>(std::count(events.begin(), events.end(), code));
    }
};

// The first product id of the catalog row built by `factory`; 0 when there is none.
std::uint16_t FirstProductOf(std::string_view factory) {
    const auto rows = RegisteredModelRows();
    for (std::size_t row = 0; row < rows.size(); ++row)
        if (rows[row].factory && ModelFactoryName(row) && factory == ModelFactoryName(row))
            return rows[row].pid[0];
    return 0;
}

// One model of each simulated board, by the factory of its catalog row.
class CameraUnplug : public CameraTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CameraUnplug, TheDeviceGoneReachesTheApplication) {
    plat::VirtualClock clock{1000};
    plat::ScopedClock useClock{clock};
    const std::uint16_t pid = FirstProductOf(GetParam());
    ASSERT_NE(pid, 0);
    sim::SimCamera* sc = nullptr;
    BaseImpl* cam = OpenModel(pid, &sc);
    ASSERT_NE(cam, nullptr);
    cam->previewIndex = sim::SmallestResolution(*cam->model);
    Unplugged u;
    ASSERT_EQ(cam->start(nullptr, &Unplugged::OnFrame, nullptr, nullptr, &u, &Unplugged::OnEvent, &u, nullptr,
                         0, 0),
              S_OK);
    EXPECT_TRUE(u.waitFor([&] { return u.frames >= 2; }));
    sc->remove();
    EXPECT_TRUE(u.waitFor([&] { return std::count(u.events.begin(), u.events.end(), 0x81u) > 0; }));
    EXPECT_EQ(cam->get_GrabStatus(), 3);
    EXPECT_EQ(cam->stop(), S_OK);
    EXPECT_EQ(u.count(0x81), 1);
    EXPECT_EQ(u.count(0x80), 0); // not reported as another error
    EXPECT_EQ(u.empty, 1);
    EXPECT_EQ(cam->close(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(ModelLines, CameraUnplug,
                         ::testing::Values("ImplKelp1CV3::Create", "ImplKelp1M::Create", "ImplKelp2C::Create",
                                           "ImplSorrel1C::Create", "ImplSorrel4M::Create",
                                           "ImplUlmo1C::Create", "ImplYarrow1C::Create",
                                           "ImplYarrow2M::Create", "ImplYarrow2C::Create",
                                           "ImplYarrow1CX::Create", "ImplDune1C::Create"),
                         [](const auto& i) {
                             std::string n = i.param;
                             return n.substr(4, n.find(':') - 4); // "Kelp1CV3" of "ImplKelp1CV3::Create"
                         });

} // namespace
