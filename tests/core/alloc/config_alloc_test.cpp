// A binary value that the store cannot measure, because an allocation fails while it does, is refused and
// leaves no trace: the value stored before stays, and the dump writes that one.
#include "core/config/implcfg.h"
#include "tests/core/config_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

// Once armed with a size, the next allocation of exactly that size fails.
std::atomic<std::size_t> g_failSize{0};
std::atomic<int> g_failed{0};

void* allocate(std::size_t n) {
    std::size_t armed = n;
    if (n != 0 && g_failSize.compare_exchange_strong(armed, 0)) {
        ++g_failed;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t n) {
    return allocate(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

TEST(ConfigAllocation, AValueThatCouldNotBeMeasuredIsRefusedAndLeavesNoTrace) {
    cfgtest::FakeEeprom camera;
    Implcfg cfg(LVX_W("LumivexTestCam"), LVX_W("eeprom=0"));
    cfg.init(&camera);
    cfg.put("Gamma", 150);
    const std::vector<std::uint8_t> before(100, 0x5A), after(300, 0xA5);
    ASSERT_TRUE(cfg.putBinary("pgt", before.data(), before.size()));
    // Measuring the EEPROM's text packs it: the packing buffer of the text with the new value is what fails.
    const std::size_t text = std::string("Gamma=150\npgt=\n").size() + 2 * after.size();
    g_failSize = 12 + text * 11 / 10 + 1024;
    EXPECT_FALSE(cfg.putBinary("pgt", after.data(), after.size()));
    ASSERT_EQ(g_failed, 1) << "the packing buffer was never asked for";
    EXPECT_EQ(cfg.getBinary("pgt"), before);
    EXPECT_GT(cfg.dump(&camera), 0);
    std::string hex;
    for (std::size_t i = 0; i < before.size(); ++i)
        hex += "5a";
    EXPECT_EQ(camera.texts[0], "Gamma=150\npgt=" + hex + "\n");
}

} // namespace
